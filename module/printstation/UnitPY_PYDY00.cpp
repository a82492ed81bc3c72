/*
 * Builds and opens the print station of one dispensing window: a toolbar, the queue grid with a
 * progress bar, and tabbed pages for the current prescription's lines, the log and the printed
 * list, plus a menu action that opens the form. Each button, Enter key, timer tick and grid row
 * change runs its handler through Guard under a name; only the close button is wired directly. At
 * creation opening() checks the CA login, that the window belongs to the session department, that
 * no other machine holds it and that it has staff. It then reads the interval, takes the window
 * and gives waiting prescriptions queue numbers through SP_PY_SCPHDL, optionally issuing them at
 * once through SP_YF_MZCFFY, and finally starts the refresh timer (manual-confirmation department)
 * or the print timer. CKBH_PY and CKBH_FY, read at opening, are the window numbers the later steps
 * send to the database.
 */
#include "UnitPY_PYDY00.h"

#include "common/Log.h"
#include "common/FormWidgets.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/UnitDLL_Action_MZPY_KTRB.h"
#include "host/WorkstationConfig.h"
#include "host/uDLLDM.h"
#include "workstation/WorkstationInterfaces.h"
#include "workstation/WorkstationSql.h"
#include "workstation/WsListModel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace mzpy {

using namespace ws;

// With the CA switch on the station opens only after a CA login that ends
// with OK.
static MenuActionRegistration reg("ACT_PY_PYDY00", "配药打印", [] {
    // Field 1 of YF_WZTCAJK (default "N;N") must be exactly "Y" for the CA dialog to be asked at
    // all.
    if (SplitField(GetSysParam(QStringLiteral("YF_WZTCAJK"), QStringLiteral("N;N")), QStringLiteral(";"), 1)
            == QLatin1String("Y")
        && !wsif::CaLoginDialogOk())
        return;
    TBaseDLLForm *form = OpenEmbeddedForm(formClass<TfrmPY_PYDY00>(), nullptr, QString(), QString());
    auto *station = qobject_cast<TfrmPY_PYDY00 *>(form);
    // A station whose opening() returned false is closed and queued for deletion here; an inert
    // station (window of another department) did not fail and stays open.
    if (station && station->openingFailed()) {
        station->close();
        station->deleteLater();
    }
});

namespace {

// Whole-row single selection, no editing, 22-pixel rows and no row header, so the current row is
// the only selection the row-change handlers read.
QTableView *grid(QWidget *parent, const char *name)
{
    auto *v = new QTableView(parent);
    v->setObjectName(QString::fromLatin1(name));
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->verticalHeader()->setDefaultSectionSize(22);
    v->verticalHeader()->hide();
    return v;
}

// The field is taken as Latin-1 and the caption goes through S(); hidden is handed to WsListModel
// as the column's flag.
WsColumn col(const char *field, const char *caption, bool hidden = false)
{
    WsColumn c;
    c.field = QString::fromLatin1(field);
    c.caption = S(caption);
    c.hidden = hidden;
    return c;
}

// Used by both the queue grid and the printed-list grid, so the two show the same columns; PFRXM0
// and DYRQ00 are flagged hidden.
QVector<WsColumn> queueColumns()
{
    return {col("FYDLXH", "发药序号"), col("CFLSH0", "处方号"),   col("PFRXM0", "配方人", true),
            col("BRXM00", "姓名"),     col("XB0000", "性别"),     col("DYRQ00", "打印日期", true),
            col("BRNL00", "年龄"),     col("GHH000", "挂号号"),   col("KDKS00", "申请科室"),
            col("KDYS00", "申请医生"), col("BMMC00", "药房"),     col("CXBZ00", "标志")};
}

// Used by both line grids, the current queue row's and the printed prescription's.
QVector<WsColumn> lineColumns()
{
    return {col("YPMC00", "药品名称"), col("GWDJ00", "高危等级"), col("YPGG00", "规格"),
            col("YPZSL0", "总量"),     col("CFDW00", "单位"),     col("YPYFMC", "用法"),
            col("PCMC00", "频次"),     col("CSL000", "次量"),     col("JLDW00", "单位"),
            col("YYSJ00", "用药时间"), col("YYSJDW", "单位"),     col("YFSMMC", "用法说明"),
            col("CFLSH0", "处方号"),   col("BZ0000", "备注")};
}

}  // namespace

