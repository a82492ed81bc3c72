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
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>

namespace {

// Text without its tags, elements apart by a blank, at most `max` characters.
QString plain(const QString &text, int max)
{
    // Each tag becomes a space and simplified collapses the runs, so "<a>x</a><b>y</b>" gives "x
    // y". Text longer than max keeps max characters and gains an ellipsis.
    QString out = text;
    out.replace(QRegularExpression(QStringLiteral("<[^>]*>")), QStringLiteral(" "));
    out = out.simplified();
    return out.size() > max ? out.left(max) + QStringLiteral("…") : out;
}

// "key=value …" of a JSON object's members (lists joined by ",").
QString members(const QJsonObject &o, const QStringList &skip = {})
{
    QStringList fields;
    // Members come in the object's key order, and skipped keys are left out entirely.
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (skip.contains(it.key()))
            continue;
        QString value;
        // Array items are flattened through QVariant, nested objects recurse inside braces, and
        // plain cuts every value to 60 characters.
        if (it->isArray()) {
            QStringList items;
            for (const QJsonValue &v : it->toArray())
                items << v.toVariant().toString();
            value = items.join(QLatin1Char(','));
        } else if (it->isObject()) {
            value = QStringLiteral("{") + members(it->toObject()) + QStringLiteral("}");
        } else {
            value = it->toVariant().toString();
        }
        fields << it.key() + QLatin1Char('=') + plain(value, 60);
    }
    return fields.join(QLatin1Char(' '));
}

// A file that cannot be opened gives no records. Blank lines and lines that are not a JSON object,
// or are an empty one, are dropped.
QList<QJsonObject> readLines(const QString &path)
{
    QList<QJsonObject> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.isEmpty())
            out << o;
    }
    return out;
}

// One line per request a network party recorded: order, party, eventid or
// SOAP operation or path, [mode], the elements or parameters, and after
// "→" what it answered. A SOAP call first fetches the service description:
// those requests are counted, not listed.
void listParties(const QString &folder, const QStringList &parties)
{
    // Records of all parties are merged and sorted by the order the server gave them; a record
    // without order counts as 0.
    QList<QJsonObject> all;
    for (const QString &party : parties)
        for (QJsonObject o : readLines(folder + party + QStringLiteral(".calls.jsonl"))) {
            o.insert(QStringLiteral("party"), party);
            all << o;
        }
    std::sort(all.begin(), all.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QStringLiteral("order")).toInt() < b.value(QStringLiteral("order")).toInt();
    });
    int descriptions = 0;
    for (const QJsonObject &o : all) {
        const QString operation = o.value(QStringLiteral("operation")).toString();
        // Description fetches are only counted, for the note at the end.
        if (operation == QLatin1String("wsdl")) {
            ++descriptions;
            continue;
        }
        QStringList fields;
        // Covers elements and SOAP parameters alike. eventid is left out because it already fills
        // the what column.
        for (const char *list : {"pairs", "params"})
            for (const QJsonValue &p : o.value(QLatin1String(list)).toArray())
                if (p.toArray().at(0).toString() != QLatin1String("eventid"))
                    fields << p.toArray().at(0).toString() + QLatin1Char('=') + plain(p.toArray().at(1).toString(), 60);
        if (fields.isEmpty())
            fields << o.value(QStringLiteral("body")).toString().left(160);
        // The what column falls back from eventid to the SOAP operation, then to the path.
        QString what = o.value(QStringLiteral("eventid")).toString();
        if (what.isEmpty())
            what = operation;
        if (what.isEmpty())
            what = o.value(QStringLiteral("path")).toString();
        // a SOAP answer by its result element, another by its text
        const QString answer = o.value(QStringLiteral("answer")).toString();
        // A SOAP answer shows just its result text, so <GetLEDResult>1</GetLEDResult> shows 1. An
        // answer without a Result element, as with garbage_kind=noresult, shows its tag-free text
        // instead.
        const QRegularExpressionMatch result =
            QRegularExpression(QStringLiteral("<(\\w+)Result>([^<]*)</\\1Result>")).match(answer);
        QString answered = result.hasMatch() ? result.captured(2) : plain(answer, 80);
        const int status = o.value(QStringLiteral("status")).toInt();
        // Status 0 means the record has none, as for a hang or a later party's arrival line. A 200
        // needs no note, and any other status is prefixed, for example HTTP 500.
        if (status != 0 && status != 200)
            answered = QStringLiteral("HTTP %1 %2").arg(status).arg(answered).trimmed();
        // Order is right-aligned in 3 columns; party and what are left-aligned in 8 and 16.
        std::printf("%s\n", QStringLiteral("%1 %2 %3 [%4] %5  → %6")
                                .arg(o.value(QStringLiteral("order")).toInt(), 3)
                                .arg(o.value(QStringLiteral("party")).toString(), -8)
                                .arg(what, -16)
                                .arg(o.value(QStringLiteral("mode")).toString(), fields.join(QLatin1Char(' ')), answered)
                                .toUtf8()
                                .constData());
    }
    if (descriptions > 0)
        std::printf("    (and %d requests for the SOAP service description)\n", descriptions);
}

