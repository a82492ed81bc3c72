/*
 * Turns raw bytes into text (GBK, or UTF-8 falling back to GBK), finds a file or folder by name
 * ignoring case, reads one INI section into a map with lowercased keys, and names the host folder.
 * readIniSection decodes through fromUtf8OrGbk, which falls back to fromGbk; the functions share
 * no state.
 */
#include "FrptText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace frpt {

QString fromGbk(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

QString fromUtf8OrGbk(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    // One invalid UTF-8 sequence sends the whole buffer back through GBK, so results are never
    // mixed.
    if (!utf8.hasError())
        return text;
    return fromGbk(bytes);
}

QString findNoCase(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    if (QFileInfo::exists(dir.filePath(name)))
        return dir.filePath(name);
    // Only reached when the exact name is absent; hidden entries are listed too, and the first
    // case-insensitive match wins.
    const QStringList entries = dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    return QString();
}

QHash<QString, QString> readIniSection(const QString &path, const QString &section)
{
    QHash<QString, QString> values;
    if (path.isEmpty())
        return values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    QByteArray bytes = file.readAll();
    // The UTF-8 byte order mark is dropped so it cannot stick to the first key or section name.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QString text = fromUtf8OrGbk(bytes);
    // An empty section means keys before any header plus those under [General].
    const bool topLevel = section.isEmpty();
    bool inSection = topLevel;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const int close = line.indexOf(QLatin1Char(']'));
            // A header with no closing bracket gives an empty name, which ends the current
            // section.
            const QString name = close > 0 ? line.mid(1, close - 1).trimmed() : QString();
            inSection = topLevel ? name.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0
                                 : name.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (!inSection || eq <= 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
            && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        // A later duplicate key overwrites an earlier one; e.g. ` Port = "8080" ` stores port →
        // 8080.
        values.insert(line.left(eq).trimmed().toLower(), value);
    }
    return values;
}

QString hostDir()
{
    QString dir = qEnvironmentVariable("MZPY_HOST_DIR");
    if (dir.isEmpty()) {
        if (QCoreApplication::instance()) {
            dir = QCoreApplication::applicationDirPath();
        } else {
            const QFileInfo exe(QStringLiteral("/proc/self/exe"));
            dir = exe.exists() ? QFileInfo(exe.canonicalFilePath()).absolutePath() : QDir::currentPath();
        }
    }
    // The result always ends in a slash, so a file name can be appended directly.
    dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

}  // namespace frpt
