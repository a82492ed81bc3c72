// The Oracle adapter on the server: the same contract as on the embedded
// engine (transactions, binds, typed values, procedures, errors), Oracle's
// statement-level rollback, row locks between two stations, and the round
// trips each statement costs.
#include "HisDatabase.h"
#include "OraConnection.h"
#include "PgCluster.h"
#include "server_db.h"

#include <QTemporaryFile>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <thread>

using oradb::ColumnType;
using oradb::DbError;
using oradb::Params;

namespace {

// One station: its own libpq connection, the record a host passes, and the
// adapter attached to it.
struct Station {
    // Connects first, then fills the record from that connection; attach is a separate step so the
    // test can create tables before the adapter starts.
    explicit Station(const QString &uri)
    {
        conn = PQconnectdb(uri.toUtf8().constData());
        record = HisServerDatabaseFor(conn);
    }
    ~Station()
    {
        // The adapter is released before the connection it uses is closed.
        db.reset();
        PQfinish(conn);
    }
    bool ok() const { return PQstatus(conn) == CONNECTION_OK; }
    void attach() { db = oradb::attach(&record); }
    QString raw(const char *sql)
    {
        PGresult *r = PQexec(conn, sql);
        const ExecStatusType s = PQresultStatus(r);
        // Returns the first value of a result, "" for a statement without rows, or the message
        // prefixed with "ERROR: ", so a successful script can be compared with QString().
        QString v = s == PGRES_TUPLES_OK && PQntuples(r) > 0 ? QString::fromUtf8(PQgetvalue(r, 0, 0))
                    : s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK ? QString()
                                                                     : QStringLiteral("ERROR: ") + QString::fromUtf8(PQresultErrorMessage(r));
        PQclear(r);
        return v;
    }

    PGconn *conn = nullptr;
    // The record a host would pass in; the adapter holds its address, which
    // AttachKeepsTheHandleTheHostPassed checks.
    HisServerDatabase record{};
    // Stays empty until attach, so each test's adapter is created after SetUp's tables exist.
    std::unique_ptr<oradb::Connection> db;
};

class PgConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MZPY_REQUIRE_PG();
        // the adapter's statements call the hospital database's functions
        // (the translator's conversions): a copy of the fixture hospital
        QString problem;
        // The template is built only on the first SetUp of the run; each test then gets its own
        // copy, so their changes do not meet.
        static const QString hospital = servertest::fixtureTemplate(&problem);
        ASSERT_FALSE(hospital.isEmpty()) << problem.toStdString();
        // An empty fixedNow is passed; the statements in these tests do not read the clock.
        uri = servertest::createFromTemplate(hospital, QString(), &problem);
        ASSERT_FALSE(uri.isEmpty()) << problem.toStdString();
        // Two stations on one database, each with its own connection, so visibility and locks
        // between sessions can be observed.
        a = std::make_unique<Station>(uri);
        b = std::make_unique<Station>(uri);
        ASSERT_TRUE(a->ok() && b->ok()) << PQerrorMessage(a->conn);
        // Every test starts with exactly one row, ID 100 with N = 1, which the expected counts
        // below include.
        ASSERT_EQ(a->raw("create table T_ROW(ID bigint primary key, V text, N numeric, C varchar(10), B bytea);"
                         "create view V_ROW as select ID, V, N * 2 N2 from T_ROW;"
                         "insert into T_ROW(ID, V, N) values (100, 'seed', 1)"),
                  QString());
        a->attach();
        b->attach();
    }
    void TearDown() override
    {
        // Both stations are closed before the drop so that no session of theirs is left on the
        // database.
        a.reset();
        b.reset();
        // uri is empty when SetUp stopped before the copy was made.
        if (!uri.isEmpty())
            PgCluster::shared().dropDatabase(uri);
    }
    static QString one(oradb::Connection &c, const QString &sql, const Params &p = {})
    {
        // Reads the first column of the first row; with no row, value() yields a default QVariant.
        return oradb::valueText(c.select(sql, p).rows.value(0).value(0));
    }
    static QString count(oradb::Connection &c) { return one(c, QStringLiteral("select count(*) from T_ROW")); }

    QString uri;
    std::unique_ptr<Station> a, b;
};

TEST_F(PgConnectionTest, AttachKeepsTheHandleTheHostPassed)
{
    EXPECT_EQ(a->db->nativeHandle(), &a->record);
    EXPECT_THROW(oradb::attach(nullptr), DbError);
    // A record built from a null connection is refused just as a null pointer is.
    HisServerDatabase closed = HisServerDatabaseFor(nullptr);
    EXPECT_THROW(oradb::attach(&closed), DbError);
}

