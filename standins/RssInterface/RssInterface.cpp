// RssInterface.so: the automated pharmacy's library. Its shelf has `lights`
// slots (default 20), kept in standins/RssInterface.lights.json under the
// host folder so that every station (process) sees one shelf:
//
//   SendHisCodeEX         gives a prescription the lowest free slot (a serial
//                         that holds one keeps it): window_no (key `window_no`,
//                         default "1"), light_id, delete_flag "0", finish_time
//                         now; a full shelf gives an empty light_id (answer -1)
//   SendFinishFetchMedEX  frees the slot of the serial (answer 0; 1 when it
//                         held none)
//   InitDBInstance, ExitDBInstance  answer 0
//
// Settings in standins/RssInterface.ini, re-read on every call: `mode` =
// ok | refuse (light_id "0", the others answer 1) | error (throws) | garbage |
// hang (until the mode is changed, at most ten minutes), `delay_ms`, and for
// garbage `garbage_kind` = mixed (every buffer filled to its 128 bytes without
// a NUL, the light with control characters and a quote) | long (a light of
// 128 digits without NUL) | quote (a light and window with quotes) | control
// (a tab in the light) | bytes (bytes that are no GBK text). Every call is
// recorded in standins/RssInterface.calls.jsonl on arrival and return.
//
// Nothing here outlives a call: the library is freed after each.
#include "../cardkit/StandinKit.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <cstring>
#include <stdexcept>

#define RSS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const int kBuffer = 128;
const char *const kName = "RssInterface";

QString hostDir()
{
    return standin::libraryHostDir(reinterpret_cast<const void *>(&hostDir));
}

QHash<QString, QString> settings(const QString &host)
{
    return standin::readSettings(host, QString::fromLatin1(kName));
}

QString modeOf(const QHash<QString, QString> &ini)
{
    const QString mode = ini.value(QStringLiteral("mode"), QStringLiteral("ok")).trimmed().toLower();
    return mode.isEmpty() ? QStringLiteral("ok") : mode;
}

// The delay, then the modes every function shares: error throws, hang waits
// until the mode is changed. Returns the mode the call goes on with.
QString behave(const QString &host, standin::CallRecord &record)
{
    QHash<QString, QString> ini = settings(host);
    standin::sleepMs(standin::msSetting(ini, "delay_ms", 0));
    QString mode = modeOf(ini);
    if (mode == QLatin1String("hang")) {
        QElapsedTimer waited;
        waited.start();
        while (mode == QLatin1String("hang") && waited.elapsed() < 600000) {
            standin::sleepMs(50);
            mode = modeOf(settings(host));
        }
    }
    if (mode == QLatin1String("error")) {
        record.returned({{QStringLiteral("error"), QStringLiteral("瑞驰数据库连接失败(mode=error)")}});
        throw std::runtime_error("瑞驰数据库连接失败(mode=error)");
    }
    return mode;
}

// Copies text into a 128-byte buffer with its NUL (at most 127 bytes).
void put(char *buffer, const QByteArray &text)
{
    const int n = qMin<int>(int(text.size()), kBuffer - 1);
    std::memcpy(buffer, text.constData(), size_t(n));
    buffer[n] = '\0';
}

// Fills a buffer to its last byte, no NUL.
void fill(char *buffer, const QByteArray &start, char with)
{
    QByteArray all = start.left(kBuffer);
    all.append(QByteArray(kBuffer - int(all.size()), with));
    std::memcpy(buffer, all.constData(), kBuffer);
}

QString textOf(const char *s)
{
    return s ? QString::fromLatin1(QByteArray(s, int(qstrnlen(s, 64)))) : QString();
}

// ---------------------------------------------------------------- the shelf

QString shelfPath(const QString &host)
{
    return host + QStringLiteral("standins/RssInterface.lights.json");
}

// The occupied slots: light number -> {serial, window_no, finish_time}.
QJsonObject readShelf(const QString &host)
{
    QFile f(shelfPath(host));
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("slots")).toObject();
}

void writeShelf(const QString &host, const QJsonObject &taken, int lights)
{
    QSaveFile f(shelfPath(host));
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(QJsonDocument(QJsonObject{{QStringLiteral("lights"), lights}, {QStringLiteral("slots"), taken}})
                .toJson(QJsonDocument::Indented));
    f.commit();
}

QString slotOf(const QJsonObject &taken, const QString &serial)
{
    for (auto it = taken.begin(); it != taken.end(); ++it)
        if (it.value().toObject().value(QStringLiteral("serial")).toString() == serial)
            return it.key();
    return QString();
}

}  // namespace

RSS_EXPORT int InitDBInstance()
{
    const QString host = hostDir();
    standin::CallRecord record(host, QString::fromLatin1(kName), QStringLiteral("InitDBInstance"), QJsonObject());
    const QString mode = behave(host, record);
    const int answer = mode == QLatin1String("refuse") ? 1 : mode == QLatin1String("garbage") ? 2147483647 : 0;
    record.returned({{QStringLiteral("result"), answer}});
    return answer;
}

