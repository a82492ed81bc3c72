// Remembered grid layouts and the column chooser, on the workstation's
// lists: what a save stores, what the next opening shows, per operator, and
// how a store that fails midway leaves the tables.
#include "../workstation/WorkstationFixture.h"

#include "common/GridLayouts.h"
#include "common/ufrmEhColumnSet.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QListWidget>

using namespace wstest;
using namespace mzpy;

namespace {

class GridLayouts : public WorkstationTest {
protected:
    // Opens the chooser of a list through its "列配置(&P)" item and acts on it.
    int choose(TfrmPY_MZPYXT *w, QTableView *grid, std::function<void(TfrmEhColumnSet *)> act)
    {
        int shown = 0;
        whenShown<TfrmEhColumnSet>([&](TfrmEhColumnSet *d) {
            ++shown;
            act(d);
        });
        QAction *item = grid->findChild<QAction *>(grid->objectName() + QStringLiteral("_LPZ"));
        EXPECT_TRUE(item);
        if (item)
            item->trigger();
        Q_UNUSED(w);
        return shown;
    }
    static int entry(TfrmEhColumnSet *d, const QString &caption)
    {
        for (int i = 0; i < d->clbColumns->count(); ++i)
            if (d->clbColumns->item(i)->text() == caption)
                return i;
        return -1;
    }
    int logical(QTableView *grid, const char *caption)
    {
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            if (grid->model()->headerData(c, Qt::Horizontal).toString() == QString::fromUtf8(caption))
                return c;
        return -1;
    }
    TfrmPY_MZPYXT *reopen(int operatorId)
    {
        OperateDllNormalForm(0, 2, "");
        host.operatorInfo(operatorId, QStringLiteral("K%1").arg(operatorId), QStringLiteral("某人"))
            .department(101, QStringLiteral("门诊西药房"))
            .machine(QStringLiteral("PC1"));
        return open();
    }
    QString layoutRows() { return scalar("select count(*) || '/' || (select count(*) from XT_BGSZMX) from XT_BGSZJY"); }
};

}  // namespace

TEST_F(GridLayouts, ChooserSavesALayoutTheNextOpeningShowsForThatOperatorOnly)
{
    TfrmPY_MZPYXT *w = open();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->objectName(), QStringLiteral("frmPY_MZPYXT"));
    const int ghh = logical(w->grdDP, "挂号号");
    const int width = w->grdDP->columnWidth(ghh);
    ASSERT_GT(width, 0);
    // move 姓名 to the front and make 调剂人 wider before the save
    const int name = logical(w->grdDP, "姓名");
    w->grdDP->horizontalHeader()->moveSection(w->grdDP->horizontalHeader()->visualIndex(name), 0);
    const int tjr = logical(w->grdDP, "调剂人");
    w->grdDP->setColumnWidth(tjr, 133);
    EXPECT_EQ(choose(w, w->grdDP,
                     [](TfrmEhColumnSet *d) {
                         EXPECT_FALSE(d->btnReset->isEnabled());  // nothing remembered yet
                         EXPECT_TRUE(d->chkSave->isVisibleTo(d));
                         // two columns: the entries run down the first and on in the second
                         const int half = (d->clbColumns->count() + 1) / 2;
                         ASSERT_GT(half, 1);
                         auto at = [d](int i) { return d->clbColumns->visualItemRect(d->clbColumns->item(i)); };
                         EXPECT_EQ(at(half - 1).x(), at(0).x());
                         EXPECT_GT(at(half - 1).y(), at(0).y());
                         EXPECT_EQ(at(half).y(), at(0).y());
                         EXPECT_GE(at(half).x(), d->clbColumns->viewport()->width() / 2 - 2);
                         EXPECT_LE(at(d->clbColumns->count() - 1).right(), d->clbColumns->viewport()->width());
                         d->clbColumns->item(entry(d, QStringLiteral("挂号号")))->setCheckState(Qt::Unchecked);
                         d->chkSave->setChecked(true);
                         d->btnOK->click();
                     }),
              1);
    EXPECT_TRUE(w->grdDP->isColumnHidden(ghh));
    EXPECT_EQ(scalar("select count(*) from XT_BGSZJY where YGBH00=1001 and CTNAME='frmPY_MZPYXT' and GDNAME='grdDP' "
                     "and GDTYPE=1 and BMBH00=-1"),
              "1");
    // the hidden column keeps the width it had; both 配方人 columns have a record each
    EXPECT_EQ(scalar("select SFXS00 || '/' || CLWDTH from XT_BGSZMX where CLFDNM='GHH000'"), "0/" + QString::number(width));
    EXPECT_EQ(scalar("select group_concat(CLCPNM || ':' || SFXS00 || ':' || CLWDTH) from (select * from XT_BGSZMX where "
                     "CLFDNM='PFRXM0' order by MXID00)"),
              QStringLiteral("配方人:0:%1,调剂人:1:133").arg(w->grdDP->horizontalHeader()->defaultSectionSize()));

    // the next opening shows it
    w = reopen(1001);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->grdDP->isColumnHidden(logical(w->grdDP, "挂号号")));
    EXPECT_EQ(w->grdDP->horizontalHeader()->logicalIndex(0), logical(w->grdDP, "姓名"));
    EXPECT_EQ(w->grdDP->columnWidth(logical(w->grdDP, "调剂人")), 133);
    EXPECT_TRUE(w->grdDP->isColumnHidden(4));  // the designed hidden 配方人 stays hidden
    // showing it again gives back its width
    choose(w, w->grdDP, [](TfrmEhColumnSet *d) {
        EXPECT_TRUE(d->btnReset->isEnabled());
        d->clbColumns->item(entry(d, QStringLiteral("挂号号")))->setCheckState(Qt::Checked);
        d->btnOK->click();
    });
    EXPECT_EQ(w->grdDP->columnWidth(logical(w->grdDP, "挂号号")), width);

    // another operator has the designed layout
    w = reopen(1002);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->grdDP->isColumnHidden(logical(w->grdDP, "挂号号")));
}

