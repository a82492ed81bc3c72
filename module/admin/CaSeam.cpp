/*
 * Holds the process-wide CA manager and runs the CA gate before an employee becomes valid.
 * Dictionary settings first decide whether the gate applies. Then the employee's certificate
 * binding is read, and a CA user is found among those logged in or obtained by scan-code login.
 * Finally sign authority is requested.
 */
#include "CaSeam.h"

#include "common/Log.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/TransactionRule.h"
#include "host/uDLLDM.h"

namespace mzpy {

namespace {
std::shared_ptr<CaManagerSeam> &manager()
{
    // A function-local static, so the setter and getter share one pointer, which stays empty until
    // setCaManager is called.
    static std::shared_ptr<CaManagerSeam> m;
    return m;
}
QString S(const char *utf8) { return QString::fromUtf8(utf8); }
}  // namespace

CaManagerSeam *CaManager()
{
    return manager().get();
}

void setCaManager(std::shared_ptr<CaManagerSeam> m)
{
    manager() = std::move(m);
}

bool CaRequiredForValidStaff()
{
    const QString cat = S("CA认证接口配置");
    const QString qy = GetDictName(cat, QStringLiteral("CA_QY"), QStringLiteral("0")).trimmed();
    const QString yf = GetDictName(cat, QStringLiteral("CA_YFQY"), QStringLiteral("0")).trimmed();
    const QString ms = GetDictName(cat, QStringLiteral("CA_QYPYYMS"), QStringLiteral("0")).trimmed();
    // In force when CA_QY is "1" or the session department is in the comma list CA_YFQY; missing
    // dictionary entries default to "0".
    const bool inForce = qy == QLatin1String("1") || InCommaList(yf, QString::number(Session().departmentId));
    return inForce && ms == QLatin1String("1");
}

bool CaAllowsValid(const QString &employeeId, const QString &employeeName)
{
    if (!CaRequiredForValidStaff())
        return true;
    const oradb::ResultSet rs = Db().select(QStringLiteral(" select * from BM_SZZSXX where YGBH00 = :YGBH00"),
                                            {{QStringLiteral("YGBH00"), employeeId}});
    if (rs.rows.isEmpty()) {
        ShowWarning(S("请先在\"数字证书绑定(软网关)\"进行账户绑定后,再进行扫码登录！"));
        return false;
    }
    CaManagerSeam *ca = CaManager();
    if (!ca) {
        WriteLog(S("CA扫码登录接口不可用"));
        ShowWarning(S("CA服务不可用，不能设为有效！"));
        return false;
    }
    // Without an OPENID column the lookup is made with an empty openId.
    const int openIdCol = rs.columnIndex(QStringLiteral("OPENID"));
    const QString openId = openIdCol < 0 ? QString() : oradb::valueText(rs.rows[0][openIdCol]);
    CaUser user;
    if (!ca->FindLoggedIn(openId, &user)) {
        EnterOutsideCall(S("CA扫码登录"));
        if (!ca->ShowQrLoginDialog(&user))
            return false;
        // The scanned-in employee must be the one selected in the list.
        if (user.employeeId != employeeId) {
            ShowInfo(S("刚扫码登入的员工是:") + user.name + QLatin1Char('\n') + S("不是所选中的配药员:") + employeeName
                     + QLatin1Char('\n') + S("请重新勾选有效后,再进行扫码登录！"));
            return false;
        }
        if (!ca->GetGrantResult(user))
            return false;
    }
    // A user found already logged in must also have state 2.
    if (user.state != 2)
        return false;
    EnterOutsideCall(S("CA签名授权"));
    // The result of RequestSignAuthority is not checked; reaching this point lets the change
    // through.
    ca->RequestSignAuthority(user);
    return true;
}

}  // namespace mzpy
