/*
 * Implements the table model behind the administration lists. load copies a result set into one
 * hash per row, keyed by upper-case field name, and keeps an untouched copy as the originals. It
 * also empties the per-row changed-field sets and clears the new-row flags. Views read cells
 * through data and flags and write through setData. A text edit goes to setText, which records the
 * change against the originals. A toggled check box goes through onToggle and then setStored,
 * which moves the original along so nothing is pending. m_rows, m_orig, m_changed and m_new are
 * parallel vectors, and every row-index accessor relies on them staying the same length.
 */
#include "AdminRowsModel.h"

#include "host/uBaseDLLForm.h"

#include <QColor>

namespace mzpy {

AdminRowsModel::AdminRowsModel(QVector<AdminColumn> columns, QObject *parent)
    : QAbstractTableModel(parent), m_columns(std::move(columns))
{
    // m_keys[i] is the upper-cased field of m_columns[i], computed once so data() can look a cell
    // up by column index without converting case on each call.
    for (const AdminColumn &c : m_columns)
        m_keys << c.field.toUpper();
}

int AdminRowsModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has rows and columns.
    return parent.isValid() ? 0 : m_rows.size();
}

int AdminRowsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_columns.size();
}

QVariant AdminRowsModel::data(const QModelIndex &index, int role) const
{
    // Only the row is range-checked here; the column index from the view is used directly on
    // m_columns and m_keys.
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const AdminColumn &c = m_columns[index.column()];
    const QString value = m_rows[index.row()].value(m_keys[index.column()]);
    // Check columns give only a check state and no text: "1" under check 1 or "Y" under check 2 is
    // checked, and anything else, including an empty or missing field, is unchecked.
    if (c.check) {
        if (role == Qt::CheckStateRole)
            return value == (c.check == 1 ? QLatin1String("1") : QLatin1String("Y")) ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    }
    // Display maps the code through names and falls back to the code itself, e.g. with names {"1":
    // "在用"} a "1" shows as 在用 and a "9" as 9; EditRole always gives the raw stored text.
    if (role == Qt::DisplayRole)
        return c.names.isEmpty() ? value : c.names.value(value, value);
    if (role == Qt::EditRole)
        return value;
    return QVariant();
}

QVariant AdminRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return QVariant();
    if (role == Qt::DisplayRole)
        return m_columns[section].caption;
    if (role == ColumnNameRole)
        return m_columns[section].field;
    return QVariant();
}

Qt::ItemFlags AdminRowsModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const AdminColumn &c = m_columns[index.column()];
    // A cell is blocked by its column's readOnly or by the per-row hook. Check boxes stay
    // toggleable outside edit mode, while text cells also need editing to be on.
    const bool blocked = c.readOnly || (cellReadOnly && cellReadOnly(index.row(), c.field));
    if (c.check) {
        if (!blocked)
            f |= Qt::ItemIsUserCheckable;
    } else if (editing && !blocked) {
        f |= Qt::ItemIsEditable;
    }
    return f;
}

bool AdminRowsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Routing through flags means a blocked cell, or a text cell outside edit mode, refuses writes
    // made from code as well as from the view.
    if (!index.isValid() || !(flags(index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)))
        return false;
    const AdminColumn &c = m_columns[index.column()];
    if (c.check && role == Qt::CheckStateRole) {
        // The new text follows the column's format: check 1 gives "1"/"0" and check 2 gives
        // "Y"/"N". An unchanged value returns false before the handler is asked.
        const bool on = value.toInt() == Qt::Checked;
        const QString text = c.check == 1 ? (on ? QStringLiteral("1") : QStringLiteral("0"))
                                          : (on ? QStringLiteral("Y") : QStringLiteral("N"));
        if (text == m_rows[index.row()].value(c.field.toUpper()))
            return false;
        // A refusing handler leaves the old value in place. On success the value is stored as the
        // database's, so it never shows up among the changed fields.
        if (onToggle && !onToggle(index.row(), c.field, text))
            return false;
        // the handler may have reloaded the list
        if (index.row() < m_rows.size())
            setStored(index.row(), c.field, text);
        return true;
    }
    if (!c.check && role == Qt::EditRole) {
        // Text edits are always accepted here; setText decides whether the field counts as
        // changed.
        setText(index.row(), c.field, value.toString());
        return true;
    }
    return false;
}

