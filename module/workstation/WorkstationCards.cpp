// The query page's card commands: "读卡" and "电子健康卡" make the card's
// patient the card patient (and ask the one-card account for its balance);
// "读卡发药" issues the marked query rows of that patient.
#include "UnitPY_MZPYXT.h"

#include "AfterCommit.h"
#include "WorkstationInterfaces.h"
#include "WorkstationSql.h"
#include "WsListModel.h"
#include "cards/TgtICKParam.h"
#include "common/Log.h"
#include "common/Prompts.h"
#include "host/ModuleState.h"
#include "host/uDLLDM.h"

#include <QTableView>
#include <QTimer>

namespace mzpy {

using namespace ws;

void TfrmPY_MZPYXT::ReadCard()
{
    // A read starts from no patient: a failed read never leaves the
    // previous card's patient active.
    cardPatient = 0;
    cardBalance = 0;
    CardReadOptions options;
    options.readType = cardReadType;
    options.noElectronic = QStringLiteral("1");
    cardReadType = QStringLiteral("1");
    TgtICKParam *reader = Module().cardParams;
    CardHolder holder;
    if (!reader || !reader->ReadPatientCard(QStringLiteral("1"), options, &holder))
        return;
    cardPatient = holder.patientId.toDouble();
    if (cardPatient == 0)
        return;
    const QString account = DLLDM()->DbValueParams(QStringLiteral("select YBSBK0 From vw_sf_brzhxx where brid00=:BRID00"),
                                                   {{QStringLiteral("BRID00"), holder.patientId}});
    if (account.trimmed() == QLatin1String("1") && options.readType != QLatin1String("2")) {
        double balance = 0;
        if (wsif::OneCardBalance(holder.cardNo, holder.patientId, &balance))
            cardBalance = balance;
    }
    WriteLog(S("读卡: 病人") + holder.patientId + S(" 卡号") + holder.cardNo + S(" 余额") + QString::number(cardBalance, 'f', 2));
    RefreshCX();
}

void TfrmPY_MZPYXT::IssueByCard()
{
    if (!qryCX->active() || qryCX->isEmpty())
        return;
    // 1. checker, position, list frozen and its row handler off until the end
    const QString checker = checkerFromChoice();
    const int current = currentRow(grdCX);
    const QString remembered = current >= 0 ? mdlCX->text(current, QStringLiteral("CFLSH0")) : QString();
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
        if (mdlCX->text(r, QStringLiteral("ZT0000")).trimmed() != QLatin1String("2")) {
            ShowWarning(QStringLiteral("\"") + serial + S("\"号处方 非[已配药]状态，不允许发药!"));
            return;
        }
        if (mdlCX->text(r, QStringLiteral("BRID00")).trimmed().toDouble() != cardPatient || cardPatient == 0) {
            ShowInfo(S("请读卡再操作！"));
            return;
        }
        serials << serial;
    }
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
        if (!ProcedureStep(QStringLiteral("4"), serial, QStringLiteral("1"), checker, after)) {
            rollbackQuietly();
            after.drop();
            return;
        }
    }
    Db().execute(QStringLiteral("commit"));
    after.run();
    ShowInfo(S("读卡发药 成功！"));
    RefreshDF();
    RefreshYF();
    RefreshCX();
}

}  // namespace mzpy
