// Printing from the query list: prescriptions, drug labels, decoction forms
// and QR labels of the marked rows through the report bridge, the print
// counters, and the full-component sending that shares the query menu.
#include "UnitPY_MZPYXT.h"

#include "WorkstationSql.h"
#include "WsListModel.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/HostMessages.h"
#include "host/ReportBridge.h"
#include "host/TransactionRule.h"
#include "host/WorkstationConfig.h"
#include "host/uDLLDM.h"

#include <QAction>
#include <QTableView>

namespace mzpy {

using namespace ws;

namespace {

// A walk over the marked query rows: marks may cover rows of the range not
// fetched yet, so the whole range is read first; the row-change handler is
// detached and the display frozen meanwhile. Afterwards the remembered row is
// chosen again and the handler run once (the detail list follows it).
struct FrozenQueryList {
    TfrmPY_MZPYXT *f;
    bool &detached;
    QString serial;
    FrozenQueryList(TfrmPY_MZPYXT *form, bool &detachedFlag) : f(form), detached(detachedFlag)
    {
        if (f->mdlCX->markedCount() > 0 && f->qryCX->canFetchMore())
            f->qryCX->fetchAll();
        serial = f->mdlCX->text(f->currentRow(f->grdCX), QStringLiteral("CFLSH0"));
        detached = true;
        f->grdCX->setUpdatesEnabled(false);
    }
    ~FrozenQueryList()
    {
        detached = false;
        if (IsDigits(serial))
            f->selectRow(f->grdCX, f->mdlCX->findRow(QStringLiteral("CFLSH0"), serial));
        f->grdCX->setUpdatesEnabled(true);
        const int row = f->currentRow(f->grdCX);
        RunGuarded([this, row] {
            if (row >= 0)
                f->LoadMX(f->mdlCX->text(row, QStringLiteral("CFLSH0")));
        }, QStringLiteral("grdCX"));
    }
};

QString categoryName(const QString &serial)
{
    return DLLDM()->DbValueParams(QStringLiteral("select SF_PY_PYLBMC(:CFLSH0) from dual"),
                                  {{QStringLiteral("CFLSH0"), serial}});
}

}  // namespace

void TfrmPY_MZPYXT::connectPrinting()
{
    const struct {
        QAction *action;
        int kind;
        QString mode;  // empty: the session's print mode
    } items[] = {{actDYCF, 1, QString()}, {actDYYQ, 2, QString()}, {herbalActions[4], 1, QStringLiteral("V")},
                 {herbalActions[2], 7, QString()}, {actEWM, 11, QString()}};
    for (const auto &item : items) {
        const int kind = item.kind;
        const QString mode = item.mode;
        connect(item.action, &QAction::triggered, this,
                [this, kind, mode, name = item.action->objectName()] { Guard(name, [this, kind, mode] { PrintMarked(kind, mode); }); });
    }
    connect(herbalActions[3], &QAction::triggered, this,
            [this] { Guard(QStringLiteral("act4"), [this] { SendFullComponent(); }); });
}

void TfrmPY_MZPYXT::PrintMarked(int kind, const QString &fixedMode)
{
    if (!qryCX->active() || qryCX->isEmpty())
        return;
    const FrozenQueryList frozen(this, m_cxDetached);
    if (!AskYes(S("是否打印勾选？")))
        return;
    QStringList serials;
    for (int r = 0; r < mdlCX->rowCount(); ++r) {
        if (!mdlCX->isMarked(r))
            continue;
        const QString serial = mdlCX->text(r, QStringLiteral("CFLSH0"));
        const QString state = DLLDM()->DbValueParams(QStringLiteral("select CFZT00 from YF_MZCF00 where CFLSH0 = :CFLSH0"),
                                                     {{QStringLiteral("CFLSH0"), serial}});
        if (state != QLatin1String("2")) {
            ShowWarning(QStringLiteral("\"") + serial + QStringLiteral("\"") + S("号处方未发药，不允许打印!"));
            return;
        }
        serials << serial;
    }
    const QString mode = fixedMode.isEmpty() ? Session().printMode : fixedMode;
    for (const QString &serial : serials) {
        const ReportRequest request = kind == 11 ? ReportKind11(mode, serial, categoryName(serial), QStringLiteral("2"))
                                                 : ReportForSerial(kind, mode, serial);
        const ReportResult result = PrintRequest(request);
        ShowReportFailure(result);
        // a print counts only when the library printed it
        if (kind == 1 && fixedMode.isEmpty() && mode == QLatin1String("P") && result.ran)
            DLLDM()->DbExecParams(QStringLiteral("update yf_mzcf00 set dycs00=nvl(dycs00,0)+1,CFBDCS = nvl(CFBDCS, 0) + 1 "
                                                 "where cflsh0=:CFLSH0"),
                                  QStringLiteral("CFLSH0"), serial);
        if (WriteTransactionOpen())
            Db().execute(QStringLiteral("commit"));
        if (result.libraryUnavailable())
            break;
    }
}

void TfrmPY_MZPYXT::SendFullComponent()
{
    if (QString::number(Session().departmentId) != Config().QCFYFBMBH.trimmed() || !qryCX->active() || qryCX->isEmpty())
        return;
    const FrozenQueryList frozen(this, m_cxDetached);
    if (!AskYes(S("是否向全成分接口发送勾选的处方？")))
        return;
    for (int r = 0; r < mdlCX->rowCount(); ++r) {
        if (!mdlCX->isMarked(r))
            continue;
        const QString serial = mdlCX->text(r, QStringLiteral("CFLSH0"));
        if (categoryName(serial) == S("全成分"))
            SendHostMessage(MsgWriteInterfaceQcfkl(serial));
    }
}

}  // namespace mzpy
