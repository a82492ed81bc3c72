// The shell's --script steps, run by the built shell as a process on the
// demo hospital with the real module: what a pharmacist's replayed session
// does to the database, the prompts it meets, and the steps that cannot be
// done (exit code 3, the step named).
#include "ShellHarness.h"

#include <QImage>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {

using namespace shelltest;

using ShellScriptTest = DemoHospitalTest;

const QString kDispensedAtWindow1 =
    QStringLiteral("sql select count(*) as DISPENSED from YF_CFDL00 where PYCKBH = 1 and ZT0000 = '2'");

// Dispensing the first waiting entry of the list moves its prescriptions to
// "dispensed", whichever way the pharmacist takes: the button, or Enter in
// the list.
TEST_F(ShellScriptTest, DispensingTheSelectedRowMovesItsState)
{
    struct Case {
        const char *how;
        QStringList steps;
    };
    const Case cases[] = {
        {"button", {"action ACT_PY_MZPYXT", "select grdDP 0", "click btnYP"}},
        {"Enter typed in the list", {"action ACT_PY_MZPYXT", "select grdDP 0", "type grdDP \\n"}},
        {"menu item, Enter key", {"click ACT_PY_MZPYXT", "select grdDP 0", "key grdDP Enter"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        fresh();
        const ShellRun r = runScript(QStringList{kDispensedAtWindow1} + c.steps
                                     + QStringList{kDispensedAtWindow1});
        ASSERT_FALSE(r.crashed) << r.all();
        ASSERT_EQ(r.exitCode, 0) << r.all();
        const QStringList counts = printedValues(r.out, QStringLiteral("DISPENSED"));
        ASSERT_EQ(counts.size(), 2) << r.all();
        EXPECT_GT(counts.at(1).toInt(), counts.at(0).toInt()) << r.all();
        EXPECT_EQ(value(db(), kDispensedAtWindow1.mid(4)), counts.at(1));
    }
}

// "answer" gives the next question its answer; without one it takes its
// default button (yes).
TEST_F(ShellScriptTest, AnswerDecidesTheNextQuestion)
{
    struct Case {
        QStringList answer;
        const char *windowState;
    };
    const Case cases[] = {{{"answer No"}, "2"}, {{"answer Yes"}, "0"}, {{}, "0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.join(' ').toStdString());
        fresh();
        const ShellRun r = runScript(QStringList{"action ACT_PY_MZPYXT"} + c.answer
                                     + QStringList{"click btnQY", "expect-prompt 是否启用窗口",
                                                   "sql select ZT0000 from BM_CKBM00 where CKBH00 = 5"});
        ASSERT_FALSE(r.crashed) << r.all();
        ASSERT_EQ(r.exitCode, 0) << r.all();
        EXPECT_EQ(printedValues(r.out, QStringLiteral("ZT0000")), QStringList{QString::fromLatin1(c.windowState)})
            << r.all();
    }
}

// A step that cannot be done ends the run with exit code 3 and a message
// naming the step's line and text; the steps after it do not run.
TEST_F(ShellScriptTest, StepThatCannotBeDoneEndsTheRun)
{
    struct Case {
        const char *what;
        QStringList steps;
        const char *failingStep;  // as written
        int line;
        const char *why;
    };
    const Case cases[] = {
        {"unknown control", {"action ACT_PY_MZPYXT", "click btnNoSuch"}, "click btnNoSuch", 2, "找不到控件 btnNoSuch"},
        {"disabled button", {"action ACT_PY_MZPYXT", "click btnTZ"}, "click btnTZ", 2, "不可用"},
        {"row out of range", {"action ACT_PY_MZPYXT", "# far below", "select grdDP 100000"}, "select grdDP 100000", 3,
         "没有第 100000 行"},
        {"no form open", {"select grdDP 0"}, "select grdDP 0", 1, "找不到控件 grdDP"},
        {"prompt not shown", {"action ACT_PY_MZPYXT", "click btnQY", "expect-prompt 是否停用窗口"},
         "expect-prompt 是否停用窗口", 3, "是否启用窗口"},
        {"answer the box cannot give", {"action ACT_PY_MZPYXT", "answer 随便", "click btnQY"}, "click btnQY", 3,
         "不能用 \"随便\" 回答"},
        {"check box value", {"action ACT_PY_MZPYXT", "set chkFBC 2"}, "set chkFBC 2", 2, "1 或 0"},
        {"combo box item", {"action ACT_PY_MZPYXT", "set cmbRQLX 没有这项"}, "set cmbRQLX 没有这项", 2, "没有"},
        {"unknown step, found before anything runs", {"action ACT_PY_MZPYXT", "jump grdDP"}, "jump grdDP", 2,
         "没有这一步骤"},
        {"bad key", {"action ACT_PY_MZPYXT", "key grdDP Hyper+Q"}, "key grdDP Hyper+Q", 2, "不认识的按键"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        const ShellRun r = runScript(c.steps + QStringList{"sql select 'after' as AFTER from dual"});
        ASSERT_FALSE(r.crashed) << r.all();
        EXPECT_EQ(r.exitCode, 3) << r.all();
        const QString named = QStringLiteral("第 %1 行 \"%2\"").arg(c.line).arg(QString::fromUtf8(c.failingStep));
        EXPECT_TRUE(r.err.contains(named)) << named.toStdString() << "\n" << r.all();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.why))) << r.all();
        EXPECT_FALSE(r.out.contains(QStringLiteral("after"))) << r.all();
    }
}

// "set" as a user sets: the check box rebuilds the list (other windows'
// entries join it), the reason typed into the editable combo box is the one
// a return needs.
TEST_F(ShellScriptTest, SetChangesWhatTheFormWorksWith)
{
    auto rowsOfList = [](const ShellRun &r) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("共 (\\d+) 行")).match(r.err);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    const ShellRun own = runScript({"action ACT_PY_MZPYXT", "select grdDP 100000"});
    const ShellRun all = runScript({"action ACT_PY_MZPYXT", "set chkFBC 1", "select grdDP 100000"});
    ASSERT_EQ(own.exitCode, 3) << own.all();
    ASSERT_EQ(all.exitCode, 3) << all.all();
    ASSERT_GT(rowsOfList(own), 0) << own.all();
    EXPECT_GT(rowsOfList(all), rowsOfList(own)) << all.all();

    setSysParam("MZPY_QYMZDPCFTH", "1");  // returns to the doctor on
    const QStringList returnWithoutReason{"action ACT_PY_MZPYXT", "select grdDP 0", "click btnTH",
                                          "expect-prompt 请录入退回原因"};
    const ShellRun without = runScript(returnWithoutReason);
    EXPECT_EQ(without.exitCode, 0) << without.all();
    const ShellRun with = runScript({"action ACT_PY_MZPYXT", "select grdDP 0", "set cmbYY 药品缺货", "click btnTH",
                                     "expect-prompt 请录入退回原因"});
    EXPECT_EQ(with.exitCode, 3) << with.all();
}