RSS_EXPORT int ExitDBInstance()
{
    const QString host = hostDir();
    standin::CallRecord record(host, QString::fromLatin1(kName), QStringLiteral("ExitDBInstance"), QJsonObject());
    const QString mode = behave(host, record);
    const int answer = mode == QLatin1String("refuse") ? 1 : mode == QLatin1String("garbage") ? 2147483647 : 0;
    record.returned({{QStringLiteral("result"), answer}});
    return answer;
}

RSS_EXPORT int SendHisCodeEX(const char *serial, char *windowNo, char *lightId, char *deleteFlag, char *finishTime)
{
    const QString host = hostDir();
    const QString sn = textOf(serial).trimmed();
    standin::CallRecord record(host, QString::fromLatin1(kName), QStringLiteral("SendHisCodeEX"),
                               {{QStringLiteral("serial"), textOf(serial)}});
    const QString mode = behave(host, record);
    const QHash<QString, QString> ini = settings(host);
    int answer = 0;
    QJsonObject out;
    if (mode == QLatin1String("refuse")) {
        put(lightId, "0");
        answer = 1;
        out.insert(QStringLiteral("light_id"), QStringLiteral("0"));
    } else if (mode == QLatin1String("garbage")) {
        const QString kind = ini.value(QStringLiteral("garbage_kind"), QStringLiteral("mixed")).trimmed().toLower();
        if (kind == QLatin1String("long")) {
            fill(lightId, QByteArray(), '7');
            put(windowNo, "1");
        } else if (kind == QLatin1String("quote")) {
            put(lightId, "3'; drop table RCACCEPT; --");
            put(windowNo, "1'");
        } else if (kind == QLatin1String("control")) {
            put(lightId, "5\t");
            put(windowNo, "1");
        } else if (kind == QLatin1String("bytes")) {
            put(lightId, "\xff\xfe\x80");
            put(windowNo, "1");
        } else {
            fill(windowNo, QByteArray(), '9');
            fill(lightId, QByteArray("8'\x01\x1b[2J", 7), 'A');
            fill(deleteFlag, QByteArray(), 'x');
            fill(finishTime, QByteArray(), 'y');
        }
        answer = 2147483647;
        out.insert(QStringLiteral("garbage_kind"), kind);
    } else {
        const int lights = ini.value(QStringLiteral("lights"), QStringLiteral("20")).toInt();
        const QString window = ini.value(QStringLiteral("window_no"), QStringLiteral("1"));
        QDir().mkpath(host + QStringLiteral("standins"));
        QLockFile lock(shelfPath(host) + QStringLiteral(".lock"));
        lock.lock();
        QJsonObject taken = readShelf(host);
        QString light = slotOf(taken, sn);
        for (int n = 1; light.isEmpty() && n <= lights; ++n)
            if (!taken.contains(QString::number(n)))
                light = QString::number(n);
        const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (light.isEmpty()) {
            answer = -1;  // the shelf is full: no light
        } else {
            taken.insert(light, QJsonObject{{QStringLiteral("serial"), sn},
                                            {QStringLiteral("window_no"), window},
                                            {QStringLiteral("finish_time"), now}});
            writeShelf(host, taken, lights);
            put(windowNo, window.toUtf8());
            put(lightId, light.toLatin1());
            put(deleteFlag, "0");
            put(finishTime, now.toLatin1());
        }
        lock.unlock();
        out.insert(QStringLiteral("light_id"), light);
        out.insert(QStringLiteral("window_no"), light.isEmpty() ? QString() : window);
    }
    out.insert(QStringLiteral("result"), answer);
    record.returned(out);
    return answer;
}

RSS_EXPORT int SendFinishFetchMedEX(const char *serial)
{
    const QString host = hostDir();
    const QString sn = textOf(serial).trimmed();
    standin::CallRecord record(host, QString::fromLatin1(kName), QStringLiteral("SendFinishFetchMedEX"),
                               {{QStringLiteral("serial"), textOf(serial)}});
    const QString mode = behave(host, record);
    int answer = 1;
    QString freed;
    if (mode == QLatin1String("garbage")) {
        answer = 2147483647;
    } else if (mode != QLatin1String("refuse")) {
        QDir().mkpath(host + QStringLiteral("standins"));
        QLockFile lock(shelfPath(host) + QStringLiteral(".lock"));
        lock.lock();
        QJsonObject taken = readShelf(host);
        freed = slotOf(taken, sn);
        if (!freed.isEmpty()) {
            taken.remove(freed);
            const int lights = settings(host).value(QStringLiteral("lights"), QStringLiteral("20")).toInt();
            writeShelf(host, taken, lights);
            answer = 0;
        }
        lock.unlock();
    }
    record.returned({{QStringLiteral("result"), answer}, {QStringLiteral("freed"), freed}});
    return answer;
}
