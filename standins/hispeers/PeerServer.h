// The network parties of the hospital on 127.0.0.1: one small HTTP server
// whose paths lead to parties. A party is a name (its settings are
// standins/<name>.ini under the host folder, read per request: `mode` ok,
// refuse, error, garbage or hang, and `delay_ms`; each request it gets is
// appended to standins/<name>.calls.jsonl) and the answers it gives in the
// modes "ok" and "refuse". The server does the rest of the modes alike for
// every party: `answer` (in mode ok) replaces the party's answer with that
// text, "error" is HTTP 500, "garbage" seeded random bytes, "hang"
// never answers, and `delay_ms` delays any answer without blocking others.
//
// Parties come in sets registered by name (the party registry): the
// program and the tests serve every registered set, so a new party is one
// registration next to the others. GET /screen shows a person what the
// parties received.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

class QNetworkAccessManager;
class QTcpServer;
class QTcpSocket;

namespace hispeers {

struct PeerRequest {
    QByteArray method;
    QByteArray path;   // without the query
    QByteArray query;
    QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case
    QByteArray body;
    QByteArray header(const QByteArray &name) const;
};

struct PeerAnswer {
    int status = 200;
    QByteArray contentType = "text/plain; charset=GBK";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// What a party's settings say for one request.
struct PartySettings {
    QString mode = QStringLiteral("ok");
    int delayMs = 0;
    quint32 seed = 20240101;
    QHash<QString, QString> ini;  // every key, lower-cased
};

struct Party {
    QString name;
    QString caption;  // shown on the screen page
    // Fills the record's fields for this request ("eventid", "pairs").
    std::function<void(const PeerRequest &, QJsonObject &record)> describe;
    // The answer in mode "ok" or "refuse".
    std::function<PeerAnswer(const PeerRequest &, const PartySettings &, const QJsonObject &record)> answer;
    // An answer that comes later (a party that asks another server first):
    // when set it replaces `answer` in mode "ok"; `done` may be called once,
    // on the server's thread.
    std::function<void(const PeerRequest &, const PartySettings &, std::function<void(const PeerAnswer &)> done)> later;
};

class PeerServer;
// A route: which party a request goes to, or an answer of its own (a
// redirect, an unknown scene) when the name stays empty.
using Route = std::function<QString(const PeerRequest &, PeerAnswer *direct)>;

class PeerServer : public QObject {
public:
    explicit PeerServer(const QString &hostDir, QObject *parent = nullptr);
    ~PeerServer() override;

    bool listen(quint16 port);  // 127.0.0.1; 0 = any free port
    quint16 port() const;
    QString hostDir() const { return m_hostDir; }

    void addParty(Party party);
    void addRoute(const QByteArray &method, const QByteArray &path, Route route);
    // Adds every registered set of parties.
    void addRegisteredParties();
    // The names of the parties added.
    QStringList partyNames() const { return m_parties.keys(); }

    // The parties' shared state (the write-off party remembers what it
    // wrote off): per server, so two servers never share it.
    QHash<QString, QString> &memory() { return m_memory; }
    // Outgoing HTTP of the parties (the relay), on the server's thread.
    QNetworkAccessManager *network();

private:
    void onConnection();
    void onReadable(QTcpSocket *socket);
    void dispatch(QTcpSocket *socket, const PeerRequest &request);
    void send(QTcpSocket *socket, const PeerAnswer &answer);
    PartySettings settingsOf(const QString &party) const;
    void record(const QString &party, QJsonObject record);
    PeerAnswer screen() const;

    QString m_hostDir;
    QTcpServer *m_server;
    QHash<QString, Party> m_parties;
    std::map<QPair<QByteArray, QByteArray>, Route> m_routes;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QHash<QString, int> m_seq;
    QList<QJsonObject> m_seen;  // for the screen page, newest last
    QHash<QString, QString> m_memory;
    QNetworkAccessManager *m_network = nullptr;
    quint32 m_garbageCount = 0;
    int m_order = 0;
};

// The registry of party sets.
using PartySet = std::function<void(PeerServer &)>;
void registerPartySet(const QString &name, PartySet set);
QStringList registeredPartySets();

// The platform gateway's parties (machine, queue, info, shared on POST /his
// by eventid), the relay (any other /his request carrying URL000 is posted
// on to that address) and the write-off receiver (POST /writeoff).
void addGatewayParties(PeerServer &server);

// The packaging machine's SOAP service at /iron/ (Service.asmx, its
// description at Service.asmx?wsdl).
void addIronParty(PeerServer &server);

// The rational-drug-use review service at /hlyy (form field "xml=").
void addHlyyParty(PeerServer &server);

// Splits a tag message into its top-level [key, value] pairs, in order.
QJsonArray tagPairs(const QString &text);

// A server on a thread of its own, for tests: the module's calls block the
// thread that makes them, so the peers cannot share it.
class PeerThread {
public:
    explicit PeerThread(const QString &hostDir);
    ~PeerThread();
    quint16 port() const { return m_port; }
    QString url(const QString &path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    quint16 m_port = 0;
};

}  // namespace hispeers
