// One bounded HTTP exchange with a web service the module is a client of
// (the packaging machine, the rational-drug-use service).
//
// A call runs on a short-lived worker thread with its own network access and
// event loop; the caller's thread waits under a busy cursor and handles no
// events meanwhile, so nothing re-enters a command. Each request is aborted
// at the call's deadline (Login.ini [MZPY] JK_TIMEOUT unless the party gives
// its own bound).
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <functional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace mzpy {

struct WebReply {
    int status = 0;            // HTTP status; 0 without an answer
    QByteArray body;           // at most 4 MB
    QByteArray contentType;    // the answer's Content-Type header
    QString error;             // set when there is no answer to read
    bool unreachable = false;  // refused or timed out: the next call would fail alike
};

// Sends one request (a POST when `body` is given, else a GET) on the worker's
// manager, aborted at `deadline`. Failures name the service:
//   "连接" + service + "失败:" + the network's text    (unreachable)
//   service + "超时(N秒)", N from timeoutMs           (unreachable)
//   service + "返回HTTP " + status                     (any status but 200 and `alsoRead`)
// `alsoRead` is a status whose body the caller reads itself (a SOAP Fault
// comes as 500); 0 = none.
WebReply WebSend(QNetworkAccessManager &manager, const QNetworkRequest &request, const QByteArray *body,
                 QDeadlineTimer deadline, int timeoutMs, const QString &service, int alsoRead = 0);

// Runs `work` on a short-lived worker thread and waits for it under a busy
// cursor. `work` must end by itself: bound its requests by a deadline.
void RunOnWebWorker(const std::function<void()> &work);

// The text of an answer in the charset its Content-Type names, else UTF-8.
QString WebAnswerText(const QByteArray &body, const QByteArray &contentType);

}  // namespace mzpy
