/*
 * Sends one request and waits on a local event loop until the reply finishes or a single-shot
 * timer set from the deadline aborts it, then sorts the result into the WebReply fields.
 * RunOnWebWorker runs the caller's work on a new thread and blocks until it ends. WebAnswerText
 * decodes a body in the charset its Content-Type names.
 */
#include "WebExchange.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QCursor>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <memory>

namespace mzpy {

WebReply WebSend(QNetworkAccessManager &manager, const QNetworkRequest &request, const QByteArray *body,
                 QDeadlineTimer deadline, int timeoutMs, const QString &service, int alsoRead)
{
    WebReply out;
    QNetworkReply *reply = body ? manager.post(request, *body) : manager.get(request);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    // Aborting makes the reply emit finished, which quits the loop; the flag tells the timer's end
    // apart so the error reads as a timeout, not a failed connection.
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The remaining time is clamped to at least 1 ms, so an expired deadline still fires the timer
    // at once rather than starting it at zero or below.
    timer.start(int(qMax<qint64>(1, deadline.remainingTime())));
    // The loop runs only while the reply is pending, so it never waits for a finished signal that
    // was already sent.
    if (!reply->isFinished())
        loop.exec();
    timer.stop();
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.contentType = reply->rawHeader("Content-Type");
    if (reply->isOpen())
        out.body = reply->read(4 * 1024 * 1024);
    if (timedOut) {
        // Seconds round up: timeoutMs 1500 gives (1500 + 999) / 1000 = 2, so the text ends in
        // "超时(2秒)".
        out.error = service + QStringLiteral("超时(") + QString::number((timeoutMs + 999) / 1000) + QStringLiteral("秒)");
        out.unreachable = true;
    } else if (out.status == 0) {
        out.error = QStringLiteral("连接") + service + QStringLiteral("失败:") + reply->errorString();
        out.unreachable = true;
    } else if (out.status != 200 && !(alsoRead != 0 && out.status == alsoRead)) {
        out.error = service + QStringLiteral("返回HTTP ") + QString::number(out.status);
    }
    delete reply;
    return out;
}

void RunOnWebWorker(const std::function<void()> &work)
{
    std::unique_ptr<QThread> worker(QThread::create(work));
    // The cursor is changed only when a GUI application exists, and then restored after the wait;
    // a core-only application skips both.
    const bool cursor = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
    if (cursor)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    worker->start();
    // the work bounds its own requests, so this ends
    worker->wait();
    if (cursor)
        QGuiApplication::restoreOverrideCursor();
}

QString WebAnswerText(const QByteArray &body, const QByteArray &contentType)
{
    // The charset token may be quoted and holds letters, digits and "_.:-"; e.g. text/xml;
    // charset="GBK" captures GBK.
    static const QRegularExpression charsetRe(QStringLiteral("charset\\s*=\\s*\"?([A-Za-z0-9_.:-]+)"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = charsetRe.match(QString::fromLatin1(contentType));
    if (m.hasMatch()) {
        QStringDecoder named(m.captured(1).toLatin1().constData());
        // A charset the decoder does not know falls back to UTF-8, as does a Content-Type with no
        // charset.
        if (named.isValid())
            return named.decode(body);
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    return utf8.decode(body);
}

}  // namespace mzpy
