// The trace-code scan window of the drug traceability service: DLL_ZSM.dll,
// function SCAN_MZFY. The pharmacist scans the traceability codes of the
// packs handed out for the prescriptions of one patient entry; the library
// shows its own window and writes what was scanned through the connection
// handle it is given, so it runs on the window's thread (the person closing
// the window bounds it) and only while no write transaction is open.
#pragma once

#include <QString>
#include <QStringList>

namespace mzpy {

// Whether either switch of the dictionary "医保追溯码配置" (YBZSMSFQY: the
// workstation's button, YF_SFZZSM: its check box) is "1".
bool TraceCodeSwitchOn();

enum class TraceScanOutcome {
    Returned,  // the library ran and returned (whether it showed its window is its own choice)
    Missing,   // no library file, or a file the loader refused
    Failed,    // no such export, or the call raised an error (or found the library busy)
};

// Calls SCAN_MZFY(serials joined with ",", no text, "9.0" as a short string,
// operator, department, connection, application, mode). Never throws: a
// missing library shows the parsed error "无法载入文件DLL_ZSM.dll" (or only
// writes a log line when `quietWhenMissing`), a missing export or an error
// the call raised shows "调用门诊发药扫码窗口失败!" followed by its text. The
// step that calls it goes on whatever happened.
TraceScanOutcome CallScanMzfy(const QStringList &serials, const QString &mode, bool quietWhenMissing = false);

}  // namespace mzpy
