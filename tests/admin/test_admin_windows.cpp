// The window staff form's window page: listing, editing and saving windows
// against other computers working on the same rows, deleting, stopping and
// releasing, the pick lists, the correspondence and the issuing staff page.
#include "AdminFixture.h"

#include "common/TInputEditBDE.h"

#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

using namespace admintest;
using namespace wstest;
using mzpy::TfrmPY_CKRYWH;

using AdminWindows = AdminTest;

// The form opens on the window page in the dispensing category, and the correspondence grid lists
// the department's issuing windows, with those already linked to the selected window ahead of the
// rest.
TEST_F(AdminWindows, OpensOnTheDispensingWindowsWithTheLinkedIssuingWindowsFirst)
{
    TfrmPY_CKRYWH *f = openStaffForm();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->objectName(), QStringLiteral("frmPY_CKRYWH"));
    EXPECT_EQ(f->pgcCKRYWH->currentWidget(), f->tsCKWH);
    EXPECT_FALSE(f->pgcCKRYWH->isTabVisible(4));
    // After the review parameter is set to 1, the same combo holds three categories.
    EXPECT_EQ(f->cmbCKLB->count(), 2);  // no review windows while the review system is off
    EXPECT_EQ(f->cmbDYLB->currentText(), QStringLiteral("3|发药"));
    // The column helper reads one field of the model in row order, so the expected lists fix the
    // order of the rows as well as their values.
    EXPECT_EQ(column(f->mdlCK, "CKMC00"), (QStringList{"01", "02"}));
    // window 01 follows 03 and 04; the department's other issuing windows are none
    EXPECT_EQ(column(f->mdlCKDY, "DCKBH0"), (QStringList{"3", "4"}));
    // NX marks a row that has a link in BM_CKDY00: "Y" when linked and "N" when not.
    EXPECT_EQ(column(f->mdlCKDY, "NX"), (QStringList{"Y", "Y"}));
    // an unlinked row's "有效" cannot change, a linked one's can
    env->exec(QStringLiteral("delete from BM_CKDY00 where SCKBH0=1 and DCKBH0=4"));
    // The link was deleted straight in the database, behind the form, so the correspondence is
    // read again to show row 1 as unlinked.
    f->LoadCorrespondence();
    ASSERT_EQ(column(f->mdlCKDY, "NX"), (QStringList{"Y", "N"}));
    // tick returns false when the model refuses the edit, and nothing is written.
    EXPECT_FALSE(tick(f->mdlCKDY, 1, "SFYX00", true));
    // ticking links it, with one row even when another computer linked it meanwhile
    env->exec(QStringLiteral("insert into BM_CKDY00 (SCKBH0, DCKBH0) values (1, 4)"));
    // The grid still shows the row as unlinked, but the link already exists. Ticking succeeds, and
    // the count check below requires that no second link row is inserted.
    EXPECT_TRUE(tick(f->mdlCKDY, 1, "NX", true));
    EXPECT_EQ(scalar("select count(*) from BM_CKDY00 where SCKBH0=1 and DCKBH0=4"), "1");
    // SFYX00 can be changed once the row is linked, and the change is written at once without a
    // save.
    EXPECT_TRUE(tick(f->mdlCKDY, 1, "SFYX00", false));
    EXPECT_EQ(scalar("select SFYX00 from BM_CKDY00 where SCKBH0=1 and DCKBH0=4"), "0");
    // unticking a link another computer removed: nothing to remove, the list is read again
    env->exec(QStringLiteral("delete from BM_CKDY00 where SCKBH0=1 and DCKBH0=3"));
    // The link behind row 0 was removed on the database side. The untick fails and raises the
    // concurrent-change prompt exactly once.
    EXPECT_FALSE(tick(f->mdlCKDY, 0, "NX", false));
    EXPECT_EQ(count(QStringLiteral("数据已被其他电脑修改或删除，请刷新后重新操作！")), 1);
    // the issuing category has no correspondence
    f->cmbCKLB->setCurrentIndex(1);
    // CategoryChanged is called directly after the index change, so the window list and the
    // correspondence are loaded for the issuing category.
    f->CategoryChanged();
    EXPECT_EQ(column(f->mdlCK, "CKMC00"), (QStringList{"03", "04"}));
    EXPECT_EQ(f->mdlCKDY->rowCount(), 0);
    // With no correspondence to show, the type combo falls back to its "全部" entry.
    EXPECT_EQ(f->cmbDYLB->currentText(), QStringLiteral("全部"));
}

