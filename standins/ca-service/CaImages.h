// Pictures the CA service hands out: QR codes (libzint) and seals with the
// holder's name (drawn with Qt; PNG and JPEG by Qt, GIF by giflib).
#pragma once

#include <QByteArray>
#include <QString>

namespace caservice {

QByteArray qrPng(const QString &text);
// format: "PNG", "JPG" or "GIF"
QByteArray sealImage(const QString &name, const char *format);

}  // namespace caservice
