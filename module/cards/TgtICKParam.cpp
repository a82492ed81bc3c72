/*
 * Reads a patient's card number through up to four readers set up in the login settings, then
 * finds the card's holder row. LoadCardParams has to run first: it builds each reader's port,
 * model, type group and checked type list ending in END, and the current* copies of the first
 * reader. ReadCardNumber walks the readers and their types, reading each type either through the
 * insurance file exchange or through the reader library's ICK_DKH, and leaves ICKH00 and ICKNBH
 * set. ReadPatientCard wraps it with the electronic card fallback, FindCardHolder and a card state
 * check. Failures are shown, logged or dropped by cardError according to CWXSFS, or handed back in
 * `raised` for the caller to show.
 */
#include "TgtICKParam.h"

#include "InsuranceExchange.h"
#include "common/Codec.h"
#include "common/Log.h"
#include "common/OutsideLibrary.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "host/ModuleState.h"
#include "host/uDLLDM.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <memory>

namespace mzpy {

namespace {

// Type lists end with this mark; loops over them stop at the first one.
const QString kEnd = QStringLiteral("END");
const QString kCardLibrary = QStringLiteral("ICK_DLL.dll");
const QString kNoCardLibrary = QStringLiteral("不能加载ICK_DLL.dll请拷贝该文件到应用程序目录下！");

// Settings are trimmed; a missing one reads as "0", which LoadCardParams clears for the list and
// file settings.
QString login(const char *section, const char *key)
{
    return GetLoginSettingText(QString::fromLatin1(section), QString::fromLatin1(key)).trimmed();
}

oradb::ResultSet select(const QString &sql, const oradb::Params &params = {})
{
    return Db().select(sql, params);
}

// An unknown column or a row past the end gives an empty string, so row 0 of an empty result can
// be read without checks.
QString cell(const oradb::ResultSet &rs, int row, const QString &column)
{
    const int c = rs.columnIndex(column);
    return c < 0 || row >= rs.rows.size() ? QString() : oradb::valueText(rs.rows[row][c]);
}

// One answer of the reader library: the code and its two card data texts.
struct ReaderAnswer {
    // These defaults (Missing, code 99, empty data) remain whenever the library did not return.
    OutsideOutcome outcome = OutsideOutcome::Missing;
    int code = 99;
    QString data1, data2;
    QString errorText;
};

// ICK_DKH on the card library's worker, bounded by JK_TIMEOUT. The buffers
// belong to the call: a read that outlives its caller still writes into
// memory of its own.
ReaderAnswer callReader(int port, const QString &model, const QString &type)
{
    OutsideCall call;
    call.library = kCardLibrary;
    call.entry = "ICK_DKH";
    call.party = QStringLiteral("读卡器");
    const QByteArray modelBytes = toGbk(model);
    const QByteArray typeBytes = toGbk(type);
    const OutsideResult r = CallOutsideLibrary(call, [port, modelBytes, typeBytes](QFunctionPointer f) {
        using Fn = unsigned char (*)(const char *, int, const char *, const char *, char *, char *);
        auto out1 = std::make_unique<char[]>(141);
        auto out2 = std::make_unique<char[]>(141);
        // Each buffer starts as 140 '0' characters and a NUL, so any part the reader does not
        // write reads as zeros.
        memset(out1.get(), '0', 140);
        memset(out2.get(), '0', 140);
        out1[140] = out2[140] = '\0';
        const int code = reinterpret_cast<Fn>(f)("1", port, modelBytes.constData(), typeBytes.constData(), out1.get(),
                                                  out2.get());
        // The terminator is set again after the call, so each text is at most 140 characters even
        // if the library wrote over the last byte.
        out1[140] = out2[140] = '\0';
        return QVariant(QVariantList{code, QByteArray(out1.get()), QByteArray(out2.get())});
    });
    ReaderAnswer a;
    a.outcome = r.outcome;
    a.errorText = r.errorText;
    if (r.returned()) {
        const QVariantList v = r.value.toList();
        a.code = v.value(0).toInt();
        // Latin-1 maps each byte to one character, so card data keeps its length.
        a.data1 = QString::fromLatin1(v.value(1).toByteArray());
        a.data2 = QString::fromLatin1(v.value(2).toByteArray());
    }
    return a;
}

// The reader answered "no card" for data that is only filler.
bool blankCardData(const QString &d)
{
    // Worked case: the untouched filler of 140 zeros is at least 31 long, so characters 14 to 28
    // are checked and are 15 zeros, which counts as blank. Text shorter than 31 is judged on its
    // first 15 characters.
    static const QString f15(15, QLatin1Char('F'));
    static const QString z15(15, QLatin1Char('0'));
    if (d.startsWith(QLatin1String("9D01")) && d.mid(14, 10) == QString(10, QLatin1Char('0')))
        return true;
    const QString part = d.size() < 31 ? d.left(15) : d.mid(14, 15);
    return part == f15 || part == z15;
}

// The first character that a card number may not hold: digits, capitals and
// "@" only. -1 when all are fine.
int badCharacter(const QString &text)
{
    // For example, "12a" gives 2. Empty text gives -1.
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
              || c == QLatin1Char('@')))
            return i;
    }
    return -1;
}

}  // namespace

