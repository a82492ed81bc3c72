// The whole road as processes: hispeers on a free port, the shell running a
// pharmacist's script on the fixture hospital with every interface switched
// on, HisService.so in its host folder. The peers' records must be exactly
// the dispensing flow's requests in its order; with the peers gone the
// prescriptions are issued all the same and every request is in the
// undelivered log.
#include "InterfacesFixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <algorithm>

namespace {

using namespace iftest;

class InterfacesProcess : public ::testing::Test {
protected:
    // SetUp has to finish before runShell because the shell reads this database state, Login.ini,
    // the script and the library at start. The library copy fails the test when HisService.so is
    // not beside the test binaries.
    void SetUp() override
    {
        env = std::make_unique<TestEnv>(true);
        dir = env->hostDir();
        // every switch on, the first waiting group of window 1 (05, 06) with one shared prescription
        env->exec(QStringLiteral(
            "update BM_TYZD00 set MC0000='1' where ZDMC00='取药队列字典' and BH0000='DSFBYJK_MZ';"
            "update BM_TYZD00 set MC0000='101' where ZDMC00='取药队列字典' and BH0000='DSFBYJK_YFBMBH';"
            "update BM_TYZD00 set MC0000='AL' where ZDMC00='取药队列字典' and BH0000='DSFBYJK_CJBM00';"
            "update BM_TYZD00 set MC0000='1' where ZDMC00='排队叫号通用接口参数配置' and BH0000='PDJHJK_SFQY';"
            "update BM_TYZD00 set MC0000='1' where ZDMC00='发药信息推送接口配置' and BH0000='QY';"
            "update BM_TYZD00 set MC0000='Y' where ZDMC00='药品核销接口配置' and BH0000='SFQY';"
            "update YF_MZCF00 set WGCFBZ='3' where CFLSH0='1000000000000005';"
            "insert into YF_GXMZCF(CFLSH0,BASEPSCRIPTID,DrHospitalCode) values ('1000000000000005','GX-E2E-05','H3301001');"));
        // QFile::copy returns false when the target already exists, so this copy depends on a
        // fresh host folder for each test.
        ASSERT_TRUE(QFile::copy(binDir() + QStringLiteral("/HisService.so"), dir + QStringLiteral("HisService.so")));
        env->writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\nCKLX=3\r\nCKBH_PY=1\r\nCKBH_FY=3\r\nJK_TIMEOUT=2\r\n");
        // The script selects row 0 of the to-dispense grid and then presses both buttons, so one
        // group is dispensed and issued in a single run of the shell.
        env->writeFile(QStringLiteral("script.txt"), "action ACT_PY_MZPYXT\nselect grdDP 0\nclick btnYP\nclick btnFY\n");
    }
    void TearDown() override
    {
        // The peers are stopped before the environment is released, so the process no longer
        // writes into the host folder when it goes.
        stopPeers();
        env.reset();
    }

