/*
 * Keeps an append-only JSON-lines record of planned, settled and dropped print documents, and
 * replays it to find what is still open. append() writes under an exclusive flock on a sibling
 * .lock file, and compact() takes the same lock before it reads and rewrites. readOpen() replays
 * the lines in order: plan adds an entry, done removes the first equal one, and drop removes every
 * entry with that window and serial. The object tracks what it planned minus what it settled, and
 * compacts when that reaches zero or after kCompactAfterLines appended lines.
 */
#include "PrintStationJournal.h"

#include "common/Env.h"
#include "common/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace mzpy {

namespace {

// Lines appended through one object after which settled() compacts even while entries stay open;
// compact() restarts the count at zero.
constexpr int kCompactAfterLines = 256;

// Compact mode keeps each event on one line, which readOpen() relies on to split records; "c" is
// written only when counts is true and reads back as false when absent.
QByteArray line(const char *event, const JournalEntry &e)
{
    QJsonObject o;
    o.insert(QStringLiteral("e"), QLatin1String(event));
    o.insert(QStringLiteral("w"), e.window);
    o.insert(QStringLiteral("s"), e.serial);
    o.insert(QStringLiteral("k"), e.kind);
    o.insert(QStringLiteral("p"), e.params);
    if (e.counts)
        o.insert(QStringLiteral("c"), true);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Stations of two windows on one machine share the file: one writer at a
// time, by an advisory lock on a file beside it (no sync: the lock guards
// the writing, it is not data).
class Lock {
public:
    explicit Lock(const QString &path)
    {
        // O_CLOEXEC keeps the descriptor out of child processes, so the lock ends when this object
        // closes it; if open fails, m_fd stays negative and the caller goes on without the lock.
        m_fd = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~Lock()
    {
        if (m_fd >= 0)
            ::close(m_fd);  // releases the lock
    }
    // Not copyable, so the descriptor is closed exactly once.
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    int m_fd = -1;
};

// The open entries of the file's complete lines.
QVector<JournalEntry> readOpen(const QString &path)
{
    QVector<JournalEntry> open;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return open;
    const QByteArray data = f.readAll();
    int start = 0;
    for (int end = data.indexOf('\n'); end >= 0; start = end + 1, end = data.indexOf('\n', start)) {
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(data.mid(start, end - start), &error).object();
        // A line that is not a JSON object, including an empty one, is skipped without affecting
        // the entries read so far.
        if (error.error != QJsonParseError::NoError || o.isEmpty())
            continue;  // a line cut short, with a later one written after it
        JournalEntry e;
        e.window = o.value(QStringLiteral("w")).toString();
        e.serial = o.value(QStringLiteral("s")).toString();
        e.kind = o.value(QStringLiteral("k")).toInt();
        e.params = o.value(QStringLiteral("p")).toString();
        e.counts = o.value(QStringLiteral("c")).toBool();
        const QString event = o.value(QStringLiteral("e")).toString();
        if (event == QLatin1String("plan")) {
            open.append(e);
        } else if (event == QLatin1String("done")) {
            // operator== ignores counts, and only the first equal entry goes, so two identical
            // plans need two done lines.
            const int i = open.indexOf(e);
            if (i >= 0)
                open.remove(i);
        } else if (event == QLatin1String("drop")) {
            // A drop removes every open entry of that window and serial, whatever its kind;
            // walking backwards keeps unvisited indexes valid during removal.
            for (int i = open.size() - 1; i >= 0; --i)
                if (open[i].window == e.window && open[i].serial == e.serial)
                    open.remove(i);
        }
    }
    // whatever follows the last newline was cut short: absent
    return open;
}

}  // namespace

PrintJournal::PrintJournal(const QString &path)
    : m_path(path.isEmpty() ? hostDir() + QStringLiteral("Print/pending.jsonl") : path)
{
}

bool PrintJournal::append(const QByteArray &lines)
{
    // The folder must exist before Lock creates its file beside the journal.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    Lock lock(m_path);
    QFile f(m_path);
    if (!f.open(QIODevice::ReadWrite | QIODevice::Append)) {
        WriteLog(QStringLiteral("配药打印：待打印记录无法写入 ") + m_path + QStringLiteral(": ") + f.errorString());
        return false;
    }
    QByteArray out;
    // a line cut short by a kill must not swallow the first line written now
    if (f.size() > 0) {
        f.seek(f.size() - 1);
        if (f.read(1) != "\n")
            out += '\n';
    }
    out += lines;
    // Succeeds only when every byte was written and the flush succeeded.
    const bool ok = f.write(out) == out.size() && f.flush();
    if (!ok)
        WriteLog(QStringLiteral("配药打印：待打印记录无法写入 ") + m_path + QStringLiteral(": ") + f.errorString());
    // Counts the caller's lines only, not a repair newline, and counts them even when the write
    // failed.
    m_appended += lines.count('\n');
    return ok;
}

bool PrintJournal::plan(const QVector<JournalEntry> &entries)
{
    if (entries.isEmpty())
        return true;
    QByteArray lines;
    for (const JournalEntry &e : entries)
        lines += line("plan", e);
    if (!append(lines))
        return false;
    // Raised only after a successful append, so an unwritten plan is never awaited.
    m_outstanding += entries.size();
    return true;
}

void PrintJournal::settle(const JournalEntry &entry)
{
    append(line("done", entry));
    settled(1);
}

void PrintJournal::drop(const QVector<JournalEntry> &planned)
{
    if (planned.isEmpty())
        return;
    // One drop line is enough, because readOpen() matches it by window and serial. For example,
    // three planned documents give one line here and lower the outstanding count by three.
    append(line("drop", planned.first()));
    settled(planned.size());
}

void PrintJournal::settled(int count)
{
    m_outstanding -= count;
    // everything this station planned is settled: the file can shrink
    if (m_outstanding <= 0) {
        // Adopted entries settled by others can push the count below zero; it is clamped so later
        // plans start from zero.
        m_outstanding = 0;
        compact();
    } else if (m_appended >= kCompactAfterLines) {
        compact();
    }
}

QVector<JournalEntry> PrintJournal::open() const
{
    return readOpen(m_path);
}

void PrintJournal::compact()
{
    // Reset before the existence check, so a missing file also restarts the count.
    m_appended = 0;
    if (!QFileInfo::exists(m_path))
        return;
    Lock lock(m_path);
    const QVector<JournalEntry> open = readOpen(m_path);
    if (open.isEmpty()) {
        // No entry is open: the file is truncated in place instead of rewritten.
        QFile::resize(m_path, 0);
        return;
    }
    QByteArray lines;
    for (const JournalEntry &e : open)
        lines += line("plan", e);
    // QSaveFile writes a temporary file and replaces the journal only on commit, so a kill during
    // the rewrite leaves the old file whole; the rewrite keeps only plan lines for the open
    // entries.
    QSaveFile f(m_path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(lines);
        f.commit();
    }
}

}  // namespace mzpy
