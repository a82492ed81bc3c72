// The query page's card commands: "读卡" and "电子健康卡" make the card's
// patient the card patient (and ask the one-card account for its balance);
// "读卡发药" issues the marked query rows of that patient; "收代煎费" and
// "退代煎费" book or cancel the decoction fee of the current row, paid from
// the one-card account when it holds the amount.
#include "UnitPY_MZPYXT.h"

#include "AfterCommit.h"
#include "WorkstationInterfaces.h"
#include "WorkstationSql.h"
#include "WsListModel.h"
#include "UnitPY_ZYDJS.h"
#include "cards/OneCardAccount.h"
#include "cards/TgtICKParam.h"
#include "common/Log.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "host/ModuleState.h"
#include "host/TransactionRule.h"
#include "host/uDLLDM.h"
#include "interfaces/TagMessage.h"

#include <QTableView>
#include <QTimer>

namespace mzpy {

using namespace ws;

// Sets cardPatient and cardBalance from a card read, then rebuilds the query list. IssueByCard and
// DecoctionFee compare each row's BRID00 with cardPatient, so they refuse until a read has set it.
void TfrmPY_MZPYXT::ReadCard()
{
    // A read starts from no patient: a failed read never leaves the
    // previous card's patient active.
    cardPatient = 0;
    cardBalance = 0;
    // the read's options as the card object takes them: a tag text
    QString optionText;
    AppendTagUpper(optionText, QStringLiteral("DKLX00"), cardReadType);
    AppendTagUpper(optionText, QStringLiteral("SFDDAJ"), QStringLiteral("1"));
    const CardReadOptions options = CardReadOptions::FromTags(optionText);
    // The read type goes back to "1" once the options are built, so a type set by "电子健康卡" serves
    // only this read and the next plain "读卡" uses "1" again.
    cardReadType = QStringLiteral("1");
    TgtICKParam *reader = Module().cardParams;
    CardHolder holder;
    // With no card-parameter object or a failed read, both values stay 0 and the query list is not
    // rebuilt.
    if (!reader || !reader->ReadPatientCard(QStringLiteral("1"), options, &holder))
        return;
    cardPatient = holder.patientId.toDouble();
    // A patient id that does not convert to a nonzero number counts as no read.
    if (cardPatient == 0)
        return;
    const QString account = DLLDM()->DbValueParams(QStringLiteral("select YBSBK0 From vw_sf_brzhxx where brid00=:BRID00"),
                                                   {{QStringLiteral("BRID00"), holder.patientId}});
    // The balance is asked only when YBSBK0 is "1" and the read type is not "2". Otherwise
    // cardBalance stays 0, and decoctionFeeRoutine books fees above its 0.0001 tolerance without
    // an account payment.
    if (account.trimmed() == QLatin1String("1") && options.readType != QLatin1String("2")) {
        // a balance that cannot be had is said, and the read goes on with 0
        try {
            double balance = 0;
            // The balance is taken only when the call reports success; on false it stays 0.
            if (wsif::OneCardBalance(holder.cardNo, holder.patientId, &balance))
                cardBalance = balance;
        } catch (const std::exception &e) {
            ShowInfo(QString::fromUtf8(e.what()));
        }
    }
    WriteLog(S("读卡: 病人") + holder.patientId + S(" 卡号") + holder.cardNo + S(" 余额") + QString::number(cardBalance, 'f', 2));
    RefreshCX();
}

// Issues every marked query row in one transaction, but only after all of them pass the checks.
// The selection is restored and the timers are restarted on every exit.
void TfrmPY_MZPYXT::IssueByCard()
{
    if (!qryCX->active() || qryCX->isEmpty())
        return;
    // 1. checker, position, list frozen and its row handler off until the end
    const QString checker = checkerFromChoice();
    const int current = currentRow(grdCX);
    // The position is kept by serial, not by row index, because the RefreshCX at the end rebuilds
    // the list and row numbers may shift.
    const QString remembered = current >= 0 ? mdlCX->text(current, QStringLiteral("CFLSH0")) : QString();
    // The destructor runs on every return path, including a "no" at the question, so the grid is
    // always re-enabled and the detail reloaded. Destruction runs in reverse order, so timers
    // restarts the timers before this restores the row.
    struct Freeze {
        TfrmPY_MZPYXT *f;
        ~Freeze()
        {
            // 5.
            const int row = f->mdlCX->findRow(QStringLiteral("CFLSH0"), remembered);
            if (row >= 0)
                f->selectRow(f->grdCX, row);
            f->grdCX->setUpdatesEnabled(true);
            f->m_cxDetached = false;
            const int now = f->currentRow(f->grdCX);
            if (now >= 0)
                f->LoadMX(f->mdlCX->text(now, QStringLiteral("CFLSH0")));
        }
        QString remembered;
    } freeze{this, remembered};
    m_cxDetached = true;
    grdCX->setUpdatesEnabled(false);

    // 2.
    if (!AskYes(S("是否对勾选记录 读卡发药？")))
        return;
    // 3. every marked row ready and of the card patient, before the first step
    qryCX->fetchAll();
    QStringList serials;
    for (int r = 0; r < mdlCX->rowCount(); ++r) {
        if (!mdlCX->isMarked(r))
            continue;
        const QString serial = mdlCX->text(r, QStringLiteral("CFLSH0"));
        // One unready row stops the whole command before any step. Example: row A in "2" and row B
        // in "1" are both marked; the warning names B and nothing is issued.
        if (mdlCX->text(r, QStringLiteral("ZT0000")).trimmed() != QLatin1String("2")) {
            ShowWarning(QStringLiteral("\"") + serial + S("\"号处方 非[已配药]状态，不允许发药!"));
            return;
        }
        // The comparison is numeric, so "001001" matches 1001. With no card read (0), the first
        // marked row fails here.
        if (mdlCX->text(r, QStringLiteral("BRID00")).trimmed().toDouble() != cardPatient || cardPatient == 0) {
            ShowInfo(S("请读卡再操作！"));
            return;
        }
        serials << serial;
    }
    // No marked rows: silent return, with the list still released by freeze.
    if (serials.isEmpty())
        return;
    // 4. the walk, one transaction; a stopped walk is rolled back whole
    tmrRefresh->stop();
    tmrWindow->stop();
    struct Timers {
        TfrmPY_MZPYXT *f;
        ~Timers()
        {
            f->tmrRefresh->start();
            f->tmrWindow->start();
        }
    } timers{this};
    AfterCommit after;
    for (const QString &serial : serials) {
        // On the first refusal, the steps of the earlier serials are rolled back too and their
        // queued outside calls are dropped, so no prescription of the walk is issued.
        if (!ProcedureStep(QStringLiteral("4"), serial, QStringLiteral("1"), checker, after)) {
            rollbackQuietly();
            after.drop();
            return;
        }
    }
    // The commit comes before after.run(), so outside calls are only made for steps that were
    // committed.
    Db().execute(QStringLiteral("commit"));
    after.run();
    ShowInfo(S("读卡发药 成功！"));
    RefreshDF();
    RefreshYF();
    RefreshCX();
}

// ------------------------------------------------------------ decoction fee

void TfrmPY_MZPYXT::DecoctionFee(const QString &operation)
{
    if (!qryCX->active() || qryCX->isEmpty())
        return;
    const int row = currentRow(grdCX);
    if (row < 0)
        return;
    const QString serial = mdlCX->text(row, QStringLiteral("CFLSH0"));
    // toInt() gives 0 for an empty or non-integer ZYTS00, and that 0 is passed on as the dose
    // count.
    const int doses = mdlCX->text(row, QStringLiteral("ZYTS00")).toInt();
    const QString patient = mdlCX->text(row, QStringLiteral("BRID00")).trimmed();
    if (cardPatient == 0 || patient.toDouble() != cardPatient) {
        ShowInfo(S("请读卡再操作！"));
        return;
    }
    // Only "1" charges; any other operation is treated as a refund.
    const bool charge = operation == QLatin1String("1");
    if (!AskYes(S("是否执行：[") + (charge ? S("收费") : S("退费")) + S("]操作？")))
        return;
    // 3. and 9.: the list frozen, then released and its row handler run once
    struct Freeze {
        // Unlike IssueByCard's Freeze, this one does not restore the selection. It lives in the
        // inner block, so the grid is re-enabled before the RefreshCX below, and it also runs on
        // every early return inside the block.
        TfrmPY_MZPYXT *f;
        ~Freeze()
        {
            f->grdCX->setUpdatesEnabled(true);
            const int now = f->currentRow(f->grdCX);
            if (now >= 0)
                f->LoadMX(f->mdlCX->text(now, QStringLiteral("CFLSH0")));
        }
    };
    bool succeeded = false;
    {
        grdCX->setUpdatesEnabled(false);
        Freeze freeze{this};
        const oradb::Params key{{QStringLiteral("CFLSH0"), serial}};
        // Per the messages below, a "1" means the fee is charged. Charging when it is already "1",
        // or refunding when it is not "1", stops with a prompt. A refund of a charged fee first
        // checks settlement when MZPY_SFCXFPTDJF is "1".
        const QString state =
            DLLDM()->DbValueParams(QStringLiteral("select SF_PY_GetSFSDJF(1, :CFLSH0) from dual"), key).trimmed();
        if (!charge && state == QLatin1String("1")
            && GetSysParam(QStringLiteral("MZPY_SFCXFPTDJF"), QStringLiteral("0")) == QLatin1String("1")) {
            const QString settled = DLLDM()->DbValueParams(
                QStringLiteral(" select TO_CHAR(JZDH00) from SF_FYMX00 where (yjdjh0,brid00) = ( select yjdjh0,brid00 from  "
                               "yj_yw0000 where yzcfid=:CFLSH0 and FJDJBZ='7' and brid00= :BRID00 and  rownum=1 ) "),
                {{QStringLiteral("CFLSH0"), serial}, {QStringLiteral("BRID00"), qint64(cardPatient)}});
            // Any JZDH00 text other than "0" counts as settled and blocks the refund.
            if (settled != QLatin1String("0")) {
                ShowInfo(S("代煎费用已结算，如需退费，请至收费处冲销发票后操作"));
                return;
            }
        }
        if (charge && state == QLatin1String("1")) {
            ShowInfo(S("已收费，不需该操作"));
            return;
        }
        if (!charge && state != QLatin1String("1")) {
            ShowInfo(S("未收费，不需该操作"));
            return;
        }
        int count = doses;
        if (charge) {
            // Charging lets the dialog change the dose count, and a negative result cancels with
            // nothing booked. A refund keeps the row's ZYTS00.
            count = TfrmPY_ZYDJS::Execute(doses);
            if (count < 0)
                return;
        }
        // The routine has already rolled back and shown its prompts; only the row is found again.
        if (!decoctionFeeRoutine(operation, serial, patient, count)) {
            selectSerial(grdCX, mdlCX, QStringLiteral("CFLSH0"), serial);
            return;
        }
        succeeded = true;
        // 8. after the commit: the documents, then the last message
        if (GetSysParam(QStringLiteral("MZPY_KDJFDYDJD"), QStringLiteral("1")) != QLatin1String("0"))
            wsif::PrintReport(7, serial);
        if (GetSysParam(QStringLiteral("MZPY_ZYDJCFDYEWMBQ"), QStringLiteral("N")) != QLatin1String("N"))
            wsif::PrintQrLabel(serial,
                               DLLDM()->DbValueParams(QStringLiteral("select SF_PY_PYLBMC(:CFLSH0) from dual"), key),
                               QStringLiteral("2"));
        // The kept procedure message is shown last, after the documents.
        if (!Session().lastProcMessage.trimmed().isEmpty())
            ShowInfo(Session().lastProcMessage);
    }
    // The refresh runs after the block, so Freeze has already released the grid. The serial is
    // selected again because the rebuild can move its row.
    if (succeeded) {
        RefreshCX();
        selectSerial(grdCX, mdlCX, QStringLiteral("CFLSH0"), serial);
    }
}

bool TfrmPY_MZPYXT::decoctionFeeRoutine(const QString &operation, const QString &serial, const QString &patient, int doses)
{
    // Nothing of the fee may stay when any part fails: the booking, the
    // payment and the deduction commit together, and every prompt comes
    // after the rollback.
    QString prompt, errorText, errorDetail;
    // Rollback comes first and the prompts after it, so no dialog is open while the transaction is
    // still pending.
    auto fail = [&] {
        rollbackQuietly();
        if (!prompt.isEmpty())
            ShowInfo(prompt);
        if (!errorText.isEmpty() || !errorDetail.isEmpty())
            ShowErrorDetail(errorText, errorDetail);
        return false;
    };
    // Success only when PZXCGBZ is "1". Otherwise the step's message, or a DbError's message,
    // becomes the prompt. PCOMMIT "N" leaves the commit to this routine.
    auto step = [&](const QString &name, const oradb::Params &inputs) {
        try {
            const QVariantMap out = DLLDM()->CallProc(name, inputs);
            const QString message = outText(out, "PTSXX00");
            keepProcMessage(message);
            if (outText(out, "PZXCGBZ") == QLatin1String("1"))
                return true;
            prompt = S("提示：") + message;
        } catch (const oradb::DbError &e) {
            keepProcMessage(e.message());
            prompt = S("提示：") + e.message();
        }
        return false;
    };
    const QString op = QString::number(Session().operatorId);
    const QString dept = QString::number(Session().departmentId);
    if (!step(QStringLiteral("SP_PY_PYDJSF"), {{QStringLiteral("POPFLAG"), operation},
                                                {QStringLiteral("PCFLSH0"), serial},
                                                {QStringLiteral("PZYDJS0"), QString::number(doses)},
                                                {QStringLiteral("PCZY000"), op},
                                                {QStringLiteral("PCZYKS0"), dept},
                                                {QStringLiteral("PCOMMIT"), QStringLiteral("N")},
                                                {QStringLiteral("PKFBZ00"), QStringLiteral("N")}}))
        return fail();
    double paid = 0;
    try {
        // The amount is read after the booking step, inside the same transaction. Example: amount
        // 12.50 and cardBalance 20 pays 12.50. Amount 25 with balance 20 pays nothing, and the
        // booking still goes on.
        const QString amount = DLLDM()->DbValueParams(QStringLiteral("select SF_PY_GetSFSDJF(3, :CFLSH0) from dual "),
                                                      {{QStringLiteral("CFLSH0"), serial}})
                                   .trimmed();
        const double value = amount.toDouble();
        if (amount != QLatin1String("0") && value > 0 && value <= cardBalance + 0.0001) {
            QString text, detail;
            int answer = 0;
            {
                // The permit object exists only for the duration of the pay call.
                OneCardPaymentPermit permit;
                answer = OneCardPay(patient, value, &text, &detail);
            }
            // A nonzero answer rolls back the booking and shows the payment's text and detail.
            if (answer != 0) {
                errorText = text;
                errorDetail = detail;
                return fail();
            }
            paid = value;
        }
    } catch (const std::exception &e) {
        prompt = S("提示：") + QString::fromUtf8(e.what());
        return fail();
    }
    // Third part: the stock deduction, with PDJH000 bound as null.
    if (!step(QStringLiteral("SP_YF_MZCF00_KJYF00"), {{QStringLiteral("PCFLSH0"), serial},
                                                       {QStringLiteral("PDJH000"), QVariant()},
                                                       {QStringLiteral("PCZY000"), op},
                                                       {QStringLiteral("PCZYKS0"), dept},
                                                       {QStringLiteral("PCOMMIT"), QStringLiteral("N")}}))
        return fail();
    Db().execute(QStringLiteral("commit"));
    // The local balance drops only after the commit, so a failed routine never changes it.
    // Example: 20 − 12.50 leaves 7.50.
    cardBalance -= paid;
    return true;
}

}  // namespace mzpy
