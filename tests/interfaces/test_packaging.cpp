// The packaging machine's SOAP client against the iron party on a thread of
// its own: what goes on the wire (element names, SOAPAction, namespace, taken
// from the description fetched per call), what comes back in each of the
// party's modes, and the addresses.
#include "InterfacesFixture.h"

#include "interfaces/PackagingMachine.h"

#include <QTcpServer>

namespace {

using namespace iftest;

QStringList paramsOf(const QJsonObject &record)
{
    QStringList out;
    for (const QJsonValue &p : record.value(QStringLiteral("params")).toArray())
        out << p.toArray().at(0).toString() + QLatin1Char('=') + p.toArray().at(1).toString();
    return out;
}

class PackagingClient : public PeersTest {
protected:
    QString base() const { return peers->url(QStringLiteral("/iron/")); }
    // the soap requests the party got (the description fetches left out)
    QList<QJsonObject> soapCalls() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : calls(QStringLiteral("iron")))
            if (r.value(QStringLiteral("operation")).toString() != QLatin1String("wsdl"))
                out << r;
        return out;
    }
};

// Each operation as the machine receives it: parameter names as the service
// spells them (WindiwNo; presno in lower case only in GetLED), in order, with
// the description's action and namespace.
TEST_F(PackagingClient, OperationsOnTheWire)
{
    mzpy::TIronClient client(base());
    const mzpy::IronAnswer preint = client.GetPreint(QStringLiteral("BY0001"), QStringLiteral("03"));
    EXPECT_TRUE(preint.ok) << preint.error.toStdString();
    EXPECT_EQ(preint.result, QStringLiteral("1"));
    const mzpy::IronAnswer led = client.GetLED(QStringLiteral("BY0001"), QStringLiteral("03"));
    EXPECT_EQ(led.result, QStringLiteral("1"));
    const mzpy::IronAnswer status = client.GetPresStatus(
        QStringLiteral("03202401010007"), QDateTime(QDate(2024, 1, 1), QTime(9, 5, 7)), QStringLiteral("03"),
        QStringLiteral("100001"));
    EXPECT_EQ(status.result, QStringLiteral("1"));

    const QList<QJsonObject> got = soapCalls();
    ASSERT_EQ(got.size(), 3);
    struct Expect {
        const char *op;
        QStringList params;
    } expect[] = {
        {"GetPreint", {QStringLiteral("Presno=BY0001"), QStringLiteral("windowno=03")}},
        {"GetLED", {QStringLiteral("presno=BY0001"), QStringLiteral("windowno=03")}},
        {"GetPresStatus",
         {QStringLiteral("Presno=03202401010007"), QStringLiteral("PresTime=2024-01-01T09:05:07"),
          QStringLiteral("WindiwNo=03"), QStringLiteral("PatientID=100001")}},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expect[i].op);
        const QString op = QString::fromLatin1(expect[i].op);
        EXPECT_EQ(got[i].value(QStringLiteral("operation")).toString(), op);
        EXPECT_EQ(got[i].value(QStringLiteral("namespace")).toString(), QStringLiteral("http://tempuri.org/"));
        EXPECT_EQ(got[i].value(QStringLiteral("soapAction")).toString(),
                  QStringLiteral("\"http://tempuri.org/") + op + QLatin1Char('"'));
        EXPECT_EQ(paramsOf(got[i]), expect[i].params);
        EXPECT_FALSE(got[i].contains(QStringLiteral("xmlError")));
    }
    // one description fetched per call
    EXPECT_EQ(calls(QStringLiteral("iron")).size(), 6);
}

