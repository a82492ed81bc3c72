/*
 * Shared helpers for the workstation screens: a case-insensitive lookup of procedure outputs, a
 * statement committed as a unit with rollback and prompts on a database error, column hiding by
 * field, and the statement that stops a window.
 */
#include "WorkstationSql.h"

#include "WsListModel.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "host/uDLLDM.h"

#include <QTableView>

namespace mzpy {
namespace ws {

// Sets ZT0000 to '2' and clears JQMC00 and BZ0000, but only where JQMC00 is the given machine or
// null, so a window held by another machine is left as it is.
const char *const kStopWindowSql = "update BM_CKBM00 set ZT0000 = '2',JQMC00=null,BZ0000=null where CKBH00 = :CKBH00 "
                                   "and (JQMC00=:JQMC00 or JQMC00 is null)";

QString outText(const QVariantMap &out, const char *name)
{
    // Scans every key because QVariantMap's own lookup is case-sensitive; an absent name gives an
    // empty string, the same as an empty value.
    for (auto it = out.begin(); it != out.end(); ++it)
        if (it.key().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return oradb::valueText(it.value());
    return QString();
}

void rollbackQuietly(const char *statement)
{
    try {
        Db().execute(QString::fromLatin1(statement));
    } catch (const oradb::DbError &) {
    }
}

bool execCommitted(const QString &sql, const oradb::Params &params)
{
    try {
        Db().execute(sql, params);
        Db().execute(QStringLiteral("commit"));
        return true;
    } catch (const oradb::DbError &e) {
        // Only oradb::DbError is caught. If the statement fails, the commit never runs, and the
        // rollback comes before the prompts.
        rollbackQuietly();
        ShowError(S("执行语句错误！错误信息") + e.message());
        ShowInfo(S("提示"));
        return false;
    }
}

void setFieldVisible(QTableView *view, WsListModel *model, const QString &field, bool visible)
{
    // The model column index is used directly as the view column, and the field is compared
    // case-sensitively; every column listing the field is changed.
    for (int i = 0; i < model->columns().size(); ++i)
        if (model->columns()[i].field == field)
            view->setColumnHidden(i, !visible);
}

void keepProcMessage(const QString &message)
{
    Session().lastProcMessage = message;
}

}  // namespace ws
}  // namespace mzpy
