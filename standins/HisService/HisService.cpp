// The integration platform's client library as a hospital installs it:
// reqHisService(request, answer, capacity) posts the request text to the
// platform and copies the answer back. This one posts to the address in
// standins/HisService.ini under the host folder (usually hispeers), and
// records every call in standins/HisService.calls.jsonl.
//
// The caller loads and frees the library around every call, so everything
// the call creates (network manager, replies, event loop, timers) lives on
// its stack and is gone when it returns. No QObject classes of its own.
#include "../frpt/FrptText.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstring>
#include <random>
#include <stdexcept>

namespace {

// Defaults hold whenever the ini lacks a key or holds an unusable value; mode "ok" posts to url,
// while hang, error, garbage and refuse answer without touching the network.
struct Settings {
    QString mode = QStringLiteral("ok");
    qint64 delayMs = 0;
    qint64 hangMs = 600000;
    QString url;
    int timeoutMs = 10000;
    int connectTimeoutMs = 3000;
    quint32 seed = 20240101;
};

// Falls back when the key is missing, not an integer or negative: " 250 " gives 250 after
// trimming, "-5" or "abc" give the fallback.
qint64 number(const QHash<QString, QString> &ini, const char *key, qint64 fallback)
{
    bool ok = false;
    const qint64 v = ini.value(QString::fromLatin1(key)).trimmed().toLongLong(&ok);
    return ok && v >= 0 ? v : fallback;
}

// The mode is lowercased so "Hang" matches "hang", and an empty mode keeps "ok"; the settings are
// read anew on every call, so changing the ini takes effect on the next request.
Settings readSettings(const QString &host)
{
    const auto ini = frpt::readIniSection(frpt::findNoCase(host + QStringLiteral("standins"), QStringLiteral("HisService.ini")),
                                          QString());
    Settings s;
    const QString mode = ini.value(QStringLiteral("mode")).trimmed().toLower();
    if (!mode.isEmpty())
        s.mode = mode;
    s.delayMs = number(ini, "delay_ms", 0);
    s.hangMs = number(ini, "hang_ms", 600000);
    s.url = ini.value(QStringLiteral("url")).trimmed();
    // Narrowed to int for QTimer, which takes int intervals.
    s.timeoutMs = int(number(ini, "timeout_ms", 10000));
    s.connectTimeoutMs = int(number(ini, "connect_timeout_ms", 3000));
    s.seed = quint32(number(ini, "seed", 20240101));
    return s;
}

// Request and answer bytes travel in GBK, matching the content type post() sends, so the fixed
// messages are encoded the same way.
QByteArray gbk(const QString &text)
{
    QStringEncoder e("GBK");
    return e.encode(text);
}

// Sleeps in slices of at most 20 ms until the elapsed timer reaches ms: 50 sleeps 20, 20, then
// about 10; zero or negative returns at once.
void sleepMs(qint64 ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(20, ms - t.elapsed())));
}

