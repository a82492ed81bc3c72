/*
 * Serves plain HTTP/1.1 on localhost, one request per connection. A connection's bytes collect in
 * m_pending until the head and the Content-Length body are in. dispatch then finds the route by
 * exact method and path, applies the modes every party shares from that party's ini file, and
 * records the request. It then sends, delays or withholds the answer, and send closes the
 * connection. Party sets live in a process-wide registry guarded by a mutex and reach a server
 * through addRegisteredParties; PeerThread runs one server on its own thread and hands its port
 * back to the constructing thread.
 */
#include "PeerServer.h"

#include "../frpt/FrptText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QStringEncoder>
#include <future>
#include <random>

namespace hispeers {

QByteArray PeerRequest::header(const QByteArray &name) const
{
    // Names are lower-cased on both sides, so the lookup ignores case. The first of a repeated
    // header wins, and an absent one gives an empty array.
    const QByteArray key = name.toLower();
    for (const auto &h : headers)
        if (h.first == key)
            return h.second;
    return QByteArray();
}

// ------------------------------------------------------------------ registry

namespace {
struct Registry {
    QMutex mutex;
    QList<QPair<QString, PartySet>> sets;
};
Registry &registry()
{
    static Registry r;
    return r;
}

// Any status not listed is sent with the generic phrase Status.
QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Seeded bytes that trip readers: NULs, high bytes, lone GBK lead bytes,
// pieces of tags and "null".
QByteArray garbage(quint32 seed)
{
    // The same seed always gives the same bytes, since mt19937 is fully determined by it. The size
    // is 64 plus a value below 4033, so 64 to 4096 bytes.
    std::mt19937 rng(seed);
    const int size = 64 + int(rng() % (4096 - 64 + 1));
    static const char *const pieces[] = {"<status>", "</msg>", "null"};
    QByteArray out;
    while (out.size() < size) {
        switch (rng() % 5) {
        case 0: out += '\0'; break;
        case 1: out += char(0x80 + rng() % 0x80); break;
        // GBK lead bytes run 0x81 to 0xFE. The next byte is kept below 0x40, under the lowest GBK
        // trail byte, so it never completes a character.
        case 2: out += char(0x81 + rng() % 0x7E); out += char(rng() % 0x40); break;  // lead byte, no trail
        case 3: out += pieces[rng() % 3]; break;
        default: out += char(0x20 + rng() % 0x5F); break;
        }
    }
    // A tag piece can carry the output past size; truncating restores the length the seed chose.
    out.truncate(size);
    return out;
}
QByteArray gbkOf(const QString &text)
{
    QStringEncoder e("GBK");
    return e.encode(text);
}

}  // namespace

void registerPartySet(const QString &name, PartySet set)
{
    QMutexLocker lock(&registry().mutex);
    for (auto &s : registry().sets)
        if (s.first == name) {
            s.second = std::move(set);
            return;
        }
    registry().sets.append({name, std::move(set)});
}

QStringList registeredPartySets()
{
    QMutexLocker lock(&registry().mutex);
    QStringList names;
    for (const auto &s : registry().sets)
        names << s.first;
    return names;
}

void PeerServer::addRegisteredParties()
{
    // The gateway's set is always there; later sets register beside it.
    registerPartySet(QStringLiteral("gateway"), addGatewayParties);
    // Registering again replaces the same entries, so the registry never holds a name twice.
    registerPartySet(QStringLiteral("iron"), addIronParty);
    // The sets are copied under the lock and run outside it, so a set may itself call
    // registerPartySet without deadlocking on the non-recursive mutex.
    QList<QPair<QString, PartySet>> sets;
    {
        QMutexLocker lock(&registry().mutex);
        sets = registry().sets;
    }
    for (const auto &s : sets)
        s.second(*this);
}

// ------------------------------------------------------------------ server

PeerServer::PeerServer(const QString &hostDir, QObject *parent)
    : QObject(parent), m_hostDir(hostDir), m_server(new QTcpServer(this))
{
    // Paths are built by appending straight to m_hostDir, which needs the trailing slash.
    if (!m_hostDir.endsWith(QLatin1Char('/')))
        m_hostDir += QLatin1Char('/');
    QObject::connect(m_server, &QTcpServer::newConnection, this, [this] { onConnection(); });
    // This route returns no party name, so dispatch sends its answer directly and records nothing.
    addRoute("GET", "/screen", [this](const PeerRequest &, PeerAnswer *direct) {
        *direct = screen();
        return QString();
    });
}

PeerServer::~PeerServer() = default;

bool PeerServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 PeerServer::port() const
{
    return m_server->serverPort();
}

void PeerServer::addParty(Party party)
{
    const QString name = party.name;
    m_parties.insert(name, std::move(party));
}

void PeerServer::addRoute(const QByteArray &method, const QByteArray &path, Route route)
{
    // There is one route per exact method and path; adding the pair again replaces it.
    m_routes[{method, path}] = std::move(route);
}

void PeerServer::onConnection()
{
    // Drains every queued connection. An entry in m_pending marks a socket still waiting for its
    // request; disconnecting drops the entry and deletes the socket later.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        m_pending.insert(socket, QByteArray());
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            socket->deleteLater();
        });
    }
}

