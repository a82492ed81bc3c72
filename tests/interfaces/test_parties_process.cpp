// The review, shelf-light, trace-code, packaging-machine and decoction
// parties as processes: hispeers on a free port, the shell running the
// demonstration's steps on the fixture hospital with the real stand-in
// libraries in its host folder. With the parties up each one gets its
// request and the database shows the review, the light and the codes; with
// them down or throwing every prescription is issued all the same; without
// a light the group waits for the fourth ">>已配" unless MZPY_RCSFZDDY says
// to dispense at once.
#include "InterfacesFixture.h"
#include "../shell/ShellHarness.h"

#include <QProcess>

namespace {

using namespace iftest;

const QString k05 = QStringLiteral("1000000000000005");
const QString k06 = QStringLiteral("1000000000000006");
// the fixture's lines of 05 and 06: 5010 three bottles in its pack unit,
// 5001, 5008, 5013 one each
const char *const kCodes = "86050100000000000001,86050100000000000002,86050100000000000003,"
                           "86050010000000000004,86050080000000000005,86050130000000000006";

class PartiesProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        env = std::make_unique<TestEnv>(true);
        dir = env->hostDir();
        for (const char *lib : {"RssInterface", "DLL_ZSM", "SendDecoction", "DLL_MZPY_FRPT"})
            ASSERT_TRUE(QFile::copy(binDir() + QLatin1Char('/') + QLatin1String(lib) + QStringLiteral(".so"),
                                    dir + QLatin1String(lib) + QStringLiteral(".so")))
                << lib;
        env->writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\nCKLX=3\r\nCKBH_PY=1\r\nCKBH_FY=3\r\nCKBH_PY_SXMS=1\r\nJK_TIMEOUT=2\r\n");
        env->writeFile(QStringLiteral("standins/DLL_ZSM.ini"),
                       QByteArray("autoscan=") + kCodes + "\nautoclose=1\n");
        env->exec(QStringLiteral("update BM_TYZD00 set MC0000='1' where ZDMC00='医保追溯码配置' and BH0000='YBZSMSFQY'"));
    }
    void TearDown() override
    {
        stopPeers();
        env.reset();
    }

    void startPeers()
    {
        peers.setProgram(binDir() + QStringLiteral("/hispeers"));
        peers.setArguments({QStringLiteral("--host-dir"), dir, QStringLiteral("--port"), QStringLiteral("0")});
        peers.start();
        ASSERT_TRUE(peers.waitForStarted());
        ASSERT_TRUE(peers.waitForReadyRead(10000));
        port = peers.readLine().trimmed().toInt();
        ASSERT_GT(port, 0);
    }
    void stopPeers()
    {
        if (peers.state() != QProcess::NotRunning) {
            peers.terminate();
            if (!peers.waitForFinished(3000)) {
                peers.kill();
                peers.waitForFinished();
            }
        }
    }
    // The host configuration of department dept with every party's
    // parameter pointing at port, plus `more` lines.
    void writeConfig(const QString &name, int dept, const QString &more = QString())
    {
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        const QString text = QStringLiteral("[Operator]\nId=1001\nCardNo=K1001\nName=张明\n[Department]\nId=%1\nName=%2\n"
                                            "[Host]\nSystemCode=YF\nHospitalId=1001\nMachineName=PY-E2E\n"
                                            "[SysParams1]\nYF_SFSYDTCRMSXT=Y|2\nZYJP_HLYYSTRSERVERIP=%3/hlyy\n"
                                            "MZPY_ZNFYJKSQ=Y,101\nMZPY_SYBYJYF=101\nYS_GJFZGGQYPZL=Y\n"
                                            "MZPY_IRONJKIP=%3/iron/\nYF_QYJYSJKYF=102\n%4\n")
                                 .arg(dept)
                                 .arg(dept == 101 ? QStringLiteral("门诊西药房") : QStringLiteral("门诊中药房"), base, more);
        env->writeFile(name, text.toUtf8());
    }
    // Runs the shell with the steps; its exit code (-1: crashed).
    int run(const QStringList &steps, const QString &config = QStringLiteral("shell.ini"))
    {
        env->writeFile(QStringLiteral("script.txt"), steps.join(QLatin1Char('\n')).toUtf8() + '\n');
        QFile::remove(dir + QStringLiteral("prompts.txt"));
        QProcess shell;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.remove(QStringLiteral("MZPY_HOST_DIR"));
        shell.setProcessEnvironment(e);
        shell.setWorkingDirectory(dir);
        shell.start(binDir() + QStringLiteral("/shell"),
                    {QStringLiteral("--db"), env->dbPath(), QStringLiteral("--config"), dir + config,
                     QStringLiteral("--host-dir"), dir, QStringLiteral("--script"), dir + QStringLiteral("script.txt"),
                     QStringLiteral("--prompts"), dir + QStringLiteral("prompts.txt"), QStringLiteral("--quit")});
        const shelltest::ShellRun r = shelltest::finishShell(shell);
        output = r.out + r.err;
        return r.crashed ? -1 : r.exitCode;
    }
    QString prompts() const { return QString::fromUtf8(env->readFile(QStringLiteral("prompts.txt"))); }
    QString value(const QString &sql) { return env->scalar(sql); }
    QString state(const QString &serial)
    {
        return value(QStringLiteral("select ZT0000 from YF_CFDL00 where CFLSH0='%1'").arg(serial));
    }
    QList<QJsonObject> calls(const QString &party) const
    {
        return jsonLines(dir + QStringLiteral("standins/") + party + QStringLiteral(".calls.jsonl"));
    }
    // The function names of a library's call lines, in order.
    QStringList functions(const QString &library) const
    {
        QStringList out;
        for (const QJsonObject &o : calls(library))
            if (o.value(QStringLiteral("event")).toString() == QLatin1String("call"))
                out << o.value(QStringLiteral("function")).toString();
        return out;
    }

    std::unique_ptr<TestEnv> env;
    QString dir;
    QProcess peers;
    int port = 0;
    QString output;
};

