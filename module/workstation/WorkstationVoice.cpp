/*
 * Speaks text by file exchange with an outside program. The text is written as GBK to an input
 * file in the host folder, and the program is started there. Announce then polls until an output
 * file appears, the program exits, or the deadline passes, and reads the reply, which must start
 * with "OK". Both files are then removed. Every failure is only logged, and one clock bounds the
 * removal, the write, the start and the wait together. SpokenDigits is a separate text helper.
 */
#include "WorkstationVoice.h"

#include "common/Codec.h"
#include "common/Env.h"
#include "common/Log.h"
#include "common/OutsideLibrary.h"
#include "host/TransactionRule.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

namespace mzpy {

namespace {

const QString kLog = QStringLiteral("语音播报");
const QString kIn = QStringLiteral("MZPYInPutFile.txt");
const QString kOut = QStringLiteral("MZPYOutPutFile.txt");

void logLine(const QString &text)
{
    WriteInterfaceLog(kLog, text);
}

// Removes both files, waiting in 10 ms steps up to the deadline.
bool removeBoth(const QString &in, const QString &out, const QElapsedTimer &clock, int boundMs)
{
    // Returns true at once when neither file exists. It gives up only when a file is still present
    // and the caller's clock has passed the bound, so time already spent counts against it.
    while (QFile::exists(in) || QFile::exists(out)) {
        QFile::remove(in);
        QFile::remove(out);
        if (!QFile::exists(in) && !QFile::exists(out))
            break;
        if (clock.elapsed() >= boundMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

}  // namespace

QString SpokenDigits(const QString &text)
{
    static const QString digits = QString::fromUtf8("零一二三四伍六七八九");
    QString out;
    for (const QChar c : text)
        out += (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ? digits.at(c.unicode() - '0') : QLatin1Char(' ');
    return out;
}

void Announce(const QString &text)
{
    EnterOutsideCall(kLog);
    const QString dir = hostDir();
    const QString in = dir + kIn, out = dir + kOut;
    const int boundMs = OutsideTimeoutMs();
    QElapsedTimer clock;
    clock.start();
    // 1. files of an announcement before
    if (!removeBoth(in, out, clock, boundMs)) {
        logLine(QStringLiteral("语音文件无法删除:") + text);
        return;
    }
    // 2.
    QFile f(in);
    // A failed open, write or flush removes the partial input file, so the program never sees half
    // a text.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(toGbk(text) + "\r\n") < 0 || !f.flush()) {
        logLine(QStringLiteral("语音文件无法写入:") + in + QLatin1Char(' ') + f.errorString());
        f.close();
        QFile::remove(in);
        return;
    }
    f.close();
    // 3.
    const QString program = OutsideProgramPath(QStringLiteral("Speak.exe"));
    // Allocated without a parent so it can outlive this call when it has not exited yet (see the
    // end of the function).
    auto *proc = new QProcess;
    proc->setWorkingDirectory(dir);
    proc->setProgram(program);
    proc->setArguments({QStringLiteral("-f"), kIn, QStringLiteral("-o"), kOut, QStringLiteral("-s")});
    // The program's streams go to the null device, so no pipe fills up while nothing reads it.
    proc->setStandardOutputFile(QProcess::nullDevice());
    proc->setStandardErrorFile(QProcess::nullDevice());
    proc->start();
    if (!proc->waitForStarted(2000)) {
        logLine(QStringLiteral("语音程序无法启动:") + program + QLatin1Char(' ') + proc->errorString());
        delete proc;
        QFile::remove(in);
        return;
    }
    // 4. the program's sign of work, within the bound
    bool answered = false, ended = false;
    // The output file is checked before the state, so a program that answered and exited counts as
    // answered. After exit the file is checked again, since it may have been written between the
    // two checks. waitForFinished(10) acts as a 10 ms sleep that returns early on exit.
    for (;;) {
        if (QFile::exists(out)) {
            answered = true;
            break;
        }
        if (proc->state() == QProcess::NotRunning) {
            ended = !QFile::exists(out);
            answered = !ended;
            break;
        }
        if (clock.elapsed() >= boundMs)
            break;
        proc->waitForFinished(10);
    }
    if (answered) {
        QFile o(out);
        const QString reply = o.open(QIODevice::ReadOnly) ? fromGbk(o.readAll()).trimmed() : QString();
        o.close();
        if (!reply.startsWith(QLatin1String("OK")))
            logLine(QStringLiteral("语音程序回答异常:") + reply.left(200) + QLatin1Char(' ') + text);
    } else if (ended) {
        logLine(QStringLiteral("语音程序异常结束:") + text);
    } else {
        // Timeout: the program is killed and given up to 1 s to end before cleanup.
        proc->kill();
        proc->waitForFinished(1000);
        logLine(QStringLiteral("语音播报超时:") + text);
    }
    QElapsedTimer cleanup;
    cleanup.start();
    // Cleanup has its own clock of at least 100 ms, because the main clock may already be spent
    // after a timeout.
    if (!removeBoth(in, out, cleanup, qMax(100, boundMs)))
        logLine(QStringLiteral("语音文件无法删除:") + text);
    // a program still at work after its answer (usually about to exit) is
    // left to finish and reaped; the application owns it meanwhile
    if (proc->state() != QProcess::NotRunning)
        proc->waitForFinished(200);
    if (proc->state() == QProcess::NotRunning) {
        delete proc;
    } else {
        // A still-running QProcess must not be deleted here. Reparented to the application, it
        // deletes itself once finished.
        proc->setParent(QCoreApplication::instance());
        QObject::connect(proc, &QProcess::finished, proc, &QObject::deleteLater);
    }
}

}  // namespace mzpy
