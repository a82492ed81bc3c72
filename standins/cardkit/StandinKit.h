// What the card parties' stand-ins share: where the host folder is, their
// settings file standins/NAME.ini (re-read on every call) and their call
// records standins/NAME.calls.jsonl (a line on arrival, one keyed to it on
// return, each flushed at once so a hung call still shows).
//
// The libraries are loaded and freed for every call: nothing here keeps
// state between calls (no statics, no QObject classes).
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QString>

namespace standin {

// The folder (with a trailing '/') of the shared library holding `anchor`:
// a library in the host folder finds the host folder so. MZPY_HOST_DIR wins.
QString libraryHostDir(const void *anchor);

// Top-level keys (and those of [section] when given) of standins/NAME.ini.
QHash<QString, QString> readSettings(const QString &hostDir, const QString &name, const QString &section = QString());

// Milliseconds of a key; the fallback when missing or not a number.
qint64 msSetting(const QHash<QString, QString> &ini, const char *key, qint64 fallback);

void sleepMs(qint64 ms);

class CallRecord {
public:
    CallRecord(const QString &hostDir, const QString &name, const QString &function, const QJsonObject &args);
    void returned(const QJsonObject &answer);

private:
    void append(const QJsonObject &o) const;
    QString m_path, m_id, m_function;
    QElapsedTimer m_clock;
};

}  // namespace standin
