// The unattended print station on the demo day: one cycle over 200 waiting
// prescriptions of one window, with the real report library writing no
// files (pdf=N) and writing every PDF (pdf=Y), against the raw baseline of
// the same state changes stepped through sqlite3 (the print mark and the
// print counter, two commits per prescription). The queue is put back
// before each run, outside the timing.
//
//   bench_printstation [--benchmark_repetitions=N]
//
// Prints prescriptions per second for each, and the ratios to the baseline.
#include "BenchSupport.h"
#include "DLL_MZPY_KTRB.h"
#include "HostParamsBuilder.h"

#include "common/Env.h"
#include "common/Prompts.h"
#include "hisdb/hisdb.h"
#include "hisdb/seed.h"
#include "host/uBaseDLLForm.h"
#include "host/uDLLDM.h"
#include "printstation/UnitPY_PYDY00.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace mzpy;
using namespace bench;

namespace {

// Main stops unless exactly this many serials are found, and both benchmarks count kQueue
// prescriptions per iteration for their rate.
constexpr int kQueue = 200;

// Set in main to the first live form that is a TfrmPY_PYDY00; main exits before any benchmark runs
// while it is still null.
TfrmPY_PYDY00 *g_station = nullptr;
// g_hostDir ends with a slash because file names are appended to it directly, as in g_hostDir +
// "Print".
QString g_hostDir, g_window, g_dept;
// Joined with commas straight into IN lists, so the serials go into the SQL as the bare CFLSH0
// values main read.
QStringList g_serials;

// The window's queue holds exactly the chosen prescriptions, waiting and
// never printed, and the print folder is empty.
void resetQueue()
{
    // Clearing the print date and time along with the status gives every run the same starting
    // rows; rows outside g_serials keep what main set.
    exec(QStringLiteral("update YF_CFDL00 set ZT0000='0', DYRQ00=null, DYSJ00=null where CFLSH0 in (")
         + g_serials.join(QLatin1Char(',')) + QStringLiteral(")"));
    QDir(g_hostDir + QStringLiteral("Print")).removeRecursively();
    QFile::remove(g_hostDir + QStringLiteral("standins/DLL_MZPY_FRPT.calls.jsonl"));
}

// Rewrites the ini with only the mode and pdf lines; mkpath comes first since the folder may not
// exist yet, and the file closes when ini leaves scope.
void setPdf(bool pdf)
{
    QDir().mkpath(g_hostDir + QStringLiteral("standins"));
    QFile ini(g_hostDir + QStringLiteral("standins/DLL_MZPY_FRPT.ini"));
    ini.open(QIODevice::WriteOnly | QIODevice::Truncate);
    ini.write(pdf ? "mode=ok\npdf=Y\n" : "mode=ok\npdf=N\n");
}

// Counts the chosen prescriptions still at status '0'; cycle treats any nonzero count as a failed
// run.
int waitingCount()
{
    return one(QStringLiteral("select count(*) from YF_CFDL00 where ZT0000='0' and CFLSH0 in (") + g_serials.join(QLatin1Char(','))
               + QStringLiteral(")"))
        .toInt();
}

// One cycle of the real station over the whole queue.
void cycle(benchmark::State &state, bool pdf)
{
    setPdf(pdf);
    for (auto _ : state) {
        // The reset is untimed, so only PrintCycle is measured; 1001 is the operator number main
        // gives the host parameters.
        state.PauseTiming();
        resetQueue();
        state.ResumeTiming();
        g_station->PrintCycle(QStringLiteral("1001"));
        state.PauseTiming();
        // A cycle that leaves even one prescription waiting marks the benchmark as an error, and
        // the reporter then drops its rate.
        if (waitingCount() != 0)
            state.SkipWithError("the cycle left prescriptions waiting");
        state.ResumeTiming();
    }
    // kIsRate divides by the measured time, which leaves out the paused parts: 200 prescriptions
    // in one iteration of 4 s give 50 prescriptions/s.
    state.counters["prescriptions/s"] = benchmark::Counter(double(kQueue) * state.iterations(), benchmark::Counter::kIsRate);
}
void BM_Cycle(benchmark::State &state)
{
    const bool pdf = state.range(0) != 0;
    state.SetLabel(pdf ? "pdf=Y" : "pdf=N");
    cycle(state, pdf);
}

// The same state changes through sqlite3 directly: the print mark (queue
// entry and dispenser) committed, then the print counters committed.
void BM_Raw_StateChanges(benchmark::State &state)
{
    // Prepared once before the loop and reused for every prescription, each reset after its step
    // so it can be bound and run again.
    sqlite3_stmt *mark = nullptr, *dispenser = nullptr, *counters = nullptr;
    sqlite3_prepare_v2(g_db, "update YF_CFDL00 set ZT0000='1', DYRQ00=?, DYSJ00=? where CFLSH0=? and ZT0000='0'", -1, &mark, nullptr);
    sqlite3_prepare_v2(g_db, "update YF_MZCF00 set PFR000=? where CFLSH0=?", -1, &dispenser, nullptr);
    sqlite3_prepare_v2(g_db, "update YF_MZCF00 set CFBDCS=ifnull(CFBDCS,0)+1, DYCS00=ifnull(DYCS00,0)+1 where CFLSH0=?", -1,
                       &counters, nullptr);
    QVector<QByteArray> serials;
    for (const QString &s : g_serials)
        serials << s.toLatin1();
    for (auto _ : state) {
        state.PauseTiming();
        resetQueue();
        state.ResumeTiming();
        for (const QByteArray &s : serials) {
            exec(QStringLiteral("begin immediate"));
            sqlite3_bind_text(mark, 1, "20250305", -1, SQLITE_STATIC);
            sqlite3_bind_text(mark, 2, "10:00:00", -1, SQLITE_STATIC);
            sqlite3_bind_text(mark, 3, s.constData(), -1, SQLITE_STATIC);
            // Only rows still at '0' change, so without resetQueue before each iteration the mark
            // would find nothing to change.
            sqlite3_step(mark);
            sqlite3_reset(mark);
            sqlite3_bind_int(dispenser, 1, 1001);
            sqlite3_bind_text(dispenser, 2, s.constData(), -1, SQLITE_STATIC);
            sqlite3_step(dispenser);
            sqlite3_reset(dispenser);
            exec(QStringLiteral("commit"));
            exec(QStringLiteral("begin immediate"));
            sqlite3_bind_text(counters, 1, s.constData(), -1, SQLITE_STATIC);
            // ifnull starts a null counter from 0; resetQueue does not clear these columns, so
            // they keep growing across iterations and benchmarks.
            sqlite3_step(counters);
            sqlite3_reset(counters);
            exec(QStringLiteral("commit"));
        }
    }
    sqlite3_finalize(mark);
    sqlite3_finalize(dispenser);
    sqlite3_finalize(counters);
    state.counters["prescriptions/s"] = benchmark::Counter(double(kQueue) * state.iterations(), benchmark::Counter::kIsRate);
}

// Prints each benchmark's rate and its ratio to the raw baseline.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps the rate of each plain iteration run without an error; aggregate rows fail the
    // RT_Iteration check, so with repetitions each repetition adds its own entry.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration)
                continue;
            const auto it = r.counters.find("prescriptions/s");
            if (it != r.counters.end())
                m_rates.push_back({r.benchmark_name(), it->second.value});
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // raw stays 0 when no Raw run was kept, and then no ratio is printed; with several names
        // containing "Raw" the last one wins.
        double raw = 0;
        for (const auto &[name, rate] : m_rates)
            if (name.find("Raw") != std::string::npos)
                raw = rate;
        // Each line shows raw divided by this rate: raw 2000/s against 100/s prints "raw/this
        // 20.0", and the raw line itself prints 1.0.
        for (const auto &[name, rate] : m_rates)
            std::printf("%-32s %8.1f prescriptions/s%s\n", name.c_str(), rate,
                        raw > 0 ? qPrintable(QStringLiteral("   raw/this %1").arg(raw / rate, 0, 'f', 1)) : "");
    }

