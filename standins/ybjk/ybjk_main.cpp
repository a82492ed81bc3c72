// The region's insurance program as far as the pharmacy sees it: it watches
// an exchange folder for Request.txt and answers with reply.txt.
//
//   YBJK --dir HOSTFOLDER [--exchange FOLDER] [--name NAME]
//
// Settings come from standins/NAME.ini under the host folder (NAME defaults
// to YBJK), re-read for every request: top-level mode (ok, refuse, garbage:
// random bytes as the reply, hang: leaves each request unanswered), delay_ms,
// keep_request=1
// (the reply is written but Request.txt stays); reply = a reply exactly as
// given ("|" between lines); [mzghsk] cardno, id0000,
// success, reason; [reset] V; [control] success. Every request and answer
// goes to standins/NAME.calls.jsonl. The reply is written under another name
// and renamed, so the module never reads half a reply. The module finds the
// program by its name (argv[0]); started under the TLJK EXE name it is the
// second program. The exchange folder defaults to the host folder.
#include "../cardkit/StandinKit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QThread>
#include <sys/stat.h>

namespace {

QString arg(const QStringList &args, const QString &name, const QString &fallback = QString())
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

QString withSlash(QString dir)
{
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString findNoCase(const QString &folder, const QString &name)
{
    for (const QString &entry : QDir(folder).entryList(QDir::Files))
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return folder + entry;
    return QString();
}

bool isTrue(const QString &v, bool fallback)
{
    return v.isEmpty() ? fallback : v.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 || v == QLatin1String("1");
}

// The reply's lines for a request section, from the settings.
QString reply(const QString &host, const QString &name, const QString &section, const QString &mode)
{
    const QHash<QString, QString> s = standin::readSettings(host, name, section);
    const bool ok = mode != QLatin1String("refuse") && isTrue(s.value(QStringLiteral("success")), true);
    QStringList lines{QStringLiteral("[") + section + QStringLiteral("]"), QStringLiteral("reply=TRUE"),
                      ok ? QStringLiteral("success=TRUE") : QStringLiteral("success=FALSE")};
    if (!ok) {
        lines << QStringLiteral("reason=") + s.value(QStringLiteral("reason"), QStringLiteral("读卡失败"));
    } else if (section == QLatin1String("mzghsk")) {
        lines << QStringLiteral("cardno=") + s.value(QStringLiteral("cardno"));
        if (s.contains(QStringLiteral("id0000")))
            lines << QStringLiteral("id0000=") + s.value(QStringLiteral("id0000"));
    } else if (section == QLatin1String("reset")) {
        lines << QStringLiteral("V=") + s.value(QStringLiteral("v"));
    }
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// Tells one request file from the next (a new request may be written the
// moment the old one is gone, between two looks).
QString stamp(const QString &path)
{
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    return QStringLiteral("%1.%2.%3").arg(st.st_ino).arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString host = withSlash(arg(args, QStringLiteral("--dir"), QDir::currentPath()));
    const QString exchange = withSlash(arg(args, QStringLiteral("--exchange"), host));
    const QString name = arg(args, QStringLiteral("--name"), QStringLiteral("YBJK"));
    QDir().mkpath(exchange);
    QString answered;  // the request left unanswered or kept
    for (;;) {
        const QString request = findNoCase(exchange, QStringLiteral("Request.txt"));
        if (request.isEmpty() || (!answered.isEmpty() && stamp(request) == answered)) {
            QThread::msleep(20);
            continue;
        }
        QFile rf(request);
        if (!rf.open(QIODevice::ReadOnly)) {
            QThread::msleep(20);
            continue;
        }
        const QString text = QString::fromLatin1(rf.readAll());
        rf.close();
        QString section = text.section(QLatin1Char('\n'), 0, 0).trimmed();
        section = section.mid(1, section.size() - 2).toLower();
        const QHash<QString, QString> top = standin::readSettings(host, name);
        const QString mode = top.value(QStringLiteral("mode"), QStringLiteral("ok")).toLower();
        standin::CallRecord record(host, name, QStringLiteral("request"),
                                   {{QStringLiteral("section"), section}, {QStringLiteral("folder"), exchange}});
        if (mode == QLatin1String("hang")) {
            record.returned({{QStringLiteral("reply"), QStringLiteral("(none: hang)")}});
            answered = stamp(request);  // stays silent for this request
            continue;
        }
        standin::sleepMs(standin::msSetting(top, "delay_ms", 0));
        QByteArray bytes;
        if (mode == QLatin1String("garbage")) {
            QRandomGenerator random(quint32(standin::msSetting(top, "seed", 7)));
            for (int i = 0; i < 200; ++i)
                bytes.append(char(random.bounded(1, 256)));
        } else if (top.contains(QStringLiteral("reply"))) {
            // a reply exactly as given, "|" between lines
            bytes = QStringEncoder("GBK").encode(top.value(QStringLiteral("reply")).replace(QLatin1Char('|'), QStringLiteral("\r\n")));
        } else {
            bytes = QStringEncoder("GBK").encode(reply(host, name, section, mode));
        }
        const QString temp = exchange + QStringLiteral("reply.tmp");
        QFile out(temp);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            out.write(bytes);
            out.close();
            QFile::remove(exchange + QStringLiteral("reply.txt"));
            QFile::rename(temp, exchange + QStringLiteral("reply.txt"));
        }
        const bool keep = top.value(QStringLiteral("keep_request")) == QLatin1String("1");
        answered = keep ? stamp(request) : QString();
        if (!keep)
            QFile::remove(request);
        record.returned({{QStringLiteral("reply"), QString::fromLatin1(bytes.toPercentEncoding(" =[]\r\n"))},
                         {QStringLiteral("kept_request"), keep}});
    }
}
