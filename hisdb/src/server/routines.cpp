/*
 * Builds the server's routine SQL and registers it as one script. numberOverloads writes, for each
 * stored function, one extra SQL function for every non-empty set of argument positions that take
 * numbers. Each of these converts its numeric arguments with hisdb.sp_arg and calls the all-text
 * form. routineScripts places the helper, queue, fee and function scripts ahead of these
 * overloads, joined with newlines.
 */
#include "hisdb/server.h"
#include "hisdb/server_routines.h"
#include "server_sql.h"

namespace hisdb {
namespace server {

namespace {

// One stored function's name, argument count and SQL return type, which is enough to write its
// overload signatures.
struct StoredFunction {
    const char *name;
    int argc;
    const char *returns;
};

// The stored functions of kFunctions, each defined over text arguments.
const StoredFunction kStoredFunctions[] = {
    {"SF_PY_GETMZBRTZXX", 1, "text"}, {"SF_PY_GetSFSDJF", 2, "text"},  {"SF_PY_GetYFLB", 1, "text"},
    {"SF_PY_PYLBMC", 1, "text"},      {"SF_XT_BRGMJL_DZBL", 4, "text"}, {"SF_BM_GETTYJKFH", 1, "text"},
    {"SF_CA_CFYW00", 1, "text"},      {"SF_CA_POSTHS", 3, "text"},     {"SF_CA_POSTXX", 5, "text"},
    {"SF_CA_ZDQMSC2", 3, "text"},     {"SF_YF_CAJHJK", 5, "text"},     {"SF_YF_CAURL0", 2, "text"},
    {"SF_PY_JK_SFXXTS", 1, "text"},   {"SF_PY_JK_ZYXXTS", 1, "text"},  {"SF_PY_SFYXBR", 1, "integer"},
    {"SF_PY_YPHXJK_JSON", 2, "text"}, {"SF_SF_GETYYTS", 2, "bigint"},  {"SF_SF_TYZD00", 2, "text"},
    {"SF_SQSF_HLYY_ESB_Content", 3, "text"},
};

// Overloads taking a number at any position, forwarding to the text form
// (a number reads as Oracle's argument text: "5", not "5.0").
QString numberOverloads()
{
    QString out;
    for (const StoredFunction &f : kStoredFunctions) {
        // Bit i of mask makes argument i+1 numeric. Mask 0 is skipped because it is the text form
        // itself. With argc 2, masks 1, 2 and 3 give (numeric, text), (text, numeric) and
        // (numeric, numeric).
        for (int mask = 1; mask < (1 << f.argc); ++mask) {
            QStringList params, forward;
            for (int i = 0; i < f.argc; ++i) {
                const bool number = mask & (1 << i);
                params << QStringLiteral("a%1 %2").arg(i + 1).arg(number ? QStringLiteral("numeric") : QStringLiteral("text"));
                forward << (number ? QStringLiteral("hisdb.sp_arg(a%1)").arg(i + 1) : QStringLiteral("a%1").arg(i + 1));
            }
            out += QStringLiteral("create or replace function public.%1(%2) returns %3 language sql stable as $$ select public.%1(%4) $$;\n")
                       .arg(QLatin1String(f.name), params.join(QStringLiteral(", ")), QLatin1String(f.returns),
                            forward.join(QStringLiteral(", ")));
        }
    }
    return out;
}

}  // namespace

QStringList routineScripts()
{
    return {QString::fromUtf8(sql::kRoutineHelpers), QString::fromUtf8(sql::kQueueProcedures), QString::fromUtf8(sql::kFeeProcedures),
            QString::fromUtf8(sql::kFunctions), numberOverloads()};
}

namespace {
// applied by createServerSchema after everything else
const ServerScriptRegistration kRoutines({QStringLiteral("hisdb.routines"), 1, ServerScript::Routines, routineScripts().join(QLatin1Char('\n'))});
}  // namespace

}  // namespace server
}  // namespace hisdb
