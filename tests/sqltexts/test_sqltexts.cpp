// The module's SQL texts (statements.txt) each prepared and run through the
// Oracle adapter on a fixture hospital database, on the embedded engine and
// on the server. A failure names the engine, the statement and the
// database's message.
#include "HisDatabase.h"
#include "OraConnection.h"
#include "OraTranslator.h"
#include "PgCluster.h"
#include "TestEnv.h"
#include "server_db.h"
#include "hisdb/hisdb.h"
#include "hisdb/seed.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <iostream>

namespace {

// One block of statements.txt: a header line "@ ID [tags]", then ":name=value", "> setup" and
// "=check" lines, then the statement text up to the next header.
struct Entry {
    QString id;
    // Filled from ":name=value" lines. For example, ":id=42" gives name "id" and value "42". The
    // value is everything after the first '=', so it may hold further '=' signs.
    oradb::Params params;
    QString sql;
    QStringList setup;  // run first, in the same transaction
    QStringList checks; // "rows N", "value V", "col NAME V"
    // Set by a "!write" tag. Such an entry goes through execute(), so its "=" checks are never
    // evaluated; passing means only that nothing was thrown.
    bool write = false;
    // "!server-pending:REASON": the server cannot run it yet; the test
    // reports it as skipped with the reason
    QString serverPending;
    // 1-based line of the "@ " header, quoted in every failure message so the entry can be found
    // in the file.
    int line = 0;
};

// Lets gtest print a parameter by its id instead of dumping its bytes.
void PrintTo(const Entry &e, std::ostream *os) { *os << e.id.toStdString(); }

// Returns an empty list when the file cannot be opened. That leaves no parameterised cases, and
// HasEveryEntryWithAUniqueId fails on its size check.
std::vector<Entry> loadEntries()
{
    std::vector<Entry> entries;
    QFile f(QStringLiteral(MZPY_STATEMENTS_FILE));
    if (!f.open(QIODevice::ReadOnly))
        return entries;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // Points at the entry being filled. It is taken again right after each emplace_back, and
    // finish() uses it only before the next emplace_back, so a vector reallocation never leaves it
    // dangling.
    Entry *cur = nullptr;
    QStringList sqlLines;
    // Stores the collected text in the current entry, dropping trailing blank lines, then clears
    // the buffer for the next entry. It is called before each new header and once after the last
    // line.
    auto finish = [&] {
        if (cur) {
            while (!sqlLines.isEmpty() && sqlLines.last().trimmed().isEmpty())
                sqlLines.removeLast();
            cur->sql = sqlLines.join(QLatin1Char('\n'));
        }
        sqlLines.clear();
    };
    for (int i = 0; i < lines.size(); ++i) {
        QString l = lines[i];
        // Accepts files saved with CRLF line ends.
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
        // '#' lines are skipped everywhere, including in the middle of the statement text.
        if (l.startsWith(QLatin1Char('#')))
            continue;
        if (l.startsWith(QLatin1String("@ "))) {
            finish();
            entries.emplace_back();
            cur = &entries.back();
            // Tokens are split on spaces and the first is the id. For example, "@ q12 !write
            // !server-pending:no_merge_yet" gives id "q12", write true and serverPending "no merge
            // yet". Everything after the first ':' of that tag is kept.
            const QStringList head = l.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            cur->id = head.value(0);
            cur->write = head.contains(QLatin1String("!write"));
            for (const QString &tag : head)
                if (tag.startsWith(QLatin1String("!server-pending:")))
                    cur->serverPending = tag.section(QLatin1Char(':'), 1).replace(QLatin1Char('_'), QLatin1Char(' '));
            cur->line = i + 1;
            continue;
        }
        // Lines before the first header belong to no entry and are ignored.
        if (!cur)
            continue;
        // Check, setup and parameter lines are recognised only before the first statement line.
        // After that, a line starting with '=', '>' or ':' is part of the SQL.
        if (sqlLines.isEmpty() && l.startsWith(QLatin1Char('='))) {
            cur->checks << l.mid(1);
            continue;
        }
        if (sqlLines.isEmpty() && l.startsWith(QLatin1String("> "))) {
            cur->setup << l.mid(2);
            continue;
        }
        if (sqlLines.isEmpty() && l.startsWith(QLatin1Char(':'))) {
            const int eq = l.indexOf(QLatin1Char('='));
            cur->params.push_back({l.mid(1, eq - 1), l.mid(eq + 1)});
            continue;
        }
        // Blank lines between the header items and the statement are dropped. Blank lines inside
        // the statement are kept, and trailing ones are trimmed by finish().
        if (sqlLines.isEmpty() && l.trimmed().isEmpty())
            continue;
        sqlLines << l;
    }
    finish();
    return entries;
}

enum class Engine { Embedded, Server };

// The connection's own column types, for showing the text a statement
// became on the server when it fails there.
class ConnectionTypes : public oradb::ColumnTypes {
public:
    ConnectionTypes(oradb::Connection *c, PGconn *pg) : m_conn(c), m_pg(pg) {}
    // Column types come from the connection itself.
    oradb::ColumnType of(const QString &table, const QString &column) const override
    {
        return m_conn->columnType(table, column);
    }
    // Asks the server's information_schema with lower-cased names, since unquoted identifiers fold
    // to lower case on PostgreSQL. The result is true only when exactly one row matches and its
    // data_type ends in "int", as "bigint" does. A failed query or an unknown column gives false.
    bool isInteger(const QString &table, const QString &column) const override
    {
        const QByteArray t = table.toLower().toUtf8(), c = column.toLower().toUtf8();
        const char *values[] = {t.constData(), c.constData()};
        PGresult *r = PQexecParams(m_pg,
                                   "select data_type from information_schema.columns"
                                   " where table_schema = 'public' and table_name = $1 and column_name = $2",
                                   2, nullptr, values, nullptr, nullptr, 0);
        const bool integer = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1
                             && QByteArray(PQgetvalue(r, 0, 0)).endsWith("int");
        PQclear(r);
        return integer;
    }

private:
    oradb::Connection *m_conn;
    PGconn *m_pg;
};

// One statement paired with the engine it runs on.
struct Case {
    Engine engine;
    Entry entry;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << (c.engine == Engine::Server ? "server " : "embedded ") << c.entry.id.toStdString();
}

// Reads the file once per engine, so every entry appears twice: all embedded cases first, then all
// server cases.
std::vector<Case> loadCases()
{
    std::vector<Case> cases;
    for (const Engine engine : {Engine::Embedded, Engine::Server})
        for (const Entry &e : loadEntries())
            cases.push_back({engine, e});
    return cases;
}

// The fixture hospital on the embedded engine.
struct EmbeddedHospital {
    // Fixes hisdb's clock at the fixture time before the test environment is built. The destructor
    // clears it again with an empty string.
    EmbeddedHospital()
    {
        hisdb::setFixedNow(QString::fromLatin1(hisdb::kFixtureNow));
        env = std::make_unique<TestEnv>(true);
        conn = oradb::attachSqlite(env->db());
    }
    ~EmbeddedHospital()
    {
        // The connection is released before the environment that holds its database.
        conn.reset();
        env.reset();
        hisdb::setFixedNow(QString());
    }
    std::unique_ptr<TestEnv> env;
    std::unique_ptr<oradb::Connection> conn;
};

// A copy of the fixture hospital on the server, its clock on the fixture's
// time, reached the way a host passes it.
struct ServerHospital {
    // Any step that fails returns early, leaving conn null and problem saying why. The test then
    // fails on conn and prints problem.
    ServerHospital()
    {
        const QString hospital = servertest::fixtureTemplate(&problem);
        if (hospital.isEmpty())
            return;
        const QString uri = servertest::createFromTemplate(hospital, QString::fromLatin1(hisdb::kFixtureNow), &problem);
        if (uri.isEmpty())
            return;
        // PQconnectdb returns an object even on failure, so pg is kept non-null and the
        // destructor's PQfinish still frees it.
        pg = PQconnectdb(uri.toUtf8().constData());
        if (PQstatus(pg) != CONNECTION_OK) {
            problem = QString::fromUtf8(PQerrorMessage(pg));
            return;
        }
        // attach receives the address of the member record, so the record lives in the same object
        // as the connection.
        record = HisServerDatabaseFor(pg);
        conn = oradb::attach(&record);
    }
    ~ServerHospital()
    {
        // The connection is dropped before the libpq handle it works over is closed.
        conn.reset();
        if (pg)
            PQfinish(pg);
    }
    QString problem;
    PGconn *pg = nullptr;
    HisServerDatabase record{};
    std::unique_ptr<oradb::Connection> conn;
};

// Both hospitals are static, built lazily by the first case that needs them and shared by every
// later case. That sharing is why each case ends with a rollback.
class SqlTexts : public ::testing::TestWithParam<Case> {
protected:
    static void TearDownTestSuite()
    {
        server.reset();
        embedded.reset();
    }
    static std::unique_ptr<EmbeddedHospital> embedded;
    static std::unique_ptr<ServerHospital> server;
};
std::unique_ptr<EmbeddedHospital> SqlTexts::embedded;
std::unique_ptr<ServerHospital> SqlTexts::server;

TEST_P(SqlTexts, RunsOnTheHospitalDatabase)
{
    const Engine engine = GetParam().engine;
    const Entry &e = GetParam().entry;
    ASSERT_FALSE(e.sql.isEmpty()) << "statements.txt:" << e.line << " has no text";
    oradb::Connection *conn = nullptr;
    if (engine == Engine::Server) {
        MZPY_REQUIRE_PG();
        if (!e.serverPending.isEmpty())
            GTEST_SKIP() << "not yet on the server: " << e.serverPending.toStdString();
        // Built only when a server case runs, so runs filtered to embedded cases never copy the
        // fixture to the server. A failed build is not retried: every later server case fails with
        // the same problem.
        if (!server)
            server = std::make_unique<ServerHospital>();
        ASSERT_TRUE(server->conn) << server->problem.toStdString();
        conn = server->conn.get();
    } else {
        if (!embedded)
            embedded = std::make_unique<EmbeddedHospital>();
        conn = embedded->conn.get();
    }
    const std::string where = (engine == Engine::Server ? "server: " : "embedded: ") + e.id.toStdString();
    try {
        // Setup statements run on the shared connection before the entry's own statement, and the
        // final rollback undoes them together.
        for (const QString &s : e.setup)
            conn->execute(s);
        if (e.write) {
            conn->execute(e.sql, e.params);
        } else {
            const oradb::ResultSet rs = conn->select(e.sql, e.params);
            EXPECT_FALSE(conn->inTransaction()) << "a query left a transaction open";
            // With MZPY_SQLTEXTS_SHOW set, prints the row count and the first column of the first
            // row, or "-" when there are no rows.
            if (qEnvironmentVariableIsSet("MZPY_SQLTEXTS_SHOW"))
                std::cout << where << ": " << rs.rows.size() << " rows; first: "
                          << (rs.rows.isEmpty() ? std::string("-") : oradb::valueText(rs.rows[0].value(0)).toStdString()) << "\n";
            // The first word picks the check. "rows 3" compares the row count. "value 42" compares
            // the first row's first column as text. "col NAME 42" compares the named column of the
            // first row. The expected text is the rest of the line, so it may hold spaces.
            for (const QString &c : e.checks) {
                const QString what = c.section(QLatin1Char(' '), 0, 0);
                if (what == QLatin1String("rows")) {
                    EXPECT_EQ(rs.rows.size(), c.section(QLatin1Char(' '), 1).toInt()) << where;
                } else if (what == QLatin1String("value")) {
                    ASSERT_FALSE(rs.rows.isEmpty()) << where;
                    EXPECT_EQ(oradb::valueText(rs.rows[0].value(0)), c.section(QLatin1Char(' '), 1)) << where;
                } else if (what == QLatin1String("col")) {
                    const int col = rs.columnIndex(c.section(QLatin1Char(' '), 1, 1));
                    ASSERT_GE(col, 0) << where << ": no column " << c.toStdString();
                    ASSERT_FALSE(rs.rows.isEmpty()) << where;
                    EXPECT_EQ(oradb::valueText(rs.rows[0].value(col)), c.section(QLatin1Char(' '), 2)) << where;
                } else {
                    ADD_FAILURE() << "statements.txt:" << e.line << " unknown check " << c.toStdString();
                }
            }
        }
    } catch (const oradb::DbError &err) {
        std::string text;
        // On a server failure, the message also shows the Postgres text the statement was
        // translated to, using live column types. An error from that translation is swallowed so
        // the original error is still reported.
        if (engine == Engine::Server) {
            try {
                const ConnectionTypes types(conn, server->pg);
                text = "\n  as sent: " + oradb::translateOracle(e.sql, oradb::Dialect::Postgres, &types).sql.toStdString();
            } catch (const oradb::DbError &) {
            }
        }
        ADD_FAILURE() << "statements.txt:" << e.line << " [" << where << "] " << err.message().toStdString() << text;
    }
    // Undoes setup and write statements so later cases on the same shared hospital see the fixture
    // rows unchanged.
    conn->rollback();
}

// Case names are the engine prefix plus the id with every character outside A-Z, a-z and 0-9
// turned into '_'. For example, "q-12.a" on the server becomes "Server_q_12_a".
INSTANTIATE_TEST_SUITE_P(Module, SqlTexts, ::testing::ValuesIn(loadCases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             QString n = info.param.entry.id;
                             n.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
                             return (info.param.engine == Engine::Server ? "Server_" : "Embedded_") + n.toStdString();
                         });

// The size floor catches a missing or misparsed file, which would otherwise silently yield no
// cases. Unique ids keep the generated case names distinct.
TEST(SqlTextsFile, HasEveryEntryWithAUniqueId)
{
    const auto entries = loadEntries();
    ASSERT_GT(entries.size(), 150u);
    QSet<QString> ids;
    for (const Entry &e : entries) {
        EXPECT_FALSE(ids.contains(e.id)) << "duplicate id " << e.id.toStdString();
        ids.insert(e.id);
    }
}

}  // namespace
