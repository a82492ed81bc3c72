// The workstation's dialogs: checkers, dispenser, decoction doses.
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



// ------------------------------------------------------------------ dialogs


TEST_F(Workstation, CheckerDialogListsTheGroupAndAsksBeforeLeavingEmpty)
{
    // MZPY_PYHDRYXZ set to "N|Y|N" turns on the checker dialog, which is then driven directly
    // through its Execute below rather than through a dispensing command.
    host.sysParam(QStringLiteral("MZPY_PYHDRYXZ"), QStringLiteral("N|Y|N"));
    ASSERT_TRUE(open());
    QString shownCount, serials;
    QStringList items;
    // The handler runs while the dialog is on screen, so its label, serial memo and checker list
    // are read there, before the clicks close it.
    whenShown<TfrmMZPY_HDRYSelect>([&](TfrmMZPY_HDRYSelect *d) {
        shownCount = d->lblCount->text();
        serials = d->memCFH->toPlainText();
        for (int i = 0; i < d->lstRY->count(); ++i)
            items << d->lstRY->item(i)->text();
        // Each click takes the next queued answer. The first "No" keeps the dialog open, so the
        // second click with "Yes" is the one that leaves with no checker chosen.
        prompts->queueAnswer(mrNo);   // "确  定" with nothing checked: stay
        d->btnOK->click();
        prompts->queueAnswer(mrYes);  // again: leave with no checker
        d->btnOK->click();
    });
    // Execute returns the chosen checker. Leaving with none returns an empty string. The group
    // shown here is 05 and 06, hence "2张" and two serials in the memo.
    const QString answer = TfrmMZPY_HDRYSelect::Execute(101, QString(), QStringLiteral("3"), QStringLiteral("3"),
                                                        QStringLiteral("20250305"));
    EXPECT_TRUE(answer.isEmpty());
    EXPECT_EQ(shownCount, QStringLiteral("2张"));
    EXPECT_EQ(serials, serial(5) + "\n" + serial(6));
    EXPECT_EQ(items, (QStringList{"张明_K1001|1001", "王芳_K1003|1003"}));
    // The empty-selection question is asked once per click, so two clicks give a count of 2.
    EXPECT_EQ(count(QStringLiteral("您没有选择一位核对人员，确定要继续吗？")), 2);
}

TEST_F(Workstation, DispenserDialogSavesOnlyAChange)
{
    // With 101 listed in MZPY_SFDYDYRSZK, dispensing here asks for a dispenser through
    // TfrmMZPY_PFRSelect.
    host.sysParam(QStringLiteral("MZPY_SFDYDYRSZK"), QStringLiteral("101"));
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    // same dispenser again: nothing saved, the group is dispensed
    whenShown<TfrmMZPY_PFRSelect>([](TfrmMZPY_PFRSelect *d) { d->btnOK->click(); });
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 8));
    f->btnYP->click();
    EXPECT_EQ(state(8), "2");
    // PFR000 of 08 stays 1001, the dispenser it already had. Accepting the dialog unchanged writes
    // nothing, yet the group is still dispensed.
    EXPECT_EQ(scalar("select ifnull(PFR000,'-') from YF_MZCF00 where CFLSH0='" + serial(8) + "'"), "1001");
    // another dispenser for the group 05/06
    whenShown<TfrmMZPY_PFRSelect>([](TfrmMZPY_PFRSelect *d) {
        // Choosing 王芳 writes her id 1003 to every prescription of the 05/06 group, not only to the
        // selected row.
        d->cmbTJR->setCurrentIndex(d->cmbTJR->findText(QStringLiteral("王芳")));
        d->btnOK->click();
    });
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 5));
    f->btnYP->click();
    EXPECT_EQ(scalar("select group_concat(PFR000) from YF_MZCF00 where CFLSH0 in ('" + serial(5) + "','" + serial(6) + "')"),
              "1003,1003");
    EXPECT_EQ(state(5), "2");
    // the refresh timer rebuilds the list while the dialog is open: the group chosen before it is dispensed
    f->btnSX->click();
    ASSERT_EQ(listed(f->mdlDP), (QStringList{"07", "11"}));
    // While the dialog is open, 07 is dispensed elsewhere and the refresh tick rebuilds the list.
    // The dispense still goes to 11, the group chosen before the dialog, not to whatever row is
    // current after the rebuild.
    whenShown<TfrmMZPY_PFRSelect>([f, this](TfrmMZPY_PFRSelect *d) {
        env->exec("update YF_CFDL00 set ZT0000='2' where CFLSH0='" + serial(7) + "'");  // dispensed elsewhere
        f->RefreshTick();
        d->btnOK->click();
    });
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 11));
    f->btnYP->click();
    EXPECT_EQ(state(11), "2");
    // 07 is put back to waiting so the last case can select it.
    env->exec("update YF_CFDL00 set ZT0000='1' where CFLSH0='" + serial(7) + "'");
    // a dispenser no longer on the list and nothing chosen: nothing is saved, the dialog stays open
    env->exec("update YF_MZCF00 set PFR000=1004 where CFLSH0='" + serial(7) + "'");
    f->btnSX->click();
    bool stayedOpen = false;
    whenShown<TfrmMZPY_PFRSelect>([&stayedOpen](TfrmMZPY_PFRSelect *d) {
        // Index -1 leaves no dispenser chosen. 1004 is not among those offered, so nothing is
        // preselected. OK then neither saves nor closes, so the handler closes the dialog itself.
        d->cmbTJR->setCurrentIndex(-1);
        d->btnOK->click();
        stayedOpen = d->isVisible();
        d->close();
    });
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 7));
    f->btnYP->click();
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(scalar("select ifnull(PFR000,'-') from YF_MZCF00 where CFLSH0='" + serial(7) + "'"), "1004");
}

TEST_F(Workstation, DecoctionDosesDialogBoundsTheNumber)
{
    ASSERT_TRUE(open());
    int minimum = 0, maximum = 0;
    whenShown<TfrmPY_ZYDJS>([&](TfrmPY_ZYDJS *d) {
        minimum = d->edtJS->minimum();
        maximum = d->edtJS->maximum();
        d->edtJS->setValue(5);
        d->btnOK->click();
    });
    // Execute(7) bounds the spin box to 1..7 and returns the value accepted, here 5.
    EXPECT_EQ(TfrmPY_ZYDJS::Execute(7), 5);
    EXPECT_EQ(minimum, 1);
    EXPECT_EQ(maximum, 7);
    whenShown<TfrmPY_ZYDJS>([](TfrmPY_ZYDJS *d) { d->btnCancel->click(); });
    // Cancel returns -1, not a dose count.
    EXPECT_EQ(TfrmPY_ZYDJS::Execute(7), -1);
}
