// The hospital database on the server: the schema derived from the one
// definition matches the embedded engine's (tables, columns and kinds,
// indexes, views, sequences), host sessions show while their connection
// lives, and both seeds write the same hospital on both engines.
#include "HostDatabase.h"
#include "PgCluster.h"
#include "hisdb/hisdb.h"
#include "hisdb/seed.h"
#include "hisdb/server.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <functional>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

namespace {

using Rows = QList<QStringList>;

// Returns every column of every row as text. A prepare error is recorded as a test failure and
// gives no rows, and stepping stops at the first result that is not a row. NULL reads as an empty
// string, since sqlite3_column_text returns a null pointer for it.
Rows sqliteRows(sqlite3 *db, const QString &sql)
{
    Rows rows;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql.toStdString() << ": " << sqlite3_errmsg(db);
        return rows;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        QStringList r;
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            r << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)));
        rows << r;
    }
    sqlite3_finalize(st);
    return rows;
}

// Same shape as sqliteRows. PQgetvalue gives an empty string for NULL, so both engines render NULL
// the same way and dumps can be compared line by line. Any status other than returned rows counts
// as a failure, including a command that returns none.
Rows serverRows(PGconn *c, const QString &sql)
{
    Rows rows;
    PGresult *r = PQexec(c, sql.toUtf8().constData());
    if (PQresultStatus(r) != PGRES_TUPLES_OK)
        ADD_FAILURE() << sql.toStdString() << ": " << PQresultErrorMessage(r);
    else
        for (int i = 0; i < PQntuples(r); ++i) {
            QStringList row;
            for (int j = 0; j < PQnfields(r); ++j)
                row << QString::fromUtf8(PQgetvalue(r, i, j));
            rows << row;
        }
    PQclear(r);
    return rows;
}

// value(i) gives an empty string when a row is shorter than i + 1.
QStringList column(const Rows &rows, int i = 0)
{
    QStringList out;
    for (const QStringList &r : rows)
        out << r.value(i);
    return out;
}

// The server folds unquoted names to lower case while the embedded catalogue keeps the declared
// case, so both lists are lowered and sorted before comparison. Joining with newlines makes a
// mismatch show line by line.
std::string lowerSorted(QStringList l)
{
    for (QString &s : l)
        s = s.toLower();
    l.sort();
    return l.join(QLatin1Char('\n')).toStdString();
}

// Keeps the order, for comparisons where column order matters.
std::string lines(const QStringList &l) { return l.join(QLatin1Char('\n')).toStdString(); }

// The server's kind for an embedded column's declared type.
QString serverKind(const QString &declared)
{
    const QString t = declared.toLower();
    if (t == QLatin1String("integer"))
        return QStringLiteral("bigint");
    if (t == QLatin1String("numeric") || t == QLatin1String("real"))
        return QStringLiteral("numeric");
    if (t == QLatin1String("blob"))
        return QStringLiteral("bytea");
    return QStringLiteral("text");
}

// A fresh server database with the hospital schema, and a fresh file.
class TwoEngines : public ::testing::Test {
protected:
    // Skips where PostgreSQL is absent, but fails where it is installed and not running. The fresh
    // database must report no schema before createServerSchema runs, which shows that
    // hasServerSchema tells the two states apart.
    void SetUp() override
    {
        PgCluster &pg = PgCluster::shared();
        if (!pg.installed())
            GTEST_SKIP() << "PostgreSQL is not installed here: " << pg.problem().toStdString();
        ASSERT_TRUE(pg.running()) << pg.problem().toStdString();
        uri = pg.createDatabase();
        ASSERT_FALSE(uri.isEmpty()) << pg.problem().toStdString();
        QString err;
        server = hisdb::openServer(uri, &err);
        ASSERT_NE(server, nullptr) << err.toStdString();
        EXPECT_FALSE(hisdb::hasServerSchema(server));
        ASSERT_TRUE(hisdb::createServerSchema(server, &err)) << err.toStdString();
        ASSERT_TRUE(dir.isValid());
        file = hisdb::open(dir.filePath(QStringLiteral("h.db")), &err);
        ASSERT_NE(file, nullptr) << err.toStdString();
    }
    void TearDown() override
    {
        // Both connections close before the database is dropped, because PostgreSQL refuses to
        // drop a database that still has sessions attached.
        hisdb::closeServer(server);
        hisdb::close(file);
        if (!uri.isEmpty())
            PgCluster::shared().dropDatabase(uri);
    }