// Only builds the widgets, four queries with their models and two timers, and wires them; no query
// runs and no timer starts until opening() sets the intervals.
TfrmPY_PYDY00::TfrmPY_PYDY00()
{
    setWindowTitle(S("配药打印"));
    auto *root = new QVBoxLayout(pnlBaseFormContainer);
    root->setContentsMargins(2, 2, 2, 2);

    // ---- toolbar
    pnlTool = new QWidget(pnlBaseFormContainer);
    pnlTool->setObjectName(QStringLiteral("pnlTool"));
    auto *tb = new QHBoxLayout(pnlTool);
    tb->setContentsMargins(0, 0, 0, 0);
    tb->addWidget(new QLabel(S(" 配药窗口"), pnlTool));
    edtCKMC = new QLineEdit(pnlTool);
    edtCKMC->setObjectName(QStringLiteral("edtCKMC"));
    edtCKMC->setReadOnly(true);
    edtCKMC->setAlignment(Qt::AlignCenter);
    QFont bold = edtCKMC->font();
    bold.setBold(true);
    edtCKMC->setFont(bold);
    tb->addWidget(edtCKMC);
    lblZTMC = new QLabel(S("窗口状态"), pnlTool);
    lblZTMC->setObjectName(QStringLiteral("lblZTMC"));
    tb->addWidget(lblZTMC);
    btnQY = button(pnlTool, "btnQY", "启用");
    btnTZ = button(pnlTool, "btnTZ", "停止");
    btnSX = button(pnlTool, "btnSX", "刷新");
    btnDY = button(pnlTool, "btnDY", "打印");
    // Defaults: 自动打印 and 自动打印标签 checked, 包药机 unchecked; opening() may hide chkZDDY, show chkBYJ
    // and reset chkZDDYBQ from Config().
    chkZDDY = checkBox(pnlTool, "chkZDDY", "自动打印", true);
    for (QWidget *w : std::initializer_list<QWidget *>{btnQY, btnTZ, btnSX, btnDY, chkZDDY})
        tb->addWidget(w);
    tb->addWidget(new QLabel(S(" 刷新间隔 "), pnlTool));
    // Shows 3 only until opening() writes m_interval here; in a manual-confirmation department the
    // refresh period is read back from this text.
    edtSXJG = new QLineEdit(QStringLiteral("3"), pnlTool);
    edtSXJG->setObjectName(QStringLiteral("edtSXJG"));
    edtSXJG->setMaximumWidth(50);
    tb->addWidget(edtSXJG);
    tb->addWidget(new QLabel(S("秒"), pnlTool));
    btnSD = button(pnlTool, "btnSD", "设定");
    btnTC = button(pnlTool, "btnTC", "退出");
    chkBYJ = checkBox(pnlTool, "chkBYJ", "直接打印(包药机)", false);
    chkZDDYBQ = checkBox(pnlTool, "chkZDDYBQ", "自动打印标签", true);
    for (QWidget *w : std::initializer_list<QWidget *>{btnSD, btnTC, chkBYJ, chkZDDYBQ})
        tb->addWidget(w);
    tb->addStretch();
    root->addWidget(pnlTool);

    // ---- queue, progress, lower pages
    auto *split = new QSplitter(Qt::Vertical, pnlBaseFormContainer);
    auto *top = new QWidget(split);
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    qryDL = new TQuery(this, QStringLiteral("qryDL"));
    qryMX = new TQuery(this, QStringLiteral("qryMX"));
    qryYDY = new TQuery(this, QStringLiteral("qryYDY"));
    qryYDYMX = new TQuery(this, QStringLiteral("qryYDYMX"));
    grdDL = grid(top, "grdDL");
    mdlDL = new WsListModel(qryDL, 4, queueColumns(), this);
    grdDL->setModel(mdlDL);
    topLayout->addWidget(grdDL);
    pbDY = new QProgressBar(top);
    pbDY->setObjectName(QStringLiteral("pbDY"));
    pbDY->setValue(0);
    topLayout->addWidget(pbDY);

    pgcMX = new QTabWidget(split);
    pgcMX->setObjectName(QStringLiteral("pgcMX"));
    pgcMX->setTabPosition(QTabWidget::East);
    tsMX = new QWidget(pgcMX);
    tsMX->setObjectName(QStringLiteral("tsMX"));
    auto *mxLayout = new QVBoxLayout(tsMX);
    grdMX = grid(tsMX, "grdMX");
    mdlMX = new WsListModel(qryMX, 5, lineColumns(), this);
    grdMX->setModel(mdlMX);
    mxLayout->addWidget(grdMX);
    pgcMX->addTab(tsMX, S("明细"));

    tsRZ = new QWidget(pgcMX);
    tsRZ->setObjectName(QStringLiteral("tsRZ"));
    auto *rzLayout = new QVBoxLayout(tsRZ);
    memLog = new QPlainTextEdit(tsRZ);
    memLog->setObjectName(QStringLiteral("memLog"));
    memLog->setReadOnly(true);
    // At most 5000 blocks are kept, so older lines drop off the top; error lines also reach
    // WriteLog.
    memLog->setMaximumBlockCount(5000);
    memLog->setStyleSheet(QStringLiteral("color: yellow; background-color: #202020"));
    rzLayout->addWidget(memLog);
    btnQK = button(tsRZ, "btnQK", "清空");
    rzLayout->addWidget(btnQK);
    pgcMX->addTab(tsRZ, S("日志"));

    tsYDY = new QWidget(pgcMX);
    tsYDY->setObjectName(QStringLiteral("tsYDY"));
    auto *ydyLayout = new QHBoxLayout(tsYDY);
    auto *left = new QWidget(tsYDY);
    auto *leftLayout = new QVBoxLayout(left);
    auto *findRow = new QHBoxLayout;
    findRow->addWidget(new QLabel(S("处方号"), left));
    edtCFLSH = new QLineEdit(left);
    edtCFLSH->setObjectName(QStringLiteral("edtCFLSH"));
    findRow->addWidget(edtCFLSH);
    btnYDYSX = button(left, "btnYDYSX", "刷新");
    findRow->addWidget(btnYDYSX);
    leftLayout->addLayout(findRow);
    grdYDY = grid(left, "grdYDY");
    mdlYDY = new WsListModel(qryYDY, 4, queueColumns(), this);
    grdYDY->setModel(mdlYDY);
    leftLayout->addWidget(grdYDY);
    ydyLayout->addWidget(left);
    grdYDYMX = grid(tsYDY, "grdYDYMX");
    mdlYDYMX = new WsListModel(qryYDYMX, 5, lineColumns(), this);
    grdYDYMX->setModel(mdlYDYMX);
    ydyLayout->addWidget(grdYDYMX);
    pgcMX->addTab(tsYDY, S("已打印"));
    root->addWidget(split);

    // Both timers start stopped; opening() sets tmrPrint from m_interval and starts at most one of
    // the two.
    tmrPrint = new QTimer(this);
    tmrPrint->setObjectName(QStringLiteral("tmrPrint"));
    tmrRefresh = new QTimer(this);
    tmrRefresh->setObjectName(QStringLiteral("tmrRefresh"));

    // ---- wiring: every command and tick runs guarded
    auto on = [this](auto *sender, auto signal, const char *name, std::function<void()> body) {
        // The wrapper captures name and body by value, since the lambdas passed in are temporaries
        // of this constructor.
        connect(sender, signal, this, [this, name, body] { Guard(QString::fromLatin1(name), body); });
    };
    on(btnQY, &QPushButton::clicked, "btnQY", [this] { DoEnable(); });
    on(btnTZ, &QPushButton::clicked, "btnTZ", [this] { DoStop(); });
    on(btnSX, &QPushButton::clicked, "btnSX", [this] { LoadQueue(); });
    on(btnDY, &QPushButton::clicked, "btnDY", [this] { DoManualPrint(); });
    on(btnSD, &QPushButton::clicked, "btnSD", [this] { DoSetInterval(); });
    on(edtSXJG, &QLineEdit::returnPressed, "edtSXJG", [this] { DoSetInterval(); });
    on(btnQK, &QPushButton::clicked, "btnQK", [this] { memLog->clear(); });
    on(btnYDYSX, &QPushButton::clicked, "btnYDYSX", [this] { LoadPrinted(); });
    on(edtCFLSH, &QLineEdit::returnPressed, "edtCFLSH", [this] { LoadPrinted(); });
    on(tmrPrint, &QTimer::timeout, "tmrPrint", [this] { AutoPrintTick(); });
    on(tmrRefresh, &QTimer::timeout, "tmrRefresh", [this] { LoadQueue(); });
    // Not through Guard: the button goes straight to close() and so to closeEvent.
    connect(btnTC, &QPushButton::clicked, this, [this] { close(); });
    connect(grdDL->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                Guard(QStringLiteral("grdDL"), [this, current] {
                    // A cleared selection gives an invalid index; qryDL then keeps its record and
                    // its lines are still reloaded into qryMX.
                    if (current.isValid())
                        qryDL->setRecNo(current.row());
                    LoadLines(qryDL, qryMX);
                });
            });
    connect(grdYDY->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                Guard(QStringLiteral("grdYDY"), [this, current] {
                    if (current.isValid())
                        qryYDY->setRecNo(current.row());
                    LoadLines(qryYDY, qryYDYMX);
                });
            });
}