const QStringList kDemo{"action ACT_PY_MZPYXT", "select grdDP 0", "click btnSF", "click btnYP", "wait 1",
                        "click btnFY"};

TEST_F(PartiesProcess, EveryPartyGetsItsRequestAndTheDatabaseShowsIt)
{
    startPeers();
    writeConfig(QStringLiteral("shell.ini"), 101);
    env->writeFile(QStringLiteral("standins/hlyy.ini"), "highalert=5010\n");
    ASSERT_EQ(run(kDemo), 0) << output.toStdString();

    EXPECT_EQ(state(k05), "3");
    EXPECT_EQ(state(k06), "3");
    // the review: one form post of the selected prescription, its problem shown, the reviewer kept
    const QList<QJsonObject> hlyy = calls(QStringLiteral("hlyy"));
    ASSERT_EQ(hlyy.size(), 1);
    EXPECT_TRUE(hlyy[0].value(QStringLiteral("xml")).toString().contains(QStringLiteral("<prescription id=\"") + k05));
    EXPECT_TRUE(prompts().contains(QStringLiteral("合理用药检查存在以下问题：处方流水号:") + k05)) << prompts().toStdString();
    EXPECT_FALSE(prompts().contains(QStringLiteral("失败"))) << prompts().toStdString();
    EXPECT_EQ(value(QStringLiteral("select YYSFR0 from YF_MZCF00 where CFLSH0='%1'").arg(k05)), "1001");
    // the light: a slot for the group, written back, freed when issued
    EXPECT_EQ(functions(QStringLiteral("RssInterface")),
              QStringList({"InitDBInstance", "SendHisCodeEX", "SendFinishFetchMedEX", "ExitDBInstance"}));
    EXPECT_EQ(value(QStringLiteral("select LZH000 from RCACCEPT where CFLSH0='%1'").arg(k05)), "1");
    // the trace codes: each line's codes, by the operator, in the dispensing mode
    EXPECT_EQ(value(QStringLiteral("select count(*) from YF_MZZSM0 where ZT0000='1' and CZY000='1001' and "
                                   "CFLSH0 in ('%1','%2')")
                        .arg(k05, k06)),
              "6");
    EXPECT_EQ(value(QStringLiteral("select group_concat(CFID00||':'||n) from (select CFID00, count(*) n from "
                                   "YF_MZZSM0 group by CFID00 order by CFID00)")),
              "51:3,52:1,53:1,61:1");
    const QList<QJsonObject> scans = calls(QStringLiteral("DLL_ZSM"));
    ASSERT_FALSE(scans.isEmpty());
    QStringList scanned = scans[0].value(QStringLiteral("args")).toObject().value(QStringLiteral("serials")).toString().split(
        QLatin1Char(','));
    scanned.sort();
    EXPECT_EQ(scanned, QStringList({k05, k06}));
    EXPECT_FALSE(prompts().contains(QStringLiteral("扫码窗口失败"))) << prompts().toStdString();

    // the print station of window 1 hands 01..03 to the packaging machine;
    // the one of window 5 (department 102) sends 24, made 代煎, to decoction
    ASSERT_EQ(run({"action ACT_PY_PYDY00", "cycles 1"}), 0) << output.toStdString();
    QStringList given;
    for (const QJsonObject &o : calls(QStringLiteral("iron")))
        if (o.value(QStringLiteral("operation")).toString() == QLatin1String("GetPreint"))
            given << o.value(QStringLiteral("params")).toArray().at(0).toArray().at(1).toString();
    EXPECT_FALSE(given.isEmpty());
    for (const QString &serial : given)
        EXPECT_EQ(state(serial), "1") << serial.toStdString();

    writeConfig(QStringLiteral("shell-herbal.ini"), 102);
    env->writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\nCKLX=3\r\nCKBH_PY=5\r\nCKBH_FY=6\r\nCKBH_PY_SXMS=1\r\nJK_TIMEOUT=2\r\n");
    ASSERT_EQ(run({"sql update YF_MZCF00 set PYLBBH = '6' where CFLSH0 = '1000000000000024'", "action ACT_PY_PYDY00",
                   "cycles 1"},
                  QStringLiteral("shell-herbal.ini")),
              0)
        << output.toStdString();
    EXPECT_EQ(state(QStringLiteral("1000000000000024")), "1");
    const QList<QJsonObject> orders = jsonLines(dir + QStringLiteral("standins/SendDecoction.outbox.jsonl"));
    ASSERT_EQ(orders.size(), 1);
    EXPECT_EQ(orders[0].value(QStringLiteral("serial")).toString(), "1000000000000024");
    EXPECT_EQ(orders[0].value(QStringLiteral("dept")).toString(), "102");
}