struct ModeCase {
    const char *name;
    QString ini;
    bool ok;
    QString result;
    QString error;  // the error starts with this
    bool unreachable;
};
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class PackagingModes : public PackagingClient, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(PackagingModes, AnswerOrReason)
{
    const ModeCase &c = GetParam();
    party(QStringLiteral("iron"), c.ini);
    // a short limit of its own: the slow case waits 400 ms, not JK_TIMEOUT
    const mzpy::IronAnswer a =
        mzpy::TIronClient(base(), 400).GetPreint(QStringLiteral("BY0002"), QStringLiteral("01"));
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.result, c.result);
    EXPECT_TRUE(a.error.startsWith(c.error)) << a.error.toStdString();
    EXPECT_EQ(a.unreachable, c.unreachable);
    if (!c.ok) {
        bool logged = false;
        for (const QString &line : logLines(QStringLiteral("包药机")))
            logged = logged || line.contains(QStringLiteral("GetPreint:") + a.error);
        EXPECT_TRUE(logged);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Iron, PackagingModes,
    ::testing::Values(
        ModeCase{"accepted", QStringLiteral("mode=ok\n"), true, QStringLiteral("1"), QString(), false},
        ModeCase{"refused", QStringLiteral("mode=refuse\n"), true, QStringLiteral("0"), QString(), false},
        ModeCase{"server error", QStringLiteral("mode=error\n"), false, QString(),
                 QStringLiteral("包药机服务返回HTTP 500"), false},
        ModeCase{"slow", QStringLiteral("mode=hang\n"), false, QString(), QStringLiteral("包药机服务超时(1秒)"), true},
        ModeCase{"bytes", QStringLiteral("mode=garbage\ngarbage_kind=bytes\n"), false, QString(),
                 QStringLiteral("包药机服务描述无法识别"), false},
        ModeCase{"description without GetPres", QStringLiteral("mode=garbage\ngarbage_kind=wsdl\n"), false, QString(),
                 QStringLiteral("包药机服务描述无法识别"), false},
        ModeCase{"no result", QStringLiteral("mode=garbage\ngarbage_kind=noresult\n"), false, QString(),
                 QStringLiteral("包药机服务返回内容无法识别"), false}),
    [](const ::testing::TestParamInfo<ModeCase> &info) {
        std::string n = info.param.name;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// A Fault gives its faultstring: the party faults on a request without a
// prescription number.
TEST_F(PackagingClient, FaultStringIsTheReason)
{
    const mzpy::IronAnswer a = mzpy::TIronClient(base()).GetPreint(QString(), QStringLiteral("01"));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, QStringLiteral("处方号为空"));
    EXPECT_FALSE(a.unreachable);
}

// Nobody listening: a connection failure, unreachable; no address: no
// request at all.
TEST_F(PackagingClient, DownOrNoAddress)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    const mzpy::IronAnswer down =
        mzpy::TIronClient(QStringLiteral("http://127.0.0.1:%1/iron/").arg(port)).GetLED(QStringLiteral("B"), QStringLiteral("1"));
    EXPECT_FALSE(down.ok);
    EXPECT_TRUE(down.error.startsWith(QStringLiteral("连接包药机服务失败:"))) << down.error.toStdString();
    EXPECT_TRUE(down.unreachable);

    const mzpy::IronAnswer none = mzpy::TIronClient(QString()).GetPreint(QStringLiteral("B"), QStringLiteral("1"));
    EXPECT_EQ(none.error, QStringLiteral("包药机服务地址未设置"));
    EXPECT_TRUE(none.unreachable);
    EXPECT_TRUE(calls(QStringLiteral("iron")).isEmpty());
}

TEST(PackagingAddress, SchemeAndSlashAdded)
{
    const struct {
        const char *given, *used;
    } cases[] = {
        {"", ""},
        {"  ", ""},
        {"10.0.0.9:8080", "http://10.0.0.9:8080/"},
        {"10.0.0.9/iron", "http://10.0.0.9/iron/"},
        {"http://10.0.0.9/iron/", "http://10.0.0.9/iron/"},
        {"https://m.example/x", "https://m.example/x/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mzpy::NormalisedIronAddress(QString::fromLatin1(c.given)), QString::fromLatin1(c.used)) << c.given;
}

}  // namespace

namespace {

// The workstation's calls end the user's action on a failure, with the
// reason; no address set means no request.
TEST_F(PackagingClient, WorkstationCallsRaiseTheReason)
{
    try {
        mzpy::PackagingLightSlot(QStringLiteral("BY0003"), QStringLiteral("01"));
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("包药机服务调用失败:包药机服务地址未设置"));
    }
    EXPECT_TRUE(calls(QStringLiteral("iron")).isEmpty());
}

}  // namespace
