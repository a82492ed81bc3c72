#include "hisdb/server.h"
#include "hisdb/server_routines.h"
#include "server_sql.h"

namespace hisdb {
namespace server {

namespace sql {

// decode(expr, search1, result1, ..., [default]) for up to seven pairs. The
// expression, the searches and the results are each either text or numbers
// (integers widen to numeric): Oracle's mixes such as decode(text_col, 1,
// 'a', 'b') type-check, and decode compares as ora_equal does.
QString decodeOverloads()
{
    QString out;
    const char *const kinds[] = {"text", "numeric"};
    for (int pairs = 1; pairs <= 7; ++pairs) {
        for (const bool withDefault : {false, true}) {
            for (const char *e : kinds) {
                for (const char *s : kinds) {
                    for (const char *r : kinds) {
                        const bool eNum = e[0] == 'n', sNum = s[0] == 'n', rNum = r[0] == 'n';
                        QStringList args{QStringLiteral("e %1").arg(QLatin1String(e))};
                        QStringList results, searches;
                        for (int i = 1; i <= pairs; ++i) {
                            args << QStringLiteral("s%1 %2").arg(i).arg(QLatin1String(s)) << QStringLiteral("r%1 %2").arg(i).arg(QLatin1String(r));
                            results << QStringLiteral("r%1").arg(i);
                            searches << (sNum ? QStringLiteral("hisdb.ora_numtext(s%1)").arg(i) : QStringLiteral("s%1").arg(i));
                        }
                        if (withDefault) {
                            args << QStringLiteral("d %1").arg(QLatin1String(r));
                            results << QStringLiteral("d");
                        }
                        QString body;
                        if (eNum == sNum) {
                            // one kind: a CASE the planner inlines into the statement
                            auto isNull = [&](const QString &x) {
                                return eNum ? QStringLiteral("%1 is null").arg(x) : QStringLiteral("nullif(%1, '') is null").arg(x);
                            };
                            QString nullBranch = QStringLiteral("case"), valueBranch;
                            for (int i = 1; i <= pairs; ++i) {
                                nullBranch += QStringLiteral(" when %1 then r%2").arg(isNull(QStringLiteral("s%1").arg(i))).arg(i);
                                valueBranch += QStringLiteral(" when e = s%1 then r%1").arg(i);
                            }
                            const QString otherwise = withDefault ? QStringLiteral(" else d") : QString();
                            body = QStringLiteral("case when %1 then %2%3 end%4%3 end")
                                       .arg(isNull(QStringLiteral("e")), nullBranch, otherwise, valueBranch);
                        } else {
                            body = QStringLiteral("(array[%1])[hisdb.ora_decode_index(%2, %3, array[%4], %5, %6)]")
                                       .arg(results.join(QStringLiteral(", ")),
                                            eNum ? QStringLiteral("hisdb.ora_numtext(e)") : QStringLiteral("e"),
                                            eNum ? QStringLiteral("true") : QStringLiteral("false"), searches.join(QStringLiteral(", ")),
                                            sNum ? QStringLiteral("true") : QStringLiteral("false"),
                                            withDefault ? QStringLiteral("true") : QStringLiteral("false"));
                        }
                        if (!rNum)
                            body = QStringLiteral("nullif(%1, '')").arg(body);
                        out += QStringLiteral("create or replace function hisdb.decode(%1) returns %2 language sql immutable as $$ select %3 $$;\n")
                                   .arg(args.join(QStringLiteral(", ")), QLatin1String(r), body);
                    }
                }
            }
        }
    }
    return out;
}

}  // namespace sql

QStringList functionLibraryScripts()
{
    return {QString::fromUtf8(sql::kValues), QString::fromUtf8(sql::kFormats), sql::decodeOverloads(), QString::fromUtf8(sql::kText)};
}

namespace {
// applied by createServerSchema after the tables, before the views
const ServerScriptRegistration kLibrary({QStringLiteral("hisdb.functions"), 1, ServerScript::Functions,
                                         functionLibraryScripts().join(QLatin1Char('\n'))});
}  // namespace

}  // namespace server
}  // namespace hisdb
