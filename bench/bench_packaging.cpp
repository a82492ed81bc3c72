// The packaging machine client's price: GetPreint to the iron party
// (PeerServer on its own thread) through (a) a bare POST of its envelope on
// the calling thread, and (b) TIronClient::GetPreint, which fetches the
// service description and binds anew per call, on a short-lived worker
// thread. (b)/(a) is what binding per call and the worker cost.
//
//   build/bin/bench_packaging --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "PeerServer.h"

#include "common/Env.h"
#include "common/Prompts.h"
#include "interfaces/PackagingMachine.h"

#include <QApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

hispeers::PeerThread *g_peers = nullptr;

const QByteArray kEnvelope =
    "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
    "<GetPreint xmlns=\"http://tempuri.org/\"><Presno>BY0001</Presno><windowno>03</windowno></GetPreint>"
    "</soap:Body></soap:Envelope>";

void BM_BarePost(benchmark::State &state)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(g_peers->url(QStringLiteral("/iron/Service.asmx")))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/xml; charset=utf-8"));
    request.setRawHeader("SOAPAction", "\"http://tempuri.org/GetPreint\"");
    for (auto _ : state) {
        QNetworkReply *reply = manager.post(request, kEnvelope);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        if (!reply->readAll().contains("<GetPreintResult>1<"))
            state.SkipWithError("no result");
        delete reply;
    }
}

void BM_Client(benchmark::State &state)
{
    mzpy::TIronClient client(g_peers->url(QStringLiteral("/iron/")), 5000);
    for (auto _ : state) {
        const mzpy::IronAnswer a = client.GetPreint(QStringLiteral("BY0001"), QStringLiteral("03"));
        if (a.result != QLatin1String("1"))
            state.SkipWithError(a.error.toUtf8().constData());
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString host = dir.path() + QLatin1Char('/');
    mzpy::setHostDir(host);
    mzpy::setPromptService(std::make_shared<mzpy::RecordingPromptService>());
    hispeers::PeerThread peers(host);
    g_peers = &peers;

    benchmark::Initialize(&argc, argv);
    BENCHMARK(BM_BarePost)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_Client)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    mzpy::setPromptService(nullptr);
    mzpy::setHostDir(QString());
    return 0;
}
