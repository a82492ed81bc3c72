// hispeers --host-dir DIR --port N: the hospital's network parties on
// 127.0.0.1 (see PeerServer.h). Prints the port it listens on as its first
// line, then serves until it is stopped.
#include "PeerServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The hospital's network parties on 127.0.0.1. POST /his (the platform gateway, by eventid: "
        "MZPY_ALPY_0001/0002 machine, PDJH_Shout/PDJH_WaitingList queue, YF_ZY_QYXX info, SAVESJFYR shared), "
        "POST /writeoff (the drug write-off; /redirect/writeoff answers 307 to it), GET /screen (what they "
        "received). Each party reads standins/<party>.ini under the host folder per request (mode=ok|refuse|"
        "error|garbage|hang, delay_ms) and appends each request to standins/<party>.calls.jsonl."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("host-dir"), QStringLiteral("The host folder."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("The port; 0 = any free port."), QStringLiteral("N"),
                      QStringLiteral("0")});
    parser.process(app);
    if (!parser.isSet(QStringLiteral("host-dir"))) {
        std::fprintf(stderr, "hispeers: --host-dir is required\n");
        return 2;
    }
    hispeers::PeerServer server(QDir(parser.value(QStringLiteral("host-dir"))).absolutePath());
    server.addRegisteredParties();
    if (!server.listen(quint16(parser.value(QStringLiteral("port")).toUInt()))) {
        std::fprintf(stderr, "hispeers: cannot listen on 127.0.0.1:%s\n", qPrintable(parser.value(QStringLiteral("port"))));
        return 1;
    }
    std::printf("%u\n", unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}
