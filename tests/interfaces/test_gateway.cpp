// The platform service gateway against the real HisService.so and the real
// peers: one table of what can go wrong between the module and the platform,
// each row run with show errors off and on.
#include "InterfacesFixture.h"

#include "interfaces/HisServiceGateway.h"

#include <functional>

namespace {

using namespace iftest;
using mzpy::TBaseHisServiceInteface;

// One row of the gateway table; arrange changes the environment once, before both runs.
struct GatewayCase {
    const char *name;
    std::function<void(PeersTest &)> arrange;
    QString eventId;
    bool sent;            // Send's answer
    int result;           // result code
    QString status;
    QString msg;
    QString error;        // the error text starts with this
    QString prompt;       // with show errors; empty: no prompt either way
    // When true, the prompt is expected even with show errors off; only "empty event id" sets it.
    bool promptAlways = false;
};
// gtest prints a parameter through this, so a failure names its row.
void PrintTo(const GatewayCase &c, std::ostream *os) { *os << c.name; }

// arrange receives a PeersTest&. These public wrappers let the lambdas reach the fixture's helpers
// after a static_cast, which holds because the running fixture is a GatewayScenarios.
class GatewayScenarios : public PeersTest, public ::testing::WithParamInterface<GatewayCase> {
public:
    // Reached from the table's arrange functions.
    void setPlatform(const QString &extra, const QString &url = QString()) { platform(extra, url); }
    void setParty(const QString &name, const QString &ini) { party(name, ini); }
    void installBuilt(const QString &built) { installLibrary(built); }
    void removeLibrary() { QFile::remove(host(QStringLiteral("HisService.so"))); }
};

const QString kOkMsg = QStringLiteral("成功");

TEST_P(GatewayScenarios, SendReportsWhatHappened)
{
    const GatewayCase &c = GetParam();
    // The session ids reach every request as its UserId and DeptId elements.
    mzpy::Session().operatorId = 1001;
    mzpy::Session().departmentId = 101;
    c.arrange(*this);
    // Quiet first, then with show errors; apart from the prompt, both runs must give the same
    // results.
    for (bool showErrors : {false, true}) {
        SCOPED_TRACE(showErrors ? "show errors" : "quiet");
        prompts->clear();
        // Counted before each run, because the quiet run's failure line is still there during the
        // second run.
        const int undeliveredBefore = int(undelivered().size());
        // A new gateway each run, so nothing from the quiet run carries over.
        TBaseHisServiceInteface gateway(QStringLiteral("测试接口"));
        gateway.SetEventId(c.eventId);
        gateway.SetLog(true);
        gateway.Append(QStringLiteral("CFLSH0"), QStringLiteral("1000000000000001"));
        EXPECT_EQ(gateway.Send(showErrors), c.sent);
        EXPECT_EQ(gateway.Status(), c.status);
        EXPECT_EQ(gateway.Msg(), c.msg);
        // An empty event id never reaches the library, so its result code is not checked.
        if (!c.eventId.isEmpty()) {
            EXPECT_EQ(gateway.ResultCode(), c.result);
        }
        EXPECT_TRUE(gateway.ErrorText().startsWith(c.error)) << gateway.ErrorText().toStdString();
        const QStringList shown = promptTexts();
        if (!c.prompt.isEmpty() && (showErrors || c.promptAlways)) {
            ASSERT_EQ(shown.size(), 1) << shown.join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(shown[0].startsWith(c.prompt)) << shown[0].toStdString();
        } else {
            EXPECT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('|')).toStdString();
        }
        // A failure leaves one undelivered line holding the exact request.
        const QStringList lines = undelivered();
        // Exactly one more line per failed run, and none on success.
        ASSERT_EQ(int(lines.size()), undeliveredBefore + (c.sent ? 0 : 1));
        if (!c.sent) {
            EXPECT_TRUE(lines.last().contains(QStringLiteral("未送达|测试接口|") + c.eventId + QLatin1Char('|')));
            if (!c.eventId.isEmpty()) {
                // The saved request holds the appended field, then eventid, UserId and DeptId in
                // that order, at the end of the line after a "|".
                EXPECT_TRUE(lines.last().endsWith(QStringLiteral("|<CFLSH0>1000000000000001</CFLSH0><eventid>")
                                                  + c.eventId + QStringLiteral("</eventid><UserId>1001</UserId><DeptId>101</DeptId>")))
                    << lines.last().toStdString();
            }
        }
    }
    // The log switch was on: the request went to the interface log whenever
    // there was a library to give it to.
    const QStringList log = logLines(QStringLiteral("测试接口"));
    // Of all rows, only "library missing" has an error starting with the not-found text, and an
    // empty event id is never passed on. Every other row logs its input in both runs, "library
    // without its function" included.
    const bool called = !c.eventId.isEmpty() && !c.error.startsWith(QStringLiteral("未找到"));
    EXPECT_EQ(log.filter(QStringLiteral("Input：<CFLSH0>")).size(), called ? 2 : 0);
    if (c.sent) {
        EXPECT_EQ(log.filter(QStringLiteral("接口dll返回应答信息:")).size(), 2);
    }
}

