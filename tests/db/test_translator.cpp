// Oracle statements run through the adapter on a real database: each case
// checks what the statement does, not the text it is translated to.
#include "EngineFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

using oradb::DbError;
using oradb::Params;

namespace {

// Row 2 of T_WIN has NULL JQMC00 and FYR000, and row 3 a NULL JQMC00; these drive the NULL-order,
// nvl and outer-join cases. T_STAFF 11 and 12 are the targets of FYR000. The Chinese text is why
// the script is read with fromUtf8.
const char *const kTables =
    "create table T_WIN(CKBH00 integer primary key, CKMC00 text, BMBH00 integer, ZT0000 text, JQMC00 text, FYR000 integer);"
    "insert into T_WIN values (1,'1',201,'0','PC1',11),(2,'2',201,'2',NULL,NULL),(3,'急诊',202,'0',NULL,12);"
    "create table T_STAFF(YGBH00 integer primary key, ZWXM00 text, XKH000 text);"
    "insert into T_STAFF values (11,'张三','A11'),(12,'李四','B12');"
    "create table T_Q(CFLSH0 text primary key, FYDLXH integer, BRID00 integer, YPJE00 real);"
    "insert into T_Q values ('C1',5,900,10.5),('C2',5,900,-2),('C3',6,901,3);"
    "create table T_TMP(ID integer primary key, V text);";

class Translator : public ::testing::Test {
protected:
    // Order matters: the clock is fixed, the tables are created on the raw handle, and only then
    // is the adapter attached.
    void SetUp() override
    {
        hisdb::setFixedNow(QStringLiteral("2024-03-01 08:30:00"));
        db.exec(QString::fromUtf8(kTables));
        conn = oradb::attachSqlite(db.db());
    }
    void TearDown() override { hisdb::setFixedNow(QString()); }

    // DbError is not caught here; tests that expect failures catch it themselves.
    QString q(const QString &sql, const Params &p = {}) { return rowsText(conn->select(sql, p)); }

