// The report printing bridge with the probe installed as the two report
// libraries: the exact parameter text of each request as the library
// receives it (GBK), printing on the worker and preview/design on the
// window's thread, every failure as a result (never a box of its own) and the
// box a user command shows for it, and a hanging print bounded by FRPT_TIMEOUT.
#include "OutsideFixture.h"

#include "host/ModuleState.h"
#include "host/ReportBridge.h"
#include "host/WorkstationConfig.h"
#include "host/uDLLDM.h"

using namespace mzpy;

namespace {

// The module's surroundings a report request reads: the data module on the
// test's connection, the host's report context, the issuing window.
class ReportBridgeTest : public OutsideTest {
protected:
    // The data module must be registered before any request, because a request reads its
    // connection; the probe records that connection as "db". The report context 77 reaches the
    // library unchanged. The window number "03" becomes the third piece of the kind 0 and kind 2
    // parameter text.
    void SetUp() override
    {
        OutsideTest::SetUp();
        dm = new TDLLDM(env->db());
        Module().dataModule = dm;
        params.reportContext = 77;
        Module().hostParams = &params;
        Config().CKBH_FY = QStringLiteral("03");
    }
    // Settings are cleared in reverse order of SetUp. The wait for the report library to stop
    // being busy comes before the data module is unregistered and freed, so a call that timed out
    // in the test body is not left running after its module is gone.
    void TearDown() override
    {
        Config().CKBH_FY.clear();
        Module().hostParams = nullptr;
        waitUntil([] { return !OutsideLibraryBusy(kMzpyReportLibrary); });
        Module().dataModule = nullptr;
        delete dm;
        OutsideTest::TearDown();
    }
    // Owned by the fixture. It is created in SetUp and deleted in TearDown only after Module() no
    // longer points at it.
    TDLLDM *dm = nullptr;
    HisHostParams params{};
};

}  // namespace

// Each case is checked at both ends. The request builder must produce the expected parameter text,
// and the probe must record that same text after it has crossed to the library as GBK and been
// decoded back. The second library is installed in lower case while requests name it in its own
// case.
TEST_F(ReportBridgeTest, EachRequestReachesItsLibraryWithItsExactParameterText)
{
    install(QStringLiteral("DLL_MZPY_FRPT.so"));
    install(QStringLiteral("dll_yf_frpt.so"));
    const QString S = QStringLiteral("20250305000123");
    // Printing ("P") arrives on the worker thread, while preview ("V") and design ("D") arrive on
    // the window's thread. Kind 0 appends the window "03" and "Y". The flagged kind 1 leaves an
    // empty piece before its "Y", giving "P|20250305000123||Y".
    const struct {
        const char *name;
        ReportRequest request;
        const char *library;  // base name of the probe's records
        int kind;
        QString params;
        const char *thread;
    } cases[] = {
        {"kind 0", ReportKind0(QStringLiteral("P"), S), "DLL_MZPY_FRPT", 0, "P|" + S + "|03|Y", "worker"},
        {"kind 1 preview", ReportKind1(QStringLiteral("V"), S), "DLL_MZPY_FRPT", 1, "V|" + S, "main"},
        {"kind 1 with flag", ReportKind1Flagged(QStringLiteral("P"), S), "DLL_MZPY_FRPT", 1, "P|" + S + "||Y", "worker"},
        {"kind 2", ReportKind2(QStringLiteral("P"), S), "DLL_MZPY_FRPT", 2, "P|" + S + "|03", "worker"},
        {"kind 3", ReportForSerial(3, QStringLiteral("P"), S), "DLL_MZPY_FRPT", 3, "P|" + S, "worker"},
        {"kind 0 by number", ReportForSerial(0, QStringLiteral("P"), S), "DLL_MZPY_FRPT", 0, "P|" + S + "|03|Y", "worker"},
        {"kind 2 by number", ReportForSerial(2, QStringLiteral("P"), S), "DLL_MZPY_FRPT", 2, "P|" + S + "|03", "worker"},
        {"kind 7 design", ReportForSerial(7, QStringLiteral("D"), S), "DLL_MZPY_FRPT", 7, "D|" + S, "main"},
        {"kind 5",
         ReportKind5({QStringLiteral("P"), QStringLiteral("20250301"), QStringLiteral("08:00:00"),
                      QStringLiteral("20250305"), QStringLiteral("18:00:00"), QStringLiteral("1")}),
         "DLL_MZPY_FRPT", 5, QStringLiteral("P|20250301|08:00:00|20250305|18:00:00|1"), "worker"},
        {"kind 11", ReportKind11(QStringLiteral("P"), S, QStringLiteral("全成分"), QStringLiteral("2")), "DLL_MZPY_FRPT",
         11, "P|" + S + QStringLiteral("|全成分|2"), "worker"},
        {"kind 13", ReportKind13(QStringLiteral("P"), QStringLiteral("L0001|0|1|标签打印机")), "dll_yf_frpt", 13,
         QStringLiteral("P|L0001|0|1|标签打印机"), "worker"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request.params, c.params);
        const QString base = QString::fromLatin1(c.library);
        // The probe appends two records per call, an arrival and a return. Counting first lets
        // each case find its own arrival at index `before`, even though cases share a library.
        const int before = calls(base).size();
        const ReportResult r = PrintRequest(c.request);
        EXPECT_TRUE(r.ran);
        EXPECT_EQ(int(r.outcome), int(OutsideOutcome::Returned));
        EXPECT_TRUE(r.promptText().isEmpty());
        const QList<QStringList> records = calls(base);
        ASSERT_EQ(records.size(), before + 2);
        const QStringList arrival = records[before];
        EXPECT_EQ(arrival.value(1), QStringLiteral("ShowFR3PrintModalForm"));
        EXPECT_EQ(arrival.value(2), QString::fromLatin1(c.thread));
        EXPECT_EQ(arrival.value(3), QStringLiteral("77"));  // the host's report context
        EXPECT_EQ(arrival.value(4).toInt(), c.kind);
        EXPECT_EQ(arrival.value(5), QStringLiteral("db"));   // the module's connection
        EXPECT_EQ(arrival.value(6), c.params);               // decoded from GBK
    }
    EXPECT_TRUE(prompts->entries.isEmpty());
}

