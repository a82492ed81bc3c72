// What the staff page needs of the CA certificate manager: the users logged
// in this session, the scan-code login, the grant query and the request for
// sign authority. The manager itself is built elsewhere; until it is, no CA
// manager is installed and making an employee valid under CA is refused.
#pragma once

#include <QString>
#include <memory>

namespace mzpy {

struct CaUser {
    QString openId;
    QString employeeId;
    QString name;
    int state = 0;  // 2: logged in
};

class CaManagerSeam {
public:
    virtual ~CaManagerSeam() = default;
    // The user of that account among those logged in this session.
    virtual bool FindLoggedIn(const QString &openId, CaUser *user) = 0;
    // Scan-code login; false when it failed or was abandoned.
    virtual bool ShowQrLoginDialog(CaUser *user) = 0;
    virtual bool GetGrantResult(const CaUser &user) = 0;
    virtual bool RequestSignAuthority(const CaUser &user) = 0;
};

// The session's CA manager, or none.
CaManagerSeam *CaManager();
void setCaManager(std::shared_ptr<CaManagerSeam> manager);

// Whether making an employee valid requires the CA login (CA_QY "1" or the
// department in CA_YFQY, and CA_QYPYYMS "1").
bool CaRequiredForValidStaff();

// The CA check before an employee (id, name) becomes valid: true lets the
// change through. Shows its own prompts; runs no transaction.
bool CaAllowsValid(const QString &employeeId, const QString &employeeName);

}  // namespace mzpy