TEST_F(PgConnectionTest, ChangesAreSeenByOthersOnlyAfterCommit)
{
    EXPECT_FALSE(a->db->inTransaction());
    a->db->select(QStringLiteral("select * from T_ROW"));
    // A plain select leaves the adapter outside a transaction; only the insert below opens one.
    EXPECT_FALSE(a->db->inTransaction()) << "a select opens no transaction";

    a->db->execute(QStringLiteral("insert into T_ROW(ID, V) values (1, 'a')"));
    EXPECT_TRUE(a->db->inTransaction());
    // "2" is the seed row plus the uncommitted row 1.
    EXPECT_EQ(count(*a->db), QStringLiteral("2")) << "own uncommitted row visible";
    EXPECT_EQ(count(*b->db), QStringLiteral("1")) << "another station must not see it";

    a->db->execute(QStringLiteral("commit"));
    EXPECT_FALSE(a->db->inTransaction());
    EXPECT_EQ(count(*b->db), QStringLiteral("2")) << "a read outside a transaction sees the commit";

    a->db->execute(QStringLiteral("update T_ROW set V='b' where ID=1"));
    // The mixed-case "Rollback" is still taken as a rollback, so row 1 keeps V = 'a'.
    a->db->execute(QStringLiteral("Rollback"));
    EXPECT_EQ(one(*b->db, QStringLiteral("select V from T_ROW where ID = 1")), QStringLiteral("a"));

    // nothing open: both are fine
    EXPECT_NO_THROW(a->db->commit());
    EXPECT_NO_THROW(a->db->execute(QStringLiteral("RollBack")));
    // the host can go on using its connection between the adapter's calls
    EXPECT_EQ(a->raw("select count(*) from T_ROW"), QStringLiteral("2"));
}

// Inside a transaction a failing statement undoes only itself: the earlier
// work stays and the transaction goes on.
TEST_F(PgConnectionTest, AFailedStatementKeepsTheEarlierWorkOfTheTransaction)
{
    struct Case {
        const char *what;
        const char *sql;
        const char *message;  // part of the server's message
    } cases[] = {
        {"duplicate key", "insert into T_ROW(ID, V) values (1, 'dup')", "duplicate key"},
        {"failing select", "select 1 / (ID - ID) from T_ROW", "division by zero"},
        {"unknown column", "update T_ROW set NOPE = 1", "NOPE"},
        {"text into a number", "update T_ROW set N = 'abc' where ID = 1", "ORA-01722"},
    };
    // Row 1 exists so that the duplicate-key case has a row to collide with, and so the count
    // shows it survives every failure.
    a->db->execute(QStringLiteral("insert into T_ROW(ID, V) values (1, 'a')"));
    int id = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // Statements starting with "select" go through select(), the rest through execute(),
            // so both paths are tested for statement-level rollback.
            if (QByteArray(c.sql).startsWith("select"))
                a->db->select(QString::fromUtf8(c.sql));
            else
                a->db->execute(QString::fromUtf8(c.sql));
            ADD_FAILURE() << "no error";
        } catch (const DbError &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.message), Qt::CaseInsensitive)) << e.message().toStdString();
            // The message carries no "ERROR" severity prefix.
            EXPECT_FALSE(e.message().startsWith(QStringLiteral("ERROR"))) << "the primary message alone";
        }
        EXPECT_TRUE(a->db->inTransaction());
        // Each successful insert after a failure proves the transaction can still be used.
        a->db->execute(QStringLiteral("insert into T_ROW(ID, V) values (:ID, 'after')"), {{"ID", QString::number(id++)}});
    }
    a->db->execute(QStringLiteral("commit"));
    // Four cases move id from 2 to 6, and the count is seed + row 1 + rows 2..5 = 6.
    EXPECT_EQ(count(*b->db), QString::number(id)) << "the seed, the first row and one row after each failure";
}

