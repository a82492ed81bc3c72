// The platform stand-in's relay: a gateway request carrying URL000 is
// posted on to that address (the CA service behind the platform) and the
// answer relayed; what cannot be reached is the platform's 503.
#include "CaService.h"
#include "PeerServer.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <future>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct Reply {
    int status = 0;
    QString body;
};

// Sends one POST and blocks in a local event loop until the reply finishes. The 20 s transfer
// timeout bounds the wait if a peer never answers. The body is always decoded as GBK, whatever
// Content-Type the reply declares. The status stays 0 when the reply carries no HTTP status, for
// example when no connection was made.
Reply post(const QString &url, const QByteArray &body, const QByteArray &type)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, type);
    request.setTransferTimeout(20000);
    QNetworkReply *reply = manager.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Reply r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QStringDecoder d("GBK");
    r.body = d.decode(reply->readAll());
    delete reply;
    return r;
}

// Requests are sent as GBK bytes, matching the charset=GBK that each post here declares.
QByteArray gbk(const QString &text)
{
    QStringEncoder e("GBK");
    return e.encode(text);
}

// Reads a log of one JSON object per line. A missing or unreadable file gives an empty list, and
// blank lines are skipped. A line that does not parse as an object still adds an empty
// QJsonObject, so it still counts toward size().
QList<QJsonObject> jsonLines(const QString &path)
{
    QList<QJsonObject> out;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                out << QJsonDocument::fromJson(line).object();
    return out;
}

class Relay : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The env must exist first, because the peer server is given its host directory. A port of
        // 0 means the peer server is not listening.
        env = std::make_unique<TestEnv>(true);
        peers = std::make_unique<hispeers::PeerThread>(env->hostDir());
        ASSERT_NE(peers->port(), 0);
    }
    void TearDown() override
    {
        // Teardown runs in reverse order, so the peer server stops before the environment and its
        // directory go away.
        peers.reset();
        env.reset();
    }
    // Writes standins/<name>.ini into the host directory. The relay test uses it to give the relay
    // party its time limit.
    void party(const QString &name, const QString &ini) { env->writeFile(QStringLiteral("standins/") + name + QStringLiteral(".ini"), ini.toUtf8()); }
    QList<QJsonObject> calls(const QString &party) const { return jsonLines(env->hostDir() + QStringLiteral("standins/") + party + QStringLiteral(".calls.jsonl")); }

    std::unique_ptr<TestEnv> env;
    std::unique_ptr<hispeers::PeerThread> peers;
};

// A server behind the platform, on a thread of its own: "/echo" answers
// the request body it got, "/fail" HTTP 500, "/silent" never answers.
class BehindPlatform : public QThread {
public:
    BehindPlatform()
    {
        // The future is taken before start(), and get() blocks until run() has bound its port.
        // Because of this, url() is never built from an unset port.
        auto ready = m_ready.get_future();
        start();
        m_port = ready.get();
    }
    ~BehindPlatform() override
    {
        // quit() ends the thread's event loop and wait() joins it. The server and its sockets live
        // on run()'s stack, so they are destroyed there, in the server thread.
        quit();
        wait();
    }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        // Every connection gets its own buffer, shared with its readyRead handler, because one
        // request can arrive over several reads.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
            QTcpSocket *s = server.nextPendingConnection();
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, buffer] {
                *buffer += s->readAll();
                // Nothing is answered until the blank line that ends the headers has arrived.
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = buffer->left(end);
                // The header name is searched in a lowercased copy of the same length, so the
                // index also fits the original. The 15 skips "content-length:". For example,
                // "Content-Length: 42\r\n" gives " 42", which trims to 42. With no such header,
                // the body length is 0.
                qsizetype at = head.toLower().indexOf("content-length:");
                const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toInt();
                // Waits until the whole body announced by Content-Length is in the buffer.
                if (buffer->size() < end + 4 + length)
                    return;
                // Takes the second space-separated token and cuts off the query. For example,
                // "POST /echo?sys=his HTTP/1.1" gives "/echo".
                const QByteArray path = head.split(' ').value(1).split('?').value(0);
                // The connection stays open with no reply, so the relay can only end the exchange
                // through its own time limit.
                if (path == "/silent")
                    return;
                // The echo names the charset the request declared. This lets the test see whether
                // the relay kept the GBK Content-Type when it forwarded the request.
                const QByteArray type = head.toLower().contains("charset=gbk") ? "GBK" : "other";
                const QByteArray body = path == "/echo" ? "ECHO(" + type + "):" + buffer->mid(end + 4, length) : QByteArray("boom");
                // Every path other than /echo and /silent gets a 500 whose body is "boom".
                const QByteArray status = path == "/echo" ? "200 OK" : "500 Internal Server Error";
                s->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=GBK\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                s->disconnectFromHost();
            });
        });
        // The port is published before exec(), which releases the constructor's get().
        m_ready.set_value(server.serverPort());
        exec();
    }

