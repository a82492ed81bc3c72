// The rows of a query as the decoction forms list them: fixed columns,
// read-only, a row drawn red when the form's rule says so, texts centred or
// bold per column. Rebuilt as one reset after each open of the query.
#pragma once

#include "host/uDLLDM.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QVector>
#include <functional>

namespace mzpy {

struct DecoctionColumn {
    QString field;    // empty: a column without a field (always empty)
    QString caption;
    bool centred = false;
    bool bold = false;
};

class DecoctionListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    DecoctionListModel(TQuery *query, QVector<DecoctionColumn> columns, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Call after the query was opened or closed.
    void rebuild();
    QString text(int row, const QString &field) const;
    int columnOf(const QString &field) const;
    // A row drawn in red.
    std::function<bool(int row)> redRow;

private:
    QPointer<TQuery> m_query;
    QVector<DecoctionColumn> m_columns;
    QVector<int> m_source;  // query column of each model column, -1 none
    int m_rows = 0;
};

}  // namespace mzpy
