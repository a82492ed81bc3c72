// The queue-calling screens: patients called to a window through the
// platform, or (vendor "XW") the whole waiting list of the window pushed.
// Its exchanges are not logged; failures show their prompt and go to the
// undelivered log.
#pragma once

#include "HisServiceGateway.h"

#include <QString>

namespace mzpy {

class TgtPDJHJKManager {
public:
    TgtPDJHJKManager();

    bool PushWaitingList(const QString &window, const QString &firstDay, const QString &lastDay);
    bool Shout(const QString &window, const QString &serial, const QString &scene);

    QString Vendor() const { return m_vendor; }
    TBaseHisServiceInteface &Gateway() { return m_gateway; }

private:
    bool send(const QString &failureText);

    QString m_vendor;
    TBaseHisServiceInteface m_gateway;
};

}  // namespace mzpy
