// The managers of the dispensing machine, queue calling and the pushes on
// the fixture hospital: their configuration, the exact requests the peers
// receive, what they log and what they show.
#include "StationFixture.h"

#include "hisdb/hisdb.h"

using namespace iftest;
using namespace mzpy;
using namespace wstest;

using Managers = StationTest;

namespace {

// Dictionary name under which dict() stores the machine and queue settings; the raw inserts below
// write the same name literally.
const QString kDict = QStringLiteral("取药队列字典");

}  // namespace

TEST_F(Managers, MachineConfigurationReadsTheDictionary)
{
    ASSERT_TRUE(open());
    struct Row {
        const char *space;
        int capacity;
    };
    // Each row traces an outparaspace value to a capacity: "abc" (not a number), "-1" (negative)
    // and "16777217" (too large) all fall back to 1024000, "2048" is kept as given and "0" gives
    // 0.
    for (const Row &r : {Row{"abc", 1024000}, Row{"-1", 1024000}, Row{"16777217", 1024000}, Row{"2048", 2048},
                         Row{"0", 0}}) {
        machineOn(QStringLiteral("al"));
        dict(kDict, QStringLiteral("outparaspace"), QString::fromLatin1(r.space));
        // A new manager for each row, so the dictionary value written just above is the one it
        // reads.
        TgtBYJJKManager m;
        EXPECT_TRUE(m.IsEnabled());  // loads on first use
        EXPECT_EQ(m.Capacity(), r.capacity) << r.space;
    }
    // the last row of a code wins; codes in any case
    env->exec(QStringLiteral("insert into BM_TYZD00(ZDMC00,BH0000,MC0000) values ('取药队列字典','dsfbyjk_cjbm00',' QT ')"));
    // The vendor value is stored as ' QT ' and read back as "QT", so the value is trimmed as well
    // as the code being matched regardless of case.
    env->exec(QStringLiteral("insert into BM_TYZD00(ZDMC00,BH0000,MC0000) values ('取药队列字典','DSBBYJK_SFXSCWXX','1')"));
    TgtBYJJKManager m;
    m.LoadConfig();
    EXPECT_EQ(m.Vendor(), QStringLiteral("QT"));
    EXPECT_TRUE(m.ShowErrors());
    // No row in this test sets the departments, so "12,101" comes from rows the fixture wrote.
    EXPECT_EQ(m.Departments(), QStringLiteral("12,101"));
    // switched off: no capacity, not enabled
    dict(kDict, QStringLiteral("DSFBYJK_MZ"), QStringLiteral("0"));
    TgtBYJJKManager off;
    // A fresh manager is needed for the switch to be read; the one above has already loaded its
    // configuration.
    EXPECT_FALSE(off.IsEnabled());
    EXPECT_EQ(off.Capacity(), 0);
}