    QString uri;
    PGconn *server = nullptr;
    QTemporaryDir dir;
    sqlite3 *file = nullptr;
};

TEST_F(TwoEngines, ServerSchemaMatchesTheEmbeddedOne)
{
    QString err;
    EXPECT_TRUE(hisdb::hasServerSchema(server));
    // Run on a schema that already exists, it must still succeed.
    ASSERT_TRUE(hisdb::createServerSchema(server, &err)) << "a second run changes nothing: " << err.toStdString();

    // tables (the server keeps sequences as sequences, not in a table)
    QStringList tables = column(sqliteRows(file, "select name from sqlite_master where type = 'table' "
                                                 "and name not like 'sqlite_%' and name <> 'HISDB_SEQUENCE'"));
    // Keeps an empty or failed catalogue query from making the comparison trivially equal.
    ASSERT_GT(tables.size(), 50);
    EXPECT_EQ(lowerSorted(tables),
              lowerSorted(column(serverRows(server, "select table_name from information_schema.tables "
                                                    "where table_schema = 'public' and table_type = 'BASE TABLE'"))));

    // columns in order with their kinds, and primary keys; the server's
    // session rows carry their backend besides
    for (const QString &t : tables) {
        QStringList embedded, pk;
        for (const QStringList &c : sqliteRows(file, QStringLiteral("pragma table_info(\"%1\")").arg(t))) {
            embedded << c[1].toLower() + QLatin1Char(' ') + serverKind(c[2]);
            if (c[5] != QLatin1String("0"))
                pk << c[1].toLower();
        }
        // The server's session table has two extra trailing columns tying a row to its backend.
        // They are added here so that the rest of the columns must match exactly.
        if (t == QLatin1String("HISDB_SESSION"))
            embedded << QStringLiteral("backend_pid bigint") << QStringLiteral("backend_start timestamp with time zone");
        // Ordered by ordinal_position, so a column out of place fails even when the set of columns
        // matches.
        const QStringList onServer = column(serverRows(
            server, QStringLiteral("select column_name || ' ' || data_type from information_schema.columns "
                                   "where table_schema = 'public' and table_name = lower('%1') order by ordinal_position")
                        .arg(t)));
        EXPECT_EQ(lines(embedded), lines(onServer)) << t.toStdString();
        // The key columns are read from pg_index through pg_attribute by matching attnum against
        // indkey; the regclass cast resolves the lowered table name.
        EXPECT_EQ(lowerSorted(pk),
                  lowerSorted(column(serverRows(
                      server, QStringLiteral("select a.attname from pg_index i join pg_attribute a on a.attrelid = i.indrelid "
                                             "and a.attnum = any(i.indkey) where i.indisprimary and i.indrelid = lower('%1')::regclass")
                                  .arg(t)))))
            << t.toStdString();
    }

    // indexes by name, uniqueness and partial condition
    const Rows indexes = sqliteRows(file, "select name, lower(sql) like 'create unique%', lower(sql) like '% where %' from sqlite_master "
                                          "where type = 'index' and sql is not null");
    // Each embedded index becomes "name UP", with U set for unique and P for partial, e.g. "ix_a
    // 10". Indexes without SQL, which SQLite makes itself for keys and unique constraints, are
    // left out.
    QStringList embeddedIndexes;
    for (const QStringList &i : indexes)
        embeddedIndexes << i[0].toLower() + QLatin1Char(' ') + i[1] + i[2];
    QStringList serverIndexes;
    // Primary-key indexes are excluded because the embedded list has none for them. The three
    // fields are joined with spaces and the flag pair is collapsed, so "ix_a 1 0" becomes "ix_a
    // 10".
    for (const QStringList &i : serverRows(server, "select c.relname, case when x.indisunique then '1' else '0' end, "
                                                   "case when x.indpred is null then '0' else '1' end from pg_index x "
                                                   "join pg_class c on c.oid = x.indexrelid join pg_namespace n on n.oid = c.relnamespace "
                                                   "where n.nspname = 'public' and not x.indisprimary"))
        serverIndexes << i.join(QLatin1Char(' ')).replace(QStringLiteral(" 1 1"), QStringLiteral(" 11"))
                             .replace(QStringLiteral(" 1 0"), QStringLiteral(" 10"))
                             .replace(QStringLiteral(" 0 1"), QStringLiteral(" 01"))
                             .replace(QStringLiteral(" 0 0"), QStringLiteral(" 00"));
    // The server keeps one extra plain index on the session backend, neither unique nor partial.
    embeddedIndexes << QStringLiteral("ix_hisdb_session_backend 00");
    EXPECT_EQ(lowerSorted(embeddedIndexes), lowerSorted(serverIndexes));

    // views and their columns in order
    const QStringList views = column(sqliteRows(file, "select name from sqlite_master where type = 'view'"));
    EXPECT_EQ(lowerSorted(views), lowerSorted(column(serverRows(server, "select table_name from information_schema.views "
                                                                        "where table_schema = 'public'"))));
    // View columns are compared by name and order; their kinds are not compared.
    for (const QString &v : views) {
        QStringList embedded;
        for (const QStringList &c : sqliteRows(file, QStringLiteral("pragma table_info(\"%1\")").arg(v)))
            embedded << c[1].toLower();
        EXPECT_EQ(lines(embedded), lines(column(serverRows(server, QStringLiteral("select column_name from information_schema.columns "
                                                                      "where table_schema = 'public' and table_name = lower('%1') "
                                                                      "order by ordinal_position")
                                                              .arg(v)))))
            << v.toStdString();
    }

    // sequences: the next value each hands out
    QStringList embeddedSeqs, serverSeqs;
    // HISDB_SEQUENCE stores the last value handed out, so VALUE + 1 is the next one. On the
    // server, seqstart is the value a fresh sequence gives first.
    for (const QStringList &s : sqliteRows(file, "select NAME, VALUE + 1 from HISDB_SEQUENCE"))
        embeddedSeqs << s[0].toLower() + QLatin1Char('=') + s[1];
    // pg_depend entries of type 'a' or 'i' mark sequences owned by serial or identity columns;
    // those are excluded, so only named sequences are compared.
    for (const QStringList &s : serverRows(server, "select c.relname, s.seqstart from pg_sequence s join pg_class c on c.oid = s.seqrelid "
                                                   "where not exists (select 1 from pg_depend d where d.objid = c.oid and d.deptype in ('a', 'i'))"))
        serverSeqs << s[0] + QLatin1Char('=') + s[1];
    EXPECT_EQ(lowerSorted(embeddedSeqs), lowerSorted(serverSeqs));
    // A concrete case: the first nextval on a fresh schema is 1001.
    EXPECT_EQ(hisdb::serverValue(server, "select nextval('sq_xt_glmb00_mbid00')"), QStringLiteral("1001"));
}

