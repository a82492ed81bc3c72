// The automated pharmacy's shelf lights behind the workstation, with the real
// RssInterface.so linked into the host folder: the light rule of ">>已配"
// over the library's answers, the switches, the connection opened with the
// module and retried after a refusal, the fetch report after "∨发药", and
// answers that are too long, hold control characters or never come.
#include "InterfacesFixture.h"
#include "WorkstationFixture.h"

#include "common/Log.h"
#include "host/ModuleState.h"
#include "interfaces/RssLights.h"

#include <QAction>
#include <QDirIterator>
#include <QPushButton>
#include <QRegularExpression>
#include <cstring>
#include <memory>

using namespace mzpy;
using namespace wstest;

namespace {

// The main log file is named after this day; see mainLog.
const char *const kDay = "20250305";  // the fixture's clock

class Lights : public WorkstationTest {
protected:
    void SetUp() override
    {
        WorkstationTest::SetUp();
        // JK_TIMEOUT=1 is what makes the expected timeout lines read "调用超时(1秒)".
        extraLoginIni = "JK_TIMEOUT=1\r\n";
        // By default the lights are on for department 101; LightSwitches replaces this value for
        // each of its cases.
        host.sysParam(QStringLiteral("MZPY_ZNFYJKSQ"), QStringLiteral("Y,101"));
    }
    void TearDown() override
    {
        // a call left hanging returns before the folder goes
        rss(QStringLiteral("mode=ok\n"));
        iftest::waitUntil([] { return !OutsideLibraryBusy(QStringLiteral("RssInterface.dll")); });
        QCoreApplication::processEvents();
        WorkstationTest::TearDown();
    }
    QString hostFile(const QString &name) const { return env->hostDir() + name; }
    // Any existing link is removed first, because QFile::link fails when the target exists. This
    // lets a test, or a loop of cases, link a different build under the same name.
    void link(const QString &built = QStringLiteral("RssInterface.so"))
    {
        QFile::remove(hostFile(QStringLiteral("RssInterface.so")));
        ASSERT_TRUE(QFile::link(iftest::binDir() + QLatin1Char('/') + built, hostFile(QStringLiteral("RssInterface.so"))));
    }
    void linkReports()
    {
        // The report library is linked so its requests are recorded and kind0Requests can count
        // them.
        ASSERT_TRUE(QFile::link(iftest::binDir() + QStringLiteral("/DLL_MZPY_FRPT.so"),
                                hostFile(QStringLiteral("DLL_MZPY_FRPT.so"))));
    }
    void rss(const QString &ini) { env->writeFile(QStringLiteral("standins/RssInterface.ini"), ini.toUtf8()); }
    // Recorded arrivals, as "function serial".
    QStringList rssCalls() const
    {
        // Only "call" events count. A call without a serial is trimmed to the bare function name,
        // for example "InitDBInstance".
        QStringList out;
        for (const QJsonObject &o : iftest::jsonLines(hostFile(QStringLiteral("standins/RssInterface.calls.jsonl"))))
            if (o.value(QStringLiteral("event")).toString() == QLatin1String("call"))
                out << (o.value(QStringLiteral("function")).toString() + QLatin1Char(' ')
                        + o.value(QStringLiteral("args")).toObject().value(QStringLiteral("serial")).toString())
                           .trimmed();
        return out;
    }
    int returns() const
    {
        int n = 0;
        // Each "return" event adds 1, since the bool comparison converts to 0 or 1.
        for (const QJsonObject &o : iftest::jsonLines(hostFile(QStringLiteral("standins/RssInterface.calls.jsonl"))))
            n += o.value(QStringLiteral("event")).toString() == QLatin1String("return");
        return n;
    }
    // The main log's texts without their time stamps.
    QStringList mainLog() const
    {
        QStringList out;
        QFile f(hostFile(QStringLiteral("Log/") + QLatin1String(kDay) + QStringLiteral(".log")));
        if (f.open(QIODevice::ReadOnly))
            for (const QString &line : fromGbk(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
                out << line.mid(line.indexOf(QStringLiteral("*/  ")) + 4);
        return out;
    }
    QStringList logWith(const QString &part) const { return mainLog().filter(part); }
    QStringList shown() const
    {
        QStringList out;
        for (const auto &e : prompts->entries)
            out << e.text;
        return out;
    }
    // The prompts of the lights (the workstation's own reminders aside).
    QStringList lightPrompts() const
    {
        // Only prompts that mention RSS or the address text, or that start with "提示:", are kept.
        return shown().filter(QRegularExpression(QStringLiteral("RSS|分配地址|^提示:")));
    }
    QString lightOf(int nn) { return scalar(QStringLiteral("select LZH000 from RCACCEPT where CFLSH0='%1'").arg(serial(nn))); }
    QString windowOf(int nn) { return scalar(QStringLiteral("select CKH000 from RCACCEPT where CFLSH0='%1'").arg(serial(nn))); }
    QString retries(int nn)
    {
        // With no status rows, ifnull turns the null max into "0"; otherwise the result is the
        // highest SJCS00 recorded for the serial.
        return scalar(QStringLiteral("select ifnull(max(SJCS00),0) from YF_RCMZPYZT where CFLSH0='%1'").arg(serial(nn)));
    }
    int kind0Requests(int nn) const
    {
        int n = 0;
        // A report request counts when it is a call of kind 0 and its params text contains the
        // serial.
        for (const QJsonObject &o : iftest::jsonLines(hostFile(QStringLiteral("standins/DLL_MZPY_FRPT.calls.jsonl"))))
            n += o.value(QStringLiteral("event")).toString() == QLatin1String("call") && o.value(QStringLiteral("kind")).toInt() == 0
              && o.value(QStringLiteral("params")).toString().contains(serial(nn));
        return n;
    }
    // ">>已配" on the group of prescriptions 05 and 06.
    void press(TfrmPY_MZPYXT *f)
    {
        // Selecting 05's row presses for the whole group, which is why 06 changes state along with
        // 05.
        const int row = rowOf(f->mdlDP, 5);
        ASSERT_GE(row, 0) << "05 left the to-dispense list";
        f->selectRow(f->grdDP, row);
        f->btnYP->click();
    }
    QString head(int nn) const
    {
        // The serial is followed directly by the parameter names; light log lines begin with this
        // text, so the tests can filter them per prescription.
        return QStringLiteral("调用SendHisCodeEX(") + serial(nn) + QStringLiteral("window_no,light_id,delete_flag,finish_time)");
    }
};

// ---------------------------------------------------------------- the light rule

struct LightCase {
    // The name is used only by PrintTo, as the case's label in test output.
    const char *name;
    const char *ini;
    const char *autoPrint;  // MZPY_RCSFZDDY
    int pressesToDispense;  // 1 = at once, 4 = after three failed lights
    const char *light;      // RCACCEPT.LZH000 afterwards (empty: null)
    const char *window;     // RCACCEPT.CKH000 afterwards
    bool printed;           // report kind 0 after the light step
    const char *logged;     // a line the main log holds (empty: none asked)
};
// gtest prints a parameter through this PrintTo, so each case shows only its name.
void PrintTo(const LightCase &c, std::ostream *os) { *os << c.name; }

class LightRule : public Lights, public ::testing::WithParamInterface<LightCase> {};

// For a case with pressesToDispense 4, the loop presses three times; each press keeps 05 held,
// with retries 1, 2 and 3. The fourth press dispenses. That makes four SendHisCodeEX calls and
// three failure lines in the log; a case with 1 makes one call and no failure line.
TEST_P(LightRule, DispensesHoldsAndWritesBackAsTheAnswerSays)
{
    const LightCase &c = GetParam();
    link();
    linkReports();
    rss(QString::fromUtf8(c.ini));
    host.sysParam(QStringLiteral("MZPY_RCSFZDDY"), QString::fromLatin1(c.autoPrint));
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    for (int n = 1; n < c.pressesToDispense; ++n) {
        SCOPED_TRACE(n);
        press(f);
        EXPECT_EQ(state(5), QStringLiteral("1")) << "held without a light";
        EXPECT_EQ(retries(5), QString::number(n));
    }
    press(f);
    EXPECT_EQ(state(5), QStringLiteral("2"));
    EXPECT_EQ(state(6), QStringLiteral("2"));
    EXPECT_EQ(lightOf(5), QString::fromLatin1(c.light));
    EXPECT_EQ(windowOf(5), QString::fromLatin1(c.window));
    // The light is written only on the row of the serial that was sent, never on the other member
    // of the group.
    EXPECT_EQ(lightOf(6), QString()) << "the light belongs to the entry asked for";
    EXPECT_EQ(kind0Requests(5), c.printed ? 1 : 0);
    EXPECT_EQ(rssCalls().filter(QStringLiteral("SendHisCodeEX")).size(), c.pressesToDispense);
    EXPECT_EQ(logWith(QStringLiteral("调用瑞驰亮灯接口失败.")).size(), c.pressesToDispense == 4 ? 3 : 0);
    if (*c.logged) {
        EXPECT_FALSE(logWith(QString::fromUtf8(c.logged)).isEmpty()) << mainLog().join('\n').toStdString();
    }
    EXPECT_EQ(lightPrompts(), QStringList());
    // the dispensed list shows the light of the entry
    const int row = rowOf(f->mdlDF, 5);
    ASSERT_GE(row, 0);
    EXPECT_EQ(f->mdlDF->text(row, QStringLiteral("LZH000")), QString::fromLatin1(c.light));
    EXPECT_FALSE(f->grdDF->isColumnHidden(f->mdlDF->columnOf(QStringLiteral("LZH000"))));
}

// Both buffers fill all 128 bytes without a NUL; the garbage cases compare the light and the
// window against them.
const QByteArray k128b = QByteArray(128, '7');
const QByteArray k128w = QByteArray(128, '9');

// "shelf full, printed by the station" differs from the held case only in MZPY_RCSFZDDY=1: it
// dispenses on the first press and sends no kind 0 report. In "buffers full" the window reads back
// as all 128 nines while the light stays empty.
INSTANTIATE_TEST_SUITE_P(
    Table, LightRule,
    ::testing::Values(
        LightCase{"a light", "window_no=7\n", "0", 1, "1", "7", true,
                  "window_no,light_id,delete_flag,finish_time)结果:0,window_no=7,light_id=1"},
        LightCase{"refused: light 0, nothing written", "mode=refuse\n", "0", 1, "", "", true, "结果:1,window_no=,light_id=0"},
        LightCase{"shelf full: held three times", "lights=0\n", "0", 4, "", "", true, "light_id="},
        LightCase{"shelf full, printed by the station", "lights=0\n", "1", 1, "", "", false, ""},
        LightCase{"library raises an error", "mode=error\n", "0", 4, "", "", true,
                  "错误:瑞驰数据库连接失败(mode=error)"},
        LightCase{"garbage: buffers full, control characters", "mode=garbage\n", "0", 4, "", k128w.constData(), true,
                  "灯号无效:8%27%01%1B%5B2JAAA"},
        LightCase{"garbage: 128 digits without NUL", "mode=garbage\ngarbage_kind=long\n", "0", 1, k128b.constData(), "1",
                  true, ""},
        LightCase{"garbage: quotes are data", "mode=garbage\ngarbage_kind=quote\n", "0", 1,
                  "3'; drop table RCACCEPT; --", "1'", true, ""},
        LightCase{"garbage: a tab", "mode=garbage\ngarbage_kind=control\n", "0", 4, "", "1", true, "灯号无效:5%09"},
        LightCase{"garbage: no GBK text", "mode=garbage\ngarbage_kind=bytes\n", "0", 4, "", "1", true,
                  "灯号无效:%FF%FE%80"}));

// A light that does not come in time: the press fails after the timeout, the
// next one is turned away at once, and the late answer changes nothing.
TEST_F(Lights, AHangingLibraryTimesOutThenTurnsCallsAwayAndItsLateAnswerIsHarmless)
{
    link();
    rss(QStringLiteral("mode=hang\n"));
    TfrmPY_MZPYXT *f = open();  // InitDBInstance hangs too: no connection
    ASSERT_TRUE(f);
    EXPECT_EQ(logWith(QStringLiteral("调用InitDBInstance错误:")), QStringList{QStringLiteral("调用InitDBInstance错误:调用超时(1秒)")});
    EXPECT_FALSE(Module().lightsStarted);
    // the opening call still hangs: the press is turned away at once
    press(f);
    // A call made while the previous one has not returned is refused at once, without waiting for
    // the timeout. It still counts as one held press.
    EXPECT_EQ(logWith(head(5) + QStringLiteral("错误:")),
              QStringList{head(5) + QStringLiteral("错误:RssInterface.dll上一次调用尚未返回")});
    EXPECT_EQ(state(5), QStringLiteral("1"));
    EXPECT_EQ(retries(5), QStringLiteral("1"));
    // released, it returns late; the next call hangs and times out
    rss(QStringLiteral("mode=ok\n"));
    // The ok mode releases the hung call, and the wait ends once the library is no longer busy.
    ASSERT_TRUE(iftest::waitUntil([] { return !OutsideLibraryBusy(QStringLiteral("RssInterface.dll")); }));
    rss(QStringLiteral("mode=hang\n"));
    press(f);
    // A fresh call hangs again and fails only after the one-second timeout, which brings the
    // retries to 2.
    EXPECT_EQ(logWith(head(5) + QStringLiteral("错误:")).last(), head(5) + QStringLiteral("错误:调用超时(1秒)"));
    EXPECT_EQ(state(5), QStringLiteral("1"));
    EXPECT_EQ(retries(5), QStringLiteral("2"));
    press(f);
    EXPECT_EQ(logWith(head(5) + QStringLiteral("错误:")).last(),
              head(5) + QStringLiteral("错误:RssInterface.dll上一次调用尚未返回"));
    EXPECT_EQ(retries(5), QStringLiteral("3"));
    // the hung call gets its light late: written nowhere, said in the interface log
    rss(QStringLiteral("mode=ok\n"));
    // A late return is written only to the interface log under Log/瑞驰接口, so that folder is polled
    // for the "超时后返回" line.
    ASSERT_TRUE(iftest::waitUntil([] { return !OutsideLibraryBusy(QStringLiteral("RssInterface.dll")); }));
    ASSERT_TRUE(iftest::waitUntil([this] {
        QDirIterator it(hostFile(QStringLiteral("Log/瑞驰接口")), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && fromGbk(file.readAll()).contains(QStringLiteral("超时后返回")))
                return true;
        }
        return false;
    }));
    // The late answer wrote no light into RCACCEPT and changed no state.
    EXPECT_EQ(lightOf(5), QString());
    EXPECT_EQ(state(5), QStringLiteral("1"));
    // the serial keeps the slot the late call gave it
    press(f);
    EXPECT_EQ(state(5), QStringLiteral("2"));
    EXPECT_EQ(lightOf(5), QStringLiteral("1"));
    EXPECT_EQ(lightPrompts(), QStringList());
}

// ---------------------------------------------------------------- switches

struct SwitchCase {
    // The name is used only by PrintTo, as the case's label in test output.
    const char *name;
    const char *departments;  // MZPY_ZNFYJKSQ
    const char *windowsOff;   // MZPY_SFKZRCJK
    bool on;
};
void PrintTo(const SwitchCase &c, std::ostream *os) { *os << c.name; }

class LightSwitches : public Lights, public ::testing::WithParamInterface<SwitchCase> {};

// The lights need Y plus a whole-id match of department 101. In "Y,1010,10" neither id equals 101,
// so they stay off. The window exclusion needs its own Y: "Y,1:3" names this station's pair,
// "Y,2:4,3:1" does not, and "1:3" without Y excludes nothing.
TEST_P(LightSwitches, OnForTheListedDepartmentsUnlessTheWindowPairIsExcluded)
{
    const SwitchCase &c = GetParam();
    link();
    host.sysParam(QStringLiteral("MZPY_ZNFYJKSQ"), QString::fromLatin1(c.departments));
    host.sysParam(QStringLiteral("MZPY_SFKZRCJK"), QString::fromLatin1(c.windowsOff));
    // The workstation opens on windows 1 and 3, the pair written "1:3" in the exclusion list.
    TfrmPY_MZPYXT *f = open(QStringLiteral("1"), QStringLiteral("3"));
    ASSERT_TRUE(f);
    EXPECT_EQ(RssInterfaceOn(), c.on);
    EXPECT_EQ(Module().lightsStarted, c.on);
    press(f);
    EXPECT_EQ(state(5), QStringLiteral("2"));
    EXPECT_EQ(rssCalls(), c.on ? QStringList({QStringLiteral("InitDBInstance"), QStringLiteral("SendHisCodeEX ") + serial(5)})
                               : QStringList());
    EXPECT_EQ(lightOf(5), c.on ? QStringLiteral("1") : QString());
}

INSTANTIATE_TEST_SUITE_P(Table, LightSwitches,
                         ::testing::Values(SwitchCase{"Y and the department", "Y,101", "N", true},
                                           SwitchCase{"the department without Y", "101", "N", false},
                                           SwitchCase{"another department", "Y,12", "N", false},
                                           SwitchCase{"whole ids compared", "Y,1010,10", "N", false},
                                           SwitchCase{"off", "N", "N", false},
                                           SwitchCase{"window pair excluded", "Y,101", "Y,1:3", false},
                                           SwitchCase{"another window pair excluded", "Y,101", "Y,2:4,3:1", true},
                                           SwitchCase{"pair listed without Y", "Y,101", "1:3", true}));

// ---------------------------------------------------------------- connection

TEST_F(Lights, ARefusedConnectionIsTriedAgainAtTheNextOpeningAndClosedOnce)
{
    // The first opening is refused, so lightsStarted stays false and the next opening tries again.
    link();
    rss(QStringLiteral("mode=refuse\n"));
    ASSERT_TRUE(open());
    EXPECT_FALSE(Module().lightsStarted);
    rss(QStringLiteral("mode=ok\n"));
    ShowDLLNormalForm(qApp, &page, env->db(), "ACT_PY_MZPYXT", "", host.params());
    EXPECT_TRUE(Module().lightsStarted);
    // A third opening while the lights are started calls InitDBInstance no more, so the record
    // holds just two.
    ShowDLLNormalForm(qApp, &page, env->db(), "ACT_PY_MZPYXT", "", host.params());
    EXPECT_EQ(rssCalls(), QStringList({QStringLiteral("InitDBInstance"), QStringLiteral("InitDBInstance")}));
    // Closing the module ends the connection with one ExitDBInstance and clears lightsStarted.
    OperateDllNormalForm(0, 2, "");
    EXPECT_FALSE(Module().lightsStarted);
    EXPECT_EQ(rssCalls().last(), QStringLiteral("ExitDBInstance"));
    const QStringList rss = mainLog().filter(QRegularExpression(QStringLiteral("瑞驰|DBInstance")));
    EXPECT_EQ(rss, QStringList({QStringLiteral("调用瑞驰数据连接初始化接口"), QStringLiteral("调用InitDBInstance结果:1"),
                                QStringLiteral("结束瑞驰数据连接初始化接口"), QStringLiteral("调用瑞驰数据连接初始化接口"),
                                QStringLiteral("调用InitDBInstance结果:0"), QStringLiteral("结束瑞驰数据连接初始化接口"),
                                QStringLiteral("关闭瑞驰数据接口"), QStringLiteral("调用ExitDBInstance开始"),
                                QStringLiteral("调用ExitDBInstance结果:0"), QStringLiteral("关闭瑞驰数据接口结束")}));
    EXPECT_EQ(lightPrompts(), QStringList());
}

// A library that is not there, or not this library: the interface's prompts,
// nothing called, and the pharmacist's work goes on.
TEST_F(Lights, MissingLibraryOrFunctionsArePromptedAndNeverStopTheWork)
{
    // Each case resets the whole fixture through TearDown and SetUp. Automatic printing is
    // switched on so that a press never waits on a light.
    struct Case {
        const char *name;
        const char *file;  // linked as RssInterface.so; empty: none
        QStringList prompts;
    } cases[] = {
        {"no library", "", {QStringLiteral("RSSinterfaceDLL.DLL没有加载成功!"), QStringLiteral("RSSinterfaceDLL.DLL没有加载成功!")}},
        {"another library", "SendDecoction.so",
         {QStringLiteral("InitDBInstance函数分配地址不成功!"), QStringLiteral("SendHisCodeEX函数分配地址不成功!")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        host.sysParam(QStringLiteral("MZPY_RCSFZDDY"), QStringLiteral("1"));
        if (*c.file)
            link(QString::fromLatin1(c.file));
        TfrmPY_MZPYXT *f = open();
        ASSERT_TRUE(f);
        press(f);
        EXPECT_EQ(state(5), QStringLiteral("2"));
        EXPECT_EQ(lightPrompts(), c.prompts);
        EXPECT_TRUE(logWith(QStringLiteral("错误:")).isEmpty());
        // The light step still runs to its end line, with an empty light number, and no error line
        // is logged.
        EXPECT_EQ(logWith(QStringLiteral("调用瑞驰点灯接口结束,灯号:")), QStringList{QStringLiteral("调用瑞驰点灯接口结束,灯号:")});
    }
}

// ---------------------------------------------------------------- fetch and 亮灯

TEST_F(Lights, IssuingReportsTheFetchWhichFreesTheSlotAndAThrowingLibraryNeverStopsTheIssue)
{
    link();
    // set before the opening: the module reads the host's table as it stands
    host.sysParam(QStringLiteral("MZPY_RC_IS_NOT_CALL_XF"), QStringLiteral("0"));
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    press(f);
    ASSERT_EQ(state(5), QStringLiteral("2"));
    ASSERT_TRUE(env->readFile(QStringLiteral("standins/RssInterface.lights.json")).contains(serial(5).toLatin1()));
    // "∨发药" on the group just dispensed
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 5));
    // Issuing from the dispensed list sends SendFinishFetchMedEX for the group's serial.
    f->btnFY->click();
    EXPECT_EQ(state(5), QStringLiteral("3"));
    EXPECT_EQ(rssCalls().last(), QStringLiteral("SendFinishFetchMedEX ") + serial(5));
    EXPECT_FALSE(env->readFile(QStringLiteral("standins/RssInterface.lights.json")).contains(serial(5).toLatin1()));
    const QString fetch = QStringLiteral("调用SendFinishFetchMedEX(") + serial(5) + QStringLiteral(")");
    // One fetch report writes two lines containing "消方".
    EXPECT_EQ(mainLog().filter(QStringLiteral("消方")).size(), 2);
    EXPECT_EQ(logWith(fetch), QStringList({fetch, fetch + QStringLiteral("的结果:0")}));

    // the library throws: issued all the same, the error in the log
    rss(QStringLiteral("mode=error\n"));
    // 14 is already in the dispensed list, so it can be issued without a press.
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 14));
    f->btnFY->click();
    EXPECT_EQ(state(14), QStringLiteral("3"));
    const QString failed = QStringLiteral("调用SendFinishFetchMedEX(") + serial(14) + QStringLiteral(")");
    EXPECT_EQ(logWith(failed), QStringList({failed, failed + QStringLiteral("错误:瑞驰数据库连接失败(mode=error)")}));
    // The end line appears after the failed report as well, so two in total after two issues.
    EXPECT_EQ(mainLog().filter(QStringLiteral("调用瑞驰消方结束.")).size(), 2);

