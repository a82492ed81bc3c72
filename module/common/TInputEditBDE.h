// The code lookup field: the user types the start of a code, a name or its
// pinyin or wubi initials; the list window "辅助输入法提示" shows matching
// rows of a configured table, and a pick fills the field and its values.
// What the user types is bound, never pasted into the statement; the table
// and column names of the settings must be plain identifiers, and the extra
// condition (FilterStr) is trusted configuration.
#pragma once

#include "Session.h"
#include "db/OraConnection.h"

#include <QColor>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>

class QLabel;
class QMenu;
class QPlainTextEdit;
class QTableWidget;
class QToolButton;

namespace mzpy {

enum DataBaseTypes { dvOracle, dvSQL, dvOther };

struct TQueryOption {
    int RecordNumber = 30;
    QString TableName;
    QStringList FieldList;   // four lines per column: field, caption, width, "是" when shown
    int FieldNumber = 0;
    QString FilterStr;
    QString MemoFieldName;
    bool DisplayMemo = false;
    QString ColorFieldName, BackColorFieldName;
    QString InputFieldBM, InputFieldMC, InputFieldPYM, InputFieldWBM;
};

class TInputEditBDE;

// The list window: the input line, the current row's first value, the
// search field and matching mode (each a button with its menu), the rows,
// and the memo of the current row when the field shows one.
class TfrmInputHint : public QWidget {
    Q_OBJECT
public:
    explicit TfrmInputHint(TInputEditBDE *field);
    QLineEdit *edtInput;
    QLabel *lblCurrent;
    QLabel *lblMode;
    QToolButton *btnField;   // "切换输入码(CTRL+M)", menu mnuField
    QToolButton *btnMode;    // "切换匹配方向(CTRL+P)", menu mnuMode
    QMenu *mnuField, *mnuMode;
    QTableWidget *grdList;
    QPlainTextEdit *memMemo; // the memo column of the current row
    oradb::ResultSet rows;
    void Requery();
    void ShowMode();
    void SetSearchField(SearchField field);
    void SetMatchMode(MatchMode mode);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void showMemo(int row);
    QPointer<TInputEditBDE> m_field;
    int m_lastClicked = 0;
};

class TInputEditBDE : public QLineEdit {
    Q_OBJECT
public:
    explicit TInputEditBDE(QWidget *parent = nullptr);
    ~TInputEditBDE() override;

    QString DataBaseName = QStringLiteral("His_DB");
    DataBaseTypes DataBaseType = dvOracle;
    MatchMode PPFX = pvXHPP;
    SearchField InputFieldIndex = svPYM;
    TQueryOption QueryOption;
    bool EnterBh = false;
    bool ActAsEdit = false;
    int DispWinWidth = 0;
    bool DispWinAutoFitColWidth = true;
    QString OrderField;
    bool NeedOffSetShow = true;
    bool KeySpaceMakeChoice = false;
    bool IsSRMPYMContainBM = false;

    // The picked row: every column as trimmed text, in query order.
    QStringList Values;

    // The list query for a typed text (binds in *params). ordered: the
    // direct lookup always orders. Throws DbError for a table or column
    // name that is not a plain identifier.
    QString ListQuery(const QString &typed, oradb::Params *params, bool ordered = false) const;
    static QString Pattern(const QString &typed, MatchMode mode);

    // Opens the list with a text in its input line.
    void OpenList(const QString &text);
    TfrmInputHint *listWindow() const { return m_list; }
    // Where the memo, text colour and background colour columns stand in a
    // row of the list query (-1 when it has none).
    int MemoColumn() const;
    int ColorColumn() const;
    int BackColorColumn() const;
    // A colour column's value: a colour number (0x00BBGGRR) other than 0.
    static bool ColourOf(const QVariant &value, QColor *colour);

    // Takes a row of the list window as the pick.
    void Pick(int row);
    // Enter with EnterBh: a single row found for the text becomes the pick.
    bool DirectLookup();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    friend class TfrmInputHint;
    void sendEnter();
    TfrmInputHint *m_list = nullptr;
    bool m_picked = false;
};

}  // namespace mzpy
