/*
 * A table model over a TQuery's rows for the workstation lists. The query's callbacks drive it: a
 * change rebuilds the whole model, and a page append is bracketed as a row insertion. Marks are
 * kept as the set of serial-number texts, so they follow rows across reloads when keepMarksOnce is
 * set. The kind number picks the colour and font rules that data() applies. Over a paged query,
 * views pull pages through fetchMore, and each rebuild or page updates the footer count.
 */
#include "WsListModel.h"

#include "common/Log.h"
#include "host/uBaseDLLForm.h"

#include <QFont>

namespace mzpy {

namespace {
// Background of marked rows in kinds 1 and 4.
const QColor kMarkBack(166, 202, 240);
}

WsListModel::WsListModel(TQuery *query, int kind, QVector<WsColumn> columns, QObject *parent)
    : QueryTableModel(query, parent), m_kind(kind), m_columns(std::move(columns))
{
    m_query->onChanged = [this] { rebuild(); };
    // m_notifying stays set from the start of the insertion until its end, so canFetchMore refuses
    // a nested page read meanwhile.
    m_query->onAppending = [this](int first, int last) {
        m_notifying = true;
        beginInsertRows(QModelIndex(), first, last);
    };
    m_query->onAppended = [this] {
        endInsertRows();
        m_notifying = false;
        appended();
    };
    // Resolves the columns for the query as it is at construction, before any change arrives.
    rebuild();
}

WsListModel::~WsListModel()
{
    // A query that outlives the model would otherwise call lambdas holding the destroyed this.
    if (m_query) {
        m_query->onChanged = nullptr;
        m_query->onAppending = nullptr;
        m_query->onAppended = nullptr;
    }
}

namespace {
// The query's keys are the serial numbers the marks are kept as.
bool keyedBySerial(const TQuery *q)
{
    // Keys stand for serial numbers only when the key field is CFLSH0 (any case), the same column
    // m_serialCol resolves.
    return q->paged() && q->keyField().compare(QLatin1String("CFLSH0"), Qt::CaseInsensitive) == 0;
}
}  // namespace

void WsListModel::rebuild()
{
    m_notifying = true;
    beginResetModel();
    const oradb::ResultSet &d = m_query->data();
    m_source.resize(m_columns.size());
    for (int i = 0; i < m_columns.size(); ++i)
        m_source[i] = d.columnIndex(m_columns[i].field);
    m_serialCol = d.columnIndex(QStringLiteral("CFLSH0"));
    m_cxbzCol = d.columnIndex(QStringLiteral("CXBZ00"));
    m_yycwdjCol = d.columnIndex(QStringLiteral("YYCWDJ"));
    m_sfgwCol = d.columnIndex(QStringLiteral("SFGW00"));
    m_jkpyztCol = d.columnIndex(QStringLiteral("JKPYZT"));
    m_amountCol = d.columnIndex(QStringLiteral("YPJE00"));
    // keepMarksOnce over a closed query leaves both the marks and the flag for the rebuild after
    // the reopen. Marks {A,B,C} over a reopened result listing A and C become {A,C} with the
    // selection flag set; if none remain, the flag is cleared.
    if (keepMarksOnce && !m_query->active()) {
        // the close before a reopen: the marks wait for the new rows
    } else if (keepMarksOnce && m_serialCol >= 0 && !m_marks.isEmpty()) {
        QSet<QString> still;
        // A paged query keyed by serial can answer for rows not read yet; otherwise only the
        // loaded rows are searched.
        if (keyedBySerial(m_query)) {
            for (const QString &s : std::as_const(m_marks))
                if (m_query->hasKey(s))
                    still.insert(s);
        } else {
            for (const auto &row : d.rows) {
                const QString s = oradb::valueText(row[m_serialCol]);
                if (m_marks.contains(s))
                    still.insert(s);
            }
        }
        m_marks = still;
        m_userSelected = !still.isEmpty();
        // The flag is consumed once; the next plain rebuild clears the marks.
        keepMarksOnce = false;
    } else {
        m_marks.clear();
        m_userSelected = false;
        keepMarksOnce = false;
    }
    endResetModel();
    m_notifying = false;
    // Computed after the reset, and footerChanged is emitted on every rebuild, changed or not.
    m_total = m_query->active() ? m_query->totalCount() : 0;
    emit footerChanged();
}

void WsListModel::appended()
{
    // a page may have found marked rows that have left the result
    if (keyedBySerial(m_query) && !m_marks.isEmpty()) {
        for (auto it = m_marks.begin(); it != m_marks.end();)
            it = m_query->hasKey(*it) ? std::next(it) : m_marks.erase(it);
    }
    const int total = m_query->active() ? m_query->totalCount() : 0;
    // Emits only when the whole-result count has moved.
    if (total != m_total) {
        m_total = total;
        emit footerChanged();
    }
}

bool WsListModel::canFetchMore(const QModelIndex &parent) const
{
    // Not while the model tells of a change: a page appended from a slot of
    // that signal would change the rows under the listeners still to hear it.
    return !parent.isValid() && !m_notifying && m_query->canFetchMore();
}

void WsListModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    // Views call this from their own events, outside any command guard.
    int added = 0;
    try {
        // A DbError is logged and swallowed and leaves added at 0; any other exception propagates
        // to the view's caller.
        added = m_query->fetchMore();
    } catch (const oradb::DbError &e) {
        WriteLog(QStringLiteral("读取列表 ") + m_query->objectName() + QStringLiteral(" 的下一页失败: ") + e.message());
    }
    // A failed read also lands here, so marks are pruned and the count refreshed either way.
    if (added == 0)
        appended();  // the rows left since the open: the count has changed
}

