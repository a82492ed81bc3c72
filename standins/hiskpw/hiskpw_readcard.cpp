// The electronic health card library HisKpwReadCard: His_ReadCard_Public in
// the hospital's argument order. Texts arrive NUL-terminated GBK (the
// hospital's library takes length-prefixed short strings); the four output
// buffers hold 256 bytes, capacity 255. standins/HisKpwReadCard.ini:
//   result  the answer in mode ok (default 1 = a card was read)
//   order   text 1: the card's order id (BM_JKFHZ0.DDLSH0)
//   card    text 4: the holder's hospital card number ICKH00
// mode refuse answers 0 (nothing read), error raises an error through the
// call, garbage fills every buffer with seeded random bytes, hang waits 10 s;
// delay_ms delays (capped at 10 s: the library is given the connection and
// is never cut off, so it must end by itself).
#include "../cardkit/StandinKit.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

const QString kName = QStringLiteral("HisKpwReadCard");

QString gbk(const char *text)
{
    return text ? QStringDecoder("GBK").decode(QByteArray(text)) : QString();
}

void put(char *buffer, int capacity, const QString &text)
{
    if (!buffer || capacity <= 0)
        return;
    const QByteArray bytes = QByteArray(QStringEncoder("GBK").encode(text)).left(capacity);
    memcpy(buffer, bytes.constData(), size_t(bytes.size()));
    buffer[bytes.size()] = '\0';
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int His_ReadCard_Public(
    intptr_t window, void *connection, const char *version, double amount, const char *flag, const char *flag2,
    double operatorId, const char *operatorName, double department, double zero, const char *empty1, const char *empty2,
    const char *request, const char *lastFlag, char *text1, int capacity1, char *text2, int capacity2, char *text3,
    int capacity3, char *text4, int capacity4, double *out8)
{
    const QString host = standin::libraryHostDir(reinterpret_cast<const void *>(&His_ReadCard_Public));
    standin::CallRecord record(host, kName, QStringLiteral("His_ReadCard_Public"),
                               {{QStringLiteral("window"), QString::number(qint64(window))},
                                {QStringLiteral("connection"), connection != nullptr},
                                {QStringLiteral("version"), gbk(version)},
                                {QStringLiteral("amount"), amount},
                                {QStringLiteral("flag"), gbk(flag)},
                                {QStringLiteral("flag2"), gbk(flag2)},
                                {QStringLiteral("operator"), operatorId},
                                {QStringLiteral("operatorName"), gbk(operatorName)},
                                {QStringLiteral("department"), department},
                                {QStringLiteral("zero"), zero},
                                {QStringLiteral("empty1"), gbk(empty1)},
                                {QStringLiteral("empty2"), gbk(empty2)},
                                {QStringLiteral("request"), gbk(request)},
                                {QStringLiteral("lastFlag"), gbk(lastFlag)},
                                {QStringLiteral("capacities"), QStringLiteral("%1,%2,%3,%4")
                                                                   .arg(capacity1)
                                                                   .arg(capacity2)
                                                                   .arg(capacity3)
                                                                   .arg(capacity4)}});
    const QHash<QString, QString> ini = standin::readSettings(host, kName);
    const QString mode = ini.value(QStringLiteral("mode"), QStringLiteral("ok")).toLower();
    standin::sleepMs(qMin<qint64>(standin::msSetting(ini, "delay_ms", 0), 10000));
    if (mode == QLatin1String("hang"))
        standin::sleepMs(10000);
    char *const buffers[] = {text1, text2, text3, text4};
    const int capacities[] = {capacity1, capacity2, capacity3, capacity4};
    for (int i = 0; i < 4; ++i)
        put(buffers[i], capacities[i], QString());
    if (out8)
        *out8 = 0;
    auto answer = [&](int result) {
        record.returned({{QStringLiteral("result"), result},
                         {QStringLiteral("text1"), gbk(text1)},
                         {QStringLiteral("text4"), gbk(text4)}});
        return result;
    };
    if (mode == QLatin1String("error")) {
        record.returned({{QStringLiteral("error"), QStringLiteral("电子健康卡服务连接失败")}});
        throw std::runtime_error("电子健康卡服务连接失败");
    }
    if (mode == QLatin1String("refuse"))
        return answer(0);
    if (mode == QLatin1String("garbage")) {
        QRandomGenerator random(quint32(standin::msSetting(ini, "seed", 1)));
        for (int b = 0; b < 4; ++b) {
            if (!buffers[b] || capacities[b] <= 0)
                continue;
            for (int i = 0; i < capacities[b]; ++i)
                buffers[b][i] = char(random.bounded(1, 256));
            buffers[b][capacities[b]] = '\0';
        }
        return answer(1);
    }
    put(text1, capacity1, ini.value(QStringLiteral("order")));
    put(text4, capacity4, ini.value(QStringLiteral("card")));
    return answer(ini.value(QStringLiteral("result"), QStringLiteral("1")).toInt());
}