private:
    std::promise<quint16> m_ready;
    quint16 m_port = 0;
};

// A request for a party behind the platform (URL000) is posted on to it
// unchanged and its answer relayed; what cannot be reached is the
// platform's 503, within the relay's time limit.
TEST_F(Relay, PostsRequestsCarryingAnAddressOnAndAnswers503WhenThatFails)
{
    BehindPlatform behind;
    // Listening on port 0 picks a free port. Closing it right away leaves an address that refuses
    // connections.
    QTcpServer closed;  // a port nobody listens on any more
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString refusedUrl = QStringLiteral("http://127.0.0.1:%1/x").arg(closed.serverPort());
    closed.close();
    // The relay's 300 ms limit is what the silent case's message and its elapsed-time check depend
    // on.
    party(QStringLiteral("relay"), QStringLiteral("timeout_ms=300\n"));
    // Builds gateway text with the target address in URL000 and a JSON payload in DATA00.
    auto request = [](const QString &url) {
        return QStringLiteral("<URL000>%1</URL000><DATA00>{\"名\":\"张明\"}</DATA00><eventid>CA_Authorize</eventid><UserId>1001</UserId>").arg(url);
    };
    const QString echoed = request(behind.url(QStringLiteral("/echo?sys=his&requestId=7")));
    const Reply ok = post(peers->url(QStringLiteral("/his")), gbk(echoed), "text/plain; charset=GBK");
    EXPECT_EQ(ok.status, 200);
    // The whole request text, URL000 element included, comes back after the prefix. This shows the
    // relay posted it on unchanged.
    EXPECT_EQ(ok.body.toStdString(), (QStringLiteral("ECHO(GBK):") + echoed).toStdString());

    struct Case {
        const char *name;
        QString url;
        QString msg;
    };
    // Each failure still arrives as HTTP 200. The 503 sits in the body, and the message prefix
    // tells apart a refused connection, an HTTP error answer, a timeout and an address that is not
    // http.
    const Case failures[] = {
        {"refused", refusedUrl, QStringLiteral("<status>503</status><msg>转发失败:")},
        {"HTTP error", behind.url(QStringLiteral("/fail")), QStringLiteral("<status>503</status><msg>转发应答HTTP 500:")},
        {"silence", behind.url(QStringLiteral("/silent")), QStringLiteral("<status>503</status><msg>转发超时(300 ms):")},
        {"no address", QStringLiteral("ftp://x/"), QStringLiteral("<status>503</status><msg>转发地址无效:ftp://x/")},
    };
    for (const Case &c : failures) {
        SCOPED_TRACE(c.name);
        QElapsedTimer t;
        t.start();
        const Reply r = post(peers->url(QStringLiteral("/his")), gbk(request(c.url)), "text/plain; charset=GBK");
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.body.startsWith(c.msg)) << r.body.toStdString();
        // The silent case must end through the relay's 300 ms limit, well before post()'s own 20 s
        // timeout.
        EXPECT_LT(t.elapsed(), 5000);
    }
    // arrival and return lines; the platform's own parties stay local
    const QList<QJsonObject> got = calls(QStringLiteral("relay"));
    // Five relayed requests (one echo and four failures) each log an arrival line and a return
    // line, which gives 10.
    ASSERT_EQ(got.size(), 10);
    EXPECT_EQ(got[0].value(QStringLiteral("eventid")).toString(), QStringLiteral("CA_Authorize"));
    // A return line points back to its arrival line through "answers", which matches the arrival's
    // "seq".
    EXPECT_EQ(got[1].value(QStringLiteral("answers")).toInt(), got[0].value(QStringLiteral("seq")).toInt());
    EXPECT_TRUE(got[1].value(QStringLiteral("answer")).toString().startsWith(QStringLiteral("ECHO")));
    // This request carries CFLSH0 and a SAVESJFYR event id. It is answered locally with a
    // save-succeeded message even though its URL000 refuses connections.
    const Reply shared = post(peers->url(QStringLiteral("/his")),
                              gbk(QStringLiteral("<CFLSH0>GX1</CFLSH0><URL000>%1</URL000><eventid>SAVESJFYR</eventid>").arg(refusedUrl)),
                              "text/plain; charset=GBK");
    EXPECT_TRUE(shared.body.contains(QStringLiteral("保存成功"))) << shared.body.toStdString();
}