int WsListModel::rowCount(const QModelIndex &parent) const
{
    // A closed query shows no rows, whatever data it still holds.
    return parent.isValid() || !m_query->active() ? 0 : m_query->recordCount();
}

int WsListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_columns.size();
}

int WsListModel::columnOf(const QString &field) const
{
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].field.compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString WsListModel::text(int row, const QString &field) const
{
    if (row < 0 || row >= m_query->recordCount())
        return QString();
    // "NX" is not a query column: it reports the mark. Any other field may be any query column,
    // listed in the model or not.
    if (field.compare(QLatin1String("NX"), Qt::CaseInsensitive) == 0)
        return isMarked(row) ? QStringLiteral("Y") : QStringLiteral("N");
    const int c = m_query->data().columnIndex(field);
    return c < 0 ? QString() : oradb::valueText(m_query->valueAt(row, c));
}

int WsListModel::findRow(const QString &field, const QString &value) const
{
    const int c = m_query->data().columnIndex(field);
    // Only rows read so far are searched; a closed query or a missing field gives -1.
    if (c < 0 || !m_query->active())
        return -1;
    const QString wanted = value.trimmed();
    const int n = m_query->recordCount();
    for (int r = 0; r < n; ++r) {
        const QVariant &v = m_query->rowAt(r)[c];
        // the common case compares without making a text of every row
        if (v.typeId() == QMetaType::QString ? v.toString().trimmed() == wanted : oradb::valueText(v).trimmed() == wanted)
            return r;
    }
    return -1;
}

bool WsListModel::isMarked(int row) const
{
    // Without a serial column, no row can be marked.
    if (m_marks.isEmpty() || m_serialCol < 0 || row < 0 || row >= m_query->recordCount())
        return false;
    return m_marks.contains(oradb::valueText(m_query->valueAt(row, m_serialCol)));
}

void WsListModel::setMarked(int row, bool marked)
{
    if (m_serialCol < 0 || row < 0 || row >= m_query->recordCount())
        return;
    // Rows sharing a serial text are marked and unmarked together.
    const QString s = oradb::valueText(m_query->valueAt(row, m_serialCol));
    if (marked)
        m_marks.insert(s);
    else
        m_marks.remove(s);
    // The whole row is repainted because the mark background applies to every column.
    emit dataChanged(index(row, 0), index(row, m_columns.size() - 1));
}

void WsListModel::clearMarks()
{
    // The selection flag is cleared even when there were no marks.
    m_userSelected = false;
    if (m_marks.isEmpty())
        return;
    m_marks.clear();
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, m_columns.size() - 1));
}

void WsListModel::setAllMarked(bool marked)
{
    if (!marked) {
        m_marks.clear();
    } else if (keyedBySerial(m_query) && !m_query->filtered()) {
        const QStringList &keys = m_query->keys();
        m_marks = QSet<QString>(keys.begin(), keys.end());
    } else if (m_serialCol >= 0) {
        // Every page is read first, since marks come from loaded rows.
        if (m_query->paged()) {
            // keyed by another field: the rows must be there to be marked
            while (canFetchMore(QModelIndex()))
                fetchMore(QModelIndex());
        }
        // the rows shown: a filtered list marks what it lists
        for (int r = 0; r < m_query->recordCount(); ++r)
            m_marks.insert(oradb::valueText(m_query->rowAt(r)[m_serialCol]));
    }
    // Unmarking all leaves the selection flag as it was.
    m_userSelected = m_userSelected || marked;
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, m_columns.size() - 1));
}

