// The outside libraries that receive the host's connection, given the
// server's handle (HisDatabase.h): the common CA interface writes its answer
// row through it, whole, inside the caller's transaction when one is open
// and in one of its own otherwise, and a failure leaves the caller's
// transaction usable.
#include "HisDatabase.h"
#include "PgCluster.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

namespace {

using CallCommonF = int (*)(void *, void *, const char *, unsigned char *, int, unsigned char *, int);

QString scalar(PGconn *c, const char *sql)
{
    PGresult *r = PQexec(c, sql);
    const QString v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? QString::fromUtf8(PQgetvalue(r, 0, 0))
                      : PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK
                          ? QString()
                          : QStringLiteral("ERROR: ") + QString::fromUtf8(PQresultErrorMessage(r));
    PQclear(r);
    return v;
}

class ServerStandins : public ::testing::Test {
protected:
    void SetUp() override
    {
        MZPY_REQUIRE_PG();
        uri = PgCluster::shared().createDatabase();
        ASSERT_FALSE(uri.isEmpty());
        host = PQconnectdb(uri.toUtf8().constData());
        other = PQconnectdb(uri.toUtf8().constData());
        ASSERT_EQ(PQstatus(host), CONNECTION_OK) << PQerrorMessage(host);
        // the tables the library works on, as the hospital's server has them
        ASSERT_EQ(scalar(host, "create table BM_TYZD00 (ZDMC00 text, BH0000 text, MC0000 text);"
                               "insert into BM_TYZD00 values ('网证通CA接口配置', 'URL', 'http://127.0.0.1:1/'),"
                               "  ('网证通CA接口配置', 'TIMEOUT_MS', '2000');"
                               "create sequence SQ_JK_WZTJK0_SID000 start 1000;"
                               "create table JK_WZTJK0 (SID000 bigint primary key, SCCJ00 text, QRCID0 text, PIC640 text,"
                               "  SIGN64 text, SCCZY0 bigint, CERTID text, JASON2 text, JASON3 text, JASON6 text, QRC640 text,"
                               "  QRCEXT text, MSG000 text, CJRQSJ text, SJID00 text, QQXX00 text, QMYW00 text);"
                               "create table T_MARK (ID bigint)"),
                  QString());
        const QString lib = dir.path() + QStringLiteral("/HISCommon.so");
        ASSERT_TRUE(QFile::link(qEnvironmentVariable("MZPY_BIN_DIR") + QStringLiteral("/HISCommon.so"), lib));
        handle = dlopen(QFile::encodeName(lib).constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(handle) << dlerror();
        call = reinterpret_cast<CallCommonF>(dlsym(handle, "CallCommonF"));
        ASSERT_TRUE(call);
    }
    void TearDown() override
    {
        if (handle)
            dlclose(handle);
        PQfinish(host);
        PQfinish(other);
        if (!uri.isEmpty())
            PgCluster::shared().dropDatabase(uri);
    }
    // One request as the module sends it; the row's SID (result B, a length
    // byte and the text), or "threw".
    QString request(const QString &scene, const QString &operatorCode)
    {
        HisServerDatabase record = HisServerDatabaseFor(host);
        const QByteArray text = QStringEncoder("GBK").encode(
            QStringLiteral("<SceneCode>%1</SceneCode><DataID>D1</DataID><OperaterCode>%2</OperaterCode>").arg(scene, operatorCode));
        unsigned char a[256] = {0}, b[256] = {0};
        try {
            call(&record, nullptr, text.constData(), a, 255, b, 255);
        } catch (const std::exception &) {
            return QStringLiteral("threw");
        }
        return QString::fromLatin1(reinterpret_cast<const char *>(b + 1), b[0]);
    }

    QString uri;
    PGconn *host = nullptr, *other = nullptr;
    QTemporaryDir dir;
    void *handle = nullptr;
    CallCommonF call = nullptr;
};

TEST_F(ServerStandins, CommonInterfaceWritesItsRowThroughTheServerConnection)
{
    // no transaction open: the row is committed at once; '' is NULL
    const QString sid = request(QStringLiteral("YF00_DR00_0001"), QString());
    EXPECT_EQ(sid, QStringLiteral("1000"));
    EXPECT_EQ(PQtransactionStatus(host), PQTRANS_IDLE);
    EXPECT_TRUE(scalar(other, "select MSG000 from JK_WZTJK0 where SID000 = 1000 and SCCZY0 is null").startsWith(QStringLiteral("CA服务连接失败")));

    // inside the caller's transaction: part of it, gone with its rollback
    scalar(host, "begin; insert into T_MARK values (1)");
    EXPECT_EQ(request(QStringLiteral("YF00_DR00_0002"), QStringLiteral("1011")), QStringLiteral("1001"));
    EXPECT_EQ(PQtransactionStatus(host), PQTRANS_INTRANS);
    EXPECT_EQ(scalar(other, "select count(*) from JK_WZTJK0"), QStringLiteral("1")) << "not committed by the library";
    EXPECT_EQ(scalar(host, "select SCCZY0 from JK_WZTJK0 where SID000 = 1001"), QStringLiteral("1011"));
    scalar(host, "rollback");
    EXPECT_EQ(scalar(host, "select count(*) from JK_WZTJK0"), QStringLiteral("1"));

    // a row that cannot be written: the library fails, the caller's work stays
    scalar(host, "begin; insert into T_MARK values (2)");
    EXPECT_EQ(request(QStringLiteral("YF00_DR00_0001"), QStringLiteral("not a number")), QStringLiteral("threw"));
    EXPECT_EQ(PQtransactionStatus(host), PQTRANS_INTRANS) << "the caller's transaction is not aborted";
    scalar(host, "commit");
    EXPECT_EQ(scalar(other, "select count(*) from T_MARK"), QStringLiteral("1"));
    EXPECT_EQ(scalar(other, "select count(*) from JK_WZTJK0"), QStringLiteral("1"));
}

}  // namespace
