// Dispensing and issuing on the fixture hospital: group walks, checkers,
// reversals and what a refused step leaves.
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



// ------------------------------------------------------------------ dispensing and issuing

TEST_F(Workstation, DispensesAQueueGroupWithTheCheckerChosenInTheDialog)
{
    host.sysParam(QStringLiteral("MZPY_PYHDRYXZ"), QStringLiteral("N|Y|N"));  // western: dialog once per group
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 5));
    int dialogs = 0;
    answerCheckerDialog(QStringLiteral("1003"), &dialogs);
    f->btnYP->click();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(state(5), "2");
    EXPECT_EQ(state(6), "2");
    EXPECT_EQ(scalar("select FHR001 from YF_MZCF00 where CFLSH0 in ('" + serial(5) + "','" + serial(6)
                     + "') group by FHR001"),
              "1003");
    // one notice for the patient's charged but unissued prescriptions, shown once for the group
    EXPECT_EQ(count(QStringLiteral("3号 刘芳\r")), 1) << prompts->texts().join("\n").toStdString();
    EXPECT_EQ(count(QStringLiteral("已记账未发药！请手工补发药！")), 1);
    EXPECT_EQ(rowOf(f->mdlDP, 5), -1);
    EXPECT_GE(rowOf(f->mdlDF, 5), 0);
    EXPECT_GE(rowOf(f->mdlDF, 6), 0);
    EXPECT_FALSE(Db().inTransaction());
}

TEST_F(Workstation, WesternPharmacyWithoutCheckerRuleRecordsTheOperator)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    f->cmbSH->setCurrentIndex(f->cmbSH->findText(QStringLiteral("李华|K1002")));
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 8));
    QTest::keyClick(f->grdDP, Qt::Key_Return);  // Enter in the list dispenses
    EXPECT_EQ(state(8), "2");
    EXPECT_EQ(scalar("select FHR001 from YF_MZCF00 where CFLSH0='" + serial(8) + "'"), "1001");
}

TEST_F(Workstation, MarkedRowsOfOneGroupRunItOnceAndSkinTestIsWarned)
{
    host.sysParam(QStringLiteral("MZPY_PSYPPYSSFTS"), QStringLiteral("1,2"));
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    for (int nn : {5, 6, 7})
        f->mdlDP->setData(f->mdlDP->index(rowOf(f->mdlDP, nn), 0), Qt::Checked, Qt::CheckStateRole);
    prompts->queueAnswer(mrYes);  // 是否直接发药？
    f->btnPYFY->click();
    EXPECT_EQ(count(QStringLiteral("是否直接发药？")), 1);
    EXPECT_EQ(count(QStringLiteral("阿莫西林胶囊 为需皮试药品!")), 1);
    for (int nn : {5, 6, 7})
        EXPECT_EQ(state(nn), "3") << nn;
    EXPECT_EQ(state(8), "1");
    EXPECT_EQ(scalar("select count(*) from YF_MZCF00 where CFZT00='2' and CFLSH0 in ('" + serial(5) + "','"
                     + serial(6) + "','" + serial(7) + "')"),
              "3");
}

// A row ticked and unticked again leaves the list selected without a mark:
// the commands on the marked rows then do nothing, instead of working the
// current row, which is the very row the user just unticked.
TEST_F(Workstation, UntickedRowIsNotDispensedAsTheCurrentRow)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    const struct {
        QPushButton *button;
        const char *question;
    } cases[] = {{f->btnYP, nullptr}, {f->btnPYFY, "是否直接发药？"}};
    for (const auto &c : cases) {
        const QModelIndex mark = f->mdlDP->index(rowOf(f->mdlDP, 6), 0);
        f->mdlDP->setData(mark, Qt::Checked, Qt::CheckStateRole);
        f->mdlDP->setData(mark, Qt::Unchecked, Qt::CheckStateRole);
        ASSERT_EQ(f->mdlDP->text(f->grdDP->currentIndex().row(), QStringLiteral("CFLSH0")), serial(6));
        prompts->clear();  // a question would be answered yes
        c.button->click();
        EXPECT_EQ(state(6), "1") << c.button->text().toStdString();
        EXPECT_EQ(state(5), "1") << c.button->text().toStdString();
        if (c.question) {
            EXPECT_EQ(count(QString::fromUtf8(c.question)), 0);
        }
    }
    // "刷新" builds the list afresh: the current row is worked again
    f->btnSX->click();
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 6));
    f->btnYP->click();
    EXPECT_EQ(state(6), "2");
}