void PeerServer::onReadable(QTcpSocket *socket)
{
    // Once dispatch has the request the socket has left m_pending, so any later bytes, such as on
    // a hanging socket, are read and dropped.
    if (!m_pending.contains(socket)) {
        socket->readAll();  // already answered or hanging: ignore the rest
        return;
    }
    QByteArray &buffer = m_pending[socket];
    buffer += socket->readAll();
    const int headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    // Splitting on LF and trimming strips each line's CR. For "POST /iron/Service.asmx?wsdl
    // HTTP/1.1" the method is POST, the path /iron/Service.asmx and the query wsdl.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    PeerRequest request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    const QByteArray target = first.value(1);
    const int q = target.indexOf('?');
    request.path = q < 0 ? target : target.left(q);
    request.query = q < 0 ? QByteArray() : target.mid(q + 1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // Lines without a colon, or starting with one, are skipped, and names are stored
        // lower-cased for header().
        if (colon > 0)
            request.headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
    }
    // A missing or non-numeric Content-Length gives 0 and an empty body. Otherwise reading waits
    // until the whole body is buffered, and bytes past it are ignored.
    const int length = request.header("content-length").toInt();
    if (buffer.size() < headEnd + 4 + length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    // Removed before dispatch so that only one answer is sent and any further bytes go to the
    // ignoring branch.
    m_pending.remove(socket);
    dispatch(socket, request);
}

PartySettings PeerServer::settingsOf(const QString &party) const
{
    PartySettings s;
    // Read on every request, so an edited ini file changes the next answer without a restart. The
    // path comes from frpt::findNoCase in the standins folder under the host folder.
    s.ini = frpt::readIniSection(frpt::findNoCase(m_hostDir + QStringLiteral("standins"), party + QStringLiteral(".ini")),
                                 QString());
    const QString mode = s.ini.value(QStringLiteral("mode")).trimmed().toLower();
    // An empty or absent mode keeps ok. A negative or unreadable delay becomes 0, and a seed that
    // does not parse as unsigned keeps the default.
    if (!mode.isEmpty())
        s.mode = mode;
    s.delayMs = std::max(0, s.ini.value(QStringLiteral("delay_ms")).trimmed().toInt());
    bool ok = false;
    const quint32 seed = s.ini.value(QStringLiteral("seed")).trimmed().toUInt(&ok);
    if (ok)
        s.seed = seed;
    return s;
}

void PeerServer::record(const QString &party, QJsonObject record)
{
    // seq counts from 1 for each party, and order counts across all parties of this server; both
    // are in memory only and restart with the server.
    const int seq = ++m_seq[party];
    record.insert(QStringLiteral("seq"), seq);
    record.insert(QStringLiteral("order"), ++m_order);  // across the parties
    const QString folder = m_hostDir + QStringLiteral("standins/");
    QDir().mkpath(folder);
    QFile f(folder + party + QStringLiteral(".calls.jsonl"));
    // The file line has no party field, since the file name carries it. If the file cannot be
    // opened that line is lost, but the screen still shows the record.
    if (f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        f.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
        f.flush();
    }
    record.insert(QStringLiteral("party"), party);
    m_seen.append(record);
    // Only the newest 200 records are kept for the screen.
    while (m_seen.size() > 200)
        m_seen.removeFirst();
}

void PeerServer::dispatch(QTcpSocket *socket, const PeerRequest &request)
{
    auto route = m_routes.find({request.method, request.path});
    if (route == m_routes.end()) {
        PeerAnswer a;
        a.status = 404;
        a.body = "no such path";
        send(socket, a);
        return;
    }
    PeerAnswer direct;
    const QString name = route->second(request, &direct);
    // An empty name, or one no party answers to, sends whatever the route put in direct, which is
    // a 200 with an empty body when it put nothing.
    if (name.isEmpty() || !m_parties.contains(name)) {
        send(socket, direct);
        return;
    }
    const Party &party = m_parties[name];
    const PartySettings settings = settingsOf(name);
    QJsonObject rec;
    rec.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    rec.insert(QStringLiteral("path"), QString::fromLatin1(request.path));
    if (party.describe)
        party.describe(request, rec);
    rec.insert(QStringLiteral("mode"), settings.mode);
    PeerAnswer answer;
    bool hang = false;
    // The modes are tried in this order, so error wins over an answer key. Refuse, garbage of
    // another kind and unknown modes fall through to the party's own answer.
    if (settings.mode == QLatin1String("error")) {
        answer.status = 500;
        answer.body = "internal error (mode=error)";
    } else if (settings.mode == QLatin1String("garbage")
               && settings.ini.value(QStringLiteral("garbage_kind"), QStringLiteral("bytes")) == QLatin1String("bytes")) {
        // other kinds of garbage are the party's own (a description
        // without the service, an answer without a result)
        answer.body = garbage(settings.seed + m_garbageCount++);
        answer.contentType = "application/octet-stream";
    } else if (settings.mode == QLatin1String("hang")) {
        hang = true;
    } else if (settings.mode == QLatin1String("ok") && settings.ini.contains(QStringLiteral("answer"))) {
        // A reply text of the test's own (an odd answer the party never gives).
        answer.body = gbkOf(settings.ini.value(QStringLiteral("answer")));
    } else if (settings.mode == QLatin1String("ok") && party.later) {
        // Recorded on arrival; the answer gets a line of its own when it comes.
        record(name, rec);
        // This is the seq that record() just assigned; the reply's line refers back to it under
        // answers.
        const int seq = m_seq.value(name);
        // QPointer because the client may disconnect, and its socket be deleted, before done runs;
        // the reply is then recorded but not sent.
        QPointer<QTcpSocket> client(socket);
        const int delay = settings.delayMs;
        party.later(request, settings, [this, client, name, seq, delay](const PeerAnswer &a) {
            QJsonObject back{{QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
                             {QStringLiteral("answers"), seq},
                             {QStringLiteral("status"), a.status},
                             {QStringLiteral("answer"), frpt::fromUtf8OrGbk(a.body)}};
            record(name, back);
            if (!client)
                return;
            if (delay > 0)
                QTimer::singleShot(delay, client.data(), [this, client, a] { send(client.data(), a); });
            else
                send(client.data(), a);
        });
        return;
    } else {
        answer = party.answer(request, settings, rec);
    }
    // A hanging request is recorded without status or answer.
    if (!hang) {
        rec.insert(QStringLiteral("status"), answer.status);
        rec.insert(QStringLiteral("answer"), frpt::fromUtf8OrGbk(answer.body));
    }
    record(name, rec);
    if (hang)
        return;  // the socket stays open, unanswered, until the client gives up
    if (settings.delayMs > 0) {
        // Waits on the event loop instead of blocking, so other connections are served meanwhile.
        // The timer is bound to the socket and does not fire if the socket is gone.
        QTimer::singleShot(settings.delayMs, socket, [this, socket, answer] { send(socket, answer); });
        return;
    }
    send(socket, answer);
}

QNetworkAccessManager *PeerServer::network()
{
    // Created on first use with the server as parent, so it lives on the server's thread and is
    // destroyed with the server.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    return m_network;
}

void PeerServer::send(QTcpSocket *socket, const PeerAnswer &answer)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonOf(answer.status) + "\r\n";
    head += "Content-Type: " + answer.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    for (const auto &h : answer.headers)
        head += h.first + ": " + h.second + "\r\n";
    // Every answer closes the connection, so each connection carries one request;
    // disconnectFromHost lets the written bytes go out first.
    head += "Connection: close\r\n\r\n";
    socket->write(head + answer.body);
    socket->disconnectFromHost();
}

PeerAnswer PeerServer::screen() const
{
    auto esc = [](const QString &t) { return t.toHtmlEscaped(); };
    QString html = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
                                  "content=\"2\"><title>hispeers</title><style>body{font-family:sans-serif}td{padding:2px "
                                  "8px;border-bottom:1px solid #ccc}</style></head><body><h1>院内接口对端</h1><table>"
                                  "<tr><th>#</th><th>时间</th><th>对端</th><th>场景</th><th>内容</th><th>应答</th></tr>");
    // Lists newest first, and the page reloads itself every two seconds.
    for (int i = int(m_seen.size()) - 1; i >= 0; --i) {
        const QJsonObject &r = m_seen[i];
        const QString party = r.value(QStringLiteral("party")).toString();
        QStringList fields;
        for (const QJsonValue &p : r.value(QStringLiteral("pairs")).toArray())
            fields << p.toArray().at(0).toString() + QLatin1Char('=') + p.toArray().at(1).toString();
        // A record without pairs shows the start of its body field instead.
        if (fields.isEmpty())
            fields << r.value(QStringLiteral("body")).toString().left(300);
        const QString caption = m_parties.contains(party) ? m_parties[party].caption : party;
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td></tr>")
                    .arg(r.value(QStringLiteral("seq")).toInt())
                    .arg(esc(r.value(QStringLiteral("time")).toString().mid(11, 12)), esc(caption),
                         esc(r.value(QStringLiteral("eventid")).toString()), esc(fields.join(QStringLiteral("  "))),
                         esc(r.value(QStringLiteral("mode")).toString() + QLatin1Char(' ')
                             + r.value(QStringLiteral("answer")).toString().left(120)));
    }
    html += QStringLiteral("</table></body></html>");
    PeerAnswer a;
    a.contentType = "text/html; charset=utf-8";
    a.body = html.toUtf8();
    return a;
}

// ------------------------------------------------------------------ thread

struct PeerThread::Impl : QThread {
    QString hostDir;
    std::promise<quint16> ready;
    void run() override
    {
        // The server is made inside run, so it, its sockets and its timers belong to this thread.
        PeerServer server(hostDir);
        server.addRegisteredParties();
        const bool ok = server.listen(0);
        // Port 0 tells the waiting constructor that listening failed.
        ready.set_value(ok ? server.port() : 0);
        exec();
    }
};

PeerThread::PeerThread(const QString &hostDir) : m_impl(new Impl)
{
    m_impl->hostDir = hostDir;
    // The future is taken before the thread starts, and get blocks until run has set the port.
    auto port = m_impl->ready.get_future();
    m_impl->start();
    m_port = port.get();
}

PeerThread::~PeerThread()
{
    // quit ends exec, so run returns and destroys the server on its own thread before wait
    // returns.
    m_impl->quit();
    m_impl->wait();
}

QString PeerThread::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

}  // namespace hispeers
