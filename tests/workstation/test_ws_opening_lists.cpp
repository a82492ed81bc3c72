// The dispensing workstation on the fixture hospital: opening, the window
// it serves and its lists.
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



// ------------------------------------------------------------------ opening

TEST_F(Workstation, OpensWithoutWindowThenLoadsWhenOneIsConfigured)
{
    // An empty second argument leaves no issuing window configured, so opening gives exactly one
    // prompt, empty waiting lists and an empty window name.
    TfrmPY_MZPYXT *f = open(QStringLiteral("1"), QString());
    ASSERT_TRUE(f);
    EXPECT_EQ(prompts->texts(), QStringList{QStringLiteral("没有配置发药窗口，请先进行配置！")});
    EXPECT_EQ(f->mdlDP->rowCount(), 0);
    EXPECT_EQ(f->edtCKMC->text(), QString());
    // the query page: its own "非本窗" unchecked without a window finds nothing
    f->btnQuery->click();
    // With the query page's "非本窗" box checked, as it opens, the query is not tied to a window and
    // finds the three issued entries.
    EXPECT_EQ(asSet(listed(f->mdlCX)), asSet({"19", "20", "21"}));  // issued today by the pharmacy
    f->chkCXFBC->setChecked(false);
    f->btnQuery->click();
    // Unchecked, the query is limited to the window, and with no window it finds nothing.
    EXPECT_EQ(f->mdlCX->rowCount(), 0);
    // the window settings choose a window: the watch picks it up on its next tick
    Config().CKBH_FY = QStringLiteral("3");
    // WindowTick reads Config().CKBH_FY. Once it names window 3, the form shows "03" and fills its
    // lists without being reopened.
    f->WindowTick();
    EXPECT_EQ(f->edtCKMC->text(), QStringLiteral("03"));
    EXPECT_EQ(listed(f->mdlDP), (QStringList{"05", "06", "07", "08", "11"}));
    EXPECT_FALSE(listed(f->mdlDF).isEmpty());
}

TEST_F(Workstation, RefusesAWindowOfAnotherDepartment)
{
    // Window 6 belongs to a department other than the logged-in one, so it is refused at opening.
    TfrmPY_MZPYXT *f = open(QStringLiteral("5"), QStringLiteral("6"));
    ASSERT_TRUE(f);
    EXPECT_EQ(prompts->texts(), QStringList{QStringLiteral("当前配置的窗口与您登录的部门不一致，请切换正确的窗口")});
    EXPECT_EQ(f->mdlDP->rowCount(), 0);
    EXPECT_EQ(f->mdlDF->rowCount(), 0);
    // The refusal clears the window both on the form and in the config, so the next WindowTick has
    // nothing to load.
    EXPECT_TRUE(f->CKBH_FY.isEmpty());
    EXPECT_TRUE(Config().CKBH_FY.isEmpty());
    f->WindowTick();  // nothing configured any more: nothing loads
    EXPECT_EQ(f->mdlDP->rowCount(), 0);
}

TEST_F(Workstation, OpeningReadsWindowStateCheckerAndWidth)
{
    // Window 3 is set to state '0' and marked as held by PC1 before the form opens.
    env->exec("update BM_CKBM00 set ZT0000='0', JQMC00='PC1' where CKBH00=3");
    // MZPYXT_LEFT is not a number, so the right-hand width falls back to the designed value.
    env->writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\nCKBH_PY=1\r\nCKBH_FY=3\r\nMZPYXT_LEFT=abc\r\n");
    // The form is opened through the library entry itself rather than through open(), then found
    // among the live forms. The first TfrmPY_MZPYXT found is kept.
    ShowDLLNormalForm(qApp, &page, env->db(), "ACT_PY_MZPYXT", "", host.params());
    TfrmPY_MZPYXT *f = nullptr;
    for (TBaseDLLForm *w : LiveForms())
        f = f ? f : qobject_cast<TfrmPY_MZPYXT *>(w);
    ASSERT_TRUE(f);
    // Neither the held window nor the bad width raises any prompt.
    EXPECT_TRUE(prompts->entries.isEmpty());
    EXPECT_EQ(f->rightWidth, TfrmPY_MZPYXT::kDesignedRightWidth);  // not a number: ignored
    // Window state '0' shows as working: the start button is disabled and the stop button enabled.
    EXPECT_EQ(f->lblZTMC->text(), QStringLiteral("工作中 "));
    EXPECT_FALSE(f->btnQY->isEnabled());
    EXPECT_TRUE(f->btnTZ->isEnabled());
    EXPECT_EQ(f->cmbSH->currentText(), QStringLiteral("张明|K1001"));
    EXPECT_EQ(f->pharmacyKind, QStringLiteral("2"));
    EXPECT_TRUE(f->btnYP->isEnabled());
    EXPECT_EQ(f->windowTitle(), QStringLiteral("门诊配药系统"));
    EXPECT_EQ(f->btnJZCK->text(), QStringLiteral("非急诊"));
    EXPECT_TRUE(f->btnTH->isHidden());  // returns to the doctor are off by default
}

