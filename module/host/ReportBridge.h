// The report printing bridge. The module lays out no page itself: the
// hospital's report libraries DLL_MZPY_FRPT.dll and DLL_YF_FRPT.dll print,
// preview or design a numbered report kind, told by a short "|"-separated
// parameter text whose first field is the print mode, and read their data
// through the module's own connection.
//
// Printing ("P") runs on one long-lived worker thread and waits at most
// Login.ini [MZPY] FRPT_TIMEOUT seconds (default 30): a report library that
// hangs must not freeze the pharmacy's window for good. Preview ("V") and
// design ("D") show the library's own window, so they run on the window's
// thread and the person closing it bounds them.
//
// The bridge never shows a box itself: an unattended print station must not
// stop on one. It returns what happened; a user command shows the error with
// ShowReportFailure, an unattended cycle only logs (the bridge has already
// written every failure to the interface log).
#pragma once

#include "common/OutsideLibrary.h"

#include <QString>
#include <QStringList>

namespace mzpy {

inline const QString kMzpyReportLibrary = QStringLiteral("DLL_MZPY_FRPT.dll");  // outpatient dispensing reports
inline const QString kYfReportLibrary = QStringLiteral("DLL_YF_FRPT.dll");      // pharmacy reports

// The export of both libraries:
// extern "C" bool ShowFR3PrintModalForm(void *app, void *db, int context, int kind, const char *params)
// params is GBK text.
inline constexpr char kReportEntry[] = "ShowFR3PrintModalForm";

struct ReportRequest {
    QString library;
    int kind = 0;
    QString params;  // "mode|..."
    QString mode() const { return params.section(QLatin1Char('|'), 0, 0); }
};

// The report requests with their exact parameter texts. `mode` is the print
// mode ("P", "V", "D"): the session's, or the fixed one a caller names.
// The issuing window is Login.ini's CKBH_FY as the workstation configuration
// holds it.
ReportRequest ReportKind0(const QString &mode, const QString &serial);         // mode|S|CKBH_FY|Y
ReportRequest ReportKind1(const QString &mode, const QString &serial);         // mode|S
ReportRequest ReportKind1Flagged(const QString &mode, const QString &serial);  // mode|S||Y
ReportRequest ReportKind2(const QString &mode, const QString &serial);         // mode|S|CKBH_FY
// The request of a kind for one prescription, for the kinds that need nothing
// but the serial: 0 and 2 as above, 1, 3, 4, 7, 8 and 9 as mode|S.
ReportRequest ReportForSerial(int kind, const QString &mode, const QString &serial);
ReportRequest ReportKind5(const QStringList &sixTexts);                        // the six texts joined, the mode first
ReportRequest ReportKind11(const QString &mode, const QString &serial, const QString &category,
                           const QString &flag);                               // mode|S|category|flag
ReportRequest ReportKind13(const QString &mode, const QString &text);          // DLL_YF_FRPT.dll, mode|text

struct ReportResult {
    OutsideOutcome outcome = OutsideOutcome::Missing;
    bool ran = false;   // the library returned true
    QString errorText;  // the loader's or the library's text
    // The library gave no answer of its own (missing, not loadable, timed
    // out, busy): a loop over many requests stops instead of trying each.
    bool libraryUnavailable() const;
    // What a user command shows with ShowError; empty when nothing is shown
    // (the library answered, or it is missing: that prints nothing, silently).
    QString promptText() const;
};

// Print request (library, report kind, parameter text): loads the library,
// calls `ShowFR3PrintModalForm` with the host's application object, the
// module connection's handle, the host's report context, the kind and the
// GBK parameter text, frees the library. Every failure goes to the interface
// log "报表打印日志".
// lateAnswer: for a "P" request that timed out, told later on the window's
// thread what the library answered when it came back (ran: it printed).
ReportResult PrintRequest(const ReportRequest &request,
                          std::function<void(const ReportResult &late)> lateAnswer = {});

// For user commands: `ShowError` with the result's prompt text, when it has
// one. Returns result.ran.
bool ShowReportFailure(const ReportResult &result);

// FRPT_TIMEOUT in milliseconds (default 30 s).
int ReportTimeoutMs();

}  // namespace mzpy
