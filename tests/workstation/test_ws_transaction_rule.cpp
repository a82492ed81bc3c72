// The write lock of the embedded database: no box, dialog or outside call
// while a write transaction is open, no command that leaves one open, and
// the workstation paths that used to break the rule (refused returns, the
// checker dialogs of a walk, a window change) now keep it.
#include "WorkstationFixture.h"

#include "common/Log.h"
#include "common/Session.h"
#include "workstation/UnitMZPY_PFRSelect.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

using namespace mzpy;
using namespace wstest;

using Workstation = WorkstationTest;

namespace {

// Collects broken-rule reports in place of the fixture's failing handler.
struct RuleReports {
    QStringList reports;
    TransactionRuleHandler previous;
    RuleReports()
    {
        previous = setTransactionRuleHandler([this](const QString &what) { reports << what; });
    }
    ~RuleReports() { setTransactionRuleHandler(previous); }
};

QString todaysLog(const QString &hostDir)
{
    QDir dir(hostDir + QStringLiteral("Log"));
    QString all;
    for (const QString &name : dir.entryList(QDir::Files)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            all += QString::fromLocal8Bit(f.readAll());
    }
    return all;
}

}  // namespace

TEST_F(Workstation, RuleChecksReportEveryBoxAndOutsideCallUnderTheWriteLock)
{
    ASSERT_TRUE(open());
    const struct {
        const char *name;
        std::function<void()> enter;
        const char *reported;
    } cases[] = {
        {"message box", [] { ShowInfo(QStringLiteral("保存成功")); }, "提示框 保存成功"},
        {"input box", [] { InputText(QStringLiteral("请输入原因"), QStringLiteral("原因"), QString()); }, "输入框 请输入原因"},
        {"timed hint", [] { ShowTimedHint(QStringLiteral("已发送"), 10, false); }, "提示 已发送"},
        {"outside call", [] { EnterOutsideCall(QStringLiteral("发药机")); }, "外部调用 发药机"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RuleReports rule;
        c.enter();  // no transaction open: nothing to report
        EXPECT_TRUE(rule.reports.isEmpty());
        Db().execute(QStringLiteral("update YF_CFDL00 set BJBZ00='1' where CFLSH0=:S"), {{"S", serial(14)}});
        c.enter();
        Db().rollback();
        ASSERT_EQ(rule.reports.size(), 1);
        EXPECT_TRUE(rule.reports[0].contains(QString::fromUtf8(c.reported))) << rule.reports[0].toStdString();
    }
}

TEST_F(Workstation, GuardRollsBackWhatACommandLeftOpenAndNamesIt)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    RuleReports rule;
    const struct {
        const char *name;
        std::function<void()> body;
        bool completes;
    } cases[] = {
        {"returns", [] { Db().execute(QStringLiteral("update YF_CFDL00 set ZT0000='9' where CFLSH0=:S"), {{"S", serial(14)}}); }, true},
        {"aborts", [] {
             Db().execute(QStringLiteral("update YF_CFDL00 set ZT0000='9' where CFLSH0=:S"), {{"S", serial(14)}});
             throw SilentAbort();
         }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rule.reports.clear();
        prompts->clear();
        EXPECT_EQ(f->Guard(QStringLiteral("btnTest"), c.body), c.completes);
        EXPECT_FALSE(Db().inTransaction());
        EXPECT_EQ(state(14), "2");  // undone
        ASSERT_EQ(rule.reports.size(), 1);
        EXPECT_TRUE(rule.reports[0].contains(QStringLiteral("TfrmPY_MZPYXT.btnTest"))) << rule.reports[0].toStdString();
    }
    EXPECT_TRUE(todaysLog(env->hostDir()).contains(QStringLiteral("TfrmPY_MZPYXT.btnTest")));
    // a database error ends the command: its box comes after the rollback
    rule.reports.clear();
    prompts->clear();
    f->Guard(QStringLiteral("btnTest"), [] {
        Db().execute(QStringLiteral("update YF_CFDL00 set ZT0000='9' where CFLSH0=:S"), {{"S", serial(14)}});
        Db().execute(QStringLiteral("update NO_SUCH_TABLE set A=1"));
    });
    EXPECT_EQ(prompts->entries.size(), 1);
    EXPECT_EQ(state(14), "2");
    EXPECT_EQ(rule.reports.size(), 1);  // the command's own leftover, not the box
}

// A return the procedure refuses is rolled back, so no other station waits
// on the lock, and the refusal is shown instead of passing in silence.
TEST_F(Workstation, ReturnsTheProcedureRefusesAreRolledBackAndShown)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    // the whole prescription: 19 is issued
    f->cmbRQLX->setCurrentIndex(1);  // 摆药日期
    f->btnQuery->click();
    const int row = rowOf(f->mdlCX, 19);
    ASSERT_GE(row, 0);
    f->selectRow(f->grdCX, row);
    prompts->queueInput(QStringLiteral("重复开药"));
    prompts->queueAnswer(mrYes);
    f->actCFTH->trigger();
    EXPECT_FALSE(Db().inTransaction());
    ASSERT_FALSE(prompts->entries.isEmpty());
    EXPECT_EQ(prompts->entries.last().icon, int(icWarning));
    EXPECT_TRUE(prompts->entries.last().text.contains(QStringLiteral("已发药，不能退回")))
        << prompts->texts().join("|").toStdString();
    EXPECT_EQ(Session().lastProcMessage, prompts->entries.last().text);
    EXPECT_EQ(scalar("select ifnull(THBZ00,'0') from YF_MZCF00 where CFLSH0='" + serial(19) + "'"), "0");

    // one drug line: the second return of the same line is refused
    f->LoadMX(serial(5));
    ASSERT_GT(f->mdlMX->rowCount(), 0);
    f->selectRow(f->grdMX, 0);
    for (int round = 0; round < 2; ++round) {
        prompts->clear();
        prompts->queueInput(QStringLiteral("剂量过大"));
        prompts->queueAnswer(mrYes);
        f->actYPTH->trigger();
        EXPECT_FALSE(Db().inTransaction());
    }
    EXPECT_TRUE(prompts->entries.last().text.contains(QStringLiteral("已退回"))) << prompts->texts().join("|").toStdString();
    EXPECT_EQ(prompts->entries.last().icon, int(icWarning));
}