TEST_F(GridLayouts, SavesAreOneRowEvenFromTwoComputersAndAMissingFieldIsSkipped)
{
    TfrmPY_MZPYXT *w = open();
    ASSERT_TRUE(w);
    ASSERT_TRUE(LayoutManager());
    EXPECT_TRUE(LayoutManager()->Save(w, w->grdDF, true));
    EXPECT_TRUE(LayoutManager()->Save(w, w->grdDF, true));
    const QString columns = QString::number(w->mdlDF->columnCount());
    EXPECT_EQ(layoutRows(), "1/" + columns);
    // another computer of the same operator stored its own layout of the grid meanwhile
    TgtBGSZManager other;
    other.Load(1001);
    EXPECT_TRUE(other.Save(w, w->grdYF, true));
    EXPECT_TRUE(other.Save(w, w->grdDF, true));
    EXPECT_EQ(scalar("select count(*) from XT_BGSZJY where GDNAME='grdDF'"), "1");
    // reset elsewhere, then saved here: stored anew
    env->exec(QStringLiteral("delete from XT_BGSZMX where BGSZID in (select BGSZID from XT_BGSZJY where GDNAME='grdDF')"));
    env->exec(QStringLiteral("delete from XT_BGSZJY where GDNAME='grdDF'"));
    EXPECT_TRUE(LayoutManager()->Save(w, w->grdDF, true));
    EXPECT_EQ(scalar("select count(*) from XT_BGSZMX m join XT_BGSZJY j on j.BGSZID=m.BGSZID where j.GDNAME='grdDF'"),
              columns);
    // a field the grid no longer shows: the others apply
    env->exec(QStringLiteral("update XT_BGSZMX set CLFDNM='GONE00' where CLFDNM='FYDLXH'"));
    env->exec(QStringLiteral("update XT_BGSZMX set SFXS00='0' where CLFDNM='BRXM00'"));
    w = nullptr;
    OperateDllNormalForm(0, 2, "");
    w = open();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->grdDF->isColumnHidden(GridColumnByField(w->grdDF, QStringLiteral("BRXM00"))));
    EXPECT_FALSE(w->grdDF->isColumnHidden(GridColumnByField(w->grdDF, QStringLiteral("FYDLXH"))));
}

TEST_F(GridLayouts, AStoreThatFailsMidwayLeavesNoHalfLayout)
{
    env->exec(QStringLiteral("create trigger FAIL_BGSZMX before insert on XT_BGSZMX when new.CLFDNM = 'BRXM00' begin "
                             "select raise(abort, '磁盘已满'); end"));
    TfrmPY_MZPYXT *w = open();
    ASSERT_TRUE(w);
    EXPECT_FALSE(LayoutManager()->Save(w, w->grdDP, true));
    EXPECT_EQ(count(QStringLiteral("保存模板出错")), 1);
    EXPECT_TRUE(prompts->entries.last().detail.contains(QStringLiteral("磁盘已满")));
    EXPECT_EQ(layoutRows(), "0/0");
    EXPECT_FALSE(LayoutManager()->HasLayout(w, w->grdDP));  // the new item is dropped
}

TEST_F(GridLayouts, UntickAllAsksAndResetAsksFirst)
{
    TfrmPY_MZPYXT *w = open();
    ASSERT_TRUE(w);
    // unticking every column: OK hides them all, Cancel changes nothing
    prompts->queueAnswer(mrCancel);
    choose(w, w->grdYF, [](TfrmEhColumnSet *d) {
        d->chkAll->click();
        d->chkAll->click();
        d->btnOK->click();
        d->btnCancel->click();
    });
    EXPECT_EQ(count(QStringLiteral("您未选择一个列，继续吗？")), 1);
    EXPECT_FALSE(w->grdYF->isColumnHidden(0));
    prompts->queueAnswer(mrOk);
    choose(w, w->grdYF, [](TfrmEhColumnSet *d) {
        d->chkAll->setChecked(true);
        d->chkAll->click();  // unticks all
        d->btnOK->click();
    });
    int shown = 0;
    for (int c = 0; c < w->mdlYF->columnCount(); ++c)
        shown += w->grdYF->isColumnHidden(c) ? 0 : 1;
    EXPECT_EQ(shown, 0);
    // a reset asks; No keeps the layout, Yes removes it and closes the workstation
    ASSERT_TRUE(LayoutManager()->Save(w, w->grdYF, true));
    QPointer<TfrmPY_MZPYXT> guard(w);
    prompts->queueAnswer(mrNo);
    choose(w, w->grdYF, [](TfrmEhColumnSet *d) {
        d->btnReset->click();
        d->btnCancel->click();
    });
    EXPECT_EQ(layoutRows().section('/', 0, 0), "1");
    prompts->queueAnswer(mrYes);  // the reset
    prompts->queueAnswer(mrNo);   // the workstation's question on closing
    choose(w, w->grdYF, [](TfrmEhColumnSet *d) { d->btnReset->click(); });
    EXPECT_EQ(layoutRows(), "0/0");
    EXPECT_EQ(count(QStringLiteral("还原初始设置成功，需要重新打开表格对应窗体模块才生效")), 1);
    QApplication::processEvents();
    EXPECT_TRUE(guard.isNull() || guard->IsClosed());
}
