// The dispensing print station: runs beside one dispensing window, holds that
// window for work and marks and prints each prescription waiting in the
// window's print queue.
//
// The form is one class whose code lives by concern in files beside this one:
//   UnitPY_PYDY00.cpp         layout, wiring and opening
//   PrintStationWindow.cpp    window holder, 启用/停止, status, interval, closing
//   PrintStationCycle.cpp     queue, printed list and lines; the print cycle,
//                             the dispensing step, manual print
//   PrintStationPrinting.cpp  documents of a prescription, marking and
//                             printing them, the retry list, late answers
//   PrintStationPackaging.cpp packaging-machine branch, CA signature check
//   PrintStationJournal.*     the pending journal of planned documents
#pragma once

#include "PrintStationJournal.h"
#include "host/ReportBridge.h"
#include "host/uBaseDLLForm.h"
#include "OraConnection.h"

#include <QStringList>
#include <QVector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;
class QWidget;

namespace mzpy {

class TQuery;
class WsListModel;

class TfrmPY_PYDY00 : public TBaseDLLForm {
    Q_OBJECT
    // Cycles finished since the station opened, and whether one runs now:
    // an unattended run waits on them and never closes the station mid-cycle.
    Q_PROPERTY(int printCycles READ printCycles)
    Q_PROPERTY(bool printCycleRunning READ printCycleRunning)
public:
    TfrmPY_PYDY00();
    ~TfrmPY_PYDY00() override;
    void FormCreate() override;

    int printCycles() const { return m_cycles; }
    bool printCycleRunning() const { return m_cycleRunning; }
    // The opening ended the station: the form is released without its closing.
    bool openingFailed() const { return m_openingFailed; }

    // ---- toolbar
    QWidget *pnlTool;
    QLineEdit *edtCKMC;
    QLabel *lblZTMC;
    QPushButton *btnQY, *btnTZ, *btnSX, *btnDY, *btnSD, *btnTC;
    QCheckBox *chkZDDY, *chkBYJ, *chkZDDYBQ;
    QLineEdit *edtSXJG;
    // ---- queue
    QTableView *grdDL;
    QProgressBar *pbDY;
    // ---- lower pages
    QTabWidget *pgcMX;
    QWidget *tsMX, *tsRZ, *tsYDY;
    QTableView *grdMX, *grdYDY, *grdYDYMX;
    QPlainTextEdit *memLog;
    QPushButton *btnQK, *btnYDYSX;
    QLineEdit *edtCFLSH;

    QTimer *tmrPrint;    // auto-print timer: one cycle per tick
    QTimer *tmrRefresh;  // refresh timer of a manual-confirmation department

    // The log: on screen its last lines; errors also to the day log.
    void AddLog(const QString &line, bool error = false);

    // ---- window (PrintStationWindow.cpp)
    // Takes the window for this machine (without the question). atOpening:
    // losing it to another station is told as at the opening.
    bool EnableWindow(bool atOpening = false);
    void StopWindow();     // without the question
    void ShowWindowStatus();
    // The machine that holds the working window when it is not this station
    // (empty: free, or held by this machine with at most one host session).
    QString HolderElsewhere();
    void DoEnable();
    void DoStop();
    void DoSetInterval();
    // Enter on the form in a manual-confirmation department: a pharmacist's
    // login number starts one cycle in that pharmacist's name.
    void DoManualConfirmation();

    // ---- lists and cycle (PrintStationCycle.cpp)
    void LoadQueue();
    void LoadPrinted();
    void LoadLines(TQuery *from, TQuery *lines);
    void PrintCycle(const QString &pharmacist);
    void AutoPrintTick();
    // 打印: the current row's queue group, marked in the operator's name and printed.
    void DoManualPrint();

    // Documents of marked prescriptions that did not print yet: retried at
    // the start of each cycle until they print; still open at closing, they
    // stay in the journal for the next opening.
    struct Retry {
        JournalEntry entry;
        bool awaitingLate = false;  // its request timed out; the answer may still come
    };
    const QVector<Retry> &retries() const { return m_retries; }

    QString CKBH_PY, CKBH_FY;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool opening();
    // Queue numbers for the prescriptions a statement lists, each issued
    // directly after when the hospital wants that; false when a direct issue
    // failed (the opening stops there).
    bool numberPrescriptions(const QString &sql, const oradb::Params &params);
    void queueNumber(const QString &serial);
    bool directIssue(const QString &serial);
    QString queueFilter() const;
    bool manualDepartment() const;
    // Marks one prescription printed by the pharmacist; commits, or rolls a
    // refusal back at once. unattended: errors of the outside parties after
    // the mark go to the log instead of a box.
    bool DispensingStep(const QString &serial, const QString &pharmacist, bool unattended = true);
public:
    struct Document {
        int kind;
        QString params;
        bool counts;  // a print raises the prescription's print counters
    };
    enum class Variant { A, B, C };
    struct RowFields {
        QString serial, state, drugClass, category, check, wbjkbz, byjjk, windowName;
    };

private:
    QVector<Document> PlanDocuments(const QString &serial, const RowFields &row, Variant variant);
    // Journals, marks and prints one prescription; true when the cycle is
    // to end after this row (report library or database unavailable).
    // printing false: marked only (the automated pharmacy prints itself).
    bool MarkAndPrint(const QString &serial, const QString &pharmacist, const QVector<Document> &docs,
                      bool printing = true);
    // Prints the journaled documents of a marked prescription; false when
    // the report library stopped answering (what is left waits as retries).
    bool PrintDocuments(const QString &serial, const QVector<JournalEntry> &docs);
    // One document: on paper it is settled and counted.
    ReportResult printEntry(const JournalEntry &entry);
    void documentPrinted(const JournalEntry &entry);
    void lateAnswer(const JournalEntry &entry, bool ran, const QString &errorText);
    // The retries at the start of a cycle; false: the library is unavailable.
    bool RunRetries();
    void adoptJournal();
    void namePendingAtClose();
    bool libraryReachable();
    // Branch A for one queue row; true ends the cycle.
    bool PackagingBranch(const RowFields &row, const QString &pharmacist);
    // The CA signature of one prescription by the window's signers.
    bool CaSignatureCheck(const QString &serial);
    QStringList PrintGroup(const QString &serial);

    TQuery *qryDL, *qryMX, *qryYDY, *qryYDYMX;
    WsListModel *mdlDL, *mdlMX, *mdlYDY, *mdlYDYMX;
    int m_interval = 5;          // seconds, as read at opening
    bool m_packaging = false;
    QString m_herbalDepartments;
    bool m_openingFailed = false;
    bool m_inert = false;
    bool m_windowLost = false;  // the last EnableWindow found it held elsewhere
    int m_cycles = 0;
    bool m_cycleRunning = false;
    bool m_dbBusy = false;  // the last database call found another connection holding the lock
    bool m_machineDown = false;  // the packaging machine could not be reached this cycle
    PrintJournal m_journal;
    QVector<Retry> m_retries;
    QVector<JournalEntry> m_lateCounted;  // printed late while a transaction was open
};

// Shared by the station's files.
QString StationPrintMode();  // the session's print mode; anything but V or D is P
QString StationNowText();    // "yyyy-MM-dd HH:mm:ss"
bool IsBusyError(const oradb::DbError &e);  // another connection holds the database

}  // namespace mzpy
