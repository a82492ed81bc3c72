// The CA manager behind the staff page's CA check (admin/CaSeam.h),
// installed when the module loads; the manager itself is created at the
// first use.
#include "TgtCAManager.h"

#include "admin/CaSeam.h"

namespace mzpy {

namespace {

CaUser toSeam(const CaUserInfo &u)
{
    CaUser out;
    out.openId = u.uniqueid;
    out.employeeId = u.YGBH00;
    out.name = u.userName;
    out.state = u.grantStep;
    return out;
}

CaUserInfo *cached(TgtCAManager *ca, const QString &openId)
{
    return ca->FindCachedUser(openId) ? ca->CurrentUser() : nullptr;
}

class StaffCaManager : public CaManagerSeam {
public:
    bool FindLoggedIn(const QString &openId, CaUser *user) override
    {
        CaUserInfo *u = cached(CaManagerObject(), openId);
        if (u && user)
            *user = toSeam(*u);
        return u != nullptr;
    }
    bool ShowQrLoginDialog(CaUser *user) override
    {
        TgtCAManager *ca = CaManagerObject();
        if (!ca->ShowQrLoginDialog())
            return false;
        CaUserInfo *u = ca->CurrentUser();
        // the staff page reads the grant step of the login it gets back
        if (!u || !ca->GetGrantResult(*u))
            return false;
        if (user)
            *user = toSeam(*u);
        return true;
    }
    bool GetGrantResult(const CaUser &user) override
    {
        TgtCAManager *ca = CaManagerObject();
        CaUserInfo *u = cached(ca, user.openId);
        return u && ca->GetGrantResult(*u);
    }
    bool RequestSignAuthority(const CaUser &user) override
    {
        TgtCAManager *ca = CaManagerObject();
        CaUserInfo *u = cached(ca, user.openId);
        return u && ca->RequestSignAuthority(*u);
    }
};

const bool g_installed = [] {
    setCaManager(std::make_shared<StaffCaManager>());
    return true;
}();

}  // namespace

}  // namespace mzpy
