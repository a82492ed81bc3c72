// The workstation's side of the dispensing machine, the queue-calling
// screens and the pushes: which managers exist, and the calls made where
// the dispensing flow puts them. Every call here runs with no transaction
// open (the walk's notices after its commit), and none of them can undo
// the step it follows.
#include "UnitPY_MZPYXT.h"

#include "WorkstationSql.h"
#include "WsListModel.h"
#include "common/Log.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/uDLLDM.h"

#include <QPushButton>
#include <QTableView>

namespace mzpy {

using namespace ws;

namespace {
// Trims the dictionary value so stray spaces in the configured text do not break the "1", "0" and
// vendor comparisons below.
QString dict(const QString &category, const QString &code, const QString &def)
{
    return GetDictName(category, code, def).trimmed();
}
}  // namespace

// Each manager pointer stays null when its setting is off, and every call below checks for that.
// The packaging manager needs DSFBYJK_MZ "1" and this department listed in DSFBYJK_YFBMBH. Queue
// calling needs PDJHJK_SFQY "1" and PDJHJK_YFBMBH either "0" (any department) or listing this one.
// The push manager needs only QY "1".
void TfrmPY_MZPYXT::CreateInterfaceManagers()
{
    const QString dept = QString::number(Session().departmentId);
    if (dict(S("取药队列字典"), QStringLiteral("DSFBYJK_MZ"), QStringLiteral("0")) == QLatin1String("1")
        && InCommaList(dict(S("取药队列字典"), QStringLiteral("DSFBYJK_YFBMBH"), QString()), dept)) {
        byjjk = std::make_unique<TgtBYJJKManager>(QStringLiteral("0"));
        byjjk->LoadConfig();
    }
    const QString queueDepts = dict(S("排队叫号通用接口参数配置"), QStringLiteral("PDJHJK_YFBMBH"), QStringLiteral("0"));
    if (dict(S("排队叫号通用接口参数配置"), QStringLiteral("PDJHJK_SFQY"), QStringLiteral("0")) == QLatin1String("1")
        && (queueDepts == QLatin1String("0") || InCommaList(queueDepts, dept)))
        pdjhjk = std::make_unique<TgtPDJHJKManager>();
    if (dict(S("发药信息推送接口配置"), QStringLiteral("QY"), QStringLiteral("0")) == QLatin1String("1"))
        fyxx = std::make_unique<TgtFYXXManage>();
    // An "AL" machine shows btnLK, and an enabled "QT" machine turns on mdlDP's machineQtRule.
    btnLK->setVisible(byjjk && byjjk->Vendor() == QLatin1String("AL"));
    mdlDP->machineQtRule = byjjk && byjjk->IsEnabled() && byjjk->Vendor() == QLatin1String("QT");
}

// Code "2" sends a dispensed notice and "4" an issued one; other codes send nothing. When no
// YF_CFDL00 row is found, patient and window stay empty and the notice still goes out. A read
// failure is logged and nothing is sent.
void TfrmPY_MZPYXT::MachineNotice(const QString &code, const QString &serial)
{
    if (!byjjk || !InCommaList(byjjk->Departments(), QString::number(Session().departmentId)) || !byjjk->IsEnabled())
        return;
    QString patient, window;
    try {
        const oradb::ResultSet rs = Db().select(QStringLiteral(" select BRID00,FYCKBH FROM  YF_CFDL00 where cflsh0 = :CFLSH0"),
                                                {{QStringLiteral("CFLSH0"), serial}});
        if (!rs.rows.isEmpty()) {
            patient = oradb::valueText(rs.rows[0].value(0));
            window = oradb::valueText(rs.rows[0].value(1));
        }
    } catch (const oradb::DbError &e) {
        WriteLog(S("摆药机通知读取处方失败:") + e.message());
        return;
    }
    if (code == QLatin1String("2"))
        byjjk->SendDispensed(patient, serial, false, window);
    else if (code == QLatin1String("4"))
        byjjk->SendIssued(patient, serial, false, window);
}

// Runs only for an enabled "QT" machine. JKPYZT "0" on the current row refuses the step. State "1"
// refuses it while another row with the same FYDLXH (case-insensitive) is still "0": with rows A
// at "1" and B at "0" sharing number 7, A is refused. Any other state, or no current row, passes.
bool TfrmPY_MZPYXT::MachineChecks()
{
    if (!byjjk || !byjjk->IsEnabled() || byjjk->Vendor() != QLatin1String("QT"))
        return true;
    const int row = currentRow(grdDP);
    if (row < 0)
        return true;
    const QString state = mdlDP->text(row, QStringLiteral("JKPYZT"));
    if (state == QLatin1String("0")) {
        ShowWarning(S("该处方摆药机配药未完成,不能执行【已配操作】！"));
        return false;
    }
    if (state == QLatin1String("1")) {
        const QString number = mdlDP->text(row, QStringLiteral("FYDLXH"));
        for (int r = 0; r < mdlDP->rowCount(); ++r)
            if (r != row && mdlDP->text(r, QStringLiteral("FYDLXH")).compare(number, Qt::CaseInsensitive) == 0
                && mdlDP->text(r, QStringLiteral("JKPYZT")) == QLatin1String("0")) {
                ShowWarning(S("该病人所有处方摆药机要全部配药完成,才能执行【已配操作】！"));
                return false;
            }
    }
    return true;
}

// Sends the current dispensed row as a dispensed notice. Nothing is sent while that list is closed
// or empty.
void TfrmPY_MZPYXT::LightBox()
{
    if (!byjjk || !qryDF->active() || qryDF->isEmpty() || !byjjk->IsEnabled())
        return;
    const int row = currentRow(grdDF);
    if (row < 0)
        return;
    byjjk->SendDispensed(mdlDF->text(row, QStringLiteral("BRID00")), mdlDF->text(row, QStringLiteral("CFLSH0")), false,
                         mdlDF->text(row, QStringLiteral("FYCKBH")));
}

QString TfrmPY_MZPYXT::QueueVendor() const
{
    return pdjhjk ? pdjhjk->Vendor() : QString();
}

// A vendor other than "XW" gets a call of the first serial with code "02" ("03" in
// QueueCallAgain). "XW" instead gets the whole waiting list over the picker range.
void TfrmPY_MZPYXT::QueueAfterDispense(const QString &firstSerial)
{
    if (!pdjhjk)
        return;
    if (QueueVendor() != QLatin1String("XW"))
        pdjhjk->Shout(CKBH_FY, firstSerial, QStringLiteral("02"));
    else
        pdjhjk->PushWaitingList(CKBH_FY, rangeStart(), rangeEnd());
}

void TfrmPY_MZPYXT::QueueAfterIssue()
{
    if (pdjhjk && QueueVendor() == QLatin1String("XW"))
        pdjhjk->PushWaitingList(CKBH_FY, rangeStart(), rangeEnd());
}

void TfrmPY_MZPYXT::QueueCallAgain(const QString &serial)
{
    if (pdjhjk && QueueVendor() != QLatin1String("XW"))
        pdjhjk->Shout(CKBH_FY, serial, QStringLiteral("03"));
}

// The write-off push runs only when 药品核销接口配置 SFQY is "Y"; the default is "N".
void TfrmPY_MZPYXT::WriteOffAfterIssue(const QString &patientId, const QString &serial)
{
    if (dict(S("药品核销接口配置"), QStringLiteral("SFQY"), QStringLiteral("N")) != QLatin1String("Y"))
        return;
    // A failed post is the receiver's business: the issue is committed and
    // the steps after it still run.
    try {
        PushWriteOff(patientId, serial);
    } catch (const std::exception &e) {
        WriteLog(S("药品核销推送出错:") + QString::fromUtf8(e.what()));
    }
}

}  // namespace mzpy
