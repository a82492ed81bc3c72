// The peers themselves: what each gateway party and the write-off receiver
// answer in mode ok, the checks they make, and that every request they get
// is recorded with its elements in order.
#include "InterfacesFixture.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

using namespace iftest;

// Holds the HTTP status of one POST and its body already turned into text.
struct Reply {
    int status = 0;
    QString body;
};

// Sends one POST and blocks until the reply has finished, using a local event loop. If no HTTP
// status came back, for example because the connection failed, `toInt` on the missing attribute
// leaves `status` at 0.
Reply post(const QString &url, const QByteArray &body, const QByteArray &type)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, type);
    QNetworkReply *reply = manager.post(request, body);
    QEventLoop loop;
    // The connection is made before `exec`, so `finished` is the only thing that ends the loop.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Reply r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The write-off receiver answers UTF-8 JSON, the platform GBK text.
    const QByteArray bytes = reply->readAll();
    // Tries UTF-8 first and falls back to GBK only when the bytes are not valid UTF-8. Plain ASCII
    // answers decode the same either way.
    QStringDecoder utf8(QStringDecoder::Utf8);
    r.body = utf8.decode(bytes);
    if (utf8.hasError())
        r.body = mzpy::fromGbk(bytes);
    // The reply is deleted here, before `manager` goes out of scope at the end of the function.
    delete reply;
    return r;
}

// Encodes the text as GBK bytes for the `/his` endpoint, which the cases post as `text/plain;
// charset=GBK`.
QByteArray gbk(const QString &text)
{
    QStringEncoder e("GBK");
    return e.encode(text);
}

// Describes one request and what should come back. An empty `answer` matches any body, because
// `contains` of an empty string is true.
struct PeerCase {
    const char *name;
    QString path;
    QString body;
    int status;
    QString answer;  // the answer contains this
};
// Makes gtest name each instance after `name` instead of dumping its bytes.
void PrintTo(const PeerCase &c, std::ostream *os) { *os << c.name; }

class PeerAnswers : public PeersTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PeerAnswers, AnswerAsThePartyWould)
{
    const PeerCase &c = GetParam();
    // Chooses the encoding by path. Paths ending in `writeoff` get UTF-8 JSON; every other path,
    // including `/nothing`, gets GBK text.
    const bool json = c.path.endsWith(QLatin1String("writeoff"));
    const Reply r = post(peers->url(c.path), json ? c.body.toUtf8() : gbk(c.body),
                         json ? QByteArray("application/json") : QByteArray("text/plain; charset=GBK"));
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.body.contains(c.answer)) << r.body.toStdString();
}

const QString kDrugs = QStringLiteral("\"drugs\":[{\"drugCode\":\"5001\"}]");

// `/his` scenes are chosen by `eventid` and report their errors inside the body while the HTTP
// status stays 200. Write-off errors use HTTP 400 instead. An unknown path gives HTTP 404.
INSTANTIATE_TEST_SUITE_P(
    Table, PeerAnswers,
    ::testing::Values(
        PeerCase{"machine", "/his", "<eventid>MZPY_ALPY_0001</eventid><CFLSH0>1</CFLSH0><FYCKBH>3</FYCKBH>", 200,
                 "<status>200</status><msg>成功</msg>"},
        PeerCase{"machine without serial", "/his", "<eventid>MZPY_ALPY_0002</eventid><CFLSH0></CFLSH0>", 200,
                 "<status>400</status><msg>缺少字段:CFLSH0</msg>"},
        PeerCase{"queue without window", "/his", "<FYCKBH></FYCKBH><eventid>PDJH_Shout</eventid>", 200,
                 "<status>400</status><msg>缺少字段:FYCKBH</msg>"},
        PeerCase{"waiting list backwards", "/his",
                 "<KSPHRQ>20250305</KSPHRQ><JSPHRQ>20250301</JSPHRQ><eventid>PDJH_WaitingList</eventid>", 200,
                 "<status>400</status>"},
        PeerCase{"information", "/his", "<BRXM00>张三</BRXM00><eventid>YF_ZY_QYXX</eventid>", 200, "<status>200</status>"},
        PeerCase{"shared", "/his", "<CFLSH0>GX1</CFLSH0><eventid>SAVESJFYR</eventid>", 200,
                 "<payload>{\"data\":\"{\\\"code\\\":\\\"1\\\",\\\"msg\\\":\\\"保存成功\\\"}\"}</payload>"},
        PeerCase{"shared without id", "/his", "<CFLSH0></CFLSH0><eventid>SAVESJFYR</eventid>", 200,
                 "\\\"code\\\":\\\"0\\\",\\\"msg\\\":\\\"共享处方号为空\\\""},
        PeerCase{"unknown scene", "/his", "<eventid>XYZ</eventid>", 200, "<status>404</status><msg>未知的场景代码:XYZ</msg>"},
        PeerCase{"write-off", "/writeoff", "{\"patientId\":\"1\",\"prescriptions\":[{\"prescriptionNo\":\"9\"," + kDrugs + "}]}",
                 200, "{\"code\":\"0\",\"msg\":\"核销成功\"}"},
        PeerCase{"write-off of bad JSON", "/writeoff", "{\"patientId\":", 400, "\"code\":\"1\""},
        PeerCase{"write-off without drugs", "/writeoff", "{\"prescriptions\":[{\"prescriptionNo\":\"9\",\"drugs\":[]}]}",
                 400, "{\"code\":\"1\",\"msg\":\"没有核销药品\"}"},
        PeerCase{"no such path", "/nothing", "x", 404, ""}));

using Peers = PeersTest;

TEST_F(Peers, RecordsEachRequestWithItsElementsInOrderAndWritesOffOnce)
{
    // The elements are deliberately out of alphabetical order, and `DATA00` nests markup, so the
    // record must keep both the arrival order and the inner XML as the value.
    post(peers->url(QStringLiteral("/his")), gbk(QStringLiteral("<B>2</B><A>1</A><DATA00><x>y</x></DATA00><eventid>PDJH_Shout</eventid>")),
         "text/plain");
    // Switches the queue party to refuse mode before the second request. The record then shows
    // `ok` for the first call and `refuse` for the second.
    party(QStringLiteral("queue"), QStringLiteral("mode=refuse"));
    const Reply refused = post(peers->url(QStringLiteral("/his")), gbk(QStringLiteral("<eventid>PDJH_Shout</eventid>")), "text/plain");
    EXPECT_TRUE(refused.body.contains(QStringLiteral("<status>500</status><msg>排队叫号拒绝:PDJH_Shout</msg>")));
    const QList<QJsonObject> got = calls(QStringLiteral("queue"));
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(pairsOf(got[0]), QStringList({"B=2", "A=1", "DATA00=<x>y</x>", "eventid=PDJH_Shout"}));
    EXPECT_EQ(got[0].value(QStringLiteral("seq")).toInt(), 1);
    EXPECT_EQ(got[0].value(QStringLiteral("mode")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(got[1].value(QStringLiteral("mode")).toString(), QStringLiteral("refuse"));

    // The same prescription is written off twice. The first post succeeds and the second is
    // reported as a repeat.
    const QByteArray body = "{\"prescriptions\":[{\"prescriptionNo\":\"7\",\"drugs\":[{\"drugCode\":\"1\"}]}]}";
    EXPECT_TRUE(post(peers->url(QStringLiteral("/writeoff")), body, "application/json").body.contains(QStringLiteral("核销成功")));
    EXPECT_TRUE(post(peers->url(QStringLiteral("/writeoff")), body, "application/json").body.contains(QStringLiteral("重复核销")));
}

}  // namespace