// The bridge turns every failure into a result and never prompts. ShowReportFailure then shows at
// most one error box per case. A missing library or missing export shows nothing. A load error
// shows the loader's text. A raised error shows the library's own text. A refusal (mode=false)
// still counts as not ran, but is not unavailable.
TEST_F(ReportBridgeTest, FailuresComeBackAsResultsAndAUserCommandShowsTheLibrarysText)
{
    enum Setup { Nothing, NotALibrary, NoExport, Probe };
    const struct {
        const char *name;
        Setup setup;
        QByteArray ini;
        const char *mode;
        OutsideOutcome outcome;
        bool unavailable;
        const char *shown;  // ShowError text of a user command ("" none; "*" the loader's text)
    } cases[] = {
        {"missing", Nothing, "", "P", OutsideOutcome::Missing, true, ""},
        {"missing, preview", Nothing, "", "V", OutsideOutcome::Missing, true, ""},
        {"not a library", NotALibrary, "", "P", OutsideOutcome::LoadError, true, "*"},
        {"no export", NoExport, "", "P", OutsideOutcome::Missing, true, ""},
        {"refuses", Probe, "mode=false\n", "P", OutsideOutcome::Returned, false, ""},
        {"raises an error", Probe, "mode=throw\ntext=打印机脱机\n", "P", OutsideOutcome::CallError, false, "打印机脱机"},
        {"raises an error in preview", Probe, "mode=throw\ntext=模板不存在\n", "V", OutsideOutcome::CallError, false,
         "模板不存在"},
    };
    const QString lib = QStringLiteral("DLL_MZPY_FRPT.so");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first means one case's library cannot carry into the next, so
        // "missing" really finds nothing.
        QFile::remove(host(lib));
        if (c.setup == NotALibrary)
            env->writeFile(lib, "not a library");
        if (c.setup == NoExport)
            install(lib, QStringLiteral("OutsideProbeNoReport.so"));
        if (c.setup == Probe)
            install(lib);
        // Written for every case, so a probe case never inherits the previous case's behaviour.
        // Clearing the prompts makes the count of one box apply to this case alone.
        behave(QStringLiteral("DLL_MZPY_FRPT"), c.ini);
        prompts->clear();

        // A kind 3 request by serial. The log line checked below repeats the kind and the
        // parameter text, here "报表打印(3, P|1234)".
        const ReportResult r = PrintRequest(ReportForSerial(3, QString::fromLatin1(c.mode), QStringLiteral("1234")));
        EXPECT_EQ(int(r.outcome), int(OutsideOutcome(c.outcome)));
        EXPECT_FALSE(r.ran);
        EXPECT_EQ(r.libraryUnavailable(), c.unavailable);
        EXPECT_TRUE(prompts->entries.isEmpty()) << "the bridge itself never prompts";
        EXPECT_TRUE(logs().contains(QStringLiteral("报表打印(3, ") + QString::fromLatin1(c.mode)
                                    + QStringLiteral("|1234)")));

        EXPECT_FALSE(ShowReportFailure(r));
        const QString shown = QString::fromUtf8(c.shown);
        if (shown.isEmpty()) {
            EXPECT_TRUE(prompts->entries.isEmpty());
            continue;
        }
        ASSERT_EQ(prompts->entries.size(), 1);
        EXPECT_EQ(prompts->entries[0].icon, int(icError));
        // "*" stands for the loader's error text. That text comes from the system and is not fixed
        // by the test, so it is compared with the result's own errorText.
        EXPECT_EQ(prompts->entries[0].text, shown == QLatin1String("*") ? r.errorText : shown);
        EXPECT_FALSE(prompts->entries[0].text.isEmpty());
    }
    // Every case writes to the same report log folder under Log/.
    EXPECT_TRUE(QFile::exists(host(QStringLiteral("Log/报表打印日志"))));
}