// Every row of every table, with the columns the database does not stamp
// with its own clock, as sorted text lines.
QStringList dump(sqlite3 *file, PGconn *server, const QString &table, bool onServer)
{
    // Columns whose default (index 4) contains datetime are stamped at insert time and would
    // differ, so they are left out. The column list always comes from the embedded catalogue, so
    // both sides select the same columns in the same order.
    QStringList cols;
    for (const QStringList &c : sqliteRows(file, QStringLiteral("pragma table_info(\"%1\")").arg(table)))
        if (!c[4].contains(QLatin1String("datetime")))
            cols << c[1];
    const QString sql = QStringLiteral("select %1 from %2").arg(cols.join(QLatin1Char(',')), table);
    QStringList lines;
    for (const QStringList &r : onServer ? serverRows(server, sql) : sqliteRows(file, sql))
        lines << r.join(QLatin1Char('|'));
    // Sorted because neither engine promises a row order without order by.
    lines.sort();
    return lines;
}

// The first few lines only one side has ("" when both hold the same).
std::string difference(const QStringList &embedded, const QStringList &server)
{
    QStringList out;
    // Set membership ignores how often a line repeats; the size check next to each call catches
    // counts that differ.
    const QSet<QString> a(embedded.begin(), embedded.end()), b(server.begin(), server.end());
    // At most three embedded-only lines are taken, then server-only lines until six in all, so
    // each side gets room when both have differences.
    for (const QString &l : embedded)
        if (!b.contains(l) && out.size() < 3)
            out << QStringLiteral("embedded only: ") + l;
    for (const QString &l : server)
        if (!a.contains(l) && out.size() < 6)
            out << QStringLiteral("server only:   ") + l;
    return lines(out);
}

