// The platform service gateway: HisService.dll's reqHisService, the one door
// to the hospital's integration platform (queue screens, the dispensing
// machine, information receivers, the shared pharmacy, CA services).
//
// A call goes through the outside-library loader: loaded and freed per call,
// run on a worker thread, bounded by Login.ini [MZPY] JK_TIMEOUT (read when
// the object is created). The worker owns the answer buffer, so a call that
// is given up on never writes into freed memory. While a call is stuck,
// further calls fail at once.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace mzpy {

// What one platform service call gave.
struct HisServiceCall {
    int result = -1;
    QString answer;     // the buffer text up to its first NUL (GBK decoded)
    QString errorText;  // set when the result is below 0
};

// The platform service call: request text (sent as GBK), answer capacity in
// bytes, whether to log and where, the limit in ms. Never raises.
HisServiceCall CallHisService(const QString &request, int capacity, bool log, const QString &logFolder,
                              int timeoutMs);

// A request the other party never got, or refused: one line in the
// interface log "接口未送达" whatever the log switches say, with the exact
// request, so someone can send it again by hand.
void WriteUndelivered(const QString &interfaceName, const QString &target, const QString &reason,
                      const QString &request);

class TBaseHisServiceInteface {
public:
    explicit TBaseHisServiceInteface(const QString &logFolder);

    void SetEventId(const QString &eventId) { m_eventId = eventId; }
    QString EventId() const { return m_eventId; }
    void SetLog(bool on) { m_log = on; }
    // Names the sender in the undelivered log (default: the log folder, or
    // "HisService" without one).
    void SetInterfaceName(const QString &name) { m_interface = name; }
    bool LogOn() const { return m_log; }
    void ClearRequest() { m_request.clear(); }
    void Append(const QString &key, const QString &value);
    QString Request() const { return m_request; }

    // Sends `body` with the session elements appended; true when the
    // platform answered status "200".
    bool Send(const QString &body, bool showErrors);
    bool Send(bool showErrors) { return Send(m_request, showErrors); }

    QString AnswerBufferText() const { return m_bufferText; }
    QString ErrorText() const { return m_errorText; }
    int ResultCode() const { return m_result; }
    QString Status() const { return m_status; }
    QString Msg() const { return m_msg; }
    QString AnswerText() const { return m_answerText; }
    QStringList AnswerLines() const { return m_answerLines; }
    QString LastRequest() const { return m_lastRequest; }  // with the session elements
    int Capacity() const { return m_capacity; }

private:
    bool m_log = false;
    QString m_eventId;
    int m_capacity = 40960;
    QStringList m_answerLines;
    QString m_bufferText;
    QString m_errorText;
    int m_result = 0;
    QString m_status;
    QString m_msg;
    QString m_answerText;
    QString m_request;
    QString m_lastRequest;
    QString m_logFolder;
    QString m_interface;
    int m_timeoutMs;
};

}  // namespace mzpy
