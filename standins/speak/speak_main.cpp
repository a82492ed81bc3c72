// Speak: the speech program of the dispensing window.
//
//   Speak -f IN -o OUT [-s]
//
// Reads IN (GBK, line ends dropped), speaks it with espeak-ng in Mandarin
// into Speak.wav in the host folder (written under a temporary name, then
// renamed) and writes OUT in GBK: "OK Speak.wav <ms>". With -s the wave is
// played by the first of aplay, paplay, pw-play found, when the machine has
// a sound device; the player runs on after Speak ends.
//
// Like every stand-in it takes its behaviour from standins/Speak.ini under
// the host folder at each call (mode ok | refuse | error | garbage | hang,
// delay_ms) and records each call in standins/Speak.calls.jsonl: a line
// when it starts (arguments, text) and one keyed to it when it ends.
// The host folder is MZPY_HOST_DIR, else the working folder.
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QThread>

#include <cstdio>

namespace {

QString hostFolder()
{
    const QString env = qEnvironmentVariable("MZPY_HOST_DIR");
    return QDir(env.isEmpty() ? QDir::currentPath() : env).absolutePath() + QLatin1Char('/');
}

QMap<QString, QString> behaviour(const QString &host)
{
    QMap<QString, QString> b{{QStringLiteral("mode"), QStringLiteral("ok")}};
    QFile f(host + QStringLiteral("standins/Speak.ini"));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &raw : f.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            const int eq = line.indexOf(QLatin1Char('='));
            if (eq > 0 && !line.startsWith(QLatin1Char('#')) && !line.startsWith(QLatin1Char('[')))
                b.insert(line.left(eq).trimmed().toLower(), line.mid(eq + 1).trimmed());
        }
    return b;
}

void record(const QString &host, const QJsonObject &o)
{
    QDir().mkpath(host + QStringLiteral("standins"));
    QFile f(host + QStringLiteral("standins/Speak.calls.jsonl"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
}

bool writeGbk(const QString &path, const QString &text)
{
    QStringEncoder enc("GBK");
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(enc.encode(text)) >= 0;
}

bool soundDevice()
{
    const QDir snd(QStringLiteral("/dev/snd"));
    return !snd.entryList({QStringLiteral("pcmC*p")}, QDir::System).isEmpty()
        || !qEnvironmentVariable("PULSE_SERVER").isEmpty();
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString in, out;
    bool play = false;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("-f") && i + 1 < args.size())
            in = args[++i];
        else if (args[i] == QLatin1String("-o") && i + 1 < args.size())
            out = args[++i];
        else if (args[i] == QLatin1String("-s"))
            play = true;
        else
            in.clear(), out.clear(), i = int(args.size());
    }
    if (in.isEmpty() || out.isEmpty()) {
        std::fprintf(stderr, "usage: Speak -f IN -o OUT [-s]\n");
        return 2;
    }
    const QString host = hostFolder();
    const auto b = behaviour(host);
    const QString mode = b.value(QStringLiteral("mode"));
    QFile inFile(in);
    QString text;
    if (inFile.open(QIODevice::ReadOnly)) {
        QStringDecoder dec("GBK");
        text = dec.decode(inFile.readAll());
        text.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    }
    const QString id = QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(QDateTime::currentMSecsSinceEpoch());
    record(host, {{QStringLiteral("event"), QStringLiteral("call")},
                  {QStringLiteral("id"), id},
                  {QStringLiteral("args"), QJsonArray::fromStringList(args)},
                  {QStringLiteral("text"), text},
                  {QStringLiteral("mode"), mode},
                  {QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)}});
    QElapsedTimer clock;
    clock.start();
    auto done = [&](const QString &result, bool played) {
        record(host, {{QStringLiteral("event"), QStringLiteral("return")},
                      {QStringLiteral("id"), id},
                      {QStringLiteral("result"), result},
                      {QStringLiteral("ms"), qint64(clock.elapsed())},
                      {QStringLiteral("played"), played}});
    };
    const int delay = b.value(QStringLiteral("delay_ms")).toInt();
    if (delay > 0)
        QThread::msleep(delay);
    if (mode == QLatin1String("hang")) {
        for (;;)
            QThread::sleep(1);
    }
    if (mode == QLatin1String("error")) {
        done(QStringLiteral("error"), false);
        return 1;
    }
    if (mode == QLatin1String("refuse")) {
        writeGbk(out, QStringLiteral("ERROR"));
        done(QStringLiteral("ERROR"), false);
        return 0;
    }
    if (mode == QLatin1String("garbage")) {
        QByteArray junk(32, '\0');
        for (char &c : junk)
            c = char(QRandomGenerator::global()->bounded(256));
        QFile f(out);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(junk);
        done(QStringLiteral("garbage"), false);
        return 0;
    }
    // ok
    const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    if (espeak.isEmpty()) {
        writeGbk(out, QStringLiteral("ERROR espeak-ng"));
        done(QStringLiteral("ERROR espeak-ng"), false);
        return 0;
    }
    const QString wav = host + QStringLiteral("Speak.wav");
    const QString tmp = host + QStringLiteral("Speak.wav.%1.tmp").arg(QCoreApplication::applicationPid());
    QProcess speak;
    speak.start(espeak, {QStringLiteral("-v"), QStringLiteral("cmn"), QStringLiteral("-w"), tmp, text});
    if (!speak.waitForFinished(30000) || speak.exitCode() != 0 || !QFile::exists(tmp)) {
        QFile::remove(tmp);
        writeGbk(out, QStringLiteral("ERROR espeak-ng"));
        done(QStringLiteral("ERROR espeak-ng"), false);
        return 0;
    }
    QFile::remove(wav);
    QFile::rename(tmp, wav);
    bool played = false;
    if (play && soundDevice())
        for (const char *player : {"aplay", "paplay", "pw-play"}) {
            const QString p = QStandardPaths::findExecutable(QString::fromLatin1(player));
            if (!p.isEmpty()) {
                played = QProcess::startDetached(p, {wav});
                break;
            }
        }
    const QString answer = QStringLiteral("OK Speak.wav %1").arg(clock.elapsed());
    writeGbk(out, answer);
    done(answer, played);
    return 0;
}