TEST_F(Workstation, PrintMarkComesFirstWhenThePrintDateIsMissing)
{
    TfrmPY_MZPYXT *f = open(QStringLiteral("2"), QStringLiteral("4"));
    ASSERT_TRUE(f);
    ASSERT_EQ(scalar("select ifnull(DYRQ00,'-') from YF_CFDL00 where CFLSH0='" + serial(9) + "'"), "-");
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 9));
    f->btnYP->click();
    EXPECT_EQ(state(9), "2");
    EXPECT_EQ(scalar("select DYRQ00 from YF_CFDL00 where CFLSH0='" + serial(9) + "'"), "20250305");
}

TEST_F(Workstation, IssueUndoAndBackToWaiting)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 22));
    f->btnFY->click();
    EXPECT_EQ(state(22), "3");
    EXPECT_EQ(state(23), "3");  // the whole queue group
    EXPECT_EQ(scalar("select FYR000 from YF_MZCF00 where CFLSH0='" + serial(22) + "'"), "1001");
    EXPECT_GE(rowOf(f->mdlYF, 22), 0);
    EXPECT_EQ(f->pgcCX->currentWidget(), f->tsMX);
    // undo by double click is refused by the setting
    // (default "Y" allows it): undo with the button
    f->selectRow(f->grdYF, rowOf(f->mdlYF, 22));
    f->btnCX->click();
    EXPECT_EQ(state(22), "2");
    EXPECT_EQ(state(23), "2");
    EXPECT_GE(rowOf(f->mdlDF, 23), 0);
    // back to waiting
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 22));
    f->btnTHDD->click();
    EXPECT_EQ(state(22), "1");
    EXPECT_EQ(state(23), "1");
    EXPECT_GE(rowOf(f->mdlDP, 22), 0);
    EXPECT_FALSE(Db().inTransaction());
}

TEST_F(Workstation, IssuedRowDoubleClickRespectsTheSetting)
{
    host.sysParam(QStringLiteral("MZPY_SJYFSFTHDF"), QStringLiteral("N"));
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    const QModelIndex i = f->mdlYF->index(rowOf(f->mdlYF, 19), 1);
    f->grdYF->setCurrentIndex(i);
    emit f->grdYF->doubleClicked(i);
    EXPECT_EQ(prompts->texts(), QStringList{QStringLiteral("该处方已发药")});
    EXPECT_EQ(state(19), "3");
}

TEST_F(Workstation, RefusedStepLeavesNothingPending)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    // another station issued 23 meanwhile: the group walk stops at it
    env->exec("update YF_CFDL00 set ZT0000='3' where CFLSH0='" + serial(23) + "'");
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 22));
    f->btnFY->click();
    EXPECT_EQ(state(22), "2");  // its own step undone, not left for a later commit
    EXPECT_FALSE(Db().inTransaction());
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 14));
    f->btnBJ->click();  // a later commit commits nothing of the stopped walk
    EXPECT_EQ(state(22), "2");
}

TEST_F(Workstation, DecoctionDispensingMarksOnlyDecoctionRows)
{
    host.operatorInfo(1011, QStringLiteral("K1011"), QStringLiteral("陈静"))
        .department(102, QStringLiteral("门诊中药房"))
        .sysParam(QStringLiteral("MZPY_ZYFQCFYF"), QStringLiteral("102|0"));
    TfrmPY_MZPYXT *f = open(QStringLiteral("5"), QStringLiteral("6"));
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->btnDJFY->isHidden());
    prompts->queueAnswer(mrYes);
    f->btnDJFY->click();
    EXPECT_EQ(count(QStringLiteral("是否直接发药？")), 1);
    EXPECT_EQ(state(26), "3");
    EXPECT_EQ(state(25), "1");
    EXPECT_EQ(state(27), "4");
    EXPECT_FALSE(f->oneClickDecoction);
}

TEST_F(Workstation, DecoctionDispensingWithoutDecoctionRows)
{
    host.sysParam(QStringLiteral("MZPY_ZYFQCFYF"), QStringLiteral("101|0"));
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    f->btnDJFY->click();
    EXPECT_EQ(prompts->texts(), QStringList{QStringLiteral("没有待配的代煎处方！")});
    EXPECT_EQ(f->mdlDP->markedCount(), 0);
    EXPECT_EQ(state(5), "1");
}

TEST_F(Workstation, HerbalPharmacyWithoutCheckerIsStopped)
{
    host.operatorInfo(1011, QStringLiteral("K1011"), QStringLiteral("陈静")).department(102, QStringLiteral("门诊中药房"));
    TfrmPY_MZPYXT *f = open(QStringLiteral("5"), QStringLiteral("6"));
    ASSERT_TRUE(f);
    f->cmbSH->setCurrentIndex(-1);
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 25));
    f->btnYP->click();
    EXPECT_EQ(prompts->texts(), QStringList{QStringLiteral("请指定审核人")});
    EXPECT_EQ(state(25), "1");
}
