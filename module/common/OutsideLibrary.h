// The one way into an outside library. The hospital names its libraries as
// Windows files ("HisService.dll"); here they are "HisService.so" in the host
// folder, matched ignoring letter case and never looked up anywhere else, so a
// library of that name elsewhere on the machine is never picked up.
//
// A library is loaded for one call and freed after it (unless the call asks
// to keep it loaded, for the few libraries that must stay resident): a hospital updates its
// libraries while stations run, and nothing of one call may leak into the
// next. Calls run on a worker thread while the caller's window keeps painting
// but takes no input, and the caller waits at most a timeout. A call that
// timed out cannot be cut off: it runs on, its library stays loaded, and
// further calls to that library fail at once as busy until it returns; then
// the library is freed and its late answer goes to the interface log.
// Libraries that show windows of their own run on the window's thread instead
// (no timeout: the person closing their window bounds them).
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <functional>

namespace mzpy {

enum class OutsideOutcome {
    Returned,   // the call ran and returned; OutsideResult::value is its answer
    Missing,    // no such file in the host folder, or no such export (silent)
    LoadError,  // the file is there but the loader refused it; errorText is the loader's text
    CallError,  // the call raised an error; errorText is its text
    Timeout,    // no answer in time; the call runs on and its library stays loaded
    Busy,       // an earlier call into the same library is still running
};

struct OutsideResult {
    OutsideOutcome outcome = OutsideOutcome::Missing;
    QVariant value;     // what the invoke function returned (Returned only)
    QString errorText;  // LoadError, CallError; for the others a text for the log
    bool returned() const { return outcome == OutsideOutcome::Returned; }
};

enum class OutsideThread {
    Worker,  // a worker thread, the caller waits at most the timeout
    Window,  // the caller's thread: for libraries that show windows of their own
};

struct OutsideCall {
    QString library;         // the hospital's file name: "HisService.dll"
    QByteArray entry;        // the exported function
    QString party;           // names the call in the transaction rule and the log (default: library)
    QString logFolder;       // interface log folder (default: the library's base name)
    OutsideThread thread = OutsideThread::Worker;
    // Loaded at the first call and never freed (a library the party needs
    // resident); the calls are bounded alike.
    bool keepLoaded = false;
    int timeoutMs = 0;       // Worker: 0 = Login.ini [MZPY] JK_TIMEOUT
    QString lane;            // Worker: calls of one lane share one long-lived thread (default: library)
    // Worker: told the answer of a call that timed out, when it comes, on the
    // window's thread (after the interface log line). The caller that gave up
    // waiting may be gone by then: capture only what outlives it.
    std::function<void(const OutsideResult &late)> lateAnswer;
};

// Called with the resolved export; casts it to its type, calls it and returns
// the answer. It may outlive the caller (a timed-out call runs on), so it must
// own everything it uses: capture by value, never a reference to the caller's
// locals. An exception it lets out becomes CallError with its text.
using OutsideInvoke = std::function<QVariant(QFunctionPointer entry)>;

// Loads the library, calls the export through `invoke`, frees the library.
// Enters through EnterOutsideCall(party) first; every outcome but Returned is
// written to the interface log.
OutsideResult CallOutsideLibrary(const OutsideCall &call, OutsideInvoke invoke);

// "X.dll" -> the path of "X.so" in the host folder in whatever letter case it
// exists there (hostDir() + "X.so" when it does not).
QString OutsideLibraryPath(const QString &library);

// "X.exe" -> the path of the program "X" (no extension) in the host folder in
// whatever letter case it exists there (hostDir() + "X" when it does not).
QString OutsideProgramPath(const QString &program);

// Whether a call into the library (the hospital's file name) is running.
bool OutsideLibraryBusy(const QString &library);

// A timeout key of Login.ini [MZPY] in milliseconds (seconds, fractions
// allowed: "0.3" is 300 ms); a missing, non-numeric or non-positive value
// gives the default.
int LoginTimeoutMs(const QString &key, int defaultSeconds);
int OutsideTimeoutMs();  // JK_TIMEOUT, default 10 s

// Short text of an outcome for logs ("超时", "忙", ...).
QString OutsideOutcomeText(OutsideOutcome outcome);

// Ends the idle worker threads (the module is going away). Threads still in
// a call get at most two seconds together to return; those that do not are
// left to finish, and the module's code stays mapped for them.
void StopOutsideWorkers();

}  // namespace mzpy