// One line per call a library stand-in recorded, in time order: time,
// library, function, arguments, and after "→" what it returned (a call
// record's return line, matched by id; "…" while it has none).
void listLibraries(const QString &folder, const QStringList &parties)
{
    struct Call {
        QString time, library, text;
    };
    QList<Call> calls;
    const QDir dir(folder);
    // Every other calls.jsonl file, in name order, counts as a library's, named by the file name
    // up to the first dot.
    for (const QString &file : dir.entryList({QStringLiteral("*.calls.jsonl")}, QDir::Files, QDir::Name)) {
        const QString library = file.section(QLatin1Char('.'), 0, 0);
        if (parties.contains(library))
            continue;
        const QList<QJsonObject> lines = readLines(dir.filePath(file));
        // Return lines are indexed by id first, so a call can show its result even when the return
        // line comes after it. A repeated id keeps the last return.
        QHash<QString, QJsonObject> returns;
        for (const QJsonObject &o : lines)
            if (o.value(QStringLiteral("event")).toString() == QLatin1String("return"))
                returns.insert(o.value(QStringLiteral("id")).toString(), o);
        for (const QJsonObject &o : lines) {
            const QString event = o.value(QStringLiteral("event")).toString();
            if (event == QLatin1String("return"))
                continue;
            QString text;
            if (event == QLatin1String("call")) {
                // Arguments come from an args object when there is one, otherwise from the call
                // record itself minus its bookkeeping keys.
                const QJsonObject args = o.value(QStringLiteral("args")).isObject()
                                             ? o.value(QStringLiteral("args")).toObject()
                                             : o;
                text = o.value(QStringLiteral("function")).toString() + QLatin1Char(' ')
                     + members(args, {QStringLiteral("event"), QStringLiteral("id"), QStringLiteral("time"),
                                      QStringLiteral("function"), QStringLiteral("pid")});
                const auto r = returns.constFind(o.value(QStringLiteral("id")).toString());
                // A call with no return for its id shows an ellipsis. A return with an answer
                // object shows that object; otherwise it shows the return record minus its
                // bookkeeping.
                if (r == returns.constEnd())
                    text += QStringLiteral("  → …");
                else if (r->value(QStringLiteral("answer")).isObject())
                    text += QStringLiteral("  → ") + members(r->value(QStringLiteral("answer")).toObject());
                else
                    text += QStringLiteral("  → ")
                          + members(*r, {QStringLiteral("event"), QStringLiteral("id"), QStringLiteral("time")});
            } else {
                text = members(o, {QStringLiteral("time")});  // a record of one line
            }
            calls << Call{o.value(QStringLiteral("time")).toString(), library, text};
        }
    }
    // ISO time strings sort lexicographically in time order. The stable sort keeps file order
    // among equal times while interleaving the libraries.
    std::stable_sort(calls.begin(), calls.end(), [](const Call &a, const Call &b) { return a.time < b.time; });
    for (const Call &c : calls)
        std::printf("%s\n", QStringLiteral("%1 %2 %3")
                                .arg(c.time.section(QLatin1Char('T'), 1), -12)
                                .arg(c.library, -14)
                                .arg(c.text)
                                .toUtf8()
                                .constData());
}

// What every stand-in recorded under the host folder: the network parties'
// requests, then the libraries' calls.
int listRecords(const QString &hostDir)
{
    // Builds a server that never listens, only to learn which calls files belong to network
    // parties.
    const QString folder = hostDir + QStringLiteral("/standins/");
    hispeers::PeerServer server(hostDir);
    server.addRegisteredParties();
    const QStringList parties = server.partyNames();
    std::printf("network parties (hispeers):\n");
    listParties(folder, parties);
    std::printf("libraries:\n");
    listLibraries(folder, parties);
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
        "POST /writeoff (the drug write-off; /redirect/writeoff answers 307 to it), POST /hlyy (the drug review, "
        "form field xml=), GET /screen (what they "
        "received). Each party reads standins/<party>.ini under the host folder per request (mode=ok|refuse|"
        "error|garbage|hang, delay_ms) and appends each request to standins/<party>.calls.jsonl."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("host-dir"), QStringLiteral("The host folder."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("The port; 0 = any free port."), QStringLiteral("N"),
                      QStringLiteral("0")});
    parser.addOption({QStringLiteral("list"),
                      QStringLiteral("Print one line per request the network parties and per call the library "
                                     "stand-ins recorded under --host-dir, then end.")});
    parser.process(app);
    // --host-dir is checked before --list, so both modes need it; exit code 2 marks it missing.
    if (!parser.isSet(QStringLiteral("host-dir"))) {
        std::fprintf(stderr, "hispeers: --host-dir is required\n");
        return 2;
    }
    if (parser.isSet(QStringLiteral("list")))
        return listRecords(QDir(parser.value(QStringLiteral("host-dir"))).absolutePath());
    hispeers::PeerServer server(QDir(parser.value(QStringLiteral("host-dir"))).absolutePath());
    server.addRegisteredParties();
    // An unparsable port becomes 0, meaning any free port; a failed listen exits with code 1.
    if (!server.listen(quint16(parser.value(QStringLiteral("port")).toUInt()))) {
        std::fprintf(stderr, "hispeers: cannot listen on 127.0.0.1:%s\n", qPrintable(parser.value(QStringLiteral("port"))));
        return 1;
    }
    // The port goes out first and is flushed at once because stdout is buffered when piped, and a
    // port chosen with 0 is known only from this line.
    std::printf("%u\n", unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}
