/*
 * Implements a lookup field whose typed text drives a popup list of dictionary rows read with a
 * generated SQL statement. TInputEditBDE filters keys, opens its TfrmInputHint on typing (or on
 * Enter when EnterBh is set), and builds the statement in ListQuery from QueryOption, the search
 * field InputFieldIndex and the match mode PPFX. The popup re-runs that statement on each edit of
 * its own input box and hands the chosen row back through Pick, which fills Values, copies column
 * 0 into the field and sends a synthetic Return. m_picked records whether the current text came
 * from a pick or a unique direct match; user edits clear it.
 */
#include "TInputEditBDE.h"

#include "host/uDLLDM.h"

#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QInputMethod>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QToolButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

namespace mzpy {

namespace {
QString S(const char *utf8) { return QString::fromUtf8(utf8); }

// A table or column name of the settings: pasted into the statement, so it
// must be a plain (optionally qualified) identifier.
QString identifier(const QString &name)
{
    // Accepts a name or a qualified name.name; anything with spaces, quotes or operators throws
    // DbError, so ListQuery fails before any statement reaches the database.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_$#]*(\\.[A-Za-z_][A-Za-z0-9_$#]*)?$"));
    const QString n = name.trimmed();
    if (!plain.match(n).hasMatch())
        throw oradb::DbError(S("辅助输入的表名或列名无效: ") + name);
    return n;
}

bool digitsOnly(const QString &t)
{
    // Empty text counts as not numeric, so an empty entry never adds the code column to the
    // search.
    if (t.isEmpty())
        return false;
    for (QChar c : t)
        if (!c.isDigit())
            return false;
    return true;
}

// Whether the first list column is shown in bold (read once a session).
bool firstColumnBold()
{
    // -1 means not yet read; a failed read is cached as 0 too, so the table is asked at most once
    // per run.
    static int bold = -1;
    if (bold < 0) {
        try {
            const oradb::ResultSet rs = Db().select(
                QStringLiteral("select substrb(value0,1,1) from xt_xtcs00 where name00='XT_SRFSLXSCT'"));
            // Only a first character Y turns bold on; no row or any other value leaves it off.
            bold = !rs.rows.isEmpty() && oradb::valueText(rs.rows[0][0]) == QLatin1String("Y") ? 1 : 0;
        } catch (const oradb::DbError &) {
            bold = 0;
        }
    }
    return bold == 1;
}

const char *const kFieldNames[] = {"编码", "名称", "拼音", "五笔", "全部"};
const char *const kModeNames[] = {"向后模糊匹配", "前后模糊匹配", "完全模糊匹配"};
}  // namespace

// ------------------------------------------------------------------- field

TInputEditBDE::TInputEditBDE(QWidget *parent) : QLineEdit(parent)
{
    // Only user edits clear the picked state; setText from Pick or DirectLookup does not emit
    // textEdited, so their result stays marked as picked.
    connect(this, &QLineEdit::textEdited, this, [this] { m_picked = false; });
}

TInputEditBDE::~TInputEditBDE()
{
    // The popup is created without a parent, so the field deletes it itself.
    delete m_list;
}

QString TInputEditBDE::Pattern(const QString &typed, MatchMode mode)
{
    // Example for typed " AB ": from the start gives ab%, anywhere %ab%, characters in order
    // %a%b%.
    const QString t = typed.trimmed().toLower();
    switch (mode) {
    case pvXHPP:
        return t + QLatin1Char('%');
    case pvQHPP:
        return QLatin1Char('%') + t + QLatin1Char('%');
    case pvWQPP: {
        QString p = QStringLiteral("%");
        for (QChar c : t)
            p += QString(c) + QLatin1Char('%');
        return p;
    }
    }
    return t;
}

namespace {
// FieldList holds four entries per column (field name, caption, width, shown flag, as Requery
// reads them); the count is capped by both FieldNumber and the list length, e.g. FieldNumber 5
// with 12 entries gives 3 columns.
int shownColumns(const TQueryOption &o) { return qMax(0, qMin(o.FieldNumber, int(o.FieldList.size() / 4))); }
bool hasMemo(const TQueryOption &o) { return o.DisplayMemo && !o.MemoFieldName.trimmed().isEmpty(); }
}  // namespace

// The select lists the shown columns, then memo, colour and back colour, the order MemoColumn,
// ColorColumn and BackColorColumn count on. ordered forces ordering by the search column even when
// the match mode is not from the start.
QString TInputEditBDE::ListQuery(const QString &typed, oradb::Params *params, bool ordered) const
{
    const TQueryOption &o = QueryOption;
    QStringList columns;
    for (int i = 0; i < shownColumns(o); ++i)
        columns << identifier(o.FieldList[i * 4]);
    if (hasMemo(o))
        columns << identifier(o.MemoFieldName);
    if (!o.ColorFieldName.trimmed().isEmpty())
        columns << identifier(o.ColorFieldName);
    if (!o.BackColorFieldName.trimmed().isEmpty())
        columns << identifier(o.BackColorFieldName);
    const QString table = identifier(o.TableName);
    // SQL Server limits the rows with Top here; Oracle gets its Rownum limit at the end; other
    // database types get no limit.
    QString sql = DataBaseType == dvSQL
                      ? QStringLiteral("select Top ") + QString::number(o.RecordNumber) + QLatin1Char(' ')
                            + columns.join(QLatin1Char(',')) + QStringLiteral(" from ") + table
                      : QStringLiteral("select ") + columns.join(QLatin1Char(',')) + QStringLiteral(" from ") + table;
    // The one named parameter PATTERN serves every like clause, so the caller must run the
    // statement with the params filled here.
    params->append({QStringLiteral("PATTERN"), Pattern(typed, PPFX)});
    const QString bm = identifier(o.InputFieldBM);
    QString search;
    bool codeAdded = false;
    if (InputFieldIndex == svALL) {
        search = bm;
        sql += QStringLiteral(" where ( ") + bm + QStringLiteral(" like :PATTERN or ") + identifier(o.InputFieldPYM)
               + QStringLiteral(" like :PATTERN or ") + identifier(o.InputFieldWBM) + QStringLiteral(" like :PATTERN ) ");
    } else {
        search = identifier(InputFieldIndex == svBM    ? o.InputFieldBM
                            : InputFieldIndex == svMC  ? o.InputFieldMC
                            : InputFieldIndex == svPYM ? o.InputFieldPYM
                                                       : o.InputFieldWBM);
        sql += QStringLiteral(" where (") + search + QStringLiteral(" Like :PATTERN");
        // Digits typed into a non-code search, or a pinyin search with IsSRMPYMContainBM, also
        // match against the code column.
        if ((digitsOnly(typed.trimmed()) && InputFieldIndex != svBM) || (IsSRMPYMContainBM && InputFieldIndex == svPYM)) {
            sql += QStringLiteral(" or ") + bm + QStringLiteral(" Like :PATTERN");
            codeAdded = true;
        }
        sql += QLatin1Char(')');
    }
    if (!o.FilterStr.trimmed().isEmpty())
        sql += QStringLiteral(" and ( ") + o.FilterStr + QStringLiteral(" ) ");
    QStringList order;
    // When sorting by the search column and the code column was added, the code sorts first.
    const bool fromStart = PPFX == pvXHPP || ordered;
    if (!OrderField.trimmed().isEmpty())
        order << OrderField.trimmed();
    if (fromStart) {
        if (codeAdded)
            order << bm;
        order << search;
    }
    if (!order.isEmpty())
        sql += QStringLiteral(" order by ") + order.join(QLatin1Char(','));
    // With an order by, Rownum must be applied in an outer select because Oracle assigns it before
    // sorting; without one it simply joins the where clause.
    if (DataBaseType == dvOracle) {
        if (!order.isEmpty())
            sql = QStringLiteral("Select * from (") + sql + QStringLiteral(") where Rownum<=")
                  + QString::number(o.RecordNumber);
        else
            sql += QStringLiteral(" and Rownum<=") + QString::number(o.RecordNumber);
    }
    return sql;
}


// The memo sits right after the shown columns; e.g. 3 shown columns give memo 3, colour 4 and back
// colour 5 when all three are set.
int TInputEditBDE::MemoColumn() const
{
    return hasMemo(QueryOption) ? shownColumns(QueryOption) : -1;
}

int TInputEditBDE::ColorColumn() const
{
    if (QueryOption.ColorFieldName.trimmed().isEmpty())
        return -1;
    return shownColumns(QueryOption) + (hasMemo(QueryOption) ? 1 : 0);
}

int TInputEditBDE::BackColorColumn() const
{
    if (QueryOption.BackColorFieldName.trimmed().isEmpty())
        return -1;
    return shownColumns(QueryOption) + (hasMemo(QueryOption) ? 1 : 0)
           + (QueryOption.ColorFieldName.trimmed().isEmpty() ? 0 : 1);
}

bool TInputEditBDE::ColourOf(const QVariant &value, QColor *colour)
{
    bool ok = false;
    // Text that is not an integer, or 0, gives no colour, so 0 means none.
    const qlonglong v = oradb::valueText(value).trimmed().toLongLong(&ok);
    if (!ok || v == 0)
        return false;
    // colour numbers keep red in the low byte, then green, then blue
    *colour = QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
    return true;
}

void TInputEditBDE::OpenList(const QString &text)
{
    // ActAsEdit turns the field into a plain line edit: no popup ever opens.
    if (ActAsEdit)
        return;
    if (!m_list)
        m_list = new TfrmInputHint(this);
    // Signals of the popup's input are blocked while its text is set, so the query runs once,
    // through the explicit Requery below, and not also from textChanged.
    const QSignalBlocker block(m_list->edtInput);
    m_list->edtInput->setText(text);
    m_list->ShowMode();
    m_list->Requery();
    if (DispWinWidth > 0)
        m_list->resize(DispWinWidth, m_list->height());
    // The popup starts under the field; NeedOffSetShow moves it 2 pixels up into the field's
    // bottom edge instead of 2 pixels below it.
    QPoint at = mapToGlobal(QPoint(0, height() + (NeedOffSetShow ? -2 : 2)));
    if (const QScreen *screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // If it would pass the bottom of the available screen area it is placed above the field; x
        // is clamped so it stays on the screen horizontally.
        if (at.y() + m_list->height() > area.bottom())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - m_list->height());
        at.setX(qBound(area.left(), at.x(), qMax(area.left(), area.right() - m_list->width())));
    }
    m_list->move(at);
    m_list->show();
    m_list->edtInput->setFocus();
    // end(false) puts the cursor after the text without selecting, so further typing appends.
    m_list->edtInput->end(false);
}

