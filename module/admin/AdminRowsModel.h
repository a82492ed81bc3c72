// The editable lists of the administration forms: rows read from a query,
// kept in the form until they are saved, with the fields changed per row
// and the rows added. Columns that show a code as a name map it; check box
// columns hold "1"/"0" or "Y"/"N" and report a toggle at once (those are
// written when ticked, not with the save).
#pragma once

#include "db/OraConnection.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVector>
#include <functional>

namespace mzpy {

struct AdminColumn {
    QString field;
    QString caption;
    int check = 0;                  // 0 text, 1 "1"/"0", 2 "Y"/"N"
    bool readOnly = false;
    bool hidden = false;
    QHash<QString, QString> names;  // code -> name shown
};

class AdminRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    AdminRowsModel(QVector<AdminColumn> columns, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    // Replaces the rows (one reset); the change log starts empty.
    void load(const oradb::ResultSet &rs);
    void clear();

    const QVector<AdminColumn> &columns() const { return m_columns; }
    int columnOf(const QString &field) const;
    QString text(int row, const QString &field) const;
    QString original(int row, const QString &field) const;
    // Sets a field as an edit does: the row counts as changed.
    void setText(int row, const QString &field, const QString &value);
    // Sets a field as the database now holds it (after a write of its own).
    void setStored(int row, const QString &field, const QString &value);
    int appendRow(const QHash<QString, QString> &values);
    void removeRowAt(int row);
    bool isNew(int row) const { return m_new.value(row); }
    QSet<QString> changedFields(int row) const { return m_changed.value(row); }
    bool hasChanges() const;
    int findRow(const QString &field, const QString &value) const;

    // Edit mode: text columns not read-only take edits.
    bool editing = false;
    // Fields not editable on a given row (beside the read-only columns).
    std::function<bool(int row, const QString &field)> cellReadOnly;
    // A check box toggled by the user: returns whether it may change (the
    // handler writes it and may refuse).
    std::function<bool(int row, const QString &field, const QString &value)> onToggle;

private:
    QVector<AdminColumn> m_columns;
    QStringList m_keys;  // upper-case field per column
    QVector<QHash<QString, QString>> m_rows;  // upper-case field -> text
    QVector<QHash<QString, QString>> m_orig;
    QVector<QSet<QString>> m_changed;
    QVector<bool> m_new;
};

}  // namespace mzpy