TEST_F(PgConnectionTest, AFailedFirstStatementLeavesNoTransactionNorLock)
{
    // The first statement fails, so no transaction is left open and no lock is held.
    EXPECT_THROW(a->db->execute(QStringLiteral("update T_ROW set N = 1 / (ID - ID) where ID = 100")), DbError);
    EXPECT_FALSE(a->db->inTransaction());
    // a lock left behind would make b wait: it gives up instead of hanging
    b->raw("set lock_timeout = '5s'");
    EXPECT_NO_THROW(b->db->execute(QStringLiteral("update T_ROW set N = 5 where ID = 100")));
    b->db->commit();
    EXPECT_EQ(one(*a->db, QStringLiteral("select N from T_ROW where ID = 100")), QStringLiteral("5"));
}

TEST_F(PgConnectionTest, BindsAreNamedTextAndEmptyTextIsNull)
{
    // text to a bigint column, '' and null as NULL
    a->db->execute(QStringLiteral("insert into T_ROW(ID, V, N) values (:ID, :V, :N)"),
                   {{"ID", "1"}, {"V", ""}, {"N", "2.5"}});
    // The SQL says :id while the bind is ":ID": names match without regard to case, with or
    // without the leading colon; the integer 3 is sent as text.
    a->db->execute(QStringLiteral("insert into T_ROW(ID, V, N) values (:id, :V, :N)"),
                   {{":ID", "2"}, {"V", QVariant()}, {"N", 3}});
    a->db->commit();
    // Rows: ID 1 (V NULL from "", N 2.5), ID 2 (V NULL, N 3), seed ID 100 (N 1).
    struct Case {
        const char *sql;
        Params params;
        const char *expected;
    } cases[] = {
        {"select count(*) from T_ROW where V is null", {}, "2"},
        {"select count(*) from T_ROW where ID = :ID or N = :ID", {{"ID", "2"}}, "1"},
        {"select count(*) from T_ROW where ID > :LO and ID < :HI and :LO is not null", {{"LO", "0"}, {"HI", "3"}}, "2"},
        {"select N from T_ROW where ID = :ID", {{"ID", 1}}, "2.5"},
        {"select count(*) from T_ROW where V = :V", {{"V", ""}}, "0"},
        {"select :T from dual", {{"T", QStringLiteral("药房")}}, "药房"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(one(*a->db, QString::fromUtf8(c.sql), c.params), QString::fromUtf8(c.expected)) << c.sql;
    try {
        // A name with no bind raises an error that names it, rather than running with NULL.
        a->db->select(QStringLiteral("select * from T_ROW where ID = :MISSING"));
        ADD_FAILURE() << "an unbound name ran";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("MISSING"))) << e.message().toStdString();
    }
}

TEST_F(PgConnectionTest, ValuesAndTypesAsTheFormsReadThem)
{
    // The explicit length 6 keeps the leading zero byte, which would otherwise end the literal at
    // once.
    const QByteArray bytes("\x00\x01\xff'\\x", 6);
    a->db->execute(QStringLiteral("insert into T_ROW(ID, V, N, C, B) values (1, 'x', 2.5, 'c', :B)"), {{"B", bytes}});
    a->db->execute(QStringLiteral("insert into T_ROW(ID, V, N, C) values (2, '中文', 3.000, null)"));
    a->db->commit();
    // The join brings in the view's N2 = N * 2: 2.5 * 2 gives 5 on row 1.
    const oradb::ResultSet rs = a->db->select(QStringLiteral(
        "select ID, V, N, C, B, ID + 1 NEXTID, 'lit' LIT, N2 from T_ROW left join V_ROW using (ID, V)"
        " where ID in (1, 2) order by ID"));
    // Table columns report their declared kind, the view's N2 counts as Number, bytea is Other,
    // and expressions and literals are Computed.
    const QVector<ColumnType> types{ColumnType::Number, ColumnType::Text,     ColumnType::Number,   ColumnType::Text,
                                    ColumnType::Other,  ColumnType::Computed, ColumnType::Computed, ColumnType::Number};
    EXPECT_EQ(rs.types, types);
    // names as Oracle gives them: unquoted ones in upper case
    EXPECT_EQ(rs.columns.mid(0, 6), QStringList({"ID", "V", "N", "C", "B", "NEXTID"}));
    // A quoted alias keeps its case, unlike the unquoted names above.
    EXPECT_EQ(a->db->select(QStringLiteral("select 1 as \"MixedCase\" from dual")).columns, QStringList{"MixedCase"});
    ASSERT_EQ(rs.rows.size(), 2);
    // An integral numeric (3.000, 5) comes back as qlonglong and a fractional one (2.5) as double;
    // NULL is an invalid QVariant.
    struct Case {
        int row, col;
        QVariant expected;
    } cases[] = {
        {0, 0, QVariant(qlonglong(1))},  {0, 1, QVariant(QStringLiteral("x"))},   {0, 2, QVariant(2.5)},
        {0, 3, QVariant(QStringLiteral("c"))}, {0, 4, QVariant(bytes)},         {0, 5, QVariant(qlonglong(2))},
        {0, 7, QVariant(qlonglong(5))},  {1, 1, QVariant(QStringLiteral("中文"))}, {1, 2, QVariant(qlonglong(3))},
        {1, 3, QVariant()},              {1, 4, QVariant()},
    };
    for (const Case &c : cases) {
        const QVariant &v = rs.rows[c.row][c.col];
        // The type id is compared on its own because QVariant equality can convert between types.
        EXPECT_EQ(v.typeId(), c.expected.typeId()) << c.row << "," << c.col;
        EXPECT_EQ(v, c.expected) << c.row << "," << c.col;
    }
    // The text form of the numeric 3.000 is "3".
    EXPECT_EQ(oradb::valueText(rs.rows[1][2]), QStringLiteral("3"));
}

