/*
 * Provides the helpers shared by the CA libraries: a blocking JSON POST, the service settings read
 * from the host database, GBK conversion and length-prefixed result buffers. postJson runs a
 * nested event loop until the reply finishes or a single-shot timer aborts it, and reports which
 * of the two happened. wztTimeoutMs builds on wztSetting, and putShort expects bytes already
 * encoded by toGbk. Both masking functions use the same list of secret names.
 */
#include "CaWire.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimer>
#include <QUrl>

#include "HostDb.h"

#include <cstring>

namespace calibs {

Posted postJson(const QString &url, const QJsonObject &body, int timeoutMs)
{
    Posted out;
    QNetworkAccessManager manager;
    QNetworkRequest req{QUrl(url)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json; charset=utf-8"));
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QNetworkReply *reply = manager.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // On the limit, the abort makes the reply finish, and that quits the loop; timedOut is set
    // first, so the result is read as a timeout and not as an HTTP answer.
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        out.timedOut = true;
        reply->abort();
    });
    // A limit of zero or less still gives the timer one millisecond.
    limit.start(qMax(1, timeoutMs));
    // A reply that has already finished would never emit finished again, so the loop is skipped.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    limit.stop();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Any HTTP status counts as reached, 404 and 500 included; after a timeout, error stays empty.
    if (!out.timedOut && status.isValid()) {
        out.reached = true;
        out.status = status.toInt();
        out.body = reply->readAll();
    } else if (!out.timedOut) {
        out.error = reply->errorString();
    }
    // The reply is deleted here, before the local manager goes out of scope.
    delete reply;
    return out;
}

QString wztSetting(void *db, const char *code)
{
    standin::HostDb hostDb(db);
    if (!hostDb.isValid())
        return QString();
    return hostDb
        .value(QStringLiteral("select trim(MC0000) from BM_TYZD00 where ZDMC00 = '网证通CA接口配置' and upper(BH0000) = upper(?1)"),
               {QString::fromUtf8(code)})
        .toString();
}

int wztTimeoutMs(void *db)
{
    bool ok = false;
    const int ms = wztSetting(db, "TIMEOUT_MS").toInt(&ok);
    // A missing, non-numeric, zero or negative setting falls back to 5000 ms.
    return ok && ms > 0 ? ms : 5000;
}

QByteArray toGbk(const QString &text)
{
    QStringEncoder e("GBK");
    return e.encode(text);
}

QString fromGbk(const QByteArray &bytes)
{
    QStringDecoder d("GBK");
    return d.decode(bytes);
}

void putShort(unsigned char *buffer, int capacity, const QByteArray &gbkBytes)
{
    if (!buffer)
        return;
    // Capacity is clamped to 0..255, the range of the length byte.
    int n = int(qMin<qsizetype>(gbkBytes.size(), qMin(255, qMax(0, capacity))));
    // do not split a two-byte character: count lead bytes up to n
    int i = 0;
    while (i < n) {
        // A byte of 0x81 or more that has a following byte starts a two-byte character. For
        // example, with capacity 3 and four bytes C4 E3 BA C3, i goes to 2, the next step would
        // reach 4 > 3, so n = 2.
        const int step = (static_cast<unsigned char>(gbkBytes[i]) >= 0x81 && i + 1 < gbkBytes.size()) ? 2 : 1;
        if (i + step > n)
            break;
        i += step;
    }
    n = i;
    buffer[0] = static_cast<unsigned char>(n);
    if (n > 0)
        std::memcpy(buffer + 1, gbkBytes.constData(), size_t(n));
}

namespace {
// Both maskElements and maskJson use this list.
const char *const kSecrets[] = {"userPin", "userToken", "SECRET", "clientSecret"};
}

QString maskElements(const QString &elements)
{
    QString out = elements;
    for (const char *name : kSecrets) {
        const QString n = QString::fromLatin1(name);
        // Only a value without '<' is replaced, and the opening and closing tags must match.
        out.replace(QRegularExpression(QStringLiteral("<%1>[^<]*</%1>").arg(n)),
                    QStringLiteral("<%1>***</%1>").arg(n));
    }
    return out;
}

QJsonObject maskJson(const QJsonObject &o)
{
    QJsonObject out = o;
    // Objects nested under a non-secret key are masked recursively; arrays are left as they are.
    for (auto it = out.begin(); it != out.end(); ++it) {
        bool secret = false;
        for (const char *name : kSecrets)
            secret = secret || it.key() == QLatin1String(name);
        if (secret)
            it.value() = QStringLiteral("***");
        else if (it.value().isObject())
            it.value() = maskJson(it.value().toObject());
    }
    return out;
}

}  // namespace calibs