void TInputEditBDE::Pick(int row)
{
    // Out-of-range rows, including -1 from an empty list, are ignored and the popup stays open.
    if (!m_list || row < 0 || row >= m_list->rows.rows.size())
        return;
    Values.clear();
    // Values keeps every selected column of the row, trimmed, in ListQuery's column order; the
    // field shows column 0.
    for (const QVariant &v : m_list->rows.rows[row])
        Values << oradb::valueText(v).trimmed();
    setText(Values.value(0));
    end(false);
    m_picked = true;
    m_list->hide();
    setFocus();
    // The synthetic Return reaches keyPressEvent with m_picked already set, so it is not taken as
    // a request for another lookup and passes on to QLineEdit.
    sendEnter();
}

bool TInputEditBDE::DirectLookup()
{
    // Skipped for empty text and for text that already came from a pick.
    if (text().trimmed().isEmpty() || m_picked)
        return false;
    try {
        oradb::Params p;
        // Only exactly one row counts as a match; zero or several rows leave the field and Values
        // unchanged.
        const oradb::ResultSet rs = Db().select(ListQuery(text(), &p, true), p);
        if (rs.rows.size() != 1)
            return false;
        Values.clear();
        for (const QVariant &v : rs.rows[0])
            Values << oradb::valueText(v).trimmed();
        setText(Values.value(0));
        m_picked = true;
        return true;
    } catch (const oradb::DbError &) {
        // A database error is treated like no match.
        return false;
    }
}

