// The server adapter against raw libpq on a throwaway cluster: one keyed
// select outside and inside a transaction, and an insert inside one. The
// adapter sends each statement as one pipeline (one round trip; inside a
// transaction with its savepoint and release); raw libpq runs the same
// prepared statement alone.
#include "HisDatabase.h"
#include "OraConnection.h"
#include "PgCluster.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <libpq-fe.h>

namespace {

// One libpq connection, used directly by the raw benchmarks and wrapped through g_record by the
// adapter, so both work on the same table in one session.
PGconn *g_conn = nullptr;
HisServerDatabase g_record{};
std::unique_ptr<oradb::Connection> g_db;
// Shared by both insert benchmarks and only ever incremented. It starts above the 1000 seeded IDs,
// so no insert collides with a seeded row.
int g_next = 1000000;

void raw(const char *sql)
{
    PQclear(PQexec(g_conn, sql));
}

void rawPrepared(const char *name, const char *value)
{
    const char *values[] = {value};
    PGresult *r = PQexecPrepared(g_conn, name, 1, values, nullptr, nullptr, 0);
    benchmark::DoNotOptimize(PQntuples(r));
    PQclear(r);
}

void BM_Select_Adapter(benchmark::State &state)
{
    // With in_transaction 1, an update that leaves V unchanged runs first. The rollback after the
    // loop ends it in both cases.
    const bool inTransaction = state.range(0);
    if (inTransaction)
        g_db->execute(QStringLiteral("update T_ROW set V = V where ID = 1"));
    for (auto _ : state)
        benchmark::DoNotOptimize(g_db->select(QStringLiteral("select ID, V, N from T_ROW where ID = :ID"), {{"ID", "42"}}));
    g_db->rollback();
}
BENCHMARK(BM_Select_Adapter)->Arg(0)->Arg(1)->ArgName("in_transaction");

void BM_Select_Raw(benchmark::State &state)
{
    for (auto _ : state)
        rawPrepared("raw_select", "42");
}
BENCHMARK(BM_Select_Raw);

// Each insert gets a fresh ID from g_next. The rollback removes every inserted row, leaving T_ROW
// at its 1000 rows for the next run.
void BM_Insert_Adapter_InTransaction(benchmark::State &state)
{
    g_db->execute(QStringLiteral("update T_ROW set V = V where ID = 1"));
    for (auto _ : state)
        g_db->execute(QStringLiteral("insert into T_ROW(ID, V, N) values (:ID, 'x', 1)"), {{"ID", QString::number(++g_next)}});
    g_db->rollback();
}
BENCHMARK(BM_Insert_Adapter_InTransaction);

void BM_Insert_Raw_InTransaction(benchmark::State &state)
{
    // A plain begin/rollback pair brackets the prepared inserts.
    raw("begin");
    for (auto _ : state)
        rawPrepared("raw_insert", QByteArray::number(++g_next).constData());
    raw("rollback");
}
BENCHMARK(BM_Insert_Raw_InTransaction);

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PgCluster &pg = PgCluster::shared();
    // Without a cluster the program prints why and still returns 0.
    if (!pg.running()) {
        std::fprintf(stderr, "no PostgreSQL cluster: %s\n", qPrintable(pg.problem()));
        return 0;
    }
    const QString uri = pg.createDatabase();
    g_conn = PQconnectdb(uri.toUtf8().constData());
    // IDs 1 to 1000, so the key 42 used by both selects always exists.
    raw("create table T_ROW(ID bigint primary key, V text, N numeric);"
        "insert into T_ROW select g, 'value ' || g, g * 1.5 from generate_series(1, 1000) g");
    PQclear(PQprepare(g_conn, "raw_select", "select ID, V, N from T_ROW where ID = $1", 1, nullptr));
    PQclear(PQprepare(g_conn, "raw_insert", "insert into T_ROW(ID, V, N) values ($1, 'x', 1)", 1, nullptr));
    g_record = HisServerDatabaseFor(g_conn);
    g_db = oradb::attach(&g_record);
    // The benchmarks are registered at namespace scope by BENCHMARK, so main only initialises and
    // runs them.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The adapter is released before PQfinish closes the connection it wraps.
    g_db.reset();
    PQfinish(g_conn);
    pg.dropDatabase(uri);
    return 0;
}
