// A table model over the rows of a query: what every list of the module has
// in common, so that the grid tools (layouts, column chooser, filter) work
// on any table view over one. Columns name their field under ColumnNameRole.
#pragma once

#include "host/uDLLDM.h"

#include <QAbstractTableModel>
#include <QPointer>

class QTableView;

namespace mzpy {

class QueryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    QueryTableModel(TQuery *query, QObject *parent) : QAbstractTableModel(parent), m_query(query) {}
    TQuery *query() const { return m_query; }

protected:
    QPointer<TQuery> m_query;
};

// The query behind a grid, when its model is a query model.
inline TQuery *QueryOfGrid(QTableView *grid);

}  // namespace mzpy

#include <QTableView>

namespace mzpy {
inline TQuery *QueryOfGrid(QTableView *grid)
{
    auto *m = grid ? qobject_cast<QueryTableModel *>(grid->model()) : nullptr;
    return m ? m->query() : nullptr;
}
}  // namespace mzpy