// In per-prescription mode every checker of a group is asked for before the
// first step: no dialog waits while the steps hold the write lock.
TEST_F(Workstation, CheckersOfAGroupAreAskedBeforeItsFirstStep)
{
    host.sysParam(QStringLiteral("MZPY_PYHDRYXZ"), QStringLiteral("N|Y|Y"));  // western: dialog per prescription
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    QStringList answers{QStringLiteral("1001"), QStringLiteral("1003")};
    QStringList labels;
    QList<bool> lockHeld;
    std::function<void(TfrmMZPY_HDRYSelect *)> answer = [&](TfrmMZPY_HDRYSelect *d) {
        labels << d->windowTitle() + d->lblCount->text();
        lockHeld << WriteTransactionOpen();
        const QString id = answers.takeFirst();
        for (int i = 0; i < d->lstRY->count(); ++i)
            if (d->lstRY->item(i)->text().endsWith(QStringLiteral("|") + id))
                d->lstRY->item(i)->setCheckState(Qt::Checked);
        if (!answers.isEmpty())
            whenShown<TfrmMZPY_HDRYSelect>(answer);
    };
    whenShown<TfrmMZPY_HDRYSelect>(answer);
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 5));
    f->btnYP->click();
    EXPECT_EQ(lockHeld, (QList<bool>{false, false}));
    EXPECT_EQ(state(5), "2");
    EXPECT_EQ(state(6), "2");
    EXPECT_EQ(scalar("select FHR001 from YF_MZCF00 where CFLSH0='" + serial(5) + "'"), "1001");
    EXPECT_EQ(scalar("select FHR001 from YF_MZCF00 where CFLSH0='" + serial(6) + "'"), "1003");
}

// The herbal checker rule with a material list asks only for prescriptions
// of a listed material class; one without a class has none of them.
TEST_F(Workstation, HerbalCheckerRuleSkipsPrescriptionsWithoutMaterialClass)
{
    const struct {
        const char *material;  // of prescription 25
        int dialogs;
        const char *checker;
    } cases[] = {{"2", 1, "1011"}, {nullptr, 0, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.material ? c.material : "none");
        TearDown();
        SetUp();
        host.operatorInfo(1011, QStringLiteral("K1011"), QStringLiteral("陈静")).department(102, QStringLiteral("门诊中药房"));
        host.sysParam(QStringLiteral("MZPY_PYHDRYXZ"), QStringLiteral("Y,2|N|N"));
        env->exec(c.material ? "update YF_MZCF00 set YPCZFL='" + QString::fromLatin1(c.material) + "' where CFLSH0='" + serial(25) + "'"
                             : "update YF_MZCF00 set YPCZFL=null where CFLSH0='" + serial(25) + "'");
        TfrmPY_MZPYXT *f = open(QStringLiteral("5"), QStringLiteral("6"));
        ASSERT_TRUE(f);
        // every checker dialog that comes up is answered with 1011 and counted
        int dialogs = 0;
        QTimer answerer;
        answerer.setInterval(5);
        QObject::connect(&answerer, &QTimer::timeout, [&dialogs] {
            for (TBaseDLLForm *w : LiveForms())
                if (auto *d = qobject_cast<TfrmMZPY_HDRYSelect *>(w); d && d->isVisible() && !d->property("answered").toBool()) {
                    d->setProperty("answered", true);
                    ++dialogs;
                    for (int i = 0; i < d->lstRY->count(); ++i)
                        if (d->lstRY->item(i)->text().endsWith(QStringLiteral("|1011")))
                            d->lstRY->item(i)->setCheckState(Qt::Checked);
                }
        });
        answerer.start();
        f->selectRow(f->grdDP, rowOf(f->mdlDP, 25));
        ASSERT_GE(rowOf(f->mdlDP, 25), 0);
        f->btnYP->click();
        EXPECT_EQ(dialogs, c.dialogs);
        EXPECT_EQ(state(25), "2");
        EXPECT_EQ(scalar("select ifnull(FHR001,'') from YF_MZCF00 where CFLSH0='" + serial(25) + "'"),
                  QString::fromLatin1(c.checker));
    }
}

