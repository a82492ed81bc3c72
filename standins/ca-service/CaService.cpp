// The CA service's HTTP side: one dispatcher for every path, the stand-in
// settings and records, the 网证通 scenes, the platform vendors' scenes and
// the control paths.
#include "CaImages.h"
#include "CaPki.h"
#include "CaService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <future>
#include <random>

namespace caservice {

namespace {

// Read from standins/ca-service.ini for every request. Each field starts at the default shown and
// is replaced only by its key in the file: mode, delay_ms, paths, auto_scan_s, auto_grant,
// token_lifetime_s, qr_lifetime_s, client_id, client_secret.
struct Settings {
    QString mode = QStringLiteral("ok");
    int delayMs = 0;
    QStringList paths;
    int autoScanS = 0;
    bool autoGrant = false;
    int tokenLifetimeS = 8 * 3600;
    int qrLifetimeS = 120;
    QString clientId = QStringLiteral("demo-client");
    QString clientSecret = QStringLiteral("demo-secret");
    // Decides whether the fault mode and delay touch a path. /control/ paths never do, so scans,
    // grants and account changes still work under hang or error. An empty list covers every other
    // path; otherwise a prefix must match, so paths=/ca/ covers /ca/YYQ/05 but not /wzt/0003.
    bool applies(const QString &path) const
    {
        if (path.startsWith(QLatin1String("/control/")))
            return false;
        if (paths.isEmpty())
            return true;
        for (const QString &p : paths)
            if (path.startsWith(p))
                return true;
        return false;
    }
};

// A login token's account and its UTC expiry. Tokens live only in memory and end with the service.
struct Token {
    QString cardNo;
    QDateTime expires;
};

// A QR code waiting for a phone: 网证通 (tied to its owner), or a
// platform vendor's (anyone with an account may scan it).
struct Qr {
    QString kind;      // "wzt", "YYQ", other vendors
    QString ownerCard; // 网证通: the account it was made for
    QString userId;    // platform: the operator who asked (auto scan)
    QString ext;
    QDateTime created, expires;
    // Starts as waiting. scan() moves it to scanned or rejected, and refresh or scan moves it to
    // expired; only a waiting QR can be scanned.
    QString status = QStringLiteral("waiting");
    QString scannedCard;
    // Set only for 网证通 QRs on a successful scan, and handed out by qrStatus.
    QString token;
};

// 32 random bytes as 64 lowercase hex characters.
QString hexToken() { return QString::fromLatin1(pki::randomBytes(32).toHex()); }

QString fromGbk(const QByteArray &bytes)
{
    QStringDecoder d("GBK");
    return d.decode(bytes);
}

// standins/ca-service.ini: key=value lines (any section, names matched
// ignoring case, keys lower-cased); a missing file is empty.
QHash<QString, QString> readIni(const QString &hostDir)
{
    QHash<QString, QString> out;
    QDir folder(QDir(hostDir).filePath(QStringLiteral("standins")));
    // Walks the folder listing so that the file name matches regardless of case. Only the first
    // matching file is read.
    for (const QString &name : folder.entryList(QDir::Files)) {
        if (name.compare(QLatin1String("ca-service.ini"), Qt::CaseInsensitive) != 0)
            continue;
        QFile f(folder.filePath(name));
        // A matching file that cannot be opened counts as empty, the same as a missing one.
        if (!f.open(QIODevice::ReadOnly))
            break;
        for (const QByteArray &raw : f.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            // Comment lines (# or ;), section headers and lines without '=' are skipped. So a key
            // in any section counts, and a later duplicate replaces an earlier one.
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('[')) || eq < 0)
                continue;
            // Splits at the first '=' only: "client_secret=a=b" gives key client_secret and value
            // "a=b".
            out.insert(line.left(eq).trimmed().toLower(), line.mid(eq + 1).trimmed());
        }
        break;
    }
    return out;
}

QByteArray gbk(const QString &text)
{
    QStringEncoder e("GBK");
    return e.encode(text);
}

QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QString tagValue(const QString &text, const QString &key)
{
    // Finds the first opening tag and the first closing tag after it, with no nesting or
    // attributes: "<UserId>u1</UserId>" gives "u1". A missing opening or closing tag gives an
    // empty string.
    const QString open = QLatin1Char('<') + key + QLatin1Char('>');
    const qsizetype a = text.indexOf(open);
    if (a < 0)
        return QString();
    const qsizetype b = text.indexOf(QStringLiteral("</") + key + QLatin1Char('>'), a + open.size());
    return b < 0 ? QString() : text.mid(a + open.size(), b - a - open.size());
}

