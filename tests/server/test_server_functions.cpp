// The server engine's Oracle-compatible function library against the
// embedded engine's: one table of expressions, the same texts (or the same
// Oracle errors) on a SQLite file and on a throwaway PostgreSQL database.
#include "server_db.h"

#include "hisdb/hisdb.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace servertest;

namespace {

// First value of "select EXPR" on the embedded engine, or its error.
Answer embedded(sqlite3 *db, const QString &expr)
{
    // The three outcomes are kept apart: a prepare failure or a step error sets error and leaves
    // ok false, while a statement that yields no row is ok with empty text.
    Answer a;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, ("select " + expr).toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
        a.error = QString::fromUtf8(sqlite3_errmsg(db));
        return a;
    }
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        a.ok = true;
        // A NULL result leaves text empty, so NULL and '' compare alike, which rows such as
        // ora_concat(null, '') expecting "" rely on.
        if (sqlite3_column_type(st, 0) != SQLITE_NULL)
            a.text = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    } else if (rc == SQLITE_DONE) {
        a.ok = true;
    } else {
        // A runtime error, such as an ORA- code raised inside a function, is read from the
        // connection's last message.
        a.error = QString::fromUtf8(sqlite3_errmsg(db));
    }
    // The statement is finalized on every path that prepared one.
    sqlite3_finalize(st);
    return a;
}

// One row of kFunctionCases. serverOnly defaults to false, so a row runs on both engines unless it
// says true.
struct FunctionCase {
    const char *expr;    // the same text on both engines
    // The text after '!' is matched with contains, so "!ORA-01722" passes for any error message
    // that includes that code.
    const char *result;  // expected text; "!ORA-xxxxx" an error with that code
    bool serverOnly = false;  // Oracle's answer the embedded engine does not give yet
};