// Ports and currentTypes get usable defaults (port 1, ten END marks) until LoadCardParams runs.
TgtICKParam::TgtICKParam()
{
    // The module's card object is built while the library loads, before this
    // file's constants may be: spell the end mark out here.
    ports = {1};
    for (int i = 0; i < 10; ++i)
        currentTypes << QStringLiteral("END");
}

// ------------------------------------------------------------------ settings

QStringList TgtICKParam::checkedTypes(const QString &group) const
{
    // `group` is a comma list. ALL, YY-ALL and YB-ALL expand to every active type, to those with
    // KLLB00 '0', or to those with '1', without duplicates. Any other code is kept only if it is
    // an active row. Without DLLDM() the list is empty.
    QStringList types;
    if (!DLLDM())
        return types;
    const QString base = QStringLiteral("Select KLDH00,KLLB00,KHQZBH from IC_KLDM00 where SYBZ00 <> '0' "
                                        "and KLDH00 not in ('ALL','YY-ALL','YB-ALL','CK','JMCK') ");
    for (const QString &raw : group.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString code = raw.trimmed();
        if (code.isEmpty())
            continue;
        QString filter;
        if (code == QLatin1String("ALL"))
            filter = QStringLiteral(" Order by SYBZ00");
        else if (code == QLatin1String("YY-ALL"))
            filter = QStringLiteral(" and KLLB00 = '0' Order by SYBZ00");
        else if (code == QLatin1String("YB-ALL"))
            filter = QStringLiteral(" and KLLB00 = '1' Order by SYBZ00");
        if (!filter.isEmpty()) {
            const oradb::ResultSet rs = select(base + filter);
            for (int r = 0; r < rs.rows.size(); ++r)
                if (!types.contains(cell(rs, r, QStringLiteral("KLDH00"))))
                    types << cell(rs, r, QStringLiteral("KLDH00"));
            continue;
        }
        // The code is bound as a parameter, never pasted into the SQL.
        const oradb::ResultSet rs = select(base + QStringLiteral(" and KLDH00 = :KLDH00"), {{QStringLiteral("KLDH00"), code}});
        if (!rs.rows.isEmpty())
            types << code;
    }
    return types;
}