TEST_F(TwoEngines, SeedsWriteTheSameHospitalOnBothEngines)
{
    struct Case {
        const char *name;
        std::function<bool(sqlite3 *, QString *)> onFile;
        std::function<bool(PGconn *, QString *)> onServer;
    };
    // The demo seed is cut down to 400 prescriptions over one day of history.
    hisdb::SeedOptions small;
    small.prescriptionsPerDay = 400;
    small.daysOfHistory = 1;
    const Case cases[] = {
        {"fixture", [](sqlite3 *d, QString *e) { return hisdb::seedFixture(d, e); },
         [](PGconn *c, QString *e) { return hisdb::seedFixture(c, e); }},
        {"demo", [&](sqlite3 *d, QString *e) { return hisdb::seedDemo(d, small, e); },
         [&](PGconn *c, QString *e) { return hisdb::seedDemo(c, small, e); }},
    };
    // The fixed clock makes time-derived values equal on both engines; it is released after the
    // loop.
    hisdb::setFixedNow(QString::fromLatin1(hisdb::kFixtureNow));
    const QStringList tables = column(sqliteRows(file, "select name from sqlite_master where type = 'table' "
                                                       "and name not like 'sqlite_%' and name not like 'HISDB_%'"));
    // The cases run one after another without clearing anything, so the demo seed lands on top of
    // the fixture on both sides.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString err;
        ASSERT_TRUE(c.onFile(file, &err)) << err.toStdString();
        ASSERT_TRUE(c.onServer(server, &err)) << err.toStdString();
        for (const QString &t : tables) {
            // a is dumped from the file and b from the server, with identical column lists.
            const QStringList a = dump(file, server, t, false), b = dump(file, server, t, true);
            EXPECT_EQ(a.size(), b.size()) << t.toStdString();
            EXPECT_EQ(difference(a, b), "") << t.toStdString();
        }
        // an id the insert leaves out continues after the seeded ones on both
        const QString add = QStringLiteral("insert into XT_BRGMJL(BRID00, GMLB00) values (100001, '2')");
        char *msg = nullptr;
        // msg carries SQLite's error text when the insert fails.
        ASSERT_EQ(sqlite3_exec(file, add.toUtf8().constData(), nullptr, nullptr, &msg), SQLITE_OK) << msg;
        ASSERT_TRUE(hisdb::execServer(server, add, &err)) << err.toStdString();
        const QString last = QStringLiteral("select max(JLID00) from XT_BRGMJL");
        EXPECT_EQ(column(sqliteRows(file, last)), column(serverRows(server, last)));
    }
    hisdb::setFixedNow(QString());
}

// Two machines register; one connection ends without a word (a host that
// crashed): its row no longer counts, the other machine's does.
TEST_F(TwoEngines, SessionsShowWhileTheirConnectionLives)
{
    QString err;
    // Two sessions besides the fixture's own, registered below as different machines.
    PGconn *a = hisdb::openServer(uri, &err);
    PGconn *b = hisdb::openServer(uri, &err);
    ASSERT_TRUE(a && b) << err.toStdString();
    ASSERT_TRUE(hisdb::registerSession(a, QStringLiteral("PC-A"), QStringLiteral("appKPWHis.exe"), &err)) << err.toStdString();
    ASSERT_TRUE(hisdb::registerSession(b, QStringLiteral("PC-B"), QStringLiteral("appKPWHis.exe"), &err)) << err.toStdString();
    // Registering the same terminal again on the same connection replaces its row, as the count of
    // 1 for PC-B below confirms.
    ASSERT_TRUE(hisdb::registerSession(b, QStringLiteral("PC-B"), QStringLiteral("appKPWHis.exe"), &err)) << "again replaces";
    // Ordered by terminal so the text is stable; each MACHINE is this host's name.
    const QString who = QStringLiteral("select string_agg(TERMINAL || '/' || PROGRAM || '/' || MACHINE, ' ' order by TERMINAL) "
                                       "from V$session");
    EXPECT_EQ(hisdb::serverValue(server, who),
              QStringLiteral("PC-A/appKPWHis.exe/%1 PC-B/appKPWHis.exe/%1").arg(hisdb::localHostName()));
    EXPECT_EQ(hisdb::serverValue(server, QStringLiteral("select count(*) from V$session where TERMINAL = $1 and program = 'appKPWHis.exe'"),
                                 {QStringLiteral("PC-B")}),
              QStringLiteral("1"));
    // Registration also sets the connection's application_name to the program.
    EXPECT_EQ(hisdb::serverValue(b, QStringLiteral("select current_setting('application_name')")), QStringLiteral("appKPWHis.exe"));

    // The pid is read before PQfinish, while the connection still exists.
    const QString pidB = QString::number(PQbackendPID(b));
    PQfinish(b);  // no unregistering: the backend's end is what counts
    // the server notices the ended backend shortly after the socket closes
    for (int i = 0; i < 200 && hisdb::serverValue(server, QStringLiteral("select count(*) from pg_stat_activity where pid = $1::int"),
                                                  {pidB}) != QLatin1String("0");
         ++i)
        QThread::msleep(50);
    // The poll waits at most 200 × 50 ms, i.e. 10 seconds, for the backend to leave
    // pg_stat_activity. After that, V$session lists only PC-A, although the row for PC-B is still
    // stored.
    EXPECT_EQ(hisdb::serverValue(server, who), QStringLiteral("PC-A/appKPWHis.exe/%1").arg(hisdb::localHostName()));
    EXPECT_EQ(hisdb::serverValue(server, QStringLiteral("select count(*) from HISDB_SESSION")), QStringLiteral("2"))
        << "the row stays until the next registration clears it";
    hisdb::closeServer(a);
    // With a closed as well, no registered session has a live backend.
    EXPECT_EQ(hisdb::serverValue(server, QStringLiteral("select count(*) from V$session")), QStringLiteral("0"));
    // Registering anew on the fixture's connection clears both ended rows, leaving PC-C alone in
    // HISDB_SESSION.
    ASSERT_TRUE(hisdb::registerSession(server, QStringLiteral("PC-C"), QStringLiteral("appKPWHis.exe"), &err));
    EXPECT_EQ(hisdb::serverValue(server, QStringLiteral("select string_agg(TERMINAL, ' ') from HISDB_SESSION")), QStringLiteral("PC-C"));
}

