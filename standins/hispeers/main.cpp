// hispeers --host-dir DIR --port N: the hospital's network parties on
// 127.0.0.1 (see PeerServer.h). Prints the port it listens on as its first
// line, then serves until it is stopped.
#include "PeerServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>

namespace {

// One line per request the parties recorded under the host folder, in the
// order they arrived: seq, party, eventid or path, the elements.
int listRecords(const QString &hostDir)
{
    QList<QJsonObject> all;
    const QDir folder(hostDir + QStringLiteral("/standins"));
    for (const QString &file : folder.entryList({QStringLiteral("*.calls.jsonl")}, QDir::Files)) {
        const QString party = file.section(QLatin1Char('.'), 0, 0);
        if (party == QLatin1String("HisService") || party.startsWith(QLatin1String("DLL_")))
            continue;  // libraries, not network parties
        QFile f(folder.filePath(file));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : f.readAll().split('\n')) {
            QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.isEmpty())
                continue;
            o.insert(QStringLiteral("party"), party);
            all << o;
        }
    }
    std::sort(all.begin(), all.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QStringLiteral("order")).toInt() < b.value(QStringLiteral("order")).toInt();
    });
    for (const QJsonObject &o : all) {
        QStringList fields;
        for (const QJsonValue &p : o.value(QStringLiteral("pairs")).toArray())
            if (p.toArray().at(0).toString() != QLatin1String("eventid"))
                fields << p.toArray().at(0).toString() + QLatin1Char('=') + p.toArray().at(1).toString().left(60);
        if (fields.isEmpty())
            fields << o.value(QStringLiteral("body")).toString().left(160);
        const QString what = o.value(QStringLiteral("eventid")).toString().isEmpty()
                               ? o.value(QStringLiteral("path")).toString()
                               : o.value(QStringLiteral("eventid")).toString();
        const QString line = QStringLiteral("%1 %2 %3 [%4] %5")
                                 .arg(o.value(QStringLiteral("order")).toInt(), 3)
                                 .arg(o.value(QStringLiteral("party")).toString(), -8)
                                 .arg(what, -16)
                                 .arg(o.value(QStringLiteral("mode")).toString(), fields.join(QLatin1Char(' ')));
        std::printf("%s\n", line.toUtf8().constData());
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The hospital's network parties on 127.0.0.1. POST /his (the platform gateway, by eventid: "
        "MZPY_ALPY_0001/0002 machine, PDJH_Shout/PDJH_WaitingList queue, YF_ZY_QYXX info, SAVESJFYR shared; any other "
        "request carrying URL000 is posted on to that address and the answer relayed, 503 when that fails), "
        "POST /writeoff (the drug write-off; /redirect/writeoff answers 307 to it), GET /screen (what they "
        "received). Each party reads standins/<party>.ini under the host folder per request (mode=ok|refuse|"
        "error|garbage|hang, delay_ms) and appends each request to standins/<party>.calls.jsonl."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("host-dir"), QStringLiteral("The host folder."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("The port; 0 = any free port."), QStringLiteral("N"),
                      QStringLiteral("0")});
    parser.addOption({QStringLiteral("list"),
                      QStringLiteral("Print one line per request the parties recorded under --host-dir, then end.")});
    parser.process(app);
    if (!parser.isSet(QStringLiteral("host-dir"))) {
        std::fprintf(stderr, "hispeers: --host-dir is required\n");
        return 2;
    }
    if (parser.isSet(QStringLiteral("list")))
        return listRecords(QDir(parser.value(QStringLiteral("host-dir"))).absolutePath());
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
