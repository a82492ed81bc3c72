// The packaging-machine branch of the print cycle and the CA signature of a
// prescription before it is dispensed. Both reach outside parties through
// the seams of WorkstationInterfaces.h, which answer "not accepted" and
// "not signed in" while those units are absent: a packaging-machine row then
// waits in the queue (unless 直接打印(包药机) is checked), and a station that
// must sign dispenses nothing.
#include "UnitPY_PYDY00.h"

#include "common/Log.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/uDLLDM.h"
#include "workstation/WorkstationInterfaces.h"
#include "workstation/WorkstationSql.h"

#include <QCheckBox>
#include <QPointer>

namespace mzpy {

using namespace ws;

QStringList TfrmPY_PYDY00::PrintGroup(const QString &serial)
{
    QStringList group;
    const oradb::ResultSet rs = Db().select(
        QStringLiteral(" select a.CFLSH0 from yf_cfdl00 a where (a.yfbmbh,a.brid00,a.pyckbh,a.fydlxh ) in ( select "
                       "b.yfbmbh,b.brid00,b.pyckbh,b.fydlxh from yf_cfdl00 b where b.cflsh0 = :CFLSH0 )  and ZT0000 = "
                       "'0' order by A.DLXH00 "),
        {{QStringLiteral("CFLSH0"), serial}});
    for (const auto &row : rs.rows)
        group << oradb::valueText(row.value(0));
    return group;
}

bool TfrmPY_PYDY00::PackagingBranch(const RowFields &row, const QString &pharmacist)
{
    if (row.wbjkbz != QLatin1String("1")) {
        QString answer;
        // a machine that could not be reached is not asked again this cycle:
        // one wait per cycle, not one per row
        if (!m_machineDown) {
            AddLog(S("----- 开始调用") + StationNowText() + QLatin1Char(',') + row.byjjk + QLatin1Char(',')
                   + row.windowName);
            bool unreachable = false;
            QString error;
            answer = wsif::GetPreint(row.byjjk, row.windowName, &unreachable, &error);
            WriteInterfaceLog(S("推送摆药机日志"), S("处方号:") + row.serial + S(";") + S("返回值:") + answer);
            AddLog(S("----- 结束调用") + StationNowText() + S(",结果=") + answer);
            if (!error.isEmpty())
                AddLog(error, true);
            if (unreachable) {
                m_machineDown = true;
                AddLog(S("包药机服务无法连接,本轮其余处方不再推送"), true);
            }
        }
        if (answer != QLatin1String("1") && !(chkBYJ->isVisibleTo(this) && chkBYJ->isChecked()))
            return false;  // it stays in the queue for the next cycle
    }
    const bool caRequired =
        SplitField(GetSysParam(QStringLiteral("YF_WZTCAJK"), QStringLiteral("N;N")), QStringLiteral(";"), 1)
        == QLatin1String("Y");
    QPointer<TfrmPY_PYDY00> self(this);
    const QStringList group = PrintGroup(row.serial);
    for (const QString &serial : group) {
        if (caRequired && !CaSignatureCheck(serial))
            return true;
        if (!self)
            return true;
        if (wsif::CaManagerPresent())
            wsif::CaManagerSign(serial, QStringLiteral("0"));
        // the group's entries are printed with the category, drug class and
        // check flag of the row that brought them
        if (MarkAndPrint(serial, pharmacist, PlanDocuments(serial, row, Variant::A)))
            return true;
    }
    // the queue has moved by more than this row: the next cycle reloads it
    return group.size() >= 2;
}

bool TfrmPY_PYDY00::CaSignatureCheck(const QString &serial)
{
    if (wsif::CaStatus() == QLatin1String("0")) {
        ShowWarning(S("CA认证不成功无法签名,请重新认证！"));
        return false;
    }
    const oradb::ResultSet signers = Db().select(
        QStringLiteral(" select YGBH00 from VW_PY_BMCKRY where RYZT00 = '1' and bmbh00 = :BMBH00 and PYCKBH = :PYCKBH "
                       "union select YGBH00 from BM_YGBM00 where YGBH00 = :YGBH00"),
        {{QStringLiteral("BMBH00"), QString::number(Session().departmentId)},
         {QStringLiteral("PYCKBH"), CKBH_PY.isEmpty() ? QStringLiteral("0") : CKBH_PY},
         {QStringLiteral("YGBH00"), QString::number(Session().operatorId)}});
    for (int i = 0; i < signers.rows.size(); ++i) {
        // each signer signs with his own CA login
        wsif::CaSign(serial, oradb::valueText(signers.rows[i].value(0)));
        if (wsif::CaStatus() == QLatin1String("0")) {
            AddLog(S("处方[") + serial + S("]CA签名失败，本轮打印结束"), true);
            return false;
        }
    }
    return true;
}

}  // namespace mzpy
