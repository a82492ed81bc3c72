// The packaging machine's SOAP web service (service "GetPres", port
// "GetPresSoap"). The module is only its client.
//
// Every call fetches the service description first (base address +
// "Service.asmx?wsdl") and binds anew: namespace, endpoint and SOAPAction
// come from that description, so a machine moved or updated is picked up by
// the next call. The exchange runs on a short-lived worker thread with its
// own network access and event loop, bounded as a whole by Login.ini [MZPY]
// JK_TIMEOUT; the caller's thread waits under a busy cursor and handles no
// events meanwhile, so nothing re-enters a command.
#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

namespace mzpy {

struct IronAnswer {
    bool ok = false;           // the service answered with a result
    QString result;            // the operation's result text, trimmed
    QString error;             // why there is no result
    bool unreachable = false;  // refused, timed out or no address: later calls would fail alike
};

// The base address: MZPY_IRONJKIP, else the workstation's IRON_IP; "http://"
// and a final "/" added when missing; empty when neither is set.
QString IronBaseAddress();
QString NormalisedIronAddress(const QString &address);

// Whether the machine serves the department: listed in MZPY_SYBYJYF and
// YS_GJFZGGQYPZL "Y".
bool PackagingMachineOn(int departmentId);

class TIronClient {
public:
    // base: as IronBaseAddress() gives it; timeoutMs 0 = JK_TIMEOUT
    explicit TIronClient(const QString &base, int timeoutMs = 0);

    IronAnswer GetPreint(const QString &presno, const QString &windowno);
    IronAnswer GetLED(const QString &presno, const QString &windowno);
    IronAnswer GetPresStatus(const QString &presno, const QDateTime &presTime, const QString &windiwNo,
                             const QString &patientId);

private:
    IronAnswer call(const QString &operation, const QList<QPair<QString, QString>> &params);
    QString m_base;
    int m_timeoutMs;
};

// The workstation's calls when a scanned prescription is lit or reported
// issued. They give nothing back; a failure of the service raises
// std::runtime_error "包药机服务调用失败:" + reason, which ends the user's
// action, after an interface log line.
void PackagingLightSlot(const QString &byjjk, const QString &windowName);
void PackagingReportIssued(const QString &presNo, const QDateTime &presTime, const QString &windowName,
                           const QString &patientId);

}  // namespace mzpy
