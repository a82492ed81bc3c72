/*
 * Runs each form write as one unit: the body's statements commit together, and any exception rolls
 * back before a prompt is shown or the exception leaves.
 */
#include "AdminSql.h"

#include "common/Log.h"
#include "common/Prompts.h"
#include "host/uDLLDM.h"

namespace mzpy {

namespace {
// Thrown only by mustHit and caught only by WriteCommitted, where it becomes Conflict.
struct RowGone {};

void rollbackQuietly()
{
    // A failing rollback is ignored so the original error is the one reported.
    try {
        Db().execute(QStringLiteral("rollback"));
    } catch (const oradb::DbError &) {
    }
}
}  // namespace

int mustHit(int rowsChanged)
{
    // Zero or a negative count throws.
    if (rowsChanged <= 0)
        throw RowGone();
    return rowsChanged;
}

WriteResult WriteCommitted(const std::function<void()> &body, const QString &failText)
{
    try {
        body();
        Db().execute(QStringLiteral("commit"));
        return WriteResult::Ok;
    } catch (const RowGone &) {
        rollbackQuietly();
        ShowInfo(QString::fromUtf8("数据已被其他电脑修改或删除，请刷新后重新操作！"));
        return WriteResult::Conflict;
    } catch (const oradb::DbError &e) {
        rollbackQuietly();
        WriteLog(failText + QStringLiteral(": ") + e.message());
        ShowInfoDetail(failText, e.message());
        return WriteResult::Failed;
    } catch (...) {
        rollbackQuietly();
        // Other exceptions are rethrown after the rollback.
        throw;
    }
}

}  // namespace mzpy
