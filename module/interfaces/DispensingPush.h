// The three pushes around a prescription's dispensing and issue: the
// dispensing information (through the platform, logged to
// "发药信息推送接口"), the shared pharmacy's dispenser report (through the
// platform, not logged), and the drug write-off (a JSON text the database
// builds, posted straight to its receiver). None of them can undo or block
// the dispensing step; what does not arrive goes to the undelivered log.
#pragma once

#include "HisServiceGateway.h"

#include <QString>

namespace mzpy {

class TgtFYXXManage {
public:
    TgtFYXXManage();

    // After each prescription of a successful operation; only "2" counts,
    // and only prescriptions the database wants pushed.
    void OnDispenseDone(const QString &operation, const QString &serial);
    bool PushDispenseInfo(const QString &serial);

    TBaseHisServiceInteface &Gateway() { return m_gateway; }

private:
    TBaseHisServiceInteface m_gateway;
};

// True when the shared pharmacy accepted the report (data.code "1").
bool ReportSharedPharmacyDispenser(const QString &serial);

// Posts the write-off of the prescription's queue group to the
// "药品核销接口配置" ServerAdder; the answer is only logged.
void PushWriteOff(const QString &patientId, const QString &serial);

}  // namespace mzpy