TEST_F(Managers, ExactRequestsOfEveryManager)
{
    // The machine, its capacity of 4096 and the queue vendor are all configured before open().
    machineOn(QStringLiteral("AL"));
    dict(kDict, QStringLiteral("OutParaSpace"), QStringLiteral("4096"));
    queueOn(QStringLiteral("XW"));
    ASSERT_TRUE(open());
    TgtBYJJKManager machine;
    // SendIssued returns 0 on success; false asks for no prompt on failure, and "3" is the window
    // that appears as FYCKBH.
    EXPECT_EQ(machine.SendIssued(QStringLiteral("100004"), serial(5), false, QStringLiteral("3")), 0);
    TgtPDJHJKManager queue;
    // The code passed to Shout goes out as JKCJBM=02, while PushWaitingList sends JKCJBM=01 with
    // the two dates as KSPHRQ and JSPHRQ.
    EXPECT_TRUE(queue.Shout(QStringLiteral("3"), serial(5), QStringLiteral("02")));
    EXPECT_TRUE(queue.PushWaitingList(QStringLiteral("3"), QStringLiteral("20250301"), QStringLiteral("20250305")));
    TgtFYXXManage push;
    EXPECT_TRUE(push.PushDispenseInfo(serial(5)));

    // The pairs are compared as ordered lists, so both the field order and the values are checked.
    const QList<QJsonObject> m = calls(QStringLiteral("machine"));
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(pairsOf(m[0]), QStringList({"eventid=MZPY_ALPY_0002", "CJBM00=AL", "JKCJBM=04", "BRID00=100004",
                                          "CFLSH0=" + serial(5), "YFBMBH=", "FYCKBH=3", "CZY000=1001",
                                          "CZYXM0=张明"}));
    const QList<QJsonObject> q = calls(QStringLiteral("queue"));
    ASSERT_EQ(q.size(), 2);
    EXPECT_EQ(pairsOf(q[0]), QStringList({"CJBM00=XW", "JKCJBM=02", "FYCKBH=3", "CZYXKH=K1001", "CZYXM0=张明",
                                          "CFLSH0=" + serial(5), "eventid=PDJH_Shout", "UserId=1001", "DeptId=101"}));
    EXPECT_EQ(pairsOf(q[1]), QStringList({"CJBM00=XW", "JKCJBM=01", "FYCKBH=3", "CZYXKH=K1001", "CZYXM0=张明",
                                          "IP0000=127.0.0.1", "KSBH00=101", "KSMC00=门诊西药房", "KSPHRQ=20250301",
                                          "JSPHRQ=20250305", "eventid=PDJH_WaitingList", "UserId=1001", "DeptId=101"}));
    const QList<QJsonObject> info = calls(QStringLiteral("info"));
    ASSERT_EQ(info.size(), 1);
    // DATA00 is expected to equal what the database function returns for this prescription, so the
    // test computes it with the same SQL instead of fixing the text.
    const QString data = scalar(QStringLiteral("select SF_PY_JK_ZYXXTS('") + serial(5) + QStringLiteral("')"));
    EXPECT_FALSE(data.isEmpty());
    EXPECT_EQ(pairsOf(info[0]), QStringList({"BRXM00=刘芳", "KMH000=M100004", "DATA00=" + data, "recvTimeout=30",
                                             "sendTimeout=30", "connTimeout=30", "eventid=YF_ZY_QYXX", "UserId=1001",
                                             "DeptId=101"}));
    // the library was asked with each manager's capacity
    QList<int> capacities;
    // Each library call records the capacity it was given: 4096 for the machine from OutParaSpace,
    // then 40960 for the shout, the waiting list and the push, in that order.
    for (const QJsonObject &o : calls(QStringLiteral("HisService")))
        if (o.value(QStringLiteral("event")).toString() == QLatin1String("call"))
            capacities << o.value(QStringLiteral("capacity")).toInt();
    EXPECT_EQ(capacities, QList<int>({4096, 40960, 40960, 40960}));
    // logging: the machine always, the queue never, the push to its folder
    const QStringList machineLog = logLines(QStringLiteral("Log/BYJJK"));
    // Two lines for the one machine request: its input and then the peer's output.
    ASSERT_EQ(machineLog.size(), 2);
    EXPECT_TRUE(machineLog[0].contains(QStringLiteral("Input：<eventid>MZPY_ALPY_0002</eventid>")));
    EXPECT_TRUE(machineLog[1].contains(QStringLiteral("Output：<status>200</status>")));
    EXPECT_TRUE(logLines(QStringLiteral("Log/HisService")).isEmpty());
    const QStringList pushLog = logLines(QStringLiteral("Log/发药信息推送接口"));
    EXPECT_EQ(pushLog.filter(QStringLiteral("Input：<BRXM00>刘芳</BRXM00>")).size(), 1);
    EXPECT_EQ(pushLog.filter(QStringLiteral("接口dll返回应答信息:<status>200</status>")).size(), 1);
    // Every call succeeded, so nothing is undelivered and no prompt appears.
    EXPECT_TRUE(undelivered().isEmpty());
    EXPECT_TRUE(prompts->entries.isEmpty());
}

TEST_F(Managers, PushFollowsTheDatabaseAndAPatientWithoutCard)
{
    ASSERT_TRUE(open());
    // Marking the patient's card row with ZT0000 '0' is what leaves KMH000 empty in the push.
    env->exec(QStringLiteral("update IC_YHXX00 set ZT0000='0' where BRID00=100004"));
    TgtFYXXManage push;
    // Of the three calls, only status "2" with serial 5 reaches the peer: "4" is ignored and
    // serial 18 is refused by the database.
    push.OnDispenseDone(QStringLiteral("4"), serial(5));  // only dispensing counts
    push.OnDispenseDone(QStringLiteral("2"), serial(18));  // a refund: the database says no
    push.OnDispenseDone(QStringLiteral("2"), serial(5));
    const QList<QJsonObject> info = calls(QStringLiteral("info"));
    ASSERT_EQ(info.size(), 1);
    // Index 1 is the second pair, the card number, which is empty here.
    EXPECT_EQ(pairsOf(info[0]).value(1), QStringLiteral("KMH000="));
}

