/*
 * Talks to external insurance card programs through files. A GBK text Request.txt is written into
 * a program's folder. The program is expected to remove it and leave reply.txt, which is polled
 * for and then parsed by request kind. Detect must run before Exchange, because Exchange only
 * writes to programs found running there. The timing values are namespace globals, so setTiming
 * affects every instance.
 */
#include "InsuranceExchange.h"

#include "common/Codec.h"
#include "common/Env.h"
#include "common/Log.h"
#include "common/Prompts.h"
#include "host/TransactionRule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>

namespace mzpy {

namespace {

// Defaults: wait 600 ms, then up to 100 polls 200 ms apart, which is 600 + 100 × 200 = 20600 ms
// before the final check.
int g_firstMs = 600;
int g_stepMs = 200;
int g_steps = 100;

// The file name of a program setting ("C:\YB\ybjk.exe" -> "ybjk"): folder,
// letter case and a trailing ".exe" do not count.
QString programKey(const QString &file)
{
    QString name = file.trimmed();
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // When there is no slash, lastIndexOf gives -1, so mid(0) keeps the whole name.
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1).toLower();
    if (name.endsWith(QLatin1String(".exe")))
        name.chop(4);
    return name;
}

// Sleeps while the window repaints: no input, no timers (a workstation timer
// must not run in the middle of a scan).
void pause(int ms)
{
    // Sleeps in 20 ms slices; 50 ms runs as 20, 20 and 10. Only UpdateRequest events are delivered
    // between slices.
    const int slice = 20;
    for (int waited = 0; waited < ms; waited += slice) {
        QThread::msleep(ulong(qMin(slice, ms - waited)));
        if (QCoreApplication::instance())
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
}

// Line `i` of the reply (counted from 0); a missing line is empty.
QString line(const QStringList &lines, int i)
{
    // QStringList::value returns an empty string past the end, so short replies never index out of
    // range.
    return lines.value(i).trimmed();
}

// Key and value of a data line "key=value".
bool keyValue(const QString &text, const QString &key, QString *value)
{
    // The key is trimmed and matched without regard to case. The value is everything after the
    // first '=' and is not trimmed: "CardNo = 12" with key "cardno" gives " 12".
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq < 0 || text.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0)
        return false;
    *value = text.mid(eq + 1);
    return true;
}

QString requestText(const QString &kind)
{
    // Kind "0" writes the control section, "1" the reset section, and any other kind the mzghsk
    // section.
    if (kind == QLatin1String("0"))
        return QStringLiteral("[control]\r\nRequest=true\r\n");
    if (kind == QLatin1String("1"))
        return QStringLiteral("[reset]\r\nrequest=true\r\n");
    return QStringLiteral("[mzghsk]\r\nrequest=true\r\n");
}

bool writeRequest(const QString &folder, const QString &kind)
{
    // Creates the folder if needed. The request name is matched without regard to case, and the
    // result is true only when every byte was written.
    QDir().mkpath(folder);
    QFile f(findFileNoCase(folder, QStringLiteral("Request.txt")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = toGbk(requestText(kind));
    return f.write(bytes) == bytes.size();
}

// Deletes an old reply; false when one is there and stays.
bool deleteReply(const QString &folder)
{
    const QString path = findFileNoCase(folder, QStringLiteral("reply.txt"));
    // A missing reply counts as deleted.
    return !QFileInfo::exists(path) || QFile::remove(path);
}

}  // namespace

InsuranceExchange::InsuranceExchange(const InsuranceSettings &settings)
    : m_s(settings)
{
}

void InsuranceExchange::setTiming(int firstMs, int stepMs, int steps)
{
    g_firstMs = firstMs;
    g_stepMs = stepMs;
    g_steps = steps;
}

// Blank or "0" means not configured and gives an empty string. Backslashes become slashes, a
// relative path is placed under hostDir, and a trailing slash is added: "YB\in" becomes
// hostDir()+"YB/in/".
QString InsuranceExchange::Folder(const QString &dir)
{
    QString d = dir.trimmed();
    d.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (d.isEmpty() || d == QLatin1String("0"))
        return QString();
    if (QDir::isRelativePath(d))
        d = hostDir() + d;
    if (!d.endsWith(QLatin1Char('/')))
        d += QLatin1Char('/');
    return d;
}

bool InsuranceExchange::ProgramRunning(const QString &programFile)
{
    // Blank or "0" settings never count as running.
    const QString wanted = programKey(programFile);
    if (wanted.isEmpty() || wanted == QLatin1String("0"))
        return false;
    // Compares argv[0] of each numeric /proc entry through programKey, so the setting
    // "C:\YB\ybjk.exe" matches a process started as "/opt/yb/ybjk".
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        if (pid.isEmpty() || !pid.at(0).isDigit())
            continue;
        QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray cmd = f.readAll();
        const QByteArray argv0 = cmd.left(cmd.indexOf('\0'));
        if (!argv0.isEmpty() && programKey(QString::fromLocal8Bit(argv0)) == wanted)
            return true;
    }
    return false;
}

bool InsuranceExchange::Detect(const QString &windowClass)
{
    m_ybRunning = ProgramRunning(m_s.ybExe);
    m_tlRunning = ProgramRunning(m_s.tlExe);
    // The window class is only logged; "FNWND360" is shown when none is given.
    WriteInterfaceLog(QStringLiteral("医保读卡"),
                      QStringLiteral("检测医保程序: 窗口类[%1](不检测) %2=%3 %4=%5")
                          .arg(windowClass.isEmpty() ? QStringLiteral("FNWND360") : windowClass, m_s.ybExe,
                               m_ybRunning ? QStringLiteral("Y") : QStringLiteral("N"), m_s.tlExe,
                               m_tlRunning ? QStringLiteral("Y") : QStringLiteral("N")));
    return m_ybRunning || m_tlRunning;
}

bool InsuranceExchange::waitForReply() const
{
    const QString folders[] = {Folder(m_s.ybDir), Folder(m_s.tlDir)};
    // A folder has answered when reply.txt exists and Request.txt is gone; either configured
    // folder suffices.
    auto answered = [&] {
        for (const QString &f : folders)
            if (!f.isEmpty() && QFileInfo::exists(findFileNoCase(f, QStringLiteral("reply.txt")))
                && !QFileInfo::exists(findFileNoCase(f, QStringLiteral("Request.txt"))))
                return true;
        return false;
    };
    // Returns true as soon as an answer appears, or false when the final check after the last poll
    // also fails.
    pause(g_firstMs);
    for (int i = 0; i < g_steps; ++i) {
        if (answered())
            return true;
        pause(g_stepMs);
    }
    return answered();
}

bool InsuranceExchange::readReply(const QString &kind, QStringList *lines) const
{
    // retries after a failed read: "0" once after 200 ms, "1" once after
    // 300 ms, "2"/"3" after 400 ms and again after 800 ms
    QList<int> retries;
    if (kind == QLatin1String("0"))
        retries = {200};
    else if (kind == QLatin1String("1"))
        retries = {300};
    else
        retries = {400, 800};
    // Only the yb folder is read here; the tl reply is read in Exchange.
    const QString folder = Folder(m_s.ybDir);
    for (int attempt = 0;; ++attempt) {
        QFile f(findFileNoCase(folder, QStringLiteral("reply.txt")));
        if (!folder.isEmpty() && f.open(QIODevice::ReadOnly)) {
            *lines = fromGbk(f.readAll()).split(QLatin1Char('\n'));
            for (QString &l : *lines)
                if (l.endsWith(QLatin1Char('\r')))
                    l.chop(1);
            return true;
        }
        if (attempt >= retries.size())
            return false;
        // Retry pauses scale with g_stepMs: with a step of 100 ms, kind "2" waits 200 ms and then
        // 400 ms.
        pause(retries[attempt] * g_stepMs / 200);
    }
}

bool InsuranceExchange::Exchange(const QString &kind, QString *number, QString *internal, QString *comin)
{
    // number and internal are cleared first; comin is set only on some of the paths below.
    number->clear();
    internal->clear();
    EnterOutsideCall(QStringLiteral("医保程序"));
    const QString ybFolder = Folder(m_s.ybDir);
    const QString tlFolder = Folder(m_s.tlDir);
    const bool control = kind == QLatin1String("0");

    // 1. old replies go first: one that cannot be deleted would be read as
    // this exchange's answer
    if (m_ybRunning && !deleteReply(ybFolder) && !control) {
        ShowWarning(QStringLiteral("医保读卡失败,请重试"));
        return false;
    }
    if (control && m_tlRunning)
        deleteReply(tlFolder);

    // 2. the requests
    bool ybAsked = false, tlAsked = false;
    // yb is asked for every kind except control, and for control only when ybComin is "1". tl is
    // asked only for control, when tlComin is "1".
    if (m_ybRunning && (!control || m_s.ybComin == QLatin1String("1")))
        ybAsked = writeRequest(ybFolder, kind);
    if (control && m_tlRunning && m_s.tlComin == QLatin1String("1"))
        tlAsked = writeRequest(tlFolder, kind);
    // With no request written, nothing is waited for, and the call succeeds with comin "0".
    if (!ybAsked && !tlAsked) {
        *comin = QStringLiteral("0");
        return true;
    }
    WriteInterfaceLog(QStringLiteral("医保读卡"), QStringLiteral("请求[%1]").arg(kind));

    // 3. wait, then read whatever is there
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    waitForReply();
    QGuiApplication::restoreOverrideCursor();

    QStringList lines;
    const bool read = readReply(kind, &lines);
    WriteInterfaceLog(QStringLiteral("医保读卡"),
                      QStringLiteral("应答[%1]: %2").arg(kind, read ? lines.join(QStringLiteral(" | ")) : QStringLiteral("无")));
    if (!read) {
        // For control, a missing reply still succeeds with comin "0". The yb request is removed so
        // it is not answered later.
        if (control) {
            *comin = QStringLiteral("0");
            if (ybAsked)
                QFile::remove(findFileNoCase(ybFolder, QStringLiteral("Request.txt")));
            return true;
        }
        ShowWarning(QStringLiteral("医保读卡失败,请重试"));
        return false;
    }

    const QString success = QStringLiteral("success=TRUE");
    if (control) {
        // The third line must be exactly "success=TRUE" after trimming. The tl reply is read once,
        // without retries.
        if (ybAsked && line(lines, 2) != success)
            return false;
        if (tlAsked) {
            QFile f(findFileNoCase(tlFolder, QStringLiteral("reply.txt")));
            const QStringList tl = f.open(QIODevice::ReadOnly) ? fromGbk(f.readAll()).split(QLatin1Char('\n')) : QStringList();
            if (line(tl, 2) != success)
                return false;
        }
        number->clear();
        *comin = QStringLiteral("0");
        return true;
    }

    if (kind == QLatin1String("1")) {
        if (line(lines, 2) != success) {
            ShowWarning(QStringLiteral("医保读卡失败,") + line(lines, 3));
            return false;
        }
        const QString l3 = line(lines, 3);
        // The value after '=', at most 50 characters. Its third character picks the start offset
        // and its fourth gives the length as a hex digit times two. For "AB1C…", '1' gives offset
        // 6 and 'C' gives 24 characters.
        const QString v = l3.mid(l3.indexOf(QLatin1Char('=')) + 1).left(50);
        const QChar third = v.size() > 2 ? v.at(2) : QChar();
        int offset = -1;
        if (third == QLatin1Char('0'))
            offset = 4;
        else if (QStringLiteral("124").contains(third) && !third.isNull())
            offset = 6;
        else if (QStringLiteral("356").contains(third) && !third.isNull())
            offset = 8;
        else if (third == QLatin1Char('7'))
            offset = 10;
        const QChar fourth = v.size() > 3 ? v.at(3) : QChar();
        // Only '7'–'9' and letters pass here. Of the letters, only A–F and a–f parse as hex below.
        const bool fourthOk = (fourth >= QLatin1Char('7') && fourth <= QLatin1Char('9'))
                              || (fourth >= QLatin1Char('A') && fourth <= QLatin1Char('Z'))
                              || (fourth >= QLatin1Char('a') && fourth <= QLatin1Char('z'));
        if (offset < 0 || !fourthOk) {
            ShowWarning(QStringLiteral("医保读卡失败,非法卡类型！") + l3);
            return false;
        }
        bool hex = false;
        const int length = QString(fourth).toInt(&hex, 16) * 2;
        if (!hex)
            throw std::runtime_error("读卡号失败");  // G-Z: not a hexadecimal digit
        QString card = v.mid(offset, length).trimmed();
        // Short numbers are padded with zeros up to 24 characters, at most 20 of them. Fourth
        // digit '8' gives 16 characters plus 8 zeros; 'C' gives 24 with no padding.
        if (length < 23)
            card += QString(qMin(20, 24 - length), QLatin1Char('0'));
        *number = card;
        *comin = QStringLiteral("1");
        return true;
    }

    if (kind == QLatin1String("2")) {
        *number = line(lines, 3);
        QString value;
        if (line(lines, 1) != QLatin1String("reply=TRUE") || line(lines, 2) != success
            || !keyValue(line(lines, 3), QStringLiteral("cardno"), &value)) {
            ShowWarning(QStringLiteral("医保读卡失败,") + line(lines, 3));
            return false;
        }
        *internal = value.left(30).trimmed();
        if (!keyValue(line(lines, 4), QStringLiteral("id0000"), &value)) {
            ShowWarning(QStringLiteral("医保读卡失败,") + line(lines, 4));
            internal->clear();
            return false;
        }
        QString id = value.left(30).trimmed();
        // A leading non-digit is dropped. Lengths above 15 other than 18 are cut to 15: 17 digits
        // become 15, and 18 are kept.
        if (!id.isEmpty() && !id.at(0).isDigit())
            id.remove(0, 1);
        if (id.size() > 15 && id.size() != 18)
            id = id.left(15);
        *number = id;
        return true;
    }

    // "3"
    QString value;
    if (line(lines, 1) != QLatin1String("reply=TRUE") || line(lines, 2) != success
        || !keyValue(line(lines, 3), QStringLiteral("cardno"), &value)) {
        ShowWarning(QStringLiteral("医保读卡失败,") + line(lines, 3));
        return false;
    }
    *number = value.left(30).trimmed();
    return true;
}

}  // namespace mzpy