// The window watch follows the window number: a window of the same name
// reloads, no window leaves no rows, and a window of another department is
// refused as at opening.
TEST_F(Workstation, WindowWatchFollowsTheWindowNumber)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    ASSERT_GE(rowOf(f->mdlDP, 5), 0);
    env->exec("update BM_CKBM00 set CKMC00=(select CKMC00 from BM_CKBM00 where CKBH00=3) where CKBH00=4");
    Config().CKBH_FY = QStringLiteral("4");
    Config().CKBH_PY = QStringLiteral("2");
    f->WindowTick();
    EXPECT_EQ(f->CKBH_FY, "4");
    EXPECT_EQ(rowOf(f->mdlDP, 5), -1);
    EXPECT_GE(rowOf(f->mdlDP, 9), 0);

    Config().CKBH_FY.clear();
    f->WindowTick();
    EXPECT_EQ(f->mdlDP->rowCount() + f->mdlDF->rowCount() + f->mdlYF->rowCount() + f->mdlMX->rowCount(), 0);
    EXPECT_TRUE(f->edtCKMC->text().isEmpty());

    prompts->clear();
    Config().CKBH_FY = QStringLiteral("6");  // the herbal pharmacy's
    Config().CKBH_PY = QStringLiteral("5");
    f->WindowTick();
    EXPECT_EQ(count(QStringLiteral("当前配置的窗口与您登录的部门不一致，请切换正确的窗口")), 1);
    EXPECT_TRUE(f->CKBH_FY.isEmpty());
    EXPECT_EQ(f->mdlDP->rowCount() + f->mdlDF->rowCount(), 0);
    f->WindowTick();  // said once, not every second
    EXPECT_EQ(count(QStringLiteral("当前配置的窗口与您登录的部门不一致，请切换正确的窗口")), 1);
}

TEST_F(Workstation, QueryFindingNothingLeavesNoDetailToReturn)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    f->LoadMX(serial(5));
    ASSERT_GT(f->mdlMX->rowCount(), 0);
    f->dtpCXStart->setDate(QDate(2020, 1, 1));
    f->dtpCXEnd->setDate(QDate(2020, 1, 2));
    f->btnQuery->click();
    EXPECT_EQ(f->mdlCX->rowCount(), 0);
    EXPECT_EQ(f->mdlMX->rowCount(), 0);
    prompts->clear();
    f->actYPTH->trigger();
    EXPECT_TRUE(prompts->entries.isEmpty()) << prompts->texts().join("|").toStdString();
}

// A queue entry without a registration number matches no prescription in
// the dispenser update: the dialog says nothing was saved and stays open.
TEST_F(Workstation, DispenserDialogSaysSoWhenNothingMatched)
{
    host.sysParam(QStringLiteral("MZPY_SFDYDYRSZK"), QStringLiteral("101"));
    env->exec("update YF_CFDL00 set GHH000=null where CFLSH0='" + serial(8) + "'");
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    bool stayedOpen = false;
    whenShown<TfrmMZPY_PFRSelect>([&stayedOpen](TfrmMZPY_PFRSelect *d) {
        d->cmbTJR->setCurrentIndex(d->cmbTJR->findText(QStringLiteral("王芳")));
        d->btnOK->click();
        stayedOpen = d->isVisible();
        d->close();
    });
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 8));
    f->btnYP->click();
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(count(QStringLiteral("调剂人未修改")), 1) << prompts->texts().join("|").toStdString();
    EXPECT_EQ(scalar("select ifnull(PFR000,'-') from YF_MZCF00 where CFLSH0='" + serial(8) + "'"), "1001");
    EXPECT_FALSE(Db().inTransaction());
}

TEST_F(Workstation, SkinTestHistoryShowsForAnyFlagButZero)
{
    env->exec("update YF_MZCF00 set SFPS00=null where CFLSH0='" + serial(8) + "'");
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    const struct {
        int nn;
        bool shown;
    } cases[] = {{7, true}, {8, true}, {5, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nn);
        const int row = rowOf(f->mdlDP, c.nn);
        ASSERT_GE(row, 0);
        f->selectRow(f->grdDP, row);
        EXPECT_EQ(!f->btnPSS->isHidden(), c.shown) << f->mdlDP->text(row, QStringLiteral("SFPS00")).toStdString();
    }
}