// In the table, rows with a nonzero result code prompt with kReturned, and rows with result 0
// whose answer was a refusal or unusable prompt with kPeerError.
const QString kShout = QStringLiteral("PDJH_Shout");
const QString kReturned = QStringLiteral("通用接口返回错误，错误信息：");
const QString kPeerError = QStringLiteral("接口dll返回错误，错误信息：");

// Note the answer rows: "msg NULL" succeeds with an empty Msg, "no status" and "unclosed status"
// leave Status empty, and "doubled status" reads 200 yet still fails. The 150 ms delay stays
// within the 400 ms named by the hang row.
INSTANTIATE_TEST_SUITE_P(
    Table, GatewayScenarios,
    ::testing::Values(
        GatewayCase{"ok", [](PeersTest &) {}, kShout, true, 0, QStringLiteral("200"), kOkMsg, QString(), QString()},
        GatewayCase{"library refuses", [](PeersTest &t) { static_cast<GatewayScenarios &>(t).setPlatform(QStringLiteral("mode=refuse")); },
                    kShout, false, -3, QString(), QString(), QStringLiteral("集成平台返回HTTP"), kReturned + QStringLiteral("集成平台返回HTTP")},
        GatewayCase{"library raises", [](PeersTest &t) { static_cast<GatewayScenarios &>(t).setPlatform(QStringLiteral("mode=error")); },
                    kShout, false, -1, QString(), QString(), QStringLiteral("执行HisService.dll异常,原因:HisService stand-in"),
                    kReturned + QStringLiteral("执行HisService.dll异常,原因:")},
        GatewayCase{"library writes garbage", [](PeersTest &t) { static_cast<GatewayScenarios &>(t).setPlatform(QStringLiteral("mode=garbage")); },
                    kShout, false, 0, QString(), QString(), QString(), kPeerError},
        GatewayCase{"peer refuses", [](PeersTest &t) { static_cast<GatewayScenarios &>(t).setParty(QStringLiteral("queue"), QStringLiteral("mode=refuse")); },
                    kShout, false, 0, QStringLiteral("500"), QStringLiteral("排队叫号拒绝:PDJH_Shout"), QString(),
                    kPeerError + QStringLiteral("排队叫号拒绝:PDJH_Shout")},
        GatewayCase{"peer fails", [](PeersTest &t) { static_cast<GatewayScenarios &>(t).setParty(QStringLiteral("queue"), QStringLiteral("mode=error")); },
                    kShout, false, -3, QString(), QString(), QStringLiteral("集成平台返回HTTP 500:"), kReturned + QStringLiteral("集成平台返回HTTP 500:")},
        GatewayCase{"peer answers garbage", [](PeersTest &t) { static_cast<GatewayScenarios &>(t).setParty(QStringLiteral("queue"), QStringLiteral("mode=garbage")); },
                    kShout, false, 0, QString(), QString(), QString(), kPeerError},
        GatewayCase{"peer hangs", [](PeersTest &t) { static_cast<GatewayScenarios &>(t).setParty(QStringLiteral("queue"), QStringLiteral("mode=hang")); },
                    kShout, false, -2, QString(), QString(), QStringLiteral("集成平台应答超时(400毫秒)"), kReturned + QStringLiteral("集成平台应答超时")},
        GatewayCase{"peer slow within the limit", [](PeersTest &t) { static_cast<GatewayScenarios &>(t).setParty(QStringLiteral("queue"), QStringLiteral("delay_ms=150")); },
                    kShout, true, 0, QStringLiteral("200"), kOkMsg, QString(), QString()},
        GatewayCase{"platform down", [](PeersTest &t) { static_cast<GatewayScenarios &>(t).setPlatform(QString(), QStringLiteral("http://127.0.0.1:1/his")); },
                    kShout, false, -1, QString(), QString(), QStringLiteral("无法连接集成平台 http://127.0.0.1:1/his:"), kReturned + QStringLiteral("无法连接集成平台")},
        GatewayCase{"no platform address", [](PeersTest &t) { static_cast<GatewayScenarios &>(t).setPlatform(QString(), QStringLiteral(" ")); },
                    kShout, false, -4, QString(), QString(), QStringLiteral("HisService.ini未配置集成平台地址"), kReturned + QStringLiteral("HisService.ini未配置")},
        GatewayCase{"library missing", [](PeersTest &t) { static_cast<GatewayScenarios &>(t).removeLibrary(); },
                    kShout, false, -1, QString(), QString(), QStringLiteral("未找到HisService.dll，请拷贝该文件到应用程序目录下!"),
                    kReturned + QStringLiteral("未找到HisService.dll，请拷贝该文件到应用程序目录下!")},
        GatewayCase{"library without its function", [](PeersTest &t) { static_cast<GatewayScenarios &>(t).installBuilt(QStringLiteral("testlibs/HisService.so")); },
                    kShout, false, -1, QString(), QString(), QStringLiteral("HisService.dll中找不到函数reqHisService:"),
                    kReturned + QStringLiteral("HisService.dll中找不到函数reqHisService:")},
        GatewayCase{"empty event id", [](PeersTest &) {}, QString(), false, 0, QString(), QString(), QString(),
                    QStringLiteral("未定义场景代码"), true},
        GatewayCase{"unknown event id", [](PeersTest &) {}, QStringLiteral("NO_SUCH"), false, 0, QStringLiteral("404"),
                    QStringLiteral("未知的场景代码:NO_SUCH"), QString(), kPeerError + QStringLiteral("未知的场景代码:NO_SUCH")},
        GatewayCase{"msg NULL", [](PeersTest &t) { static_cast<GatewayScenarios &>(t).setParty(QStringLiteral("queue"), QStringLiteral("answer=<status>200</status><msg>NULL</msg>")); },
                    kShout, true, 0, QStringLiteral("200"), QString(), QString(), QString()},
        GatewayCase{"no status", [](PeersTest &t) { static_cast<GatewayScenarios &>(t).setParty(QStringLiteral("queue"), QStringLiteral("answer=<msg>x</msg>")); },
                    kShout, false, 0, QString(), QStringLiteral("x"), QString(), kPeerError + QStringLiteral("x")},
        GatewayCase{"unclosed status", [](PeersTest &t) { static_cast<GatewayScenarios &>(t).setParty(QStringLiteral("queue"), QStringLiteral("answer=<status>200<msg>x</msg>")); },
                    kShout, false, 0, QString(), QStringLiteral("x"), QString(), kPeerError},
        GatewayCase{"doubled status", [](PeersTest &t) { static_cast<GatewayScenarios &>(t).setParty(QStringLiteral("queue"), QStringLiteral("answer=<status>200</status><status>500</status><msg>x</msg>")); },
                    kShout, false, 0, QStringLiteral("200"), QStringLiteral("x"), QString(), kPeerError}));

