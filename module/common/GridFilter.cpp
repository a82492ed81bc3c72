/*
 * Evaluates grid-filter conditions in memory against a query's rows, and loads and stores a
 * department's filter templates. evaluate matches a condition's operator by comparing it with the
 * texts from FilterOperators. AcceptRow combines the results of single conditions into groups.
 * ApplyGridFilter installs a record filter that reads ActiveFilterConditions at every call.
 * FilterTemplates is one module-wide list: EnsureDepartment loads it per department, and Store
 * writes one item at a time, each in its own transaction that is committed or rolled back.
 */
#include "GridFilter.h"

#include "Codec.h"
#include "Log.h"
#include "Prompts.h"
#include "QueryTableModel.h"
#include "Session.h"
#include "host/ModuleState.h"
#include "host/uDLLDM.h"

#include <QTableView>
#include <cmath>

namespace mzpy {

namespace {
// Builds the Chinese operator and relation literals from UTF-8, so they compare equal to the
// QStrings held in conditions.
QString S(const char *utf8) { return QString::fromUtf8(utf8); }
}  // namespace

const QStringList &FilterOperators()
{
    // evaluate matches these texts, not their positions. An entry renamed here but not in evaluate
    // reaches the final return true and so accepts every row.
    static const QStringList ops{S("等于"),   S("不等于"),   S("大于"),       S("大等于"),       S("小于"),
                                 S("小等于"), S("包含"),     S("不包含"),     S("为空"),         S("不为空"),
                                 S("以..开头"), S("不以..开头"), S("以..结尾"), S("不以..结尾")};
    return ops;
}

const QStringList &FilterRelations()
{
    // AcceptRow only tests for the second text. Any other relation, an empty one included, acts as
    // the first.
    static const QStringList rel{S("并且"), S("或者")};
    return rel;
}

FilterType ColumnFilterType(const TQuery &query, int column)
{
    // the schema's type where the column has one: a text column of digits
    // ("0123") compares as text, a number column as numbers even when empty
    switch (query.data().columnType(column)) {
    case oradb::ColumnType::Text:
        return FilterType::Text;
    case oradb::ColumnType::Number:
        return FilterType::Number;
    case oradb::ColumnType::Other:
        return FilterType::Other;
    case oradb::ColumnType::Computed:
        // Computed columns leave the switch and are typed by scanning the loaded rows.
        break;
    }
    // a computed column: numbers when every value is one
    bool number = false;
    // The scan stops at the first value that is not a number. Example: 3, null, 4.5 gives Number;
    // 3, "a" gives Text at the second value; all nulls or no rows give Text, because number stays
    // false.
    for (const auto &row : query.data().rows) {
        const QVariant &v = row[column];
        if (v.isNull())
            continue;
        // Only Int, LongLong and Double count as numbers. Any other type, dates included, ends the
        // scan as Text.
        const int t = v.typeId();
        if (t == QMetaType::QByteArray)
            return FilterType::Other;
        if (t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::Double)
            number = true;
        else
            return FilterType::Text;
    }
    return number ? FilterType::Number : FilterType::Text;
}

namespace {
// Tests one condition against one cell. The two null tests look at the raw variant. Every other
// operator works on the cell's text from oradb::valueText, and the six pattern operators ignore
// both the column type and letter case.
bool evaluate(const TMyFilterItem &c, const QVariant &v)
{
    const QString &op = c.op;
    if (op == S("为空"))
        return v.isNull();
    if (op == S("不为空"))
        return !v.isNull();
    const QString f = oradb::valueText(v);
    const QString &x = c.value;
    if (op == S("包含"))
        return f.contains(x, Qt::CaseInsensitive);
    if (op == S("不包含"))
        return !f.contains(x, Qt::CaseInsensitive);
    if (op == S("以..开头"))
        return f.startsWith(x, Qt::CaseInsensitive);
    if (op == S("不以..开头"))
        return !f.startsWith(x, Qt::CaseInsensitive);
    if (op == S("以..结尾"))
        return f.endsWith(x, Qt::CaseInsensitive);
    if (op == S("不以..结尾"))
        return !f.endsWith(x, Qt::CaseInsensitive);
    // Number columns compare the difference from the entered value against a tolerance of 0.0001.
    // An entry that does not parse counts as 0, and so does a null cell. Example: cell 2.00005
    // against "2" gives d = 0.00005, so "等于" holds and "大于" does not.
    if (c.type == FilterType::Number) {
        bool ok = false;
        double n = x.trimmed().toDouble(&ok);
        if (!ok)
            n = 0;
        const double d = v.toDouble() - n;
        if (op == S("等于"))
            return std::fabs(d) < 0.0001;
        if (op == S("不等于"))
            return !(std::fabs(d) < 0.0001);
        if (op == S("大于"))
            return d > 0.0001;
        if (op == S("大等于"))
            return d > -0.0001;
        if (op == S("小于"))
            return d <= -0.0001;
        if (op == S("小等于"))
            return d <= 0.0001;
        // An operator not named above accepts the row.
        return true;
    }
    // Text equality ignores letter case, but the ordering operators below do not. "abc" equals
    // "ABC", yet is greater than it in byte order.
    if (op == S("等于"))
        return f.compare(x, Qt::CaseInsensitive) == 0;
    if (op == S("不等于"))
        return f.compare(x, Qt::CaseInsensitive) != 0;
    // byte order of the 8-bit (GBK) texts, letter case counting
    const int cmp = toGbk(f).compare(toGbk(x));
    if (op == S("大于"))
        return cmp > 0;
    if (op == S("大等于"))
        return cmp >= 0;
    if (op == S("小于"))
        return cmp < 0;
    if (op == S("小等于"))
        return cmp <= 0;
    return true;
}
}  // namespace

// Conditions are read in order, and each one's relation joins it to the next. After "或者" the value
// is or-ed into the current group; otherwise the finished group is and-ed into accept and a new
// group starts. Example: A 或者 B 并且 C gives (A || B) && C. The last condition's relation is never
// read, and an empty list accepts every row.
bool AcceptRow(const TQuery &query, const QVector<QVariant> &row, const QVector<TMyFilterItem> &conditions)
{
    bool accept = true;
    bool group = true;
    for (int i = 0; i < conditions.size(); ++i) {
        const TMyFilterItem &c = conditions[i];
        bool value = true;
        // A blank field, a field missing from the query, or a column of type Other leaves the
        // condition true. The column is looked up by name anew for every row.
        const int col = c.field.trimmed().isEmpty() ? -1 : query.data().columnIndex(c.field.trimmed());
        if (col >= 0 && c.type != FilterType::Other)
            value = evaluate(c, row[col]);
        if (i > 0 && conditions[i - 1].relation.compare(S("或者"), Qt::CaseInsensitive) == 0) {
            group = group || value;
        } else {
            if (i > 0)
                accept = accept && group;
            group = value;
        }
    }
    return accept && group;
}

QVector<TMyFilterItem> &ActiveFilterConditions()
{
    // A function-local static, shared by every query that ApplyGridFilter has been called on.
    static QVector<TMyFilterItem> active;
    return active;
}

void ApplyGridFilter(TQuery *query)
{
    if (!query)
        return;
    // The filter goes off before the new record filter is set and back on after it, so it is
    // switched on with the new function in place.
    query->setFiltered(false);
    // The lambda captures nothing and fetches the active conditions at each call. Later changes to
    // ActiveFilterConditions therefore apply to this query without installing the filter again.
    query->setRecordFilter([](const TQuery &q, const QVector<QVariant> &row) {
        return AcceptRow(q, row, ActiveFilterConditions());
    });
    query->setFiltered(true);
}

void ClearGridFilter(TQuery *query)
{
    if (query)
        query->clearFilter();
}

void ClearGridFilter(QTableView *grid)
{
    // Passes on whatever QueryOfGrid returns; the TQuery overload ignores a null query.
    ClearGridFilter(QueryOfGrid(grid));
}

// ---------------------------------------------------------------- templates

TFilterTpMasterList &FilterTemplates()
{
    // One list for the module. Its department starts at -1, so the first EnsureDepartment with a
    // real id loads from the database.
    static TFilterTpMasterList list;
    return list;
}

void TFilterTpMasterList::EnsureDepartment(int departmentId)
{
    // A repeat call for the loaded department keeps the list as it is, pending changes included.
    // Any other department discards the list and reloads it.
    if (department == departmentId)
        return;
    items.clear();
    department = departmentId;
    TQuery q(nullptr, QStringLiteral("qryGLMB"));
    // Masters are scoped to this module file and the department. Each master then loads its detail
    // rows with a second query, ordered by MXXH00 and then MXID00.
    q.params = {{QStringLiteral("MKDLL0"), ModuleFileName()}, {QStringLiteral("BMBH00"), QString::number(departmentId)}};
    DLLDM()->DbOpen(&q, QStringLiteral("select * from VW_XT_GLMB00 where MKDLL0 = :MKDLL0 and BMBH00 = :BMBH00 order by "
                                       "MBID00"));
    for (int r = 0; r < q.recordCount(); ++r) {
        q.setRecNo(r);
        TFilterTpMasterItem item;
        item.MBID00 = q.text(QStringLiteral("MBID00"));
        item.MBMC00 = q.text(QStringLiteral("MBMC00"));
        // A non-numeric MBLB00 gives 0, which Store treats as a default filter.
        item.MBLB00 = q.text(QStringLiteral("MBLB00")).toInt();
        item.CTNAME = q.text(QStringLiteral("CTNAME"));
        item.GDNAME = q.text(QStringLiteral("GDNAME"));
        item.BMBH00 = departmentId;
        TQuery d(nullptr, QStringLiteral("qryGLMBMX"));
        d.params = {{QStringLiteral("MBID00"), item.MBID00}};
        DLLDM()->DbOpen(&d, QStringLiteral("select * from XT_GLMBMX where MBID00 = :MBID00 order by MXXH00,MXID00"));
        for (int k = 0; k < d.recordCount(); ++k) {
            d.setRecNo(k);
            TFilterTpDetailItem row;
            row.MXXH00 = d.text(QStringLiteral("MXXH00")).toInt();
            row.MXZDID = d.text(QStringLiteral("MXZDID"));
            row.MXZDMC = d.text(QStringLiteral("MXZDMC"));
            row.YXF000 = d.text(QStringLiteral("YXF000"));
            row.ZDZ000 = d.text(QStringLiteral("ZDZ000"));
            row.GXF000 = d.text(QStringLiteral("GXF000"));
            item.rows.append(row);
        }
        items.append(item);
    }
}

// Writes one item according to pending. Delete removes the details and then the master; Insert and
// Update write the master and then rewrite every detail row. A DbError rolls back, logs, shows the
// error and returns false, leaving pending as it was so the item can be stored again.
bool TFilterTpMasterList::Store(TFilterTpMasterItem &item)
{
    const oradb::Params id{{QStringLiteral("MBID00"), item.MBID00}};
    try {
        if (item.pending == TFilterTpMasterItem::Delete) {
            Db().execute(QStringLiteral(" Delete XT_GLMBMX where MBID00 = :MBID00 "), id);
            Db().execute(QStringLiteral(" Delete XT_GLMB00 where MBID00 = :MBID00 "), id);
        } else {
            if (item.pending == TFilterTpMasterItem::Insert) {
                // a default filter another computer stored meanwhile is not doubled
                const QString guard = item.MBLB00 == 0
                                          ? QStringLiteral(" where not exists (select 1 from XT_GLMB00 where MBLB00 = 0 "
                                                           "and MKDLL0 = :MKDLL0 and BMBH00 = :BMBH00 and CTNAME = :CTNAME "
                                                           "and GDNAME = :GDNAME)")
                                          : QString();
                Db().execute(QStringLiteral(" Insert into XT_GLMB00(MBID00,MBMC00,MBLB00,MKDLL0,CTNAME,GDNAME,BMBH00,CJR000) "
                                            "select :MBID00, :MBMC00, :MBLB00, :MKDLL0, :CTNAME, :GDNAME, :BMBH00, :CJR000 "
                                            "from dual")
                                 + guard,
                             {{QStringLiteral("MBID00"), item.MBID00},
                              {QStringLiteral("MBMC00"), item.MBMC00},
                              {QStringLiteral("MBLB00"), QString::number(item.MBLB00)},
                              {QStringLiteral("MKDLL0"), ModuleFileName()},
                              {QStringLiteral("CTNAME"), item.CTNAME},
                              {QStringLiteral("GDNAME"), item.GDNAME},
                              {QStringLiteral("BMBH00"), QString::number(item.BMBH00)},
                              {QStringLiteral("CJR000"), QString::number(Session().operatorId)}});
                // The guarded insert may have inserted nothing, so the default filter's id is read
                // back by its key. The lowest MBID00 for that key becomes the item's id, and the
                // detail rows below replace that row's details.
                if (item.MBLB00 == 0) {
                    const oradb::ResultSet rs = Db().select(
                        QStringLiteral("select MBID00 from XT_GLMB00 where MBLB00 = 0 and MKDLL0 = :MKDLL0 and BMBH00 = "
                                       ":BMBH00 and CTNAME = :CTNAME and GDNAME = :GDNAME order by MBID00"),
                        {{QStringLiteral("MKDLL0"), ModuleFileName()},
                         {QStringLiteral("BMBH00"), QString::number(item.BMBH00)},
                         {QStringLiteral("CTNAME"), item.CTNAME},
                         {QStringLiteral("GDNAME"), item.GDNAME}});
                    if (!rs.rows.isEmpty())
                        item.MBID00 = oradb::valueText(rs.rows[0][0]);
                }
            } else {
                // Only the name and the modifier fields change; the kind, screen and grid of a
                // template stay as stored.
                const int n = Db().execute(QStringLiteral(" Update XT_GLMB00 set MBMC00 = :MBMC00,XGR000 = :XGR000, XGRQSJ = "
                                                          "to_char(sysdate,'yyyymmddhh24:mi:ss') where MBID00 = :MBID00 "),
                                           {{QStringLiteral("MBMC00"), item.MBMC00},
                                            {QStringLiteral("XGR000"), QString::number(Session().operatorId)},
                                            {QStringLiteral("MBID00"), item.MBID00}});
                if (n == 0)  // deleted on another computer
                    throw oradb::DbError(S("模板已被其他电脑删除"));
            }
            // Bound after the insert branch, because that branch can replace item.MBID00.
            const oradb::Params idNow{{QStringLiteral("MBID00"), item.MBID00}};
            // Details are replaced wholesale: every old row of the template is deleted, then each
            // row in item.rows is inserted with a new sequence id.
            Db().execute(QStringLiteral(" Delete XT_GLMBMX where MBID00 = :MBID00 "), idNow);
            for (const TFilterTpDetailItem &r : item.rows)
                Db().execute(QStringLiteral("Insert into XT_GLMBMX(MXID00,MBID00,MXXH00,MXZDID,MXZDMC,YXF000,ZDZ000,GXF000)  "
                                            "values(SQ_XT_GLMBMX_MXID00.NextVal,:MBID00,:MXXH00,:MXZDID,:MXZDMC,:YXF000,"
                                            ":ZDZ000,:GXF000)"),
                             {{QStringLiteral("MBID00"), item.MBID00},
                              {QStringLiteral("MXXH00"), QString::number(r.MXXH00)},
                              {QStringLiteral("MXZDID"), r.MXZDID},
                              {QStringLiteral("MXZDMC"), r.MXZDMC},
                              {QStringLiteral("YXF000"), r.YXF000},
                              {QStringLiteral("ZDZ000"), r.ZDZ000},
                              {QStringLiteral("GXF000"), r.GXF000}});
        }
        Db().execute(QStringLiteral("Commit"));
    } catch (const oradb::DbError &e) {
        try {
            // A failing rollback is swallowed, so the original error is still the one logged and
            // shown.
            Db().execute(QStringLiteral("RollBack"));
        } catch (const oradb::DbError &) {
        }
        WriteLog(S("保存模板出错: ") + e.message());
        ShowErrorDetail(S("保存模板出错"), S("错误信息") + e.message());
        return false;
    }
    // Only templates (kind 1) get a success prompt; default filters are stored without one.
    if (item.MBLB00 == 1)
        ShowInfo(item.pending == TFilterTpMasterItem::Delete ? S("模板删除成功") : S("模板保存成功"));
    // Reached only on success; a failed store returns before pending is cleared.
    item.pending = TFilterTpMasterItem::None;
    return true;
}

}  // namespace mzpy