    // With port 0 the peers bind a free port and report it as their first line on standard output.
    // Reading that line gives the port, and waitForReadyRead caps the wait at ten seconds.
    void startPeers()
    {
        peers.setProgram(binDir() + QStringLiteral("/hispeers"));
        peers.setArguments({QStringLiteral("--host-dir"), dir, QStringLiteral("--port"), QStringLiteral("0")});
        peers.start();
        ASSERT_TRUE(peers.waitForStarted());
        ASSERT_TRUE(peers.waitForReadyRead(10000));
        // toInt yields 0 for a line that is not a number, and ASSERT_GT then rejects it.
        port = peers.readLine().trimmed().toInt();
        ASSERT_GT(port, 0);
    }
    // A second call finds the process NotRunning and does nothing. The second test relies on this,
    // since it stops the peers itself and TearDown stops them again.
    void stopPeers()
    {
        if (peers.state() != QProcess::NotRunning) {
            // The process is asked to end first. It is killed only after three seconds without
            // exiting, and the final wait reaps it.
            peers.terminate();
            if (!peers.waitForFinished(3000)) {
                peers.kill();
                peers.waitForFinished();
            }
        }
    }
    void pointAt(int atPort)
    {
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(atPort);
        env->writeFile(QStringLiteral("standins/HisService.ini"),
                       (QStringLiteral("url=") + base + QStringLiteral("/his\ntimeout_ms=1000\n")).toUtf8());
        env->exec(QStringLiteral("update BM_TYZD00 set MC0000='%1/writeoff' where ZDMC00='药品核销接口配置' and "
                                 "BH0000='ServerAdder'")
                      .arg(base));
    }
    // The shell runs offscreen to completion with the test's database, host folder, script and
    // prompts file. Both output streams are kept in output so a failed assertion can print them.
    int runShell()
    {
        QProcess shell;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The variable is dropped so a value inherited from the caller's environment takes no
        // part; the host folder reaches the shell only through --host-dir.
        e.remove(QStringLiteral("MZPY_HOST_DIR"));
        shell.setProcessEnvironment(e);
        shell.setWorkingDirectory(dir);
        shell.start(binDir() + QStringLiteral("/shell"),
                    {QStringLiteral("--db"), env->dbPath(), QStringLiteral("--config"), dir + QStringLiteral("shell.ini"),
                     QStringLiteral("--host-dir"), dir, QStringLiteral("--script"), dir + QStringLiteral("script.txt"),
                     QStringLiteral("--prompts"), dir + QStringLiteral("prompts.txt"), QStringLiteral("--quit")});
        // A shell that runs past 120 seconds is killed and a failure is recorded, but its output
        // is still collected and an exit value is still returned.
        if (!shell.waitForFinished(120000)) {
            shell.kill();
            shell.waitForFinished();
            ADD_FAILURE() << "the shell did not finish";
        }
        output = QString::fromUtf8(shell.readAllStandardOutput() + shell.readAllStandardError());
        // exitCode is only meaningful after a normal exit, so a crash maps to -1, which never
        // equals the 0 that both tests expect.
        return shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
    }
    // nn supplies the last two digits of the sixteen-digit serial; for example, "05" selects
    // 1000000000000005.
    QString state(const QString &nn)
    {
        return env->scalar(QStringLiteral("select ZT0000 from YF_CFDL00 where CFLSH0='10000000000000%1'").arg(nn));
    }
    // Each party the peers play writes one JSON object per request it receives, one per line, into
    // standins/<party>.calls.jsonl.
    QList<QJsonObject> calls(const QString &party) const
    {
        return jsonLines(dir + QStringLiteral("standins/") + party + QStringLiteral(".calls.jsonl"));
    }
    // Every line of every .log file under the undelivered folder is collected, at any depth. Each
    // file is decoded as GBK and split on CRLF with blank lines dropped, so no file at all gives
    // an empty list.
    QStringList undelivered() const
    {
        QStringList out;
        QDirIterator it(dir + QStringLiteral("Log/接口未送达"), {QStringLiteral("*.log")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                out += mzpy::fromGbk(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        }
        return out;
    }

    std::unique_ptr<TestEnv> env;
    QString dir;
    QProcess peers;
    int port = 0;
    QString output;
};

// "eventid scene serial" of a recorded platform request.
QString summary(const QJsonObject &o)
{
    QString scene, serial;
    // If a key occurs twice, the later pair wins. A missing key leaves its part empty.
    for (const QJsonValue &p : o.value(QStringLiteral("pairs")).toArray()) {
        const QString key = p.toArray().at(0).toString();
        if (key == QLatin1String("JKCJBM"))
            scene = p.toArray().at(1).toString();
        if (key == QLatin1String("CFLSH0"))
            serial = p.toArray().at(1).toString();
    }
    // simplified() folds the spaces left by missing parts, so a push that carries neither key
    // reduces to its event id alone, as in "YF_ZY_QYXX".
    return (o.value(QStringLiteral("eventid")).toString() + QLatin1Char(' ') + scene + QLatin1Char(' ') + serial).simplified();
}

TEST_F(InterfacesProcess, TheFlowsRequestsReachThePeersInOrder)
{
    // The peers must be listening before pointAt writes their port and before the shell starts
    // sending.
    startPeers();
    pointAt(port);
    ASSERT_EQ(runShell(), 0) << output.toStdString();
    EXPECT_EQ(state(QStringLiteral("05")), "3");
    EXPECT_EQ(state(QStringLiteral("06")), "3");

    QList<QJsonObject> all;
    // The four parties write separate files; sorting on each record's "order" field merges them
    // into one sequence. std::sort is not stable, so records with equal orders could come out
    // either way.
    for (const char *p : {"machine", "queue", "info", "shared"})
        all += calls(QString::fromLatin1(p));
    std::sort(all.begin(), all.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QStringLiteral("order")).toInt() < b.value(QStringLiteral("order")).toInt();
    });
    QStringList got;
    for (const QJsonObject &o : all)
        got << summary(o);
    // Nine in all: four dispensing calls and pushes, the box, the call, and three issue requests.
    ASSERT_EQ(got.size(), 9) << got.join(QLatin1Char('\n')).toStdString();
    // 1. each prescription in list order: the machine, then the information push
    const QString a = got[0].section(QLatin1Char(' '), 2);
    // section(' ', 2) keeps everything from the third field on, which is the serial. The two
    // prescriptions may be sent in either order, so only the pair as a set is fixed.
    const QString b = got[2].section(QLatin1Char(' '), 2);
    EXPECT_EQ(QSet<QString>({a, b}), QSet<QString>({QStringLiteral("1000000000000005"), QStringLiteral("1000000000000006")}));
    EXPECT_EQ(got.mid(0, 4), QStringList({"MZPY_ALPY_0001 03 " + a, "YF_ZY_QYXX", "MZPY_ALPY_0001 03 " + b, "YF_ZY_QYXX"}));
    // 2. the box of the row the dispensed list moved to; 3. the call with the first serial number
    EXPECT_TRUE(got[4] == "MZPY_ALPY_0001 03 " + a || got[4] == "MZPY_ALPY_0001 03 " + b) << got[4].toStdString();
    // Only 05's serial appears in the call, even though the group holds 06 as well.
    EXPECT_EQ(got[5], QStringLiteral("PDJH_Shout 02 1000000000000005"));
    // 4. the issue of each prescription, the shared one reported with its shared id
    QStringList issued = got.mid(6);
    // Sorting removes the order among the three issue requests, which the test leaves free.
    issued.sort();
    EXPECT_EQ(issued, QStringList({"MZPY_ALPY_0002 04 1000000000000005", "MZPY_ALPY_0002 04 1000000000000006",
                                   "SAVESJFYR GX-E2E-05"}));
    const QList<QJsonObject> shared = calls(QStringLiteral("shared"));
    ASSERT_EQ(shared.size(), 1);
    // The shared report is checked by its first two pairs: the shared id in place of the serial,
    // then the hospital code inserted in SetUp.
    EXPECT_EQ(pairsOf(shared[0]).mid(0, 2), QStringList({"CFLSH0=GX-E2E-05", "YYID00=H3301001"}));
    // 5. one write-off of the whole group, the database's own text
    const QList<QJsonObject> writeOff = calls(QStringLiteral("writeoff"));
    ASSERT_EQ(writeOff.size(), 1);
    // The peer keeps the posted body as JSON text inside its record, so it is parsed a second time
    // here.
    QJsonObject posted = QJsonDocument::fromJson(writeOff[0].value(QStringLiteral("body")).toString().toUtf8()).object();
    QJsonObject expected;
    // The database function gives one body per serial. The expected body is the one whose first
    // prescriptionNo matches the posted one, since either member of the group may lead the post.
    for (const QString &serial : {QStringLiteral("1000000000000005"), QStringLiteral("1000000000000006")}) {
        const QJsonObject o = QJsonDocument::fromJson(
                                  env->scalar(QStringLiteral("select SF_PY_YPHXJK_JSON('100004','%1')").arg(serial)).toUtf8())
                                  .object();
        if (o.value(QStringLiteral("prescriptions")).toArray().at(0).toObject().value(QStringLiteral("prescriptionNo"))
            == posted.value(QStringLiteral("prescriptions")).toArray().at(0).toObject().value(QStringLiteral("prescriptionNo")))
            expected = o;
    }
    // take() checks writeOffTime and removes it from posted in one step. expected drops its own
    // copy, so the comparison ignores only the time stamp.
    EXPECT_FALSE(posted.take(QStringLiteral("writeOffTime")).toString().isEmpty());
    expected.remove(QStringLiteral("writeOffTime"));
    EXPECT_EQ(posted, expected);
    // Two prescriptions in the single post confirm that the whole group went out in one write-off.
    EXPECT_EQ(posted.value(QStringLiteral("prescriptions")).toArray().size(), 2);
    EXPECT_TRUE(undelivered().isEmpty()) << undelivered().join(QLatin1Char('\n')).toStdString();
}

TEST_F(InterfacesProcess, WithThePeersGoneTheGroupIsIssuedAndEveryRequestIsKept)
{
    // Starting and then stopping the peers yields a port that was free a moment ago and now has no
    // listener, so every connection is refused.
    startPeers();
    const int gone = port;
    stopPeers();
    pointAt(gone);
    ASSERT_EQ(runShell(), 0) << output.toStdString();
    EXPECT_EQ(state(QStringLiteral("05")), "3");
    EXPECT_EQ(state(QStringLiteral("06")), "3");
    const QStringList lines = undelivered();
    // 0001 and the push for each, the box, the call, 0002 for each, the shared report, the write-off
    EXPECT_EQ(lines.size(), 10) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("|MZPY_ALPY_0001|")).size(), 3);
    EXPECT_EQ(lines.filter(QStringLiteral("|MZPY_ALPY_0002|")).size(), 2);
    EXPECT_EQ(lines.filter(QStringLiteral("|YF_ZY_QYXX|")).size(), 2);
    EXPECT_EQ(lines.filter(QStringLiteral("|PDJH_Shout|")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("|SAVESJFYR|")).size(), 1);
    // The write-off line is found by its interface name followed by the http address that pointAt
    // stored.
    EXPECT_EQ(lines.filter(QStringLiteral("|药品核销接口|http://")).size(), 1);
    QFile prompts(dir + QStringLiteral("prompts.txt"));
    ASSERT_TRUE(prompts.open(QIODevice::ReadOnly));
    // The failed call leaves its message in prompts.txt, where the shell records what it showed.
    EXPECT_TRUE(QString::fromUtf8(prompts.readAll()).contains(QStringLiteral("呼叫失败!")));
}

}  // namespace