void TInputEditBDE::sendEnter()
{
    // Sent synchronously, so this field's own keyPressEvent handles it before sendEnter returns.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(this, &press);
}

void TInputEditBDE::keyPressEvent(QKeyEvent *event)
{
    if (ActAsEdit) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    // Delete and Backspace clear the whole text and the picked row, not one character.
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        clear();
        Values.clear();
        m_picked = false;
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // With EnterBh, Enter on unpicked text first tries a unique match; failing that the popup
        // opens with the text. Picked or empty text passes Enter on.
        if (EnterBh && !text().trimmed().isEmpty() && !m_picked) {
            if (!DirectLookup()) {
                OpenList(text().trimmed());
                return;  // the Enter is swallowed
            }
        }
        QLineEdit::keyPressEvent(event);
        return;
    }
    const QString t = event->text();
    // Without Ctrl or Alt, only letters, digits, space, '.' and '%' reach the edit; other
    // printable characters are dropped, while keys without text, such as arrows, pass.
    if (!t.isEmpty() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        const QChar c = t.at(0);
        if (!(c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('.') || c == QLatin1Char('%')))
            return;  // dropped
    }
    QLineEdit::keyPressEvent(event);
}

void TInputEditBDE::keyReleaseEvent(QKeyEvent *event)
{
    QLineEdit::keyReleaseEvent(event);
    if (ActAsEdit || (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)))
        return;
    const int key = event->key();
    const bool letterOrDigit = (key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9);
    const bool opens = letterOrDigit || key == Qt::Key_Period || key == Qt::Key_Percent || key == Qt::Key_Space;
    if (!opens)
        return;
    // The key was already inserted by keyPressEvent, so the whole text, that key included, moves
    // into the popup and the field is emptied. With EnterBh only space does this.
    if (EnterBh && key != Qt::Key_Space)
        return;  // letters and digits stay in the field
    const QString typed = text().trimmed();
    clear();
    OpenList(typed);
}