TEST_F(Managers, FailurePromptsOfMachineAndQueue)
{
    machineOn(QStringLiteral("AL"));
    queueOn(QString());
    ASSERT_TRUE(open());
    // Port 1 on localhost points the platform at nothing, so every machine call fails to connect.
    platform(QStringLiteral("http://127.0.0.1:1/his"));
    TgtBYJJKManager machine;
    // -1 means failure; with false and no dictionary flag, no prompt is shown.
    EXPECT_EQ(machine.SendDispensed(QStringLiteral("100004"), serial(5), false, QStringLiteral("3")), -1);
    EXPECT_TRUE(prompts->entries.isEmpty());  // shown only when asked for
    EXPECT_EQ(machine.SendDispensed(QStringLiteral("100004"), serial(5), true, QStringLiteral("3")), -1);
    ASSERT_EQ(prompts->entries.size(), 1);
    EXPECT_TRUE(prompts->entries[0].text.startsWith(QStringLiteral("无法连接集成平台")));
    EXPECT_EQ(prompts->entries[0].detail, prompts->entries[0].text);
    prompts->clear();
    // With DSBBYJK_SFXSCWXX set to "1", a new manager prompts even though false is passed.
    dict(kDict, QStringLiteral("DSBBYJK_SFXSCWXX"), QStringLiteral("1"));
    TgtBYJJKManager shows;
    shows.SendDispensed(QStringLiteral("100004"), serial(5), false, QStringLiteral("3"));
    EXPECT_EQ(prompts->entries.size(), 1);

    prompts->clear();
    // platform() with no argument restores the working platform, and the queue peer now answers
    // with a refusal.
    platform();
    party(QStringLiteral("queue"), QStringLiteral("mode=refuse"));
    TgtPDJHJKManager queue;
    EXPECT_FALSE(queue.Shout(QStringLiteral("3"), serial(5), QStringLiteral("03")));
    EXPECT_FALSE(queue.PushWaitingList(QStringLiteral("3"), QStringLiteral("20250305"), QStringLiteral("20250305")));
    // One prompt per failed queue call, each with its own text.
    ASSERT_EQ(prompts->entries.size(), 2);
    EXPECT_EQ(prompts->entries[0].text, QStringLiteral("呼叫失败!"));
    EXPECT_EQ(prompts->entries[0].detail,
              QStringLiteral("通用平台返回信息:<status>500</status><msg>排队叫号拒绝:PDJH_Shout</msg>"));
    EXPECT_EQ(prompts->entries[1].text, QStringLiteral("推送排队叫号接口串失败!"));
    // without the library the buffer was never written
    prompts->clear();
    // With the library removed, the prompt detail holds only its prefix and no answer.
    QFile::remove(host(QStringLiteral("HisService.so")));
    EXPECT_FALSE(queue.Shout(QStringLiteral("3"), serial(5), QStringLiteral("03")));
    ASSERT_EQ(prompts->entries.size(), 1);
    EXPECT_EQ(prompts->entries[0].detail, QStringLiteral("通用平台返回信息:"));
    // every one of them is in the undelivered log
    EXPECT_EQ(undelivered().size(), 6);
}