// Secrets out of a recorded text: JSON members (also escaped inside JSON
// strings) and tag elements.
QString masked(QString text)
{
    // The optional backslashes also match members inside a JSON string, as in tagAnswer's payload,
    // where data is JSON encoded within a string. Only the value is replaced, and both quotes
    // stay: "userPin":"abc" becomes "userPin":"***".
    static const QRegularExpression json(QStringLiteral("(\\\\?\"(?:userPin|userToken|SECRET|clientSecret)\\\\?\"\\s*:\\s*\\\\?\")((?:[^\"\\\\]|\\\\[^\"])*)"));
    // The back-reference makes only the matching closing tag end the match: <SECRET>abc</SECRET>
    // becomes <SECRET>***</SECRET>.
    static const QRegularExpression tag(QStringLiteral("<(userPin|userToken|SECRET|clientSecret)>[^<]*</\\1>"));
    text.replace(json, QStringLiteral("\\1***"));
    text.replace(tag, QStringLiteral("<\\1>***</\\1>"));
    return text;
}

}  // namespace

struct CaService::Impl {
    QString hostDir;
    CaState state;
    QHttpServer server;
    QHash<QString, Token> tokens;
    QHash<QString, Qr> qrs;
    QHash<QString, QDateTime> platformLogins;  // card → until
    QHash<QString, int> grantSteps;            // card → 0, 1, 2
    QHash<QString, QString> hashes;            // hashValue → original text (04 → 05)
    // Request numbers, counted from 1, that pair each recorded request with its answer line.
    int seq = 0;
    // Added to a fixed seed so that each garbage answer differs while the sequence repeats after a
    // restart.
    quint32 garbageCount = 0;
    // Responders held in hang mode. Their connections stay open with no answer for as long as the
    // service lives.
    std::vector<std::shared_ptr<QHttpServerResponder>> hanging;

    Impl(const QString &h, const QString &s) : hostDir(h), state(s) {}

    // Read anew for each request, so an edit to the ini file takes effect on the next call without
    // a restart.
    Settings settings() const
    {
        Settings s;
        const QHash<QString, QString> ini = readIni(hostDir);
        // A missing or non-numeric value gives the fallback: "abc" keeps the default, while "-5"
        // parses as -5.
        auto num = [&ini](const char *key, int fallback) {
            bool ok = false;
            const int v = ini.value(QString::fromLatin1(key)).trimmed().toInt(&ok);
            return ok ? v : fallback;
        };
        const QString mode = ini.value(QStringLiteral("mode")).trimmed().toLower();
        if (!mode.isEmpty())
            s.mode = mode;
        // A negative delay counts as none.
        s.delayMs = std::max(0, num("delay_ms", 0));
        for (const QString &p : ini.value(QStringLiteral("paths")).split(QLatin1Char(','), Qt::SkipEmptyParts))
            s.paths << p.trimmed();
        s.autoScanS = num("auto_scan_s", 0);
        // Only exactly 1 turns auto grant on; "yes" or 2 leave it off.
        s.autoGrant = num("auto_grant", 0) == 1;
        s.tokenLifetimeS = num("token_lifetime_s", s.tokenLifetimeS);
        s.qrLifetimeS = num("qr_lifetime_s", s.qrLifetimeS);
        // A key present with an empty value gives an empty id, and requests must then send an
        // empty id to match.
        if (ini.contains(QStringLiteral("client_id")))
            s.clientId = ini.value(QStringLiteral("client_id")).trimmed();
        if (ini.contains(QStringLiteral("client_secret")))
            s.clientSecret = ini.value(QStringLiteral("client_secret")).trimmed();
        return s;
    }

    // Appends one compact JSON line to standins/ca-service.calls.jsonl, creating the folder if
    // needed. If the file cannot be opened, the line is silently dropped.
    void record(const QJsonObject &line)
    {
        const QString folder = QDir(hostDir).filePath(QStringLiteral("standins"));
        QDir().mkpath(folder);
        QFile f(folder + QStringLiteral("/ca-service.calls.jsonl"));
        if (f.open(QIODevice::WriteOnly | QIODevice::Append))
            f.write(compact(line) + '\n');
    }

    // ---------------------------------------------------------- dispatch

