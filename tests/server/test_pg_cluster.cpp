// The throwaway cluster the server tests run on: it starts, makes separate
// databases with orafce in them, and a database is dropped even while a
// connection to it is still open.
#include "PgCluster.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

namespace {

QString scalar(PGconn *c, const char *sql)
{
    PGresult *r = PQexec(c, sql);
    QString v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? QString::fromUtf8(PQgetvalue(r, 0, 0))
                                                                        : QStringLiteral("ERROR: ") + QString::fromUtf8(PQresultErrorMessage(r));
    PQclear(r);
    return v;
}

TEST(PgCluster, DatabasesAreSeparateAndHaveOrafce)
{
    MZPY_REQUIRE_PG();
    PgCluster &pg = PgCluster::shared();
    const QString a = pg.createDatabase(), b = pg.createDatabase();
    ASSERT_FALSE(a.isEmpty()) << pg.problem().toStdString();
    ASSERT_NE(a, b);
    PGconn *ca = PQconnectdb(a.toUtf8().constData());
    PGconn *cb = PQconnectdb(b.toUtf8().constData());
    ASSERT_EQ(PQstatus(ca), CONNECTION_OK) << PQerrorMessage(ca);
    ASSERT_EQ(PQstatus(cb), CONNECTION_OK) << PQerrorMessage(cb);
    EXPECT_EQ(scalar(ca, "select oracle.substrb('abc', 1, 2)"), QStringLiteral("ab"));
    PQclear(PQexec(ca, "create table T1 (A int)"));
    EXPECT_EQ(scalar(ca, "select count(*) from T1"), QStringLiteral("0"));
    EXPECT_TRUE(scalar(cb, "select count(*) from T1").startsWith(QStringLiteral("ERROR")));
    PQfinish(cb);
    pg.dropDatabase(a);  // ca is still connected: the drop forces it out
    EXPECT_TRUE(scalar(ca, "select 1").startsWith(QStringLiteral("ERROR")));
    PQfinish(ca);
    pg.dropDatabase(b);
}

}  // namespace