void AdminRowsModel::load(const oradb::ResultSet &rs)
{
    // The whole replacement happens inside one reset, so views never see the vectors half rebuilt.
    beginResetModel();
    m_rows.clear();
    // the keys once per result: the first of two like-named columns, as a
    // field lookup finds it
    QVector<QPair<int, QString>> keys;
    QSet<QString> seen;
    // Example: columns ID, NAME, id give keys {0: "ID", 1: "NAME"}; column 2 is skipped, so "ID"
    // holds column 0's value.
    for (int i = 0; i < rs.columns.size(); ++i) {
        const QString key = rs.columns[i].toUpper();
        if (!seen.contains(key)) {
            seen.insert(key);
            keys.append({i, key});
        }
    }
    m_rows.reserve(rs.rows.size());
    for (const auto &r : rs.rows) {
        QHash<QString, QString> row;
        row.reserve(keys.size());
        for (const auto &k : keys)
            row.insert(k.second, oradb::valueText(r[k.first]));
        m_rows.append(std::move(row));
    }
    // m_orig is the baseline that setText compares against, and m_changed and m_new are sized to
    // match the rows.
    m_orig = m_rows;
    m_changed = QVector<QSet<QString>>(m_rows.size());
    m_new = QVector<bool>(m_rows.size(), false);
    endResetModel();
}

void AdminRowsModel::clear()
{
    // An empty result set clears the rows and all change state in the same single reset.
    load(oradb::ResultSet());
}

int AdminRowsModel::columnOf(const QString &field) const
{
    // Matching ignores case and returns the first match; -1 means the field is only held in the
    // rows and has no column.
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].field.compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString AdminRowsModel::text(int row, const QString &field) const
{
    // An out-of-range row and a missing field both give an empty string.
    return row >= 0 && row < m_rows.size() ? m_rows[row].value(field.toUpper()) : QString();
}

QString AdminRowsModel::original(int row, const QString &field) const
{
    return row >= 0 && row < m_orig.size() ? m_orig[row].value(field.toUpper()) : QString();
}

void AdminRowsModel::setText(int row, const QString &field, const QString &value)
{
    if (row < 0 || row >= m_rows.size())
        return;
    const QString key = field.toUpper();
    // The early return needs the key to be present, so setting an absent field to "" still creates
    // it.
    if (m_rows[row].value(key) == value && m_rows[row].contains(key))
        return;
    m_rows[row].insert(key, value);
    // Comparing with the original means that editing a field back to its loaded value drops it
    // from the changed set. For an appended row m_orig is empty, so any non-empty value counts as
    // changed.
    if (m_orig[row].value(key) != value)
        m_changed[row].insert(key);
    else
        m_changed[row].remove(key);
    const int c = columnOf(field);
    // Only fields shown in a column notify the view.
    if (c >= 0)
        emit dataChanged(index(row, c), index(row, c));
}

void AdminRowsModel::setStored(int row, const QString &field, const QString &value)
{
    if (row < 0 || row >= m_rows.size())
        return;
    const QString key = field.toUpper();
    m_rows[row].insert(key, value);
    m_orig[row].insert(key, value);
    m_changed[row].remove(key);
    const int c = columnOf(field);
    // Notifies the whole row rather than just the cell, and only when the field has a column.
    if (c >= 0)
        emit dataChanged(index(row, 0), index(row, m_columns.size() - 1));
}

int AdminRowsModel::appendRow(const QHash<QString, QString> &values)
{
    // Rows are appended at the end with their keys upper-cased for lookups. The empty original and
    // the new flag make hasChanges report the row until the next load.
    const int row = m_rows.size();
    beginInsertRows(QModelIndex(), row, row);
    QHash<QString, QString> r;
    for (auto it = values.begin(); it != values.end(); ++it)
        r.insert(it.key().toUpper(), it.value());
    m_rows.append(r);
    m_orig.append(QHash<QString, QString>());
    m_changed.append(QSet<QString>());
    m_new.append(true);
    endInsertRows();
    return row;
}

void AdminRowsModel::removeRowAt(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    // The row is removed from all four parallel vectors together.
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    m_orig.removeAt(row);
    m_changed.removeAt(row);
    m_new.removeAt(row);
    endRemoveRows();
}

bool AdminRowsModel::hasChanges() const
{
    // Removed rows are not tracked, so deleting a loaded row alone does not count as a change.
    for (int r = 0; r < m_rows.size(); ++r)
        if (m_new[r] || !m_changed[r].isEmpty())
            return true;
    return false;
}

int AdminRowsModel::findRow(const QString &field, const QString &value) const
{
    // Both sides are trimmed and the first match wins, e.g. an empty value matches the first row
    // whose field is empty or absent; -1 when none matches.
    for (int r = 0; r < m_rows.size(); ++r)
        if (text(r, field).trimmed() == value.trimmed())
            return r;
    return -1;
}

}  // namespace mzpy