// The report call is bounded by FRPT_TIMEOUT, not JK_TIMEOUT. Under the 60 s general timeout the
// 3000 ms hang would simply finish. Under FRPT_TIMEOUT=1 it gives up at 1000 ms while the probe is
// still sleeping.
TEST_F(ReportBridgeTest, HangingPrintIsBoundedByFrptTimeoutThenBusyUntilItEnds)
{
    env->writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\nJK_TIMEOUT=60\r\nFRPT_TIMEOUT=1\r\n");
    install(QStringLiteral("DLL_MZPY_FRPT.so"));
    install(QStringLiteral("DLL_YF_FRPT.so"));
    behave(QStringLiteral("DLL_MZPY_FRPT"), "mode=hang\nms=3000\n");
    EXPECT_EQ(ReportTimeoutMs(), 1000);

    // A kind 1 request times out after about one second. The probe has its arrival but no return
    // record yet.
    const ReportResult timedOut = PrintRequest(ReportKind1(QStringLiteral("P"), QStringLiteral("1234")));
    EXPECT_EQ(int(timedOut.outcome), int(OutsideOutcome::Timeout));
    EXPECT_TRUE(timedOut.libraryUnavailable());
    EXPECT_TRUE(timedOut.promptText().startsWith(QStringLiteral("报表打印超时")));
    EXPECT_EQ(calls(QStringLiteral("DLL_MZPY_FRPT")).size(), 1);  // arrived, still running

    // Printing and previewing with the same library fail at once as busy.
    for (const QString &mode : {QStringLiteral("P"), QStringLiteral("V")}) {
        // Print and preview both fail at once as busy without reaching the library, so arrivals
        // stay at one. Each still carries text for a user command to show.
        const ReportResult busy = PrintRequest(ReportForSerial(3, mode, QStringLiteral("1234")));
        EXPECT_EQ(int(busy.outcome), int(OutsideOutcome::Busy));
        EXPECT_FALSE(busy.promptText().isEmpty());
    }
    EXPECT_EQ(arrivals(QStringLiteral("DLL_MZPY_FRPT")), 1);
    // The other report library prints meanwhile.
    EXPECT_TRUE(PrintRequest(ReportKind13(QStringLiteral("P"), QStringLiteral("L1|0|0|"))).ran);
    // The timeout and the busy results prompted nothing on their own.
    EXPECT_TRUE(prompts->entries.isEmpty());

    // The late return is logged, and that log names the original request, kind 1 with "P|1234".
    ASSERT_TRUE(waitUntil([&] { return logs().contains(QStringLiteral("超时后返回")); }));
    EXPECT_TRUE(logs().contains(QStringLiteral("报表打印(1, P|1234)")));
    // Once the hang has ended, the library is no longer busy: the next request reaches it and
    // arrivals rise to two.
    behave(QStringLiteral("DLL_MZPY_FRPT"), "mode=ok\n");
    const ReportResult again = PrintRequest(ReportForSerial(3, QStringLiteral("P"), QStringLiteral("1234")));
    EXPECT_TRUE(again.ran);
    EXPECT_EQ(arrivals(QStringLiteral("DLL_MZPY_FRPT")), 2);
}
