// The grid filter: conditions evaluated on the rows of a query, the dialog
// on the workstation's lists, templates and default filters of a department.
#include "../workstation/WorkstationFixture.h"

#include "common/GridFilter.h"
#include "common/TInputEditBDE.h"
#include "common/ufrmDBGridFilter.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using namespace wstest;
using namespace mzpy;

namespace {

// Resets the filter state that outlives a workstation. The active conditions and the loaded
// templates are reached through accessors returning shared objects. Without clearing them, a later
// test's dialog would open with this test's confirmed conditions or another department's
// templates.
class GridFilter : public WorkstationTest {
protected:
    void TearDown() override
    {
        ActiveFilterConditions().clear();
        FilterTemplates().department = -1;  // read again by the next test's session
        FilterTemplates().items.clear();
        WorkstationTest::TearDown();
    }
    // Runs the workstation's "过滤" on a list and acts on the dialog.
    int filterList(TfrmPY_MZPYXT *w, QTableView *grid, std::function<void(TfrmDBGridFilter *)> act)
    {
        // The "过滤" button acts on the list that took focus last. A FocusIn is delivered straight
        // to the chosen grid so that btnGL filters it and not some other list.
        QFocusEvent in(QEvent::FocusIn);
        QApplication::sendEvent(grid, &in);  // the list entered last
        int shown = 0;
        // The handler is registered before the click so that it catches the dialog that click
        // opens. The returned count is 1 when the dialog opened once and 0 when it never appeared.
        whenShown<TfrmDBGridFilter>([&](TfrmDBGridFilter *d) {
            ++shown;
            act(d);
        });
        w->btnGL->click();
        return shown;
    }
    // Picks the field, operator and relation by their visible captions through findText. An
    // unknown field caption gives index -1, which the assertion reports with the caption. Being a
    // gtest ASSERT in a void function, it returns from setRow only, not from the test. The
    // relation defaults to "并且" (and).
    static void setRow(TframeDBGridFilter *r, const char *caption, const char *op, const QString &value,
                       const char *relation = "并且")
    {
        r->cbbFieldName->setCurrentIndex(r->cbbFieldName->findText(QString::fromUtf8(caption)));
        ASSERT_GE(r->cbbFieldName->currentIndex(), 0) << caption;
        r->cbbOperType->setCurrentIndex(r->cbbOperType->findText(QString::fromUtf8(op)));
        r->cbbFieldValue->setText(value);
        r->cbbRelaType->setCurrentIndex(r->cbbRelaType->findText(QString::fromUtf8(relation)));
    }
    // Collects the text of one field for every model row, in model order, with row numbers 0 to
    // rowCount()-1.
    QStringList column(WsListModel *m, const char *field)
    {
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->text(r, QString::fromLatin1(field));
        return out;
    }
};

// One entry of the evaluation table. The conditions are evaluated in sequence, each relation
// joining a condition to the next one. accept is the expected verdict on row 0.
struct EvalCase {
    const char *name;
    QVector<TMyFilterItem> conditions;
    bool accept;
};

}  // namespace

