// The dispensing and issuing commands of the workstation: which groups a
// press means, and what follows a walk (lists, calls, trace scans).
#include "UnitPY_MZPYXT.h"

#include "WorkstationInterfaces.h"
#include "WorkstationSql.h"
#include "WsListModel.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/WorkstationConfig.h"
#include "host/uDLLDM.h"
#include "UnitMZPY_PFRSelect.h"
#include "common/Log.h"
#include "interfaces/RssLights.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

namespace mzpy {

using namespace ws;

// Returns the queue groups a press acts on, keyed by FYDLXH, FYCKBH and PHRQ00. Marked rows win
// over the current row. For example, if rows 0, 1 and 2 are marked and rows 0 and 2 share the
// number, window and date, two groups come back, in list order. The result is empty when nothing
// is marked and no row is current.
QVector<Tpyxx> TfrmPY_MZPYXT::pickGroups(bool withDispenserDialog)
{
    QVector<Tpyxx> groups;
    auto groupOf = [this](int row) {
        return Tpyxx{mdlDP->text(row, QStringLiteral("FYDLXH")), mdlDP->text(row, QStringLiteral("CFLSH0")),
                     mdlDP->text(row, QStringLiteral("FYCKBH")), mdlDP->text(row, QStringLiteral("PHRQ00")),
                     mdlDP->text(row, QStringLiteral("BRID00")), mdlDP->text(row, QStringLiteral("BRXM00"))};
    };
    // On this path the dispenser dialog is never offered, even when the caller asks for it.
    if (mdlDP->hasSelection()) {
        for (int r = 0; r < mdlDP->rowCount(); ++r) {
            if (!mdlDP->isMarked(r))
                continue;
            const Tpyxx g = groupOf(r);
            bool known = false;
            for (const Tpyxx &k : groups)
                known = known || (k.FYDLXH == g.FYDLXH && k.FYCKBH == g.FYCKBH && k.PHRQ00 == g.PHRQ00);
            if (!known)
                groups << g;
        }
        return groups;
    }
    int row = currentRow(grdDP);
    if (row < 0)
        return groups;
    // The group is taken before the dialog: the list-refresh timer may rebuild
    // the list while it is open.
    Tpyxx picked = groupOf(row);
    // The dialog appears only when the department id is listed in MZPY_SFDYDYRSZK; with the
    // default "0", a department 5 sees no dialog.
    if (withDispenserDialog
        && InCommaList(GetSysParam(QStringLiteral("MZPY_SFDYDYRSZK"), QStringLiteral("0")),
                       QString::number(Session().departmentId))) {
        TfrmMZPY_PFRSelect::Input in{mdlDP->text(row, QStringLiteral("PFRXM0")), mdlDP->text(row, QStringLiteral("FYDLXH")),
                                     mdlDP->text(row, QStringLiteral("GHH000")), mdlDP->text(row, QStringLiteral("BRID00")),
                                     mdlDP->text(row, QStringLiteral("FYCKBH")), mdlDP->text(row, QStringLiteral("PYCKBH"))};
        // The queue entry is found again by DLXH00 rather than by row index, because RefreshAll
        // rebuilds the rows.
        const QString dlxh = mdlDP->text(row, QStringLiteral("DLXH00"));
        // When the dialog returns false, the group taken before it is used unchanged.
        if (TfrmMZPY_PFRSelect::Execute(in)) {
            RefreshAll();
            // back to the same queue entry; when it has left the list there is nothing to dispense
            row = mdlDP->findRow(QStringLiteral("DLXH00"), dlxh);
            if (row < 0)
                return groups;
            selectRow(grdDP, row);
            picked = groupOf(row);
        }
    }
    groups << picked;
    return groups;
}

// MZPY_PSYPPYSSFTS is both the switch and the list of skin-test kinds: "1" must be in it, and each
// detail line whose PSLBID is in it is named. With "1,3", lines of kind 1 or 3 are named in one
// message.
void TfrmPY_MZPYXT::SkinTestWarning(const QString &serial)
{
    const QString list = GetSysParam(QStringLiteral("MZPY_PSYPPYSSFTS"), QStringLiteral("0"));
    if (!InCommaList(list, QStringLiteral("1")))
        return;
    QStringList names;
    // A database error drops the warning without a message; a missing PSLBID or YPMC00 column
    // names nothing.
    try {
        const oradb::ResultSet rs = Db().select(QStringLiteral("select * from VW_YF_MZCFMX where CFLSH0=:CFLSH0 "),
                                                {{QStringLiteral("CFLSH0"), serial}});
        const int kind = rs.columnIndex(QStringLiteral("PSLBID"));
        const int name = rs.columnIndex(QStringLiteral("YPMC00"));
        for (const auto &row : rs.rows)
            if (kind >= 0 && name >= 0 && !oradb::valueText(row[kind]).isEmpty()
                && InCommaList(list, oradb::valueText(row[kind])))
                names << oradb::valueText(row[name]);
    } catch (const oradb::DbError &) {
        return;
    }
    if (!names.isEmpty())
        ShowInfo(names.join(QLatin1Char(',')) + S(" 为需皮试药品!"));
}

// Dispenses each picked group with walk code "2". Any refused walk returns at once, skipping the
// reminders, refreshes, box light, queue update and trace scan.
void TfrmPY_MZPYXT::DoDispense()
{
    if (!qryDP->active() || qryDP->isEmpty())
        return;
    if (!MachineChecks())
        return;
    const QVector<Tpyxx> groups = pickGroups(true);
    if (groups.isEmpty())
        return;
    for (const Tpyxx &g : groups) {
        // Without the lights interface, each group gets the skin-test warning and a plain walk.
        if (!RssInterfaceOn()) {
            SkinTestWarning(g.CFLSH0);
            if (!GroupOperation(QStringLiteral("2"), g.FYDLXH, g.PHRQ00, g.FYCKBH))
                return;
            continue;
        }
        WriteLog(S("调用瑞驰点灯接口."));
        const QString light = wsif::RssLightNumber(g.CFLSH0);
        WriteLog(S("调用瑞驰点灯接口结束,灯号:") + light);
        // With MZPY_RCSFZDDY set to "1", the group is dispensed whatever the light call returned,
        // and no report is printed.
        if (GetSysParam(QStringLiteral("MZPY_RCSFZDDY"), QStringLiteral("0")) == QLatin1String("1")) {
            if (!GroupOperation(QStringLiteral("2"), g.FYDLXH, g.PHRQ00, g.FYCKBH))
                return;
            continue;
        }
        // The tries already recorded for the serial; "0" when there are none.
        const int tries = DLLDM()
                              ->DbValueParams(QStringLiteral("select nvl(max(SJCS00), '0') as SJCS00 from YF_RCMZPYZT "
                                                             "where  cflsh0=:CFLSH0"),
                                              {{QStringLiteral("CFLSH0"), g.CFLSH0}})
                              .toInt();
        // Dispensing needs a light number or more than two recorded tries. With an empty number
        // and 2 tries, the group stays undispensed, the procedure is called for the serial and
        // committed, and the loop goes on to the next group.
        if (!light.isEmpty() || tries > 2) {
            if (!GroupOperation(QStringLiteral("2"), g.FYDLXH, g.PHRQ00, g.FYCKBH))
                return;
            wsif::PrintReport(0, g.CFLSH0);
        } else {
            WriteLog(S("调用瑞驰亮灯接口失败."));
            try {
                DLLDM()->CallProc(QStringLiteral("SP_PY_YF_RCMZPYZT_SJCS00"), {{QStringLiteral("PCFLSH0"), g.CFLSH0}});
                Db().execute(QStringLiteral("commit"));
            } catch (const oradb::DbError &e) {
                keepProcMessage(e.message());
                rollbackQuietly();
                ShowInfo(S("提示:") + e.message());
            }
        }
    }
    // Reminders cover every picked group, including any left undispensed by a failed light.
    QVector<wsif::ReminderPatient> patients;
    for (const Tpyxx &g : groups)
        patients.append({g.BRID00, g.BRXM00});
    wsif::PendingReminders(QStringLiteral("1"), patients);
    RefreshDP();
    RefreshDF();
    const Tpyxx &last = groups.last();
    selectSerial(grdDF, mdlDF, QStringLiteral("FYDLXH"), last.FYDLXH);
    // The box is lit once the dispensed list stands on the last group, so
    // it is the box of the patient just dispensed.
    if (!btnLK->isHidden())
        LightBox();
    QueueAfterDispense(groups.first().CFLSH0);
    // No scan only when the button and box are both shown and the box is unchecked. Mode "0" is
    // used when the box's checked state matches its visibility (shown and checked, or hidden and
    // unchecked). Otherwise the mode is "MZPY_PY", for example with the box shown and unchecked
    // but the button hidden.
    const bool boxVisible = !chkZSM->isHidden();
    if (!(!btnZSM->isHidden() && boxVisible && !chkZSM->isChecked())) {
        const QString mode = chkZSM->isChecked() == boxVisible ? QStringLiteral("0") : QStringLiteral("MZPY_PY");
        wsif::TraceScan(serialsOfQueueGroup(last), wsif::ScanModeTag(mode));
    }
    focusAfterOperation();
}

// Issues the current row's group of the issuing list with walk code "4".
void TfrmPY_MZPYXT::DoIssue()
{
    if (!qryDF->active() || qryDF->isEmpty())
        return;
    const int row = currentRow(grdDF);
    const Tpyxx g{mdlDF->text(row, QStringLiteral("FYDLXH")), mdlDF->text(row, QStringLiteral("CFLSH0")),
                  mdlDF->text(row, QStringLiteral("FYCKBH")), mdlDF->text(row, QStringLiteral("PHRQ00")),
                  mdlDF->text(row, QStringLiteral("BRID00")), mdlDF->text(row, QStringLiteral("BRXM00"))};
    // The trace scan runs before the walk, so it happens even when the walk is then refused.
    if (!btnZSM->isHidden())
        wsif::TraceScan(serialsOfQueueGroup(g), wsif::ScanModeTag(QStringLiteral("MZPY_FY")));
    if (!GroupOperation(QStringLiteral("4"), g.FYDLXH, g.PHRQ00, g.FYCKBH))
        return;
    WriteOffAfterIssue(g.BRID00, g.CFLSH0);
    // The fetch-done call is skipped when MZPY_RC_IS_NOT_CALL_XF is anything but "0".
    if (RssInterfaceOn() && GetSysParam(QStringLiteral("MZPY_RC_IS_NOT_CALL_XF"), QStringLiteral("0")) == QLatin1String("0")) {
        WriteLog(S("调用瑞驰消方接口."));
        wsif::RssFetchDone(g.CFLSH0);
        WriteLog(S("调用瑞驰消方结束."));
    }
    RefreshDF();
    RefreshYF();
    grdYF->setFocus();
    // The issued prescription is found in the issued list by serial, and its details are loaded
    // into the detail tab shown next.
    selectSerial(grdYF, mdlYF, QStringLiteral("CFLSH0"), g.CFLSH0);
    const int yfRow = currentRow(grdYF);
    if (yfRow >= 0)
        LoadMX(mdlYF->text(yfRow, QStringLiteral("CFLSH0")));
    pgcCX->setCurrentWidget(tsMX);
    wsif::PendingReminders(QStringLiteral("2"), {{g.BRID00, g.BRXM00}});
    QueueAfterIssue();
    edtLSH->setFocus();
}

// Dispenses and issues in one step with walk code "6", without the dispenser dialog, after one
// confirmation. A refused walk does not stop the remaining groups, and the lists are refreshed in
// every case after the question.
void TfrmPY_MZPYXT::DoDispenseIssue()
{
    if (!qryDP->active() || qryDP->isEmpty())
        return;
    const QVector<Tpyxx> groups = pickGroups(false);
    if (groups.isEmpty())
        return;
    if (!AskYes(S("是否直接发药？")))
        return;
    for (const Tpyxx &g : groups) {
        SkinTestWarning(g.CFLSH0);
        GroupOperation(QStringLiteral("6"), g.FYDLXH, g.PHRQ00, g.FYCKBH);
    }
    RefreshAll();
}

// Marks exactly the rows whose PYLBBH is "6", clearing every other mark, and hands them to
// DoDispenseIssue. While oneClickDecoction is set, GroupOperation takes the dispenser's checker
// from PFR000 instead of asking. Restore clears both flags and re-enables painting on every exit.
// The marks themselves stay as set.
void TfrmPY_MZPYXT::DoDecoction()
{
    if (!qryDP->active() || qryDP->isEmpty())
        return;
    const int remembered = currentRow(grdDP);
    grdDP->setUpdatesEnabled(false);
    m_timerDetached = true;
    oneClickDecoction = true;
    struct Restore {
        TfrmPY_MZPYXT *f;
        ~Restore()
        {
            f->oneClickDecoction = false;
            f->m_timerDetached = false;
            f->grdDP->setUpdatesEnabled(true);
        }
    } restore{this};
    int marked = 0;
    for (int r = 0; r < mdlDP->rowCount(); ++r) {
        const bool decoction = mdlDP->text(r, QStringLiteral("PYLBBH")) == QLatin1String("6");
        mdlDP->setMarked(r, decoction);
        marked += decoction ? 1 : 0;
    }
    selectRow(grdDP, remembered);
    if (marked > 0) {
        // Painting is turned back on before the confirmation and the walks, not only when the
        // method returns.
        grdDP->setUpdatesEnabled(true);
        DoDispenseIssue();
    } else {
        ShowInfo(S("没有待配的代煎处方！"));
    }
}

// Walk code "3" on the issuing list's current row. The group's number is then selected again in
// the dispensing list, where it reappears after the refresh.
void TfrmPY_MZPYXT::DoBackToWaiting()
{
    if (!qryDF->active() || qryDF->isEmpty())
        return;
    const int row = currentRow(grdDF);
    const QString number = mdlDF->text(row, QStringLiteral("FYDLXH"));
    if (!GroupOperation(QStringLiteral("3"), number, mdlDF->text(row, QStringLiteral("PHRQ00")),
                        mdlDF->text(row, QStringLiteral("FYCKBH"))))
        return;
    RefreshDF();
    RefreshDP();
    selectSerial(grdDP, mdlDP, QStringLiteral("FYDLXH"), number);
}

// Walk code "5" on the issued list's current row; GroupOperation refreshes that list again before
// reading it.
void TfrmPY_MZPYXT::DoUndoIssue()
{
    if (!qryYF->active() || qryYF->isEmpty())
        return;
    const int row = currentRow(grdYF);
    if (!GroupOperation(QStringLiteral("5"), mdlYF->text(row, QStringLiteral("FYDLXH")),
                        mdlYF->text(row, QStringLiteral("PHRQ00")), mdlYF->text(row, QStringLiteral("FYCKBH"))))
        return;
    RefreshDF();
    RefreshYF();
}

// Sets BJBZ00 and increments JHCS00 for the serial and commits both updates together. On either
// kind of failure both are rolled back, and the queue is not re-called.
void TfrmPY_MZPYXT::DoCallAgain()
{
    if (!qryDF->active() || qryDF->isEmpty())
        return;
    const QString serial = mdlDF->text(currentRow(grdDF), QStringLiteral("CFLSH0"));
    try {
        DLLDM()->DbExecParams(QStringLiteral("update YF_CFDL00 set BJBZ00 = '1' where CFLSH0 = :CFLSH0 "),
                              QStringLiteral("CFLSH0"), serial);
        DLLDM()->DbExecParams(QStringLiteral("update YF_CFDL00 set JHCS00 = JHCS00+1 where CFLSH0 = :CFLSH0 "),
                              QStringLiteral("CFLSH0"), serial);
        Db().execute(QStringLiteral("commit"));
        ShowInfo(S("系统已重新呼叫"));
    } catch (const SilentAbort &) {
        rollbackQuietly();
        ShowInfo(S("提示"));
        return;
    } catch (const oradb::DbError &e) {
        rollbackQuietly();
        ShowError(S("执行语句错误！错误信息") + e.message());
        ShowInfo(S("提示"));
        return;
    }
    QueueCallAgain(serial);
}

}  // namespace mzpy