TEST_F(Workstation, RecordButtonFollowsTheSecondSettings)
{
    // With no setting the record button is hidden. Each of the two settings shows it under the
    // caption "360患者". A setting set in one case stays set for the cases after it.
    const struct {
        const char *name;
        const char *value;
        bool visible;
        const char *caption;
    } cases[] = {{nullptr, nullptr, false, "诊疗记录"},
                 {"YJ_Medicalinfo", "N|4", true, "360患者"},
                 {"YF_ZYBYSFSXZLJL", "Y,0", true, "360患者"}};
    for (const auto &c : cases) {
        if (c.name)
            host.sysParam(QString::fromLatin1(c.name), QString::fromLatin1(c.value));
        TfrmPY_MZPYXT *f = open();
        ASSERT_TRUE(f);
        EXPECT_EQ(!f->btnZLJL->isHidden(), c.visible) << (c.name ? c.name : "defaults");
        EXPECT_EQ(f->btnZLJL->text(), QString::fromUtf8(c.caption));
        // The form is closed between cases, so each open() builds a fresh form from the settings
        // just made.
        OperateDllNormalForm(0, 2, "");
    }
}

// ------------------------------------------------------------------ lists

TEST_F(Workstation, ListsShowTheQueueOfTheWindowByState)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    // state "4" entries wait while their print time is later than now (13 printed for 09:00)
    EXPECT_EQ(listed(f->mdlDP), (QStringList{"05", "06", "07", "08", "11"}));
    // returned entry 17 is on window 4; 35 is yesterday's
    EXPECT_EQ(asSet(listed(f->mdlDF)),
              asSet({"14", "15", "18", "22", "23"}));
    // Issued entries are expected in this order, 21 before 19.
    EXPECT_EQ(listed(f->mdlYF), (QStringList{"21", "19"}));
    // every window of the pharmacy; the returned prescription stays out
    f->chkFBC->setChecked(true);
    EXPECT_TRUE(listed(f->mdlDF).contains("16"));
    EXPECT_FALSE(listed(f->mdlDF).contains("17"));
    f->chkFBC->setChecked(false);
    // a range picked backwards still covers yesterday..today
    f->dtpStart->setDate(QDate(2025, 3, 5));
    f->dtpEnd->setDate(QDate(2025, 3, 4));
    EXPECT_TRUE(listed(f->mdlDF).contains("35"));
}

TEST_F(Workstation, PrintedForLaterEntryLeavesAtItsPrintTime)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    const struct {
        const char *now;
        bool listed;
    } cases[] = {{"2025-03-05 13:59:59", true}, {"2025-03-05 14:00:00", false}, {"2025-03-05 08:59:59", true}};
    for (const auto &c : cases) {
        setClockTo(QString::fromLatin1(c.now));
        f->RefreshDP();
        EXPECT_EQ(rowOf(f->mdlDP, 11) >= 0, c.listed) << c.now;
    }
    // At 08:59:59, entry 13, printed for 09:00, is still waiting.
    setClockTo(QStringLiteral("2025-03-05 08:59:59"));
    f->RefreshDP();
    EXPECT_GE(rowOf(f->mdlDP, 13), 0);
}

