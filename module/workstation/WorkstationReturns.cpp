// Sending prescriptions back: to the doctor from the to-dispense list ("退 回"),
// whole prescriptions from the query list and single drugs from the detail list.
#include "UnitPY_MZPYXT.h"

#include "WorkstationInterfaces.h"
#include "WorkstationSql.h"
#include "WsListModel.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/WorkstationConfig.h"
#include "host/uDLLDM.h"

#include <QComboBox>
#include <QTableView>

namespace mzpy {

using namespace ws;

void TfrmPY_MZPYXT::DoReturnToDoctor()
{
    if (!qryDP->active() || qryDP->isEmpty())
        return;
    const QString reason = cmbYY->currentText().trimmed();
    if (reason.isEmpty()) {
        ShowInfo(S("请录入退回原因！"));
        cmbYY->setFocus();
        return;
    }
    if (mdlDP->text(currentRow(grdDP), QStringLiteral("CFLSH0")).isEmpty()) {
        ShowInfo(S("请选择需退回的处方"));
        grdDP->setFocus();
        return;
    }
    const QString operatorId = QString::number(Session().operatorId);
    // The marked rows are taken before the walk: the list-refresh timer can
    // rebuild the list while a question is open, and a returned row leaves it.
    struct Marked {
        QString serial;
        double amount;
    };
    QVector<Marked> marked;
    for (int r = 0; r < mdlDP->rowCount(); ++r)
        if (mdlDP->isMarked(r))
            marked.append({mdlDP->text(r, QStringLiteral("CFLSH0")), mdlDP->text(r, QStringLiteral("YPJE00")).toDouble()});
    const bool any = !marked.isEmpty();
    for (const Marked &m : marked) {
        const QString &serial = m.serial;
        if (!AskYes(S("是否将处方") + serial + S("退回医生桌面？")))
            continue;
        const oradb::Params both{{QStringLiteral("THYY00"), reason}, {QStringLiteral("CFLSH0"), serial}};
        const oradb::Params one{{QStringLiteral("CFLSH0"), serial.trimmed()}};
        // Each prescription goes back whole or not at all, and every box comes
        // after its commit or rollback: none waits while the lock is held.
        bool errorShown = false;  // the first statements fail without a box
        enum { Returned, ChangedMeanwhile, Failed } outcome = Failed;
        QString error;
        try {
            Db().execute(QStringLiteral(" UPDATE YF_MZCF00 SET THBZ00='1',THYY00 =:THYY00 WHERE  CFLSH0=:CFLSH0"), both);
            // The write lock is held from here on: another station may have
            // dispensed or issued the prescription since the list was read,
            // and such a prescription is not sent back (nor its state moved
            // back to dispensed).
            const QString state = oradb::valueText(
                Db().select(QStringLiteral("select ZT0000 from YF_CFDL00 where CFLSH0=:CFLSH0"), one).rows.value(0).value(0));
            if (state != QLatin1String("0") && state != QLatin1String("1") && state != QLatin1String("4")) {
                outcome = ChangedMeanwhile;
            } else {
                Db().execute(QStringLiteral(" UPDATE YS_CFXXB0 SET THBZ00='1',THYY00 =:THYY00 WHERE  CFLSH0=:CFLSH0"),
                             both);
                errorShown = true;
                Db().execute(QStringLiteral("UPDATE YF_CFDL00 SET THBZ00='1' WHERE  CFLSH0=:CFLSH0 "), one);
                Db().execute(QStringLiteral("Update yf_cfdl00 set ZT0000='2',PYRQ00=to_char(sysdate,'YYYYMMDD'),PYSJ00="
                                            "to_char(sysdate,'HH24:MI:SS') where CFLSH0=:CFLSH0"),
                             one);
                Db().execute(QStringLiteral("Update yf_mzcf00 set pfr000=") + operatorId
                                 + QStringLiteral(" where CFLSH0=:CFLSH0"),
                             one);
                if (m.amount < 0)
                    Db().execute(QStringLiteral("Update YF_CFDL00 set ZT0000='3',FYRQ00=to_char(sysdate,'YYYYMMDD'),"
                                                "FYSJ00=to_char(sysdate,'HH24:MI:SS') where CFLSH0=:CFLSH0"),
                                 one);
                Db().execute(QStringLiteral("commit"));
                outcome = Returned;
            }
        } catch (const oradb::DbError &e) {
            error = e.message();
        }
        if (outcome != Returned)
            rollbackQuietly("RollBack");
        if (outcome == Returned) {
            ShowInfo(S("处方已退回医生处"));
            cmbYY->setCurrentIndex(-1);
            cmbYY->clearEditText();
        } else if (outcome == ChangedMeanwhile) {
            ShowInfo(S("处方") + serial + S("的状态已被其他工作站改变，不能退回医生桌面"));
        } else if (errorShown) {
            ShowError(S("执行语句错误！错误信息") + error);
        }
    }
    if (!any)
        ShowWarning(S("你没有选中待配处方,请选中后才进行退回操作!"));
    RefreshAll();
}

namespace {

// Sends a prescription or one of its lines back through SP_YF_YZYPSQ_THCZ.
// The procedure commits its own work; a refusal is rolled back and its
// message shown, so the pharmacist never believes a refused return went
// through.
void returnToDoctor(const QString &question, const QString &id, const QString &kind, const QString &reason)
{
    if (!AskYes(question))
        return;
    QString error;
    QString refusal;
    try {
        const QVariantMap out =
            DLLDM()->CallProc(QStringLiteral("SP_YF_YZYPSQ_THCZ"),
                              {{QStringLiteral("PYPQLPC"), id},
                               {QStringLiteral("PCZY000"), QString::number(Session().operatorId)},
                               {QStringLiteral("PCZYKS0"), QString::number(Session().departmentId)},
                               {QStringLiteral("PCOMMIT"), QStringLiteral("Y")},
                               {QStringLiteral("PTHYY00"), reason},
                               {QStringLiteral("PTHSFLX"), kind}});
        refusal = outText(out, "PTSXX00");
        keepProcMessage(refusal);
        if (outText(out, "PZXCGBZ") == QLatin1String("1")) {
            Db().commit();
            return;
        }
        if (refusal.isEmpty())
            refusal = S("退回失败");
    } catch (const oradb::DbError &e) {
        error = e.message();
        keepProcMessage(error);
    }
    rollbackQuietly(" rollback ");
    if (!error.isEmpty())
        ShowErrorDetail(error, error);
    else
        ShowWarning(refusal);
}

QString askReason()
{
    const QString reason =
        InputText(S("请输入或选择退回原因"), S("退回原因"), Config().returnReasons, QStringLiteral("|")).trimmed();
    if (reason.isEmpty())
        ShowWarning(S("请先输入或选择退回原因！"));
    return reason;
}

}  // namespace

void TfrmPY_MZPYXT::DoReturnPrescription()
{
    if (!qryCX->active() || qryCX->isEmpty())
        return;
    // the row is read before the reason box: the list may be rebuilt while it is open
    const int row = currentRow(grdCX);
    const QString number = mdlCX->text(row, QStringLiteral("FYDLXH"));
    const QString serial = mdlCX->text(row, QStringLiteral("CFLSH0"));
    const QString reason = askReason();
    if (reason.isEmpty())
        return;
    returnToDoctor(S("是否对整张处方流水号:") + number + QStringLiteral("\n") + S("以【") + reason
                       + S("】 退回反馈给医生吗?"),
                   serial, QStringLiteral("2"), reason);
}

void TfrmPY_MZPYXT::DoReturnDrug()
{
    if (!qryMX->active() || qryMX->isEmpty())
        return;
    // the line is read before the reason box: the detail list follows the
    // to-dispense list's current row, which the refresh timer may move meanwhile
    const int row = currentRow(grdMX);
    const QString number = mdlMX->text(row, QStringLiteral("FYDLXH"));
    const QString drug = mdlMX->text(row, QStringLiteral("YPMC00"));
    const QString line = mdlMX->text(row, QStringLiteral("CFID00"));
    const QString reason = askReason();
    if (reason.isEmpty())
        return;
    returnToDoctor(S("是否对处方流水号:") + number + S(",其中药品“") + drug + S("”") + QStringLiteral("\n") + S("以【")
                       + reason + S("】 退回反馈给医生吗?"),
                   line, QStringLiteral("0"), reason);
}

}  // namespace mzpy
