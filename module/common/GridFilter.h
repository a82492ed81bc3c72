// The grid filter: conditions evaluated in memory on the rows of a list's
// query (TQuery's record filter), the module-wide active conditions, and the
// filter templates and default filters of a department (XT_GLMB00 /
// XT_GLMBMX). The dialog is TfrmDBGridFilter (ufrmDBGridFilter.h).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

class QTableView;

namespace mzpy {

class TBaseDLLForm;
class TQuery;

// Data type of a column for the filter.
enum class FilterType { Other, Text, Number };

struct TMyFilterItem {
    QString field;
    QString op;        // one of FilterOperators()
    QString value;
    QString relation;  // "并且" / "或者"
    FilterType type = FilterType::Text;
};

const QStringList &FilterOperators();
const QStringList &FilterRelations();

// The column's type: as the schema declares it, else (a computed column) over
// the query's rows: number when every non-null value is a number, other when
// any is a blob, else text (dates here are texts).
FilterType ColumnFilterType(const TQuery &query, int column);

// One row against the conditions ("或者" binds tighter than "并且").
bool AcceptRow(const TQuery &query, const QVector<QVariant> &row, const QVector<TMyFilterItem> &conditions);

// The active conditions, one set for the whole module: every OK replaces them.
QVector<TMyFilterItem> &ActiveFilterConditions();

// Filters the query by the active conditions (off, text cleared, record
// filter installed, on).
void ApplyGridFilter(TQuery *query);
// "clear grid filter": off and the record filter removed.
void ClearGridFilter(QTableView *grid);
void ClearGridFilter(TQuery *query);

// Templates of the department (kind 1) and default filters (kind 0).
struct TFilterTpDetailItem {
    int MXXH00 = 0;
    QString MXZDID, MXZDMC, YXF000, ZDZ000, GXF000;
};
struct TFilterTpMasterItem {
    QString MBID00 = QStringLiteral("-1");
    QString MBMC00;
    int MBLB00 = 1;
    QString CTNAME, GDNAME;
    int BMBH00 = -1;
    QVector<TFilterTpDetailItem> rows;
    enum Pending { None, Insert, Update, Delete } pending = None;
};

class TFilterTpMasterList {
public:
    // Loaded at the first dialog of a session, again when the department changes.
    void EnsureDepartment(int departmentId);
    QList<TFilterTpMasterItem> items;
    int department = -1;
    // One unit of work; prompts "模板保存成功"/"模板删除成功" for templates.
    bool Store(TFilterTpMasterItem &item);
};
TFilterTpMasterList &FilterTemplates();

// Opens "数据过滤设置" for a grid of a form; true when confirmed with OK.
bool ShowGridFilter(TBaseDLLForm *form, QTableView *grid);

}  // namespace mzpy
