/*
 * Thin wrappers through which the workstation reaches outside parties: report printing, voice, the
 * packaging machine, call lights, trace scanning, CA signing, the one-card account and decoction
 * sending. Most of them first record the party's name with EnterOutsideCall, then call the
 * library. The print-station functions first look in StationParties() for a callback set there and
 * use the built-in client only when none is set. That single static instance keeps any callbacks
 * for the life of the program.
 */
#include "WorkstationInterfaces.h"
#include "WorkstationVoice.h"

#include "admin/UnitPY_CKRYWH.h"
#include "ca/CaCommon.h"
#include "ca/TgtCAManager.h"
#include "ca/UnitCAlogin.h"
#include "cards/OneCardAccount.h"

#include "common/Log.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/ReportBridge.h"
#include "host/TransactionRule.h"
#include "host/uDLLDM.h"
#include "interfaces/DecoctionSend.h"
#include "interfaces/PackagingMachine.h"
#include "interfaces/RssLights.h"
#include "interfaces/TraceScan.h"

#include <QDateTime>

namespace mzpy {
namespace wsif {

void PrintReport(int kind, const QString &serial)
{
    // The loader checks the transaction rule and logs every failure; the
    // pharmacist sees the error a report library gives (a missing library
    // prints nothing, silently).
    ShowReportFailure(PrintRequest(ReportForSerial(kind, Session().printMode, serial)));
}

void PrintQrLabel(const QString &serial, const QString &category, const QString &flag)
{
    ShowReportFailure(PrintRequest(ReportKind11(Session().printMode, serial, category, flag)));
}

void Speak(const QString &text, bool voiceOn)
{
    EnterOutsideCall(QStringLiteral("语音"));
    if (voiceOn)
        Announce(text);
}

void PackagingGetLED(const QString &byjjk, const QString &windowName)
{
    PackagingLightSlot(byjjk, windowName);
}

void PackagingGetPresStatus(const QString &presNo, const QString &now, const QString &windowName,
                            const QString &patientId)
{
    // The first 19 characters are read as date and time, so trailing fractions or zones are
    // dropped. When that fails, the whole text is read as ISO, and an invalid time is passed on if
    // both fail.
    QDateTime time = QDateTime::fromString(now.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!time.isValid())
        time = QDateTime::fromString(now, Qt::ISODate);
    PackagingReportIssued(presNo, time, windowName, patientId);
}

bool OneCardBalance(const QString &cardNo, const QString &patientId, double *balance)
{
    // Only a result of 0 counts as success.
    return OneCardQueryBalance(cardNo, patientId, balance) == 0;
}

QString RssLightNumber(const QString &serial)
{
    EnterOutsideCall(QStringLiteral("瑞驰点灯"));
    // Returns empty when the lights interface is off, which DoDispense treats like a failed light.
    return RssInterfaceOn() ? RequestLight(serial) : QString();
}

void RssFetchDone(const QString &serial)
{
    EnterOutsideCall(QStringLiteral("瑞驰消方"));
    if (RssInterfaceOn())
        ReportFetch(serial);
}

void TraceScan(const QStringList &serials, const QString &mode)
{
    // The scan after ">>已配" runs whatever the switches say (the library
    // decides whether its window is due); with both switches off a missing
    // library is only logged, not a box after every dispensing.
    const bool automatic = mode != QLatin1String("1");
    CallScanMzfy(serials, mode, automatic && !TraceCodeSwitchOn());
}

void CaScanLogin(const QString &operatorId)
{
    EnterOutsideCall(QStringLiteral("CA扫码登录"));
    TgtCAManager *ca = CaManagerObject();
    // Scan login is skipped when a CA login has already been made.
    if (!CaLoginFlag())
        ca->ScanLogin(operatorId);
}

bool CaLoginDialogOk()
{
    EnterOutsideCall(QStringLiteral("CA登录"));
    return ExecuteDispensingWindowCaLogin();
}

void WindowStaffForm(const QString &window)
{
    Q_UNUSED(window);
    TfrmPY_CKRYWH::ExecuteModal();
}

QString ScanModeTag(const QString &value)
{
    return QStringLiteral("<SCAN_MZFY>") + value + QStringLiteral("</SCAN_MZFY>");
}

// ---- print station: packaging machine, CA signing, decoction send --------

StationPartyCalls &StationParties()
{
    static StationPartyCalls calls;
    return calls;
}

QString GetPreint(const QString &presNo, const QString &windowNo, bool *unreachable, QString *error)
{
    EnterOutsideCall(QStringLiteral("包药机"));
    if (StationParties().getPreint)
        return StationParties().getPreint(presNo, windowNo);
    // The out-parameters may be null. They are filled only on the built-in path, so a set callback
    // leaves them as the caller gave them.
    const IronAnswer answer = TIronClient(IronBaseAddress()).GetPreint(presNo, windowNo);
    if (unreachable)
        *unreachable = answer.unreachable;
    if (error)
        *error = answer.error;
    return answer.ok ? answer.result : QString();
}

QString CaStatus()
{
    if (StationParties().caStatus)
        return StationParties().caStatus();
    return CaStatusFlag();
}

void CaSign(const QString &dataId, const QString &signer)
{
    EnterOutsideCall(QStringLiteral("CA签名"));
    if (StationParties().caSign)
        return StationParties().caSign(dataId, signer);
    mzpy::CaSign(dataId, signer);
}

bool CaManagerPresent()
{
    return StationParties().caManagerPresent ? StationParties().caManagerPresent() : CaManagerObject(false) != nullptr;
}

bool CaLoginMade()
{
    return StationParties().caLoginMade ? StationParties().caLoginMade() : CaLoginFlag();
}

void CaManagerSign(const QString &serial, const QString &flag)
{
    EnterOutsideCall(QStringLiteral("CA管理器签名"));
    if (StationParties().caManagerSign)
        return StationParties().caManagerSign(serial, flag);
    // Without a CA manager object nothing is signed.
    if (TgtCAManager *ca = CaManagerObject(false))
        ca->SignPrescription(serial, flag);
}

bool DecoctSendByCF(const QString &dept, const QString &serial, const QString &a, const QString &b, const QString &c,
                    bool prompts)
{
    EnterOutsideCall(QStringLiteral("代煎发送"));
    // A set callback does not receive the prompts flag.
    if (StationParties().decoctSendByCF)
        return StationParties().decoctSendByCF(dept, serial, a, b, c);
    return CallDecoctSendByCF(dept, serial, a, b, c, prompts);
}
// ---- end print station

}  // namespace wsif
}  // namespace mzpy