TEST_F(GridFilter, EvaluationTable)
{
    ASSERT_TRUE(open());
    // The single row holds values picked for the cases below: a number just above 1, lower- and
    // mixed-case texts, a Chinese character, a null, a blob and a date written as digits.
    env->exec(QStringLiteral("create table T_FILTER (N numeric, T text, U text, Z text, E text, B blob, D text)"));
    env->exec(QStringLiteral("insert into T_FILTER values (1.00005, 'b', 'ABC', '张', null, x'00', '20250305')"));
    TQuery q;
    q.setSql(QStringLiteral("select * from T_FILTER"));
    q.open();
    // ColumnFilterType classifies each column by the query's result. The asserts pin numeric to
    // Number, text to Text and blob to Other, and the case table relies on these three.
    const FilterType number = ColumnFilterType(q, q.data().columnIndex(QStringLiteral("N")));
    const FilterType text = ColumnFilterType(q, q.data().columnIndex(QStringLiteral("T")));
    const FilterType blob = ColumnFilterType(q, q.data().columnIndex(QStringLiteral("B")));
    ASSERT_EQ(number, FilterType::Number);
    ASSERT_EQ(text, FilterType::Text);
    ASSERT_EQ(blob, FilterType::Other);
    EXPECT_EQ(ColumnFilterType(q, q.data().columnIndex(QStringLiteral("D"))), FilterType::Text);  // dates are texts
    // Builds a condition in field, operator, value, relation, type order, with "并且" as the default
    // relation.
    auto c = [](const char *field, const char *op, const char *value, FilterType type, const char *rel = "并且") {
        return TMyFilterItem{QString::fromLatin1(field), QString::fromUtf8(op), QString::fromUtf8(value),
                             QString::fromUtf8(rel), type};
    };
    // Worked numbers: |1.00005 - 1| = 0.00005 is within 0.0001, so the values count as equal.
    // |1.00005 - 1.0002| = 0.00015 is not. "abc" reads as 0, so 1.00005 > 0 holds. In the grouped
    // cases "或者" binds tighter than "并且". For example, x=b false, and, (y=b false or ABC=abc true)
    // gives false and true, which is false.
    const EvalCase cases[] = {
        {"number equal within 0.0001", {c("N", "等于", "1", number)}, true},
        {"number equal beyond it", {c("N", "等于", "1.0002", number)}, false},
        {"abc as a number is 0", {c("N", "大于", "abc", number)}, true},
        {"number less-equal", {c("N", "小等于", "1", number)}, true},
        {"text greater: b > B", {c("T", "大于", "B", text)}, true},
        {"text greater: A < b", {c("T", "小于", "A", text)}, false},
        {"text equal ignores case", {c("U", "等于", "abc", text)}, true},
        {"GBK byte order: 张 > 李", {c("Z", "大于", "李", text)}, true},
        {"contains ignoring case", {c("U", "包含", "bc", text)}, true},
        {"does not start with", {c("U", "不以..开头", "a", text)}, false},
        {"ends with", {c("D", "以..结尾", "0305", text)}, true},
        {"null", {c("E", "为空", "", text)}, true},
        {"not null", {c("E", "不为空", "", text)}, false},
        {"a blob accepts", {c("B", "等于", "x", blob)}, true},
        {"a missing field accepts", {c("NOPE", "等于", "x", text)}, true},
        {"(false or true) and true", {c("T", "等于", "x", text, "或者"), c("T", "等于", "b", text), c("U", "等于", "abc", text)}, true},
        {"(false or false) and true", {c("T", "等于", "x", text, "或者"), c("T", "等于", "y", text), c("U", "等于", "abc", text)}, false},
        {"false and (false or true)", {c("T", "等于", "x", text), c("T", "等于", "y", text, "或者"), c("U", "等于", "abc", text)}, false},
        {"true and (false or true)", {c("T", "等于", "b", text), c("T", "等于", "y", text, "或者"), c("U", "等于", "abc", text)}, true},
    };
    for (const EvalCase &e : cases) {
        SCOPED_TRACE(e.name);
        // Every case is judged on row 0. SCOPED_TRACE adds the case name to any failure inside
        // this iteration.
        EXPECT_EQ(AcceptRow(q, q.rowAt(0), e.conditions), e.accept);
    }
}

