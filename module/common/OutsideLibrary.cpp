/*
 * Runs exported functions of hospital libraries, found as .so files in the host folder, either
 * directly on the caller's thread or on a worker "lane" thread while the caller waits in a local
 * event loop that takes no user input. Each call becomes a shared Job. Its library key is marked
 * in a process-wide busy set, so a second call to the same library fails as Busy. The Job is
 * posted to a Lane, and finishJob clears the mark, stores the result and wakes the waiter. When
 * the wait runs out, the lane is retired and the job marked abandoned, so its late answer is
 * logged and handed to lateAnswer on the application thread. The busy set, resident handles and
 * lanes are heap singletons, each behind its own mutex.
 */
#include "OutsideLibrary.h"

#include "Env.h"
#include "Ini.h"
#include "Log.h"
#include "host/TransactionRule.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <dlfcn.h>
#include <memory>
#include <mutex>

namespace mzpy {

namespace {

// A library's key in the busy set: its hospital name in lower case.
QString keyOf(const QString &library)
{
    // Trimmed and lower-cased with the extension kept, so "HisService.dll " and "hisservice.DLL"
    // share one busy entry and one default lane.
    return library.trimmed().toLower();
}

// Trims the name and drops a trailing ".dll" in any case: " HisService.DLL" gives "HisService".
// Any other extension stays.
QString baseName(const QString &library)
{
    QString name = library.trimmed();
    if (name.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
        name.chop(4);
    return name;
}

// Libraries write their error texts in UTF-8 or in the hospital's GBK.
QString libraryText(const char *bytes)
{
    // A null pointer gives an empty string.
    if (!bytes)
        return QString();
    // UTF-8 is tried first. GBK is used only when UTF-8 reports an error, and Latin-1 when no GBK
    // codec exists, so some text always comes back.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(QByteArray(bytes));
    if (!utf8.hasError())
        return text;
    QStringDecoder gbk("GBK");
    return gbk.isValid() ? QString(gbk(QByteArray(bytes))) : QString::fromLatin1(bytes);
}

// ---------------------------------------------------------------- busy set

// Kept for the life of the process (never destroyed): a worker may still
// finish a call while the module's statics are being torn down.
struct BusySet {
    std::mutex m;
    QSet<QString> running;
};
BusySet &busy()
{
    static BusySet *set = new BusySet;
    return *set;
}

// The test and the insert happen under one lock, so of two threads racing on one key only one gets
// true. The loser reports Busy and must not clear the mark it does not own.
bool markRunning(const QString &key)
{
    std::lock_guard<std::mutex> lock(busy().m);
    if (busy().running.contains(key))
        return false;
    busy().running.insert(key);
    return true;
}

void clearRunning(const QString &key)
{
    std::lock_guard<std::mutex> lock(busy().m);
    busy().running.remove(key);
}

// ---------------------------------------------------------------- one call

struct Job {
    // Shared by the caller and the lane's queue through shared_ptr, so a job the caller gave up on
    // stays alive until the worker has finished it. The fields above the mutex are set before
    // posting and only read afterwards.
    QString key;
    QString path;
    QString library;
    QString party;
    QString logFolder;
    QByteArray entry;
    bool keepLoaded = false;
    OutsideInvoke invoke;
    std::function<void(const OutsideResult &)> lateAnswer;
    QElapsedTimer clock;

    std::mutex m;           // guards what follows
    bool done = false;
    bool abandoned = false;  // the caller stopped waiting
    OutsideResult result;
    // The caller's event loop while it waits. It is null before the wait and after the caller
    // stops waiting, so finishJob never posts to a loop that has left its scope.
    QEventLoop *wakeUp = nullptr;
};

// Libraries kept loaded, by path: opened once, never closed.
struct Resident {
    std::mutex m;
    // Maps the resolved path to its dlopen handle.
    QHash<QString, void *> handles;
};
Resident &resident()
{
    static Resident *r = new Resident;
    return *r;
}

// A non-resident call opens the file afresh each time; runCall closes it. A resident path is
// opened once with RTLD_NODELETE and cached. operator[] inserts an empty entry, so a failed open
// is removed again and the next call retries the load.
void *openLibrary(const Job &job)
{
    if (!job.keepLoaded)
        return dlopen(QFile::encodeName(job.path).constData(), RTLD_NOW | RTLD_LOCAL);
    std::lock_guard<std::mutex> lock(resident().m);
    void *&handle = resident().handles[job.path];
    if (!handle)
        handle = dlopen(QFile::encodeName(job.path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle)
        resident().handles.remove(job.path);
    return handle;
}

// Load, resolve, call, free: on whichever thread runs the job.
OutsideResult runCall(Job &job)
{
    // The default outcome is Missing, which is what a failed dlsym leaves plus its text.
    OutsideResult r;
    void *handle = openLibrary(job);
    if (!handle) {
        r.outcome = OutsideOutcome::LoadError;
        r.errorText = libraryText(dlerror());
        return r;
    }
    void *symbol = dlsym(handle, job.entry.constData());
    if (!symbol) {
        r.outcome = OutsideOutcome::Missing;
        r.errorText = QStringLiteral("找不到函数 ") + QString::fromLatin1(job.entry);
    } else {
        try {
            // Any exception from invoke is caught below, so the handle is still closed and the
            // worker thread survives.
            r.value = job.invoke(reinterpret_cast<QFunctionPointer>(symbol));
            r.outcome = OutsideOutcome::Returned;
        } catch (const std::exception &e) {
            r.outcome = OutsideOutcome::CallError;
            r.errorText = libraryText(e.what());
        } catch (...) {
            r.outcome = OutsideOutcome::CallError;
            r.errorText = QStringLiteral("未知错误");
        }
    }
    // Resident handles are never closed. A per-call handle is closed whatever the outcome.
    if (!job.keepLoaded)
        dlclose(handle);
    return r;
}

// Example: party "Reg", library "HisService.dll", entry "Query", outcome Busy gives "Reg
// HisService.dll Query: 忙(上一次调用尚未返回)". When the party is the library, the library name is not
// repeated.
QString logLine(const QString &party, const QString &library, const QByteArray &entry, const OutsideResult &r)
{
    QString line = party;
    if (party != library)
        line += QLatin1Char(' ') + library;
    line += QLatin1Char(' ') + QString::fromLatin1(entry) + QStringLiteral(": ") + OutsideOutcomeText(r.outcome);
    if (!r.errorText.isEmpty())
        line += QStringLiteral(": ") + r.errorText;
    return line;
}

// Runs on the worker once the call is back.
void finishJob(Job &job, const OutsideResult &r)
{
    // The mark is cleared before the result is published, so a caller woken by it can already
    // start the next call to this library without seeing Busy.
    clearRunning(job.key);
    std::lock_guard<std::mutex> lock(job.m);
    job.result = r;
    job.done = true;
    // The quit is queued because the loop lives on the caller's thread. done is set under the same
    // lock waitFor checks, so a quit that arrives after that check still ends the wait.
    if (job.wakeUp)
        QMetaObject::invokeMethod(job.wakeUp, "quit", Qt::QueuedConnection);
    // waitFor sets abandoned under this lock only while done is still false. Exactly one side
    // handles the answer: the waiting caller or this late path.
    if (job.abandoned) {
        // The caller timed out long ago: the answer goes to the log, written
        // by the window's thread as every other log line.
        QString text = QStringLiteral("超时后返回(") + QString::number(job.clock.elapsed())
            + QStringLiteral(" ms): ") + logLine(job.party, job.library, job.entry, r);
        if (r.returned())
            text += QStringLiteral(": ") + r.value.toString();
        // Without an application instance the late answer is dropped. The lambda holds copies
        // only, never the Job.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            const QString folder = job.logFolder;
            auto late = job.lateAnswer;
            QMetaObject::invokeMethod(
                app,
                [folder, text, late, r] {
                    WriteInterfaceLog(folder, text);
                    if (late)
                        late(r);
                },
                Qt::QueuedConnection);
        }
    }
}

// ---------------------------------------------------------------- worker lanes

// One long-lived thread that runs the calls of its lane one after the other.
// A lane whose call timed out is retired: it finishes that call (and any
// queued behind it) and ends, and the lane's next call gets a fresh thread.
class Lane : public QThread {
public:
    // Jobs run in the order posted.
    void post(std::shared_ptr<Job> job)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(job));
        }
        m_cv.notify_one();
    }
    // The thread still drains every queued job before ending, because run returns only on an empty
    // queue.
    void retire()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_retiring = true;
        }
        m_cv.notify_one();
    }