void TgtICKParam::LoadCardParams()
{
    COMIN = login("ICK", "COMIN");
    AUTOC = login("ICK", "AUTOC");
    AUTOO = login("ICK", "AUTOO");
    CWXSFS = login("ICK", "CWXSFS");
    YGKL = login("ICK", "YGKL");
    YGKL2 = login("ICK", "YGKL2");
    ICKJ = login("ICK", "ICKJ");
    BRKL = login("ICK", "BRKL");
    YBJK_DIR = login("YBJK", "DIR");
    YBEXE = login("YBJK", "YBEXE");
    YBJK_COMIN = login("YBJK", "COMIN");
    TLJK_DIR = login("TLJK", "DIR");
    TLJK_EXE = login("TLJK", "EXE");
    TLJK_COMIN = login("TLJK", "COMIN");
    NHJK_DIR = login("NHJK", "DIR");
    // A farmer-insurance folder that is unset or "0" uses the YBJK folder.
    if (NHJK_DIR.isEmpty() || NHJK_DIR == QLatin1String("0"))
        NHJK_DIR = YBJK_DIR;
    YNDKWJML = login("OTHER", "YNDKWJML");
    // a missing login setting reads as "0": no such list, no such file
    for (QString *s : {&ICKJ, &BRKL, &YGKL, &YGKL2, &YNDKWJML, &TLJK_EXE, &YBEXE})
        if (*s == QLatin1String("0"))
            s->clear();

    readers.clear();
    QString comText = login("ICK", "COM");
    // COM "0" is dropped only when BRKL is empty too. With BRKL set it stays as one entry, and "0"
    // parses as port 0.
    if (comText == QLatin1String("0") && BRKL.isEmpty())
        comText.clear();
    // At most four readers. Models and groups pair with ports by position, and a missing entry is
    // empty: COM "1;2" with ICKJ "A" gives reader 2 no model.
    const QStringList com = comText.split(QLatin1Char(';'), Qt::SkipEmptyParts).mid(0, 4);
    const QStringList modelList = ICKJ.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    const QStringList groups = BRKL.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    for (int i = 0; i < com.size(); ++i) {
        Reader r;
        bool ok = false;
        // A port that is not a number falls back to 1.
        r.port = com[i].trimmed().toInt(&ok);
        if (!ok)
            r.port = 1;
        r.model = modelList.value(i).trimmed();
        r.group = groups.value(i).trimmed();
        r.types = checkedTypes(r.group);
        readers << r;
    }
    readerCount = readers.size();
    // value(0) on an empty list gives a default Reader, whose type list is empty.
    const bool firstEmpty = readers.value(0).types.isEmpty();
    const bool secondEmpty = readers.size() < 2 || readers[1].types.isEmpty();
    // no reader set up at all is not a mistake in the type lists
    if (DLLDM() && readerCount > 0 && !BRKL.isEmpty() && firstEmpty && secondEmpty)
        ShowWarning(QStringLiteral("该ICKL卡类型在数据库中不存在"));

    // Two readers with a STAR-750 first: the first one reads as MW-CPU.
    if (readers.size() > 1 && readers[0].model == QLatin1String("STAR-750")) {
        // After this rename the STAR-750 rule below no longer applies to reader 0.
        readers[0].model = QStringLiteral("MW-CPU");
        ICKJ = QStringLiteral("MW-CPU;") + readers[1].model.trimmed() + QLatin1Char(';');
    }
    // A STAR-750 reads one insurance CPU card type only.
    for (int i = 0; i < qMin(2, int(readers.size())); ++i) {
        Reader &r = readers[i];
        if (r.model != QLatin1String("STAR-750"))
            continue;
        // The single type kept is YB-FZYB or YB-CPUK when that is listed first, otherwise YB-CPUK.
        const QString first = r.types.value(0);
        r.types = {first == QLatin1String("YB-FZYB") || first == QLatin1String("YB-CPUK") ? first : QStringLiteral("YB-CPUK")};
    }
    for (Reader &r : readers)
        r.types << kEnd;

    ports.clear();
    models.clear();
    for (const Reader &r : readers) {
        ports << r.port;
        models << r.model;
    }
    // ports always holds at least one entry.
    if (ports.isEmpty())
        ports << 1;
    currentReader = 0;
    currentPort = readers.isEmpty() ? 1 : readers[0].port;
    currentModel = readers.isEmpty() ? QString() : readers[0].model;
    currentTypes.clear();
    const QStringList first = readers.isEmpty() ? QStringList{kEnd} : readers[0].types;
    // currentTypes is always exactly ten long: three types give those three plus seven END marks,
    // and more than ten are cut.
    for (int i = 0; i < 10; ++i)
        currentTypes << first.value(i, kEnd);
    ++loads;
}

// ------------------------------------------------------------------ helpers

void TgtICKParam::cardError(const QString &text) const
{
    // CWXSFS "0" shows the text, "1" logs it, and any other value drops it.
    if (CWXSFS == QLatin1String("0"))
        ShowWarning(text);
    else if (CWXSFS == QLatin1String("1"))
        WriteLog(text);
}

QString TgtICKParam::hospitalId() const
{
    // hostParams may be null, and then there is no id.
    const HisHostParams *p = Module().hostParams;
    return p ? fromGbk(p->hospitalId).trimmed() : QString();
}