    struct Answer {
        // The HTTP status. wzt and tagAnswer leave it at 200 and carry their own code inside the
        // body.
        int status = 200;
        QByteArray type = "application/json; charset=utf-8";
        QByteArray body;
    };

    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder)
    {
        const QString path = request.url().path();
        const QByteArray body = request.body();
        // /ca/ bodies are GBK tag text, and their answers are GBK too; all other paths carry UTF-8
        // JSON.
        const bool tagged = path.startsWith(QLatin1String("/ca/"));
        const QString text = tagged ? fromGbk(body) : QString::fromUtf8(body);
        const Settings s = settings();
        const bool faulty = s.applies(path);
        // A path outside the configured list always gets ok and no delay.
        const QString mode = faulty ? s.mode : QStringLiteral("ok");
        // The counter rises before recording, so the first request is 1, and the answer line below
        // repeats the number under "answers".
        const int n = ++seq;
        record({{QStringLiteral("seq"), n},
                {QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
                {QStringLiteral("path"), path},
                {QStringLiteral("query"), request.url().query()},
                {QStringLiteral("body"), masked(text)},
                {QStringLiteral("mode"), mode}});
        if (mode == QLatin1String("hang")) {
            // The responder is moved into hanging and never written to, so the client waits until
            // it gives up or the service is destroyed.
            hanging.push_back(std::make_shared<QHttpServerResponder>(std::move(responder)));
            return;
        }
        Answer a;
        if (mode == QLatin1String("error")) {
            a.status = 500;
            a.type = "text/plain";
            a.body = "internal error (mode=error)";
        } else if (mode == QLatin1String("garbage")) {
            // Seed plus counter; each answer is 64 to 127 bytes (64 plus 0 to 63) of pseudo-random
            // content.
            std::mt19937 rng(20240101u + garbageCount++);
            a.type = "application/octet-stream";
            a.body.resize(64 + int(rng() % 64));
            for (char &c : a.body)
                c = char(rng() & 0xff);
        } else if (mode == QLatin1String("refuse")) {
            // refuse answers in the path's own format: tag text for /ca/ and JSON with code 500
            // otherwise, both over HTTP 200.
            a = tagged ? tagAnswer(500, QStringLiteral("CA服务拒绝")) : wzt(500, QStringLiteral("CA服务拒绝"));
        } else {
            a = route(path, request, text, s);
        }
        record({{QStringLiteral("answers"), n},
                {QStringLiteral("status"), a.status},
                {QStringLiteral("answer"), masked(a.type.contains("octet") ? QString::fromLatin1(a.body.toBase64()) : tagged ? fromGbk(a.body) : QString::fromUtf8(a.body.left(4000)))}});
        // The responder goes into a shared_ptr because QTimer::singleShot needs a copyable
        // functor, and the immediate path reuses the same lambda.
        auto r = std::make_shared<QHttpServerResponder>(std::move(responder));
        auto send = [r, a] { r->write(a.body, a.type.constData(), QHttpServerResponder::StatusCode(a.status)); };
        // The delay applies only on faulty paths. The timer's context is the server, so a pending
        // answer is dropped if the server is destroyed first.
        if (faulty && s.delayMs > 0)
            QTimer::singleShot(s.delayMs, &server, send);
        else
            send();
    }

    Answer route(const QString &path, const QHttpServerRequest &request, const QString &text, const Settings &s)
    {
        // Empty segments are dropped, so "/wzt/0003/" and "//wzt/0003" both give ["wzt","0003"].
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.size() == 2 && parts[0] == QLatin1String("wzt")) {
            const QJsonObject in = QJsonDocument::fromJson(text.toUtf8()).object();
            if (parts[1] == QLatin1String("qrstatus"))
                return qrStatus(in, s);
            // Only the last four characters are taken as the scene, so "/wzt/scene0003" and
            // "/wzt/0003" both reach scene 0003.
            return wztScene(parts[1].right(4), in, s);
        }
        if (parts.size() == 3 && parts[0] == QLatin1String("ca"))
            return vendorScene(parts[1], parts[2], QUrlQuery(request.url()), text, s);
        if (parts.size() == 2 && parts[0] == QLatin1String("control"))
            return control(parts[1], QJsonDocument::fromJson(text.toUtf8()).object(), s);
        Answer a;
        a.status = 404;
        a.type = "text/plain";
        a.body = "no such path";
        return a;
    }

    // ---------------------------------------------------------- helpers

    static Answer wzt(int code, const QString &msg, QJsonObject members = {})
    {
        // code and msg are inserted last, so they overwrite members of the same name.
        members.insert(QStringLiteral("code"), code);
        members.insert(QStringLiteral("msg"), msg);
        Answer a;
        a.body = compact(members);
        return a;
    }

    static Answer tagAnswer(int status, const QString &msg, const QJsonObject &data = {}, bool payload = false)
    {
        // Status and message go into tags: tagAnswer(404, "x") gives
        // <status>404</status><msg>x</msg>.
        QString text = QStringLiteral("<status>%1</status><msg>%2</msg>").arg(status).arg(msg);
        if (payload) {
            // data is serialised twice: data {"a":1} becomes the payload
            // {"code":"0","msg":"成功","data":"{\"a\":1}"}, which is why masked also matches escaped
            // quotes.
            const QJsonObject outer{{QStringLiteral("code"), QStringLiteral("0")},
                                    {QStringLiteral("msg"), QStringLiteral("成功")},
                                    {QStringLiteral("data"), QString::fromUtf8(compact(data))}};
            text += QStringLiteral("<payload>") + QString::fromUtf8(compact(outer)) + QStringLiteral("</payload>");
        }
        Answer a;
        a.type = "text/plain; charset=GBK";
        a.body = gbk(text);
        return a;
    }
    static Answer ok(const QJsonObject &data) { return tagAnswer(200, QStringLiteral("成功"), data, true); }

    // Why an account may not sign or log in now: empty when it may.
    static QString blocked(const Account &a, int *code)
    {
        // Revocation is checked before expiry, so an account that is both reports revoked; both
        // give code 403.
        if (a.revokedAt.isValid()) {
            *code = 403;
            return QStringLiteral("证书已吊销");
        }
        if (a.expiredAt.isValid()) {
            *code = 403;
            return QStringLiteral("证书已过期");
        }
        return QString();
    }

    Account *tokenAccount(const QString &token)
    {
        auto it = tokens.find(token);
        // An empty token never matches.
        if (token.isEmpty() || it == tokens.end())
            return nullptr;
        // An expired token is erased at lookup, so later lookups fail as well. A live token can
        // still give null if byCard finds no account.
        if (it->expires < QDateTime::currentDateTimeUtc()) {
            tokens.erase(it);
            return nullptr;
        }
        return state.byCard(it->cardNo);
    }

    QString newToken(const QString &cardNo, const Settings &s)
    {
        const QString t = hexToken();
        // Expires token_lifetime_s seconds from now in UTC; the default 8 hours is 28800 seconds.
        tokens.insert(t, {cardNo, QDateTime::currentDateTimeUtc().addSecs(s.tokenLifetimeS)});
        return t;
    }

    // The QR's state now: expiry and the automatic scan of its owner.
    void refresh(const QString &id, Qr &qr, const Settings &s)
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The automatic scan happens at the first poll after auto_scan_s seconds, not on a timer.
        // With auto_scan_s=5, a poll at 7 seconds scans.
        if (qr.status == QLatin1String("waiting") && s.autoScanS > 0 && qr.created.addSecs(s.autoScanS) <= now) {
            QString card = qr.ownerCard;
            // Vendor QRs have no owner, so the account is looked up as "openid-" plus the asking
            // operator's userId: userId u1 looks for openid-u1. If none is found, the QR stays
            // waiting.
            if (card.isEmpty())
                if (Account *a = state.byOpenId(QStringLiteral("openid-") + qr.userId))
                    card = a->cardNo;
            if (!card.isEmpty())
                scan(id, qr, card, s);
        }
        // Expiry is checked after the automatic scan. If auto_scan_s exceeds the QR lifetime,
        // scan() itself marks the QR expired and refuses it.
        if (qr.status == QLatin1String("waiting") && qr.expires <= now)
            qr.status = QStringLiteral("expired");
    }

    // The phone scans: returns the control answer's code and message.
    int scan(const QString &, Qr &qr, const QString &cardNo, const Settings &s, QString *msg = nullptr)
    {
        Account *a = state.byCard(cardNo);
        auto say = [msg](const QString &m) {
            if (msg)
                *msg = m;
        };
        // The checks run in order: account, status, expiry, owner, then block. So an owner
        // mismatch is reported before revocation or expiry.
        if (!a) {
            say(QStringLiteral("未知的CA账户:") + cardNo);
            return 404;
        }
        if (qr.status != QLatin1String("waiting")) {
            say(QStringLiteral("二维码已") + (qr.status == QLatin1String("expired") ? QStringLiteral("过期") : QStringLiteral("使用")));
            return 410;
        }
        if (qr.expires <= QDateTime::currentDateTimeUtc()) {
            qr.status = QStringLiteral("expired");
            say(QStringLiteral("二维码已过期"));
            return 410;
        }
        int code = 0;
        const QString why = blocked(*a, &code);
        // Both an owner mismatch and a blocked account use the QR up by marking it rejected, so it
        // cannot be scanned again.
        if (!qr.ownerCard.isEmpty() && qr.ownerCard != cardNo) {
            qr.status = QStringLiteral("rejected");
            say(QStringLiteral("不是本人的二维码"));
            return 403;
        }
        if (!why.isEmpty()) {
            qr.status = QStringLiteral("rejected");
            say(why);
            return code;
        }
        qr.status = QStringLiteral("scanned");
        qr.scannedCard = cardNo;
        if (qr.kind == QLatin1String("wzt")) {
            // A 网证通 QR gets a fresh token for qrStatus to hand out. A vendor QR instead opens a
            // platform login for the card.
            qr.token = newToken(cardNo, s);
        } else {
            platformLogins.insert(cardNo, QDateTime::currentDateTimeUtc().addSecs(s.tokenLifetimeS));
            // auto_grant jumps straight to step 2. Otherwise the earlier step is kept (0 if none),
            // so a rescan does not undo a grant.
            grantSteps.insert(cardNo, s.autoGrant ? 2 : grantSteps.value(cardNo, 0));
        }
        say(QStringLiteral("扫码成功"));
        return 0;
    }

    QString newQr(const QString &kind, const QString &owner, const QString &userId, const Settings &s, Qr **made)
    {
        Qr qr;
        qr.kind = kind;
        qr.ownerCard = owner;
        qr.userId = userId;
        // ext is 16 hex characters and the id is "QR" plus 20 hex characters; qrStatus requires
        // the ext along with the id.
        qr.ext = QString::fromLatin1(pki::randomBytes(8).toHex());
        qr.created = QDateTime::currentDateTimeUtc();
        qr.expires = qr.created.addSecs(s.qrLifetimeS);
        const QString id = QStringLiteral("QR") + QString::fromLatin1(pki::randomBytes(10).toHex());
        qrs.insert(id, qr);
        *made = &qrs[id];
        return id;
    }

    // ---------------------------------------------------------- 网证通

    Answer wztScene(const QString &scene, const QJsonObject &in, const Settings &s)
    {
        const QString dataId = in.value(QStringLiteral("DataID")).toString();
        if (scene == QLatin1String("0007") || scene == QLatin1String("0008")) {
            // Scenes 0007 and 0008 identify the account by the userToken from 0003 or from a
            // scanned QR, not by DataID.
            Account *a = tokenAccount(in.value(QStringLiteral("userToken")).toString());
            if (!a)
                return wzt(401, QStringLiteral("用户令牌无效或已过期"));
            int code = 0;
            const QString why = blocked(*a, &code);
            if (!why.isEmpty())
                return wzt(code, why);
            if (scene == QLatin1String("0007"))
                return wzt(0, QStringLiteral("成功"), {{QStringLiteral("image"), QString::fromLatin1(sealImage(a->name, "PNG").toBase64())}});
            // The content is signed as the UTF-8 bytes of the string; an empty string is answered
            // with 400 before any signing.
            const QByteArray content = in.value(QStringLiteral("content")).toString().toUtf8();
            if (content.isEmpty())
                return wzt(400, QStringLiteral("没有签名原文"));
            QString error;
            const QByteArray cms = pki::cmsSign({state.keyPem(a->cardNo), state.certPem(a->cardNo)}, content, &error);
            if (cms.isEmpty())
                return wzt(500, QStringLiteral("签名失败:") + error);
            return wzt(0, QStringLiteral("签名成功"), {{QStringLiteral("signature"), QString::fromLatin1(cms.toBase64())}, {QStringLiteral("certId"), a->certId}});
        }
        if (scene == QLatin1String("0001")) {
            // In 0001, DataID is a card number; in the scenes below it is a certId.
            Account *a = state.byCard(dataId);
            if (!a)
                return wzt(404, QStringLiteral("未找到CA账户:") + dataId);
            return wzt(0, QStringLiteral("成功"), {{QStringLiteral("certId"), a->certId}});
        }
        Account *a = state.byCertId(dataId);
        if (!a)
            return wzt(404, QStringLiteral("未找到证书:") + dataId);
        int code = 0;
        const QString why = blocked(*a, &code);
        if (scene == QLatin1String("0002")) {
            if (!why.isEmpty())
                return wzt(code, why, {{QStringLiteral("cardNo"), a->cardNo}, {QStringLiteral("status"), a->revokedAt.isValid() ? -1 : -2}});
            return wzt(0, QStringLiteral("成功"), {{QStringLiteral("cardNo"), a->cardNo}, {QStringLiteral("status"), 1}});
        }
        // The remaining tries are reported even for a revoked or expired account.
        if (scene == QLatin1String("0006"))
            return wzt(0, QStringLiteral("成功"), {{QStringLiteral("remaining"), a->tries}});
        if (!why.isEmpty())
            return wzt(code, why);
        if (scene == QLatin1String("0003")) {
            // A locked account is refused before the PIN is looked at, so a correct PIN does not
            // unlock it; only the control unlock resets the tries.
            if (a->tries <= 0)
                return wzt(423, QStringLiteral("账户已锁定"), {{QStringLiteral("remaining"), 0}});
            const QByteArray pin = QByteArray::fromBase64(in.value(QStringLiteral("userPin")).toString().toLatin1());
            // The PIN arrives base64, and an empty or undecodable one counts as wrong. Each miss
            // is saved: with 2 tries left, a miss leaves 1 and answers 401; the next leaves 0 and
            // answers 423.
            if (pin.isEmpty() || pki::pinHash(pin, a->salt, a->iterations) != a->pinHash) {
                --a->tries;
                state.save();
                if (a->tries <= 0)
                    return wzt(423, QStringLiteral("PIN码错误,账户已锁定"), {{QStringLiteral("remaining"), 0}});
                return wzt(401, QStringLiteral("PIN码错误,还可重试%1次").arg(a->tries), {{QStringLiteral("remaining"), a->tries}});
            }
            // A correct PIN restores 5 tries, and the state is saved only when that changes
            // something.
            if (a->tries != 5) {
                a->tries = 5;
                state.save();
            }
            return wzt(0, QStringLiteral("登录成功"), {{QStringLiteral("userToken"), newToken(a->cardNo, s)}});
        }
        if (scene == QLatin1String("0004")) {
            Qr *qr = nullptr;
            // The QR is bound to this account, so only its card can scan it. The image encodes
            // just the id.
            const QString id = newQr(QStringLiteral("wzt"), a->cardNo, QString(), s, &qr);
            return wzt(0, QStringLiteral("成功"),
                       {{QStringLiteral("qrImage"), QString::fromLatin1(qrPng(id).toBase64())},
                        {QStringLiteral("qrId"), id},
                        {QStringLiteral("qrExt"), qr->ext},
                        {QStringLiteral("expiresIn"), s.qrLifetimeS}});
        }
        return wzt(404, QStringLiteral("未知的场景代码:") + scene);
    }

    Answer qrStatus(const QJsonObject &in, const Settings &s)
    {
        const QString id = in.value(QStringLiteral("qrId")).toString();
        auto it = qrs.find(id);
        // Only a 网证通 QR with a matching ext is found; a vendor QR id, or an id without its ext,
        // gives 404.
        if (it == qrs.end() || it->kind != QLatin1String("wzt") || it->ext != in.value(QStringLiteral("qrExt")).toString())
            return wzt(404, QStringLiteral("未知的二维码"));
        // refresh may scan or expire the QR before its status is reported.
        refresh(id, *it, s);
        QJsonObject out{{QStringLiteral("status"), it->status}};
        // The token comes only with scanned, and every later poll returns the same token.
        if (it->status == QLatin1String("scanned"))
            out.insert(QStringLiteral("userToken"), it->token);
        return wzt(0, QStringLiteral("成功"), out);
    }

    // ---------------------------------------------------------- platform vendors

    Answer vendorScene(const QString &vendor, const QString &scene, const QUrlQuery &query, const QString &text, const Settings &s)
    {
        const bool yyq = vendor == QLatin1String("YYQ");
        const QString dataText = tagValue(text, QStringLiteral("DATA00"));
        const QJsonObject data = QJsonDocument::fromJson(dataText.toUtf8()).object();
        const QString userId = tagValue(text, QStringLiteral("UserId"));
        auto credentialsWrong = [&]() {
            // Tag credentials are checked only when SECRET or APPID0 is present, and then both
            // must match, a missing one reading as empty. JSON head members are each checked only
            // if present, so a request carrying none passes.
            const bool tags = text.contains(QStringLiteral("<SECRET>")) || text.contains(QStringLiteral("<APPID0>"));
            if (tags && (tagValue(text, QStringLiteral("SECRET")) != s.clientSecret || tagValue(text, QStringLiteral("APPID0")) != s.clientId))
                return true;
            const QJsonObject head = data.value(QStringLiteral("head")).toObject();
            if (head.contains(QStringLiteral("clientId")) && head.value(QStringLiteral("clientId")).toString() != s.clientId)
                return true;
            if (head.contains(QStringLiteral("clientSecret")) && head.value(QStringLiteral("clientSecret")).toString() != s.clientSecret)
                return true;
            return false;
        };
        if (credentialsWrong())
            return tagAnswer(401, QStringLiteral("客户端标识或密钥错误"));
        auto userAnswer = [&](Account *a, int *code) -> QString {
            if (!a) {
                *code = 404;
                return QStringLiteral("未知的CA用户");
            }
            return blocked(*a, code);
        };

        // Scene 01 makes an unowned QR that carries UserId for the automatic scan. YYQ and the
        // other vendors get different field names.
        if (scene == QLatin1String("01")) {
            Qr *qr = nullptr;
            const QString id = newQr(vendor, QString(), userId, s, &qr);
            const QString png = QString::fromLatin1(qrPng(id).toBase64());
            if (yyq)
                return ok({{QStringLiteral("qrCodeImg"), png}, {QStringLiteral("qrCode"), id}});
            return ok({{QStringLiteral("imgBase64"), png}, {QStringLiteral("requestId"), id}, {QStringLiteral("time"), QString::number(s.qrLifetimeS)}});
        }
        if (scene == QLatin1String("02")) {
            // YYQ sends the id as qrCode inside DATA00; the other vendors send it as the requestId
            // query item.
            const QString id = yyq ? data.value(QStringLiteral("qrCode")).toString() : query.queryItemValue(QStringLiteral("requestId"));
            auto it = qrs.find(id);
            if (id.isEmpty() || it == qrs.end() || it->kind == QLatin1String("wzt"))
                return tagAnswer(404, QStringLiteral("未知的二维码"));
            refresh(id, *it, s);
            if (it->status == QLatin1String("expired"))
                return tagAnswer(410, QStringLiteral("二维码已过期"));
            // A rejected QR is answered like a waiting one: YYQ gets success with WaitScan, the
            // other vendors 202 inside the tag body.
            if (it->status != QLatin1String("scanned")) {
                if (yyq)
                    return ok({{QStringLiteral("resultCode"), QStringLiteral("0")}, {QStringLiteral("qrCodeStatus"), QStringLiteral("LoginQrCodeWaitScan")}});
                return tagAnswer(202, QStringLiteral("等待扫码"));
            }
            Account *a = state.byCard(it->scannedCard);
            if (!a)
                return tagAnswer(404, QStringLiteral("未知的CA用户"));
            if (yyq)
                return ok({{QStringLiteral("resultCode"), QStringLiteral("0")},
                           {QStringLiteral("qrCodeStatus"), QStringLiteral("LoginQrCodeBeenScan")},
                           {QStringLiteral("userName"), a->name},
                           {QStringLiteral("userIdCardNum"), a->idCardNo},
                           {QStringLiteral("userPhoneNum"), a->phone},
                           {QStringLiteral("userJobNum"), a->staffId}});
            // p7AuthSignData is the base64 SHA-256 of the QR id followed by the openId, not a
            // signature.
            return ok({{QStringLiteral("p7AuthSignData"), QString::fromLatin1(QCryptographicHash::hash(id.toUtf8() + a->openId.toUtf8(), QCryptographicHash::Sha256).toBase64())},
                       {QStringLiteral("uniqueid"), a->openId},
                       {QStringLiteral("userIdType"), QStringLiteral("1")},
                       {QStringLiteral("userIdcardNum"), a->idCardNo},
                       {QStringLiteral("userType"), QStringLiteral("1")},
                       {QStringLiteral("userName"), a->name},
                       {QStringLiteral("grantStep"), QString::number(grantSteps.value(a->cardNo, 0))}});
        }
        if (scene == QLatin1String("03") || scene == QLatin1String("07") || scene == QLatin1String("09")) {
            // Scene 07 reads openId at the top level of DATA00; scenes 03 and 09 read it under
            // body.
            const QString openId = scene == QLatin1String("07") ? data.value(QStringLiteral("openId")).toString()
                                                                : data.value(QStringLiteral("body")).toObject().value(QStringLiteral("openId")).toString();
            Account *a = state.byOpenId(openId);
            int code = 0;
            const QString why = userAnswer(a, &code);
            if (!why.isEmpty())
                return tagAnswer(code, why);
            if (scene == QLatin1String("09"))
                return ok({{QStringLiteral("stamp"), QString::fromLatin1(sealImage(a->name, "JPG").toBase64())},
                           {QStringLiteral("phoneNum"), a->phone},
                           {QStringLiteral("userName"), a->name}});
            // operator[] creates step 0 for a card not seen before. Scene 03 raises 0 to 1, or to
            // 2 with auto_grant, and never lowers 2; scene 07 only reports the step.
            int &step = grantSteps[a->cardNo];
            if (scene == QLatin1String("03") && step < 2)
                step = s.autoGrant ? 2 : 1;
            return ok({{QStringLiteral("grantStep"), QString::number(step)}});
        }
        if (scene == QLatin1String("04")) {
            // The hash is the base64 SHA-256 of the DATA00 text as UTF-8, and the text is kept
            // under that hash.
            const QString hash = QString::fromLatin1(QCryptographicHash::hash(dataText.toUtf8(), QCryptographicHash::Sha256).toBase64());
            hashes.insert(hash, dataText);
            return ok({{QStringLiteral("hashValue"), hash}});
        }
        if (scene == QLatin1String("05")) {
            // YYQ identifies the user by idCardNo; the other vendors by openId.
            Account *a = yyq ? state.byIdCard(data.value(QStringLiteral("idCardNo")).toString()) : state.byOpenId(data.value(QStringLiteral("openId")).toString());
            int code = 0;
            const QString why = userAnswer(a, &code);
            if (!why.isEmpty())
                return tagAnswer(code, why);
            // Requires a platform login from a vendor QR scan that has not yet run out.
            if (!platformLogins.contains(a->cardNo) || platformLogins.value(a->cardNo) < QDateTime::currentDateTimeUtc())
                return tagAnswer(403, QStringLiteral("用户未扫码登录"));
            // Other vendors also need grant step 2, which comes from scene 03 or a scan with
            // auto_grant, or from the control grant.
            if (!yyq && grantSteps.value(a->cardNo, 0) != 2)
                return tagAnswer(403, QStringLiteral("用户未授权签名"));
            QString error;
            QByteArray signature;
            QString hash;
            const QByteArray key = state.keyPem(a->cardNo);
            if (yyq) {
                // YYQ sends the original text base64 in extInfo. It is hashed here and signed as
                // data, and the reported hashValue is that hash.
                const QByteArray original = QByteArray::fromBase64(data.value(QStringLiteral("extInfo")).toString().toLatin1());
                if (original.isEmpty())
                    return tagAnswer(400, QStringLiteral("没有签名原文"));
                hash = QString::fromLatin1(QCryptographicHash::hash(original, QCryptographicHash::Sha256).toBase64());
                signature = pki::signData(key, original, &error);
            } else {
                hash = data.value(QStringLiteral("hash")).toString();
                // The other vendors send a base64 SHA-256 digest, which must decode to 32 bytes,
                // and it is signed as given.
                const QByteArray digest = QByteArray::fromBase64(hash.toLatin1());
                if (digest.size() != 32)
                    return tagAnswer(400, QStringLiteral("摘要无效"));
                signature = pki::signDigest(key, digest, &error);
            }
            if (signature.isEmpty())
                return tagAnswer(500, QStringLiteral("签名失败:") + error);
            return ok({{QStringLiteral("signValue"), QString::fromLatin1(signature.toBase64())},
                       {QStringLiteral("cert"), QString::fromLatin1(pki::certDer(state.certPem(a->cardNo)).toBase64())},
                       {QStringLiteral("hashValue"), hash},
                       {QStringLiteral("bizSn"), yyq ? QString::fromUtf8(QByteArray::fromBase64(data.value(QStringLiteral("inData")).toString().toLatin1()))
                                                     : data.value(QStringLiteral("bizSn")).toString()}});
        }
        if (scene == QLatin1String("08")) {
            Account *a = state.byIdCard(data.value(QStringLiteral("idCardNo")).toString());
            int code = 0;
            const QString why = userAnswer(a, &code);
            if (!why.isEmpty())
                return tagAnswer(code, why);
            // YYQ gets the seal as GIF; the other vendors get JPG.
            return ok({{QStringLiteral("picData"), QString::fromLatin1(sealImage(a->name, yyq ? "GIF" : "JPG").toBase64())}});
        }
        return tagAnswer(404, QStringLiteral("未知的场景代码:") + scene);
    }

    // ---------------------------------------------------------- control

    Answer control(const QString &what, const QJsonObject &in, const Settings &s)
    {
        const QString cardNo = in.value(QStringLiteral("cardNo")).toString();
        Account *a = state.byCard(cardNo);
        if (what == QLatin1String("scan")) {
            auto it = qrs.find(in.value(QStringLiteral("qr")).toString());
            if (it == qrs.end())
                return wzt(404, QStringLiteral("未知的二维码"));
            QString msg;
            // scan's code becomes the body code, followed by the QR's status after the attempt;
            // for example 410 with expired.
            const int code = scan(it.key(), *it, cardNo, s, &msg);
            return wzt(code, msg, {{QStringLiteral("status"), it->status}});
        }
        if (!a)
            return wzt(404, QStringLiteral("未知的CA账户:") + cardNo);
        if (what == QLatin1String("grant")) {
            // Sets step 2 whatever the earlier step and whether or not the card has logged in.
            grantSteps.insert(a->cardNo, 2);
            return wzt(0, QStringLiteral("已授权签名"));
        }
        if (what == QLatin1String("account")) {
            const QString action = in.value(QStringLiteral("action")).toString();
            const QDateTime now = QDateTime::currentDateTimeUtc();
            // revoke and expire stamp the current UTC time, unlock restores 5 tries, and each is
            // saved. An unknown action answers 400 and saves nothing.
            if (action == QLatin1String("revoke"))
                a->revokedAt = now;
            else if (action == QLatin1String("expire"))
                a->expiredAt = now;
            else if (action == QLatin1String("unlock"))
                a->tries = 5;
            else
                return wzt(400, QStringLiteral("未知的操作:") + action);
            state.save();
            return wzt(0, QStringLiteral("完成:") + action);
        }
        return wzt(404, QStringLiteral("未知的控制:") + what);
    }
};