TEST_F(Managers, SharedPharmacyReportTakesTheSharedIdsAndAnEmptyOneIsRefused)
{
    ASSERT_TRUE(open());
    // Serial 21 has a shared-pharmacy row; serial 5 does not, yet its request still reaches the
    // peer with empty ids.
    EXPECT_TRUE(ReportSharedPharmacyDispenser(serial(21)));
    EXPECT_FALSE(ReportSharedPharmacyDispenser(serial(5)));  // no YF_GXMZCF row
    const QList<QJsonObject> got = calls(QStringLiteral("shared"));
    ASSERT_EQ(got.size(), 2);
    // The expected URL000 is read from the same dictionary entry the code uses, not fixed in the
    // test.
    const QString address = scalar(QStringLiteral(
        "select MC0000 from BM_TYZD00 where ZDMC00='共享药房参数设置' and BH0000='service_address'"));
    EXPECT_EQ(pairsOf(got[0]), QStringList({"CFLSH0=GX202400021", "YYID00=1001", "SJFYR=张明", "URL000=" + address,
                                            "eventid=SAVESJFYR", "UserId=1001", "DeptId=101"}));
    EXPECT_EQ(pairsOf(got[1]).mid(0, 2), QStringList({"CFLSH0=", "YYID00="}));
    const QStringList lines = undelivered();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("|共享药房推送|SAVESJFYR|code:0 共享处方号为空|<CFLSH0></CFLSH0>")));
    // the shared report is not logged
    EXPECT_FALSE(QFileInfo::exists(host(QStringLiteral("Log/共享药房推送日志"))));
}

TEST_F(Managers, WriteOffPostsTheDatabaseTextThroughARedirect)
{
    ASSERT_TRUE(open());
    // The address goes through the peer's redirect path, and the recorded path is /writeoff, so
    // the post follows the redirect.
    const QString address = peers->url(QStringLiteral("/redirect/writeoff"));
    writeOffOn(address);
    // Both prescriptions are set to status '3' so that the JSON body carries the two of them.
    env->exec(QStringLiteral("update YF_CFDL00 set ZT0000='3' where CFLSH0 in ('%1','%2')").arg(serial(5), serial(6)));
    const QString body = scalar(QStringLiteral("select SF_PY_YPHXJK_JSON('100004','%1')").arg(serial(5)));
    PushWriteOff(QStringLiteral("100004"), serial(5));
    // The second identical post is answered with code 2 (duplicate write-off), and it is still
    // delivered.
    PushWriteOff(QStringLiteral("100004"), serial(5));
    const QList<QJsonObject> got = calls(QStringLiteral("writeoff"));
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].value(QStringLiteral("body")).toString(), body);
    EXPECT_EQ(got[0].value(QStringLiteral("contentType")).toString(), QStringLiteral("application/json"));
    EXPECT_EQ(got[0].value(QStringLiteral("path")).toString(), QStringLiteral("/writeoff"));
    // the queue group of the patient, both prescriptions
    EXPECT_EQ(QJsonDocument::fromJson(body.toUtf8()).object().value(QStringLiteral("prescriptions")).toArray().size(), 2);
    const QStringList log = logLines(QStringLiteral("药品核销接口"));
    // Three lines per call (separator, pushed JSON, answer), so log[5] is the second answer.
    ASSERT_EQ(log.size(), 6);
    EXPECT_TRUE(log[0].endsWith(QStringLiteral("*/  ")));
    EXPECT_TRUE(log[1].endsWith(QStringLiteral("推送的JSON串:") + body));
    EXPECT_TRUE(log[2].endsWith(QStringLiteral("接口返回消息:{\"code\":\"0\",\"msg\":\"核销成功\"}")));
    EXPECT_TRUE(log[5].endsWith(QStringLiteral("接口返回消息:{\"code\":\"2\",\"msg\":\"重复核销\"}")));
    // Separator lines with 104 asterisks across the whole Log folder: one per call, so two.
    EXPECT_EQ(logLines(QStringLiteral("Log")).filter(QStringLiteral("*/  ") + QString(104, QLatin1Char('*'))).size(), 2);
    EXPECT_TRUE(undelivered().isEmpty());

    // no address: nothing is posted, the request goes to the undelivered log
    writeOffOn(QString());
    PushWriteOff(QStringLiteral("100004"), serial(5));
    // The count stays at the two earlier posts.
    EXPECT_EQ(calls(QStringLiteral("writeoff")).size(), 2);
    EXPECT_TRUE(logLines(QStringLiteral("药品核销接口")).last().endsWith(QStringLiteral("接口返回消息:药品核销接口地址未配置")));
    ASSERT_EQ(undelivered().size(), 1);
    EXPECT_TRUE(undelivered()[0].contains(QStringLiteral("|药品核销接口||药品核销接口地址未配置|{")));
}
