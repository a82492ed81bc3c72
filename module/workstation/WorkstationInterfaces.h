// The workstation's calls into the printing, notice, voice, card and outside
// interface units. (The dispensing machine, queue calling and the pushes
// are managers the form owns: WorkstationOutside.cpp.) Each call sits at its place in the workstation's flow; the
// units behind them come later. Every call checks its own switch first: with
// the switch off it does nothing, with the switch on and the unit not
// present yet it writes "<name>接口不可用" to the day log and the flow goes on.
// Each call that reaches an outside party enters through EnterOutsideCall,
// which checks that no write transaction is open (the walk makes them after
// its commit, see AfterCommit.h).
#pragma once

#include "WorkstationPatientInfo.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace mzpy {
namespace wsif {

// Report request of the workstation (report kinds 0, 2, 3) for one
// prescription, in the session's print mode, through the report bridge.
void PrintReport(int kind, const QString &serial);
// Report kind 11 (QR label) with its category name and flag.
void PrintQrLabel(const QString &serial, const QString &category, const QString &flag);

// Unissued-prescription notice of a patient (empty when there is nothing to
// say or MZPY_PYQRTSYJZWFYCF is not "1"); WorkstationPatientInfo.cpp.
QString UnissuedNotice(const QString &patientId);
// Voice announcement; voiceOn is the workstation's "语音" box.
void Speak(const QString &text, bool voiceOn);

// Automated pharmacy lights (RssInterfaceOn()): the light number of a
// prescription being dispensed (written back to RCACCEPT), and the fetch
// report after its issue.
QString RssLightNumber(const QString &serial);
void RssFetchDone(const QString &serial);

// Trace-code scan window (DLL_ZSM.dll SCAN_MZFY, interfaces/TraceScan.h) with
// the serial numbers and the mode text; never stops the step that calls it.
// After ">>已配" (a mode other than "1") with both trace-code switches off, a
// missing library is a log line, not a box.
void TraceScan(const QStringList &serials, const QString &mode);

// CA scan login of the operator: creates the CA manager when there is none
// and, unless a CA login was made already, runs its scan login.
void CaScanLogin(const QString &operatorId);

// CA login dialog shown before the print station opens (the caller checks
// the switch): the dispensing-window CA login, modal; true only when it
// ended with OK.
bool CaLoginDialogOk();

// The window staff maintenance form for a dispensing window, modal.
void WindowStaffForm(const QString &window);

// Packaging machine web service (the workstation's packaging mode): light
// the box of a prescription found by a scan (GetLED with its BYJJK0 and
// window name); report a dispensed one issued (GetPresStatus; `now` is the
// database's time as the lookup gave it). A failure of the service raises
// "包药机服务调用失败:" + reason, which ends the scan.
void PackagingGetLED(const QString &byjjk, const QString &windowName);
void PackagingGetPresStatus(const QString &presNo, const QString &now, const QString &windowName,
                            const QString &patientId);

// One-card account: the default balance of a card patient; false when the
// account library did not answer 0.
bool OneCardBalance(const QString &cardNo, const QString &patientId, double *balance);

// Mode text of the trace scan: one tag element SCAN_MZFY.
QString ScanModeTag(const QString &value);

// ---- print station: packaging machine, CA signing, decoction send --------
// While its unit is absent each call writes "<name>接口不可用" to the day log
// and gives its failure value: GetPreint "" (not accepted), the CA status
// "0" (nobody signed in), false from the others; nothing pretends to have
// succeeded. The unit that arrives, or a test, installs its function in
// StationParties(); an installed function replaces the whole call.
struct StationPartyCalls {
    std::function<QString(const QString &presNo, const QString &windowNo)> getPreint;
    std::function<QString()> caStatus;
    std::function<void(const QString &dataId, const QString &signer)> caSign;
    std::function<bool()> caManagerPresent;
    std::function<bool()> caLoginMade;
    std::function<void(const QString &serial, const QString &flag)> caManagerSign;
    // may throw std::exception: the error the decoction service raised
    std::function<bool(const QString &dept, const QString &serial, const QString &a, const QString &b,
                       const QString &c)>
        decoctSendByCF;
};
StationPartyCalls &StationParties();

// Packaging machine web service GetPreint(Presno, windowno): "1" accepted.
// A failure gives "" with its reason in *error; *unreachable tells a
// machine that could not be reached (no address, refused, timed out), where
// the next call would fail alike.
QString GetPreint(const QString &presNo, const QString &windowNo, bool *unreachable = nullptr,
                  QString *error = nullptr);
// CA status flag of the common-interface CA: "1" signed in, "0" not.
QString CaStatus();
// Signs one data id with the CA login of the signer (staff id); the outcome
// is the CA status flag afterwards.
void CaSign(const QString &dataId, const QString &signer);
// The session's CA manager: whether there is one, whether a CA login was
// made through it, and its signing of a prescription.
bool CaManagerPresent();
bool CaLoginMade();
void CaManagerSign(const QString &serial, const QString &flag);
// SendDecoction.dll DecoctSendByCF(department, serial, "0", "0", "0"):
// true when the library ran. A failure is prompted when `prompts` (an
// unattended station only logs it) and goes to the undelivered log.
bool DecoctSendByCF(const QString &dept, const QString &serial, const QString &a, const QString &b,
                    const QString &c, bool prompts = true);
// ---- end print station

}  // namespace wsif
}  // namespace mzpy
