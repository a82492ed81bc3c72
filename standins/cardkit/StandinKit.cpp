#include "StandinKit.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QThread>
#include <dlfcn.h>

namespace standin {

namespace {

// An exact match is tried first. Failing that, the first directory entry that differs only in
// letter case wins. If nothing matches, the exact path is still returned, so the caller's open
// simply fails.
QString findNoCase(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    if (QFileInfo::exists(dir.filePath(name)))
        return dir.filePath(name);
    for (const QString &entry : dir.entryList(QDir::Files))
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    return dir.filePath(name);
}

}  // namespace

QString libraryHostDir(const void *anchor)
{
    // The environment variable takes precedence. dladdr is asked only when the variable is unset
    // or empty.
    QString dir = qEnvironmentVariable("MZPY_HOST_DIR");
    if (dir.isEmpty()) {
        Dl_info info{};
        if (dladdr(anchor, &info) && info.dli_fname)
            dir = QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
    }
    // The trailing slash lets callers append "standins/" directly. If both lookups failed, the
    // result is just "/".
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QHash<QString, QString> readSettings(const QString &hostDir, const QString &name, const QString &section)
{
    QHash<QString, QString> values;
    QFile f(findNoCase(hostDir + QStringLiteral("standins"), name + QStringLiteral(".ini")));
    if (!f.open(QIODevice::ReadOnly))
        return values;
    QByteArray bytes = f.readAll();
    // A leading byte-order mark is dropped, so the first key is not read with it attached.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    // Text that is not valid UTF-8 is decoded again as GBK from the original bytes.
    if (utf8.hasError())
        text = QStringDecoder("GBK").decode(bytes);
    QString current;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            current = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // Lines with no '=' or with an empty key (eq of 0) are skipped.
        if (eq <= 0)
            continue;
        // Keys before any section header are always kept, along with those of the named section;
        // other sections are ignored. Later duplicates overwrite earlier ones. Keys are
        // lower-cased, so "Mode=Refuse" is stored as mode → "Refuse".
        if (current.isEmpty() || (!section.isEmpty() && current.compare(section, Qt::CaseInsensitive) == 0))
            values.insert(line.left(eq).trimmed().toLower(), line.mid(eq + 1).trimmed());
    }
    return values;
}

qint64 msSetting(const QHash<QString, QString> &ini, const char *key, qint64 fallback)
{
    bool ok = false;
    const qint64 v = ini.value(QString::fromLatin1(key)).toLongLong(&ok);
    // "-5", "abc" and a missing key all give the fallback, so callers never receive a negative
    // time.
    return ok && v >= 0 ? v : fallback;
}

void sleepMs(qint64 ms)
{
    QElapsedTimer t;
    t.start();
    // The wait runs in slices of at most 20 ms, measured against a running clock. Zero or a
    // negative value returns at once.
    while (t.elapsed() < ms)
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(20, ms - t.elapsed())));
}

CallRecord::CallRecord(const QString &hostDir, const QString &name, const QString &function, const QJsonObject &args)
    : m_path(hostDir + QStringLiteral("standins/") + name + QStringLiteral(".calls.jsonl")), m_function(function)
{
    m_clock.start();
    // The id joins the epoch milliseconds, the process id and eight random hex digits. This lets
    // the return line be matched to its call line even when two processes append to the same file.
    m_id = QStringLiteral("%1-%2-%3")
               .arg(QDateTime::currentMSecsSinceEpoch())
               .arg(QCoreApplication::applicationPid())
               .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    QJsonObject o;
    o.insert(QStringLiteral("id"), m_id);
    o.insert(QStringLiteral("event"), QStringLiteral("call"));
    o.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("function"), function);
    o.insert(QStringLiteral("args"), args);
    append(o);
}

void CallRecord::returned(const QJsonObject &answer)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), m_id);
    o.insert(QStringLiteral("event"), QStringLiteral("return"));
    o.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("function"), m_function);
    o.insert(QStringLiteral("answer"), answer);
    o.insert(QStringLiteral("ms"), m_clock.elapsed());
    append(o);
}

void CallRecord::append(const QJsonObject &o) const
{
    // The folder is created if needed, and the file is opened in append mode for every line. If it
    // cannot be opened, the line is silently dropped.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QFile f(m_path);
    if (f.open(QIODevice::Append))
        f.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
}

}  // namespace standin
