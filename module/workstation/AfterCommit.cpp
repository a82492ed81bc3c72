/*
 * Queues named callbacks and runs them in order, emptying the queue first; a SilentAbort or
 * DbError from one call is logged under its name and the next call still runs.
 */
#include "AfterCommit.h"

#include "common/Log.h"
#include "common/Prompts.h"
#include "db/OraConnection.h"

namespace mzpy {

void AfterCommit::add(const QString &what, std::function<void()> call)
{
    m_calls.append({what, std::move(call)});
}

void AfterCommit::run()
{
    const auto calls = std::move(m_calls);
    m_calls.clear();
    for (const auto &call : calls) {
        try {
            call.second();
        } catch (const SilentAbort &) {
            WriteLog(call.first + QStringLiteral(" 未完成"));
        } catch (const oradb::DbError &e) {
            WriteLog(call.first + QStringLiteral(" 出错: ") + e.message());
        }
    }
}

}  // namespace mzpy
