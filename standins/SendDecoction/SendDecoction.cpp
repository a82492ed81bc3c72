// SendDecoction.so: the outside decoction service's library. It reads the
// prescription through the connection handle it is given; a 代煎 one becomes
// one order in standins/SendDecoction.outbox.jsonl under the host folder,
// once per serial; others are refused. Settings: standins/SendDecoction.ini
// (`mode` ok | refuse | error (throws) | hang, `delay_ms`); every call is
// recorded in standins/SendDecoction.calls.jsonl with its arguments as
// received. Everything it creates is gone when it returns.
#include "../frpt/FrptDb.h"
#include "../frpt/FrptText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <stdexcept>

namespace {

// Reads a length-prefixed string: the first byte is the byte count and the GBK bytes follow, so a
// count of 4 followed by four bytes decodes to two GBK characters. A null pointer gives an empty
// string.
QString shortString(const unsigned char *s)
{
    if (!s)
        return QString();
    return frpt::fromGbk(QByteArray(reinterpret_cast<const char *>(s + 1), s[0]));
}

void append(const QString &path, const QJsonObject &o)
{
    // Creates the standins folder on first use so that the first append can open its file. If the
    // file still cannot be opened, the line is dropped without any error.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
}

// Reads and parses the whole outbox on every call. A missing outbox means nothing has been sent
// yet, and a line that is not JSON yields no serial, so it never matches.
bool alreadySent(const QString &outbox, const QString &serial)
{
    QFile f(outbox);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (QJsonDocument::fromJson(line).object().value(QStringLiteral("serial")).toString() == serial)
            return true;
    return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void DecoctSendByCF(const unsigned char *dept,
                                                                       const unsigned char *serial,
                                                                       const unsigned char *a, const unsigned char *b,
                                                                       const unsigned char *c, int operatorId,
                                                                       void *db, void *window)
{
    // The host folder is joined directly with "standins", so the value is expected to end with a
    // separator.
    const QString host = frpt::hostDir();
    const auto ini = frpt::readIniSection(
        frpt::findNoCase(host + QStringLiteral("standins"), QStringLiteral("SendDecoction.ini")), QString());
    // An absent or blank mode falls back to ok, and case and surrounding spaces are ignored, so "
    // Refuse " acts as refuse. Any value other than error, hang or refuse takes the same path as
    // ok.
    const QString mode = ini.value(QStringLiteral("mode"), QStringLiteral("ok")).trimmed().toLower();
    const QString sn = shortString(serial);
    // serialLength keeps the raw length byte, or -1 for a null serial, so a wrong prefix shows in
    // the record even when the decoded text looks right.
    QJsonObject call{{QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
                     {QStringLiteral("dept"), shortString(dept)},
                     {QStringLiteral("serial"), sn},
                     {QStringLiteral("serialLength"), serial ? int(serial[0]) : -1},
                     {QStringLiteral("a"), shortString(a)},
                     {QStringLiteral("b"), shortString(b)},
                     {QStringLiteral("c"), shortString(c)},
                     {QStringLiteral("operator"), operatorId},
                     {QStringLiteral("db"), db != nullptr},
                     {QStringLiteral("window"), window != nullptr},
                     {QStringLiteral("mode"), mode}};
    // The delay runs before every mode, error included. A missing or non-numeric delay_ms reads as
    // 0, which means no wait.
    const int delay = ini.value(QStringLiteral("delay_ms")).toInt();
    if (delay > 0)
        QThread::msleep(static_cast<unsigned long>(delay));
    if (mode == QLatin1String("error")) {
        // The call is recorded before throwing, so its record exists, without an outcome, even
        // though the function does not return normally.
        append(host + QStringLiteral("standins/SendDecoction.calls.jsonl"), call);
        throw std::runtime_error("代煎服务连接失败(mode=error)");
    }
    // hang waits 600000 ms (ten minutes) and then carries on exactly like ok.
    if (mode == QLatin1String("hang"))
        QThread::msleep(600000);
    QString outcome;
    if (mode == QLatin1String("refuse")) {
        outcome = QStringLiteral("refused");
    } else {
        frpt::Db reader(db);
        // Without a connection handle the category is empty, so the order is refused as not 代煎.
        const QString category = db ? reader.value("select SF_PY_PYLBMC(?1)", {sn}) : QString();
        call.insert(QStringLiteral("category"), category);
        const QString outbox = host + QStringLiteral("standins/SendDecoction.outbox.jsonl");
        if (category != QStringLiteral("代煎"))
            outcome = QStringLiteral("refused: not 代煎");
        else if (alreadySent(outbox, sn))
            outcome = QStringLiteral("already sent");
        else {
            append(outbox, {{QStringLiteral("serial"), sn},
                            {QStringLiteral("dept"), shortString(dept)},
                            {QStringLiteral("operator"), operatorId},
                            {QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODate)}});
            outcome = QStringLiteral("sent");
        }
    }
    call.insert(QStringLiteral("outcome"), outcome);
    append(host + QStringLiteral("standins/SendDecoction.calls.jsonl"), call);
}
