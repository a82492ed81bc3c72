// The integration platform's parties. They share one path, as the real
// platform does, and are told apart by the request's eventid.
#include "PeerServer.h"

#include "../frpt/FrptText.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QStringEncoder>

namespace hispeers {

namespace {

QByteArray gbk(const QString &text)
{
    QStringEncoder e("GBK");
    return e.encode(text);
}

// pairs holds [key, value] arrays as built by tagPairs, and the first matching key wins. present
// separates an absent element from one that is present but empty, which checkedAnswer relies on.
QString valueOf(const QJsonArray &pairs, const QString &key, bool *present = nullptr)
{
    for (const QJsonValue &p : pairs)
        if (p.toArray().at(0).toString() == key) {
            if (present)
                *present = true;
            return p.toArray().at(1).toString();
        }
    if (present)
        *present = false;
    return QString();
}

// Builds "<status>…</status><msg>…</msg>" followed by extra, encoded as GBK. Status and content
// type keep the PeerAnswer defaults.
PeerAnswer tagAnswer(const QString &status, const QString &msg, const QString &extra = QString())
{
    PeerAnswer a;
    a.body = gbk(QStringLiteral("<status>") + status + QStringLiteral("</status><msg>") + msg + QStringLiteral("</msg>")
                 + extra);
    return a;
}

// Stores eventid, the pairs and the decoded body in the record, which is where checkedAnswer and
// the shared party's answer later read the pairs from.
void describeTags(const PeerRequest &request, QJsonObject &record)
{
    const QString text = frpt::fromGbk(request.body);
    const QJsonArray pairs = tagPairs(text);
    record.insert(QStringLiteral("eventid"), valueOf(pairs, QStringLiteral("eventid")));
    record.insert(QStringLiteral("pairs"), pairs);
    record.insert(QStringLiteral("body"), text);
}

// ok: "200 成功", unless an element the request carries is empty or the
// date range runs backwards.
PeerAnswer checkedAnswer(const PartySettings &s, const QJsonObject &record, const QString &who)
{
    const QJsonArray pairs = record.value(QStringLiteral("pairs")).toArray();
    // Refusal comes before every field check and names the caption and eventid.
    if (s.mode == QLatin1String("refuse"))
        return tagAnswer(QStringLiteral("500"),
                         who + QStringLiteral("拒绝:") + record.value(QStringLiteral("eventid")).toString());
    // Only an element that is present but empty fails. A request without CFLSH0 still passes.
    for (const char *key : {"CFLSH0", "FYCKBH"}) {
        bool present = false;
        const QString v = valueOf(pairs, QString::fromLatin1(key), &present);
        if (present && v.isEmpty())
            return tagAnswer(QStringLiteral("400"), QStringLiteral("缺少字段:") + QString::fromLatin1(key));
    }
    // The range compares the texts lexically, and only when both elements are present. That
    // matches value order only for equal-length, zero-padded values.
    bool from = false, to = false;
    const QString first = valueOf(pairs, QStringLiteral("KSPHRQ"), &from);
    const QString last = valueOf(pairs, QStringLiteral("JSPHRQ"), &to);
    if (from && to && first > last)
        return tagAnswer(QStringLiteral("400"), QStringLiteral("日期范围错误:KSPHRQ>JSPHRQ"));
    return tagAnswer(QStringLiteral("200"), QStringLiteral("成功"));
}

// The caption is captured by the answer so refusals name the party.
Party tagParty(const QString &name, const QString &caption)
{
    Party p;
    p.name = name;
    p.caption = caption;
    p.describe = describeTags;
    p.answer = [caption](const PeerRequest &, const PartySettings &s, const QJsonObject &record) {
        return checkedAnswer(s, record, caption);
    };
    return p;
}

QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Requests for parties behind the platform (the CA services) are posted on
// to their URL000 unchanged and the answer body comes back as it is. A
// refused connection, an HTTP error or silence (`timeout_ms` of relay.ini,
// default 8000) is the platform's "503".
Party relayParty(PeerServer &server)
{
    // Reuses tagParty for describeTags. Its answer is replaced by a plain 503 naming the eventid,
    // while the forwarding itself happens in later.
    Party p = tagParty(QStringLiteral("relay"), QStringLiteral("转发(URL000)"));
    p.answer = [](const PeerRequest &, const PartySettings &, const QJsonObject &record) {
        return tagAnswer(QStringLiteral("503"), QStringLiteral("转发拒绝:") + record.value(QStringLiteral("eventid")).toString());
    };
    // A raw pointer is captured, so the server must outlive every pending forward.
    PeerServer *srv = &server;
    p.later = [srv](const PeerRequest &request, const PartySettings &s, std::function<void(const PeerAnswer &)> done) {
        const QString target = valueOf(tagPairs(frpt::fromGbk(request.body)), QStringLiteral("URL000")).trimmed();
        const QUrl url(target);
        // Only absolute http or https targets are forwarded; anything else is an immediate 503.
        if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
            done(tagAnswer(QStringLiteral("503"), QStringLiteral("转发地址无效:") + target));
            return;
        }
        QNetworkRequest forward(url);
        // The caller's content type is passed on, or GBK plain text when none was sent.
        const QByteArray type = request.header("content-type");
        forward.setHeader(QNetworkRequest::ContentTypeHeader, type.isEmpty() ? QByteArray("text/plain; charset=GBK") : type);
        // Redirects are not followed, so a 3xx answer falls through to the last branch and is
        // returned as received.
        forward.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        bool ok = false;
        // A non-numeric, zero or negative timeout_ms, such as "abc" or "0", falls back to 8000 ms.
        int timeout = s.ini.value(QStringLiteral("timeout_ms")).trimmed().toInt(&ok);
        if (!ok || timeout <= 0)
            timeout = 8000;
        forward.setTransferTimeout(timeout);
        QNetworkReply *reply = srv->network()->post(forward, request.body);
        // The reply is the connection's context, so the handler goes away with it. deleteLater
        // defers the deletion until after the reply has been read here.
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done, target, timeout] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // A transfer timeout shows up as a cancelled or timed-out operation and becomes a 503
            // naming the timeout.
            if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError) {
                done(tagAnswer(QStringLiteral("503"), QStringLiteral("转发超时(%1 ms):").arg(timeout) + target));
            } else if (status >= 400) {
                done(tagAnswer(QStringLiteral("503"), QStringLiteral("转发应答HTTP %1:").arg(status) + target));
            } else if (reply->error() != QNetworkReply::NoError || status == 0) {
                done(tagAnswer(QStringLiteral("503"), QStringLiteral("转发失败:") + reply->errorString()));
            } else {
                // On success the upstream status, content type and body pass through unchanged.
                PeerAnswer a;
                a.status = status;
                const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
                if (!type.isEmpty())
                    a.contentType = type;
                a.body = reply->readAll();
                done(a);
            }
        });
    };
    return p;
}

}  // namespace

