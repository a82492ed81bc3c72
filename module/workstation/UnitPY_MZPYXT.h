// The dispensing workstation of one pharmacy window: the queue lists, the
// dispensing and issuing operations, returns, recall and window control.
//
// The form is one class whose code lives by concern in files beside this one:
//   UnitPY_MZPYXT.cpp         layout, wiring and opening
//   WorkstationLists.cpp      list rebuilds, refresh timer, rows, marks, footers
//   WorkstationGroupWalk.cpp  a queue group through SP_PY_MZPFYCZ (checkers first,
//                             steps in one transaction, outside calls after it)
//   WorkstationCommands.cpp   dispense, issue, undo, back to waiting, call again
//   WorkstationReturns.cpp    returns to the doctor
//   WorkstationPrinting.cpp   the query menu's print items and full-component sending
//   WorkstationWindow.cpp     window state, emergency flag, window watch, closing
//   WorkstationScanning.cpp   the scan box, the lists' serial boxes, the pick-up code
//   WorkstationCards.cpp      "读卡", "电子健康卡", "读卡发药"
//   WorkstationInterfaces.*   the seams of the outside parties
//   WorkstationOutside.cpp    the dispensing machine, queue calling and pushes
//   AfterCommit.*             outside calls and notices owed after a commit
#pragma once

#include "OraConnection.h"
#include "host/uBaseDLLForm.h"
#include "interfaces/DispensingMachine.h"
#include "interfaces/DispensingPush.h"
#include "interfaces/QueueCalling.h"

#include <QStringList>
#include <QVector>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableView;
class QTimer;
class QToolButton;

namespace mzpy {

class AfterCommit;
class TQuery;
class WsListModel;

// One queue group chosen by the user.
struct Tpyxx {
    QString FYDLXH, CFLSH0, FYCKBH, PHRQ00, BRID00, BRXM00;
};

class TfrmPY_MZPYXT : public TBaseDLLForm {
    Q_OBJECT
public:
    TfrmPY_MZPYXT();
    ~TfrmPY_MZPYXT() override;
    void FormCreate() override;

    // ---- toolbar
    QDateEdit *dtpStart, *dtpEnd;
    QLineEdit *edtCKMC;
    QLabel *lblZTMC;
    QPushButton *btnTZ, *btnQY, *btnJZCK, *btnZLJL, *btnTC;
    QCheckBox *chkYY;
    QLabel *pnlBRXM;
    // ---- left: to-dispense list and entry row
    QTabWidget *pgcDP;
    QTableView *grdDP;
    QLabel *lblDPFooter;
    QLineEdit *edtLSH;
    QComboBox *cmbSH;
    QPushButton *btnPSS;
    QLabel *lblYY;
    QComboBox *cmbYY;
    QPushButton *btnTH;
    QLabel *lblGMS, *lblTZXX;
    QLineEdit *edtGMS, *edtTZXX;
    // ---- button column
    QPushButton *btnPYFY, *btnCX, *btnTHDD, *btnFY, *btnBJ, *btnYP, *btnSX, *btnGL, *btnSF, *btnLK, *btnDJFY,
        *btnCASM, *btnZSM;
    QCheckBox *chkZSX, *chkFBC, *chkZSM;
    // ---- bottom: query and detail
    QTabWidget *pgcCX;
    QWidget *tsCX, *tsMX, *tsDY;
    QTableView *grdCX, *grdMX;
    QLabel *lblCXFooter, *lblMXFooter;
    QComboBox *cmbRQLX;
    QDateEdit *dtpCXStart, *dtpCXEnd;
    QPushButton *btnDK, *btnDZJKK;
    QLineEdit *edtCXLSH, *edtQYTM;
    QToolButton *btnQuery;
    QMenu *pmQuery;
    QAction *actCFTH;
    QCheckBox *chkCXFBC;
    QAction *actYPTH, *actHLYY, *actLD;
    QAction *actDYCF, *actDYYQ;       // "打印处方", "打印药签"
    QList<QAction *> herbalActions;   // act1..act5: "收代煎费" "退代煎费" "打印代煎单" "全成分发送" "处方预览"
    QAction *actEWM;                  // "打印二维码"
    // ---- right: dispensed and issued
    QSplitter *splMain, *splLeft, *splRight;
    QTabWidget *pgcDF, *pgcYF;
    QTableView *grdDF, *grdYF;
    QLabel *lblDFFooter, *lblYFFooter;
    QLineEdit *edtDFLSH, *edtYFLSH;
    QCheckBox *chkZCY, *chkQCF, *chkDJ;
    QWidget *pnlRight;

    TQuery *qryDP, *qryDF, *qryYF, *qryCX, *qryMX;
    WsListModel *mdlDP, *mdlDF, *mdlYF, *mdlCX, *mdlMX;
    QTimer *tmrRefresh, *tmrWindow, *tmrNotice;

    // ---- workstation state
    QString CKBH_PY, CKBH_FY, CKMC_FY, CKMC_PY;
    QString pharmacyKind;
    double cardPatient = 0;
    double cardBalance = 0;
    QString cardReadType = QStringLiteral("1");
    int lastEnteredList = 0;
    QString shownPatient;
    bool packagingMode = false;
    bool oneClickDecoction = false;
    QString scanInProgress;
    QString lastIssuingScan;     // a double read of it within 2 s is ignored
    qint64 lastIssuingScanAt = 0;
    QString sYPFYJDSZ, sSJYFSFTHDF, sHJQYMXSFXSZBY, sYFMZBRGMSQZ, sSFSYDTCRMSXT1, sSFSYDTCRMSXT2;
    int rightWidth = 420;        // width of the right part (login.ini MZPYXT_LEFT)
    static constexpr int kDesignedRightWidth = 420;