protected:
    void run() override
    {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // m_busy is cleared and set under the same lock as the queue, so inCall never
                // misses a job that is between being queued and running.
                m_busy = false;
                m_cv.wait(lock, [this] { return !m_queue.empty() || m_retiring; });
                if (m_queue.empty())
                    return;
                job = std::move(m_queue.front());
                m_queue.pop_front();
                m_busy = true;
            }
            // The lock is not held here, so post, retire and inCall do not block during a long
            // call.
            finishJob(*job, runCall(*job));
        }
    }

public:
    bool inCall()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_busy || !m_queue.empty();
    }

private:
    bool m_busy = false;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::shared_ptr<Job>> m_queue;
    bool m_retiring = false;
};

struct Lanes {
    std::mutex m;
    QHash<QString, Lane *> active;
    // Lanes are deleted only from this list, and only after their thread has ended.
    QList<Lane *> retired;  // ending, or still in a timed-out call
};
Lanes &lanes()
{
    static Lanes *all = new Lanes;
    return *all;
}

// The caller must hold lanes().m. Only finished threads are deleted, and wait returns at once for
// them. The others stay listed for a later pass.
void reapRetiredLocked()
{
    QList<Lane *> &retired = lanes().retired;
    for (auto it = retired.begin(); it != retired.end();) {
        if ((*it)->isFinished()) {
            (*it)->wait();
            delete *it;
            it = retired.erase(it);
        } else {
            ++it;
        }
    }
}

