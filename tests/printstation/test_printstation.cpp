// The print station driven as it runs beside a window: its opening, the
// window it holds, and the cycle that marks and prints the window's queue.
#include "PrintStationFixture.h"

#include "admin/UnitPY_CKRYWH.h"
#include "ca/UnitCAlogin.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QLineEdit>

using namespace wstest;
using namespace pstest;

namespace {

// Each case rebuilds the whole fixture so the database, the prompts and any open station start
// fresh. It then checks window 1's state and holder after opening. An empty window setting, a
// window without staff, or a window held by another machine leave no station. The other
// department's window "5" keeps an inert station. Window 1, free or already held by PC1, gets a
// working station.
TEST_F(PrintStation, OpeningTable)
{
    struct Case {
        const char *name;
        const char *window;
        const char *before;   // SQL run before the opening, or null
        bool stays;           // a station stays open
        const char *prompt;   // a prompt shown, or null
        const char *zt, *holder;  // window 1 afterwards
    } cases[] = {
        {"no window configured", "", nullptr, false, "没有配置配药窗口，无法运行！", "2", ""},
        {"window of another department", "5", nullptr, true, "当前本地窗口与您登录的部门不一致，请切换正确的窗口", "2", ""},
        {"window without staff", "3", nullptr, false, "该配药窗口没有定义有效的配药人员，操作终止", "2", ""},
        {"held by another machine", "1", "update BM_CKBM00 set ZT0000='0', JQMC00='PC9' where CKBH00=1", false,
         "当前窗口已被\"PC9\"启用", "0", "PC9"},
        {"held by this machine", "1", "update BM_CKBM00 set ZT0000='0', JQMC00='PC1' where CKBH00=1", true, nullptr,
         "0", "PC1"},
        {"free window", "1", nullptr, true, nullptr, "0", "PC1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown and SetUp are called by hand to reset between cases. The test framework still
        // calls TearDown once more after the last case.
        TearDown();
        SetUp();
        if (c.before)
            env->exec(QString::fromUtf8(c.before));
        // a window held elsewhere opens the window staff form, modally
        const bool heldElsewhere = QString::fromUtf8(c.name) == QStringLiteral("held by another machine");
        int staffFormShown = 0;
        // The handler closes the modal staff form as soon as it appears. Without it, openStation
        // would block on the form.
        if (heldElsewhere)
            whenShown<mzpy::TfrmPY_CKRYWH>([&staffFormShown](mzpy::TfrmPY_CKRYWH *f) {
                ++staffFormShown;
                f->btnExit->click();
            });
        mzpy::TfrmPY_PYDY00 *s = openStation(QString::fromLatin1(c.window));
        EXPECT_EQ(staffFormShown, heldElsewhere ? 1 : 0);
        EXPECT_EQ(s != nullptr, c.stays);
        if (c.prompt)
            EXPECT_EQ(count(QString::fromUtf8(c.prompt)), 1);
        else
            EXPECT_TRUE(prompts->entries.isEmpty()) << prompts->entries.first().text.toStdString();
        EXPECT_EQ(window("ZT0000"), QString::fromLatin1(c.zt));
        EXPECT_EQ(window("JQMC00"), QString::fromLatin1(c.holder));
        // On the other department's window the station stays open but its toolbar is disabled.
        if (s && QLatin1String(c.window) == QLatin1String("5")) {
            EXPECT_FALSE(s->pnlTool->isEnabled());  // inert
        }
        // Only a station that took window 1 queues the paid network prescription. The check
        // concatenates the window and the state, so window "1" with state "0" reads "10". Every
        // other case leaves it without a queue entry.
        if (s && QLatin1String(c.window) == QLatin1String("1")) {
            EXPECT_EQ(s->lblZTMC->text(), QStringLiteral("工作中 "));
            // the paid network prescription without a queue entry got one on this window
            EXPECT_EQ(scalar(QStringLiteral("select PYCKBH || ZT0000 from YF_CFDL00 where CFLSH0='1000000000000036'")),
                      QStringLiteral("10"));
        } else {
            EXPECT_EQ(scalar(QStringLiteral("select count(*) from YF_CFDL00 where CFLSH0='1000000000000036'")),
                      QStringLiteral("0"));
        }
    }
}

// The print timer is stopped so no cycle runs between the steps. Each queued Yes answers the stop
// command's confirmation.
TEST_F(PrintStation, StartStopAndCloseChangeOnlyAWindowThisMachineHoldsOrNobodyHolds)
{
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"));
    ASSERT_TRUE(s);
    s->tmrPrint->stop();
    prompts->queueAnswer(mzpy::mrYes);
    s->btnTZ->click();
    // A stop returns window 1 to state "2" with no holder and enables the start button.
    EXPECT_EQ(window("ZT0000"), QStringLiteral("2"));
    EXPECT_EQ(window("JQMC00"), QString());
    EXPECT_TRUE(s->btnQY->isEnabled());
    // another station takes the stopped window
    env->exec(QStringLiteral("update BM_CKBM00 set ZT0000='0', JQMC00='PC9' where CKBH00=1"));
    prompts->queueAnswer(mzpy::mrYes);
    s->btnQY->click();
    // Starting is refused with a prompt naming the holder, and the holder stays PC9.
    EXPECT_EQ(count(QStringLiteral("该配药窗口已经被\"PC9\"启用，操作终止")), 1);
    EXPECT_EQ(window("JQMC00"), QStringLiteral("PC9"));
    // neither its stop command nor its closing stops the other station's window
    prompts->queueAnswer(mzpy::mrYes);
    // DoStop runs through Guard under the button's name, the way the cycle helper runs the timer
    // tick. Neither the stop nor the close may change PC9's window.
    s->Guard(QStringLiteral("btnTZ"), [s] { s->DoStop(); });
    s->close();
    EXPECT_EQ(window("ZT0000"), QStringLiteral("0"));
    EXPECT_EQ(window("JQMC00"), QStringLiteral("PC9"));
}

// Closing a station that holds window 1 releases it to state "2" with no holder.
TEST_F(PrintStation, ClosingStopsTheWindowItHolds)
{
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"));
    ASSERT_TRUE(s);
    s->tmrPrint->stop();
    s->close();
    EXPECT_EQ(window("ZT0000"), QStringLiteral("2"));
    EXPECT_EQ(window("JQMC00"), QString());
}

TEST_F(PrintStation, CyclePrintsEachWaitingPrescriptionOnce)
{
    linkReportLibrary();
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"));
    ASSERT_TRUE(s);
    const QStringList serials = queued(s);
    ASSERT_FALSE(serials.isEmpty());
    QMap<QString, int> countsBefore;
    for (const QString &sn : serials)
        countsBefore[sn] = scalar(QStringLiteral("select ifnull(DYCS00,0) from YF_MZCF00 where CFLSH0='%1'").arg(sn)).toInt();
    waitCycles(s, 1);
    QStringList expectedCalls, expectedPdfs;
    for (const QString &sn : serials) {
        SCOPED_TRACE(sn.toStdString());
        EXPECT_EQ(entryState(sn), QStringLiteral("1"));
        EXPECT_EQ(scalar(QStringLiteral("select ifnull(DYCS00,0) from YF_MZCF00 where CFLSH0='%1'").arg(sn)).toInt(),
                  countsBefore[sn] + 1);
        expectedCalls << QStringLiteral("1:P|%1||Y").arg(sn) << QStringLiteral("3:P|%1").arg(sn);
        expectedPdfs << sn + QStringLiteral("_K1.pdf") << sn + QStringLiteral("_K3.pdf");
    }
    EXPECT_EQ(reportCalls(), expectedCalls);
    expectedPdfs.sort();
    EXPECT_EQ(pdfNames(), expectedPdfs);
    // nothing is waiting any more: the next cycle prints nothing again
    waitCycles(s, 2);
    EXPECT_TRUE(queued(s).isEmpty());
    EXPECT_EQ(reportCalls(), expectedCalls);
    EXPECT_EQ(pdfNames(), expectedPdfs);
}

// Without the report library the cycle still completes but marks nothing. The queue is unchanged,
// a single "不可用" line is logged, no PDF is written and no prompt appears.
TEST_F(PrintStation, WithoutTheReportLibraryNothingIsMarked)
{
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"));
    ASSERT_TRUE(s);
    const QStringList serials = queued(s);
    ASSERT_FALSE(serials.isEmpty());
    waitCycles(s, 1);
    for (const QString &sn : serials)
        EXPECT_EQ(entryState(sn), QStringLiteral("0")) << sn.toStdString();
    EXPECT_EQ(queued(s), serials);
    EXPECT_EQ(logLinesWith(s, QStringLiteral("不可用")), 1);
    EXPECT_TRUE(pdfNames().isEmpty());
    EXPECT_TRUE(prompts->entries.isEmpty());
}

// Which documents each prescription gets, in the order requested, by the
// hospital's settings; the print counters rise with the prescription (kind 1).
struct DocumentsCase {
    // kinds is the expected request order as comma-joined kind numbers for the first queued
    // prescription. department and window default to 101 and "1".
    const char *name;
    const char *param, *value;  // a system parameter, or null
    const char *ini;            // more workstation settings
    const char *dictionary;     // label order value, or null
    const char *kinds;
    const char *before = nullptr;  // SQL run before the opening
    int department = 101;          // the station's department and window
    const char *window = "1";
};
// With the flags "1,1,1|0,1,1", a drug class 1 prescription gets "3,4": the second set applies to
// class 1 and its leading 0 drops kind 1. Setting the first prescription's class to 3 makes
// "0,1,0|1,1,1" give only "3", from the first set. The label's place relative to kind 3 follows
// the dictionary value, "1" before and "0" after.
const DocumentsCase kDocumentsCases[] = {
    {"defaults", nullptr, nullptr, "", nullptr, "1,3"},
    {"no prescription flag for drug class 1", "MZPY_YPYXCYDYCS", "1,1,1|0,1,1", "Print_CFBQ=LBL\r\n", nullptr, "3,4"},
    {"label printer, label first", "MZPY_YPYXCYDYCS", "0,0,0|1,1,1", "Print_CFBQ=LBL\r\n", "1", "1,4,3"},
    {"labels set off at the station", nullptr, nullptr, "Print_BQ=N\r\n", nullptr, "1"},
    {"QR label", "MZPY_ZYDJCFDYEWMBQ", "Y", "", nullptr, "11,1,3"},
    {"label printer, label after the bag label", nullptr, nullptr, "Print_CFBQ=LBL\r\n", "0", "1,3,4"},
    {"drug class other than 1 takes the first flag set", "MZPY_YPYXCYDYCS", "0,1,0|1,1,1", "Print_CFBQ=LBL\r\n",
     nullptr, "3", "update YF_MZCF00 set YPDLBH='3' where CFLSH0='1000000000000001'"},
    {"herbal in a herbal label department", "MZPY_ZYDYFYBQ", "101,102", "", nullptr, "1,3,9", nullptr, 102, "5"},
    {"herbal outside the herbal label departments", nullptr, nullptr, "", nullptr, "1", nullptr, 102, "5"},
    {"herbal whatever the flags", "MZPY_YPYXCYDYCS", "0,0,0|0,0,0", "Print_CFBQ=LBL\r\n", nullptr, "1", nullptr,
     102, "5"},
    {"QR label of a herbal prescription", "MZPY_ZYDJCFDYEWMBQ", "Y", "", nullptr, "11,1", nullptr, 102, "5"},
};

// The test is parameterised by an index into kDocumentsCases.
class DocumentsTable : public PrintStation, public ::testing::WithParamInterface<int> {};

TEST_P(DocumentsTable, DocumentsAndCounters)
{
    const DocumentsCase &c = kDocumentsCases[GetParam()];
    SCOPED_TRACE(c.name);
    linkReportLibrary();
    if (c.param)
        host.sysParam(QString::fromLatin1(c.param), QString::fromLatin1(c.value));
    if (c.dictionary)
        env->exec(QStringLiteral("update BM_TYZD00 set MC0000='%1' where ZDMC00='门诊配药_接收预配药_打印药签顺序' and BH0000='0'")
                      .arg(QString::fromLatin1(c.dictionary)));
    if (c.before)
        env->exec(QString::fromUtf8(c.before));
    if (c.department != 101)
        host.department(c.department, QStringLiteral("门诊中药房"));
    mzpy::TfrmPY_PYDY00 *s =
        openStation(QString::fromLatin1(c.window), QByteArray("CKBH_PY_SXMS=3600\r\n") + c.ini);
    ASSERT_TRUE(s);
    const QStringList serials = queued(s);
    ASSERT_FALSE(serials.isEmpty());
    const QString sn = serials.first();
    const int before = scalar(QStringLiteral("select ifnull(CFBDCS,0) from YF_MZCF00 where CFLSH0='%1'").arg(sn)).toInt();
    cycle(s);
    QStringList kinds;
    // A recorded call "1:P|X||Y" has X as its second '|' piece and 1 before the ':'. Only this
    // prescription's kinds are kept, in request order.
    for (const QString &call : reportCalls())
        if (call.section(QLatin1Char('|'), 1, 1) == sn)
            kinds << call.section(QLatin1Char(':'), 0, 0);
    EXPECT_EQ(kinds.join(QLatin1Char(',')), QString::fromLatin1(c.kinds));
    // For the herbal department the first queued prescription at window 5 is serial 24.
    if (c.department == 102)
        EXPECT_EQ(sn, serial(24));  // the herbal prescription waiting at window 5
    // CFBDCS rises by one exactly when kind 1 was among the requests.
    EXPECT_EQ(scalar(QStringLiteral("select ifnull(CFBDCS,0) from YF_MZCF00 where CFLSH0='%1'").arg(sn)).toInt(),
              before + (kinds.contains(QStringLiteral("1")) ? 1 : 0));
}

// One test instance is generated per table row.
INSTANTIATE_TEST_SUITE_P(PrintStation, DocumentsTable,
                         ::testing::Range(0, int(sizeof kDocumentsCases / sizeof kDocumentsCases[0])));

// At most MZPY_PYRGHQR's second piece prescriptions per cycle; the rest wait
// for the next one.
TEST_F(PrintStation, PerCycleMaximum)
{
    // The second piece "2" caps each cycle at two prescriptions. Of the four queued, the first
    // cycle marks two and makes 4 requests, two per prescription. The second cycle marks the rest
    // and brings the total to 8.
    linkReportLibrary();
    host.sysParam(QStringLiteral("MZPY_PYRGHQR"), QStringLiteral("0|2"));
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"), "CKBH_PY_SXMS=3600\r\n");
    ASSERT_TRUE(s);
    const QStringList serials = queued(s);
    ASSERT_EQ(serials.size(), 4);
    auto states = [&] {
        QStringList out;
        for (const QString &sn : serials)
            out << entryState(sn);
        return out.join(QLatin1Char(','));
    };
    cycle(s);
    EXPECT_EQ(states(), QStringLiteral("1,1,0,0"));
    EXPECT_EQ(reportCalls().size(), 4);
    cycle(s);
    EXPECT_EQ(states(), QStringLiteral("1,1,1,1"));
    EXPECT_EQ(reportCalls().size(), 8);
}

// 打印 marks and prints the current row's queue group in the operator's name
// and raises its print count once.
TEST_F(PrintStation, ManualPrintOfTheCurrentGroup)
{
    // The timer is stopped so only the print button acts. The group is every row sharing the first
    // row's FYDLXH and BRID00. Each group member is marked, its DYCS00 rises by one and it gets
    // one kind 0 request, "0:P|X||Y". Rows outside the group stay unmarked.
    linkReportLibrary();
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"));
    ASSERT_TRUE(s);
    s->tmrPrint->stop();
    auto *model = qobject_cast<mzpy::WsListModel *>(s->grdDL->model());
    ASSERT_GT(model->rowCount(), 0);
    s->grdDL->selectRow(0);
    const QString queueNumber = model->text(0, QStringLiteral("FYDLXH"));
    const QString patient = model->text(0, QStringLiteral("BRID00"));
    QStringList group, others;
    for (int r = 0; r < model->rowCount(); ++r)
        (model->text(r, QStringLiteral("FYDLXH")) == queueNumber && model->text(r, QStringLiteral("BRID00")) == patient
             ? group
             : others)
            << model->text(r, QStringLiteral("CFLSH0"));
    QMap<QString, int> before;
    for (const QString &sn : group)
        before[sn] = scalar(QStringLiteral("select ifnull(DYCS00,0) from YF_MZCF00 where CFLSH0='%1'").arg(sn)).toInt();
    s->btnDY->click();
    QStringList expected;
    for (const QString &sn : group) {
        EXPECT_EQ(entryState(sn), QStringLiteral("1")) << sn.toStdString();
        EXPECT_EQ(scalar(QStringLiteral("select ifnull(DYCS00,0) from YF_MZCF00 where CFLSH0='%1'").arg(sn)).toInt(),
                  before[sn] + 1);
        expected << QStringLiteral("0:P|%1||Y").arg(sn);
    }
    for (const QString &sn : others)
        EXPECT_EQ(entryState(sn), QStringLiteral("0")) << sn.toStdString();
    EXPECT_EQ(reportCalls(), expected);
    EXPECT_TRUE(prompts->entries.isEmpty());
}

// Another station marks the second prescription while the cycle runs: its mark
// is refused and rolled back at once, it is not printed, the others are.
TEST_F(PrintStation, RefusalMidCycle)
{
    // A zero-interval timer checks on every event-loop pass. The first time it sees a cycle
    // running, it stops itself and marks serials[1] directly in the database, so the mark happens
    // once. That prescription ends marked by the other station but gets no requests, and one
    // "◆提示:[X]" line is logged for it.
    linkReportLibrary();
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"));
    ASSERT_TRUE(s);
    const QStringList serials = queued(s);
    ASSERT_GE(serials.size(), 2);
    const QString taken = serials[1];
    QTimer other;
    other.setInterval(0);
    QObject::connect(&other, &QTimer::timeout, [&] {
        if (!s->property("printCycleRunning").toBool())
            return;
        other.stop();
        env->exec(QStringLiteral("update YF_CFDL00 set ZT0000='1', DYRQ00='20250305', DYSJ00='10:30:00' where CFLSH0='%1'")
                      .arg(taken));
    });
    other.start();
    waitCycles(s, 1);
    QStringList expected;
    for (const QString &sn : serials) {
        EXPECT_EQ(entryState(sn), QStringLiteral("1")) << sn.toStdString();
        if (sn != taken)
            expected << QStringLiteral("1:P|%1||Y").arg(sn) << QStringLiteral("3:P|%1").arg(sn);
    }
    EXPECT_EQ(reportCalls(), expected);
    EXPECT_EQ(logLinesWith(s, QStringLiteral("◆提示:[") + taken + QStringLiteral("]")), 1);
    EXPECT_TRUE(prompts->entries.isEmpty());
}

// A window taken over by another machine while the station runs: no cycle,
// one log line per tick, and its closing leaves the other machine's window.
TEST_F(PrintStation, WindowTakenOverWhileRunning)
{
    // Once PC9 holds the window, each timer tick logs "窗口未由本机启用" instead of cycling. The wait
    // stops at the first such line or after 20 s. No cycle is counted, no request is made, and
    // closing leaves PC9's state "0" and holder in place.
    linkReportLibrary();
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"));
    ASSERT_TRUE(s);
    env->exec(QStringLiteral("update BM_CKBM00 set ZT0000='0', JQMC00='PC9' where CKBH00=1"));
    QElapsedTimer t;
    t.start();
    while (logLinesWith(s, QStringLiteral("窗口未由本机启用")) == 0 && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_GE(logLinesWith(s, QStringLiteral("窗口未由本机启用")), 1);
    EXPECT_EQ(s->property("printCycles").toInt(), 0);
    EXPECT_TRUE(reportCalls().isEmpty());
    s->close();
    EXPECT_EQ(window("ZT0000"), QStringLiteral("0"));
    EXPECT_EQ(window("JQMC00"), QStringLiteral("PC9"));
}

// With CA signing switched on the station opens only after a CA login; that
// dialog is not present on this system, so no station opens and nothing is taken.
// With CA signing on the window's CA login comes first; given up, no station
// opens and the window stays as it was.
TEST_F(PrintStation, CaSwitchWithoutCaLoginOpensNoStation)
{
    // "Y;N" switches on CA signing for this window. A 50 ms timer waits for the modal CA login and
    // cancels it through the event loop. The click is queued rather than run inside the timer
    // handler. Opening then yields no station, and window 1 stays at "2" with no holder.
    host.sysParam(QStringLiteral("YF_WZTCAJK"), QStringLiteral("Y;N"));
    QTimer cancel;
    cancel.setInterval(50);
    bool asked = false;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (auto *form = qobject_cast<mzpy::TfrmPY_CAlogin *>(QApplication::activeModalWidget())) {
            cancel.stop();
            asked = true;
            QMetaObject::invokeMethod(form->btnCancel, "click", Qt::QueuedConnection);
        }
    });
    cancel.start();
    EXPECT_EQ(openStation(QStringLiteral("1")), nullptr);
    EXPECT_TRUE(asked);
    EXPECT_EQ(window("ZT0000"), QStringLiteral("2"));
    EXPECT_EQ(window("JQMC00"), QString());
}

TEST_F(PrintStation, IntervalSetting)
{
    // The setting is in seconds: CKBH_PY_SXMS=4 gives a 4000 ms timer. "0" is refused with a
    // prompt. "1a" and an empty field are restored to "4" silently. "7" is accepted with a prompt,
    // sets 7000 ms and is written back to Login.ini.
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"), "CKBH_PY_SXMS=4\r\n");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->tmrPrint->interval(), 4000);
    struct Case {
        const char *typed;
        const char *prompt;  // or null
        const char *field;
        int interval;
    } cases[] = {
        {"0", "请刷新间隔必须大于0", "4", 4000},
        {"1a", nullptr, "4", 4000},
        {"", nullptr, "4", 4000},
        {"7", "[刷新间隔]设置成功", "7", 7000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        prompts->entries.clear();
        s->edtSXJG->setText(QString::fromLatin1(c.typed));
        s->btnSD->click();
        EXPECT_EQ(s->edtSXJG->text(), QString::fromLatin1(c.field));
        EXPECT_EQ(s->tmrPrint->interval(), c.interval);
        EXPECT_EQ(prompts->entries.size(), c.prompt ? 1 : 0);
        if (c.prompt) {
            EXPECT_EQ(count(QString::fromUtf8(c.prompt)), 1);
        }
    }
    EXPECT_TRUE(env->readFile(QStringLiteral("Login.ini")).contains("CKBH_PY_SXMS=7"));
}

TEST_F(PrintStation, ManualConfirmationPrintsInThePharmacistsName)
{
    linkReportLibrary();
    // The first piece 101 names the station's department. The station then waits for manual
    // confirmation: the auto-print box is hidden, the print timer is off and only the refresh
    // timer runs.
    host.sysParam(QStringLiteral("MZPY_PYRGHQR"), QStringLiteral("101|0"));
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->chkZDDY->isHidden());
    EXPECT_FALSE(s->tmrPrint->isActive());
    EXPECT_TRUE(s->tmrRefresh->isActive());
    EXPECT_TRUE(queued(s).isEmpty());  // the queue waits for the refresh
    s->btnSX->click();
    const QStringList serials = queued(s);
    ASSERT_FALSE(serials.isEmpty());
    // Return sent to the station asks for a staff number, which the queued input supplies.
    auto enter = [s] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(s, &press);
    };
    prompts->queueInput(QStringLiteral("D2001"));  // a doctor, not pharmacy staff
    enter();
    // A number that is not pharmacy staff is rejected with a prompt, and nothing is marked.
    EXPECT_EQ(count(QStringLiteral("输入的工号:D2001 不是药房/药库人员，请重新输入！")), 1);
    EXPECT_EQ(entryState(serials.first()), QStringLiteral("0"));
    prompts->queueInput(QStringLiteral("K1002"));
    // An accepted number runs exactly one cycle. Every prescription is marked with PFR000 set to
    // the number without its letter, so K1002 becomes "1002". The refresh timer keeps running.
    enter();
    EXPECT_EQ(s->property("printCycles").toInt(), 1);
    for (const QString &sn : serials) {
        EXPECT_EQ(entryState(sn), QStringLiteral("1")) << sn.toStdString();
        EXPECT_EQ(scalar(QStringLiteral("select PFR000 from YF_MZCF00 where CFLSH0='%1'").arg(sn)), QStringLiteral("1002"));
    }
    EXPECT_TRUE(queued(s).isEmpty());
    EXPECT_TRUE(s->tmrRefresh->isActive());
}

}  // namespace
