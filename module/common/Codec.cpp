/*
 * Converts between QString and GBK or GB18030 bytes with Qt's string encoders; empty input gives
 * empty output without building an encoder.
 */
#include "Codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace mzpy {

QByteArray toGbk(const QString &text)
{
    if (text.isEmpty())
        return QByteArray();
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

QByteArray toGb18030(const QString &text)
{
    if (text.isEmpty())
        return QByteArray();
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

QString fromGbk(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

QString fromGbk(const char *bytes)
{
    // A null pointer reads as empty; otherwise the bytes up to the first NUL are decoded.
    if (!bytes)
        return QString();
    return fromGbk(QByteArray(bytes));
}

}  // namespace mzpy
