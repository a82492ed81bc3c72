// The platform gateway's price: one request to the peers (PeerServer on its
// own thread) through (a) reqHisService called directly from a library
// loaded once, and (b) TBaseHisServiceInteface::Send, which loads and frees
// the library per call and runs it on a worker thread while the caller
// waits. (b)/(a) is what the module's safety costs per call.
//
//   build/bin/bench_gateway --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "PeerServer.h"

#include "common/Env.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "interfaces/HisServiceGateway.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <dlfcn.h>

namespace {

// Set in main to the temporary host folder, into which HisService.so is copied.
// BM_Direct_LoadedOnce loads the library from there.
QTemporaryDir *g_dir = nullptr;
hispeers::PeerThread *g_peers = nullptr;
// The fields shared by both paths. The direct call appends eventid, UserId and DeptId itself,
// using the same values main puts in Session (1001, 101) and the gateway gets through SetEventId.
const QByteArray kRequest = "<CJBM00></CJBM00><JKCJBM>02</JKCJBM><FYCKBH>3</FYCKBH><CZYXKH>K1001</CZYXKH>"
                            "<CFLSH0>1000000000000005</CFLSH0>";

void BM_Direct_LoadedOnce(benchmark::State &state)
{
    const QByteArray path = QFile::encodeName(g_dir->filePath(QStringLiteral("HisService.so")));
    // Loaded once, outside the timed loop, so each iteration pays only for the call.
    void *handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        state.SkipWithError("cannot load HisService.so");
        return;
    }
    using Req = int (*)(const char *, char *, int);
    auto req = reinterpret_cast<Req>(dlsym(handle, "reqHisService"));
    const QByteArray request = kRequest + "<eventid>PDJH_Shout</eventid><UserId>1001</UserId><DeptId>101</DeptId>";
    // The buffer is one byte longer than the 40960 passed to the call.
    QByteArray buffer(40961, '\0');
    for (auto _ : state) {
        const int r = req(request.constData(), buffer.data(), 40960);
        if (r != 0)
            state.SkipWithError("call failed");
    }
    dlclose(handle);
}

void BM_Send_PerCallLoadOnWorker(benchmark::State &state)
{
    // The gateway is built and given its event id once. Each Send inside the loop then covers
    // everything the file's opening comment lists.
    mzpy::TBaseHisServiceInteface gateway{QString()};
    gateway.SetEventId(QStringLiteral("PDJH_Shout"));
    const QString body = QString::fromLatin1(kRequest);
    for (auto _ : state) {
        if (!gateway.Send(body, false))
            state.SkipWithError(gateway.ErrorText().toUtf8().constData());
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    g_dir = &dir;
    const QString host = dir.path() + QLatin1Char('/');
    mzpy::setHostDir(host);
    qputenv("MZPY_HOST_DIR", QFile::encodeName(host));
    mzpy::setPromptService(std::make_shared<mzpy::RecordingPromptService>());
    mzpy::Session().operatorId = 1001;
    mzpy::Session().departmentId = 101;
    // A failed copy ends the program with 1 before any peers start.
    if (!QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/HisService.so"),
                     host + QStringLiteral("HisService.so"))) {
        std::fprintf(stderr, "HisService.so not found beside the benchmark\n");
        return 1;
    }
    // The peers serve on their own thread for the program's life. Their /his address is written as
    // the url line of standins/HisService.ini.
    hispeers::PeerThread peers(host);
    g_peers = &peers;
    QDir().mkpath(host + QStringLiteral("standins"));
    QFile ini(host + QStringLiteral("standins/HisService.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write(QStringLiteral("url=%1\n").arg(peers.url(QStringLiteral("/his"))).toUtf8());
    ini.close();

    benchmark::Initialize(&argc, argv);
    BENCHMARK(BM_Direct_LoadedOnce)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_Send_PerCallLoadOnWorker)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The prompt service and host folder are reset once the benchmarks are done.
    mzpy::setPromptService(nullptr);
    mzpy::setHostDir(QString());
    return 0;
}