// The whole road of a platform CA request: gateway text to hispeers, on to
// the CA service at the address SF_YF_CAURL0 gives, its answer back.
TEST_F(Relay, CarriesAPlatformCaRequestToTheCaService)
{
    QString report;
    QTextStream out(&report);
    // Enrolment writes its report into the text stream and must return 0 before the CA service
    // thread can be started on the same host directory.
    ASSERT_EQ(caservice::enrol(caservice::defaultStateDir(env->hostDir()), env->dbPath(), out), 0);
    caservice::CaServiceThread ca(env->hostDir());
    ASSERT_NE(ca.port(), 0);
    // Points the dictionary row that SF_YF_CAURL0 reads at the running CA service's /ca address.
    env->exec(QStringLiteral("update BM_TYZD00 set MC0000 = '%1' where ZDMC00 = 'CA认证接口配置' and BH0000 = 'CA_URL'").arg(ca.url(QStringLiteral("/ca"))));
    const QString url = env->scalar(QStringLiteral("select SF_YF_CAURL0('YWX', '01')"));
    const Reply r = post(peers->url(QStringLiteral("/his")),
                         gbk(QStringLiteral("<URL000>%1</URL000><eventid>CA_Authorize</eventid><UserId>1001</UserId><DeptId>101</DeptId>").arg(url)),
                         "text/plain; charset=GBK");
    EXPECT_EQ(r.status, 200);
    // The CA service's answer comes back whole, with status 200 and a JSON payload that mentions
    // requestId.
    EXPECT_TRUE(r.body.startsWith(QStringLiteral("<status>200</status><msg>成功</msg><payload>{"))) << r.body.toStdString();
    EXPECT_TRUE(r.body.contains(QStringLiteral("requestId"))) << r.body.toStdString();
    const QList<QJsonObject> seen = jsonLines(env->hostDir() + QStringLiteral("standins/ca-service.calls.jsonl"));
    ASSERT_FALSE(seen.isEmpty());
    // The CA service saw the path /ca/YWX/01 and the query sys=his. So the address the SQL
    // function gives carries both arguments as path segments and adds sys=his.
    EXPECT_EQ(seen[0].value(QStringLiteral("path")).toString(), QStringLiteral("/ca/YWX/01"));
    EXPECT_EQ(seen[0].value(QStringLiteral("query")).toString(), QStringLiteral("sys=his"));
}

}  // namespace