// The hisdb tool on a server URI, as support staff would run it.
TEST(ServerTool, CreatesSeedsInspectsAndQueries)
{
    MZPY_REQUIRE_PG();
    // The tool sits beside the test binaries; without it the test is skipped, not failed.
    const QString bin = qEnvironmentVariable("MZPY_BIN_DIR") + QStringLiteral("/hisdb");
    if (!QFile::exists(bin))
        GTEST_SKIP() << "hisdb tool not built";
    const QString uri = PgCluster::shared().createDatabase();
    // Runs the tool to completion, waiting at most 120 seconds, and returns its exit code together
    // with stdout followed by stderr.
    auto tool = [&](const QStringList &args) {
        QProcess p;
        p.start(bin, args);
        p.waitForFinished(120000);
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()));
    };
    // info on a database without a schema exits non-zero.
    EXPECT_NE(tool({QStringLiteral("info"), uri}).first, 0) << "no schema yet";
    auto r = tool({QStringLiteral("create"), uri});
    ASSERT_EQ(r.first, 0) << r.second.toStdString();
    r = tool({QStringLiteral("seed"), uri, QStringLiteral("--fixture")});
    ASSERT_EQ(r.first, 0) << r.second.toStdString();
    r = tool({QStringLiteral("info"), uri});
    ASSERT_EQ(r.first, 0) << r.second.toStdString();
    // The fixture leaves 37 rows in YF_MZCF00; info prints the name, padding, a tab and the count.
    EXPECT_TRUE(r.second.contains(QRegularExpression(QStringLiteral("YF_MZCF00\\s+\\t37\\n")))) << r.second.toStdString();
    r = tool({QStringLiteral("sql"), uri, QStringLiteral("select CFLSH0, ZT0000 from YF_CFDL00 where CFLSH0 = '1000000000000014'")});
    // Query output is a tab-separated header followed by the rows, each ending in a newline.
    EXPECT_EQ(r.second, QStringLiteral("CFLSH0\tZT0000\n1000000000000014\t2\n"));
    r = tool({QStringLiteral("sql"), uri, QStringLiteral("update BM_CKBM00 set JZCKBZ = 'Y' where CKBH00 = 3")});
    // A statement that returns no rows reports how many rows it changed.
    EXPECT_EQ(r.second, QStringLiteral("1 row(s) changed\n"));
    r = tool({QStringLiteral("sql"), uri, QStringLiteral("select nothing from NO_SUCH_TABLE")});
    EXPECT_NE(r.first, 0);
    // The server's message names the table in lower case, since it folds unquoted identifiers.
    EXPECT_TRUE(r.second.contains(QLatin1String("no_such_table"))) << r.second.toStdString();
    PgCluster::shared().dropDatabase(uri);
}

