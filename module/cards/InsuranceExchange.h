// The file exchange with the region's insurance programs: the module writes
// Request.txt into the program's folder, the program answers with reply.txt
// and deletes the request. Two programs can be set up (YBJK and TLJK); the
// second only takes the control request that releases the reader port.
//
// A program runs when a process of this machine has its file name as its
// program name (argv[0], letter case and a trailing ".exe" ignored). There
// are no window classes here: the IC_YBYYJKLM class is only logged.
//
// The wait (600 ms, then up to 100 steps of 200 ms) blocks the window: it
// repaints and shows the busy cursor, but takes no input and runs no timer,
// so a scan can never be re-entered meanwhile.
#pragma once

#include <QString>

namespace mzpy {

struct InsuranceSettings {
    QString ybDir, ybExe, ybComin;   // YBJK DIR, YBEXE, COMIN (after AUTOO)
    QString tlDir, tlExe, tlComin;   // TLJK DIR, EXE, COMIN
};

class InsuranceExchange {
public:
    explicit InsuranceExchange(const InsuranceSettings &settings);

    // Sets the two running flags; true when either program runs.
    bool Detect(const QString &windowClass = QString());
    bool insuranceRunning() const { return m_ybRunning; }
    bool secondRunning() const { return m_tlRunning; }

    // Exchange "0" control, "1" reset, "2"/"3" card number. `comin` is the
    // reader's port-sharing flag (ICK COMIN), which the exchanges set.
    bool Exchange(const QString &kind, QString *number, QString *internal, QString *comin);

    // Tests shorten the wait: first pause, step, number of steps.
    static void setTiming(int firstMs, int stepMs, int steps = 100);

    // Whether a running process has this program file name (argv[0]'s file
    // name; case and a trailing ".exe" ignored).
    static bool ProgramRunning(const QString &programFile);

    // The folder of a DIR setting: relative folders are under the host folder.
    static QString Folder(const QString &dir);

private:
    bool waitForReply() const;
    bool readReply(const QString &kind, QStringList *lines) const;
    InsuranceSettings m_s;
    bool m_ybRunning = false;
    bool m_tlRunning = false;
};

}  // namespace mzpy
