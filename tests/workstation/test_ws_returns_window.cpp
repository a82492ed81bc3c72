// Returns to the doctor, recall, and control of the window the workstation serves.
#include "WorkstationFixture.h"

#include "common/Session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QPlainTextEdit>
#include <QSpinBox>
#include "workstation/UnitMZPY_PFRSelect.h"
#include "workstation/UnitPY_ZYDJS.h"

using namespace mzpy;
using namespace wstest;

using Workstation = WorkstationTest;



// ------------------------------------------------------------------ returns, recall, window

TEST_F(Workstation, ReturnToDoctorAsksPerMarkedRowAndBindsTheReason)
{
    // Set before open(): the next assertion expects the opened form to show the return button.
    host.sysParam(QStringLiteral("MZPY_QYMZDPCFTH"), QStringLiteral("1"));
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->btnTH->isHidden());
    EXPECT_GT(f->cmbYY->count(), 0);
    for (int nn : {7, 8})
        f->mdlDP->setData(f->mdlDP->index(rowOf(f->mdlDP, nn), 0), Qt::Checked, Qt::CheckStateRole);
    // A quote and a semicolon in the reason; reading the exact text back from both tables below
    // shows it is bound as a value.
    const QString reason = QStringLiteral("剂量' ; 过大");
    f->cmbYY->setEditText(reason);
    // Answers go out in queue order: row 7 is listed before 8, so 7 gets No and stays unflagged,
    // and 8 gets Yes.
    prompts->queueAnswer(mrNo);
    prompts->queueAnswer(mrYes);
    f->btnTH->click();
    EXPECT_EQ(count(QStringLiteral("退回医生桌面？")), 2);
    EXPECT_EQ(count(QStringLiteral("处方已退回医生处")), 1);
    EXPECT_EQ(scalar("select ifnull(THBZ00,'0') from YF_MZCF00 where CFLSH0='" + serial(7) + "'"), "0");
    EXPECT_EQ(scalar("select THYY00 from YF_MZCF00 where CFLSH0='" + serial(8) + "'"), reason);
    EXPECT_EQ(scalar("select THYY00 from YS_CFXXB0 where CFLSH0='" + serial(8) + "'"), reason);
    // ZT0000 then THBZ00: '2' and '1' read as "21".
    EXPECT_EQ(scalar("select ZT0000||THBZ00 from YF_CFDL00 where CFLSH0='" + serial(8) + "'"), "21");
    EXPECT_EQ(rowOf(f->mdlDP, 8), -1);
    EXPECT_EQ(rowOf(f->mdlDF, 8), -1);
    // nothing marked
    prompts->clear();
    f->cmbYY->setEditText(reason);
    f->btnTH->click();
    EXPECT_EQ(prompts->texts(), QStringList{QStringLiteral("你没有选中待配处方,请选中后才进行退回操作!")});
}

namespace {
// Records prompts like the test service and runs a hook on each question, as
// the event loop of a real modal box would run the list-refresh timer.
class QuestionHookPrompts : public RecordingPromptService {
public:
    std::function<void()> onQuestion;
    int messageBox(const MessageRequest &request) override
    {
        // Only the per-row return question fires the hook; other boxes are just recorded.
        if (onQuestion && request.text.contains(QStringLiteral("退回医生桌面？")))
            onQuestion();
        return RecordingPromptService::messageBox(request);
    }
};
}  // namespace

// The list-refresh timer rebuilds the to-dispense list while a question is
// open; the returned rows leave it. Every marked row is still asked and
// returned.
TEST_F(Workstation, ReturnToDoctorWalksTheMarkedRowsThroughARefresh)
{
    host.sysParam(QStringLiteral("MZPY_QYMZDPCFTH"), QStringLiteral("1"));
    // count() reads the fixture's prompts pointer, so it must be the same object the form reports
    // to.
    auto hooked = std::make_shared<QuestionHookPrompts>();
    prompts = hooked;
    setPromptService(hooked);
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    ASSERT_EQ(listed(f->mdlDP), (QStringList{"05", "06", "07", "08", "11"}));
    for (int nn : {5, 6, 7})
        f->mdlDP->setData(f->mdlDP->index(rowOf(f->mdlDP, nn), 0), Qt::Checked, Qt::CheckStateRole);
    // Set after marking, so a refresh runs inside each question: from the second question on, the
    // rows already returned have left the list and the rest have shifted under the walk.
    hooked->onQuestion = [f] { f->RefreshTick(); };
    f->cmbYY->setEditText(QStringLiteral("重复开药"));
    f->btnTH->click();
    // No answer is queued, yet all three rows are returned, so the recorder's default reply lets
    // each return go through.
    EXPECT_EQ(count(QStringLiteral("退回医生桌面？")), 3);
    EXPECT_EQ(count(QStringLiteral("处方已退回医生处")), 3);
    const struct {
        int nn;
        const char *state;
    } cases[] = {{5, "21"}, {6, "21"}, {7, "21"}, {8, "10"}};
    for (const auto &c : cases)
        EXPECT_EQ(scalar("select ZT0000||ifnull(THBZ00,'') from YF_CFDL00 where CFLSH0='" + serial(c.nn) + "'"),
                  c.state)
            << c.nn;
}