// A modal dialog opened by a step stays open for the next steps: the
// dispenser dialog that dispensing asks first is filled in, shown in a
// screenshot and confirmed, and the dispensing goes on after it.
TEST_F(ShellScriptTest, StepsActOnTheDialogAStepOpened)
{
    setSysParam("MZPY_SFDYDYRSZK", "101");
    // A dispenser of the pharmacy other than the one already recorded for
    // most rows.
    const QString name = value(db(), QStringLiteral("select ZWXM00 from VW_PY_BMCKRY where RYZT00 = 1 and BMBH00 = 101 "
                                                     "order by YGBH00 desc limit 1"));
    const QString id = value(db(), QStringLiteral("select YGBH00 from VW_PY_BMCKRY where RYZT00 = 1 and BMBH00 = 101 "
                                                   "order by YGBH00 desc limit 1"));
    ASSERT_FALSE(name.isEmpty());
    const QString before = value(db(), QStringLiteral("select count(*) from YF_MZCF00 where PFR000 = '%1'").arg(id));
    const ShellRun r = runScript({"action ACT_PY_MZPYXT", kDispensedAtWindow1, "select grdDP 0", "click btnYP",
                                  "set cmbTJR " + name, "screenshot shots/dialog.png", "click btnOK",
                                  kDispensedAtWindow1});
    ASSERT_FALSE(r.crashed) << r.all();
    ASSERT_EQ(r.exitCode, 0) << r.all();
    EXPECT_GT(value(db(), QStringLiteral("select count(*) from YF_MZCF00 where PFR000 = '%1'").arg(id)).toInt(),
              before.toInt());
    const QStringList counts = printedValues(r.out, QStringLiteral("DISPENSED"));
    ASSERT_EQ(counts.size(), 2) << r.all();
    EXPECT_GT(counts.at(1).toInt(), counts.at(0).toInt()) << r.all();
    const QImage shot(path("shots/dialog.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 800);
}

// A dialog left open when the script ends is closed (its caller goes on as
// cancelled) and the shell exits normally.
TEST_F(ShellScriptTest, DialogLeftOpenIsClosedAtTheEnd)
{
    setSysParam("MZPY_SFDYDYRSZK", "101");
    const ShellRun r = runScript({"action ACT_PY_MZPYXT", "select grdDP 0", "click btnYP", "wait 0.2"});
    ASSERT_FALSE(r.crashed) << r.all();
    EXPECT_EQ(r.exitCode, 0) << r.all();
    EXPECT_TRUE(r.err.contains(QStringLiteral("关闭模态窗口"))) << r.all();
}

// operate calls the module, wait runs the event loop, screenshot writes a
// picture, and cycles with no unattended station open gives up after its
// bound.
TEST_F(ShellScriptTest, WaitScreenshotAndCyclesBound)
{
    const ShellRun shot = runScript({"operate 0,8,abc", "action ACT_PY_MZPYXT", "wait 0.2", "screenshot shots/ws.png"},
                                    {"--messages", path("m.txt")});
    ASSERT_EQ(shot.exitCode, 0) << shot.all();
    EXPECT_TRUE(fileBytes(path("m.txt")).startsWith("GETDLLFILEVERSION@")) << fileBytes(path("m.txt")).toStdString();
    const QImage image(path("shots/ws.png"));
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 800);
    EXPECT_GE(image.height(), 470);

    const ShellRun cycles = runScript({"action ACT_PY_MZPYXT", "cycles 1"}, {}, {"MZPY_SCRIPT_CYCLES_TIMEOUT_S=0.5"});
    ASSERT_FALSE(cycles.crashed) << cycles.all();
    EXPECT_EQ(cycles.exitCode, 3) << cycles.all();
    EXPECT_TRUE(cycles.err.contains(QStringLiteral("第 2 行 \"cycles 1\""))) << cycles.all();
    EXPECT_TRUE(cycles.err.contains(QStringLiteral("没有打开的无人值守工作站"))) << cycles.all();
}

// The administration scenario of scripts/scenarios/admin.txt: printers,
// window settings followed by the open workstation, a remembered layout and
// a filter, each through its menu action.
TEST_F(ShellScriptTest, AdministrationScenario)
{
    QFile f(qEnvironmentVariable("MZPY_SOURCE_DIR") + QStringLiteral("/scripts/scenarios/admin.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    QDir().mkpath(path("demo"));
    const ShellRun r = runScript(lines, {"--messages", path("m.txt")}, {QStringLiteral("MZPY_PRINTERS=门诊A4|标签机")});
    ASSERT_FALSE(r.crashed) << r.all();
    ASSERT_EQ(r.exitCode, 0) << r.all();
    const QString prompts = QString::fromUtf8(fileBytes(path("prompts.txt")));
    EXPECT_TRUE(prompts.contains(QStringLiteral("打印机设置成功"))) << prompts.toStdString();
    EXPECT_TRUE(prompts.contains(QStringLiteral("窗口设置成功"))) << prompts.toStdString();
    QStringDecoder gbk("GBK");
    const QString ini = gbk.decode(fileBytes(path("host/Login.ini")));
    for (const char *line : {"Print_CFBQ=标签机", "CKBH_PY=2", "CKBH_FY=6"})
        EXPECT_TRUE(ini.contains(QString::fromUtf8(line))) << line << "\n" << ini.toStdString();
    const QString messages = gbk.decode(fileBytes(path("m.txt")));
    for (const char *form : {"TfrmPY_CKRYWH", "TfrmPY_SetupPrinters", "TFrmCKSZ"})
        EXPECT_TRUE(messages.contains(QStringLiteral("NEWDLLCONTAINERFORM@DLL_MZPY_KTRB.so,") + QLatin1String(form)))
            << form;
    EXPECT_FALSE(r.err.contains(QStringLiteral("找不到菜单"))) << r.all();
    EXPECT_EQ(value(db(), "select group_concat(CTNAME || '/' || GDNAME || '/' || YGBH00) from XT_BGSZJY"),
              "frmPY_MZPYXT/grdDP/1001");
    EXPECT_EQ(value(db(), "select SFXS00 from XT_BGSZMX where CLFDNM = 'GHH000'"), "0");
    EXPECT_FALSE(QImage(path("demo/admin-5-filtered.png")).isNull());
}

}  // namespace

namespace {

// "card" puts a card on the reader (the reader stand-in in the host folder):
// "读卡" then meets what lies there.
TEST_F(ShellScriptTest, CardStepPutsACardOnTheReader)
{
    const struct {
        const char *card, *prompt;
    } cases[] = {
        {"card SLE4442,C0,N0", "在数据库中不存在此IC卡,请入库登记！"},
        {"card none", "读卡发生错误"},
        {"card unreadable", ":21"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.card);
        fresh();
        ASSERT_TRUE(QFile::link(qEnvironmentVariable("MZPY_BIN_DIR") + QStringLiteral("/ICK_DLL.so"),
                                path("host/ICK_DLL.so")));
        const ShellRun r = runScript({"action ACT_PY_MZPYXT", QString::fromUtf8(c.card), "click btnDK",
                                      QStringLiteral("expect-prompt ") + QString::fromUtf8(c.prompt)});
        ASSERT_FALSE(r.crashed) << r.all();
        EXPECT_EQ(r.exitCode, 0) << r.all();
    }
    // a card the step cannot describe
    fresh();
    const ShellRun r = runScript({"card SLE4442,C1"});
    EXPECT_EQ(r.exitCode, 3) << r.all();
    EXPECT_TRUE(r.err.contains(QStringLiteral("类型,数据1,数据2"))) << r.all();
}

}  // namespace

namespace {

// The README's demonstration in the herbal pharmacy: the one-card patient's
// card is read and the decoction fee of today's issued prescription is
// charged and paid from the account.
TEST_F(ShellScriptTest, DecoctionFeePaidFromTheOneCardAccount)
{
    fresh();
    for (const char *lib : {"ICK_DLL.so", "HisKpwYkt.so"})
        ASSERT_TRUE(QFile::link(qEnvironmentVariable("MZPY_BIN_DIR") + QLatin1Char('/') + QLatin1String(lib),
                                path("host/") + QLatin1String(lib)));
    QByteArray config = fileBytes(path("shell.ini"));
    config.replace("\nId=101\n", "\nId=102\n");
    ASSERT_TRUE(writeFile(path("shell-herbal.ini"), config));
    const QString patient = value(db(), QStringLiteral("select BRID00 from IC_YHXX00 where ICKH00 = 'YKT0000001'"));
    ASSERT_FALSE(patient.isEmpty());
    const QStringList steps{"action ACT_PY_MZPYXT", "card SLE4442,YKT0000001,YKT0000001", "click btnDK", "select grdCX 0",
                            "answer Yes", "click act1", "click btnOK"};
    const ShellRun r = runIn(path(""), scriptArgs(steps, QStringLiteral("fee.txt"), QStringLiteral("shell-herbal.ini")));
    ASSERT_FALSE(r.crashed) << r.all();
    ASSERT_EQ(r.exitCode, 0) << r.all();
    const QString where = QStringLiteral(" from YF_MZCF00 where YFBMBH = 102 and BRID00 = ") + patient;
    EXPECT_EQ(value(db(), QStringLiteral("select DJSFZT") + where), QStringLiteral("1")) << r.all();
    const int doses = value(db(), QStringLiteral("select ZYDJS0") + where).toInt();
    EXPECT_GT(doses, 0);
    EXPECT_DOUBLE_EQ(value(db(), QStringLiteral("select ZHYE00 from SF_BRZHXX where BRID00 = ") + patient).toDouble(), 500.0 - 5.0 * doses);
    EXPECT_EQ(value(db(), QStringLiteral("select count(*) from SF_YKTZF0 where BRID00 = ") + patient), QStringLiteral("1"));
}

}  // namespace