    TempDb db;
    std::unique_ptr<oradb::Connection> conn;
};

struct Case {
    const char *sql;
    const char *expected;
    Params params;
};

// Expected values are worked from the tables. With W=3, CKBH00 = 3 matches row 3 and CKBH00 + 2 =
// 3 matches row 1, giving 2. ':1 > 1' with '07' compares as the number 7. In 'order by JQMC00,
// CKBH00' only row 1 has a name, so it comes first and the NULL rows follow in CKBH00 order.
const Case kIdioms[] = {
    // binds: text, repeated, numbered, empty text is NULL
    {"select CKMC00 from T_WIN where CKBH00 = :CKBH00", "1", {{"CKBH00", "1"}}},
    {"select count(*) from T_WIN where CKBH00 = :w or CKBH00 + 2 = :W", "2", {{"W", "3"}}},
    {"select count(*) from T_WIN where (1=:1) ", "3", {{"1", "1"}}},
    {"select count(*) from T_WIN where :1 > 1 ", "3", {{"1", "07"}}},
    {"select nvl(:X,'was null') from dual", "was null", {{"X", ""}}},
    {"select ':NOT_A_BIND --x /*y*/' from dual", ":NOT_A_BIND --x /*y*/", {}},
    {"select 1 -- trailing comment\n from dual", "1", {}},
    {"select /*+ index(a) */ count(*) from T_WIN a", "3", {}},
    // '' is NULL
    {"select count(*) from T_WIN where JQMC00 = ''", "0", {}},
    {"select nvl('', 'E') from dual", "E", {}},
    // || skips NULL operands; NULL only when every operand is
    {"select 'a'||null||'b' from dual", "ab", {}},
    {"select nvl(null||'', 'N') from dual", "N", {}},
    {"select ','||JQMC00||',' from T_WIN where CKBH00=2", ",,", {}},
    {"select CKMC00||'-'||CKBH00||'-'||lpad(to_char(CKBH00),3,'0') from T_WIN where CKBH00=3", "急诊-3-003", {}},
    {"select 'x'||case when 1=1 then 'y' end||'z' from dual", "xyz", {}},
    {"select T_WIN.CKMC00||(select min(ZWXM00) from T_STAFF)||:P from T_WIN where CKBH00=1", "1张三p", {{"P", "p"}}},
    // exact division
    {"select 1/3 from dual", "0.333333333333333", {}},
    {"select 6/3, 7/2, 2*3/4 from dual", "2|3.5|1.5", {}},
    // LIKE is case-sensitive
    {"select count(*) from T_STAFF where XKH000 like 'a%'", "0", {}},
    {"select count(*) from T_STAFF where XKH000 like 'A%'", "1", {}},
    // rownum as a limit and as a column
    {"select count(*) from (select CKBH00 from T_WIN where BMBH00=201 and rownum=1)", "1", {}},
    {"select count(*) from (select CKBH00 from T_WIN where rownum<3)", "2", {}},
    {"Select * from (select CKBH00 from T_WIN order by CKBH00 desc) where Rownum<=2", "3;2", {}},
    // Oracle's NULL order: last ascending, first descending, unless the term says
    {"select CKBH00 from T_WIN order by JQMC00, CKBH00", "1;2;3", {}},
    {"select CKBH00 from T_WIN order by JQMC00 desc, CKBH00 desc", "3;2;1", {}},
    {"select CKBH00 from T_WIN order by JQMC00 asc nulls first, CKBH00", "2;3;1", {}},
    {"select CKBH00 from T_WIN union select 9 from dual order by 1 desc", "9;3;2;1", {}},
    {"select CKBH00 from T_WIN where 1=1 and ROWNUM <= :N", "1;2", {{"N", "2"}}},
    {"select rownum RN, A.CKBH00 from T_WIN A where BMBH00 = 201", "1|1;2|2", {}},
    // the limit applies before counting and grouping
    {"select count(*) from T_WIN where rownum <= 2", "2", {}},
    {"select max(a.CKBH00), count(distinct a.BMBH00) from T_WIN a where a.CKBH00 > 0 and rownum < 3", "2|1", {}},
    {"select BMBH00, count(*) from T_WIN where rownum <= 2 group by BMBH00", "201|2", {}},
    {"select nvl(max(CKBH00), 0) from T_WIN where rownum = 1", "1", {}},
    {"select (select ZWXM00 from T_STAFF where YGBH00 > 11 and rownum=1) from dual", "李四", {}},
    {"select CKBH00 from T_WIN where rownum=1 union select CKBH00 from T_WIN where CKBH00=3", "1;3", {}},
    // (+) outer joins, also with a subquery and a constant condition
    {"select b.zwxm00,c.CKBH00 from (select rownum RN, A.* from T_WIN A where BMBH00 = :BMBH00 and 1=1 )c ,T_STAFF b  "
     "where c.fyr000 = b.ygbh00(+) order by c.CKBH00",
     "张三|1;<null>|2", {{"BMBH00", "201"}}},
    {"select A.CKBH00, B.ZWXM00 from T_WIN A, T_STAFF B where A.FYR000=B.YGBH00(+) and B.XKH000(+)='A11' order by A.CKBH00",
     "1|张三;2|<null>;3|<null>", {}},
    // row-value IN with a literal list and with a subquery
    {"select count(*) from T_WIN where (CKBH00, BMBH00) in ((1,201),(3,202),(2,999))", "2", {}},
    {"select a.CFLSH0 from T_Q a where (a.BRID00,a.FYDLXH ) in ( select b.BRID00,b.FYDLXH from T_Q b where b.CFLSH0 = :CFLSH0 ) order by a.CFLSH0",
     "C1;C2", {{"CFLSH0", "C2"}}},
    {"select count(*) from T_Q where (FYDLXH,BRID00) = ( select FYDLXH,BRID00 from T_Q where CFLSH0='C3' and  rownum=1 )", "1", {}},
    // minus
    {"select CKBH00 from T_WIN minus select CKBH00 from T_WIN where BMBH00=201", "3", {}},
    // sysdate and its arithmetic (the database clock is fixed above)
    {"select to_char(sysdate,'yyyymmddhh24:mi:ss') from dual", "2024030108:30:00", {}},
    {"select sysdate DQSJ00 from dual", "2024-03-01 08:30:00", {}},
    {"select to_char(sysdate-1,'YYYYMMDD'), to_char( sysdate - 3,'YYYYMMDD') from dual", "20240229|20240227", {}},
    {"select TO_CHAR(SYSDATE-1/3-2,'YYYYMMDD'), to_char(SYSDATE+370,'YYYYMMDD') from dual", "20240228|20250306", {}},
    {"select to_char(trunc(sysdate),'hh24:mi:ss'), to_char(sysdate,'HH24:MI:SS') from dual", "00:00:00|08:30:00", {}},
    {"SELECT To_Char(SYSDATE, 'YYYY-MM-DD HH24:MI:SS') OraSysDate FROM DUAL", "2024-03-01 08:30:00", {}},
    {"select to_char(trunc(sysdate)-1,'yyyymmdd hh24:mi'), to_char(to_date('20240301','yyyymmdd')+0.5,'hh24') from dual",
     "20240229 00:00|12", {}},
    {"select trunc(12.7)+1, 2*trunc(5.5)-1 from dual", "13|9", {}},
    {"select * from dual", "X", {}},
    // functions and nested queries together
    {"select decode(b.BMBH00,201,'当前药房',b.CKMC00)||decode(b.ZT0000,'0','【工作】','') from T_WIN b order by b.CKBH00",
     "当前药房【工作】;当前药房;急诊【工作】", {}},
    {"select to_char(wm_concat(CKMC00)) from T_WIN where CKBH00 in (select CKBH00 from T_WIN where BMBH00=201)", "1,2", {}},
    {"select nvl(max(FYDLXH), '0') as SL from T_Q where CFLSH0='none'", "0", {}},
};

TEST_F(Translator, OracleIdiomsGiveOracleResults)
{
    // DbError is caught per case, so one failing statement is reported and the rest still run.
    for (const Case &c : kIdioms) {
        SCOPED_TRACE(c.sql);
        try {
            EXPECT_EQ(q(QString::fromUtf8(c.sql), c.params), QString::fromUtf8(c.expected));
        } catch (const DbError &e) {
            ADD_FAILURE() << e.message().toStdString();
        }
    }
}

// The same statements translated for the server and run on a throwaway
// server database. Cases that call a library function the test's stand-ins
// lack (decode) are left to the hospital database's own tests; where the
// server prints a value differently (more decimals) the case says so.
TEST(TranslatorOnServer, OracleIdiomsGiveOracleResults)
{
    MZPY_REQUIRE_PG();
    PgSide pg;
    QString why;
    ASSERT_TRUE(pg.open(&why)) << why.toStdString();
    pg.ddl(QString::fromUtf8(kTables));
    // Cases that read sysdate need the same instant the SQLite fixture fixes.
    pg.exec("set hisdb.fixed_now = '2024-03-01 08:30:00'");
    // The server keeps more digits for 1/3, and trailing-zero stripping in run() does not shorten
    // them, so that one case has its own expected text.
    const std::pair<const char *, const char *> printedOtherwise[] = {
        {"select 1/3 from dual", "0.33333333333333333333"},
    };
    for (const Case &c : kIdioms) {
        const QString sql = QString::fromUtf8(c.sql);
        if (sql.contains(QLatin1String("decode(")))
            continue;
        QString expected = QString::fromUtf8(c.expected);
        for (const auto &p : printedOtherwise)
            if (sql == QLatin1String(p.first))
                expected = QString::fromUtf8(p.second);
        SCOPED_TRACE(c.sql);
        QString serverSql;
        const QString got = pg.run(sql, c.params, &serverSql);
        SCOPED_TRACE(serverSql.toStdString());
        // Compared exactly; no idiom case expects an error.
        EXPECT_EQ(got.toStdString(), expected.toStdString());
    }
}

// Changing statements, locks and procedure blocks on the server: each row
// is a statement, its binds, and what a check query reads afterwards.
TEST(TranslatorOnServer, ChangingStatementsLocksAndProcedureBlocks)
{
    MZPY_REQUIRE_PG();
    PgSide pg;
    QString why;
    ASSERT_TRUE(pg.open(&why)) << why.toStdString();
    // serverDdl leaves 'serial' alone, so T_PROC_LOG gets a server-generated ID: 1 for the first
    // logged call, 2 for the second.
    pg.ddl(QString::fromUtf8(kTables) + QStringLiteral(";create table T_PROC_LOG(ID serial primary key, ARG text)"));
    // The server counterpart of SP_TEST takes one json argument. When PFAIL is present it raises
    // the exception whose text the last check looks for. Otherwise it logs the argument and
    // returns an out object with commit false.
    pg.exec(R"SQL(
create function sp_test(p json) returns json language plpgsql as $$
begin
  if p->>'PFAIL' is not null then raise exception '处方状态已改变'; end if;
  insert into T_PROC_LOG(ARG) values (p::text);
  return json_build_object('out', json_build_object('PZXCGBZ', '1'), 'commit', false);
end $$;)SQL");
    struct Step {
        const char *sql;
        Params params;
        const char *check;
        const char *expected;
    };
    // Steps depend on those before them. The first insert takes ID 1 from SQ_T, the second adds ID
    // 2 with V NULL, and the delete of ID '01' removes row 1, leaving a count of 1. The two
    // procedure steps log a named call as an object and a positional call as an args array with ID
    // 2; the logged text is compared exactly, spacing included.
    const Step steps[] = {
        {"insert into T_TMP (ID, V) values (SQ_T.nextval, :V)", {{"V", "a"}}, "select ID, V from T_TMP", "1|a"},
        {"insert into T_TMP (ID, V) select :I, :V from dual where not exists (select 1 from T_TMP where ID = :I)",
         {{"I", "2"}, {"V", ""}}, "select count(*) from T_TMP where V is null", "1"},
        {"update T_WIN set JQMC00 = :M, FYR000 = nvl(FYR000,0)+:N where CKBH00 = :CKBH00",
         {{"M", "PC9"}, {"N", "2"}, {"CKBH00", "2"}}, "select JQMC00, FYR000 from T_WIN where CKBH00 = 2", "PC9|2"},
        {"update T_WIN set FYR000 = nvl(:F, FYR000), JQMC00 = nvl(:M, JQMC00) where CKBH00 = 3", {{"F", "15"}, {"M", ""}},
         "select FYR000, nvl(JQMC00, '-') from T_WIN where CKBH00 = 3", "15|-"},
        {" delete T_TMP where ID = :ID", {{"ID", "01"}}, "select count(*) from T_TMP", "1"},
        {"select CKBH00 from T_WIN a where a.CKBH00 = :K for update of a.CKBH00 wait 3", {{"K", "1"}},
         "select count(*) from T_WIN where CKBH00 between :A and :B", "3"},
        {"select A.CKBH00, B.ZWXM00 from T_WIN A, T_Q Q, T_STAFF B where A.FYR000=B.YGBH00(+) and Q.CFLSH0 = 'C1'", {},
         "select count(*) from T_WIN", "3"},
        {"begin SP_TEST(PCFLSH0 => :C, POPFLAG => '2', PNULL => '', PNUM => 7); end;", {{"C", "C1"}},
         "select ARG from T_PROC_LOG", "{\"PCFLSH0\" : \"C1\", \"POPFLAG\" : \"2\", \"PNULL\" : null, \"PNUM\" : \"7\"}"},
        {"begin SP_TEST(:A, 1.50, null, sysdate); end;", {{"A", "x"}}, "select ARG from T_PROC_LOG where ID = 2",
         "{\"args\" : [\"x\", \"1.5\", null, \"2024-03-01 08:30:00\"]}"},
    };
    // Set before the loop so that sysdate in the positional procedure call logs 2024-03-01
    // 08:30:00.
    pg.exec("set hisdb.fixed_now = '2024-03-01 08:30:00'");
    for (const Step &st : steps) {
        SCOPED_TRACE(st.sql);
        QString serverSql;
        const QString got = pg.run(QString::fromUtf8(st.sql), st.params, &serverSql);
        SCOPED_TRACE(serverSql.toStdString());
        // A failing statement is reported here, but its check still runs.
        EXPECT_FALSE(got.startsWith(QLatin1String("ERROR"))) << got.toStdString();
        // Every check gets A=1 and B=3; only the between check uses them, counting rows 1 to 3.
        EXPECT_EQ(pg.run(QString::fromUtf8(st.check), {{"A", "1"}, {"B", "3"}}).toStdString(), st.expected);
    }
    // With PFAIL, the exception raised in sp_test comes back through run() as error text carrying
    // its message.
    EXPECT_TRUE(pg.run(QStringLiteral("begin SP_TEST(PFAIL => 'Y'); end;")).contains(QStringLiteral("处方状态已改变")));
}

TEST_F(Translator, ColumnNamesAreTheStatementsAliases)
{
    // A.* expands after the two aliased items, so T_WIN's first column CKBH00 lands at index 2.
    // Grouping by CKMC00 gives one row per window name.
    const auto rs = conn->select(QStringLiteral("select CKMC00 as NAME1, count(*) SL0000, A.* from T_WIN A group by CKMC00"));
    ASSERT_GE(rs.columns.size(), 3);
    EXPECT_EQ(rs.columns[0], QStringLiteral("NAME1"));
    EXPECT_EQ(rs.columns[1], QStringLiteral("SL0000"));
    // The lookup uses a lower-case name, yet still finds CKBH00.
    EXPECT_EQ(rs.columnIndex(QStringLiteral("ckbh00")), 2);
    // count(*) comes back as a 64-bit integer, not as text or double.
    EXPECT_EQ(rs.rows[0][1].typeId(), QMetaType::LongLong);
}

TEST_F(Translator, DataChangingStatements)
{
    EXPECT_EQ(conn->execute(QStringLiteral("insert into T_TMP (ID, V) values (1, :V)"), {{"V", "a"}}), 1);
    // The empty bind is stored as NULL, which the count below confirms.
    EXPECT_EQ(conn->execute(QStringLiteral("insert into T_TMP (ID, V) values (2, :V)"), {{"V", ""}}), 1);
    EXPECT_EQ(q(QStringLiteral("select count(*) from T_TMP where V is null")), QStringLiteral("1"));
    // delete without FROM
    EXPECT_EQ(conn->execute(QStringLiteral(" delete T_TMP where ID = %1 ").arg(1)), 1);
    // insert ... select ... from dual where not exists: only once
    const QString once = QStringLiteral("insert into T_TMP (ID, V) select 5, 'x' from dual  where not exists (select 1 from T_TMP where ID = 5)");
    EXPECT_EQ(conn->execute(once), 1);
    // The second run finds ID 5 already present, so the NOT EXISTS guard inserts nothing.
    EXPECT_EQ(conn->execute(once), 0);
    // JHCS00 = JHCS00+1 style and null assignment through a bind
    EXPECT_EQ(conn->execute(QStringLiteral("update T_WIN set JQMC00 = :M, FYR000 = nvl(FYR000,0)+1 where CKBH00 = :CKBH00"),
                            {{"M", ""}, {"CKBH00", "2"}}),
              1);
    // Row 2's FYR000 was NULL, so nvl gives 0 and the update stores 1. JQMC00 became NULL from the
    // empty bind and reads as '-'.
    EXPECT_EQ(q(QStringLiteral("select nvl(JQMC00,'-'), FYR000 from T_WIN where CKBH00=2")), QStringLiteral("-|1"));
    // commit / rollback in any spelling, with blanks and semicolons
    for (const char *t : {"commit", "Commit", "COMMIT;", " rollback ", "Rollback", "RollBack ;", "commit work"})
        EXPECT_NO_THROW(conn->execute(QString::fromLatin1(t))) << t;
    // After the mixed commits and rollbacks, no transaction is left open.
    EXPECT_FALSE(conn->inTransaction());
}

TEST_F(Translator, SelectForUpdateHoldsTheTransaction)
{
    // FOR UPDATE NOWAIT is accepted and the row is read normally, but the read opens a transaction
    // that stays open until the rollback below.
    EXPECT_EQ(q(QStringLiteral("select CKBH00 from T_WIN where CKBH00 = 1 for update nowait")), QStringLiteral("1"));
    EXPECT_TRUE(conn->inTransaction());
    conn->execute(QStringLiteral("rollback"));
}

TEST_F(Translator, SequencesCountPerName)
{
    // Each name has its own counter starting at 1, and currval repeats the last nextval of that
    // name.
    EXPECT_EQ(q(QStringLiteral("select SQ_TEST.nextval NewId from dual")), QStringLiteral("1"));
    EXPECT_EQ(q(QStringLiteral("select SQ_TEST.NEXTVAL from dual")), QStringLiteral("2"));
    EXPECT_EQ(q(QStringLiteral("select SQ_TEST.currval from dual")), QStringLiteral("2"));
    EXPECT_EQ(q(QStringLiteral("select SQ_OTHER.nextVal from dual")), QStringLiteral("1"));
    // The insert takes the next SQ_TEST value, 3, and leaves a transaction open, hence the commit
    // before reading it back.
    conn->execute(QStringLiteral("Insert into T_TMP(ID,V)  values(SQ_TEST.NextVal,'%1')").arg(QStringLiteral("s")));
    conn->commit();
    EXPECT_EQ(q(QStringLiteral("select ID from T_TMP where V='s'")), QStringLiteral("3"));
    // a sequence read alone does not leave a transaction open
    EXPECT_FALSE(conn->inTransaction());
    // currval of a sequence that was never advanced is an error.
    EXPECT_THROW(conn->select(QStringLiteral("select SQ_NEVER.currval from dual")), DbError);
}

TEST_F(Translator, FailuresAreDbErrorsWithReadableMessages)
{
    // Returns the error message, or 'no error' when the statement succeeds, so a missing error
    // fails the contains check instead of throwing.
    auto message = [&](const QString &sql, const Params &p = {}) {
        try {
            conn->select(sql, p);
        } catch (const DbError &e) {
            return e.message();
        }
        return QStringLiteral("no error");
    };
    EXPECT_TRUE(message(QStringLiteral("select * from NO_SUCH_TABLE")).contains(QStringLiteral("no such table")));
    // Each message is checked only for a fragment. rownum > 1 is rejected, an unbalanced
    // parenthesis cannot be translated, and an unclosed quote mentions string. A missing bind
    // names :A, a bad number gives ORA-01722, and two statements are refused.
    EXPECT_TRUE(message(QStringLiteral("select * from T_WIN where rownum > 1")).contains(QStringLiteral("ROWNUM")));
    EXPECT_TRUE(message(QStringLiteral("select (1 from T_WIN")).contains(QStringLiteral("could not be translated")));
    EXPECT_TRUE(message(QStringLiteral("select 'abc from T_WIN")).contains(QStringLiteral("string")));
    EXPECT_TRUE(message(QStringLiteral("select * from T_WIN where CKBH00=:A"), {{"B", "1"}}).contains(QStringLiteral(":A")));
    EXPECT_TRUE(message(QStringLiteral("select to_number('12a') from dual")).contains(QStringLiteral("ORA-01722")));
    EXPECT_TRUE(message(QStringLiteral("select 1 from dual; select 2 from dual")).contains(QStringLiteral("more than one")));
}

// A stored procedure as the hospital database registers one: a function of
// one JSON argument returning {"out": {...}, "commit": bool}. It records its
// inputs in T_PROC_LOG; input PFAIL makes it fail.
void testProcedure(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    // The argument is read with its byte length, so the JSON text is copied exactly. Text that is
    // not a JSON object yields an empty object.
    const QByteArray arg(reinterpret_cast<const char *>(sqlite3_value_text(argv[0])), sqlite3_value_bytes(argv[0]));
    const QJsonObject in = QJsonDocument::fromJson(arg).object();
    if (in.contains(QStringLiteral("PFAIL")))
        return sqlite3_result_error(ctx, "处方状态已改变", -1);
    // The insert runs on the calling connection, inside whatever transaction the caller has open,
    // which is why a later rollback also removes the log rows.
    sqlite3 *db = sqlite3_context_db_handle(ctx);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "insert into T_PROC_LOG(ARG) values (?1)", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, arg.constData(), arg.size(), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    // A failed insert becomes a function error carrying SQLite's message.
    if (rc != SQLITE_DONE)
        return sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
    QJsonObject out{{QStringLiteral("PZXCGBZ"), QStringLiteral("1")}, {QStringLiteral("PTSXX00"), QJsonValue(QJsonValue::Null)}};
    // commit is true only when input PCOMMIT is exactly 'Y'. PTSXX00 is sent as an explicit null,
    // so callers can tell a null output from a missing one.
    const QJsonObject result{{QStringLiteral("out"), out},
                             {QStringLiteral("commit"), in.value(QStringLiteral("PCOMMIT")).toString() == QLatin1String("Y")}};
    const QByteArray r = QJsonDocument(result).toJson(QJsonDocument::Compact);
    // SQLITE_TRANSIENT makes SQLite copy r, a local that is destroyed when the function returns.
    sqlite3_result_text(ctx, r.constData(), r.size(), SQLITE_TRANSIENT);
}

class Procedures : public Translator {
protected:
    void SetUp() override
    {
        Translator::SetUp();
        db.exec(QStringLiteral("create table T_PROC_LOG(ID integer primary key, ARG text)"));
        // Registered with one argument and UTF-8 text. SQLITE_DIRECTONLY keeps the function
        // callable only from top-level SQL, not from triggers or views.
        sqlite3_create_function_v2(db.db(), "SP_TEST", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, testProcedure,
                                   nullptr, nullptr, nullptr);
    }
    // Rows come back newest first, joined by ';', so the first section is the latest ARG.
    QString lastArg() { return q(QStringLiteral("select ARG from T_PROC_LOG order by ID desc")).section(QLatin1Char(';'), 0, 0); }
};

TEST_F(Procedures, BlocksThatCallOneProcedure)
{
    // A named call becomes a JSON object: the empty text is null and the number 7 arrives as the
    // string '7'.
    conn->execute(QStringLiteral("begin SP_TEST(PCFLSH0 => :C, POPFLAG => '2', PNULL => '', PNUM => 7); end;"), {{"C", "C1"}});
    EXPECT_EQ(QJsonDocument::fromJson(lastArg().toUtf8()).object(),
              (QJsonObject{{"PCFLSH0", "C1"}, {"POPFLAG", "2"}, {"PNULL", QJsonValue::Null}, {"PNUM", "7"}}));
    // The block leaves its work uncommitted.
    EXPECT_TRUE(conn->inTransaction());
    conn->execute(QStringLiteral("begin \n  SP_TEST('OLD1','OLD1','0',null,'SLE4442',\n'OLD1','01',1001);\nend; "));
    // Positional arguments become an args array in order, with null for the NULL argument.
    EXPECT_EQ(lastArg(), QStringLiteral("{\"args\":[\"OLD1\",\"OLD1\",\"0\",null,\"SLE4442\",\"OLD1\",\"01\",\"1001\"]}"));
    conn->rollback();
    // Both logged calls were in the open transaction, so the rollback leaves the log empty.
    EXPECT_EQ(q(QStringLiteral("select count(*) from T_PROC_LOG")), QStringLiteral("0"));
    // A block must hold exactly one procedure call: two calls, or a plain update, are refused.
    EXPECT_THROW(conn->execute(QStringLiteral("begin SP_TEST(1); SP_TEST(2); end;")), DbError);
    EXPECT_THROW(conn->execute(QStringLiteral("begin update T_WIN set ZT0000='1'; end;")), DbError);
}

TEST_F(Procedures, CallProcedureNamedInputsAndOutputs)
{
    // Input names are upper-cased (pcflsh0 arrives as PCFLSH0) and empty values become null, as
    // the logged JSON shows.
    const QVariantMap out = conn->callProcedure(QStringLiteral("SP_TEST"),
                                                {{"pcflsh0", "C1"}, {"PEMPTY", ""}, {"PCOMMIT", "N"}});
    EXPECT_EQ(out.value(QStringLiteral("PZXCGBZ")).toString(), QStringLiteral("1"));
    EXPECT_TRUE(out.contains(QStringLiteral("PTSXX00")));
    EXPECT_TRUE(out.value(QStringLiteral("PTSXX00")).isNull());
    EXPECT_EQ(QJsonDocument::fromJson(lastArg().toUtf8()).object(),
              (QJsonObject{{"PCFLSH0", "C1"}, {"PEMPTY", QJsonValue::Null}, {"PCOMMIT", "N"}}));
    // PCOMMIT "N": the work stays open; "Y": committed right after the call
    EXPECT_TRUE(conn->inTransaction());
    // This call also commits the row the first call logged, since both were in the same open
    // transaction.
    conn->callProcedure(QStringLiteral("SP_TEST"), {{"PCOMMIT", "Y"}});
    EXPECT_FALSE(conn->inTransaction());
    // a failing procedure: the database's message, nothing of it left
    try {
        conn->callProcedure(QStringLiteral("SP_TEST"), {{"PFAIL", "1"}});
        ADD_FAILURE() << "no error";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("处方状态已改变"))) << e.message().toStdString();
    }
    // A name carrying extra SQL and an unknown procedure are both refused.
    EXPECT_THROW(conn->callProcedure(QStringLiteral("SP_TEST(1);drop table T_WIN;--"), {}), DbError);
    EXPECT_THROW(conn->callProcedure(QStringLiteral("SP_MISSING"), {}), DbError);
    // The two rows come from the PCOMMIT N and Y calls. The failing call returned before logging,
    // and the last two calls added nothing.
    EXPECT_EQ(q(QStringLiteral("select count(*) from T_PROC_LOG")), QStringLiteral("2"));
}

}  // namespace