TEST_F(PgConnectionTest, ColumnTypesOfTheSchema)
{
    struct Case {
        const char *table, *column;
        ColumnType expected;
    } cases[] = {
        {"T_ROW", "ID", ColumnType::Number}, {"t_row", "v", ColumnType::Text},    {"T_ROW", "C", ColumnType::Text},
        {"T_ROW", "B", ColumnType::Other},   {"V_ROW", "N2", ColumnType::Number}, {"T_ROW", "NOPE", ColumnType::Computed},
        {"NO_TABLE", "ID", ColumnType::Computed}, {"T_ROW; drop table T_ROW", "ID", ColumnType::Computed},
    };
    // This insert opens a transaction, so the lookups below also run inside it.
    a->db->execute(QStringLiteral("insert into T_ROW(ID) values (7)"));
    // Lookups ignore case; an unknown table or column, or a name carrying extra SQL, gives
    // Computed and not an error.
    for (const Case &c : cases)
        EXPECT_EQ(a->db->columnType(QString::fromUtf8(c.table), QString::fromUtf8(c.column)), c.expected)
            << c.table << "." << c.column;
    EXPECT_TRUE(a->db->inTransaction()) << "asking inside a transaction leaves it open";
    a->db->commit();
    // The commit after the lookups still publishes row 7: seed + row 7 = 2.
    EXPECT_EQ(count(*b->db), QStringLiteral("2"));
}

// Prepared statements: a bounded number stay on the server; one whose table
// changed shape, or that the host dropped, is prepared again.
TEST_F(PgConnectionTest, PreparedStatementsStayBoundedAndFollowTheSchema)
{
    // 230 different statement texts, each expected to be prepared on the server.
    for (int i = 0; i < 230; ++i)
        ASSERT_EQ(one(*a->db, QStringLiteral("select ID + %1 from T_ROW where ID = 100").arg(i)), QString::number(100 + i));
    a->db->select(QStringLiteral("select 1 from dual"));  // frees the evicted ones
    // The test allows at most 202 prepared statements on the server after 230 distinct ones.
    EXPECT_LE(one(*a->db, QStringLiteral("select count(*) from pg_prepared_statements")).toInt(), 202);

    const QString all = QStringLiteral("select * from T_ROW where ID = 100");
    EXPECT_EQ(a->db->select(all).columns.size(), 5);
    // The column is added behind the adapter's back, so its prepared statement still describes
    // five columns.
    a->raw("alter table T_ROW add column EXTRA text default 'e'");
    // The sixth column appears, so the changed table was detected and the statement prepared
    // again.
    EXPECT_EQ(a->db->select(all).columns.size(), 6);
    // All server-side statements are dropped; the select must prepare itself again rather than
    // fail.
    a->raw("deallocate all");
    // Column 5 is the new EXTRA column with its default 'e'.
    EXPECT_EQ(oradb::valueText(a->db->select(all).rows.value(0).value(5)), QStringLiteral("e"));
    // the same inside a transaction: the retry leaves the transaction's work alone
    a->db->execute(QStringLiteral("insert into T_ROW(ID) values (1)"));
    a->raw("deallocate all");
    // "2" is the seed plus the uncommitted row 1, which the retry left in place.
    EXPECT_EQ(count(*a->db), QStringLiteral("2"));
    a->db->commit();
    EXPECT_EQ(count(*b->db), QStringLiteral("2"));
}