TfrmPY_PYDY00::~TfrmPY_PYDY00() = default;

void TfrmPY_PYDY00::AddLog(const QString &line, bool error)
{
    // Error lines are HTML-escaped inside a red span, so text with < or & shows as written, and
    // they also go to the day log with the station's prefix.
    if (error) {
        memLog->appendHtml(QStringLiteral("<span style=\"color:red\">") + line.toHtmlEscaped()
                           + QStringLiteral("</span>"));
        WriteLog(S("配药打印：") + line);
    } else {
        memLog->appendPlainText(line);
    }
}

bool TfrmPY_PYDY00::manualDepartment() const
{
    // True when the session department's number is in the comma list held in field 1 of
    // MZPY_PYRGHQR; the default "0|0" gives the list "0", which matches only a department numbered
    // 0.
    return InCommaList(SplitField(GetSysParam(QStringLiteral("MZPY_PYRGHQR"), QStringLiteral("0|0")),
                                  QStringLiteral("|"), 1),
                       QString::number(Session().departmentId));
}

void TfrmPY_PYDY00::FormCreate()
{
    TBaseDLLForm::FormCreate();
    // m_openingFailed is set only when opening() returns; if it throws into Guard the assignment
    // is skipped and the flag stays false.
    Guard(QStringLiteral("FormCreate"), [this] { m_openingFailed = !opening(); });
}

