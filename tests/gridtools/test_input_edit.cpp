// The code lookup field: the statement it builds for a typed text, and the
// picks a user makes in its list window, on the fixture's staff table.
#include "../workstation/WorkstationFixture.h"

#include "common/TInputEditBDE.h"

#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QTableWidget>
#include <QTest>

using namespace wstest;
using namespace mzpy;

namespace {

// Sets up a lookup on the staff table. FieldList comes in groups of four (field, caption, width,
// shown or not), and FieldNumber gives the count of groups, here 3. The Input* fields name the
// code, name, pinyin and wubi columns the search can use. RecordNumber 30 becomes the row cap, as
// Rownum<=30 or Top 30.
void staffLookup(TInputEditBDE *f)
{
    f->QueryOption.TableName = QStringLiteral("BM_YGBM00");
    f->QueryOption.FieldList = QStringList{"ZWXM00", "姓名", "80", "是", "YGBH00", "编码", "60", "是",
                                           "PYSM00", "拼音", "60", "否"};
    f->QueryOption.FieldNumber = 3;
    f->QueryOption.InputFieldBM = QStringLiteral("YGBH00");
    f->QueryOption.InputFieldMC = QStringLiteral("ZWXM00");
    f->QueryOption.InputFieldPYM = QStringLiteral("PYSM00");
    f->QueryOption.InputFieldWBM = QStringLiteral("WBSM00");
    f->QueryOption.RecordNumber = 30;
}

// One expected statement. mode, field, db, filter, order and pymContainsBm are set on the lookup,
// typed is passed to ListQuery, and sql and pattern are the statement and bound value it must
// produce.
struct QueryCase {
    const char *name;
    MatchMode mode;
    SearchField field;
    DataBaseTypes db;
    const char *typed;
    const char *filter;
    const char *order;
    bool pymContainsBm;
    const char *sql;
    const char *pattern;
};

class InputEdit : public WorkstationTest {};

}  // namespace

TEST_F(InputEdit, QueryTextTable)
{
    // Patterns by mode. pvXHPP matches from the start, so "ZS" becomes "zs%" in lower case. pvQHPP
    // matches anywhere, giving "%z%". pvWQPP matches characters in order, giving "%z%s%". With an
    // order, Oracle caps rows in an outer select after sorting; without one, Rownum is appended to
    // the where clause. Digits, or pymContainsBm, also search the code column, and the code is
    // sorted first.
    const QueryCase cases[] = {
        {"pinyin from the start", pvXHPP, svPYM, dvOracle, "ZS", "", "", false,
         "Select * from (select ZWXM00,YGBH00,PYSM00 from BM_YGBM00 where (PYSM00 Like :PATTERN) order by PYSM00) where "
         "Rownum<=30",
         "zs%"},
        {"digits also search the code", pvXHPP, svPYM, dvOracle, "123", "", "", false,
         "Select * from (select ZWXM00,YGBH00,PYSM00 from BM_YGBM00 where (PYSM00 Like :PATTERN or YGBH00 Like :PATTERN) "
         "order by YGBH00,PYSM00) where Rownum<=30",
         "123%"},
        {"anywhere, no order: rownum appended", pvQHPP, svMC, dvOracle, "张", "", "", false,
         "select ZWXM00,YGBH00,PYSM00 from BM_YGBM00 where (ZWXM00 Like :PATTERN) and Rownum<=30", "%张%"},
        {"characters in order", pvWQPP, svPYM, dvOracle, "zs", "", "", false,
         "select ZWXM00,YGBH00,PYSM00 from BM_YGBM00 where (PYSM00 Like :PATTERN) and Rownum<=30", "%z%s%"},
        {"all three codes", pvQHPP, svALL, dvOracle, "z", "", "", false,
         "select ZWXM00,YGBH00,PYSM00 from BM_YGBM00 where ( YGBH00 like :PATTERN or PYSM00 like :PATTERN or WBSM00 like "
         ":PATTERN )  and Rownum<=30",
         "%z%"},
        {"SQL Server: top, never rownum", pvQHPP, svPYM, dvSQL, "z", "", "", false,
         "select Top 30 ZWXM00,YGBH00,PYSM00 from BM_YGBM00 where (PYSM00 Like :PATTERN)", "%z%"},
        {"extra condition and order field", pvXHPP, svPYM, dvOracle, "z", "BMBH00=101", "XKH000", true,
         "Select * from (select ZWXM00,YGBH00,PYSM00 from BM_YGBM00 where (PYSM00 Like :PATTERN or YGBH00 Like :PATTERN) "
         "and ( BMBH00=101 )  order by XKH000,YGBH00,PYSM00) where Rownum<=30",
         "z%"},
    };
    for (const QueryCase &c : cases) {
        SCOPED_TRACE(c.name);
        TInputEditBDE f;
        staffLookup(&f);
        f.PPFX = c.mode;
        f.InputFieldIndex = c.field;
        f.DataBaseType = c.db;
        f.QueryOption.FilterStr = QString::fromUtf8(c.filter);
        f.OrderField = QString::fromUtf8(c.order);
        f.IsSRMPYMContainBM = c.pymContainsBm;
        oradb::Params p;
        // ListQuery puts the typed text only in the bound parameter, never in the statement, and
        // binds exactly one value.
        EXPECT_EQ(f.ListQuery(QString::fromUtf8(c.typed), &p), QString::fromUtf8(c.sql));
        ASSERT_EQ(p.size(), 1);
        EXPECT_EQ(p[0].second.toString(), QString::fromUtf8(c.pattern));
    }
    // a table name that is not an identifier never reaches a statement
    TInputEditBDE bad;
    staffLookup(&bad);
    bad.QueryOption.TableName = QStringLiteral("BM_YGBM00; drop table X");
    oradb::Params p;
    // The table name is checked before any statement is built, and a name that is not an
    // identifier throws DbError.
    EXPECT_THROW(bad.ListQuery(QStringLiteral("z"), &p), oradb::DbError);
}