    // ---- outside dispensing interfaces (WorkstationOutside.cpp): created at
    // the opening under their switches, freed with the form
    std::unique_ptr<TgtBYJJKManager> byjjk;   // dispensing machine
    std::unique_ptr<TgtPDJHJKManager> pdjhjk; // queue calling
    std::unique_ptr<TgtFYXXManage> fyxx;      // dispensing-information push
    void CreateInterfaceManagers();           // opening step 12
    // A step's notice to the machine ("2" dispensed, "4" issued), made after
    // the walk's commit.
    void MachineNotice(const QString &code, const QString &serial);
    bool MachineChecks();                     // vendor "QT", before ">>已配"
    void LightBox();                          // "亮 框"
    QString QueueVendor() const;
    void QueueAfterDispense(const QString &firstSerial);
    void QueueAfterIssue();
    void QueueCallAgain(const QString &serial);
    void WriteOffAfterIssue(const QString &patientId, const QString &serial);

    // ---- list rebuilds
    void RefreshDP();
    // By the date range; or by a criterion in its place, its values bound as `params`.
    void RefreshDF() { RefreshDF(QString(), {}); }
    void RefreshDF(const QString &criterion, const oradb::Params &params);
    void RefreshYF() { RefreshYF(QString(), {}); }
    void RefreshYF(const QString &criterion, const oradb::Params &params);
    void RefreshCX() { RefreshCX(QString(), {}); }
    void RefreshCX(const QString &criterion, const oradb::Params &params);
    void LoadMX(const QString &serial);
    void RefreshAll();       // "刷新"
    void RefreshTick();      // list refresh timer
    void WindowTick();       // window watch timer

    // ---- operations
    // One step of SP_PY_MZPFYCZ inside the walk's transaction; the outside
    // calls that follow a step go to `after`. False on a refusal or an error.
    bool ProcedureStep(const QString &code, const QString &serial, const QString &cardFlag, const QString &checker,
                       AfterCommit &after);
    bool GroupOperation(const QString &code, const QString &queueNumber, const QString &queueDate,
                        const QString &window);
    void DoDispense();       // ">>已配"
    void DoIssue();          // "∨发药"
    void DoDispenseIssue();  // ">>>"
    void DoDecoction();      // "代煎发药"
    void DoBackToWaiting();  // "<<退回"
    void DoUndoIssue();      // "∧撤销"
    void DoReturnToDoctor(); // "退 回"
    void DoReturnPrescription();  // "处方退回"
    void DoReturnDrug();     // "药品退回(&T)"
    void DoCallAgain();      // "补叫"
    void DoStart();          // "启用"
    void DoStop();           // "停止"
    void DoEmergency();      // "急诊窗口"
    // The query menu's print items: the report request of `kind` in `mode`
    // for every marked query row; only issued prescriptions print.
    void PrintMarked(int kind, const QString &mode);
    void SendFullComponent();  // "全成分发送"
    void SkinTestWarning(const QString &serial);
    // ---- scanning and cards
    void ScanEntered();          // "流水号" scan box, Enter
    void SearchDF();             // dispensed list's "流水号", Enter
    void SearchYF();             // issued list's "流水号", Enter
    void SearchCX();             // query page's "流水号", Enter
    void IssueByPickupCode();    // "取药条形码", Enter
    void ReadCard();             // "读卡" (and "电子健康卡" after setting the read type)
    void IssueByCard();          // "读卡发药"
    void DecoctionFee(const QString &operation);  // "收代煎费" ("1"), "退代煎费" ("2")
    void CloseNotice();          // notice-close timer: closes an open "提示" box
    QAction *actDKFY = nullptr;  // "读卡发药"
    void ReadWindowStatus();  // opening step 10
    void SetDispenseEnabled();  // opening step 5

    // Rows of a list (to-dispense, dispensed, issued, query, detail).
    int currentRow(QTableView *view) const;
    void selectRow(QTableView *view, int row);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildUi();
    void connectUi();
    void connectPrinting();
    void connectScanning();       // WorkstationScanning.cpp
    // The decoction fee's booking, payment and stock deduction in one
    // transaction, committed at its end; false after a rollback (its prompt
    // shown after it).
    bool decoctionFeeRoutine(const QString &operation, const QString &serial, const QString &patient, int doses);
    void readStartSettings();     // step 3
    void readEmergencyFlag();     // step 4
    // The issuing window belongs to the session department; otherwise says so,
    // forgets the configured windows and returns false.
    bool windowOfOwnDepartment();
    void clearLists();
    void showEmergency(bool emergency);  // caption, colour and picture of "急诊窗口"
    void fillChecker();           // step 7
    void applyPharmacyKind();     // step 8
    void readWindowNames();       // step 9
    void applyBasketColumns();
    QString windowFilter(bool blankBefore) const;
    QString categoryFilter() const;
    QString rangeStart() const;
    QString rangeEnd() const;
    QString checkerFromChoice() const;
    QVector<Tpyxx> pickGroups(bool withDispenserDialog);
    void rowClicked(int list, int row);
    void focusAfterOperation();
    void rebuildThree();
    // The serial numbers of one queue group (FYDLXH, PHRQ00, FYCKBH) in a
    // fresh run of the dispensed list's query, in its row order.
    QStringList serialsOfQueueGroup(const Tpyxx &group);
    void selectSerial(QTableView *view, WsListModel *model, const QString &field, const QString &value);
    void updateFooters();
    void markChanged(int row, bool marked);
    bool m_markHandling = false;
    bool m_sizesApplied = false;
    bool m_timerDetached = false;
    bool m_cxDetached = false;
    QString m_watchFY, m_watchPY;   // the window numbers the watch last saw
    bool m_noticeShown = false;
};

}  // namespace mzpy