CaService::CaService(const QString &hostDir, const QString &stateDir)
    : d(new Impl(hostDir, stateDir.isEmpty() ? defaultStateDir(hostDir) : stateDir))
{
    // No routes are set on the server, so every request reaches this handler and handle() does its
    // own dispatch.
    d->server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        d->handle(request, std::move(responder));
    });
}

CaService::~CaService() = default;

// The state must load before requests are served; on failure the message goes into error.
bool CaService::start(QString *error) { return d->state.load(error); }

// Binds to localhost only. Port 0 picks a free port; the bound port is returned, or 0 on failure.
quint16 CaService::listen(quint16 port) { return d->server.listen(QHostAddress::LocalHost, port); }

// ------------------------------------------------------------------ thread

struct CaServiceThread::Impl : QThread {
    QString hostDir, stateDir;
    std::promise<std::pair<quint16, QString>> ready;
    void run() override
    {
        // The service is built inside the thread, so its server and timers belong to this thread's
        // event loop, which exec() runs.
        CaService service(hostDir, stateDir);
        QString error;
        if (!service.start(&error)) {
            // ready is set exactly once on each path, because the constructor blocks until it is.
            ready.set_value({0, error});
            return;
        }
        const quint16 port = service.listen(0);
        ready.set_value({port, port ? QString() : QStringLiteral("listen failed")});
        // A failed listen ends the thread without running an event loop.
        if (port)
            exec();
    }
};

CaServiceThread::CaServiceThread(const QString &hostDir, const QString &stateDir) : m_impl(new Impl)
{
    m_impl->hostDir = hostDir;
    m_impl->stateDir = stateDir;
    auto f = m_impl->ready.get_future();
    m_impl->start();
    // Blocks until the service has loaded its state and is listening, or has failed. m_port 0
    // means failure, and m_error says why.
    const auto r = f.get();
    m_port = r.first;
    m_error = r.second;
}

CaServiceThread::~CaServiceThread()
{
    // quit ends exec(), and wait lets the service be destroyed in its own thread before Impl is
    // freed; both are harmless if run has already returned.
    m_impl->quit();
    m_impl->wait();
}

QString CaServiceThread::url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }

}  // namespace caservice