TEST_F(GridFilter, ColumnTypesComeFromTheSchema)
{
    ASSERT_TRUE(open());
    // The declared types include varchar2, number, date and blob. The expected lists show date
    // classified as Text and blob as Other.
    env->exec(QStringLiteral("create table T_TYPES (K varchar2(10), N number(10,2), I integer, D date, B blob)"));
    env->exec(QStringLiteral("create view V_TYPES as select K, N, I from T_TYPES"));
    struct Case {
        const char *name;
        const char *sql;
        QVector<FilterType> types;  // with rows, and on an empty result
    } cases[] = {
        {"table columns", "select K, N, I, D, B from T_TYPES",
         {FilterType::Text, FilterType::Number, FilterType::Number, FilterType::Text, FilterType::Other}},
        {"through a view", "select * from V_TYPES", {FilterType::Text, FilterType::Number, FilterType::Number}},
        {"computed: by their values", "select K || '' X, I + 1 Y, nvl(K, 'a') Z from T_TYPES",
         {FilterType::Text, FilterType::Number, FilterType::Text}},
    };
    // The cases run first on the empty table, then with rows. Table and view columns must
    // therefore get the same types whether or not any value exists.
    for (bool filled : {false, true}) {
        // The second row leaves N, D and B null, so classification must hold up with nulls in the
        // data.
        if (filled)  // a text column of digits only, a number column
            env->exec(QStringLiteral("insert into T_TYPES values ('0123', 5, 7, '20250305', x'00'), ('45', null, 8, "
                                     "null, null)"));
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (filled ? " (rows)" : " (empty)"));
            TQuery q;
            q.setSql(QString::fromUtf8(c.sql));
            q.open();
            QVector<FilterType> got;
            for (int i = 0; i < q.data().columns.size(); ++i)
                got << ColumnFilterType(q, i);
            // ColumnFilterType is still called on the empty computed columns above, so it must not
            // fail there. Only the comparison is skipped.
            if (!filled && QByteArray(c.name).startsWith("computed"))
                continue;  // nothing to tell by
            EXPECT_EQ(got, c.types);
        }
    }
    // the digits of a text column compare as text: '0123' is not 123
    TQuery q;
    // Ordering by K as text puts '0123' before '45', so row 0 is the digits-only text.
    q.setSql(QStringLiteral("select K, N from T_TYPES order by K"));
    q.open();
    ASSERT_EQ(q.recordCount(), 2);
    auto c = [](const char *field, const char *op, const char *value, FilterType type) {
        return TMyFilterItem{QString::fromLatin1(field), QString::fromUtf8(op), QString::fromUtf8(value),
                             QString::fromUtf8("并且"), type};
    };
    EXPECT_EQ(oradb::valueText(q.rowAt(0)[0]), QStringLiteral("0123"));
    // Compared as text, "0123" differs from "123". A numeric comparison would have accepted the
    // row.
    EXPECT_FALSE(AcceptRow(q, q.rowAt(0), {c("K", "等于", "123", ColumnFilterType(q, 0))}));
    EXPECT_TRUE(AcceptRow(q, q.rowAt(0), {c("K", "小于", "1", ColumnFilterType(q, 0))}));  // as text: "0123" < "1"
    // N was stored as 5 in a number(10,2) column. "5.00" matches it because Number columns compare
    // by value.
    EXPECT_TRUE(AcceptRow(q, q.rowAt(0), {c("N", "等于", "5.00", ColumnFilterType(q, 1))}));
}

TEST_F(GridFilter, WorkstationListFiltersInMemoryAndRestores)
{
    TfrmPY_MZPYXT *w = open();
    ASSERT_TRUE(w);
    // More than three rows are needed so that a filter can visibly leave some out.
    const QStringList all = listed(w->mdlDP);
    ASSERT_GT(all.size(), 3);
    int statements = 0;
    EXPECT_EQ(filterList(w, w->grdDP,
                         [&](TfrmDBGridFilter *d) {
                             EXPECT_EQ(d->objectName(), QStringLiteral("frmDBGridFilter"));
                             // A fresh dialog offers exactly one row, and its delete button is
                             // disabled so the last row cannot be removed.
                             ASSERT_EQ(d->shownRows().size(), 1);
                             EXPECT_FALSE(d->shownRows()[0]->btnDelete->isEnabled());
                             setRow(d->shownRows()[0], "性别", "等于", QStringLiteral("女"));
                             d->btnOK->click();
                         }),
              1);
    Q_UNUSED(statements);
    QStringList women;
    // Every row left after the filter must be female, and at least one must remain.
    for (int r = 0; r < w->mdlDP->rowCount(); ++r) {
        EXPECT_EQ(w->mdlDP->text(r, QStringLiteral("XB0000")), QStringLiteral("女"));
        women << w->mdlDP->text(r, QStringLiteral("CFLSH0")).right(2);
    }
    ASSERT_FALSE(women.isEmpty());
    EXPECT_LT(women.size(), all.size());
    // The footer count follows the filtered rows, not the full list.
    EXPECT_TRUE(w->lblDPFooter->text().startsWith(QStringLiteral("合计: %1 张").arg(women.size())))
        << w->lblDPFooter->text().toStdString();
    // the next opening shows the confirmed condition; 还原 shows every row again
    filterList(w, w->grdDP, [](TfrmDBGridFilter *d) {
        ASSERT_EQ(d->shownRows().size(), 1);
        EXPECT_EQ(d->shownRows()[0]->cbbFieldValue->text(), QStringLiteral("女"));
        d->btnRestore->click();
    });
    EXPECT_EQ(listed(w->mdlDP), all);
    // filtering another list clears this one's filter; a rebuild clears it too
    filterList(w, w->grdDP, [](TfrmDBGridFilter *d) { d->btnOK->click(); });
    ASSERT_LT(w->mdlDP->rowCount(), all.size());
    // Opening the filter on grdDF, even when cancelled, restores every row of grdDP.
    filterList(w, w->grdDF, [](TfrmDBGridFilter *d) { d->btnCancel->click(); });
    EXPECT_EQ(listed(w->mdlDP), all);
    filterList(w, w->grdDP, [](TfrmDBGridFilter *d) { d->btnOK->click(); });
    // A rebuild of the lists drops the in-memory filter as well.
    w->RefreshTick();
    EXPECT_EQ(listed(w->mdlDP), all);
}