// A procedure written as the server's procedures are: one json in, one out.
const char kProcedure[] = R"(
create function sp_t(p json) returns json language plpgsql as $$
begin
  if p->>'ID' = 'bad' then
    raise exception 'refused: % is not a number', p->>'ID';
  end if;
  insert into T_ROW(ID, V) values ((p->>'ID')::bigint, p->>'NAME');
  return json_build_object('out', json_build_object('POUT', 'got ' || coalesce(p->>'NAME', 'null'), 'PNULL', null),
                           'commit', coalesce(p->>'PCOMMIT', 'N') = 'Y');
end $$)";

TEST_F(PgConnectionTest, ProceduresTakeNamedInputsAndCommitWhenAsked)
{
    // Creating the procedure returns no row, so success shows as "".
    ASSERT_EQ(a->raw(kProcedure), QString());
    struct Case {
        Params in;
        bool committed;
        QString pout;
    } cases[] = {
        {{{"ID", "1"}, {"NAME", "甲"}, {"PCOMMIT", "N"}}, false, QStringLiteral("got 甲")},
        {{{"id", "2"}, {"name", ""}, {"PCOMMIT", "Y"}}, true, QStringLiteral("got null")},
    };
    for (const Case &c : cases) {
        const QVariantMap out = a->db->callProcedure(QStringLiteral("SP_T"), c.in);
        EXPECT_EQ(out.value(QStringLiteral("POUT")).toString(), c.pout);
        EXPECT_TRUE(out.contains(QStringLiteral("PNULL")) && out.value(QStringLiteral("PNULL")).isNull());
        // The procedure's json field commit decides whether the adapter commits after the call.
        EXPECT_EQ(a->db->inTransaction(), !c.committed);
    }
    // Seed + ID 1 + ID 2 = 3: the first call's uncommitted insert is committed by the second call.
    EXPECT_EQ(count(*b->db), QStringLiteral("3")) << "the commit asked for covers the earlier call too";
    // A procedure name carrying extra SQL is refused with DbError.
    EXPECT_THROW(a->db->callProcedure(QStringLiteral("sp_t; drop table T_ROW"), {}), DbError);
}

TEST_F(PgConnectionTest, AFailingProcedureUndoesOnlyItself)
{
    ASSERT_EQ(a->raw(kProcedure), QString());
    // outside a transaction: nothing is left open
    try {
        a->db->callProcedure(QStringLiteral("SP_T"), {{"ID", "bad"}});
        ADD_FAILURE() << "no error";
    } catch (const DbError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("refused: bad is not a number"));
        // P0001 is the SQLSTATE PL/pgSQL gives a plain raise exception.
        EXPECT_EQ(e.state(), QStringLiteral("P0001"));
    }
    EXPECT_FALSE(a->db->inTransaction());
    // inside one: the earlier work stays and the transaction goes on
    a->db->execute(QStringLiteral("insert into T_ROW(ID) values (1)"));
    EXPECT_THROW(a->db->callProcedure(QStringLiteral("SP_T"), {{"ID", "bad"}}), DbError);
    EXPECT_TRUE(a->db->inTransaction());
    a->db->callProcedure(QStringLiteral("SP_T"), {{"ID", "2"}, {"PCOMMIT", "Y"}});
    // Seed + row 1 + row 2 = 3; the refused call added nothing.
    EXPECT_EQ(count(*b->db), QStringLiteral("3"));
    EXPECT_THROW(a->db->callProcedure(QStringLiteral("SP_NONE"), {}), DbError);
    // With nothing open before it, the failed call leaves no transaction behind.
    EXPECT_FALSE(a->db->inTransaction());
}