void TInputEditBDE::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // Leaving the field with EnterBh gives unpicked text one silent direct lookup; focus moving
    // into the visible popup is excluded so the list keeps control.
    if (EnterBh && !ActAsEdit && !m_picked && !(m_list && m_list->isVisible()))
        DirectLookup();
}

// ------------------------------------------------------------- list window

TfrmInputHint::TfrmInputHint(TInputEditBDE *field) : QWidget(nullptr, Qt::Popup), m_field(field)
{
    // Built in code: the input box with the mode buttons on top, the grid below, then a read-only
    // memo shown only when QueryOption has one.
    setObjectName(QStringLiteral("frmInputHint"));
    setWindowTitle(S("辅助输入法提示"));
    resize(400, 240);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(2, 2, 2, 2);
    auto *bar = new QHBoxLayout;
    edtInput = new QLineEdit(this);
    edtInput->setObjectName(QStringLiteral("edtInput"));
    lblCurrent = new QLabel(this);
    lblCurrent->setObjectName(QStringLiteral("lblCurrent"));
    lblMode = new QLabel(this);
    lblMode->setObjectName(QStringLiteral("lblMode"));
    // The search field and the matching mode: a button cycles each (as its
    // key does), its menu picks one.
    auto menuButton = [this](const char *name, const char *tip, QMenu **menu, const char *const *items, int n,
                             auto choose) {
        auto *b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(S(tip));
        b->setPopupMode(QToolButton::MenuButtonPopup);
        *menu = new QMenu(b);
        for (int i = 0; i < n; ++i) {
            QAction *a = (*menu)->addAction(S(items[i]));
            a->setCheckable(true);
            a->setData(i);
            // Each action stores its index as data so ShowMode can check the one matching the
            // current setting.
            connect(a, &QAction::triggered, this, [choose, i] { choose(i); });
        }
        b->setMenu(*menu);
        return b;
    };
    btnField = menuButton("btnField", "切换输入码(CTRL+M)", &mnuField, kFieldNames, 5,
                          [this](int i) { SetSearchField(static_cast<SearchField>(i)); });
    btnMode = menuButton("btnMode", "切换匹配方向(CTRL+P)", &mnuMode, kModeNames, 3,
                         [this](int i) { SetMatchMode(static_cast<MatchMode>(i)); });
    // Clicking the button face cycles through the 5 search fields (or the 3 match modes), wrapping
    // to the first.
    connect(btnField, &QToolButton::clicked, this, [this] {
        if (m_field)
            SetSearchField(static_cast<SearchField>((int(m_field->InputFieldIndex) + 1) % 5));
    });
    connect(btnMode, &QToolButton::clicked, this, [this] {
        if (m_field)
            SetMatchMode(static_cast<MatchMode>((int(m_field->PPFX) + 1) % 3));
    });
    bar->addWidget(edtInput, 1);
    bar->addWidget(lblCurrent);
    bar->addWidget(btnField);
    bar->addWidget(btnMode);
    bar->addWidget(lblMode);
    lblMode->hide();  // (the buttons show it; kept for the mode text)
    root->addLayout(bar);
    grdList = new QTableWidget(this);
    grdList->setObjectName(QStringLiteral("grdList"));
    grdList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdList->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdList->setSelectionMode(QAbstractItemView::SingleSelection);
    grdList->verticalHeader()->hide();
    root->addWidget(grdList, 1);
    memMemo = new QPlainTextEdit(this);
    memMemo->setObjectName(QStringLiteral("memMemo"));
    memMemo->setReadOnly(true);
    memMemo->setMaximumHeight(60);
    memMemo->hide();
    root->addWidget(memMemo);
    edtInput->installEventFilter(this);
    grdList->installEventFilter(this);
    // While the text contains a space the list is not re-read, so the rows shown stay as they
    // were.
    connect(edtInput, &QLineEdit::textChanged, this, [this](const QString &t) {
        if (!t.contains(QLatin1Char(' ')))
            Requery();
    });
    connect(grdList, &QTableWidget::currentCellChanged, this, [this](int row) {
        lblCurrent->setText(row >= 0 && grdList->item(row, 0) ? grdList->item(row, 0)->text() : QString());
        showMemo(row);
    });
    // The last clicked row is the base for the Ctrl+digit shortcuts.
    connect(grdList, &QTableWidget::cellClicked, this, [this](int row) { m_lastClicked = row; });
    connect(grdList, &QTableWidget::cellDoubleClicked, this, [this](int row) {
        if (m_field)
            m_field->Pick(row);
    });
}

