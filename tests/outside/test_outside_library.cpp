// The outside-library loader with a real library in the host folder: every
// outcome on the worker and on the window's thread, the library freed after
// each call, file names in any letter case and only from the host folder, a
// hung call (timeout, then busy at once, then its late answer logged), and
// the write-transaction check on entry.
#include "OutsideFixture.h"

#include "host/ModuleState.h"
#include "host/uDLLDM.h"

#include <dlfcn.h>

using namespace mzpy;

namespace {

OutsideResult callProbe(const QString &library, OutsideThread thread = OutsideThread::Worker,
                        const QByteArray &entry = "OutsideProbe", const QString &lane = QString())
{
    OutsideCall call;
    call.library = library;
    call.entry = entry;
    call.thread = thread;
    call.lane = lane;
    const QByteArray text = "abc";
    return CallOutsideLibrary(call, [text](QFunctionPointer f) {
        return QVariant(reinterpret_cast<int (*)(const char *)>(f)(text.constData()));
    });
}

const char *threadName(OutsideThread thread)
{
    return thread == OutsideThread::Worker ? "worker" : "main";
}

}  // namespace

TEST_F(OutsideTest, EachOutcomeOnBothThreadsAndTheLibraryFreedAfterEachCall)
{
    enum Setup { Nothing, NotALibrary, Probe };
    const struct {
        const char *name;
        Setup setup;
        QByteArray ini;
        QByteArray entry;
        OutsideOutcome outcome;
        int value;             // Returned only
        const char *errorText; // contained in errorText
    } cases[] = {
        {"missing file", Nothing, "", "OutsideProbe", OutsideOutcome::Missing, 0, "找不到文件"},
        {"not a library", NotALibrary, "", "OutsideProbe", OutsideOutcome::LoadError, 0, ".so"},
        {"missing export", Probe, "", "NoSuchEntry", OutsideOutcome::Missing, 0, "找不到函数 NoSuchEntry"},
        {"answers false", Probe, "mode=false\n", "OutsideProbe", OutsideOutcome::Returned, 0, ""},
        {"raises an error", Probe, "mode=throw\ntext=打印机缺纸\n", "OutsideProbe", OutsideOutcome::CallError, 0,
         "打印机缺纸"},
        {"answers", Probe, "", "OutsideProbe", OutsideOutcome::Returned, 7, ""},
        {"slow but in time", Probe, "delay_ms=300\n", "OutsideProbe", OutsideOutcome::Returned, 7, ""},
    };
    int n = 0;
    for (const auto &c : cases) {
        for (OutsideThread thread : {OutsideThread::Worker, OutsideThread::Window}) {
            SCOPED_TRACE(std::string(c.name) + " on " + threadName(thread));
            const QString base = QStringLiteral("Probe") + QString::number(++n);
            if (c.setup == NotALibrary)
                env->writeFile(base + QStringLiteral(".so"), "MZ this is not a shared library");
            if (c.setup == Probe) {
                install(base + QStringLiteral(".so"));
                behave(base, c.ini);
            }
            const OutsideResult r = callProbe(base + QStringLiteral(".dll"), thread, c.entry);

            EXPECT_EQ(int(r.outcome), int(c.outcome)) << OutsideOutcomeText(r.outcome).toStdString();
            EXPECT_TRUE(r.errorText.contains(QString::fromUtf8(c.errorText))) << r.errorText.toStdString();
            if (r.returned()) {
                EXPECT_EQ(r.value.toInt(), c.value);
            }
            const bool reached = c.setup == Probe && c.entry == "OutsideProbe";
            const QList<QStringList> records = calls(base);
            ASSERT_EQ(records.size(), reached ? 2 : 0);
            if (reached) {
                EXPECT_EQ(records[0].value(2), QString::fromLatin1(threadName(thread)));
            }
            EXPECT_FALSE(mapped(host(base + QStringLiteral(".so"))));
            EXPECT_FALSE(OutsideLibraryBusy(base + QStringLiteral(".dll")));
            // Every outcome but an answer is logged under the library's name; nothing is shown.
            const QString logged = base + QStringLiteral(".dll ") + QString::fromLatin1(c.entry) + QStringLiteral(": ")
                + OutsideOutcomeText(c.outcome);
            EXPECT_EQ(logs().contains(logged), !r.returned()) << logged.toStdString();
            if (!r.returned()) {
                EXPECT_TRUE(QFile::exists(host(QStringLiteral("Log/") + base)));
            }
            EXPECT_TRUE(prompts->entries.isEmpty());
        }
    }
}