TEST_F(Workstation, ReturnToDoctorLeavesAPrescriptionAnotherStationIssued)
{
    host.sysParam(QStringLiteral("MZPY_QYMZDPCFTH"), QStringLiteral("1"));
    auto hooked = std::make_shared<QuestionHookPrompts>();
    prompts = hooked;
    setPromptService(hooked);
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    f->mdlDP->setData(f->mdlDP->index(rowOf(f->mdlDP, 5), 0), Qt::Checked, Qt::CheckStateRole);
    // while the question is open, another station issues the prescription
    hooked->onQuestion = [this] { env->exec("update YF_CFDL00 set ZT0000='3' where CFLSH0='" + serial(5) + "'"); };
    f->cmbYY->setEditText(QStringLiteral("重复开药"));
    f->btnTH->click();
    // The state '3' written during the question makes the return refuse row 5 after the Yes
    // instead of overwriting it.
    EXPECT_EQ(count(QStringLiteral("的状态已被其他工作站改变，不能退回医生桌面")), 1) << prompts->texts().join("|").toStdString();
    // The other station's '3' plus a still-null THBZ00 read as '0' give "30".
    EXPECT_EQ(scalar("select ZT0000||ifnull(THBZ00,'0') from YF_CFDL00 where CFLSH0='" + serial(5) + "'"), "30");
    EXPECT_EQ(scalar("select ifnull(THBZ00,'0') from YF_MZCF00 where CFLSH0='" + serial(5) + "'"), "0");
    EXPECT_FALSE(Db().inTransaction());
}

TEST_F(Workstation, ReturnPrescriptionFromTheQueryList)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    f->cmbRQLX->setCurrentIndex(1);  // 摆药日期
    f->btnQuery->click();
    const int row = rowOf(f->mdlCX, 5);
    ASSERT_GE(row, 0);
    f->selectRow(f->grdCX, row);
    // The reason comes from the input box first; the Yes answers the confirmation that quotes it.
    prompts->queueInput(QStringLiteral("重复开药"));
    prompts->queueAnswer(mrYes);
    f->actCFTH->trigger();
    EXPECT_EQ(count(QStringLiteral("是否对整张处方流水号:3\n以【重复开药】 退回反馈给医生吗?")), 1)
        << prompts->texts().join("|").toStdString();
    EXPECT_EQ(scalar("select THBZ00||THYY00 from YF_MZCF00 where CFLSH0='" + serial(5) + "'"), "1重复开药");
    // an empty answer stops before the question
    prompts->clear();
    f->actCFTH->trigger();
    // With no input queued the recorder returns empty text, which ends the command at the reason
    // check.
    EXPECT_EQ(prompts->entries.last().text, QStringLiteral("请先输入或选择退回原因！"));
}

namespace {
// Records prompts and runs a hook when the reason box is asked for.
class InputHookPrompts : public RecordingPromptService {
public:
    // Runs before the reason is returned, while the input box counts as open.
    std::function<void()> onInput;
    QString inputText(const InputRequest &request) override
    {
        if (onInput)
            onInput();
        return RecordingPromptService::inputText(request);
    }
};
}  // namespace

// The detail list is reloaded for another prescription while the reason box
// is open: the drug line chosen before it is the one returned.
TEST_F(Workstation, DrugReturnKeepsTheLineChosenBeforeTheReason)
{
    auto hooked = std::make_shared<InputHookPrompts>();
    prompts = hooked;
    setPromptService(hooked);
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    f->LoadMX(serial(5));
    ASSERT_GT(f->mdlMX->rowCount(), 0);
    f->selectRow(f->grdMX, 0);
    // The id and drug name of the chosen line are captured before the reload replaces row 0.
    const QString line = f->mdlMX->text(0, QStringLiteral("CFID00"));
    const QString drug = f->mdlMX->text(0, QStringLiteral("YPMC00"));
    hooked->onInput = [f] { f->LoadMX(serial(7)); };
    hooked->queueInput(QStringLiteral("剂量过大"));
    hooked->queueAnswer(mrYes);
    f->actYPTH->trigger();
    // The question still names prescription 5's drug, so the line was taken before the reason was
    // asked.
    EXPECT_EQ(count(QStringLiteral("是否对处方流水号:3,其中药品“") + drug + QStringLiteral("”\n以【剂量过大】 退回反馈给医生吗?")),
              1)
        << prompts->texts().join("|").toStdString();
    EXPECT_EQ(scalar("select THBZ00||THYY00 from YF_MZCFMX where CFID00='" + line + "'"), "1剂量过大");
    // No line of prescription 7, now in row 0, got the return flag.
    EXPECT_EQ(scalar("select count(*) from YF_MZCFMX where THBZ00='1' and CFLSH0='" + serial(7) + "'"), "0");
}

