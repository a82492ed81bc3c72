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

}  // namespace mzpy