void TfrmInputHint::ShowMode()
{
    if (!m_field)
        return;
    // The indices address the name tables directly, so InputFieldIndex must stay within 0..4 and
    // PPFX within 0..2.
    const int field = m_field->InputFieldIndex, mode = m_field->PPFX;
    lblMode->setText(S(kFieldNames[field]) + QLatin1Char('/') + S(kModeNames[mode]));
    btnField->setText(S(kFieldNames[field]));
    btnMode->setText(S(kModeNames[mode]));
    for (QAction *a : mnuField->actions())
        a->setChecked(a->data().toInt() == field);
    for (QAction *a : mnuMode->actions())
        a->setChecked(a->data().toInt() == mode);
    // Names are typed through the input method; codes and initials are
    // plain letters, so the input method stays out of the way for them.
    const bool byName = m_field->InputFieldIndex == svMC;
    edtInput->setAttribute(Qt::WA_InputMethodEnabled, byName);
    edtInput->setInputMethodHints(byName ? Qt::ImhNone : Qt::ImhPreferLatin | Qt::ImhNoPredictiveText);
    // Only a focused editor needs the input method told of the change at once.
    if (edtInput->hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImEnabled | Qt::ImHints);
}

void TfrmInputHint::SetSearchField(SearchField field)
{
    if (!m_field)
        return;
    m_field->InputFieldIndex = field;
    ShowMode();
    Requery();
}

void TfrmInputHint::SetMatchMode(MatchMode mode)
{
    if (!m_field)
        return;
    m_field->PPFX = mode;
    ShowMode();
    Requery();
}

void TfrmInputHint::showMemo(int row)
{
    const int memo = m_field ? m_field->MemoColumn() : -1;
    memMemo->setVisible(memo >= 0);
    // The memo is read from the stored rows, not the grid, since its column lies beyond the grid's
    // columns.
    memMemo->setPlainText(memo >= 0 && row >= 0 && row < rows.rows.size()
                              ? oradb::valueText(rows.rows[row].value(memo))
                              : QString());
}