QVariant WsListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const int row = index.row();
    const WsColumn &col = m_columns[index.column()];
    const int src = m_source[index.column()];
    switch (role) {
    case Qt::DisplayRole: {
        // Check-box columns show no text, only their check state.
        if (col.check)
            return QVariant();
        if (src < 0)
            return QVariant();
        const QVariant v = m_query->valueAt(row, src);
        // In kind 4, DKFYBZ "1" shows 是 and "0" shows 否; other values show as they are.
        if (m_kind == 4 && col.field == QLatin1String("DKFYBZ")) {
            const QString t = oradb::valueText(v);
            return t == QLatin1String("1") ? QStringLiteral("是") : t == QLatin1String("0") ? QStringLiteral("否") : t;
        }
        // Null gives an empty variant rather than empty text.
        return v.isNull() ? QVariant() : QVariant(oradb::valueText(v));
    }
    case Qt::CheckStateRole: {
        if (col.check == 1)
            return isMarked(row) ? Qt::Checked : Qt::Unchecked;
        if (col.check == 2 && src >= 0)
            return oradb::valueText(m_query->valueAt(row, src)) == QLatin1String("1") ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    }
    case Qt::ForegroundRole: {
        // The first matching rule wins. In kinds 1–3, a "+", "-" or "*" in CXBZ00 turns the whole
        // row red.
        if (m_kind <= 3 && m_cxbzCol >= 0) {
            const QString cx = oradb::valueText(m_query->valueAt(row, m_cxbzCol));
            if (cx.contains(QLatin1Char('+')) || cx.contains(QLatin1Char('-')) || cx.contains(QLatin1Char('*')))
                return QColor(Qt::red);
        }
        if (m_kind == 1 && machineQtRule && m_jkpyztCol >= 0
            && oradb::valueText(m_query->valueAt(row, m_jkpyztCol)) == QLatin1String("0"))
            return QColor(Qt::red);
        // Only the SFGW00 cell itself turns red, and only in kind 5.
        if (m_kind == 5 && col.field == QLatin1String("SFGW00") && src >= 0
            && oradb::valueText(m_query->valueAt(row, src)) == QStringLiteral("高危"))
            return QColor(Qt::red);
        return QVariant();
    }
    case Qt::BackgroundRole: {
        // The red level cell takes precedence over the mark colour for that cell.
        if ((m_kind == 1 || m_kind == 2 || m_kind == 5) && col.field == QLatin1String("YYCWDJ") && src >= 0) {
            const QString lv = oradb::valueText(m_query->valueAt(row, src));
            if (lv == QLatin1String("6") || lv == QLatin1String("7"))
                return QColor(Qt::red);
        }
        if ((m_kind == 1 || m_kind == 4) && isMarked(row))
            return kMarkBack;
        return QVariant();
    }
    case Qt::FontRole: {
        // Bold follows the column setting, otherwise the same YYCWDJ and SFGW00 conditions that
        // colour the cell red.
        bool bold = col.bold;
        if (!bold && (m_kind == 1 || m_kind == 2 || m_kind == 5) && col.field == QLatin1String("YYCWDJ") && src >= 0) {
            const QString lv = oradb::valueText(m_query->valueAt(row, src));
            bold = lv == QLatin1String("6") || lv == QLatin1String("7");
        }
        if (!bold && m_kind == 5 && col.field == QLatin1String("SFGW00") && src >= 0)
            bold = oradb::valueText(m_query->valueAt(row, src)) == QStringLiteral("高危");
        if (bold) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return QVariant();
    }
    default:
        return QVariant();
    }
}

QVariant WsListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return m_columns[section].caption.isEmpty() ? m_columns[section].field : m_columns[section].caption;
    // Gives the field even when a caption is set, so callers can find columns whatever their
    // headers say.
    if (role == ColumnNameRole)
        return m_columns[section].field;
    return QVariant();
}

Qt::ItemFlags WsListModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Only mark columns are user-checkable; check 2 shows its state read-only.
    if (index.isValid() && m_columns[index.column()].check == 1)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool WsListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || m_columns[index.column()].check != 1)
        return false;
    // Qt::Checked (2) marks; Qt::PartiallyChecked (1) and Qt::Unchecked (0) unmark.
    const bool marked = value.toInt() == Qt::Checked;
    m_userSelected = m_userSelected || marked;
    setMarked(index.row(), marked);
    // Called after the mark is stored and the row repainted, so the callback sees the new state.
    if (onMarkChanged)
        onMarkChanged(index.row(), marked);
    return true;
}

QString WsListModel::footerText() const
{
    // The count comes from the query's total, so unread pages are included.
    const int n = m_query->active() ? m_query->totalCount() : 0;
    QString t = QStringLiteral("合计: ") + QString::number(n) + QStringLiteral(" 张");
    if (m_amountCol < 0 || n == 0)
        return t;
    double sum = 0;
    // A paged, unfiltered query relies on the query's own YPJE00 total; a null total gives the
    // count alone. Otherwise the loaded rows are summed: 12.5 and 7.25 give "金额: 19.75".
    if (m_query->paged() && !m_query->filtered()) {
        const QVariant total = m_query->total(QStringLiteral("YPJE00"));
        if (total.isNull())
            return t;
        sum = total.toDouble();
    } else {
        for (int r = 0; r < m_query->recordCount(); ++r)
            sum += m_query->rowAt(r)[m_amountCol].toDouble();
    }
    return t + QStringLiteral("  金额: ") + QString::number(sum, 'f', 2);
}

}  // namespace mzpy