// Row locks: the server locks the row, not the database. B's update of the
// row A selected for update waits for A's commit; other rows do not wait.
TEST_F(PgConnectionTest, SelectForUpdateHoldsTheRowUntilCommit)
{
    a->db->execute(QStringLiteral("insert into T_ROW(ID, N) values (1, 1)"));
    a->db->commit();
    // The row lock taken here lasts until A commits.
    a->db->select(QStringLiteral("select N from T_ROW where ID = 1 for update"));
    EXPECT_TRUE(a->db->inTransaction()) << "for update opens the transaction that holds the lock";

    // another row is free at once
    b->db->execute(QStringLiteral("update T_ROW set N = 7 where ID = 100"));
    b->db->commit();

    // committed is set just before A commits; sawCommit records whether B's update returned only
    // after that point.
    std::atomic<bool> committed{false}, sawCommit{false};
    std::string error;
    // The waiting station runs on its own thread and connection so the main thread can go on and
    // release the lock.
    std::thread station([this, &committed, &sawCommit, &error] {
        try {
            Station c(uri);
            c.attach();
            c.db->execute(QStringLiteral("update T_ROW set N = N + 1 where ID = 1"));
            sawCommit = committed.load();
            c.db->commit();
        } catch (const std::exception &e) {
            // The error is only recorded here and checked after the join.
            error = e.what();
        }
    });
    // wait until the other station is blocked on the row
    Station watch(uri);
    // Waits until one session in this database is blocked on a lock, or stops if the query fails.
    for (;;) {
        const QString waiting = watch.raw(
            "select count(*) from pg_stat_activity where wait_event_type = 'Lock' and datname = current_database()");
        if (waiting == QStringLiteral("1") || waiting.startsWith(QStringLiteral("ERROR")))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Runs while B waits: row 1's N goes from 1 to 10.
    a->db->execute(QStringLiteral("update T_ROW set N = N * 10 where ID = 1"));
    // Set before the commit, so that B's update, which can only finish after the commit, reads
    // true.
    committed = true;
    a->db->execute(QStringLiteral("commit"));
    station.join();
    EXPECT_EQ(error, std::string());
    EXPECT_TRUE(sawCommit) << "the update finished before A committed";
    // B's N + 1 runs on A's committed 10, giving 11.
    EXPECT_EQ(one(*a->db, QStringLiteral("select N from T_ROW where ID = 1")), QStringLiteral("11"));
}

// Each statement is one round trip to the server, inside a transaction too.
TEST_F(PgConnectionTest, OneRoundTripPerStatement)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // A separate handle on the temporary file's path receives libpq's trace.
    FILE *trace = fopen(file.fileName().toLocal8Bit().constData(), "w");
    ASSERT_TRUE(trace);
    const QString select = QStringLiteral("select V from T_ROW where ID = :ID");
    const QString insert = QStringLiteral("insert into T_ROW(ID, V) values (:ID, 'x')");
    int id = 1;
    // Counts the trace lines written during work that the client sent (F) as a Sync or Query
    // message; each one ends a round trip.
    auto roundTrips = [&](const std::function<void()> &work) {
        fflush(trace);
        // The offset taken after the flush marks where this piece of work's lines begin.
        const long from = ftell(trace);
        work();
        fflush(trace);
        QFile f(file.fileName());
        f.open(QIODevice::ReadOnly);
        f.seek(from);
        int n = 0;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split('\t');
            if (parts.size() >= 3 && parts[0] == "F" && (parts[2].startsWith("Sync") || parts[2].startsWith("Query")))
                ++n;
        }
        return n;
    };
    // the translator reads the columns' types once per column; known from here on
    a->db->select(QStringLiteral("select V from T_ROW where ID = :ID and 1 = 0"), {{"ID", "1"}});
    PQtrace(a->conn, trace);
    // Without timestamps the fields are direction, length and message name, which the parser's
    // indexes rely on.
    PQsetTraceFlags(a->conn, PQTRACE_SUPPRESS_TIMESTAMPS);
    struct Case {
        const char *what;
        std::function<void()> work;
        int expected;
    } cases[] = {
        {"first select (prepared with it)", [&] { a->db->select(select, {{"ID", "1"}}); }, 1},
        {"select again", [&] { a->db->select(select, {{"ID", "1"}}); }, 1},
        {"insert opening the transaction", [&] { a->db->execute(insert, {{"ID", QString::number(id++)}}); }, 1},
        {"insert inside it", [&] { a->db->execute(insert, {{"ID", QString::number(id++)}}); }, 1},
        {"select inside it", [&] { a->db->select(select, {{"ID", "1"}}); }, 1},
        {"failing insert inside it", [&] { EXPECT_THROW(a->db->execute(insert, {{"ID", "1"}}), DbError); }, 2},
        {"commit", [&] { a->db->execute(QStringLiteral("commit")); }, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(roundTrips(c.work), c.expected) << c.what;
    // Tracing is stopped before the file is closed, so libpq writes no more to the handle.
    PQuntrace(a->conn);
    fclose(trace);
    // Seed + IDs 1 and 2 = 3; the failed duplicate insert left nothing.
    EXPECT_EQ(count(*b->db), QStringLiteral("3"));
}

}  // namespace