void TfrmInputHint::Requery()
{
    if (!m_field)
        return;
    try {
        oradb::Params p;
        const QString sql = m_field->ListQuery(edtInput->text(), &p);
        rows = Db().select(sql, p);
    } catch (const oradb::DbError &) {
        return;  // the list stays as it was
    }
    const TQueryOption &o = m_field->QueryOption;
    grdList->clear();
    grdList->setRowCount(rows.rows.size());
    // The grid takes FieldNumber columns even past shownColumns; captions and widths beyond
    // FieldList come out empty or 0, and cells stop at the row's length.
    grdList->setColumnCount(o.FieldNumber);
    QStringList captions;
    for (int c = 0; c < o.FieldNumber; ++c) {
        captions << o.FieldList.value(c * 4 + 1);
        const int width = o.FieldList.value(c * 4 + 2).toInt();
        if (width > 0 && !m_field->DispWinAutoFitColWidth)
            grdList->setColumnWidth(c, width);
        // A column is hidden unless its fourth FieldList entry is 是.
        grdList->setColumnHidden(c, o.FieldList.value(c * 4 + 3) != S("是"));
    }
    grdList->setHorizontalHeaderLabels(captions);
    if (m_field->DispWinAutoFitColWidth)
        grdList->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    const bool bold = firstColumnBold();
    const int fore = m_field->ColorColumn(), back = m_field->BackColorColumn();
    for (int r = 0; r < rows.rows.size(); ++r) {
        QColor text, ground;
        // Colours apply to the whole row and are read from the extra columns behind the shown
        // ones.
        const bool hasText = fore >= 0 && TInputEditBDE::ColourOf(rows.rows[r].value(fore), &text);
        const bool hasGround = back >= 0 && TInputEditBDE::ColourOf(rows.rows[r].value(back), &ground);
        for (int c = 0; c < o.FieldNumber && c < rows.rows[r].size(); ++c) {
            auto *item = new QTableWidgetItem(oradb::valueText(rows.rows[r][c]));
            if (c == 0 && bold) {
                QFont f = item->font();
                f.setBold(true);
                item->setFont(f);
            }
            if (hasText)
                item->setForeground(text);
            if (hasGround)
                item->setBackground(ground);
            grdList->setItem(r, c, item);
        }
    }
    if (!rows.rows.isEmpty()) {
        // The first row becomes current, so an immediate Enter picks it.
        grdList->setCurrentCell(0, 0);
        showMemo(0);
    } else {
        lblCurrent->clear();
        showMemo(-1);
    }
}

bool TfrmInputHint::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !m_field)
        return QWidget::eventFilter(watched, event);
    auto *k = static_cast<QKeyEvent *>(event);
    const int key = k->key();
    const bool ctrl = k->modifiers() & Qt::ControlModifier;
    // Enter always picks the current row; space does so only without Ctrl and with
    // KeySpaceMakeChoice.
    if (key == Qt::Key_Return || key == Qt::Key_Enter || (key == Qt::Key_Space && !ctrl && m_field->KeySpaceMakeChoice)) {
        m_field->Pick(grdList->currentRow());
        return true;
    }
    if (key == Qt::Key_Escape) {
        // Escape hides the list, restores the text of the last pick from Values if there is one,
        // and sends Return as a pick does.
        QPointer<TInputEditBDE> field = m_field;
        hide();
        if (!field->Values.isEmpty())
            field->setText(field->Values.first());
        field->setFocus();
        field->sendEnter();
        return true;
    }
    if (ctrl && key >= Qt::Key_0 && key <= Qt::Key_9) {
        // Ctrl+digit picks the row that many below the last clicked one; e.g. last clicked 2 and
        // Ctrl+3 pick row 5 when the grid has more than 5 rows. The key is consumed even when no
        // row qualifies.
        const int row = m_lastClicked + (key - Qt::Key_0);
        if (key - Qt::Key_0 < grdList->rowCount() && row < grdList->rowCount())
            m_field->Pick(row);
        return true;
    }
    if (ctrl && key == Qt::Key_M) {
        SetSearchField(static_cast<SearchField>((int(m_field->InputFieldIndex) + 1) % 5));
        return true;
    }
    if (ctrl && key == Qt::Key_P) {
        SetMatchMode(static_cast<MatchMode>((int(m_field->PPFX) + 1) % 3));
        return true;
    }
    // Up and Down in the input box move the grid's current row and stop at the ends instead of
    // wrapping.
    if (watched == edtInput && (key == Qt::Key_Down || key == Qt::Key_Up)) {
        const int n = grdList->rowCount();
        if (n > 0)
            grdList->setCurrentCell(qBound(0, grdList->currentRow() + (key == Qt::Key_Down ? 1 : -1), n - 1), 0);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool TfrmInputHint::event(QEvent *event)
{
    // Losing activation, e.g. through a click in another window, hides the popup without picking.
    if (event->type() == QEvent::WindowDeactivate)
        hide();
    return QWidget::event(event);
}

}  // namespace mzpy