TEST_F(OutsideTest, FileNameInAnyLetterCaseAndOnlyFromTheHostFolder)
{
    install(QStringLiteral("oUtSiDePrObE.SO"));
    const OutsideResult found = callProbe(QStringLiteral("OutsideProbe.DLL"));
    EXPECT_TRUE(found.returned());
    EXPECT_EQ(arrivals(QStringLiteral("oUtSiDePrObE")), 1);
    EXPECT_EQ(OutsideLibraryPath(QStringLiteral("outsideprobe.dll")), host(QStringLiteral("oUtSiDePrObE.SO")));

    // The built probe is on this process's library search path: a bare name
    // finds it. The loader must not, with no copy in the host folder.
    ASSERT_TRUE(QFile::remove(host(QStringLiteral("oUtSiDePrObE.SO"))));
    void *onSearchPath = dlopen("OutsideProbe.so", RTLD_NOW);
    ASSERT_NE(onSearchPath, nullptr) << "the test's premise: the probe is on the search path";
    dlclose(onSearchPath);
    const OutsideResult missing = callProbe(QStringLiteral("OutsideProbe.dll"));
    EXPECT_EQ(int(missing.outcome), int(OutsideOutcome::Missing));
    EXPECT_EQ(arrivals(QStringLiteral("oUtSiDePrObE")), 1);
}

TEST_F(OutsideTest, HungCallTimesOutThenIsBusyUntilItsLateAnswerIsLogged)
{
    env->writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\nJK_TIMEOUT=1\r\n");
    install(QStringLiteral("Hang.so"));
    install(QStringLiteral("Other.so"));
    behave(QStringLiteral("Hang"), "mode=hang\nms=3000\n");
    const QString lane = QStringLiteral("shared");

    const OutsideResult timedOut = callProbe(QStringLiteral("Hang.dll"), OutsideThread::Worker, "OutsideProbe", lane);
    EXPECT_EQ(int(timedOut.outcome), int(OutsideOutcome::Timeout));
    // Back while the call still runs: arrived, not returned, never unloaded.
    EXPECT_EQ(calls(QStringLiteral("Hang")).size(), 1);
    EXPECT_TRUE(OutsideLibraryBusy(QStringLiteral("Hang.dll")));
    EXPECT_TRUE(mapped(host(QStringLiteral("Hang.so"))));
    EXPECT_TRUE(logs().contains(QStringLiteral("Hang.dll OutsideProbe: 超时")));

    // The next call to it fails at once, without reaching the library.
    const OutsideResult busy = callProbe(QStringLiteral("hang.DLL"), OutsideThread::Window);
    EXPECT_EQ(int(busy.outcome), int(OutsideOutcome::Busy));
    EXPECT_EQ(arrivals(QStringLiteral("Hang")), 1);
    EXPECT_TRUE(logs().contains(QStringLiteral("hang.DLL OutsideProbe: 忙")));

    // Another library of the same lane is not stuck behind the hung call.
    const OutsideResult other = callProbe(QStringLiteral("Other.dll"), OutsideThread::Worker, "OutsideProbe", lane);
    EXPECT_TRUE(other.returned());
    EXPECT_EQ(other.value.toInt(), 7);

    // The hung call returns: its answer is logged, the library freed, the next call works.
    ASSERT_TRUE(waitUntil([&] { return logs().contains(QStringLiteral("超时后返回")); }));
    EXPECT_TRUE(logs().contains(QStringLiteral("Hang.dll OutsideProbe: 已返回: 7")));
    EXPECT_FALSE(OutsideLibraryBusy(QStringLiteral("Hang.dll")));
    EXPECT_FALSE(mapped(host(QStringLiteral("Hang.so"))));
    behave(QStringLiteral("Hang"), "mode=ok\n");
    const OutsideResult again = callProbe(QStringLiteral("Hang.dll"), OutsideThread::Worker, "OutsideProbe", lane);
    EXPECT_TRUE(again.returned());
    EXPECT_EQ(again.value.toInt(), 7);
    EXPECT_EQ(arrivals(QStringLiteral("Hang")), 2);
    EXPECT_TRUE(prompts->entries.isEmpty());
}

TEST_F(OutsideTest, CallWithAWriteTransactionOpenIsReported)
{
    install(QStringLiteral("OutsideProbe.so"));
    auto *dm = new TDLLDM(env->db());
    Module().dataModule = dm;
    dm->connection().execute(QStringLiteral("update BM_CKBM00 set ZT0000 = ZT0000 where 1 = 0"));
    ASSERT_TRUE(WriteTransactionOpen());
    {
        RuleReports rule;
        EXPECT_TRUE(callProbe(QStringLiteral("OutsideProbe.dll")).returned());
        ASSERT_EQ(rule.reports.size(), 1);
        EXPECT_TRUE(rule.reports[0].contains(QStringLiteral("外部调用 OutsideProbe.dll"))) << rule.reports[0].toStdString();
    }
    dm->connection().rollback();
    {
        RuleReports rule;
        EXPECT_TRUE(callProbe(QStringLiteral("OutsideProbe.dll")).returned());
        EXPECT_TRUE(rule.reports.isEmpty());
    }
    Module().dataModule = nullptr;
    delete dm;
}