// Checks the reader library's version, but only when IC_DKSSFPDDLLBBH is "1". The first check
// stores the version as IC_BBH; a failed insert is rolled back and the read still goes on. Later
// checks refuse a library older than the stored number: stored 3 against library 2 stops the read,
// while an equal or newer one passes.
bool TgtICKParam::PrepareCardRead(QString *raised)
{
    if (GetSysParam(QStringLiteral("IC_DKSSFPDDLLBBH"), QStringLiteral("0")) != QLatin1String("1"))
        return true;
    OutsideCall call;
    call.library = kCardLibrary;
    call.entry = "ICK_DLL_BBH";
    call.party = QStringLiteral("读卡器");
    const OutsideResult r = CallOutsideLibrary(call, [](QFunctionPointer f) {
        return QVariant(reinterpret_cast<int (*)()>(f)());
    });
    if (!r.returned()) {
        // A missing or unloadable library goes back in `raised`; a timeout or busy reader is
        // reported through cardError.
        if (r.outcome == OutsideOutcome::Missing || r.outcome == OutsideOutcome::LoadError)
            *raised = kNoCardLibrary;
        else
            cardError(r.outcome == OutsideOutcome::Busy ? QStringLiteral("上次读卡尚未结束,请稍候！")
                                                        : QStringLiteral("读卡超时,请检查读卡器！"));
        return false;
    }
    const int version = r.value.toInt();
    const oradb::ResultSet rs = select(QStringLiteral("select Value0 from XT_XTCS00 where NAME00 = 'IC_BBH'"));
    if (rs.rows.isEmpty()) {
        try {
            Db().execute(QStringLiteral("insert into XT_XTCS00(NAME00,VALUE0) values('IC_BBH',:V)"),
                         {{QStringLiteral("V"), QString::number(version)}});
            Db().commit();
        } catch (const std::exception &) {
            Db().rollback();
        }
        return true;
    }
    if (cell(rs, 0, QStringLiteral("VALUE0")).trimmed().toDouble() > version) {
        ShowWarning(QStringLiteral("ICK_DLL.dll动态连接库版本太低，请更新动态连接库ICK_DLL.dll"));
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ reading

bool TgtICKParam::ReadCardNumber(const QString &cardClass, QString *cardType, QString *raised)
{
    // Both numbers are cleared first, so a failed read never leaves an earlier card's numbers
    // behind.
    ICKH00.clear();
    ICKNBH.clear();
    cardType->clear();
    raised->clear();
    ++reads;
    // No reader set up stops the read before the library is touched.
    if (readerCount < 1) {
        cardError(QStringLiteral("login.ini中卡参数设置错误！"));
        return false;
    }
    if (!PrepareCardRead(raised))
        return false;

    QString comin = COMIN;
    InsuranceSettings s{YBJK_DIR, YBEXE, YBJK_COMIN, TLJK_DIR, TLJK_EXE, TLJK_COMIN};
    // AUTOC or AUTOO turns the module's own port sharing off. AUTOO also gives port sharing to the
    // YBJK program.
    if (AUTOC == QLatin1String("1"))
        comin = QStringLiteral("0");
    if (AUTOO == QLatin1String("1")) {
        comin = QStringLiteral("0");
        s.ybComin = QStringLiteral("1");
    }
    QString windowClass;
    // The class is looked up only when sharing, and Detect only logs it.
    if (comin == QLatin1String("1"))
        windowClass = select(QStringLiteral("Select VALUE0 From XT_XTCS00 Where NAME00 = 'IC_YBYYJKLM'")).rows.value(0).value(0).toString().trimmed();
    InsuranceExchange exchange(s);
    const bool anyRunning = exchange.Detect(windowClass);
    // Sharing is dropped when neither program runs.
    if (comin == QLatin1String("1") && !anyRunning)
        comin = QStringLiteral("0");
    const bool ybRunning = exchange.insuranceRunning();

    // Starting at 24 means that a read which tries no type reports code 24.
    int code = 24;
    QString type;
    bool viaReader = false;
    QString kllb;
    for (int r = 0; r < readers.size(); ++r) {
        const bool lastReader = r == readers.size() - 1;
        currentReader = r;
        currentPort = readers[r].port;
        currentModel = readers[r].model;
        // An SD-NH-YKT reader always shares the port. Unless its group is SLE4442, the number
        // comes from the reset exchange "1" and the read ends at once as YB-CPUK with a CPUK
        // prefix.
        if (currentModel == QLatin1String("SD-NH-YKT"))
            comin = QStringLiteral("1");
        if (comin == QLatin1String("1") && currentModel == QLatin1String("SD-NH-YKT")
            && readers[r].group != QLatin1String("SLE4442")) {
            QString number, internal;
            try {
                if (!exchange.Exchange(QStringLiteral("1"), &number, &internal, &comin))
                    return false;
            } catch (const std::exception &) {
                cardError(QStringLiteral("读卡号失败"));
                return false;
            }
            ICKH00 = QStringLiteral("CPUK") + number.trimmed();
            ICKNBH = ICKH00;
            *cardType = QStringLiteral("YB-CPUK");
            return true;
        }
        QStringList types;
        // Class "0" reads the staff card type(s) from YGKL and YGKL2 instead of the reader's own
        // list.
        if (cardClass == QLatin1String("0")) {
            types << YGKL;
            if (!YGKL2.isEmpty())
                types << YGKL2;
            types << kEnd;
        } else {
            types = readers[r].types;
        }
        // At most ten types per reader, stopping at the END mark.
        for (int t = 0; t < qMin(10, int(types.size())) && types[t] != kEnd; ++t) {
            type = types[t];
            ICKH00.clear();
            ICKNBH.clear();
            output1 = output2 = QString(140, QLatin1Char('0'));
            QString sql = QStringLiteral("Select KLDH00,KLLB00,KHQZBH from IC_KLDM00 where SYBZ00 <> '0' "
                                         "and KLDH00 not in ('ALL','YY-ALL','YB-ALL') and KLDH00 = :KLDH00 "
                                         "and KLDH00 not in ('CK','JMCK')");
            // Class "2" admits only insurance types (KLLB00 '1'), and class "3" only the others.
            if (cardClass == QLatin1String("2"))
                sql += QStringLiteral(" and KLLB00='1' ");
            else if (cardClass == QLatin1String("3"))
                sql += QStringLiteral(" and KLLB00='0' ");
            const oradb::ResultSet rs = select(sql, {{QStringLiteral("KLDH00"), type}});
            if (rs.rows.isEmpty()) {
                // A type that is not admitted is reported only when it is the last type of the
                // last reader; otherwise the next one is tried quietly.
                const bool noneLeft = t + 1 >= qMin(10, int(types.size())) || types[t + 1] == kEnd;
                if (lastReader && noneLeft)
                    cardError(QStringLiteral("卡类型不正确,不是此类病人的卡类型!"));
                continue;
            }
            kllb = cell(rs, 0, QStringLiteral("KLLB00"));
            typePrefix = cell(rs, 0, QStringLiteral("KHQZBH"));

            // Road 2 is exchange "2": YKT readers with the listed insurance types, or YB-LYYB
            // while YBJK runs without AUTOO. Road 3 is exchange "3" for YB-SFZH or YB-NPYB on the
            // last reader with YBJK running and AUTOO "1"; its number is then matched by
            // SearchSocialSecurityCard.
            const bool ykt = currentModel == QLatin1String("YKT-1B1") || currentModel == QLatin1String("YKT-1");
            const bool road2 = (ykt && (type == QLatin1String("YB-FZYB") || type == QLatin1String("YB-FJYB")
                                        || type == QLatin1String("YB-MTYB")))
                               || (type == QLatin1String("YB-LYYB") && ybRunning && AUTOO == QLatin1String("0"));
            const bool road3 = (type == QLatin1String("YB-SFZH") || type == QLatin1String("YB-NPYB")) && ybRunning
                               && AUTOO == QLatin1String("1") && lastReader;
            try {
                if (road2 || road3) {
                    viaReader = false;
                    QString number, internal;
                    const bool ok = exchange.Exchange(road2 ? QStringLiteral("2") : QStringLiteral("3"), &number, &internal,
                                                      &comin);
                    if (!ok) {
                        // A failed exchange gives 21 for the "valid0=FALSE" answer, which ends the
                        // reader's types; any other failure gives 24, so the next type is tried.
                        code = number == QLatin1String("valid0=FALSE") ? 21 : 24;
                    } else if (road2) {
                        code = 0;
                        ICKH00 = number;
                        ICKNBH = number;
                    } else {
                        code = SearchSocialSecurityCard(typePrefix, number);
                    }
                } else {
                    viaReader = true;
                    // While sharing, the control exchange "0" runs first, and its result is not
                    // checked.
                    if (comin == QLatin1String("1")) {
                        QString n, i;
                        exchange.Exchange(QStringLiteral("0"), &n, &i, &comin);
                    }
                    const ReaderAnswer a = callReader(currentPort, currentModel, type);
                    switch (a.outcome) {
                    case OutsideOutcome::Returned:
                        break;
                    case OutsideOutcome::Missing:
                    case OutsideOutcome::LoadError:
                        *raised = kNoCardLibrary;
                        return false;
                    case OutsideOutcome::Timeout:
                        cardError(QStringLiteral("读卡超时,请检查读卡器！"));
                        return false;
                    case OutsideOutcome::Busy:
                        cardError(QStringLiteral("上次读卡尚未结束,请稍候！"));
                        return false;
                    case OutsideOutcome::CallError:
                        throw std::runtime_error(a.errorText.toStdString());
                    }
                    code = a.code;
                    output1 = a.data1;
                    output2 = a.data2;
                    // A success that carries only filler is turned into 24, so the next type is
                    // tried.
                    if (code == 0 && blankCardData(output1))
                        code = 24;
                }
            } catch (const std::exception &) {
                // An exception on an earlier reader sets 99. That ends the reader's types and
                // moves on to the next reader.
                if (lastReader) {
                    cardError(QStringLiteral("读卡号失败"));
                    return false;
                }
                code = 99;
            }
            // Only 23 and 24 go on to the next type. Any other code ends this reader's types, and
            // only 0 ends the loop over readers.
            if (code != 23 && code != 24)
                break;
        }
        if (code == 0)
            break;
    }
    // The error names the model, type and code of the last try.
    if (code != 0) {
        *raised = QStringLiteral("读卡发生错误:%1:%2:%3").arg(currentModel, type).arg(code);
        return false;
    }
    // Only numbers read through ICK_DKH are copied from the output texts and checked.
    if (viaReader && !copyReaderNumbers())
        return false;
    if (type == QLatin1String("SLE4442") && !hospitalCheck())
        return false;
    // Insurance types (KLLB00 '1') get the type's KHQZBH prefix, except that a leading "MT"
    // becomes "MTYB". With prefix "YB", "123" gives "YB123" and "MT45" gives "MTYB45".
    if (kllb == QLatin1String("1")) {
        for (QString *n : {&ICKH00, &ICKNBH})
            *n = n->startsWith(QLatin1String("MT")) ? QStringLiteral("MTYB") + n->mid(2) : typePrefix + *n;
    }
    if (type == QLatin1String("SLE4442"))
        writeDkTxt();
    *cardType = type;
    return true;
}

bool TgtICKParam::copyReaderNumbers()
{
    // output1 goes to ICKH00 and output2 to ICKNBH. A bad character in either clears both and
    // reports its index.
    const QString *outs[] = {&output1, &output2};
    QString *numbers[] = {&ICKH00, &ICKNBH};
    for (int i = 0; i < 2; ++i) {
        const int bad = badCharacter(*outs[i]);
        if (bad >= 0) {
            ICKH00.clear();
            ICKNBH.clear();
            cardError(QStringLiteral("读卡号失败，该卡不是合法卡片！:") + QString::number(bad));
            return false;
        }
        *numbers[i] = *outs[i];
    }
    return true;
}

bool TgtICKParam::hospitalCheck()
{
    // Only numbers that begin with a digit are checked; characters 1 to 6 hold the hospital id.
    if (ICKH00.isEmpty() || !ICKH00.at(0).isDigit())
        return true;
    const QString h = ICKH00.mid(1, 6).trimmed();
    const QString n = ICKNBH.mid(1, 6).trimmed();
    auto known = [&] {
        return !select(QStringLiteral("Select YYID00 from IC_YYID00 where YYID00 = :YYID00"), {{QStringLiteral("YYID00"), h}})
                    .rows.isEmpty();
    };
    auto refuse = [&](const QString &text) {
        ICKH00.clear();
        ICKNBH.clear();
        cardError(text);
        return false;
    };
    // Differing ids in the two numbers are accepted only when the first one is listed in
    // IC_YYID00.
    if (h != n && !known())
        return refuse(QStringLiteral("该卡不是合法卡片！:") + ICKH00 + QLatin1Char(':') + ICKNBH);
    if (h != hospitalId() && !ICKH00.startsWith(QLatin1String("OLD")) && !known()) {
        // SF_BRWJKSFQYXTS chooses the message: anything but "N" asks the patient to register the
        // card.
        return refuse(GetSysParam(QStringLiteral("SF_BRWJKSFQYXTS"), QStringLiteral("Y")) != QLatin1String("N")
                          ? QStringLiteral("此卡为外院卡或在本院未登记,请到收费处建卡登记！")
                          : QStringLiteral("该卡不是本院合法使用卡片！"));
    }
    return true;
}

void TgtICKParam::writeDkTxt() const
{
    if (YNDKWJML.isEmpty())
        return;
    // Backslashes are turned into slashes, the folder is created, and dk.txt is overwritten with
    // ICKH00 and CRLF in GBK. A failed open is silent.
    QString dir = YNDKWJML;
    dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/dk.txt"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(toGbk(ICKH00) + "\r\n");
}

// Turns a 15-character number into 18 by inserting "19" after six characters and adding a check
// character from the weighted sum mod 11. For 15 zeros, the sum is 1×2 + 9×1 = 11 and 11 mod 11 =
// 0, which gives "000000190000000001". Any non-digit gives an empty result.
QString TgtICKParam::CitizenNumber18(const QString &number15)
{
    if (number15.size() != 15)
        return QString();
    const QString n17 = number15.left(6) + QStringLiteral("19") + number15.mid(6);
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        // isDigit() also accepts digits of other scripts, so the upper bound keeps the sum on '0'
        // to '9'.
        if (!n17.at(i).isDigit() || n17.at(i).unicode() > '9')
            return QString();
        sum += (n17.at(i).unicode() - '0') * weights[i];
    }
    return n17 + QStringLiteral("10x98765432").at(sum % 11);
}

// Tries prefix plus ICKNBH, prefix plus the number, then prefix plus its 18-character form. After
// that it takes the first card in state 0 or 1 of a patient whose YBID00 is the number. It answers
// 0 with both numbers set, or 5 after a message.
int TgtICKParam::SearchSocialSecurityCard(const QString &prefix, const QString &number)
{
    auto find = [&](const QString &key) {
        const oradb::ResultSet rs = select(QStringLiteral("Select ICKNBH From IC_YHXX00 where ICKH00=:ickh "),
                                           {{QStringLiteral("ickh"), prefix + key}});
        return !rs.rows.isEmpty();
    };
    // A hit: the number found is both numbers (the type prefix follows).
    auto found = [&](const QString &key) {
        ICKH00 = key;
        ICKNBH = key;
        return 0;
    };
    if (!ICKNBH.isEmpty() && find(ICKNBH))
        return found(ICKNBH);
    if (find(number))
        return found(number);
    if (number.size() == 15) {
        const QString n18 = CitizenNumber18(number);
        if (!n18.isEmpty() && find(n18))
            return found(n18);
    }
    const oradb::ResultSet rs = select(QStringLiteral("Select ICKH00 from IC_YHXX00 where BRID00 in (select BRID00 from BM_BRXXB0 "
                                                      "where YBID00=:YBID00) and ZT0000 in ('0','1') and rownum=1 "),
                                       {{QStringLiteral("YBID00"), number}});
    if (rs.rows.isEmpty()) {
        cardError(number.size() == 15 ? QStringLiteral("请先在院内卡具上将该医保卡入库！如果入库不成功，那该卡可能是作废卡！")
                                      : QStringLiteral("请先在院内卡具上将该医保卡入库！"));
        return 5;
    }
    // Characters 5 to 22 of the stored card number, trimmed, become both numbers.
    return found(oradb::valueText(rs.rows[0][0]).mid(4, 18).trimmed());
}

bool TgtICKParam::FindCardHolder(CardHolder *holder)
{
    *holder = CardHolder();
    // A holder is found only when both ICKH00 and ICKNBH match one row.
    oradb::ResultSet rs;
    try {
        rs = select(QStringLiteral("select ICKH00,YGBH00,BRID00,KMH000,ZT0000 from IC_YHXX00 "
                                   "where ICKH00 = :ICKH00 and ICKNBH = :ICKNBH"),
                    {{QStringLiteral("ICKH00"), ICKH00}, {QStringLiteral("ICKNBH"), ICKNBH}});
    } catch (const std::exception &) {
        cardError(QStringLiteral("读取此IC卡信息时发生异常！"));
        return false;
    }
    if (!rs.rows.isEmpty()) {
        holder->cardNo = cell(rs, 0, QStringLiteral("ICKH00")).trimmed();
        holder->staffId = cell(rs, 0, QStringLiteral("YGBH00")).toInt();
        holder->patientId = cell(rs, 0, QStringLiteral("BRID00")).trimmed();
        holder->kmh = cell(rs, 0, QStringLiteral("KMH000")).trimmed();
        holder->state = cell(rs, 0, QStringLiteral("ZT0000")).toInt();
        return true;
    }
    const QString card = ICKH00.trimmed();
    // An unknown OLD card in system "4" is registered through SP_IC_ICKRK0 as an SLE4442 card. The
    // default issuer is used when IC_SFDM is empty.
    if (card.startsWith(QLatin1String("OLD")) && Session().systemCode == QLatin1String("4")) {
        QString issuer = select(QStringLiteral("select VALUE0 from XT_XTCS00 where NAME00 = 'IC_SFDM'")).rows.value(0).value(0).toString().trimmed();
        if (issuer.isEmpty())
            issuer = QStringLiteral("8000000001");
        // the registration is a bound procedure call, not a pasted block
        try {
            Db().callProcedure(QStringLiteral("SP_IC_ICKRK0"),
                               {{QStringLiteral("PICKH00"), card},
                                {QStringLiteral("PICKNBH"), card},
                                {QStringLiteral("PZT0000"), QStringLiteral("0")},
                                {QStringLiteral("PBRID00"), QVariant()},
                                {QStringLiteral("PKLDH00"), QStringLiteral("SLE4442")},
                                {QStringLiteral("PKMH000"), card},
                                {QStringLiteral("PSFDM00"), issuer},
                                {QStringLiteral("PCZY000"), Session().operatorId}});
            Db().commit();
        } catch (const std::exception &) {
            Db().rollback();
            cardError(QStringLiteral("旧卡入库失败！"));
            return false;
        }
        // A successful registration still answers false, so this read does not go on to a holder.
        cardError(QStringLiteral("旧卡入库成功！"));
        return false;
    }
    cardError(QStringLiteral("在数据库中不存在此IC卡,请入库登记！"));
    return false;
}

bool TgtICKParam::ReadPatientCard(const QString &cardClass, const CardReadOptions &options, CardHolder *holder)
{
    *holder = CardHolder();
    eCard = ElectronicCardRead();
    // Any read type other than "1" or "2" counts as "0".
    QString readType = options.readType.trimmed();
    if (readType != QLatin1String("1") && readType != QLatin1String("2"))
        readType = QStringLiteral("0");
    const bool noElectronic = options.noElectronic.trimmed() == QLatin1String("1");
    readElectronicSwitches();
    const QString useMode =
        GetDictName(QStringLiteral("电子虚拟健康卡"), QStringLiteral("DZJKKSYFS"), QStringLiteral("0")).trimmed();
    const QString systems =
        GetDictName(QStringLiteral("电子虚拟健康卡"), QStringLiteral("DKTCHYJXZSYXT"), QString()).trimmed();
    const bool listedSystem = (QLatin1Char(',') + systems + QLatin1Char(','))
                                  .contains(QLatin1Char(',') + Session().systemCode + QLatin1Char(','));
    const bool openMz = openMZ == QLatin1String("Y");
    // The question is asked only with the outpatient electronic card open, use mode "1", read type
    // "1", electronic reading allowed, and this system listed.
    if (openMz && useMode == QLatin1String("1") && readType == QLatin1String("1") && !noElectronic && listedSystem)
        readType = AskYes(QStringLiteral("读取的是实体卡吗？\r\n\r\n是(Yes): 实体卡,    否(No): 电子健康卡"))
                       ? QStringLiteral("1")
                       : QStringLiteral("2");

    bool read = false;
    if (readType == QLatin1String("2")) {
        read = ReadElectronicCard(options, QString());
    } else {
        QString type, raised;
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        // An exception becomes `raised`, so the wait cursor is restored below.
        try {
            read = ReadCardNumber(cardClass, &type, &raised);
        } catch (const std::exception &e) {
            raised = QString::fromUtf8(e.what());
        }
        QGuiApplication::restoreOverrideCursor();
        if (!read) {
            ICKH00.clear();
            ICKNBH.clear();
            // The electronic card is not tried when it is not open or not allowed, or for an
            // explicit physical read in a listed system whose use mode is not "0".
            const bool noFallback = !openMz || noElectronic
                                    || (readType == QLatin1String("1") && useMode != QLatin1String("0") && listedSystem);
            if (noFallback) {
                if (!raised.trimmed().isEmpty())
                    ShowInfo(raised.trimmed());
                return false;
            }
            // The physical read's error text is handed on to the electronic read.
            read = ReadElectronicCard(options, raised.trimmed());
        }
    }
    if (!read)
        return false;
    CardHolder found;
    if (!FindCardHolder(&found))
        return false;
    // Only state 1 is accepted; each other state shows its warning and answers false.
    if (found.state != 1) {
        switch (found.state) {
        case 0: ShowWarning(QStringLiteral("此卡为空白卡")); break;
        case 2: ShowWarning(QStringLiteral("此卡为暂停使用卡")); break;
        case 3: ShowWarning(QStringLiteral("此卡为作废卡")); break;
        case 4: ShowWarning(QStringLiteral("此卡为无效卡")); break;
        default: ShowWarning(QStringLiteral("请找管理员求助")); break;
        }
        return false;
    }
    *holder = found;
    return true;
}

}  // namespace mzpy
