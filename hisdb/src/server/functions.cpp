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

// Comparisons of text with numbers where the statement's text does not show
// the types (columns of a subquery, computed view columns, joins of a text
// column with a number column): the text side converts to a number, as
// Oracle does (an error when it is not one). like/not like on a number
// compare its text. Operators with an exact text-and-number signature, so
// text with text and numbers with numbers keep the built-in ones.
QString conversionOperators()
{
    QString out;
    const char *const numbers[] = {"numeric", "bigint", "integer"};
    const struct {
        const char *op;
        const char *name;
    } comparisons[] = {{"=", "eq"}, {"<>", "ne"}, {"<", "lt"}, {"<=", "le"}, {">", "gt"}, {">=", "ge"}};
    auto create = [&out](const QString &fn, const QString &op, const QString &left, const QString &right, const QString &body) {
        out += QStringLiteral("create or replace function hisdb.%1(a %2, b %3) returns boolean language sql immutable as $$ select %4 $$;\n"
                              "do $$ begin create operator hisdb.%5 (leftarg = %2, rightarg = %3, function = hisdb.%1);"
                              " exception when duplicate_function then null; end $$;\n")
                   .arg(fn, left, right, body, op);
    };
    for (const char *n : numbers) {
        const QString num = QLatin1String(n);
        for (const auto &c : comparisons) {
            const QString op = QLatin1String(c.op);
            create(QStringLiteral("ora_%1_tn_%2").arg(QLatin1String(c.name), num), op, QStringLiteral("text"), num,
                   QStringLiteral("hisdb.to_number(a) %1 b").arg(op));
            create(QStringLiteral("ora_%1_nt_%2").arg(QLatin1String(c.name), num), op, num, QStringLiteral("text"),
                   QStringLiteral("a %1 hisdb.to_number(b)").arg(op));
        }
        create(QStringLiteral("ora_like_%1").arg(num), QStringLiteral("~~"), num, QStringLiteral("text"),
               QStringLiteral("hisdb.to_char(a) like b"));
        create(QStringLiteral("ora_notlike_%1").arg(num), QStringLiteral("!~~"), num, QStringLiteral("text"),
               QStringLiteral("hisdb.to_char(a) not like b"));
    }
    return out;
}

}  // namespace sql

QStringList functionLibraryScripts()
{
    return {QString::fromUtf8(sql::kValues), QString::fromUtf8(sql::kFormats), sql::decodeOverloads(), QString::fromUtf8(sql::kText),
            sql::conversionOperators()};
}

namespace {
// applied by createServerSchema after the tables, before the views
const ServerScriptRegistration kLibrary({QStringLiteral("hisdb.functions"), 1, ServerScript::Functions,
                                         functionLibraryScripts().join(QLatin1Char('\n'))});
}  // namespace

}  // namespace server
}  // namespace hisdb
