// Two workstations of one pharmacy, each in its own process on the same
// database file, press the same command on the same queue group at once:
// exactly one moves it, the other is refused, nothing is doubled or lost.
#include "TestEnv.h"

#include "hisdb/hisdb.h"
#include "hisdb/seed.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

QString serial(int nn)
{
    return QStringLiteral("10000000000000") + QStringLiteral("%1").arg(nn, 2, 10, QLatin1Char('0'));
}

struct Station {
    QString operatorId, card;
    QProcess process;
    QString output;
};

}  // namespace

TEST(Stations, SameGroupAtTheSameMomentMovesOnce)
{
    const QString helper = qEnvironmentVariable("MZPY_BIN_DIR") + QStringLiteral("/workstation_station");
    ASSERT_TRUE(QFile::exists(helper)) << helper.toStdString();
    const struct {
        const char *command;
        int first, second;        // one queue group
        const char *before, *after;
        const char *winnerColumn; // who is recorded as having done it
    } cases[] = {{"dispense", 5, 6, "1", "2", "FHR001"}, {"issue", 22, 23, "2", "3", "FYR000"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        hisdb::setFixedNow(QString::fromLatin1(hisdb::kFixtureNow));
        TestEnv env;
        env.writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\nCKBH_PY=1\r\nCKBH_FY=3\r\n");
        ASSERT_EQ(env.scalar("select group_concat(ZT0000) from YF_CFDL00 where CFLSH0 in ('" + serial(c.first) + "','"
                             + serial(c.second) + "')"),
                  QString::fromLatin1(c.before) + "," + c.before);
        const QString go = env.hostDir() + QStringLiteral("go");
        Station stations[2];
        stations[0].operatorId = "1001";
        stations[0].card = "K1001";
        stations[1].operatorId = "1003";
        stations[1].card = "K1003";
        for (Station &s : stations) {
            const QString dir = env.hostDir() + s.card + "/";
            QDir().mkpath(dir);
            QFile::copy(env.hostDir() + "Login.ini", dir + "Login.ini");
            s.process.start(helper, {env.dbPath(), dir, s.operatorId, s.card, QString::fromLatin1(c.command),
                                     serial(c.first), go});
        }
        for (Station &s : stations) {
            ASSERT_TRUE(s.process.waitForReadyRead(60000)) << s.process.readAllStandardError().toStdString();
            s.output = QString::fromUtf8(s.process.readLine());
            ASSERT_EQ(s.output.trimmed(), "ready") << s.process.readAllStandardError().toStdString();
        }
        QFile(go).open(QIODevice::WriteOnly);  // both press at once
        for (Station &s : stations) {
            ASSERT_TRUE(s.process.waitForFinished(60000));
            s.output = QString::fromUtf8(s.process.readAllStandardOutput());
            EXPECT_EQ(s.process.exitCode(), 0) << s.process.readAllStandardError().toStdString();
        }
        // the group moved once, as a whole
        EXPECT_EQ(env.scalar("select group_concat(ZT0000) from YF_CFDL00 where CFLSH0 in ('" + serial(c.first) + "','"
                             + serial(c.second) + "')"),
                  QString::fromLatin1(c.after) + "," + c.after);
        const QString winner = env.scalar(QStringLiteral("select group_concat(distinct ") + c.winnerColumn
                                          + " ) from YF_MZCF00 where CFLSH0 in ('" + serial(c.first) + "','"
                                          + serial(c.second) + "')");
        ASSERT_TRUE(winner == "1001" || winner == "1003") << winner.toStdString();
        const Station &loser = stations[winner == "1001" ? 1 : 0];
        const Station &won = stations[winner == "1001" ? 0 : 1];
        std::printf("[%s] winner %s\n[winner]\n%s[loser]\n%s", c.command, qPrintable(winner), qPrintable(won.output),
                    qPrintable(loser.output));
        // the winner saw no refusal; the loser was refused by the procedure or by the lock
        EXPECT_FALSE(won.output.contains(QStringLiteral("提示："))) << won.output.toStdString();
        EXPECT_TRUE(won.output.contains("message: \n")) << won.output.toStdString();
        EXPECT_TRUE(loser.output.contains(QStringLiteral("不能")) || loser.output.contains(QStringLiteral("提示：")))
            << loser.output.toStdString();
        // both stations' lists show the truth after their rebuild
        for (const Station *s : {&won, &loser}) {
            if (QString::fromLatin1(c.command) == "dispense")
                EXPECT_TRUE(s->output.contains("dp: 0\ndf: 1\n")) << s->output.toStdString();
            else
                EXPECT_TRUE(s->output.contains("df: 0\nyf: 1\n")) << s->output.toStdString();
        }
        // nothing doubled: one call order for the dispensed group, one issue date
        EXPECT_EQ(env.scalar("select count(*) from YF_CFDL00 where CFLSH0 in ('" + serial(c.first) + "','"
                             + serial(c.second) + "')"),
                  "2");
        hisdb::setFixedNow(QString());
    }
}

namespace {

// Reads the process's output until a line equal to `line` arrives.
bool waitForLine(QProcess &p, const QString &line, QString *seen)
{
    for (int i = 0; i < 600; ++i) {
        while (p.canReadLine()) {
            const QString l = QString::fromUtf8(p.readLine());
            *seen += l;
            if (l.trimmed() == line)
                return true;
        }
        if (p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(100);
    }
    return false;
}

}  // namespace

// While station A sits in a box (or has just had a refusal), station B
// dispenses another group: the write lock is free, so B neither waits for
// the busy timeout nor fails with "database is locked".
TEST(Stations, ABoxOpenOnOneStationNeverStopsAnother)
{
    const QString helper = qEnvironmentVariable("MZPY_BIN_DIR") + QStringLiteral("/workstation_station");
    ASSERT_TRUE(QFile::exists(helper)) << helper.toStdString();
    const struct {
        const char *command;
        int serialA;
        const char *stateAfter;  // of A's prescription once A has finished
    } cases[] = {
        {"hold-notice", 5, "2"},    // the unissued-prescription notice after a dispensing
        {"hold-checker", 5, "2"},   // the checker dialog of the group's second prescription
        {"hold-returned", 7, "2"},  // "处方已退回医生处" after a return to the doctor
        {"hold-refusal", 19, "3"},  // a refused return from the query list
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        hisdb::setFixedNow(QString::fromLatin1(hisdb::kFixtureNow));
        TestEnv env;
        env.writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\nCKBH_PY=1\r\nCKBH_FY=3\r\n");
        const QString go = env.hostDir() + QStringLiteral("go");
        const QString release = env.hostDir() + QStringLiteral("release");
        QFile(go).open(QIODevice::WriteOnly);  // each station starts at once
        Station a, b;
        a.card = "K1001";
        b.card = "K1003";
        for (Station *s : {&a, &b}) {
            QDir().mkpath(env.hostDir() + s->card);
            QFile::copy(env.hostDir() + "Login.ini", env.hostDir() + s->card + "/Login.ini");
        }
        a.process.start(helper, {env.dbPath(), env.hostDir() + a.card + "/", "1001", a.card,
                                 QString::fromLatin1(c.command), serial(c.serialA), go, release});
        ASSERT_TRUE(waitForLine(a.process, "holding", &a.output))
            << a.output.toStdString() << a.process.readAllStandardError().toStdString();
        // A holds its box; B dispenses prescription 08's group meanwhile
        b.process.start(helper, {env.dbPath(), env.hostDir() + b.card + "/", "1003", b.card, "dispense", serial(8), go});
        ASSERT_TRUE(b.process.waitForFinished(60000));
        b.output = QString::fromUtf8(b.process.readAllStandardOutput());
        EXPECT_EQ(b.process.exitCode(), 0) << b.process.readAllStandardError().toStdString();
        EXPECT_FALSE(b.output.contains(QStringLiteral("locked"))) << b.output.toStdString();
        EXPECT_EQ(env.scalar("select ZT0000 from YF_CFDL00 where CFLSH0='" + serial(8) + "'"), "2") << b.output.toStdString();
        EXPECT_EQ(a.process.state(), QProcess::Running);  // still in its box
        QFile(release).open(QIODevice::WriteOnly);
        ASSERT_TRUE(a.process.waitForFinished(60000));
        a.output += QString::fromUtf8(a.process.readAllStandardOutput());
        EXPECT_EQ(a.process.exitCode(), 0) << a.process.readAllStandardError().toStdString();
        EXPECT_EQ(env.scalar("select ZT0000 from YF_CFDL00 where CFLSH0='" + serial(c.serialA) + "'"),
                  QString::fromLatin1(c.stateAfter))
            << a.output.toStdString();
        hisdb::setFixedNow(QString());
    }
}

// The shell quits with close-all: the workstation closes as the pharmacist
// would close it, and the window this computer held is stopped.
TEST(Stations, QuittingStopsTheWindowTheStationHeld)
{
    const QString helper = qEnvironmentVariable("MZPY_BIN_DIR") + QStringLiteral("/workstation_station");
    ASSERT_TRUE(QFile::exists(helper)) << helper.toStdString();
    hisdb::setFixedNow(QString::fromLatin1(hisdb::kFixtureNow));
    TestEnv env;
    env.writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\nCKBH_PY=1\r\nCKBH_FY=3\r\n");
    env.exec("update BM_CKBM00 set ZT0000='0', JQMC00='K1001' where CKBH00=3");
    const QString go = env.hostDir() + QStringLiteral("go");
    QFile(go).open(QIODevice::WriteOnly);
    QProcess a;
    a.start(helper, {env.dbPath(), env.hostDir(), "1001", "K1001", "dispense", serial(8), go});
    ASSERT_TRUE(a.waitForFinished(60000));
    const QString output = QString::fromUtf8(a.readAllStandardOutput());
    EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
    EXPECT_EQ(env.scalar("select ZT0000||ifnull(JQMC00,'-') from BM_CKBM00 where CKBH00=3"), "2-") << output.toStdString();
    hisdb::setFixedNow(QString());
}