// Returns false only when the station must end (no window, held elsewhere, no staff, window lost
// while taking it); the inert case and the stops after a failed direct issue in steps 10 and 11
// return true.
bool TfrmPY_PYDY00::opening()
{
    // The department as text, matched against BMBH00 and against the comma lists of the parameters
    // below.
    const QString dept = QString::number(Session().departmentId);
    // Trimmed once here; queueNumber sends CKBH_FY as a null value when it is empty.
    CKBH_PY = Config().CKBH_PY.trimmed();
    CKBH_FY = Config().CKBH_FY.trimmed();
    // 1. CA login of the operator, when the CA interface covers this station
    const QString caQY = GetDictName(S("CA认证接口配置"), QStringLiteral("CA_QY"), QStringLiteral("0")).trimmed();
    const QString caYF = GetDictName(S("CA认证接口配置"), QStringLiteral("CA_YFQY"), QStringLiteral("0")).trimmed();
    const QString caCK = GetDictName(S("CA认证接口配置"), QStringLiteral("CA_PYCKQY"), QStringLiteral("0")).trimmed();
    // The login is asked when CA_QY is "1", when the department is in CA_YFQY and CA_PYCKQY is
    // "0", or when this window is in CA_PYCKQY; the outcome of CaScanLogin does not stop the
    // opening.
    if (caQY == QLatin1String("1") || (InCommaList(caYF, dept) && caCK == QLatin1String("0"))
        || InCommaList(caCK, CKBH_PY))
        wsif::CaScanLogin(QString::number(Session().operatorId));
    // 2.
    tmrPrint->stop();
    // 3.
    if (CKBH_PY.isEmpty()) {
        // With no window configured the opening fails and the menu action closes the form.
        ShowInfo(S("没有配置配药窗口，无法运行！"));
        return false;
    }
    // 4. the window must belong to the session department; otherwise the
    // station stays open and does nothing
    const QString owner = DLLDM()->DbValueParams(QStringLiteral("select BMBH00 from BM_CKBM00 where CKBH00 = :CKBH00"),
                                                 {{QStringLiteral("CKBH00"), CKBH_PY}});
    // Window of another department: the toolbar is disabled, both timers stop and the window
    // numbers are cleared here and in Config(), but the opening returns true so the form stays
    // open doing nothing.
    if (owner != dept) {
        pnlTool->setEnabled(false);
        tmrPrint->stop();
        tmrRefresh->stop();
        m_inert = true;
        ShowInfo(S("当前本地窗口与您登录的部门不一致，请切换正确的窗口"));
        CKBH_PY.clear();
        CKBH_FY.clear();
        Config().CKBH_PY.clear();
        Config().CKBH_FY.clear();
        return true;
    }
    // 5. held by another machine
    const QString holder = HolderElsewhere();
    // Another machine holds the window: its name goes to the status label and the window's staff
    // form opens before the opening fails.
    if (!holder.isEmpty()) {
        lblZTMC->setText(holder);
        ShowInfo(S("当前窗口已被") + QLatin1Char('"') + holder + QLatin1Char('"') + S("启用"));
        wsif::WindowStaffForm(CKBH_PY);
        return false;
    }
    // 6. staff
    const QString staff = DLLDM()->DbValueParams(
        QStringLiteral("select count(*) from YF_PYCKRY where PYCKBH = :CKBH00 and YGBH00 is not null and RYZT00 = '1' "),
        {{QStringLiteral("CKBH00"), CKBH_PY}});
    // The count comes back as text, so only the exact string "0" stops here.
    if (staff == QLatin1String("0")) {
        ShowWarning(S("该配药窗口没有定义有效的配药人员，操作终止"));
        return false;
    }
    // 7. packaging-machine mode
    m_packaging = InCommaList(GetSysParam(QStringLiteral("MZPY_SYBYJYF"), QStringLiteral("0")), dept)
               && GetSysParam(QStringLiteral("YS_GJFZGGQYPZL"), QStringLiteral("N")) == QLatin1String("Y");
    // The packaging checkbox is shown only where both parameters allow it, and it always starts
    // unchecked.
    chkBYJ->setVisible(m_packaging);
    chkBYJ->setChecked(false);
    // 8. interval and window name
    pgcMX->setCurrentWidget(tsMX);
    const QString sxms = Config().CKBH_PY_SXMS.trimmed();
    // A config value of "10" gives 10 s and a 10000 ms print interval; an empty value or one
    // IsDigits rejects falls back to 5.
    m_interval = IsDigits(sxms) && !sxms.isEmpty() ? sxms.toInt() : 5;
    tmrPrint->setInterval(m_interval * 1000);
    edtSXJG->setText(QString::number(m_interval));
    edtCKMC->setText(DLLDM()->DbValueParams(QStringLiteral("select CKMC00 from VW_BM_CKBM00 where CKBH00 = :CKBH00"),
                                            {{QStringLiteral("CKBH00"), CKBH_PY}}));
    // 9. take the window; losing it to another station ends the opening as
    // when it was held already
    if (!EnableWindow(true) && m_windowLost)
        return false;
    // 10. network prescriptions get their queue numbers (of any department)
    if (!numberPrescriptions(
            QStringLiteral(" select A.CFLSH0 from yf_mzcf00 A,SF_BRXXB0 B where A.GHID00=B.GHID00 and B.SJLY00 = '2' "
                           "and A.CFZT00='1'  and A.JZRQ00 >= to_char( sysdate - 1,'YYYYMMDD') and not exists ( select 1 "
                           "from YF_CFDL00 M where M.CFLSH0 = A.CFLSH0) "),
            {}))
        return true;
    // 11. prescriptions paid overnight re-enter the queue
    const QString overnight = GetSysParam(QStringLiteral("MZPY_ZDYFCFCXJRDL"), QStringLiteral("0"));
    const QString times = SplitField(overnight, QStringLiteral("|"), 2);
    const QString from = SplitField(times, QStringLiteral(","), 1);
    const QString to = SplitField(times, QStringLiteral(","), 2);
    // MZPY_ZDYFCFCXJRDL holds a department list in field 1 and "from,to" in field 2; for a listed
    // department with both times set, this pharmacy's unqueued prescriptions with state 1 and
    // JZRQ00/JZSJ00 yesterday at or after from, or today at or before to, are numbered oldest
    // first. As in step 10, a failed direct issue returns true and skips the remaining steps.
    if (InCommaList(SplitField(overnight, QStringLiteral("|"), 1), dept) && !from.isEmpty() && !to.isEmpty()
        && !numberPrescriptions(
            QStringLiteral(" select A.CFLSH0 from YF_MZCF00 A where A.CFZT00='1' and A.YFBMBH=:YFBMBH "
                           " and ((A.JZRQ00 = to_char( sysdate - 1,'YYYYMMDD') and A.JZSJ00 >=:KSSJ) or (A.JZRQ00 = "
                           "to_char(sysdate,'YYYYMMDD') and A.JZSJ00 <= :JSSJ ))"
                           " and not exists ( select 1 from YF_CFDL00 M where M.CFLSH0 = A.CFLSH0) order by "
                           "A.JZRQ00,A.JZSJ00 "),
            {{QStringLiteral("YFBMBH"), dept}, {QStringLiteral("KSSJ"), from}, {QStringLiteral("JSSJ"), to}}))
        return true;
    // 12.
    chkZDDYBQ->setChecked(Config().Print_BQ);
    // 13. mode
    if (manualDepartment()) {
        // Manual-confirmation department: no auto print, the print timer stays stopped, and the
        // refresh timer reloads the queue every edtSXJG seconds, or every m_interval seconds when
        // that text is not a positive number.
        chkZDDY->setChecked(false);
        chkZDDY->hide();
        tmrPrint->stop();
        bool ok = false;
        const int seconds = edtSXJG->text().trimmed().toInt(&ok);
        tmrRefresh->setInterval((ok && seconds > 0 ? seconds : m_interval) * 1000);
        tmrRefresh->start();
    } else {
        // Automatic mode: the print timer runs one cycle per tick, and the queue is loaded now
        // only when 自动打印 is still checked.
        tmrPrint->start();
        if (chkZDDY->isChecked())
            LoadQueue();
    }
    // 14.
    m_herbalDepartments = GetSysParam(QStringLiteral("MZPY_ZYDYFYBQ"), QStringLiteral("0"));
    // documents a station of this window left unprinted print before the
    // first cycle marks anything
    adoptJournal();
    return true;
}