// Each case starts from a fresh fixture and checks the prompt, the edit mode and the number of
// windows left in the database.
TEST_F(AdminWindows, SaveTable)
{
    struct Case {
        const char *name;
        const char *typed;          // name typed into a new row (null: no new row)
        // Only null or non-null matters here and in seqBehind: any non-null string turns the step
        // on.
        const char *erase;          // erase the name of window 01 first
        const char *seqBehind;      // set the sequence behind the existing numbers
        const char *prompt;         // prompt expected, or null
        // A save that is refused keeps the form in edit mode, as the erased-name and sequence
        // cases expect.
        bool editModeAfter;
        int windowsAfter;           // windows of department 101, category 配药
    } cases[] = {
        {"a new window with a quoted name", "药'房\"%", nullptr, nullptr, nullptr, false, 3},
        {"a new row left empty", "", nullptr, nullptr, nullptr, false, 2},
        {"an erased name", nullptr, "1", nullptr, "窗口名称为空，操作终止", true, 2},
        {"a sequence behind the numbers", "新窗口", nullptr, "1", "提示", true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown followed by SetUp gives each case its own database and an empty prompt log.
        TearDown();
        SetUp();
        if (c.seqBehind)
            env->exec(QStringLiteral("update HISDB_SEQUENCE set VALUE = 0 where NAME = 'SQ_BM_CKBM00_CKBH00'"));
        TfrmPY_CKRYWH *f = openStaffForm();
        ASSERT_TRUE(f);
        if (c.erase) {
            f->btnEdit->click();
            edit(f->mdlCK, 0, "CKMC00", QString());
        }
        if (c.typed) {
            f->btnAdd->click();
            // Add enters edit mode and disables itself, so the test adds only one new row per
            // case.
            EXPECT_TRUE(f->editMode);
            EXPECT_FALSE(f->btnAdd->isEnabled());
            // An empty string leaves the added row's name blank. Save drops that row without a
            // prompt, so two windows remain.
            if (*c.typed)
                edit(f->mdlCK, f->mdlCK->rowCount() - 1, "CKMC00", QString::fromUtf8(c.typed));
        }
        f->btnSave->click();
        if (c.prompt)
            EXPECT_EQ(count(QString::fromUtf8(c.prompt)), 1) << lastPrompt().toStdString();
        else
            EXPECT_TRUE(prompts->entries.isEmpty()) << lastPrompt().toStdString();
        EXPECT_EQ(f->editMode, c.editModeAfter);
        // scalar returns text, so the count is converted to an int before it is compared with
        // windowsAfter.
        EXPECT_EQ(scalar("select count(*) from BM_CKBM00 where BMBH00=101 and FLAG00='2'").toInt(), c.windowsAfter);
        if (c.typed && *c.typed && !c.prompt) {
            // The quote, double quote and percent in the typed name must come back unchanged. The
            // new row holds state 0, flag 0 and creator 1001.
            EXPECT_EQ(scalar("select CKMC00||'/'||ZT0000||'/'||ZKCKBZ||'/'||CJR000 from BM_CKBM00 where CKBH00=101"),
                      QString::fromUtf8(c.typed) + "/0/0/1001");
            // After the save the model shows all three windows of the category.
            EXPECT_EQ(f->mdlCK->rowCount(), 3);
        }
    }
}

// The save writes only the name that was edited, so columns changed by others in the meantime
// survive. A row deleted elsewhere makes the whole save roll back.
TEST_F(AdminWindows, SaveWritesOnlyWhatChangedAndNoticesAWindowGoneElsewhere)
{
    TfrmPY_CKRYWH *f = openStaffForm();
    ASSERT_TRUE(f);
    f->btnEdit->click();
    edit(f->mdlCK, 0, "CKMC00", QStringLiteral("一号窗"));
    // meanwhile a station opens window 1 and another admin gives it an address
    env->exec(QStringLiteral("update BM_CKBM00 set ZT0000='0', JQMC00='PC9', GZRQSJ='20250305 10:00:00', "
                             "CKXXDZ='二楼' where CKBH00=1"));
    // Changes made elsewhere to other columns of the same row raise no prompt.
    f->btnSave->click();
    EXPECT_TRUE(prompts->entries.isEmpty()) << lastPrompt().toStdString();
    EXPECT_FALSE(f->editMode);
    EXPECT_EQ(windowValue(1, "CKMC00"), QStringLiteral("一号窗"));
    EXPECT_EQ(windowValue(1, "ZT0000"), QStringLiteral("0"));
    EXPECT_EQ(windowValue(1, "JQMC00"), QStringLiteral("PC9"));
    EXPECT_EQ(windowValue(1, "CKXXDZ"), QStringLiteral("二楼"));
    // the machine, the state, the number and the times are not the admin's to edit
    for (const char *field : {"JQMC00", "ZT0000", "CKBH00", "GZRQSJ", "TCRQSJ"}) {
        // For each field, the form enters edit mode to check that the cell is not editable, then
        // Cancel leaves edit mode before the next field.
        f->btnEdit->click();
        const QModelIndex i = f->mdlCK->index(0, f->mdlCK->columnOf(QString::fromLatin1(field)));
        EXPECT_FALSE(f->mdlCK->flags(i) & Qt::ItemIsEditable) << field;
        f->btnCancel->click();
    }
    // a window deleted elsewhere before the save: rolled back, read again
    f->btnEdit->click();
    edit(f->mdlCK, 0, "CKMC00", QStringLiteral("改名"));
    edit(f->mdlCK, 1, "CKMC00", QStringLiteral("二号"));
    // Window 2's staff assignments are removed together with the window, as another computer would
    // do it.
    env->exec(QStringLiteral("delete from YF_PYCKRY where PYCKBH=2"));
    env->exec(QStringLiteral("delete from BM_CKBM00 where CKBH00=2"));
    f->btnSave->click();
    EXPECT_EQ(count(QStringLiteral("数据已被其他电脑修改或删除，请刷新后重新操作！")), 1);
    // The rename of row 0 was not committed. The stored name is still the one from the first save.
    EXPECT_EQ(windowValue(1, "CKMC00"), QStringLiteral("一号窗"));  // not half a save
    // The reread list holds only window 1, with its stored name.
    EXPECT_EQ(column(f->mdlCK, "CKMC00"), (QStringList{"一号窗"}));
}

// Each case adds window 7 to the issuing category, with one correspondence link and one specialist
// link, and then tries to delete the chosen window.
TEST_F(AdminWindows, DeleteTable)
{
    struct Case {
        const char *name;
        int window;
        const char *before;
        // The cases that refuse the delete show their message without asking first, so no answer
        // is queued for them.
        int answer;             // answer to "是否删除该记录？", 0 when not asked
        const char *prompt;
        bool gone;
    } cases[] = {
        {"window with staff", 1, nullptr, 0, "该记录有关联记录不可删除", false},
        {"window held by a machine", 3, "update BM_CKBM00 set JQMC00='PC9', ZT0000='0' where CKBH00=3", 0,
         "该窗口已被\"PC9\"电脑打开，不可删除！", false},
        {"window with unfinished prescriptions", 4, nullptr, 0, "该窗口还有未完成的处方，不可删除！", false},
        {"free window with links", 7, nullptr, mzpy::mrYes, "是否删除该记录？", true},
        {"free window, answered No", 7, nullptr, mzpy::mrNo, "是否删除该记录？", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        env->exec(QStringLiteral("insert into BM_CKBM00 (CKBH00, BMBH00, CKMC00, FLAG00, ZT0000) values (7, 101, '07', "
                                 "'3', '2')"));
        env->exec(QStringLiteral("insert into BM_CKDY00 (SCKBH0, DCKBH0) values (2, 7)"));
        env->exec(QStringLiteral("insert into YF_ZKFYCK (BMBH00, FYCKBH) values (203, 7)"));
        if (c.before)
            env->exec(QString::fromUtf8(c.before));
        TfrmPY_CKRYWH *f = openStaffForm();
        ASSERT_TRUE(f);
        // Windows 1 and 2 belong to the default category. Windows 3, 4 and 7 are listed only after
        // switching to the issuing category.
        if (c.window != 1 && c.window != 2) {
            f->cmbCKLB->setCurrentIndex(1);
            f->CategoryChanged();
        }
        f->selectRow(f->grdCK, rowWhere(f->mdlCK, "CKBH00", QString::number(c.window)));
        // The answer is queued before the click, so the confirm prompt gets it.
        if (c.answer)
            prompts->queueAnswer(c.answer);
        f->btnDelete->click();
        EXPECT_EQ(count(QString::fromUtf8(c.prompt)), 1) << lastPrompt().toStdString();
        // windowValue returns an empty string when the row no longer exists, so isEmpty means the
        // window was deleted.
        EXPECT_EQ(windowValue(c.window, "CKBH00").isEmpty(), c.gone);
        if (c.window == 7) {
            const QString links = scalar("select (select count(*) from BM_CKDY00 where DCKBH0=7) || '/' || (select "
                                         "count(*) from YF_ZKFYCK where FYCKBH=7)");
            // A confirmed delete also removes window 7's correspondence and specialist links,
            // giving "0/0". A refused one leaves one of each, giving "1/1".
            EXPECT_EQ(links, c.gone ? "0/0" : "1/1");
            EXPECT_EQ(f->mdlCK->findRow(QStringLiteral("CKBH00"), QStringLiteral("7")) < 0, c.gone);
        }
    }
}

TEST_F(AdminWindows, StopAndClearIncludingAReviewWindow)
{
    env->exec(QStringLiteral("update BM_TYZD00 set MC0000='1' where ZDMC00='事前审方-事前审方系统'"));
    env->exec(QStringLiteral("insert into BM_CKBM00 (CKBH00, BMBH00, CKMC00, FLAG00, ZT0000, JQMC00, ISAUTO, IP0000, "
                             "CZY000) values (8, 101, '审方1', 'K', '0', 'PC8', '0', '10.0.0.8', 1001)"));
    // Window 1 is shown as opened by machine PC9 (state 0), which makes the stop and clear buttons
    // available.
    env->exec(QStringLiteral("update BM_CKBM00 set ZT0000='0', JQBH00='M9', JQMC00='PC9' where CKBH00=1"));
    TfrmPY_CKRYWH *f = openStaffForm();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->cmbCKLB->count(), 3);
    f->selectRow(f->grdCK, 0);
    EXPECT_TRUE(f->btnTZ->isVisibleTo(f));
    EXPECT_TRUE(f->btnQC->isVisibleTo(f));
    EXPECT_FALSE(f->btnQY->isVisibleTo(f));
    f->btnQC->click();
    // Clear empties the machine code and name but leaves the state at 0.
    EXPECT_EQ(windowValue(1, "JQBH00") + "/" + windowValue(1, "JQMC00") + "/" + windowValue(1, "ZT0000"), "//0");
    f->btnTZ->click();
    // Stop sets the state to 2. The enable button then appears, but disabled.
    EXPECT_EQ(windowValue(1, "ZT0000"), QStringLiteral("2"));
    EXPECT_TRUE(f->btnQY->isVisibleTo(f));
    EXPECT_FALSE(f->btnQY->isEnabled());
    // a review window is also handed back to automatic review
    f->cmbCKLB->setCurrentIndex(2);
    f->CategoryChanged();
    ASSERT_EQ(column(f->mdlCK, "CKBH00"), (QStringList{"8"}));
    f->btnTZ->click();
    // ifnull turns NULL into an empty string, so cleared columns compare alike whether they are
    // NULL or empty. The expected "2//1//" means state 2, ISAUTO 1, and the machine, IP and
    // operator cleared.
    EXPECT_EQ(scalar("select ZT0000||'/'||ifnull(JQMC00,'')||'/'||ISAUTO||'/'||ifnull(IP0000,'')||'/'||ifnull(CZY000,'') "
                     "from BM_CKBM00 where CKBH00=8"),
              "2//1//");
    EXPECT_TRUE(prompts->entries.isEmpty()) << lastPrompt().toStdString();
}

TEST_F(AdminWindows, PickListsWriteCodesAndNames)
{
    TfrmPY_CKRYWH *f = openStaffForm();
    ASSERT_TRUE(f);
    f->btnEdit->click();
    f->selectRow(f->grdCK, 0);
    // pick opens the list for a field, ticks exactly the items whose UserRole code is in codes,
    // and closes the list, which writes the choice into the row.
    auto pick = [&](const char *field, const QStringList &codes) {
        f->OpenPick(QString::fromLatin1(field));
        for (int i = 0; i < f->lstPick->count(); ++i) {
            QListWidgetItem *item = f->lstPick->item(i);
            item->setCheckState(codes.contains(item->data(Qt::UserRole).toString()) ? Qt::Checked : Qt::Unchecked);
        }
        f->ClosePick();
    };
    pick("CKLXMC", {"1", "3"});
    pick("YPDLMC", {"1", "3"});
    pick("CFDGSM", {"2"});
    // The cell shows the names of the ticked items joined by commas.
    EXPECT_EQ(f->mdlCK->text(0, QStringLiteral("CKLXMC")), QStringLiteral("普通窗口,专家窗口"));
    f->btnSave->click();
    // The three fields store codes in different forms: CKLXID joins them with no separator ("13"),
    // YPDLBH joins them with commas ("1,3"), and CFDGS0 holds the single code "2".
    EXPECT_EQ(scalar("select CKLXID||'/'||YPDLBH||'/'||CFDGS0 from BM_CKBM00 where CKBH00=1"), "13/1,3/2");
    // refilled: items 1 and 3 ticked, and any item whose code occurs in 13
    f->btnEdit->click();
    f->OpenPick(QStringLiteral("CKLXMC"));
    QStringList ticked;
    for (int i = 0; i < f->lstPick->count(); ++i)
        if (f->lstPick->item(i)->checkState() == Qt::Checked)
            ticked << f->lstPick->item(i)->data(Qt::UserRole).toString();
    EXPECT_EQ(ticked, (QStringList{"1", "3"}));
    f->ClosePick();
    // Cancel discards the edit mode that was opened only to reread the list.
    f->btnCancel->click();
}

TEST_F(AdminWindows, IssuingEmployeePickListKeepsOneEmployee)
{
    TfrmPY_CKRYWH *f = openStaffForm();
    ASSERT_TRUE(f);
    f->cmbCKLB->setCurrentIndex(1);  // "3|发药"
    f->CategoryChanged();
    ASSERT_EQ(column(f->mdlCK, "CKBH00"), (QStringList{"3", "4"}));
    f->btnEdit->click();
    f->OpenPick(QStringLiteral("FYR000"));
    ASSERT_GT(f->lstPick->count(), 2);
    // ticking one employee unticks the other
    for (int i : {0, 1}) {
        f->lstPick->item(i)->setCheckState(Qt::Checked);
        emit f->lstPick->itemClicked(f->lstPick->item(i));
    }
    EXPECT_EQ(f->lstPick->item(0)->checkState(), Qt::Unchecked);
    f->ClosePick();
    // The list keeps its items after ClosePick, so the code of the employee kept can still be read
    // back.
    const QString chosen = f->lstPick->item(1)->data(Qt::UserRole).toString();
    f->btnSave->click();
    EXPECT_EQ(windowValue(3, "FYR000"), chosen);
}

TEST_F(AdminWindows, IssuingStaffPageTakesTheEmployeeFromTheCodeLookup)
{
    TfrmPY_CKRYWH *f = openStaffForm();
    ASSERT_TRUE(f);
    f->pgcCKRYWH->setCurrentWidget(f->tsFYRY);
    ASSERT_EQ(column(f->mdlFYRY, "CKBH00"), (QStringList{"3", "4"}));
    auto fyrCell = [&] { return f->mdlFYRY->index(0, f->mdlFYRY->columnOf(QStringLiteral("FYR000"))); };
    // outside edit mode the space does nothing
    f->grdFYRY->setFocus();
    f->grdFYRY->setCurrentIndex(fyrCell());
    // Outside edit mode the space key leaves the lookup hidden.
    QTest::keyClick(f->grdFYRY, Qt::Key_Space);
    EXPECT_FALSE(f->edtFYRLookup->isVisibleTo(f));
    f->btnFYEdit->click();
    EXPECT_TRUE(f->issuingEditMode);
    // other keys in "发药人工号" do not type into it
    f->grdFYRY->setCurrentIndex(fyrCell());
    QTest::keyClick(f->grdFYRY, Qt::Key_7);
    // The key 7 is not typed into the cell: the cell still equals the stored value.
    EXPECT_EQ(f->mdlFYRY->text(0, QStringLiteral("FYR000")), windowValue(3, "FYR000"));
    // the space opens the employee lookup over the cell: the department's
    // employees by code, name, pinyin or wubi initials
    QTest::keyClick(f->grdFYRY, Qt::Key_Space);
    ASSERT_TRUE(f->edtFYRLookup->isVisibleTo(f));
    mzpy::TfrmInputHint *hint = f->edtFYRLookup->listWindow();
    ASSERT_TRUE(hint && hint->isVisible());
    EXPECT_EQ(f->edtFYRLookup->QueryOption.TableName, QStringLiteral("BM_YGBM00"));
    QStringList captions;
    for (int c = 0; c < hint->grdList->columnCount(); ++c)
        captions << hint->grdList->horizontalHeaderItem(c)->text();
    EXPECT_EQ(captions, (QStringList{"员工编码", "姓名", "拼音首码", "五笔首码"}));
    QTest::keyClicks(hint->edtInput, QStringLiteral("1003"));
    // Searching by code with "1003" narrows the hint list to one row before Return picks it.
    f->edtFYRLookup->InputFieldIndex = mzpy::svBM;
    hint->Requery();
    ASSERT_EQ(hint->grdList->rowCount(), 1);
    QTest::keyClick(hint->edtInput, Qt::Key_Return);
    // back in the grid on the fourth column, the employee in the row
    EXPECT_FALSE(f->edtFYRLookup->isVisibleTo(f));
    // Column 3 is the fourth column, the one after the looked-up employee.
    EXPECT_EQ(f->grdFYRY->currentIndex().column(), 3);
    EXPECT_EQ(f->mdlFYRY->text(0, QStringLiteral("FYR000")), QStringLiteral("1003"));
    EXPECT_EQ(f->mdlFYRY->text(0, QStringLiteral("ZWXM00")), QStringLiteral("王芳"));
    f->btnFYSave->click();
    EXPECT_EQ(windowValue(3, "FYR000"), QStringLiteral("1003"));
    EXPECT_FALSE(f->issuingEditMode);
    // a quote typed into the lookup is only text to find
    f->btnFYEdit->click();
    f->grdFYRY->setCurrentIndex(fyrCell());
    QTest::keyClick(f->grdFYRY, Qt::Key_Space);
    hint->edtInput->setText(QStringLiteral("'%"));
    // The quote and percent match no employee, so the hint list is empty rather than failing.
    EXPECT_EQ(hint->grdList->rowCount(), 0);
    QTest::keyClick(hint->edtInput, Qt::Key_Escape);
    // Escape closes the lookup without changing the cell.
    EXPECT_EQ(f->mdlFYRY->text(0, QStringLiteral("FYR000")), QStringLiteral("1003"));
}

TEST_F(AdminWindows, OpenedModallyWhileEmbeddedTheEmbeddedOneCloses)
{
    QPointer<TfrmPY_CKRYWH> embedded = openStaffForm();
    ASSERT_TRUE(embedded);
    int shown = 0;
    // The callback skips the embedded form and acts only on the modal one: it counts it, checks
    // its two windows and closes it with Exit.
    whenShown<TfrmPY_CKRYWH>([&](TfrmPY_CKRYWH *d) {
        if (d == embedded.data())
            return;
        ++shown;
        EXPECT_EQ(d->mdlCK->rowCount(), 2);
        d->btnExit->click();
    });
    TfrmPY_CKRYWH::ExecuteModal();
    EXPECT_EQ(shown, 1);
    // Pending events run here, so a deferred close or deletion of the embedded form takes effect
    // before the check.
    QApplication::processEvents();
    // QPointer becomes null if the embedded form was deleted, so either outcome counts as closed.
    EXPECT_TRUE(embedded.isNull() || embedded->IsClosed());
}