TEST_F(InputEdit, PicksFromTheListWindow)
{
    ASSERT_TRUE(open());
    QWidget host;
    auto *f = new TInputEditBDE(&host);
    staffLookup(f);
    f->PPFX = pvXHPP;
    f->InputFieldIndex = svPYM;
    int enters = 0;
    QObject::connect(f, &QLineEdit::returnPressed, [&] { ++enters; });
    host.show();
    f->setFocus();
    // typing a letter opens the list with it in the input line
    QTest::keyClick(f, Qt::Key_Z);
    ASSERT_TRUE(f->listWindow() && f->listWindow()->isVisible());
    EXPECT_EQ(f->listWindow()->windowTitle(), QStringLiteral("辅助输入法提示"));
    EXPECT_EQ(f->listWindow()->edtInput->text(), QStringLiteral("z"));
    EXPECT_TRUE(f->text().isEmpty());
    QTest::keyClicks(f->listWindow()->edtInput, QStringLiteral("m"));
    // "zm" narrows the staff list to one row.
    ASSERT_EQ(f->listWindow()->grdList->rowCount(), 1);  // zm: 张明
    // Return picks that row. The field shows the first listed field, and Values holds every
    // FieldList column in order, the hidden pinyin included. returnPressed fires once.
    QTest::keyClick(f->listWindow()->edtInput, Qt::Key_Return);
    EXPECT_EQ(f->text(), QStringLiteral("张明"));
    EXPECT_EQ(f->Values, (QStringList{"张明", "1001", "zm"}));
    EXPECT_EQ(enters, 1);
    EXPECT_FALSE(f->listWindow()->isVisible());
    // Esc gives back the first value
    f->OpenList(QStringLiteral("z"));
    // Escape also picks the first row and emits returnPressed again, so enters reaches 2.
    QTest::keyClick(f->listWindow()->edtInput, Qt::Key_Escape);
    EXPECT_EQ(f->text(), QStringLiteral("张明"));
    EXPECT_EQ(enters, 2);
    // Ctrl+digit moves on from the row clicked last; a double click (after a click) picks
    f->InputFieldIndex = svBM;
    f->OpenList(QStringLiteral("10"));
    QTableWidget *list = f->listWindow()->grdList;
    ASSERT_GE(list->rowCount(), 3);
    // No row has been clicked yet, so Ctrl+2 takes row 2. Values[1] is the code column.
    QTest::keyClick(f->listWindow()->edtInput, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(f->Values.value(1), list->item(2, 1)->text());
    f->OpenList(QStringLiteral("10"));
    list = f->listWindow()->grdList;
    const QRect cell = list->visualItemRect(list->item(1, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    // The single click makes row 1 current, and the double click then picks it.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(f->Values.value(1), list->item(1, 1)->text());
    // Backspace clears the field and its values
    f->setFocus();
    // Backspace in the field empties both the text and Values.
    QTest::keyClick(f, Qt::Key_Backspace);
    EXPECT_TRUE(f->text().isEmpty());
    EXPECT_TRUE(f->Values.isEmpty());
}

TEST_F(InputEdit, EnterBhLooksUpDirectlyAndActAsEditNeverOpens)
{
    ASSERT_TRUE(open());
    QWidget host;
    auto *f = new TInputEditBDE(&host);
    staffLookup(f);
    // With EnterBh the typed code stays in the field and Return searches the code directly.
    f->EnterBh = true;
    f->InputFieldIndex = svBM;
    int enters = 0;
    QObject::connect(f, &QLineEdit::returnPressed, [&] { ++enters; });
    host.show();
    f->setFocus();
    QTest::keyClicks(f, QStringLiteral("1003"));
    EXPECT_FALSE(f->listWindow() && f->listWindow()->isVisible());  // digits stay in the field
    // "1003" matches one row, which is taken at once; Values[0] is its name.
    QTest::keyClick(f, Qt::Key_Return);
    EXPECT_EQ(f->Values.value(0), QStringLiteral("王芳"));
    EXPECT_EQ(enters, 1);
    // several rows: the Enter is swallowed and the list opens
    QTest::keyClick(f, Qt::Key_Backspace);
    QTest::keyClicks(f, QStringLiteral("10"));
    // "10" matches several rows, so the Enter is not passed on (enters stays 1) and the list opens
    // instead.
    QTest::keyClick(f, Qt::Key_Return);
    EXPECT_EQ(enters, 1);
    ASSERT_TRUE(f->listWindow() && f->listWindow()->isVisible());
    f->listWindow()->hide();

    auto *plain = new TInputEditBDE(&host);
    staffLookup(plain);
    // ActAsEdit makes the field a plain line edit. Quotes and # stay as typed, and no list window
    // is ever created.
    plain->ActAsEdit = true;
    plain->setFocus();
    QTest::keyClicks(plain, QStringLiteral("a'b#"));
    EXPECT_EQ(plain->text(), QStringLiteral("a'b#"));
    EXPECT_EQ(plain->listWindow(), nullptr);
}

TEST_F(InputEdit, ListWindowMenusMemoColoursAndInputMethod)
{
    ASSERT_TRUE(open());
    env->exec(QStringLiteral("create table T_LOOKUP (BH text, MC text, PY text, WB text, BZ text, YS integer, BJ integer)"));
    env->exec(QStringLiteral("insert into T_LOOKUP values ('01', '甲', 'ja', 'jb', '第一行的说明', 255, 0), "
                             "('02', '乙', 'yi', 'yb', '第二行', 0, 65280)"));
    QWidget host;
    auto *f = new TInputEditBDE(&host);
    f->QueryOption.TableName = QStringLiteral("T_LOOKUP");
    f->QueryOption.FieldList = QStringList{"BH", "编码", "40", "是", "MC", "名称", "60", "是"};
    f->QueryOption.FieldNumber = 2;
    f->QueryOption.InputFieldBM = QStringLiteral("BH");
    f->QueryOption.InputFieldMC = QStringLiteral("MC");
    f->QueryOption.InputFieldPYM = QStringLiteral("PY");
    f->QueryOption.InputFieldWBM = QStringLiteral("WB");
    f->QueryOption.MemoFieldName = QStringLiteral("BZ");
    f->QueryOption.DisplayMemo = true;
    f->QueryOption.ColorFieldName = QStringLiteral("YS");
    f->QueryOption.BackColorFieldName = QStringLiteral("BJ");
    f->PPFX = pvXHPP;
    f->InputFieldIndex = svBM;
    // the memo and colour columns follow the shown ones in the statement
    oradb::Params p;
    // After the shown fields the statement adds the memo, text colour and background colour
    // columns, in that order.
    EXPECT_TRUE(f->ListQuery(QStringLiteral("0"), &p).startsWith(QStringLiteral("Select * from (select BH,MC,BZ,YS,BJ from T_LOOKUP")));
    host.show();
    f->OpenList(QStringLiteral("0"));
    TfrmInputHint *hint = f->listWindow();
    ASSERT_TRUE(hint && hint->isVisible());
    ASSERT_EQ(hint->grdList->rowCount(), 2);
    // The list shows only the FieldNumber columns; the three extra columns feed the memo box and
    // the colours.
    EXPECT_EQ(hint->grdList->columnCount(), 2);  // memo and colours are not list columns
    // the memo of the current row under the list
    EXPECT_TRUE(hint->memMemo->isVisible());
    EXPECT_EQ(hint->memMemo->toPlainText(), QStringLiteral("第一行的说明"));
    hint->grdList->setCurrentCell(1, 0);
    EXPECT_EQ(hint->memMemo->toPlainText(), QStringLiteral("第二行"));
    // colour numbers (red in the low byte) other than 0 colour text and background
    EXPECT_EQ(hint->grdList->item(0, 1)->foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(hint->grdList->item(0, 1)->background().style(), Qt::NoBrush);
    EXPECT_EQ(hint->grdList->item(1, 0)->background().color(), QColor(0, 255, 0));
    EXPECT_EQ(hint->grdList->item(1, 0)->foreground().style(), Qt::NoBrush);

    // the search field: its menu picks one, its button (Ctrl+M) cycles
    ASSERT_EQ(hint->mnuField->actions().size(), 5);
    EXPECT_EQ(hint->btnField->text(), QStringLiteral("编码"));
    EXPECT_EQ(hint->btnField->toolTip(), QStringLiteral("切换输入码(CTRL+M)"));
    hint->mnuField->actions().at(1)->trigger();  // 名称
    EXPECT_EQ(f->InputFieldIndex, svMC);
    EXPECT_EQ(hint->btnField->text(), QStringLiteral("名称"));
    EXPECT_TRUE(hint->mnuField->actions().at(1)->isChecked());
    // names are typed through the input method, codes and initials are not
    EXPECT_TRUE(hint->edtInput->testAttribute(Qt::WA_InputMethodEnabled));
    hint->edtInput->setText(QStringLiteral("乙"));
    ASSERT_EQ(hint->grdList->rowCount(), 1);
    // The button and Ctrl+M both step to the next search field: name, then pinyin, then wubi.
    hint->btnField->click();  // name -> pinyin
    EXPECT_EQ(f->InputFieldIndex, svPYM);
    EXPECT_FALSE(hint->edtInput->testAttribute(Qt::WA_InputMethodEnabled));
    QTest::keyClick(hint->edtInput, Qt::Key_M, Qt::ControlModifier);  // pinyin -> wubi
    EXPECT_EQ(f->InputFieldIndex, svWBM);
    // the matching mode likewise, and the list follows it
    ASSERT_EQ(hint->mnuMode->actions().size(), 3);
    hint->edtInput->setText(QStringLiteral("b"));
    // The wubi codes are jb and yb, so matching "b" from the start finds nothing, while full fuzzy
    // matching finds both.
    EXPECT_EQ(hint->grdList->rowCount(), 0);  // from the start: no wubi code starts with b
    hint->mnuMode->actions().at(2)->trigger();  // 完全模糊匹配
    EXPECT_EQ(f->PPFX, pvWQPP);
    EXPECT_EQ(hint->btnMode->text(), QStringLiteral("完全模糊匹配"));
    EXPECT_EQ(hint->grdList->rowCount(), 2);
    // The mode button and Ctrl+P cycle the three modes: full fuzzy, then from the start, then
    // anywhere.
    hint->btnMode->click();  // 完全 -> 向后
    EXPECT_EQ(f->PPFX, pvXHPP);
    QTest::keyClick(hint->edtInput, Qt::Key_P, Qt::ControlModifier);  // 向后 -> 前后
    EXPECT_EQ(f->PPFX, pvQHPP);
    // a pick keeps every column of the row, in statement order
    hint->edtInput->setText(QStringLiteral("jb"));
    ASSERT_EQ(hint->grdList->rowCount(), 1);
    QTest::keyClick(hint->edtInput, Qt::Key_Return);
    // Values follows statement order, memo and colour numbers included. The field text is the
    // first listed field, the code "01".
    EXPECT_EQ(f->Values, (QStringList{"01", "甲", "第一行的说明", "255", "0"}));
    EXPECT_EQ(f->text(), QStringLiteral("01"));
}
