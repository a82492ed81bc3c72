/*
 * Shows the rows of a TQuery as a read-only table whose columns are fixed at construction.
 * rebuild() runs inside one model reset: it maps each configured column's field to a query column
 * index and caches the record count. data() then reads cells through that mapping, so the view
 * shows nothing new until rebuild() runs again. Row colour comes from the optional redRow
 * callback, and alignment and boldness come from each column's flags.
 */
#include "DecoctionListModel.h"

#include "host/uBaseDLLForm.h"

#include <QBrush>
#include <QFont>

namespace mzpy {

DecoctionListModel::DecoctionListModel(TQuery *query, QVector<DecoctionColumn> columns, QObject *parent)
    : QAbstractTableModel(parent), m_query(query), m_columns(std::move(columns))
{
}

int DecoctionListModel::rowCount(const QModelIndex &parent) const
{
    // Flat table: a valid parent has no children. The count is the one cached by rebuild(), not
    // the live query's.
    return parent.isValid() ? 0 : m_rows;
}

int DecoctionListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_columns.size();
}

void DecoctionListModel::rebuild()
{
    beginResetModel();
    m_source.clear();
    const bool open = m_query && m_query->active();
    // A column with an empty field, or any column while the query is closed, maps to -1 and
    // displays an empty string.
    for (const DecoctionColumn &c : m_columns)
        m_source.append(open && !c.field.isEmpty() ? m_query->data().columnIndex(c.field) : -1);
    m_rows = open ? m_query->recordCount() : 0;
    endResetModel();
}

QString DecoctionListModel::text(int row, const QString &field) const
{
    if (!m_query || !m_query->active() || row < 0 || row >= m_rows)
        return QString();
    // Looks the field up in the query on each call, independent of the model's columns, so it can
    // read fields that are not displayed.
    const int c = m_query->data().columnIndex(field);
    return c < 0 ? QString() : m_query->valueAt(row, c).toString();
}

int DecoctionListModel::columnOf(const QString &field) const
{
    // Case-insensitive, and the first matching column wins; -1 when none matches.
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].field.compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVariant DecoctionListModel::data(const QModelIndex &index, int role) const
{
    // m_query is a QPointer, so a deleted query yields empty data instead of a dangling read.
    if (!index.isValid() || index.row() >= m_rows || !m_query)
        return {};
    const DecoctionColumn &c = m_columns[index.column()];
    switch (role) {
    case Qt::DisplayRole: {
        // value() with a default of -1 covers a model whose rebuild() never ran.
        const int src = m_source.value(index.column(), -1);
        return src < 0 ? QVariant(QString()) : QVariant(m_query->valueAt(index.row(), src).toString());
    }
    case Qt::ForegroundRole:
        if (redRow && redRow(index.row()))
            return QBrush(Qt::red);
        return {};
    case Qt::TextAlignmentRole:
        return c.centred ? QVariant(int(Qt::AlignCenter)) : QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
    case Qt::FontRole:
        if (c.bold) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return {};
    default:
        return {};
    }
}

QVariant DecoctionListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_columns[section].caption;
    // Gives the column's field name, so a caller can tell which field a header belongs to.
    if (role == ColumnNameRole)
        return m_columns[section].field;
    return {};
}

}  // namespace mzpy