// The host shell's database on a server URI: a hospital database opens
// with the host's session and the record the module receives; a database
// holding something else is refused and left as it was.
TEST_F(TwoEngines, HostOpensTheServerAndRefusesOtherDatabases)
{
    QString err;
    ASSERT_TRUE(hisdb::seedFixture(server, &err)) << err.toStdString();
    // The terminal name given here is what V$session shows below.
    shell::HostDatabase host = shell::openHostDatabase(uri, QStringLiteral("PC-PHARM-07"));
    ASSERT_NE(host.server, nullptr) << host.error.toStdString();
    // created is false because the schema already existed, and db is null because a server URI
    // opens no embedded file.
    EXPECT_FALSE(host.created);
    EXPECT_EQ(host.db, nullptr);
    const HisServerDatabase *record = HisDatabaseServer(host.handle());
    ASSERT_NE(record, nullptr);
    // The record the modules receive carries the same connection pointer the host opened.
    EXPECT_EQ(record->conn, host.server);
    EXPECT_EQ(HisDatabaseEmbedded(host.handle()), nullptr);
    EXPECT_EQ(hisdb::serverValue(server, QStringLiteral("select TERMINAL || '/' || PROGRAM from V$session")),
              QStringLiteral("PC-PHARM-07/appKPWHis.exe"));
    QTemporaryDir hostDir;
    // The login file is written into the given folder with CRLF line endings, and the two lines
    // checked carry the values 1 and 3.
    EXPECT_FALSE(shell::writeDemoLoginIni(host, 101, hostDir.path()).isEmpty());
    QFile ini(hostDir.filePath(QStringLiteral("Login.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("CKBH_PY=1\r\nCKBH_FY=3\r\n"));
    shell::closeHostDatabase(host);
    // A proper close removes the session row at once, unlike the ended connection in the sessions
    // test.
    EXPECT_EQ(hisdb::serverValue(server, QStringLiteral("select count(*) from HISDB_SESSION")), QStringLiteral("0"));

    // A second database holding one unrelated table.
    const QString other = PgCluster::shared().createDatabase(QStringLiteral("other"));
    PGconn *c = hisdb::openServer(other, &err);
    ASSERT_TRUE(c && hisdb::execServer(c, QStringLiteral("create table T (A int); insert into T values (1)"), &err))
        << err.toStdString();
    shell::HostDatabase refused = shell::openHostDatabase(other);
    // A database without the hospital schema gives no handle, and the error names its URI.
    EXPECT_EQ(refused.handle(), nullptr);
    EXPECT_TRUE(refused.error.contains(other)) << refused.error.toStdString();
    // Only t remains, in lower case as the server stores it, so nothing was created in the refused
    // database.
    EXPECT_EQ(hisdb::serverValue(c, QStringLiteral("select string_agg(tablename, ',') from pg_tables where schemaname = 'public'")),
              QStringLiteral("t"));
    hisdb::closeServer(c);
    // A database name that does not exist also gives no handle, along with some error text.
    shell::HostDatabase unreachable = shell::openHostDatabase(uri + QStringLiteral("_missing"));
    EXPECT_EQ(unreachable.handle(), nullptr);
    EXPECT_FALSE(unreachable.error.isEmpty());
    PgCluster::shared().dropDatabase(other);
}

TEST(ServerDdl, RefusesWhatItCannotSay)
{
    QString err;
    // A trigger body cannot be translated, so the result is empty and err says why.
    EXPECT_TRUE(hisdb::serverDdl(QStringLiteral("create trigger T after insert on X begin select 1; end;"), &err).isEmpty());
    EXPECT_FALSE(err.isEmpty());
    // err is cleared so that each refusal's message is checked on its own.
    err.clear();
    // A view that uses julianday is refused the same way.
    EXPECT_TRUE(hisdb::serverDdl(QStringLiteral("create view V as select julianday('now') d"), &err).isEmpty());
    EXPECT_FALSE(err.isEmpty());
    // The translation traced: integer primary key becomes a bigint identity key, the untyped B
    // becomes text, the datetime('now','localtime') default becomes to_char of localtimestamp, and
    // the statement gains a closing semicolon and newline. The apostrophe in the leading comment
    // must not open a string literal.
    err.clear();
    // a quote in a comment does not start a literal
    EXPECT_EQ(hisdb::serverDdl(QStringLiteral("-- it's a comment; still\ncreate table if not exists T (A integer primary key, B, "
                                              "C text default (datetime('now','localtime')))"),
                               &err),
              QStringLiteral("create table if not exists T (A bigint generated by default as identity primary key, B text, "
                             "C text default (pg_catalog.to_char(localtimestamp, 'YYYY-MM-DD HH24:MI:SS')));\n"))
        << err.toStdString();
}

}  // namespace