using GatewayTest = PeersTest;

TEST_F(GatewayTest, PlatformGetsTheRequestUnchanged)
{
    mzpy::Session().operatorId = 1001;
    mzpy::Session().departmentId = 101;
    // The gateway is built with an empty interface name.
    TBaseHisServiceInteface gateway{QString()};
    gateway.SetEventId(QStringLiteral("PDJH_Shout"));
    // The two-argument Send with an explicit, empty body; the platform still gets the three
    // session elements.
    ASSERT_TRUE(gateway.Send(QString(), false));  // an empty body still carries the session elements
    // Cleared so that the second body holds only the two fields appended after it.
    gateway.ClearRequest();
    gateway.Append(QStringLiteral("CZYXM0"), QStringLiteral("张明"));
    // The value goes in raw: the expected body shows "<a>1</a>" unescaped inside DATA00.
    gateway.Append(QStringLiteral("DATA00"), QStringLiteral("<a>1</a>"));
    ASSERT_TRUE(gateway.Send(false));
    const QList<QJsonObject> got = calls(QStringLiteral("queue"));
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].value(QStringLiteral("body")).toString(),
              QStringLiteral("<eventid>PDJH_Shout</eventid><UserId>1001</UserId><DeptId>101</DeptId>"));
    EXPECT_EQ(got[1].value(QStringLiteral("body")).toString(),
              QStringLiteral("<CZYXM0>张明</CZYXM0><DATA00><a>1</a></DATA00><eventid>PDJH_Shout</eventid><UserId>1001</UserId>"
                             "<DeptId>101</DeptId>"));
    // the library's own record: capacity and request on arrival, result on return
    const QList<QJsonObject> lib = calls(QStringLiteral("HisService"));
    // Two records per call, arrival then return; entries 2 and 3 belong to the second call and
    // share its id.
    ASSERT_EQ(lib.size(), 4);
    // 40960 is the capacity the gateway offers when none is given.
    EXPECT_EQ(lib[2].value(QStringLiteral("capacity")).toInt(), 40960);
    EXPECT_EQ(lib[2].value(QStringLiteral("request")).toString(), got[1].value(QStringLiteral("body")).toString());
    EXPECT_EQ(lib[3].value(QStringLiteral("id")), lib[2].value(QStringLiteral("id")));
    EXPECT_EQ(lib[3].value(QStringLiteral("result")).toInt(), 0);
}