// Numbers come back as text through to_char(x) on both engines, as Oracle
// prints them. The clock is fixed at 2025-03-05 10:30:00.
const FunctionCase kFunctionCases[] = {
    // text compared with a number where the statement does not show the
    // types: the text converts; like on a number compares its text
    {"case when cast('0123' as text) = cast(123 as bigint) then 'y' else 'n' end", "y", true},
    {"case when cast(5 as integer) < cast(' 10' as text) then 'y' else 'n' end", "y", true},
    {"case when cast('1.50' as text) <> cast(1.5 as numeric) then 'y' else 'n' end", "n", true},
    {"case when cast('x1' as text) = cast(1 as bigint) then 'y' else 'n' end", "!ORA-01722", true},
    {"case when cast(1001 as bigint) like '10%' then 'y' else 'n' end", "y", true},
    {"case when cast(2.5 as numeric) not like '%.5' then 'y' else 'n' end", "n", true},
    {"ora_sysdate()", "2025-03-05 10:30:00"},
    {"ora_date_add('2025-03-05 10:30:00', 1.5)", "2025-03-06 22:30:00"},
    {"ora_date_add('2025-03-01', -1)", "2025-02-28 00:00:00"},
    {"to_char(ora_date_add(7, 1))", "8"},
    {"ora_concat('a', null, 'b')", "ab"},
    {"ora_concat('x', 0.5)", "x.5"},
    {"ora_concat(null, '')", ""},
    {"nvl(cast(null as text), 0)", "0"},
    {"nvl('', 'y')", "y"},
    {"to_char(nvl(cast(null as bigint), 7))", "7"},
    {"nvl2('a', 'set', 'unset')", "set"},
    {"nvl2('', 'set', 'unset')", "unset"},
    {"decode('1', '0', '待打印', '1', '待配药', '其他')", "待配药"},
    {"decode('9', '0', '待打印', '1', '待配药', '其他')", "其他"},
    {"decode('9', '0', '待打印')", ""},
    {"decode(cast('07' as text), 7, 'seven', 'other')", "seven"},
    {"decode(null, null, 'null', 'value')", "null"},
    {"to_char(decode(2.50, 2.5, 10, 20))", "10"},
    {"to_char(0.5)", ".5"},
    {"to_char(-0.25)", "-.25"},
    {"to_char(1/3.0)", ".333333333333333"},
    {"to_char(1.5, 'FM990.00')", "1.50"},
    {"to_char(0.5, '990.99')", "   0.50"},
    {"to_char(12345.678, 'FM99,990.0')", "12,345.7"},
    {"to_char('2025-03-05 14:03:09', 'yyyy-mm-dd hh24:mi:ss')", "2025-03-05 14:03:09"},
    {"to_char('20250305', 'YYYYMMDD')", "20250305"},
    {"to_char('2025-03-05 14:03:09', 'HH:MI PM DY D Q WW DDD')", "02:03 PM WED 4 1 10 064"},
    {"to_char('2025-03-05', 'YYYY\"年\"MM\"月\"DD\"日\"')", "2025年03月05日"},
    {"to_char('2025-03-05', 'YYYY-XX')", "!ORA-01821"},
    {"to_char('abc', 'yyyy')", "!ORA-01722"},
    {"to_char(to_number(' 12.50 '))", "12.5"},
    {"to_number('1x')", "!ORA-01722"},
    {"to_date('2025/3/5 2:04:05 PM', 'yyyy-mm-dd hh:mi:ss am')", "2025-03-05 14:04:05"},
    {"to_date('20250305', 'yyyymmdd')", "2025-03-05 00:00:00"},
    {"to_date('2025-03-05')", "2025-03-05 00:00:00"},
    {"to_date('2025-02-30', 'yyyy-mm-dd')", "!ORA-01861"},
    {"trunc('2025-03-05 14:03:09')", "2025-03-05 00:00:00"},
    {"trunc('2025-03-05 14:03:09', 'MM')", "2025-03-01 00:00:00"},
    {"trunc('2025-03-05 14:03:09', 'HH24')", "2025-03-05 14:00:00"},
    {"to_char(trunc(3.789, 2))", "3.78"},
    {"to_char(trunc(-3.7))", "-3"},
    {"round('2025-03-05 12:00:00')", "2025-03-06 00:00:00"},
    {"ora_date_add(2, '2025-03-05 10:00:00')", "2025-03-07 10:00:00", true},
    {"ora_date_add('2025-03-05', '2025-03-06')", "!ORA-00975", true},
    {"to_char(ora_date_sub('2025-03-06 22:30:00', '2025-03-05 10:30:00'))", "1.5", true},
    {"to_char(ora_date_sub(trunc(ora_sysdate()), trunc(ora_sysdate())))", "0", true},
    {"ora_date_sub('2025-03-01', 1)", "2025-02-28 00:00:00", true},
    {"to_char(ora_date_sub(10, 4))", "6", true},
    {"trunc('2025-08-17 14:03:09', 'Q')", "2025-07-01 00:00:00", true},
    {"round('2025-08-16 00:00:00', 'Q')", "2025-10-01 00:00:00", true},
    {"round('2025-08-15 23:00:00', 'Q')", "2025-07-01 00:00:00", true},
    {"round('2025-07-01 00:00:00', 'YYYY')", "2026-01-01 00:00:00", true},
    {"round('2025-03-16', 'MM')", "2025-04-01 00:00:00", true},
    {"round('2025-03-05 14:30:00', 'HH24')", "2025-03-05 15:00:00", true},
    {"round('2025-03-05 14:29:30', 'MI')", "2025-03-05 14:30:00", true},
    {"trunc('2025-03-05 14:29:30', 'DAY')", "2025-03-02 00:00:00", true},
    {"trunc('2025-03-05 14:29:30', 'IW')", "2025-03-03 00:00:00", true},
    {"trunc('2051-03-05', 'CC')", "2001-01-01 00:00:00", true},
    {"trunc('2025-03-05', 'XX')", "!ORA-0189", false},
    {"to_char(round(2.675, 2))", "2.68"},
    {"to_char(round(-2.5))", "-3"},
    {"to_char(mod(7, 0))", "7"},
    {"to_char(mod(-7, 3))", "-1"},
    {"to_char(ceil(2.1))", "3"},
    {"to_char(floor(-2.1))", "-3"},
    {"substr('abcdef', -3, 2)", "de"},
    {"substr('abc', 0)", "abc"},
    {"substr('abc', 2, 0)", ""},
    {"substr('中文ab', 2, 2)", "文a"},
    {"to_char(instr('abcabc', 'b', -1))", "5"},
    {"to_char(instr('abcabc', 'b', 1, 2))", "5"},
    {"to_char(instr('abc', 'z'))", "0"},
    {"to_char(length('中文ab'))", "4"},
    {"to_char(length(''))", ""},
    {"to_char(lengthb('中文ab'))", "6"},
    {"to_char(lengthb('é'))", "2"},
    {"substrb('中文ab', 2, 3)", " 文"},
    {"substrb('中文ab', 1, 4)", "中文"},
    {"substrb('中文ab', -2)", "ab"},
    {"to_char(instrb('中文ab', 'a'))", "5"},
    {"to_char(instrb('中文ab', '文'))", "3"},
    {"lpad('中文', 5, '*')", "*中文"},
    {"rpad('中文', 3)", "中 "},
    {"lpad('7', 3, '0')", "007"},
    {"rpad('ab', 5, '中')", "ab中 "},
    {"lpad('abc', 0)", ""},
    {"ltrim('  ab ')", "ab "},
    {"rtrim('xxabxx', 'x')", "xxab"},
    {"rtrim('   ')", ""},
    {"nvl(ora_trim('   '), 'blank')", "blank", true},
    {"ora_trim(' a b ')", "a b", true},
    {"to_char(nvl(ora_greatest(1, null, 3), -1)) || ora_greatest('b', 'ab') || to_char(ora_least(4, 2.5))", "-1b2.5", true},
    {"replace('a-b-c', '-')", "abc"},
    {"replace('a-b', '-', null)", "ab"},
    {"replace('a-b', '-', '+')", "a+b"},
    {"chr(65)", "A"},
    {"to_char(ascii('中'))", "54992"},
    {"chr(54992)", "中"},
    {"add_months('2025-01-31 08:00:00', 1)", "2025-02-28 08:00:00"},
    {"add_months('2025-02-28', 1)", "2025-03-31 00:00:00"},
    {"add_months('2025-03-15', -1)", "2025-02-15 00:00:00"},
    {"to_char(months_between('2025-03-31', '2025-02-28'))", "1"},
    {"to_char(months_between('2025-03-15', '2025-02-15'))", "1"},
    {"to_char(round(months_between('2025-03-15', '2025-02-01'), 4))", "1.4516"},
    {"last_day('2024-02-10 09:00:00')", "2024-02-29 09:00:00"},
    {"(select wm_concat(x) from (select 'a' as x union all select null union all select 'b') t)", "a,b"},
    {"(select wm_concat(x) from (select cast(null as text) as x) t)", ""},
    {"sys_context('USERENV', 'DB_NAME')", "HISDB"},
    {"sys_context('USERENV', 'CURRENT_USER')", "HIS"},
    {"sys_context('OTHER', 'TERMINAL')", ""},
};

