// The outside decoction service's library, SendDecoction.dll, function
// DecoctSendByCF: a herbal prescription decocted outside is handed to that
// service once the print station has dispensed it. The library shows its own
// windows and reads the prescription through the connection handle, so it
// runs on the window's thread, after the dispensing commit.
#pragma once

#include <QByteArray>
#include <QString>

namespace mzpy {

// A Pascal short string: the length byte (at most 255) and the bytes (GBK),
// in a 256-byte buffer.
QByteArray ShortStringBuffer(const QString &text);

// Calls DecoctSendByCF(dept, serial, a, b, c, operator, connection, window).
// True when it ran and returned. A missing library shows the parsed error
// "无法载入文件SendDecoction.dll"; a missing export or an error raised by the
// call shows "调用代煎查询DecoctSendByCF失败!". Any failure also writes the
// arguments to the undelivered log for a manual resend.
// Without `prompts` the failure is only logged (interface log folder
// "代煎发送" and the undelivered log).
bool CallDecoctSendByCF(const QString &dept, const QString &serial, const QString &a, const QString &b,
                        const QString &c, bool prompts = true);

// The dispensing step's decoction send, after the prescription's dispensing
// was committed: only a prescription of a department listed in the system
// parameter YF_QYJYSJKYF (comma-separated, default "0") whose category
// (SF_PY_PYLBMC) is "代煎" goes to wsif::DecoctSendByCF (department, serial,
// "0", "0", "0"). The prescription counts as dispensed whatever happens here.
struct DecoctSendResult {
    enum Outcome {
        NotDue,  // another department, or not 代煎: nothing was called
        Sent,    // the library ran
        NotSent, // the call failed (prompted or logged by the call itself)
        Raised,  // the decoction service raised an error: `error` holds its text
    } outcome = NotDue;
    QString error;
};
// Errors reading the category reach the caller as before; an error raised by
// the send is returned, not thrown.
DecoctSendResult DecoctSend(const QString &dept, const QString &serial, bool prompts);

}  // namespace mzpy
