// The price of running the automated pharmacy's light request on a worker
// thread: RequestLight for one prescription of the demo day through the real
// RssInterface.so (loaded and freed per call, the shelf file read and
// written, RCACCEPT updated and committed, the log lines written), (a) on
// the window's thread and (b) on its worker lane while the window waits.
// (b)/(a) is what the worker and the wait cost; the goal is at most 1.5.
//
//   build/bin/bench_lights --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "BenchSupport.h"
#include "DLL_MZPY_KTRB.h"
#include "HostParamsBuilder.h"

#include "common/Env.h"
#include "common/Prompts.h"
#include "host/uBaseDLLForm.h"
#include "interfaces/RssLights.h"
#include "workstation/UnitPY_MZPYXT.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

using namespace mzpy;
using namespace bench;

namespace {

QString g_serial;

void BM_RequestLight(benchmark::State &state)
{
    const OutsideThread thread = state.range(0) == 1 ? OutsideThread::Worker : OutsideThread::Window;
    for (auto _ : state) {
        if (RequestLight(g_serial, thread) != QLatin1String("1"))
            state.SkipWithError("no light");
    }
}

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
    g_serial = one(QStringLiteral("select CFLSH0 from YF_CFDL00 where PHRQ00='") + today
                   + QStringLiteral("' and ZT0000='1' order by CFLSH0 limit 1"));
    const QString window = one(QStringLiteral("select FYCKBH from YF_CFDL00 where CFLSH0='") + g_serial + QStringLiteral("'"));
    const QString pyWindow = one(QStringLiteral("select PYCKBH from YF_CFDL00 where CFLSH0='") + g_serial + QStringLiteral("'"));
    const QString dept = one(QStringLiteral("select YFBMBH from YF_CFDL00 where CFLSH0='") + g_serial + QStringLiteral("'"));
    std::printf("prescription %s, windows %s/%s\n", qPrintable(g_serial), qPrintable(pyWindow), qPrintable(window));

    const QString hostDir = dir.path() + QStringLiteral("/");
    setHostDir(hostDir);
    qputenv("MZPY_HOST_DIR", QFile::encodeName(hostDir));
    if (!QFile::link(QCoreApplication::applicationDirPath() + QStringLiteral("/RssInterface.so"),
                     hostDir + QStringLiteral("RssInterface.so"))) {
        std::fprintf(stderr, "RssInterface.so not found beside the benchmark\n");
        return 1;
    }
    QFile ini(dir.filePath(QStringLiteral("Login.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write("[MZPY]\r\nCKBH_PY=" + pyWindow.toLatin1() + "\r\nCKBH_FY=" + window.toLatin1() + "\r\n");
    ini.close();
    setPromptService(std::make_shared<RecordingPromptService>());
    HostParamsBuilder host;
    host.operatorInfo(1001, QStringLiteral("K1001"), QStringLiteral("药师"))
        .department(dept.toInt(), QStringLiteral("药房"))
        .machine(QStringLiteral("BENCH"));
    QWidget page;
    page.resize(1400, 900);
    ShowDLLNormalForm(&app, &page, g_db, "ACT_PY_MZPYXT", "", host.params());
    TfrmPY_MZPYXT *form = nullptr;
    for (TBaseDLLForm *f : LiveForms())
        form = form ? form : qobject_cast<TfrmPY_MZPYXT *>(f);
    if (!form) {
        std::fprintf(stderr, "no workstation\n");
        return 1;
    }
    form->tmrRefresh->stop();
    form->tmrWindow->stop();
    QCoreApplication::processEvents();

    BENCHMARK(BM_RequestLight)->ArgName("worker")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const QString written = one(QStringLiteral("select LZH000 from RCACCEPT where CFLSH0='") + g_serial + QStringLiteral("'"));
    std::printf("RCACCEPT.LZH000 of %s: %s\n", qPrintable(g_serial), qPrintable(written));
    OperateDllNormalForm(0, 2, "");
    setPromptService(nullptr);
    hisdb::close(g_db);
    return 0;
}
