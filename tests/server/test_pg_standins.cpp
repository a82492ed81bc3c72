// The outside libraries that receive the host's connection, given the
// server's handle (HisDatabase.h): the common CA interface writes its answer
// row through it, whole, inside the caller's transaction when one is open
// and in one of its own otherwise, and a failure leaves the caller's
// transaction usable; the one-card library reads the account and calls the
// payment procedure; the trace-code window stores the codes it takes.
#include "HisDatabase.h"
#include "PgCluster.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

namespace {

using CallCommonF = int (*)(void *, void *, const char *, unsigned char *, int, unsigned char *, int);

// Returns the first cell of the first row, an empty string for a command or for a query with no
// rows, or "ERROR: " and the server's message when the statement fails. A NULL cell also reads as
// empty, since PQgetvalue gives an empty string for it.
QString scalar(PGconn *c, const char *sql)
{
    // PQexec accepts several statements separated by semicolons, reports the last one's result and
    // stops at the first failure. That is why a setup script ending in a create table compares
    // equal to an empty QString, and why any failing step shows up as the error text.
    PGresult *r = PQexec(c, sql);
    // Examples: "select count(*) from T_MARK" gives "1", "begin; insert ..." gives "", and putting
    // text into a bigint column gives "ERROR: " followed by the server's message.
    const QString v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? QString::fromUtf8(PQgetvalue(r, 0, 0))
                      : PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK
                          ? QString()
                          : QStringLiteral("ERROR: ") + QString::fromUtf8(PQresultErrorMessage(r));
    // The result is freed only after its text has been copied into the QString, so nothing
    // returned points into it.
    PQclear(r);
    return v;
}

// Each test gets its own database. host is the connection handed to the libraries. other is a
// separate session that sees only committed rows, which lets the tests tell a library's commit
// apart from work still inside the host's transaction.
class ServerStandins : public ::testing::Test {
protected:
    void SetUp() override
    {
        MZPY_REQUIRE_PG();
        // An empty URI means no database was made; TearDown checks the same emptiness before
        // dropping.
        uri = PgCluster::shared().createDatabase();
        ASSERT_FALSE(uri.isEmpty());
        host = PQconnectdb(uri.toUtf8().constData());
        // A second session on the same database, so its view of JK_WZTJK0 and T_MARK leaves out
        // whatever host has not committed.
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
        // SetUp loads the common interface library for every test of the fixture. CallCommonF
        // takes the record, a null second argument, the request text and two output buffers with
        // their capacities.
        handle = load("HISCommon");
        ASSERT_TRUE(handle) << dlerror();
        call = reinterpret_cast<CallCommonF>(dlsym(handle, "CallCommonF"));
        ASSERT_TRUE(call);
    }
    void TearDown() override
    {
        // With RTLD_NODELETE, dlclose only drops the reference and the code stays mapped, so
        // objects the library left alive keep valid code until the process ends.
        for (void *h : loaded)
            dlclose(h);
        // Both connections are finished before the drop, because PostgreSQL refuses to drop a
        // database that still has sessions.
        PQfinish(host);
        PQfinish(other);
        if (!uri.isEmpty())
            PgCluster::shared().dropDatabase(uri);
    }
    // A stand-in library linked into the host folder and loaded from it, kept
    // mapped after it is closed as the module's loader keeps it (Qt's
    // network objects it made live on until the application ends).
    void *load(const char *name)
    {
        // The library is reached through a symbolic link in the temporary directory, so it runs
        // from that folder, the same one writeSettings and lastRecord use, rather than from
        // MZPY_BIN_DIR.
        const QString file = QString::fromLatin1(name) + QStringLiteral(".so");
        QFile::link(qEnvironmentVariable("MZPY_BIN_DIR") + QLatin1Char('/') + file, dir.path() + QLatin1Char('/') + file);
        // RTLD_NOW resolves every symbol at load time, so an unresolved reference fails here with
        // dlerror() instead of in the middle of a call. RTLD_LOCAL keeps each library's symbols
        // out of the global namespace.
        void *h = dlopen(QFile::encodeName(dir.path() + QLatin1Char('/') + file).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        // Only successful handles are kept, so TearDown never closes a null.
        if (h)
            loaded << h;
        return h;
    }
    void writeSettings(const char *name, const QByteArray &text)
    {
        // mkpath also succeeds when the folder already exists, so calling this again is harmless.
        QDir(dir.path()).mkpath(QStringLiteral("standins"));
        // The settings file is named after the library, e.g. standins/DLL_ZSM.ini; it is flushed
        // and closed when f leaves scope.
        QFile f(dir.path() + QStringLiteral("/standins/%1.ini").arg(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QJsonObject lastRecord(const char *name)
    {
        QFile f(dir.path() + QStringLiteral("/standins/%1.calls.jsonl").arg(QString::fromLatin1(name)));
        f.open(QIODevice::ReadOnly);
        // trimmed() drops the final newline, so last() is the last record and not an empty piece.
        // A missing or empty file gives a single empty piece, which parses to an empty object, so
        // the caller's checks fail instead of crashing.
        const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    }

    // One request as the module sends it; the row's SID (result B, a length
    // byte and the text), or "threw".
    QString request(const QString &scene, const QString &operatorCode)
    {
        // The record wraps the host connection and is passed as the call's first argument; the
        // first test checks that writes through it belong to host's session and transaction.
        HisServerDatabase record = HisServerDatabaseFor(host);
        // The request is sent as GBK bytes. An empty operatorCode leaves the OperaterCode element
        // empty, which the first test expects to be stored as NULL.
        const QByteArray text = QStringEncoder("GBK").encode(
            QStringLiteral("<SceneCode>%1</SceneCode><DataID>D1</DataID><OperaterCode>%2</OperaterCode>").arg(scene, operatorCode));
        // Each buffer holds 256 zeroed bytes but is offered as 255, so the last byte is never
        // written. b is read as a length byte followed by that many characters, e.g.
        // {4,'1','0','0','0'} yields "1000".
        unsigned char a[256] = {0}, b[256] = {0};
        // An exception thrown out of the call becomes the string "threw"; only std::exception and
        // its subclasses are caught here.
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
    // Every handle load() opened, closed in TearDown.
    QList<void *> loaded;
    void *handle = nullptr;
    CallCommonF call = nullptr;
};

TEST_F(ServerStandins, CommonInterfaceWritesItsRowThroughTheServerConnection)
{
    // no transaction open: the row is committed at once; '' is NULL
    const QString sid = request(QStringLiteral("YF00_DR00_0001"), QString());
    // The sequence was created to start at 1000, so the first row the library inserts takes SID
    // 1000.
    EXPECT_EQ(sid, QStringLiteral("1000"));
    // Idle means the library committed its own transaction and left none open.
    EXPECT_EQ(PQtransactionStatus(host), PQTRANS_IDLE);
    // The row is read through other, so it is committed. SCCZY0 is null because the operator code
    // was empty. MSG000 begins with the connection-failure text because the configured service
    // address cannot be reached.
    EXPECT_TRUE(scalar(other, "select MSG000 from JK_WZTJK0 where SID000 = 1000 and SCCZY0 is null").startsWith(QStringLiteral("CA服务连接失败")));

    // inside the caller's transaction: part of it, gone with its rollback
    scalar(host, "begin; insert into T_MARK values (1)");
    // The next sequence value is 1001, and the operator code 1011 goes into the bigint SCCZY0.
    EXPECT_EQ(request(QStringLiteral("YF00_DR00_0002"), QStringLiteral("1011")), QStringLiteral("1001"));
    EXPECT_EQ(PQtransactionStatus(host), PQTRANS_INTRANS);
    // other still counts only row 1000, so the library neither committed nor opened a transaction
    // of its own here.
    EXPECT_EQ(scalar(other, "select count(*) from JK_WZTJK0"), QStringLiteral("1")) << "not committed by the library";
    EXPECT_EQ(scalar(host, "select SCCZY0 from JK_WZTJK0 where SID000 = 1001"), QStringLiteral("1011"));
    scalar(host, "rollback");
    // The rollback takes row 1001 and the T_MARK insert with it, leaving only row 1000.
    EXPECT_EQ(scalar(host, "select count(*) from JK_WZTJK0"), QStringLiteral("1"));

    // a row that cannot be written: the library fails, the caller's work stays
    scalar(host, "begin; insert into T_MARK values (2)");
    // SCCZY0 is bigint, so "not a number" makes the insert fail and the call ends in an exception.
    EXPECT_EQ(request(QStringLiteral("YF00_DR00_0001"), QStringLiteral("not a number")), QStringLiteral("threw"));
    // An unhandled failed statement would leave the session in PQTRANS_INERROR, and the commit
    // below would then roll back. Staying INTRANS shows that the library kept its failure inside
    // its own work.
    EXPECT_EQ(PQtransactionStatus(host), PQTRANS_INTRANS) << "the caller's transaction is not aborted";
    scalar(host, "commit");
    // T_MARK holds only the value 2 from this transaction; the value 1 went with the earlier
    // rollback.
    EXPECT_EQ(scalar(other, "select count(*) from T_MARK"), QStringLiteral("1"));
    // Still only row 1000, so the failed row left nothing behind.
    EXPECT_EQ(scalar(other, "select count(*) from JK_WZTJK0"), QStringLiteral("1"));
}

TEST_F(ServerStandins, OneCardAccountIsReadAndPaidThroughTheServerConnection)
{
    // IC_YHXX00 maps a card to a patient, and SF_BRZHXX gives the patient's YBSBK0 flag and
    // balance. sp_sf_yktzf0 stands in for the payment procedure: it answers PZXCGBZ '1' when
    // PJE0000 does not exceed the balance, otherwise '0' with a message in PTSXX00, and it always
    // reports 'commit' false.
    ASSERT_EQ(scalar(host, "create table IC_YHXX00 (ICKH00 text, BRID00 bigint);"
                           "create table SF_BRZHXX (BRID00 bigint, YBSBK0 text, ZHYE00 numeric);"
                           "insert into IC_YHXX00 values ('C1', 7), ('C2', 8);"
                           "insert into SF_BRZHXX values (7, '1', 25.5), (8, null, 0);"
                           "create function sp_sf_yktzf0(p json) returns json language sql as $$"
                           "  select json_build_object('out', json_build_object("
                           "    'PZXCGBZ', case when (p->>'PJE0000')::numeric <= z.ZHYE00 then '1' else '0' end,"
                           "    'PTSXX00', case when (p->>'PJE0000')::numeric <= z.ZHYE00 then '' else '余额不足' end),"
                           "    'commit', false) from SF_BRZHXX z where z.BRID00 = (p->>'PBRID00')::bigint $$"),
              QString());
    void *lib = load("HisKpwYkt");
    ASSERT_TRUE(lib) << dlerror();
    using Query = int (*)(const char *, const char *, const char *, unsigned char, intptr_t, void *, const char *, double,
                          double, const char *, double, double *, double *, char *, int, char *, int);
    using Pay = int (*)(const char *, const char *, const char *, unsigned char, intptr_t, void *, const char *, double,
                        double, const char *, double, double, const char *, char *, int, char *, int, char *, int);
    // Both entries take the record as their sixth argument. The test passes empty strings and
    // zeros for the leading arguments, and 1 and 2 for the two doubles before the card.
    auto query = reinterpret_cast<Query>(dlsym(lib, "His_mst_querydefaultbalanc"));
    auto pay = reinterpret_cast<Pay>(dlsym(lib, "His_mst_pay"));
    ASSERT_TRUE(query && pay);
    HisServerDatabase record = HisServerDatabaseFor(host);
    // balanceCode is the query's return value and balance the balance it reports; payCode is
    // checked only when the query returned 0. Traced: C1 with patient 7 holds 25.5 with YBSBK0
    // '1', so paying 10 succeeds, while 30 exceeds the balance, the procedure answers '0' and pay
    // returns 9. C2 belongs to patient 8, so asking as patient 7 gives 2. As patient 8, the
    // account's YBSBK0 is null, which gives 3.
    struct Case {
        const char *card;
        double patient, amount;
        int balanceCode;
        double balance;
        int payCode;
    } cases[] = {
        {"C1", 7, 10, 0, 25.5, 0},   // an account with enough
        {"C1", 7, 30, 0, 25.5, 9},   // the procedure refuses
        {"C2", 7, 1, 2, 0, 9},       // card and patient differ
        {"C2", 8, 1, 3, 0, 9},       // no one-card account
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.card) + " " + std::to_string(c.amount));
        // balance starts at -1, so expecting 0 in the refused cases shows that the query writes
        // the balance even when it returns an error code.
        double out8 = 0, balance = -1;
        char t1[256] = {0}, t2[256] = {0}, t3[256] = {0};
        EXPECT_EQ(query("", "", "", 0, 0, &record, "", 1, 2, c.card, c.patient, &out8, &balance, t1, 255, t2, 255),
                  c.balanceCode);
        EXPECT_EQ(balance, c.balance);
        // Paying is attempted only after a successful lookup.
        if (c.balanceCode == 0)
            EXPECT_EQ(pay("", "", "", 0, 0, &record, "", 1, 2, c.card, c.patient, c.amount, "", t1, 255, t2, 255, t3, 255),
                      c.payCode);
    }
    // After all cases the host has no open transaction, so neither entry left one behind, not even
    // after the procedure's refusal.
    EXPECT_EQ(PQtransactionStatus(host), PQTRANS_IDLE);
}

TEST_F(ServerStandins, TraceCodeWindowStoresTheCodesItTakes)
{
    // YF_MZCFMX holds prescription S1 with drug 501, and YF_MZZSM0 receives the codes. Its partial
    // unique index allows a code to appear only once among rows whose ZT0000 is '1'. Both test
    // codes begin with the seven digits stored in ZSMBSM for drug 501.
    ASSERT_EQ(scalar(host, "create table YF_MZCFMX (CFLSH0 text, CFID00 bigint, YPNM00 bigint, YPMC00 text, YPGG00 text,"
                           "  YPZSL0 numeric, CFDW00 text);"
                           "create table BM_YD0000 (YPNM00 bigint, YPMC00 text, BZDW00 text, ZSMBSM text);"
                           "create table YF_MZZSM0 (ZSMID0 bigint generated by default as identity primary key,"
                           "  ZSM000 text not null, CFLSH0 text not null, CFID00 bigint, YPNM00 bigint, SMLX00 text,"
                           "  CZY000 bigint, BMBH00 bigint, SMRQ00 text, SMSJ00 text, ZT0000 text not null default '1',"
                           "  ZFCZY0 bigint, ZFRQSJ text);"
                           "create unique index UX_ZSM on YF_MZZSM0(ZSM000) where ZT0000 = '1';"
                           "insert into YF_MZCFMX values ('S1', 1, 501, '阿莫西林胶囊', '0.25g*24粒', 2, '盒');"
                           "insert into BM_YD0000 values (501, '阿莫西林胶囊', '盒', '8100001')"),
              QString());
    void *lib = load("DLL_ZSM");
    ASSERT_TRUE(lib) << dlerror();
    using Scan = void (*)(const char *, const char *, const unsigned char *, int, int, void *, void *, const char *);
    auto scan = reinterpret_cast<Scan>(dlsym(lib, "SCAN_MZFY"));
    ASSERT_TRUE(scan);
    // Two twenty-digit codes that differ only in their last digit.
    const QByteArray first = "81000010000000000001", second = "81000010000000000002";
    // The scripted input lists first twice and then second, so the refusal of a repeated code can
    // be checked.
    writeSettings("DLL_ZSM", "autoscan=" + first + "," + first + "," + second + "\nautoclose=1\n");
    HisServerDatabase record = HisServerDatabaseFor(host);
    // Same length-prefixed layout as the answer buffer in request(): a count of 3 followed by the
    // characters.
    const unsigned char version[] = {3, '1', '.', '0'};
    // 1011 is the operator that ends up in CZY000, as the query below checks; record carries the
    // host connection and qApp is the running application object.
    scan("S1", nullptr, version, 1011, 102, &record, qApp, "MZPY_CX");
    // lastRecord reads the latest line of the library's calls log, and only that call's answer
    // object is examined.
    const QJsonObject r = lastRecord("DLL_ZSM").value(QStringLiteral("answer")).toObject();
    EXPECT_EQ(r.value(QStringLiteral("outcome")).toString(), QStringLiteral("shown")) << QJsonDocument(r).toJson().constData();
    EXPECT_EQ(r.value(QStringLiteral("scanned")).toArray().size(), 2) << "the repeated code is refused";
    // The codes are read through other, so they are committed. ZSMID0 comes from the identity
    // column and numbers them 1 and 2 in the order they were stored, each with operator 1011.
    EXPECT_EQ(scalar(other, "select string_agg(ZSM000 || ':' || CZY000 || ':' || ZSMID0, ',' order by ZSMID0) from YF_MZZSM0"),
              QString::fromLatin1(first + ":1011:1," + second + ":1011:2"));
    // The window's writes left no transaction open on the host connection.
    EXPECT_EQ(PQtransactionStatus(host), PQTRANS_IDLE);
}

}  // namespace