// Scans flat tag text without an XML parser. Each "<key>" is paired with the next "</key>", and
// everything between becomes the value. "<a><b>1</b></a>" yields only ["a", "<b>1</b>"], because
// scanning resumes after "</a>". A tag with attributes never finds a matching end and is skipped.
QJsonArray tagPairs(const QString &text)
{
    QJsonArray pairs;
    qsizetype at = 0;
    while (true) {
        const qsizetype open = text.indexOf(QLatin1Char('<'), at);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1Char('>'), open);
        if (close < 0)
            break;
        const QString key = text.mid(open + 1, close - open - 1);
        // Closing tags and "<>" are stepped over.
        if (key.isEmpty() || key.startsWith(QLatin1Char('/'))) {
            at = close + 1;
            continue;
        }
        const QString end = QStringLiteral("</") + key + QLatin1Char('>');
        const qsizetype endAt = text.indexOf(end, close + 1);
        // An opening tag with no closing tag is skipped alone, and scanning continues just after
        // it.
        if (endAt < 0) {
            at = close + 1;
            continue;
        }
        pairs.append(QJsonArray{key, text.mid(close + 1, endAt - close - 1)});
        at = endAt + end.size();
    }
    return pairs;
}

void addGatewayParties(PeerServer &server)
{
    server.addParty(tagParty(QStringLiteral("machine"), QStringLiteral("摆药机")));
    server.addParty(tagParty(QStringLiteral("queue"), QStringLiteral("排队叫号")));
    server.addParty(tagParty(QStringLiteral("info"), QStringLiteral("发药信息")));

    Party shared = tagParty(QStringLiteral("shared"), QStringLiteral("共享药房"));
    // The payload's data field is itself JSON text, so the JSON is nested as a string. An absent
    // or empty CFLSH0 gives code "0".
    shared.answer = [](const PeerRequest &, const PartySettings &s, const QJsonObject &record) {
        if (s.mode == QLatin1String("refuse"))
            return tagAnswer(QStringLiteral("500"), QStringLiteral("共享药房拒绝:SAVESJFYR"));
        const bool empty = valueOf(record.value(QStringLiteral("pairs")).toArray(), QStringLiteral("CFLSH0")).isEmpty();
        const QJsonObject data{{QStringLiteral("code"), empty ? QStringLiteral("0") : QStringLiteral("1")},
                               {QStringLiteral("msg"), empty ? QStringLiteral("共享处方号为空") : QStringLiteral("保存成功")}};
        const QJsonObject payload{{QStringLiteral("data"), QString::fromUtf8(json(data))}};
        return tagAnswer(QStringLiteral("200"), QStringLiteral("成功"),
                         QStringLiteral("<payload>") + QString::fromUtf8(json(payload)) + QStringLiteral("</payload>"));
    };
    server.addParty(shared);

    server.addParty(relayParty(server));

    // Known eventids pick their party before URL000 is looked at. Any other request with a
    // non-blank URL000 is relayed. The rest get a direct 404 and an empty party name.
    server.addRoute("POST", "/his", [](const PeerRequest &request, PeerAnswer *direct) {
        const QString event = valueOf(tagPairs(frpt::fromGbk(request.body)), QStringLiteral("eventid"));
        if (event == QLatin1String("MZPY_ALPY_0001") || event == QLatin1String("MZPY_ALPY_0002"))
            return QStringLiteral("machine");
        if (event == QLatin1String("PDJH_Shout") || event == QLatin1String("PDJH_WaitingList"))
            return QStringLiteral("queue");
        if (event == QLatin1String("YF_ZY_QYXX"))
            return QStringLiteral("info");
        if (event == QLatin1String("SAVESJFYR"))
            return QStringLiteral("shared");
        if (!valueOf(tagPairs(frpt::fromGbk(request.body)), QStringLiteral("URL000")).trimmed().isEmpty())
            return QStringLiteral("relay");
        *direct = tagAnswer(QStringLiteral("404"), QStringLiteral("未知的场景代码:") + event);
        return QString();
    });

    // This party speaks JSON over its own path and reads the body as UTF-8, falling back to GBK.
    Party writeOff;
    writeOff.name = QStringLiteral("writeoff");
    writeOff.caption = QStringLiteral("药品核销");
    writeOff.describe = [](const PeerRequest &request, QJsonObject &record) {
        record.insert(QStringLiteral("body"), frpt::fromUtf8OrGbk(request.body));
        record.insert(QStringLiteral("contentType"), QString::fromLatin1(request.header("content-type")));
    };
    PeerServer *srv = &server;
    // srv->memory() persists across requests, which is how repeat write-offs are detected.
    writeOff.answer = [srv](const PeerRequest &request, const PartySettings &s, const QJsonObject &) {
        PeerAnswer a;
        a.contentType = "application/json; charset=utf-8";
        auto reply = [&a](int status, const char *code, const QString &msg) {
            a.status = status;
            a.body = json({{QStringLiteral("code"), QString::fromLatin1(code)}, {QStringLiteral("msg"), msg}});
            return a;
        };
        // A refusal still answers HTTP 200, with code "1".
        if (s.mode == QLatin1String("refuse"))
            return reply(200, "1", QStringLiteral("核销拒绝:mode=refuse"));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return reply(400, "1", QStringLiteral("JSON格式错误:") + error.errorString());
        // A prescription without prescriptionNo contributes an empty number.
        QStringList numbers;
        int drugs = 0;
        for (const QJsonValue &p : doc.object().value(QStringLiteral("prescriptions")).toArray()) {
            numbers << p.toObject().value(QStringLiteral("prescriptionNo")).toString();
            drugs += int(p.toObject().value(QStringLiteral("drugs")).toArray().size());
        }
        // Drugs are counted over all prescriptions, and a total of 0 answers 400.
        if (drugs == 0)
            return reply(400, "1", QStringLiteral("没有核销药品"));
        // Every number is checked before any is stored. After a request with "A" and "B" succeeds,
        // a request with "B" and "C" answers code "2" and "C" is not recorded.
        for (const QString &n : numbers)
            if (srv->memory().contains(QStringLiteral("writeoff:") + n))
                return reply(200, "2", QStringLiteral("重复核销"));
        for (const QString &n : numbers)
            srv->memory().insert(QStringLiteral("writeoff:") + n, QStringLiteral("1"));
        return reply(200, "0", QStringLiteral("核销成功"));
    };
    server.addParty(writeOff);
    server.addRoute("POST", "/writeoff", [](const PeerRequest &, PeerAnswer *) { return QStringLiteral("writeoff"); });
    // A 307 keeps the POST method and body, sending the caller to /writeoff. The empty name means
    // the route answers directly.
    server.addRoute("POST", "/redirect/writeoff", [](const PeerRequest &, PeerAnswer *direct) {
        direct->status = 307;
        direct->headers.append(qMakePair(QByteArray("Location"), QByteArray("/writeoff")));
        direct->body.clear();
        return QString();
    });
}

}  // namespace hispeers