TEST_F(GridFilter, RowsValidationAndLayout)
{
    TfrmPY_MZPYXT *w = open();
    ASSERT_TRUE(w);
    filterList(w, w->grdDP, [this](TfrmDBGridFilter *d) {
        // Each AddRow appends an empty row. The third is left without a field so that validation
        // can refuse it.
        TframeDBGridFilter *second = d->AddRow();
        TframeDBGridFilter *third = d->AddRow();
        setRow(d->shownRows()[0], "姓名", "包含", QStringLiteral("王"), "或者");
        setRow(second, "姓名", "包含", QStringLiteral("李"), "并且");
        // Row 1 joined to row 2 by "或者" is drawn as one bracketed group. The three labels together
        // read exactly ┐┘.
        EXPECT_EQ(d->shownRows()[0]->lblGroup->text() + second->lblGroup->text() + third->lblGroup->text(),
                  QStringLiteral("┐┘"));
        // Only the last row offers the add button.
        EXPECT_FALSE(d->shownRows()[0]->btnAdd->isVisible() && d->shownRows()[0]->btnAdd->isVisibleTo(d));
        EXPECT_TRUE(third->btnAdd->isVisibleTo(d));
        // the third row has no column: refused; then deleted, the dialog confirms
        d->btnOK->click();
        // The refusal names the offending row counted from 1.
        EXPECT_EQ(count(QStringLiteral("第 3 过滤项的<列名>不能为空")), 1);
        third->btnDelete->click();
        EXPECT_EQ(d->shownRows().size(), 2);
        // Deleting a row renumbers the rest, and the second row stays number 2.
        EXPECT_EQ(second->lblNo->text(), QStringLiteral("2"));
        d->btnOK->click();
    });
    // The "or" pair must hold on every remaining row: each name contains 王 or 李.
    for (int r = 0; r < w->mdlDP->rowCount(); ++r) {
        const QString name = w->mdlDP->text(r, QStringLiteral("BRXM00"));
        EXPECT_TRUE(name.contains(QStringLiteral("王")) || name.contains(QStringLiteral("李"))) << name.toStdString();
    }
}