// All state is static and made once per suite: a SQLite file and a PostgreSQL database copied from
// the fixture template, both seeing the same fixed clock.
class ServerFunctions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The clock is fixed before either engine opens, so ora_sysdate() returns 2025-03-05
        // 10:30:00 and trunc(ora_sysdate()) minus itself is 0. The server copy gets the same
        // moment through createFromTemplate.
        hisdb::setFixedNow(QStringLiteral("2025-03-05 10:30:00"));
        // The directory is allocated on the heap because it must outlive every test; deleting it
        // in TearDownTestSuite removes f.db.
        s_dir = new QTemporaryDir;
        QString err;
        // A failed open leaves s_lite null, which the test then reports; err itself is not shown.
        s_lite = hisdb::open(s_dir->filePath(QStringLiteral("f.db")), &err);
        // Without a running cluster s_uri stays empty, and the test's assertion prints s_problem
        // as the reason.
        if (PgCluster::shared().running()) {
            // An empty template name means no copy is attempted; the reason is already in
            // s_problem.
            const QString tpl = fixtureTemplate(&s_problem);
            if (!tpl.isEmpty())
                s_uri = createFromTemplate(tpl, QStringLiteral("2025-03-05 10:30:00"), &s_problem);
        }
    }
    static void TearDownTestSuite()
    {
        // The file is closed before its directory is deleted, and the clock is released last so
        // later suites see real time.
        hisdb::close(s_lite);
        delete s_dir;
        hisdb::setFixedNow(QString());
    }
    static QTemporaryDir *s_dir;
    static sqlite3 *s_lite;
    static QString s_uri, s_problem;
};
QTemporaryDir *ServerFunctions::s_dir = nullptr;
sqlite3 *ServerFunctions::s_lite = nullptr;
QString ServerFunctions::s_uri;
QString ServerFunctions::s_problem;

// A want that starts with '!' expects a failure whose error contains the code after it; any other
// want expects success with exactly that text. Example: to_number('1x') with "!ORA-01722" needs ok
// false and ORA-01722 in the message. engine and expr label every failure.
void expectAnswer(const Answer &a, const QString &want, const char *engine, const char *expr)
{
    if (want.startsWith(QLatin1Char('!'))) {
        EXPECT_FALSE(a.ok) << engine << ": " << expr << " gave " << a.text.toStdString();
        EXPECT_TRUE(a.error.contains(want.mid(1))) << engine << ": " << expr << ": " << a.error.toStdString();
    } else {
        EXPECT_TRUE(a.ok) << engine << ": " << expr << ": " << a.error.toStdString();
        EXPECT_EQ(a.text, want) << engine << ": " << expr;
    }
}

TEST_F(ServerFunctions, SameTextsOnBothEngines)
{
    MZPY_REQUIRE_PG();
    ASSERT_NE(s_lite, nullptr);
    // Reports why the server copy could not be made, instead of a bare empty URI.
    ASSERT_FALSE(s_uri.isEmpty()) << s_problem.toStdString();
    PgConn pg(s_uri);
    ASSERT_TRUE(pg.connected()) << pg.error().toStdString();
    // expectAnswer uses EXPECT rather than ASSERT, so one wrong row is reported and the loop
    // continues; a run lists every disagreeing expression together with its engine.
    for (const FunctionCase &c : kFunctionCases) {
        const QString want = QString::fromUtf8(c.result);
        const QString expr = QString::fromUtf8(c.expr);
        // serverOnly rows skip the embedded engine, e.g. the ora_date_sub and quarter-rounding
        // rows.
        if (!c.serverOnly)
            expectAnswer(embedded(s_lite, expr), want, "embedded", c.expr);
        // The expression is prefixed with "select " exactly as embedded() does it, so both engines
        // see the same statement text.
        expectAnswer(pg.query(QStringLiteral("select ") + expr), want, "server", c.expr);
    }
}

}  // namespace