TEST_F(GatewayTest, HungLibraryTimesOutAndTheNextCallIsTurnedAwayAtOnce)
{
    // The library hangs 1600 ms, longer than the 1000 ms the gateway waits.
    platform(QStringLiteral("mode=hang\nhang_ms=1600\n"));
    TBaseHisServiceInteface gateway{QString()};
    gateway.SetEventId(QStringLiteral("PDJH_Shout"));
    EXPECT_FALSE(gateway.Send(false));
    EXPECT_EQ(gateway.ErrorText(), QStringLiteral("执行HisService.dll超时,已等待1000毫秒"));
    // Turned away at once, because the first call is still running in the library.
    EXPECT_FALSE(gateway.Send(false));
    EXPECT_EQ(gateway.ErrorText(), QStringLiteral("HisService.dll上一次调用尚未返回"));
    // Both failed sends leave an undelivered line.
    EXPECT_EQ(undelivered().size(), 2);
    // once the stuck call has returned, the library answers again
    ASSERT_TRUE(waitUntil([] { return !mzpy::OutsideLibraryBusy(QStringLiteral("HisService.dll")); }));
    platform(QString());
    EXPECT_TRUE(gateway.Send(false));
}

TEST_F(GatewayTest, ClosingWaitsForAStuckCallThatIsAboutToReturn)
{
    // 1300 ms is past the 1000 ms wait, so Send fails while the call is still running, yet the
    // call ends soon after.
    platform(QStringLiteral("mode=hang\nhang_ms=1300\n"));
    TBaseHisServiceInteface gateway{QString()};
    gateway.SetEventId(QStringLiteral("PDJH_Shout"));
    EXPECT_FALSE(gateway.Send(false));
    ASSERT_TRUE(mzpy::OutsideLibraryBusy(QStringLiteral("HisService.dll")));
    // the module going away gives the stuck call its short grace
    mzpy::StopOutsideWorkers();
    EXPECT_FALSE(mzpy::OutsideLibraryBusy(QStringLiteral("HisService.dll")));
    const QList<QJsonObject> lib = calls(QStringLiteral("HisService"));
    ASSERT_EQ(lib.size(), 2);
    EXPECT_EQ(lib[1].value(QStringLiteral("event")).toString(), QStringLiteral("return"));
}

TEST_F(GatewayTest, SwappingTheLibraryTakesEffectAtTheNextCall)
{
    TBaseHisServiceInteface gateway{QString()};
    gateway.SetEventId(QStringLiteral("PDJH_Shout"));
    EXPECT_TRUE(gateway.Send(false));
    // A build without reqHisService, put in place between two calls on the same gateway.
    installLibrary(QStringLiteral("testlibs/HisService.so"));
    EXPECT_FALSE(gateway.Send(false));
    EXPECT_TRUE(gateway.ErrorText().startsWith(QStringLiteral("HisService.dll中找不到函数reqHisService:")));
    // Puts the default library back; the next Send succeeds again.
    installLibrary();
    EXPECT_TRUE(gateway.Send(false));
}

TEST_F(GatewayTest, AnswerOverCapacityIsCutAndASplitCharacterBecomesOneReplacement)
{
    // "<status>200</status><msg>" is 25 bytes; the 26th is the first of "成".
    const mzpy::HisServiceCall call =
        mzpy::CallHisService(QStringLiteral("<eventid>PDJH_Shout</eventid>"), 26, false, QString(), 1000);
    // Cutting the answer is not a failure: the result stays 0.
    EXPECT_EQ(call.result, 0);
    // The lone leading byte of the cut character decodes to one U+FFFD.
    EXPECT_EQ(call.answer, QStringLiteral("<status>200</status><msg>") + QChar(0xFFFD));
    // The library receives the capacity that was passed, 26.
    EXPECT_EQ(calls(QStringLiteral("HisService")).first().value(QStringLiteral("capacity")).toInt(), 26);
}

TEST_F(GatewayTest, GarbageFromThePeerIsACleanFailureWhateverTheSeed)
{
    TBaseHisServiceInteface gateway{QString()};
    gateway.SetEventId(QStringLiteral("PDJH_Shout"));
    // Twenty-five seeds. Each must fail, yet with a result code of zero or more, the range the
    // table shows for unusable peer answers rather than the negative codes of library or
    // connection failures.
    for (int seed = 1; seed <= 25; ++seed) {
        party(QStringLiteral("queue"), QStringLiteral("mode=garbage\nseed=%1\n").arg(seed));
        EXPECT_FALSE(gateway.Send(false)) << "seed " << seed;
        EXPECT_GE(gateway.ResultCode(), 0) << "seed " << seed;
    }
}

}  // namespace