// Retired lanes are reaped on every request. A new lane is created and started on the first use of
// a name, or after retireLane took the old one out.
Lane *laneFor(const QString &name)
{
    std::lock_guard<std::mutex> lock(lanes().m);
    reapRetiredLocked();
    Lane *&lane = lanes().active[name];
    if (!lane) {
        lane = new Lane;
        lane->setObjectName(QStringLiteral("outside:") + name);
        lane->start();
    }
    return lane;
}

void retireLane(const QString &name, Lane *lane)
{
    std::lock_guard<std::mutex> lock(lanes().m);
    // Two jobs of one lane can both time out. By the second retire the name may already map to a
    // fresh lane, which must stay active.
    if (lanes().active.value(name) == lane)
        lanes().active.remove(name);
    lanes().retired.append(lane);
    lane->retire();
}

// A thread still in a timed-out call runs this library's code when the call
// returns: keep the module mapped even if the host unloads it meanwhile.
void keepModuleMapped()
{
    // Runs once per process. dladdr on this function names this module's own file. RTLD_NOLOAD
    // only adds a reference to the loaded copy, and RTLD_NODELETE keeps it mapped after the host's
    // dlclose.
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info;
        if (dladdr(reinterpret_cast<void *>(&keepModuleMapped), &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

// Waits for the job without taking user input: the window still paints and
// timers still run, keys and clicks wait.
bool waitFor(Job &job, int timeoutMs)
{
    // If the job finished before the loop is registered, no event loop runs at all.
    QEventLoop loop;
    {
        std::lock_guard<std::mutex> lock(job.m);
        if (job.done)
            return true;
        job.wakeUp = &loop;
    }
    // The wait cursor is set only in a GUI application. It is restored below on every path that
    // reached it.
    const bool cursor = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
    if (cursor)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The deadline is fixed once. Each pass rearms the single-shot timer for what remains, at
    // least 1 ms, so a wake-up from something else just loops back. Example: with 10000 ms, a wake
    // at 4000 ms rearms for about 6000 ms.
    QDeadlineTimer deadline(timeoutMs);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(job.m);
            if (job.done || deadline.hasExpired()) {
                // wakeUp is cleared under the lock before the loop goes out of scope, so finishJob
                // stops touching it from here on.
                job.wakeUp = nullptr;
                if (!job.done)
                    job.abandoned = true;
                break;
            }
        }
        timer.start(int(qMax<qint64>(1, deadline.remainingTime())));
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (cursor)
        QGuiApplication::restoreOverrideCursor();
    std::lock_guard<std::mutex> lock(job.m);
    return job.done;
}

}  // namespace

// "HisService.dll" looks for "HisService.so" in any letter case; "HisService" without an extension
// finds the same file.
QString OutsideLibraryPath(const QString &library)
{
    return findFileNoCase(hostDir(), baseName(library) + QStringLiteral(".so"));
}

QString OutsideProgramPath(const QString &program)
{
    QString name = program.trimmed();
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    return findFileNoCase(hostDir(), name);
}

// keyOf makes any spelling of the name find the running call.
bool OutsideLibraryBusy(const QString &library)
{
    std::lock_guard<std::mutex> lock(busy().m);
    return busy().running.contains(keyOf(library));
}

// An empty path means Login.ini in the host folder. Examples: "0.3" gives 300. "0.0004" rounds to
// 0 and is raised to 1 ms. Empty, "abc" or "-2" give defaultSeconds*1000.
int LoginTimeoutMs(const QString &key, int defaultSeconds)
{
    bool ok = false;
    const double seconds = ReadLoginIniValue(QString(), QStringLiteral("MZPY"), key, QString()).trimmed().toDouble(&ok);
    return ok && seconds > 0 ? qMax(1, qRound(seconds * 1000)) : defaultSeconds * 1000;
}

int OutsideTimeoutMs()
{
    return LoginTimeoutMs(QStringLiteral("JK_TIMEOUT"), 10);
}

QString OutsideOutcomeText(OutsideOutcome outcome)
{
    switch (outcome) {
    case OutsideOutcome::Returned: return QStringLiteral("已返回");
    case OutsideOutcome::Missing: return QStringLiteral("不存在");
    case OutsideOutcome::LoadError: return QStringLiteral("加载失败");
    case OutsideOutcome::CallError: return QStringLiteral("调用出错");
    case OutsideOutcome::Timeout: return QStringLiteral("超时");
    case OutsideOutcome::Busy: return QStringLiteral("忙(上一次调用尚未返回)");
    }
    // Reached only for a value outside the enum.
    return QString();
}

OutsideResult CallOutsideLibrary(const OutsideCall &call, OutsideInvoke invoke)
{
    const QString party = call.party.isEmpty() ? call.library : call.party;
    const QString logFolder = call.logFolder.isEmpty() ? baseName(call.library) : call.logFolder;
    // Entered before any check, so even calls that then fail as missing or busy pass through the
    // transaction rule.
    EnterOutsideCall(party);

    auto fail = [&](OutsideResult r) {
        WriteInterfaceLog(logFolder, logLine(party, call.library, call.entry, r));
        return r;
    };

    auto job = std::make_shared<Job>();
    job->key = keyOf(call.library);
    job->path = OutsideLibraryPath(call.library);
    job->library = call.library;
    job->party = party;
    job->logFolder = logFolder;
    job->entry = call.entry;
    job->keepLoaded = call.keepLoaded;
    job->invoke = std::move(invoke);
    job->lateAnswer = call.lateAnswer;

    // A missing file keeps the default outcome Missing and never takes the busy mark.
    if (!QFileInfo::exists(job->path)) {
        OutsideResult r;
        r.errorText = QStringLiteral("找不到文件 ") + job->path;
        return fail(r);
    }
    // The mark belongs to the call still running, so this path must not clear it.
    if (!markRunning(job->key)) {
        OutsideResult r;
        r.outcome = OutsideOutcome::Busy;
        return fail(r);
    }
    job->clock.start();

    // No lane and no timeout: the call runs inline and the mark is cleared as soon as it returns.
    if (call.thread == OutsideThread::Window) {
        const OutsideResult r = runCall(*job);
        clearRunning(job->key);
        return r.returned() ? r : fail(r);
    }

    const int timeoutMs = call.timeoutMs > 0 ? call.timeoutMs : OutsideTimeoutMs();
    // By default a lane is named by the library key, so calls to one library run one at a time on
    // its thread. A named lane is shared by every library that names it.
    const QString laneName = call.lane.isEmpty() ? job->key : call.lane;
    Lane *lane = laneFor(laneName);
    lane->post(job);
    // On timeout the busy mark stays until the worker finishes, so further calls to this library
    // fail as Busy. The retired lane finishes the call and any jobs queued behind it, and the next
    // call gets a fresh thread. The module stays mapped because the worker returns into its code.
    if (!waitFor(*job, timeoutMs)) {
        retireLane(laneName, lane);
        keepModuleMapped();
        OutsideResult r;
        r.outcome = OutsideOutcome::Timeout;
        r.errorText = QString::number(timeoutMs / 1000.0) + QStringLiteral(" 秒内未返回，调用仍在运行");
        return fail(r);
    }
    OutsideResult r;
    {
        // The worker wrote the result under this lock.
        std::lock_guard<std::mutex> lock(job->m);
        r = job->result;
    }
    return r.returned() ? r : fail(r);
}

void StopOutsideWorkers()
{
    // The lanes lock is held throughout, so no new lane starts while the workers are stopped.
    std::lock_guard<std::mutex> lock(lanes().m);
    for (Lane *lane : std::as_const(lanes().active)) {
        lane->retire();
        lanes().retired.append(lane);
    }
    lanes().active.clear();
    // An idle lane ends at once; one still in a call gets a short grace (the
    // call may be about to return), together at most two seconds.
    QDeadlineTimer grace(2000);
    // One deadline is shared by all lanes, so the waits together last at most two seconds. Lanes
    // that do not end stay in the retired list, and the reap below leaves them there.
    for (Lane *lane : std::as_const(lanes().retired)) {
        if (!lane->inCall())
            lane->wait();
        else
            lane->wait(grace);
    }
    reapRetiredLocked();
}

}  // namespace mzpy