// Collects every serial before numbering any; a failing query is only logged and returns true, so
// the opening carries on.
bool TfrmPY_PYDY00::numberPrescriptions(const QString &sql, const oradb::Params &params)
{
    QStringList serials;
    try {
        const oradb::ResultSet rows = Db().select(sql, params);
        for (const auto &row : rows.rows)
            serials << row[0].toString();
    } catch (const oradb::DbError &e) {
        WriteLog(S("配药打印：网络处方查询失败") + e.message());
        return true;
    }
    // When MZPY_JZHSFZJFY is "Y", each numbered prescription is issued at once; the first failed
    // issue returns false, and the serials after it get no queue number.
    const bool direct = GetSysParam(QStringLiteral("MZPY_JZHSFZJFY"), QStringLiteral("N")) == QLatin1String("Y");
    for (const QString &serial : serials) {
        queueNumber(serial);
        if (direct && !directIssue(serial))
            return false;
    }
    return true;
}

void TfrmPY_PYDY00::queueNumber(const QString &serial)
{
    // An empty CKBH_FY becomes a null QVariant, so the procedure gets NULL rather than an empty
    // string.
    QVariant py = CKBH_PY, fy = CKBH_FY.isEmpty() ? QVariant() : QVariant(CKBH_FY);
    // With MZPY_SCPHDLSFAKQCKPJFP set to "Y", or a session department whose name contains 中药, both
    // windows are sent as "0" instead of this station's.
    if (GetSysParam(QStringLiteral("MZPY_SCPHDLSFAKQCKPJFP"), QStringLiteral("N")) == QLatin1String("Y")
        || Session().departmentName.contains(S("中药"))) {
        py = QStringLiteral("0");
        fy = QStringLiteral("0");
    }
    QString userMessage, systemMessage;
    try {
        // AD_SFCKBH is always "0"; failure can come back in AS_YHMSG0 as well as through a
        // DbError, and both end in userMessage.
        const QVariantMap out = DLLDM()->CallProc(QStringLiteral("SP_PY_SCPHDL"),
                                                  {{QStringLiteral("AS_CFLSH0"), serial},
                                                   {QStringLiteral("AD_SFCKBH"), QStringLiteral("0")},
                                                   {QStringLiteral("AD_PYCKBH"), py},
                                                   {QStringLiteral("AD_FYCKBH"), fy}});
        userMessage = outText(out, "AS_YHMSG0");
        systemMessage = outText(out, "AS_SYSMSG");
    } catch (const oradb::DbError &e) {
        userMessage = e.message();
    }
    // Any non-blank user message rolls back, writes the serial and both messages to the interface
    // log and leaves without a commit; the caller's loop still goes on to the next serial.
    if (!userMessage.trimmed().isEmpty()) {
        rollbackQuietly("Rollback");
        WriteInterfaceLog(S("网络处方生成排号"), S("处方号:") + serial + QLatin1Char('\n') + S("错误信息:") + userMessage
                                                       + systemMessage + QLatin1Char('\n'));
        return;
    }
    // On success, commits only when the connection reports an open transaction.
    if (Db().inTransaction())
        Db().execute(QStringLiteral("commit"));
}