TEST_F(GridFilter, TemplatesAndTheDefaultFilterOfADepartment)
{
    TfrmPY_MZPYXT *w = open();
    ASSERT_TRUE(w);
    filterList(w, w->grdDP, [this](TfrmDBGridFilter *d) {
        // The value mixes a single quote, a percent sign and a double quote, to check that it is
        // stored and read back verbatim.
        setRow(d->shownRows()[0], "姓名", "包含", QStringLiteral("王'%\""));
        prompts->queueInput(QStringLiteral("一二三四五六七八九十一"));  // 22 bytes
        // The name limit counts bytes, not characters: 11 characters make 22 bytes, over the 20
        // allowed, so the save is refused with its message.
        EXPECT_FALSE(d->DoSaveTemplate());
        EXPECT_EQ(count(QStringLiteral("模板名称不能大于20个字符长度！")), 1);
        prompts->queueInput(QStringLiteral("女病人'模板"));
        EXPECT_TRUE(d->DoSaveTemplate());
        EXPECT_EQ(count(QStringLiteral("模板保存成功")), 1);
        EXPECT_EQ(d->cbbTemplate->count(), 1);
        // Ticking the default box and confirming also stores the rows as this department's default
        // filter.
        d->chkDefault->setChecked(true);
        d->btnOK->click();
    });
    // Two template headers now exist, both for department 101: category 0 under the fixed default
    // name and category 1 under the typed name. group_concat over the ordered subquery lists them
    // by category.
    EXPECT_EQ(scalar("select group_concat(MBLB00 || ':' || MBMC00 || ':' || CTNAME || ':' || GDNAME || ':' || BMBH00) from "
                     "(select * from XT_GLMB00 order by MBLB00)"),
              "0:默认查询条件:frmPY_MZPYXT:grdDP:101,1:女病人'模板:frmPY_MZPYXT:grdDP:101");
    // Each header keeps its own copy of the row value, unchanged.
    EXPECT_EQ(scalar("select group_concat(ZDZ000) from XT_GLMBMX"), "王'%\",王'%\"");
    // a new workstation takes the default filter
    OperateDllNormalForm(0, 2, "");
    // Forces the templates to be read again for the new session, as TearDown does.
    FilterTemplates().department = -1;
    w = open();
    ASSERT_TRUE(w);
    filterList(w, w->grdDP, [](TfrmDBGridFilter *d) {
        ASSERT_EQ(d->shownRows().size(), 1);
        EXPECT_EQ(d->shownRows()[0]->cbbFieldValue->text(), QStringLiteral("王'%\""));
        // the template replaces the rows; deleting it asks first
        d->cbbTemplate->setCurrentIndex(0);
        // ChooseTemplate replaces the dialog's rows with the chosen template's rows, here one.
        d->ChooseTemplate(0);
        EXPECT_EQ(d->shownRows().size(), 1);
        d->btnCancel->click();
    });
    // another department's session lists none of them
    OperateDllNormalForm(0, 2, "");
    // The session now belongs to department 102, whose templates are stored separately from 101's.
    host.department(102, QStringLiteral("门诊中药房"));
    w = open(QStringLiteral("5"), QStringLiteral("6"));
    ASSERT_TRUE(w);
    filterList(w, w->grdDP, [](TfrmDBGridFilter *d) {
        // Nothing from department 101 is offered, and the row opens blank instead of with the
        // default value.
        EXPECT_EQ(d->cbbTemplate->count(), 0);
        EXPECT_TRUE(d->shownRows()[0]->cbbFieldValue->text().isEmpty());
        d->btnCancel->click();
    });
}

TEST_F(GridFilter, ACodedColumnOffersItsLookupForTheValue)
{
    TfrmPY_MZPYXT *w = open();
    ASSERT_TRUE(w);
    filterList(w, w->grdDP, [](TfrmDBGridFilter *d) {
        TframeDBGridFilter *r = d->shownRows()[0];
        // For 性别 the value stays the plain text box, since the lookup edit is hidden.
        setRow(r, "性别", "等于", QString());
        EXPECT_FALSE(r->edtFieldValue->isVisibleTo(r));
        // 调剂人 is a coded column: its value is entered through a lookup on the staff table, which
        // replaces the text box.
        setRow(r, "调剂人", "等于", QString());
        ASSERT_TRUE(r->edtFieldValue->isVisibleTo(r));
        EXPECT_FALSE(r->cbbFieldValue->isVisibleTo(r));
        EXPECT_EQ(r->edtFieldValue->QueryOption.TableName, QStringLiteral("BM_YGBM00"));
        // a plain text box until the space bar opens the list
        r->edtFieldValue->setFocus();
        // Typed letters stay in the field without opening the list. Only the space bar opens it,
        // with the typed "zm" as its search text.
        QTest::keyClicks(r->edtFieldValue, QStringLiteral("zm"));
        EXPECT_FALSE(r->edtFieldValue->listWindow());
        QTest::keyClick(r->edtFieldValue, Qt::Key_Space);
        ASSERT_TRUE(r->edtFieldValue->listWindow() && r->edtFieldValue->listWindow()->isVisible());
        QTest::keyClick(r->edtFieldValue->listWindow()->edtInput, Qt::Key_Return);
        // Return in the list takes its first row. For "zm" in the staff table that row is 张明.
        EXPECT_EQ(r->valueText(), QStringLiteral("张明"));
        d->btnCancel->click();
    });
}