TEST_F(Workstation, CategoryFiltersOfTheHerbalPharmacy)
{
    // Logging in with the herbal pharmacy's department makes pharmacyKind "1" and shows the
    // category boxes.
    host.operatorInfo(1011, QStringLiteral("K1011"), QStringLiteral("陈静")).department(102, QStringLiteral("门诊中药房"));
    TfrmPY_MZPYXT *f = open(QStringLiteral("5"), QStringLiteral("6"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->pharmacyKind, QStringLiteral("1"));
    EXPECT_FALSE(f->chkZCY->isHidden());
    EXPECT_EQ(listed(f->mdlDP), (QStringList{"25", "26", "27"}));
    const struct {
        bool zcy, qcf, dj;
        QStringList dp, df;
    } cases[] = {{true, true, true, {"25", "26", "27"}, {"30", "28"}},
                 {false, true, true, {"26", "27"}, {"28"}},
                 {false, false, true, {"26"}, {"28"}},
                 {false, false, false, {}, {}}};
    for (const auto &c : cases) {
        f->chkZCY->setChecked(c.zcy);
        f->chkQCF->setChecked(c.qcf);
        f->chkDJ->setChecked(c.dj);
        EXPECT_EQ(listed(f->mdlDP), c.dp);
        EXPECT_EQ(asSet(listed(f->mdlDF)),
                  asSet(c.df));
    }
}

TEST_F(Workstation, BasketColumnsFollowTheSetting)
{
    // MZPY_PMZPYXTRCSJ "1" hides LZH000 in all three lists and RCBYZT in the waiting list.
    host.sysParam(QStringLiteral("MZPY_PMZPYXTRCSJ"), QStringLiteral("1"));
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    for (auto [view, model] : {std::pair{f->grdDP, f->mdlDP}, std::pair{f->grdDF, f->mdlDF}, std::pair{f->grdYF, f->mdlYF}})
        EXPECT_TRUE(view->isColumnHidden(model->columnOf(QStringLiteral("LZH000"))));
    EXPECT_TRUE(f->grdDP->isColumnHidden(f->mdlDP->columnOf(QStringLiteral("RCBYZT"))));
}

TEST_F(Workstation, ClickLoadsDetailAndQueryFollowsTheDepartment)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    const int row = rowOf(f->mdlDP, 7);
    // A click on a waiting row loads its patient's detail and switches the page control to the
    // detail tab.
    emit f->grdDP->clicked(f->mdlDP->index(row, 1));
    EXPECT_EQ(f->pgcCX->currentWidget(), f->tsMX);
    EXPECT_EQ(f->shownPatient, QStringLiteral("100005"));
    ASSERT_GT(f->mdlMX->rowCount(), 0);
    EXPECT_EQ(f->mdlMX->text(0, QStringLiteral("CFLSH0")), serial(7));
    // the query list: the query page's own "非本窗" unchecked limits it to the window
    f->cmbRQLX->setCurrentIndex(1);  // 摆药日期
    f->chkCXFBC->setChecked(false);
    f->btnQuery->click();
    QStringList shown = listed(f->mdlCX);
    EXPECT_TRUE(shown.contains("05"));
    EXPECT_FALSE(shown.contains("04"));   // window 4
    EXPECT_FALSE(shown.contains("24"));   // herbal pharmacy
}

TEST_F(Workstation, TimerRefreshKeepsTheMarksOfRowsStillWaiting)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    for (int nn : {7, 8})
        f->mdlDP->setData(f->mdlDP->index(rowOf(f->mdlDP, nn), 0), Qt::Checked, Qt::CheckStateRole);
    // Marking rows pauses automatic refresh only while a mark is handled. The box is checked again
    // afterwards.
    EXPECT_TRUE(f->chkZSX->isChecked());  // switched back on after the mark was handled
    const QStringList dispensed = listed(f->mdlDF);
    ASSERT_GE(dispensed.size(), 2);
    // The last dispensed row is made current so the test can check that a refresh keeps it.
    const int chosen = dispensed.last().toInt();  // the row the pharmacist is about to issue
    f->selectRow(f->grdDF, rowOf(f->mdlDF, chosen));
    env->exec("update YF_CFDL00 set ZT0000='2' where CFLSH0='" + serial(8) + "'");  // dispensed elsewhere
    // 08 has been dispensed elsewhere, so the tick drops its row and its mark. The mark on 07 and
    // the current dispensed row survive the rebuild.
    f->RefreshTick();
    EXPECT_EQ(f->mdlDP->markedCount(), 1);
    EXPECT_TRUE(f->mdlDP->isMarked(rowOf(f->mdlDP, 7)));
    EXPECT_EQ(f->grdDF->currentIndex().row(), rowOf(f->mdlDF, chosen));  // still on that row
    // "刷新" rebuilds the list from scratch and drops every mark.
    f->btnSX->click();  // "刷新" starts afresh
    EXPECT_EQ(f->mdlDP->markedCount(), 0);
}
