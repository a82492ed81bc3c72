// The patient card reader: the host's card settings, the reads through the
// card-reader library ICK_DLL and the insurance programs, and the card
// registry IC_YHXX00. One object per loaded module (Module().cardParams):
// created when the library is loaded, its settings reloaded each time the
// host opens a function form, freed when the library is unloaded.
//
// Every number read from a card, every type code and reply value is bound
// into the statements, never pasted: a card is outside input.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

namespace mzpy {

// How one read goes: DKLX00 "0"/"1" physical card, "2" electronic health
// card (any other value counts as "0"); SFDDAJ "1" = do not offer the
// electronic card when the physical read fails; JHGNID for electronic reads.
struct CardReadOptions {
    QString readType = QStringLiteral("1");
    QString noElectronic;
    QString jhgnid;

    // The options of a tag text (DKLX00, SFDDAJ, jhgnid; keys in any of
    // the card readers' letter cases) and back.
    static CardReadOptions FromTags(const QString &tags);
    QString ToTags() const;
};

// The last electronic health card read: the visit type chosen, the card's
// order row of BM_JKFHZ0 and what the registry gave. Lives for one read.
struct ElectronicCardRead {
    bool read = false;
    QString visitCode, visitName;
    QString order;        // text 1: the order id
    QVariantMap orderRow; // its BM_JKFHZ0 row (empty when none)
    QString cardNo, patientId, kmh, caseNo;  // ICKH00, BRID00, KMH000, BRBLH0
};

// What a successful patient card read gives.
struct CardHolder {
    QString cardNo;     // ICKH00
    QString kmh;        // KMH000
    QString patientId;  // BRID00
    int staffId = 0;    // YGBH00
    int state = 0;      // ZT0000
};

class TgtICKParam {
public:
    TgtICKParam();

    // Reads the card settings from the host's login settings and checks the
    // card type lists against IC_KLDM00.
    void LoadCardParams();

    // Reads a card of the class ("0" staff, "1" any patient card, "2"
    // insurance, "3" hospital) and finds its holder. False leaves `holder`
    // empty; everything the user must see was shown.
    bool ReadPatientCard(const QString &cardClass, const CardReadOptions &options, CardHolder *holder);

    // Reads the card number (ICKH00/ICKNBH) of the first card found on the
    // readers. Card errors go through the error display mode; the error the
    // caller must show (the read's final code, a missing library) is left in
    // `raised`.
    bool ReadCardNumber(const QString &cardClass, QString *cardType, QString *raised);

    // Finds ICKH00/ICKNBH in the registry; registers an old card ("OLD...")
    // when the host's system code is "4" (the read then fails: read again).
    bool FindCardHolder(CardHolder *holder);

    // The electronic read (VirtualCardManager.cpp): the visit type dialog
    // when Face_Open is "1", the QR question when EWMCTTCMS is "2" (with the
    // physical read's error), then His_ReadCard_Public and the card's holder
    // in the registry. True with ICKH00/ICKNBH set; every failure was shown.
    bool ReadElectronicCard(const CardReadOptions &options, const QString &physicalError);

    // Open_MZ and EWMCTTCMS are read once per module life; this starts that
    // life anew (a test's new hospital).
    void ForgetElectronicSwitches() { electronicSwitchesRead = false; }
    QString openMZ, ewmcttcms;
    bool electronicSwitchesRead = false;
    ElectronicCardRead eCard;

    // The card library's version check (IC_DKSSFPDDLLBBH "1").
    bool PrepareCardRead(QString *raised);

    // The registry search after an insurance-program read of a
    // social-security card: sets ICKH00/ICKNBH (without the type prefix)
    // and returns the read code (0 found, 5 not).
    int SearchSocialSecurityCard(const QString &prefix, const QString &number);

    // A 15-character citizen number as the 18-character one ("19" before
    // the year, check character from "10x98765432"); empty when the number
    // is not 15 digits.
    static QString CitizenNumber18(const QString &number15);

    struct Reader {
        int port = 1;
        QString model;
        QString group;        // the reader's BRKL group as given
        QStringList types;    // checked type codes, ending with "END"
    };
    QVector<Reader> readers;  // up to 4
    int readerCount = 1;
    int currentReader = 0;
    int currentPort = 1;
    QString currentModel;
    QStringList currentTypes;  // 10 slots

    QString ICKJ, BRKL;
    QString YGKL, YGKL2, COMIN, AUTOC, AUTOO, CWXSFS;
    QString YBJK_DIR, YBEXE, YBJK_COMIN, TLJK_DIR, TLJK_EXE, TLJK_COMIN, NHJK_DIR, YNDKWJML;

    // The last read.
    QString ICKH00, ICKNBH, typePrefix, output1, output2;
    int reads = 0;   // reads in this session
    int loads = 0;   // how many times the settings were loaded

    // Backwards view of the parsed lists (ports of the readers, models).
    QList<int> ports;
    QStringList models;

private:
    void readElectronicSwitches();
    QStringList checkedTypes(const QString &group) const;
    void cardError(const QString &text) const;   // through the error display mode
    QString hospitalId() const;
    bool hospitalCheck();
    bool copyReaderNumbers();
    void writeDkTxt() const;
};

}  // namespace mzpy
