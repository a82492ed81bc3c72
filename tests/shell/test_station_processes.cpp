// Two print stations, each a shell of its own on another machine, set up on
// one dispensing window of the demo hospital and sharing its host folder:
// one holds the window and prints, the other is told who holds it, and no
// document is printed twice.
#include "ShellHarness.h"

#include "common/Codec.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QThread>

namespace {

using namespace shelltest;

class StationProcesses : public DemoHospitalTest {
protected:
    void SetUp() override
    {
        DemoHospitalTest::SetUp();
        const QString lib = qEnvironmentVariable("MZPY_BIN_DIR") + QStringLiteral("/DLL_MZPY_FRPT.so");
        ASSERT_TRUE(QFile::exists(lib)) << lib.toStdString();
        ASSERT_TRUE(QFile::link(lib, path("host/DLL_MZPY_FRPT.so")));
        // a cycle every second, on window 1
        QByteArray login = fileBytes(path("host/Login.ini"));
        login.replace("CKBH_PY_SXMS=3", "");
        login.replace("[MZPY]\r\n", "[MZPY]\r\nCKBH_PY_SXMS=1\r\n");
        ASSERT_TRUE(writeFile(path("host/Login.ini"), login));
        ASSERT_TRUE(login.contains("CKBH_PY=1\r\n")) << login.toStdString();
        for (const char *machine : {"A", "B"}) {
            QByteArray config = fileBytes(path("shell.ini"));
            config.replace("\nMachineName=PY-SCRIPT\n", QByteArray("\nMachineName=PY-") + machine + '\n');
            ASSERT_TRUE(writeFile(path(QStringLiteral("shell-%1.ini").arg(QLatin1String(machine))), config));
        }
    }

    void start(QProcess &p, const char *machine, const QStringList &steps)
    {
        const QString m = QLatin1String(machine);
        startShell(p, m_dir->path(),
                   scriptArgs(steps, QStringLiteral("script-%1.txt").arg(m), QStringLiteral("shell-%1.ini").arg(m),
                              QStringLiteral("prompts-%1.txt").arg(m)));
    }
    QString prompts(const char *machine) const
    {
        return QString::fromUtf8(fileBytes(path(QStringLiteral("prompts-%1.txt").arg(QLatin1String(machine)))));
    }
    QString window(const char *column)
    {
        return value(db(), QStringLiteral("select ifnull(%1,'') from BM_CKBM00 where CKBH00=1").arg(QLatin1String(column)));
    }
    template <class Condition>
    static bool waitFor(Condition done)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            if (done())
                return true;
            QThread::msleep(100);
        }
        return false;
    }
    // Waits (bounded) until window 1 names holder as the machine working it.
    bool waitHolder(const QString &holder)
    {
        return waitFor([&] { return window("JQMC00") == holder && window("ZT0000") == QLatin1String("0"); });
    }
    QString waiting()
    {
        return value(db(), QStringLiteral("select count(*) from YF_CFDL00 where PYCKBH = 1 and ZT0000 = '0'"));
    }
    QString dayLog() const
    {
        return mzpy::fromGbk(fileBytes(path("host/Log/") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
                                       + QStringLiteral(".log")));
    }
    // The printed documents as "serial_Kkind[_2]" names.
    QStringList printed()
    {
        QStringList names;
        QDirIterator it(path("host/Print"), {QStringLiteral("*.pdf")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            names << QFileInfo(it.next()).completeBaseName();
        names.sort();
        return names;
    }
    // Each printed prescription left the waiting state, and none has a
    // second copy of a document.
    void expectEachPrintedOnce()
    {
        const QStringList names = printed();
        ASSERT_FALSE(names.isEmpty());
        QSet<QString> serials;
        for (const QString &n : names) {
            EXPECT_FALSE(n.endsWith(QLatin1String("_2"))) << n.toStdString();
            serials.insert(n.section(QLatin1Char('_'), 0, 0));
        }
        for (const QString &sn : serials)
            EXPECT_NE(value(db(), QStringLiteral("select ZT0000 from YF_CFDL00 where CFLSH0='%1'").arg(sn)),
                      QStringLiteral("0"))
                << sn.toStdString();
    }
};

// Both stations open the window at once: exactly one holds it and prints;
// the other shows who holds it and prints nothing.
TEST_F(StationProcesses, OneWindowOneHolder)
{
    const QStringList steps{"action ACT_PY_PYDY00", "wait 4"};
    QProcess a, b;
    start(a, "A", steps);
    start(b, "B", steps);
    const ShellRun ra = finishShell(a), rb = finishShell(b);
    ASSERT_FALSE(ra.crashed) << ra.all();
    ASSERT_FALSE(rb.crashed) << rb.all();
    EXPECT_EQ(ra.exitCode, 0) << ra.all();
    EXPECT_EQ(rb.exitCode, 0) << rb.all();

    const bool aHeld = prompts("B").contains(QStringLiteral("当前窗口已被\"PY-A\"启用"));
    const bool bHeld = prompts("A").contains(QStringLiteral("当前窗口已被\"PY-B\"启用"));
    EXPECT_NE(aHeld, bHeld) << "A's prompts:\n" << prompts("A").toStdString() << "\nB's prompts:\n"
                            << prompts("B").toStdString();
    const char *holder = aHeld ? "A" : "B";
    EXPECT_FALSE(prompts(holder).contains(QStringLiteral("启用"))) << prompts(holder).toStdString();
    expectEachPrintedOnce();
    // the holder stopped its window when it closed
    EXPECT_EQ(window("ZT0000"), QStringLiteral("2"));
}

// The window is stopped by hand while A works it and B takes it: A stops
// cycling, and A's closing leaves B's window working.
TEST_F(StationProcesses, TakeoverLeavesTheNewHolderWorking)
{
    QProcess a, b;
    start(a, "A", {"action ACT_PY_PYDY00", "cycles 1", "wait 6"});
    ASSERT_TRUE(waitHolder(QStringLiteral("PY-A")));
    // A has printed the window's queue before the window is stopped
    ASSERT_TRUE(waitFor([&] { return waiting() == QLatin1String("0"); }));
    ASSERT_EQ(execSql(db(), QStringLiteral("update BM_CKBM00 set ZT0000='2', JQMC00=null where CKBH00=1")), QString());
    // A's next tick sees it and does not cycle
    ASSERT_TRUE(waitFor([&] { return dayLog().contains(QStringLiteral("窗口未由本机启用")); }))
        << QDir(path("host/Log")).entryList().join(' ').toStdString();
    start(b, "B", {"action ACT_PY_PYDY00", "wait 12"});
    ASSERT_TRUE(waitHolder(QStringLiteral("PY-B")));

    const ShellRun ra = finishShell(a);
    ASSERT_FALSE(ra.crashed) << ra.all();
    EXPECT_EQ(ra.exitCode, 0) << ra.all();
    EXPECT_FALSE(b.waitForFinished(0)) << "B ended before A";
    EXPECT_EQ(window("JQMC00"), QStringLiteral("PY-B"));
    EXPECT_EQ(window("ZT0000"), QStringLiteral("0"));
    const ShellRun rb = finishShell(b);
    ASSERT_FALSE(rb.crashed) << rb.all();
    EXPECT_EQ(rb.exitCode, 0) << rb.all();
    EXPECT_EQ(window("ZT0000"), QStringLiteral("2"));
    expectEachPrintedOnce();
}

}  // namespace