TEST_F(Workstation, CallAgainRaisesTheCallCount)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    // JHCS00 may be null, read as 0; subtracting it keeps the check free of the fixture's starting
    // count.
    const QString before = scalar("select ifnull(JHCS00,0) from YF_CFDL00 where CFLSH0='" + serial(15) + "'");
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 15));
    f->btnBJ->click();
    f->btnBJ->click();
    EXPECT_EQ(count(QStringLiteral("系统已重新呼叫")), 2);
    // Two clicks add 2 to JHCS00, and BJBZ00 is '1', so the concatenation reads "21".
    EXPECT_EQ(scalar("select (JHCS00 - " + before + ") || BJBZ00 from YF_CFDL00 where CFLSH0='" + serial(15) + "'"), "21");
}

TEST_F(Workstation, StartAndStopAgainstAWindowHeldByAnotherComputer)
{
    env->exec("update BM_CKBM00 set ZT0000='0', JQMC00='OTHER', BZ0000='2025030508:00:00' where CKBH00=3");
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    prompts->queueAnswer(mrYes);
    f->btnTZ->click();
    EXPECT_EQ(count(QStringLiteral("是否停用窗口？")), 1);
    // The Yes does not take the window from OTHER: state and holder are unchanged.
    EXPECT_EQ(scalar("select ZT0000||JQMC00 from BM_CKBM00 where CKBH00=3"), "0OTHER");
    EXPECT_FALSE(Db().inTransaction());
    // released by its holder: this computer starts and stops it
    env->exec("update BM_CKBM00 set ZT0000='2', JQMC00=null, BZ0000=null where CKBH00=3");
    // Re-reads the window row so the label follows the release written straight to the database.
    f->ReadWindowStatus();
    EXPECT_EQ(f->lblZTMC->text(), QStringLiteral("停止工作 "));
    prompts->queueAnswer(mrYes);
    f->btnQY->click();
    // '0', holder 'PC1' and a 16-character BZ0000 (the length of the value written above)
    // concatenate to "0PC116".
    EXPECT_EQ(scalar("select ZT0000||JQMC00||length(BZ0000) from BM_CKBM00 where CKBH00=3"), "0PC116");
    EXPECT_EQ(f->lblZTMC->text(), QStringLiteral("工作中 "));
    prompts->queueAnswer(mrYes);
    f->btnTZ->click();
    // Stopping sets ZT0000 to '2' and clears the holder, read as '-'.
    EXPECT_EQ(scalar("select ZT0000||ifnull(JQMC00,'-') from BM_CKBM00 where CKBH00=3"), "2-");
}

TEST_F(Workstation, ClosingOffersToStopTheWindowThisComputerHolds)
{
    // Held by PC1, the name the start step above writes for this computer.
    env->exec("update BM_CKBM00 set ZT0000='0', JQMC00='PC1' where CKBH00=3");
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    prompts->queueAnswer(mrYes);
    f->close();
    EXPECT_EQ(count(QStringLiteral("是否自动关闭发药窗口？")), 1);
    EXPECT_EQ(scalar("select ZT0000 from BM_CKBM00 where CKBH00=3"), "2");
}

TEST_F(Workstation, EmergencyWindowInPackagingMode)
{
    host.sysParam(QStringLiteral("MZPY_SYBYJYF"), QStringLiteral("101"))
        .sysParam(QStringLiteral("YS_GJFZGGQYPZL"), QStringLiteral("Y"));
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->btnJZCK->isHidden());
    prompts->queueAnswer(mrYes);
    f->btnJZCK->click();
    EXPECT_EQ(count(QStringLiteral("窗口是否转为 急诊窗口 ？")), 1);
    // Windows 1 and 3 switch together; both values match, so the group_concat order does not
    // matter.
    EXPECT_EQ(scalar("select group_concat(JZCKBZ) from BM_CKBM00 where CKBH00 in (1,3)"), "Y,Y");
    EXPECT_EQ(f->btnJZCK->text(), QStringLiteral("急诊窗口"));
    EXPECT_FALSE(f->btnJZCK->icon().isNull());
    prompts->queueAnswer(mrYes);
    f->btnJZCK->click();
    EXPECT_EQ(count(QStringLiteral("窗口是否转为 非急诊 ？")), 1);
    EXPECT_EQ(scalar("select group_concat(JZCKBZ) from BM_CKBM00 where CKBH00 in (1,3)"), "N,N");
    EXPECT_EQ(f->btnJZCK->text(), QStringLiteral("非急诊"));
    EXPECT_TRUE(f->btnJZCK->icon().isNull());
    // a reopened workstation shows the stored flag with its picture
    env->exec("update BM_CKBM00 set JZCKBZ='Y' where CKBH00=1");
    OperateDllNormalForm(0, 2, "");
    f = open();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->btnJZCK->text(), QStringLiteral("急诊窗口"));
    EXPECT_FALSE(f->btnJZCK->icon().isNull());
}