// Peers gone, every library throwing: the review says it failed and keeps
// no reviewer, no light is written, and still the group is dispensed (the
// parameter says so) and issued.
TEST_F(PartiesProcess, WithThePartiesDownEveryIssueIsCommitted)
{
    startPeers();
    stopPeers();
    writeConfig(QStringLiteral("shell.ini"), 101, QStringLiteral("MZPY_RCSFZDDY=1"));
    for (const char *lib : {"RssInterface", "DLL_ZSM"})
        env->writeFile(QStringLiteral("standins/%1.ini").arg(QLatin1String(lib)), "mode=error\n");
    ASSERT_EQ(run(kDemo), 0) << output.toStdString();

    EXPECT_EQ(state(k05), "3");
    EXPECT_EQ(state(k06), "3");
    EXPECT_TRUE(prompts().contains(QStringLiteral("合理用药检查失败:"))) << prompts().toStdString();
    EXPECT_FALSE(prompts().contains(QStringLiteral("本次检查未发现问题"))) << prompts().toStdString();
    EXPECT_EQ(value(QStringLiteral("select ifnull(YYSFR0,'') from YF_MZCF00 where CFLSH0='%1'").arg(k05)), "");
    EXPECT_EQ(value(QStringLiteral("select ifnull(LZH000,'') from RCACCEPT where CFLSH0='%1'").arg(k05)), "");
    EXPECT_EQ(value(QStringLiteral("select count(*) from YF_MZZSM0")), "0");
    EXPECT_TRUE(functions(QStringLiteral("RssInterface")).contains(QStringLiteral("SendHisCodeEX")));
    EXPECT_FALSE(functions(QStringLiteral("DLL_ZSM")).isEmpty());

    // the packaging machine down: the station's rows wait
    ASSERT_EQ(run({"action ACT_PY_PYDY00", "cycles 1"}), 0) << output.toStdString();
    EXPECT_EQ(state(QStringLiteral("1000000000000001")), "0");
}

// No light (the library throws): each press counts a retry and the group
// waits; the fourth press dispenses it.
TEST_F(PartiesProcess, WithoutALightTheGroupWaitsForTheFourthPress)
{
    startPeers();
    writeConfig(QStringLiteral("shell.ini"), 101);
    env->exec(QStringLiteral("update BM_TYZD00 set MC0000='0' where ZDMC00='医保追溯码配置' and BH0000='YBZSMSFQY'"));
    env->writeFile(QStringLiteral("standins/RssInterface.ini"), "mode=error\n");
    QStringList steps{"action ACT_PY_MZPYXT"};
    for (int press = 0; press < 4; ++press)
        steps << "select grdDP 0" << "click btnYP"
              << "sql select ZT0000 from YF_CFDL00 where CFLSH0 = '1000000000000005'";
    ASSERT_EQ(run(steps), 0) << output.toStdString();
    EXPECT_EQ(shelltest::printedValues(output, QStringLiteral("ZT0000")), QStringList({"1", "1", "1", "2"}))
        << output.toStdString();
    EXPECT_EQ(value(QStringLiteral("select SJCS00 from YF_RCMZPYZT where CFLSH0='%1'").arg(k05)), "3");
    EXPECT_EQ(functions(QStringLiteral("RssInterface")).count(QStringLiteral("SendHisCodeEX")), 4);
}

}  // namespace