// standins/HisService.calls.jsonl: a line when the call arrives, one keyed
// to it when it returns (a hung call still shows).
class Records {
public:
    explicit Records(const QString &host) : m_path(host + QStringLiteral("standins/HisService.calls.jsonl"))
    {
        // Epoch milliseconds, process id and a random 32-bit value as 8 hex digits let the return
        // line be matched to its call line even when calls from several processes interleave in
        // one file.
        m_id = QStringLiteral("%1-%2-%3")
                   .arg(QDateTime::currentMSecsSinceEpoch())
                   .arg(QCoreApplication::applicationPid())
                   .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        // Started with the record, so the "ms" of the return line covers the delay and any hang as
        // well as the post.
        m_clock.start();
    }
    // Called before settings are read, so a call that later hangs or throws still leaves its line.
    void arrived(int capacity, const QString &request)
    {
        write(QJsonObject{{QStringLiteral("id"), m_id}, {QStringLiteral("event"), QStringLiteral("call")},
                          {QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
                          {QStringLiteral("capacity"), capacity}, {QStringLiteral("request"), request}});
    }
    void returned(const QJsonValue &result, const QString &answer)
    {
        write(QJsonObject{{QStringLiteral("id"), m_id}, {QStringLiteral("event"), QStringLiteral("return")},
                          {QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
                          {QStringLiteral("result"), result}, {QStringLiteral("answer"), answer},
                          {QStringLiteral("ms"), m_clock.elapsed()}});
    }

private:
    // The folder is created and the file reopened in append mode for every line; if it cannot be
    // opened the line is silently dropped.
    void write(const QJsonObject &o)
    {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        QFile f(m_path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append)) {
            f.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
            f.flush();
        }
    }
    QString m_path, m_id;
    QElapsedTimer m_clock;
};

// Copies at most `capacity` bytes and the closing NUL.
void put(char *answer, int capacity, const QByteArray &bytes)
{
    // A null buffer or negative capacity writes nothing.
    if (!answer || capacity < 0)
        return;
    // A 300-byte answer with capacity 200 copies 200 bytes and puts the NUL at answer[200].
    const int n = int(std::min<qsizetype>(bytes.size(), capacity));
    if (n > 0)
        std::memcpy(answer, bytes.constData(), size_t(n));
    answer[n] = '\0';
}

// result is 0 on success, -1 when the platform cannot be reached, -2 on overall timeout and -3 on
// a non-200 HTTP status.
struct Posted {
    int result = 0;
    QByteArray answer;
};

Posted post(const Settings &s, const QByteArray &request)
{
    Posted out;
    const QUrl url(s.url);
    QNetworkAccessManager manager;
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain; charset=GBK"));
    // Redirects are not followed, so a 3xx comes back as its own status and ends in the -3 branch.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QEventLoop loop;
    QTimer overall;
    overall.setSingleShot(true);
    QTimer connect;
    connect.setSingleShot(true);
    bool timedOut = false;
    bool notConnected = false;
    QNetworkReply *reply = manager.post(req, request);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Bytes going out mean the connection stands.
    QObject::connect(reply, &QNetworkReply::uploadProgress, &connect, [&connect](qint64 sent, qint64) {
        if (sent > 0)
            connect.stop();
    });
    QObject::connect(&overall, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(&connect, &QTimer::timeout, &loop, [&] {
        notConnected = true;
        reply->abort();
    });
    // Clamped to at least 1 ms so a zero from the ini still gives a positive interval.
    overall.start(std::max(1, s.timeoutMs));
    connect.start(std::max(1, s.connectTimeoutMs));
    // Skips the loop when the reply has already finished, since the finished signal that would
    // quit it has then already fired.
    if (!reply->isFinished())
        loop.exec();
    overall.stop();
    connect.stop();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An aborted reply is closed, so its body is read only while it is still open.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    // Abort flags are checked before the status, so a reply cut off by either timer reports its
    // timeout; an HTTP 500 instead gives -3 with the message plus the first 200 body bytes.
    if (notConnected) {
        out.result = -1;
        out.answer = gbk(QStringLiteral("无法连接集成平台 %1:连接超时(%2毫秒)").arg(s.url).arg(s.connectTimeoutMs));
    } else if (timedOut) {
        out.result = -2;
        out.answer = gbk(QStringLiteral("集成平台应答超时(%1毫秒)").arg(s.timeoutMs));
    } else if (status.isValid() && status.toInt() == 200) {
        out.answer = body;
    } else if (status.isValid()) {
        out.result = -3;
        out.answer = gbk(QStringLiteral("集成平台返回HTTP %1:").arg(status.toInt())) + body.left(200);
    } else {
        out.result = -1;
        out.answer = gbk(QStringLiteral("无法连接集成平台 %1:%2").arg(s.url, reply->errorString()));
    }
    // Deleted here, before the manager on this stack goes out of scope.
    delete reply;
    return out;
}

}  // namespace

#ifdef HISSERVICE_WITHOUT_ENTRY
// The test copy: the same library whose export is named otherwise.
#define HISSERVICE_ENTRY reqHisServiceRenamed
#else
// The exported name the hospital's caller looks up.
#define HISSERVICE_ENTRY reqHisService
#endif

extern "C" __attribute__((visibility("default"))) int HISSERVICE_ENTRY(const char *request, char *answer, int capacity)
{
    const QString host = frpt::hostDir();
    // A null request is treated as empty text.
    const QByteArray bytes(request ? request : "");
    Records records(host);
    records.arrived(capacity, frpt::fromGbk(bytes));
    const Settings s = readSettings(host);
    if (s.delayMs > 0)
        sleepMs(s.delayMs);

    // The answer is copied, then only the part that fit into capacity is recorded, so the log
    // shows what the caller received.
    auto finish = [&](int result, const QByteArray &text) {
        put(answer, capacity, text);
        records.returned(result, frpt::fromGbk(text.left(std::max(0, capacity))));
        return result;
    };
    // Sleeps the full hang_ms (ten minutes by default) before answering -2.
    if (s.mode == QLatin1String("hang")) {
        sleepMs(s.hangMs);
        return finish(-2, gbk(QStringLiteral("集成平台应答超时(%1毫秒)").arg(s.hangMs)));
    }
    if (s.mode == QLatin1String("error")) {
        // The return line is written before throwing, so the log shows the call ended in error.
        records.returned(QStringLiteral("error"), QString());
        throw std::runtime_error("HisService stand-in: error mode");
    }
    if (s.mode == QLatin1String("garbage")) {
        // Seeded from the ini, so the same seed yields the same bytes on every call.
        std::mt19937 rng(s.seed);
        // Fills exactly capacity bytes and puts the NUL at answer[capacity]; the call reports
        // success (0) while its record says "garbage".
        QByteArray junk(std::max(0, capacity), Qt::Uninitialized);
        for (char &c : junk)
            c = char(rng() & 0xFF);
        if (answer && capacity >= 0) {
            std::memcpy(answer, junk.constData(), size_t(junk.size()));
            answer[capacity] = '\0';
        }
        records.returned(0, QStringLiteral("garbage"));
        return 0;
    }
    if (s.mode == QLatin1String("refuse"))
        return finish(-3, gbk(QStringLiteral("集成平台返回HTTP 403:拒绝(refuse)")));
    if (s.url.isEmpty())
        return finish(-4, gbk(QStringLiteral("HisService.ini未配置集成平台地址")));
    const Posted p = post(s, bytes);
    return finish(p.result, p.answer);
}