    // told not to report fetches: no call (the value replaced in place)
    rss(QStringLiteral("mode=ok\n"));
    host.sysParam(QStringLiteral("MZPY_RC_IS_NOT_CALL_XF"), QStringLiteral("1"));
    // Counting before the issue shows that no call of any kind follows.
    const int before = rssCalls().size();
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 15));
    f->btnFY->click();
    EXPECT_EQ(state(15), QStringLiteral("3"));
    EXPECT_EQ(rssCalls().size(), before);
    EXPECT_EQ(lightPrompts(), QStringList());
}

// The light menu sends SendHisCodeEX for the dispensed row currently selected, without changing
// the row's state.
TEST_F(Lights, LightMenuAsksForTheCurrentDispensedRowAndTheListShowsIt)
{
    link();
    rss(QStringLiteral("window_no=2\n"));
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    ASSERT_GE(rowOf(f->mdlDF, 15), 0);
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 15));
    f->actLD->trigger();
    EXPECT_EQ(rssCalls().last(), QStringLiteral("SendHisCodeEX ") + serial(15));
    EXPECT_EQ(lightOf(15), QStringLiteral("1"));
    EXPECT_EQ(windowOf(15), QStringLiteral("2"));
    EXPECT_EQ(state(15), QStringLiteral("2"));
    EXPECT_EQ(logWith(QStringLiteral("调用瑞驰点灯接口结束,灯号:")), QStringList{QStringLiteral("调用瑞驰点灯接口结束,灯号:1")});
    f->RefreshDF();
    // The light shows in the list only after RefreshDF reloads it from RCACCEPT.
    EXPECT_EQ(f->mdlDF->text(rowOf(f->mdlDF, 15), QStringLiteral("LZH000")), QStringLiteral("1"));
    // a queue entry without its write-back row: logged, nothing else
    env->exec(QStringLiteral("delete from RCACCEPT where CFLSH0='%1'").arg(serial(14)));
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 14));
    f->actLD->trigger();
    EXPECT_EQ(logWith(QStringLiteral("灯号未写回")),
              QStringList{head(14) + QStringLiteral("灯号未写回:RCACCEPT中没有处方") + serial(14) + QStringLiteral("的记录")});
    // the lowest free slot for another prescription; one asked again keeps its own
    EXPECT_EQ(logWith(head(14) + QStringLiteral("结果:")), QStringList{head(14) + QStringLiteral("结果:0,window_no=2,light_id=2")});
    // 14 got slot 2, the lowest free one while 15 holds 1; asking again for 15 returns its own 1.
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 15));
    f->actLD->trigger();
    EXPECT_EQ(logWith(head(15) + QStringLiteral("结果:")).last(), head(15) + QStringLiteral("结果:0,window_no=2,light_id=1"));
    // None of the light steps leaves a database transaction open.
    EXPECT_FALSE(Db().inTransaction());
}