bool TfrmPY_PYDY00::directIssue(const QString &serial)
{
    // No YF_CFDL00 row for the serial means nothing is issued, and true lets the loop go on.
    const QString entries = DLLDM()->DbValueParams(QStringLiteral("select count(1) from YF_CFDL00 where CFLSH0=:CFLSH0"),
                                                   {{QStringLiteral("CFLSH0"), serial}});
    if (entries.toInt() < 1)
        return true;
    const QString op = QString::number(Session().operatorId);
    try {
        // The operator is passed as both PPFR000 and PCZY000, with PFLAG00 "1" and PCOMMIT "Y"; an
        // open transaction left after the call is still committed.
        const QVariantMap out = DLLDM()->CallProc(QStringLiteral("SP_YF_MZCFFY"),
                                                  {{QStringLiteral("PCFLSH0"), serial},
                                                   {QStringLiteral("PPFR000"), op},
                                                   {QStringLiteral("PFLAG00"), QStringLiteral("1")},
                                                   {QStringLiteral("PCZY000"), op},
                                                   {QStringLiteral("PCZYKS0"), QString::number(Session().departmentId)},
                                                   {QStringLiteral("PCOMMIT"), QStringLiteral("Y")}});
        keepProcMessage(outText(out, "PTSXX00"));
        if (Db().inTransaction())
            Db().execute(QStringLiteral("commit"));
        return true;
    } catch (const oradb::DbError &e) {
        // the write lock goes before the box
        rollbackQuietly("rollback");
        // After the rollback the box shows the serial and the database message, and false stops
        // numberPrescriptions at this serial.
        ShowErrorDetail(S("处方号:") + serial + S("发药失败！") + QLatin1Char('\r')
                            + QLatin1Char('\r'),
                        e.message());
        return false;
    }
}

}  // namespace mzpy