private:
    std::vector<std::pair<std::string, double>> m_rates;
};

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    QDateTime fixed;
    if (!bench::openDemoDay(dir, &fixed))
        return 1;
    const QString today = fixed.toString(QStringLiteral("yyyyMMdd"));
    // the busiest dispensing window of the day; its queue becomes 200
    // prescriptions of today, everything else on it printed already
    g_window = one(QStringLiteral("select PYCKBH from YF_CFDL00 where PHRQ00='") + today
                   + QStringLiteral("' group by PYCKBH order by count(*) desc limit 1"));
    g_dept = one(QStringLiteral("select BMBH00 from BM_CKBM00 where CKBH00=") + g_window);
    // The where clause has no date, so every waiting prescription of the window on any day is
    // marked printed at 08:00:00 today; only the serials resetQueue puts back are left waiting.
    exec(QStringLiteral("update YF_CFDL00 set ZT0000='1', DYRQ00='") + today
         + QStringLiteral("', DYSJ00='08:00:00' where ZT0000='0' and PYCKBH=") + g_window);
    // The first 200 of today's prescriptions at this window and department, in serial order.
    g_serials = column(QStringLiteral("select CFLSH0 from YF_CFDL00 where PYCKBH=") + g_window + QStringLiteral(" and PHRQ00='")
                       + today + QStringLiteral("' and YFBMBH=") + g_dept
                       + QStringLiteral(" order by CFLSH0 limit ") + QString::number(kQueue));
    if (g_serials.size() != kQueue) {
        std::fprintf(stderr, "window %s has %d prescriptions today\n", qPrintable(g_window), int(g_serials.size()));
        return 1;
    }
    exec(QStringLiteral("update BM_CKBM00 set ZT0000='2', JQMC00=null where CKBH00=") + g_window);

    g_hostDir = dir.path() + QStringLiteral("/host/");
    QDir().mkpath(g_hostDir);
    setHostDir(g_hostDir);
    // Looked for beside the executable and linked, not copied, into the host folder under the same
    // name; a failed link ends the run.
    const QString lib = QCoreApplication::applicationDirPath() + QStringLiteral("/DLL_MZPY_FRPT.so");
    if (!QFile::link(lib, g_hostDir + QStringLiteral("DLL_MZPY_FRPT.so"))) {
        std::fprintf(stderr, "no report library at %s\n", qPrintable(lib));
        return 1;
    }
    qputenv("MZPY_HOST_DIR", g_hostDir.toLocal8Bit());
    QFile ini(g_hostDir + QStringLiteral("Login.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write("[MZPY]\r\nCKBH_PY=" + g_window.toLatin1() + "\r\nCKBH_PY_SXMS=3600\r\n");
    ini.close();
    setPromptService(std::make_shared<RecordingPromptService>());
    HostParamsBuilder host;
    host.operatorInfo(1001, QStringLiteral("K1001"), QStringLiteral("药师"))
        .department(g_dept.toInt(), QStringLiteral("药房"))
        .machine(QStringLiteral("BENCH"));
    QWidget page;
    page.resize(1400, 900);
    page.show();
    ShowDLLNormalForm(&app, &page, g_db, "ACT_PY_PYDY00", "", host.params());
    // qobject_cast yields null for other form types, so the first matching form is kept and later
    // ones are ignored.
    for (TBaseDLLForm *f : LiveForms())
        g_station = g_station ? g_station : qobject_cast<TfrmPY_PYDY00 *>(f);
    if (!g_station) {
        std::fprintf(stderr, "no print station on window %s\n", qPrintable(g_window));
        return 1;
    }
    // Both form timers are stopped so neither fires during the runs; processEvents then handles
    // events already queued.
    g_station->tmrPrint->stop();
    g_station->tmrRefresh->stop();
    QCoreApplication::processEvents();
    std::printf("window %s (department %s), %d prescriptions in the queue\n", qPrintable(g_window), qPrintable(g_dept),
                kQueue);

    // One iteration per run since each cycle needs a fresh queue, and real time so that waiting on
    // the disk counts.
    BENCHMARK(BM_Raw_StateChanges)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_Cycle)->ArgName("pdf")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    OperateDllNormalForm(0, 2, "");
    hisdb::close(g_db);
    return 0;
}