// ---------------------------------------------------------------- buffers

TEST(LightBuffers, AtMostTheBufferReadAsGbkControlCharactersAndBadBytesGiveNothing)
{
    // size is the buffer length handed to the reader. A 130-byte input with size 128 reads 128
    // bytes, and an embedded NUL ends the text early ("3"). Quotes and GBK text pass through
    // unchanged. Tab, DEL, escape and invalid GBK bytes give empty text with valid false, while an
    // empty buffer gives empty text with valid true.
    struct Case {
        QByteArray bytes;
        int size;
        QString text;
        bool valid;
    } cases[] = {
        {"12", 128, QStringLiteral("12"), true},
        {QByteArray("3\0" "99", 4), 4, QStringLiteral("3"), true},
        {QByteArray(128, '5'), 128, QString(128, QLatin1Char('5')), true},
        {QByteArray(130, '5'), 128, QString(128, QLatin1Char('5')), true},
        {QByteArray(), 128, QString(), true},
        {toGbk(QStringLiteral("三号架")), 128, QStringLiteral("三号架"), true},
        {"A'B", 128, QStringLiteral("A'B"), true},
        {"5\t", 128, QString(), false},
        {"5\x7f", 128, QString(), false},
        {"\x1b[2J", 128, QString(), false},
        {"\xff\xfe", 128, QString(), false},
        {"1\x81", 128, QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        bool valid = false;
        // a copy of exactly the bytes given: a read past them is an overrun under the sanitizers
        std::unique_ptr<char[]> buffer(new char[size_t(qMax(1, int(c.bytes.size())))]);
        // The allocation is at least one byte, so the empty case still has a valid pointer.
        std::memcpy(buffer.get(), c.bytes.constData(), size_t(c.bytes.size()));
        // The length passed is the smaller of size and the bytes present, so the reader never goes
        // past the copied bytes.
        EXPECT_EQ(RssBufferText(buffer.get(), qMin(c.size, int(c.bytes.size())), &valid), c.text);
        EXPECT_EQ(valid, c.valid);
    }
}

}  // namespace
