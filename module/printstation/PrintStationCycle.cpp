// The print queue, the printed list and the lines; the print cycle that
// walks the queue, the dispensing step that marks a prescription printed,
// and the manual 打印.
//
// A prescription's documents are decided before it is marked, and the mark
// (the procedure commits it) comes before any report request, so no report
// library runs while the write lock is held (PrintStationPrinting.cpp).
#include "UnitPY_PYDY00.h"

#include "common/Log.h"
#include "common/OutsideLibrary.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/HostMessages.h"
#include "host/ReportBridge.h"
#include "host/WorkstationConfig.h"
#include "host/uDLLDM.h"
#include "interfaces/DecoctionSend.h"
#include "interfaces/RssLights.h"
#include "workstation/WorkstationInterfaces.h"
#include "workstation/WorkstationSql.h"
#include "workstation/WsListModel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

namespace mzpy {

using namespace ws;

// Local time to the second, used in the cycle's log lines.
QString StationNowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Anything but V or D, including empty, becomes P, the only mode DoManualPrint treats as paper;
// e.g. " v " gives "V".
QString StationPrintMode()
{
    const QString m = Session().printMode.trimmed().toUpper();
    return m == QLatin1String("V") || m == QLatin1String("D") ? m : QStringLiteral("P");
}

bool IsBusyError(const oradb::DbError &e)
{
    // SQLITE_BUSY / SQLITE_LOCKED, or their text passed on by a procedure
    return (e.code() & 0xff) == 5 || (e.code() & 0xff) == 6
        || e.message().contains(QStringLiteral("locked"), Qt::CaseInsensitive)
        || e.message().contains(QStringLiteral("busy"), Qt::CaseInsensitive);
}

// Each part is either a condition beginning with " and" or a single blank, so the result can
// follow "where 1=1" unchanged in both the queue and the printed list.
QString TfrmPY_PYDY00::queueFilter() const
{
    QString f = GetSysParam(QStringLiteral("MZPY_SFDYDLCF"), QStringLiteral("Y")) == QLatin1String("Y")
                  ? QStringLiteral(" and CFSRBZ <> '4' ")
                  : QStringLiteral(" ");
    f += GetSysParam(QStringLiteral("MZPY_YBBRJSZHSFZJJRDL"), QStringLiteral("Y")) == QLatin1String("N")
           ? QStringLiteral(" and ( ( FBBH00 <> 3) or (FBBH00 = 3 and PHBZ00 > 0) )")
           : QStringLiteral(" ");
    return f;
}

void TfrmPY_PYDY00::LoadQueue()
{
    // CKBH_PY is pasted into the SQL text, so the query runs only for a value IsDigits accepts;
    // otherwise the queue stays as it was.
    if (CKBH_PY.isEmpty() || !IsDigits(CKBH_PY))
        return;
    // decode ranks CFDGS0 '3' and '4' as 0, '9' as 1 and others as 2; any MZPY_DYDLYXNL other than
    // N puts sf_py_SFYXBR(NL0000) ahead of that ranking and CFDGS1 after it.
    const QString order =
        GetSysParam(QStringLiteral("MZPY_DYDLYXNL"), QStringLiteral("N")) != QLatin1String("N")
            ? QStringLiteral(" order by sf_py_SFYXBR(NL0000), decode(CFDGS0,'3',0,'4',0,'9',1,2),CFDGS1, FYDLXH, DLXH00 ")
            : QStringLiteral(" order by decode(CFDGS0,'3',0,'4',0,'9',1,2), FYDLXH, DLXH00 ");
    // Only rows with ZT0000 '0', JZRQ00 within the last three days, this department and this
    // window are loaded; LoadPrinted uses the same filter with ZT0000 other than '0'.
    qryDL->setSql(QStringLiteral("select * from VW_PY_DYCFDL A where 1=1 ") + queueFilter()
                  + QStringLiteral(" and JZRQ00 > to_char(sysdate - 3, 'YYYYMMDD')  and ZT0000 in ('0') and YFBMBH=")
                  + QString::number(Session().departmentId) + QStringLiteral(" and PYCKBH = ") + CKBH_PY
                  + QStringLiteral(" ") + order);
    qryDL->clearParams();
    try {
        qryDL->open();
    } catch (const oradb::DbError &) {
        qryDL->close();  // the list stays empty, without a message
    }
    // The first row becomes current so LoadLines shows its lines; an empty result closes qryMX.
    if (!qryDL->isEmpty())
        qryDL->first();
    LoadLines(qryDL, qryMX);
}

void TfrmPY_PYDY00::LoadPrinted()
{
    if (CKBH_PY.isEmpty() || !IsDigits(CKBH_PY))
        return;
    QString sql = QStringLiteral("select * from VW_PY_DYCFDL A where 1=1 ") + queueFilter()
                + QStringLiteral(" and JZRQ00 > to_char(sysdate - 3, 'YYYYMMDD')  and ZT0000 <> ('0') and YFBMBH=")
                + QString::number(Session().departmentId) + QStringLiteral(" and PYCKBH = ") + CKBH_PY
                + QStringLiteral(" ");
    qryYDY->clearParams();
    // A typed serial narrows the list to that prescription through a bound parameter and the box
    // is cleared, so the next reload shows the whole list again.
    const QString typed = edtCFLSH->text().trimmed();
    if (!typed.isEmpty()) {
        sql += QStringLiteral(" and CFLSH0=:CFLSH0");
        qryYDY->setParam(QStringLiteral("CFLSH0"), typed);
        edtCFLSH->clear();
    }
    qryYDY->setSql(sql + QStringLiteral(" order by DYRQ00 desc,DYSJ00 desc "));
    try {
        qryYDY->open();
    } catch (const oradb::DbError &) {
        qryYDY->close();
    }
    if (!qryYDY->isEmpty())
        qryYDY->first();
    LoadLines(qryYDY, qryYDYMX);
}

void TfrmPY_PYDY00::LoadLines(TQuery *from, TQuery *lines)
{
    // Lines follow the current row of `from`; an inactive, empty or unpositioned query closes the
    // line list instead of leaving stale lines.
    if (!from->active() || from->isEmpty() || from->recNo() < 0) {
        lines->close();
        return;
    }
    lines->setSql(QStringLiteral("select * from VW_PY_BRCFMX_DSQL where CFLSH0 = :CFLSH0  order by CFID00"));
    lines->clearParams();
    lines->setParam(QStringLiteral("CFLSH0"), from->text(QStringLiteral("CFLSH0")));
    try {
        lines->open();
    } catch (const oradb::DbError &) {
        lines->close();
    }
}

void TfrmPY_PYDY00::AutoPrintTick()
{
    // Nothing runs while automatic printing is off or while btnQY is enabled.
    if (!chkZDDY->isChecked() || btnQY->isEnabled())
        return;
    // The window may have been stopped or taken by another station since the
    // button was last set: a cycle runs only while this machine holds it.
    const QString zt = DLLDM()->DbValueParams(QStringLiteral("select ZT0000 from BM_CKBM00 where CKBH00 = :CKBH00"),
                                              {{QStringLiteral("CKBH00"), CKBH_PY}});
    const QString holder = DLLDM()->DbValueParams(
        QStringLiteral("select JQMC00 from BM_CKBM00 where CKBH00 = :CKBH00"), {{QStringLiteral("CKBH00"), CKBH_PY}});
    // ZT0000 must be "0" and the holder empty or this machine; e.g. status 0 with another
    // machine's name stops the tick and refreshes the window status.
    if (zt != QLatin1String("0") || (!holder.isEmpty() && holder != Session().machineName)) {
        ShowWindowStatus();
        AddLog(S("窗口未由本机启用，不打印：状态") + zt + S("，启用机器") + holder, true);
        return;
    }
    // The logged-in operator is passed as pharmacist, and the queue is reloaded afterwards to show
    // what remains.
    PrintCycle(QString::number(Session().operatorId));
    LoadQueue();
}

namespace {

// Copies the eight columns the print paths need from the current row, in the order RowFields
// declares its members.
TfrmPY_PYDY00::RowFields rowOf(TQuery *q)
{
    return {q->text(QStringLiteral("CFLSH0")), q->text(QStringLiteral("ZT0000")), q->text(QStringLiteral("YPDLBH")),
            q->text(QStringLiteral("PYLBMC")), q->text(QStringLiteral("CHECK0")), q->text(QStringLiteral("WBJKBZ")),
            q->text(QStringLiteral("BYJJK0")), q->text(QStringLiteral("CKMC00"))};
}

}  // namespace

void TfrmPY_PYDY00::PrintCycle(const QString &pharmacist)
{
    // m_cycleRunning stops a second cycle from starting while processEvents runs inside the loop.
    if (CKBH_PY.isEmpty() || m_cycleRunning)
        return;
    const bool manual = manualDepartment();
    m_cycleRunning = true;
    pnlTool->setEnabled(false);
    grdDL->setEnabled(false);
    // In a manual department the check box stays usable and the guard does not restart the print
    // timer.
    if (!manual)
        chkZDDY->setEnabled(false);
    tmrPrint->stop();
    // The QPointer lets the guard and the loop notice that the form was destroyed while events
    // ran.
    QPointer<TfrmPY_PYDY00> self(this);
    // however the cycle ends, the station comes back as it was
    auto end = qScopeGuard([self, manual] {
        if (!self)
            return;
        self->grdDL->setUpdatesEnabled(true);
        self->pbDY->setValue(0);
        if (!manual)
            self->tmrPrint->start();
        self->pnlTool->setEnabled(true);
        self->grdDL->setEnabled(true);
        self->chkZDDY->setEnabled(true);
        self->m_cycleRunning = false;
        ++self->m_cycles;
    });

    // what failed after its mark prints first, before anything new is marked
    if (!RunRetries() || !self)
        return;
    LoadQueue();
    if (!qryDL->active() || qryDL->isEmpty())
        return;
    // the rows as they stood: marking moves them out of the view
    QVector<RowFields> rows;
    for (int r = 0; r < qryDL->recordCount(); ++r) {
        qryDL->setRecNo(r);
        rows.append(rowOf(qryDL));
    }
    // Walking by record number moved the current row, so first() puts it back at the top before
    // the grid is frozen.
    qryDL->first();
    grdDL->setUpdatesEnabled(false);
    // The maximum is one more than the row count, so even after the last row the bar stays short
    // of full until the guard resets it to 0.
    pbDY->setMaximum(rows.size() + 1);
    pbDY->setValue(0);
    bool ok = false;
    // When this field of MZPY_PYRGHQR parses as a number above zero it caps the rows per cycle: 5
    // ends the cycle after the fifth row, while 0 or a non-number sets no cap.
    const int maxRows = SplitField(GetSysParam(QStringLiteral("MZPY_PYRGHQR"), QStringLiteral("0|0")),
                                   QStringLiteral("|"), 2)
                            .trimmed()
                            .toInt(&ok);
    const bool caRequired =
        SplitField(GetSysParam(QStringLiteral("YF_WZTCAJK"), QStringLiteral("N;N")), QStringLiteral(";"), 1)
        == QLatin1String("Y");
    // Only with m_packaging set and YS_GJFZGGQYPZL "Y" does each row take PackagingBranch;
    // otherwise each row is planned, marked and printed here.
    const bool packagingBranch =
        m_packaging && GetSysParam(QStringLiteral("YS_GJFZGGQYPZL"), QStringLiteral("N")) == QLatin1String("Y");
    int processed = 0;
    // Reset at the start of each cycle; m_dbBusy is reset per row and set by DispensingStep.
    m_machineDown = false;
    for (const RowFields &row : rows) {
        // User input is excluded so no command starts mid-cycle, but other events still run and
        // may destroy the form.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!self)
            return;  // the form went while events ran: touch nothing of it
        AddLog(S("--- 打印处方:") + row.serial + QLatin1Char(',') + row.state + QLatin1Char(',') + StationNowText()
               + S(" ---"));
        bool endCycle = false;
        m_dbBusy = false;
        try {
            if (packagingBranch) {
                endCycle = PackagingBranch(row, pharmacist);
            } else {
                const bool branchB = RssInterfaceOn();
                // A failed CA check ends the whole cycle, not just this row; the guard still
                // restores the station.
                if (caRequired && !CaSignatureCheck(row.serial))
                    return;
                if (!self)
                    return;
                if (!branchB && wsif::CaManagerPresent() && wsif::CaLoginMade())
                    wsif::CaManagerSign(row.serial, QStringLiteral("0"));
                // Without the RSS interface documents are always planned; with it only when
                // MZPY_RCSFZDDY is "1", and MarkAndPrint is then called with an empty list.
                const bool printing =
                    !branchB || GetSysParam(QStringLiteral("MZPY_RCSFZDDY"), QStringLiteral("0")) == QLatin1String("1");
                QVector<Document> docs;
                if (printing)
                    docs = PlanDocuments(row.serial, row, branchB ? Variant::B : Variant::C);
                endCycle = MarkAndPrint(row.serial, pharmacist, docs, printing);
            }
        } catch (const oradb::DbError &e) {
            // Other database errors are logged after the rollback and the next row is tried.
            rollbackQuietly("rollback");
            AddLog(S("╳出错:[") + row.serial + QLatin1Char(']') + e.message(), true);
            // another station holds the database: do not wait row by row
            endCycle = IsBusyError(e);
        }
        if (!self)
            return;
        // DispensingStep records a busy error in m_dbBusy instead of throwing, so it is checked
        // here as well as in the catch.
        if (m_dbBusy) {
            AddLog(S("数据库被其他连接占用，本轮打印结束"), true);
            endCycle = true;
        }
        pbDY->setValue(pbDY->value() + 1);
        ++processed;
        // Each row counts, failed or not, so the cap limits attempts rather than prints.
        if (endCycle || (ok && maxRows > 0 && maxRows <= processed))
            return;
    }
}

void TfrmPY_PYDY00::DoManualPrint()
{
    // Works on the current queue row; nothing happens without one.
    if (!qryDL->active() || qryDL->isEmpty() || qryDL->recNo() < 0)
        return;
    const RowFields currentRow = rowOf(qryDL);
    const QString queueNumber = qryDL->text(QStringLiteral("FYDLXH"));
    const QString patient = qryDL->text(QStringLiteral("BRID00"));
    const QString current = currentRow.serial;
    // With the packaging setting on and WBJKBZ not "1", the machine is asked first; printing goes
    // on only when it answers "1" or the visible chkBYJ box is checked.
    if (m_packaging && GetSysParam(QStringLiteral("YS_GJFZGGQYPZL"), QStringLiteral("N")) == QLatin1String("Y")
        && currentRow.wbjkbz != QLatin1String("1")) {
        QString error;
        const QString answer = wsif::GetPreint(currentRow.byjjk, currentRow.windowName, nullptr, &error);
        if (!error.isEmpty())
            AddLog(error, true);
        if (answer != QLatin1String("1") && !(chkBYJ->isVisibleTo(this) && chkBYJ->isChecked()))
            return;
    }
    const bool caRequired =
        SplitField(GetSysParam(QStringLiteral("YF_WZTCAJK"), QStringLiteral("N;N")), QStringLiteral(";"), 1)
        == QLatin1String("Y");
    QVector<RowFields> group;
    // Collects every queue row sharing the current row's FYDLXH and BRID00, the current row
    // included, so one press handles the patient's whole entry.
    for (int r = 0; r < qryDL->recordCount(); ++r) {
        qryDL->setRecNo(r);
        if (qryDL->text(QStringLiteral("FYDLXH")) == queueNumber && qryDL->text(QStringLiteral("BRID00")) == patient)
            group.append(rowOf(qryDL));
    }
    const QString mode = StationPrintMode();
    const QString dept = QString::number(Session().departmentId);
    grdDL->setUpdatesEnabled(false);
    auto resume = qScopeGuard([this] { grdDL->setUpdatesEnabled(true); });
    for (const RowFields &row : group) {
        // only what is dispensed here is signed
        if (caRequired && !CaSignatureCheck(row.serial))
            return;
        QVector<Document> docs;
        // Per prescription: kind 11 when MZPY_ZYDJCFDYEWMBQ is not N, kind 8 for CHECK0 Y or N on
        // a packaging station, then kinds 1, 3 and 9 for drug class "2" in an herbal department,
        // or kind 0 otherwise.
        if (GetSysParam(QStringLiteral("MZPY_ZYDJCFDYEWMBQ"), QStringLiteral("N")) != QLatin1String("N"))
            docs.append({11, ReportKind11(mode, row.serial, row.category, QStringLiteral("1")).params, false});
        const QString check = row.check.trimmed();
        if ((check == QLatin1String("Y") || check == QLatin1String("N")) && m_packaging
            && GetSysParam(QStringLiteral("MZPY_PYCFDYFYBQ"), QStringLiteral("Y")) == QLatin1String("Y"))
            docs.append({8, ReportForSerial(8, mode, row.serial).params, false});
        if (row.drugClass == QLatin1String("2") && InCommaList(m_herbalDepartments, dept)) {
            docs.append({1, ReportKind1Flagged(mode, row.serial).params, false});
            docs.append({3, ReportForSerial(3, mode, row.serial).params, false});
            docs.append({9, ReportForSerial(9, mode, row.serial).params, false});
        } else {
            docs.append({0, ReportKind0(mode, row.serial).params, false});
        }
        // The report library is checked before marking, so when it is unreachable this and every
        // later prescription of the group stay unmarked.
        if (!libraryReachable()) {
            AddLog(S("报表库") + kMzpyReportLibrary + S("不可用，处方[") + row.serial + S("]未标记"), true);
            return;
        }
        // printed on paper, journaled and retried as in the cycle: a marked
        // prescription is not left without its paper (a preview is not kept)
        const bool paper = mode == QLatin1String("P");
        QVector<JournalEntry> planned;
        for (const Document &d : docs)
            planned.append({CKBH_PY, row.serial, d.kind, d.params, false});
        // Only paper is journaled; a failed journal write returns before the mark, leaving the
        // rest of the group unmarked too.
        if (paper && !m_journal.plan(planned)) {
            AddLog(S("待打印记录无法写入") + m_journal.path() + S("，处方[") + row.serial + S("]未标记"), true);
            return;
        }
        // A refused or failed mark drops this prescription's planned entries and moves on to the
        // next in the group.
        if (!DispensingStep(row.serial, QString::number(Session().operatorId), false)) {
            if (paper)
                m_journal.drop(planned);
            continue;
        }
        if (Config().MZCFDY_LOG == QLatin1String("Y"))
            WriteInterfaceLog(S("门诊处方打印日志"), S("处方号:") + row.serial);
        // Once a failure shows the library unavailable, the remaining paper entries go straight to
        // the retry list without another call.
        bool printed = false, libraryDown = false;
        for (const JournalEntry &e : planned) {
            if (libraryDown) {
                if (paper)
                    m_retries.append({e, false});
                continue;
            }
            const ReportResult r = paper ? printEntry(e) : PrintRequest({kMzpyReportLibrary, e.kind, e.params});
            if (r.ran) {
                printed = true;
                continue;
            }
            // A failed paper entry waits for the next cycle, flagged when the failure was a
            // timeout; a failed preview is only logged.
            if (paper)
                m_retries.append({e, r.outcome == OutsideOutcome::Timeout});
            AddLog(S("处方[") + row.serial + S("]报表") + QString::number(e.kind) + S("未打印") + r.errorText
                       + (paper ? S("，下轮补打") : QString()),
                   true);
            ShowReportFailure(r);
            libraryDown = r.libraryUnavailable();
        }
        // the counter counts paper that came out
        if (printed && mode == QLatin1String("P")) {
            // The count is committed on its own; on failure the guard re-enables grid updates and
            // the rest of the group is skipped.
            try {
                Db().execute(QStringLiteral("update yf_mzcf00 set dycs00=nvl(dycs00,0)+1 where  cflsh0=:CFLSH0"),
                             {{QStringLiteral("CFLSH0"), row.serial}});
                Db().execute(QStringLiteral("commit"));
            } catch (const oradb::DbError &e) {
                rollbackQuietly("rollback");
                ShowError(S("执行语句错误！错误信息") + e.message());
                return;  // the queue is not reloaded
            }
        }
    }
    // The normal end enables updates itself before reloading, so the guard is dismissed.
    resume.dismiss();
    grdDL->setUpdatesEnabled(true);
    LoadQueue();
    // The row is reselected only when the reloaded queue still holds the serial.
    if (IsDigits(current)) {
        const int r = mdlDL->findRow(QStringLiteral("CFLSH0"), current);
        if (r >= 0)
            grdDL->selectRow(r);
    }
}

bool TfrmPY_PYDY00::DispensingStep(const QString &serial, const QString &pharmacist, bool unattended)
{
    const QString dept = QString::number(Session().departmentId);
    const QString op = QString::number(Session().operatorId);
    QVariant dispenser;
    // The dispenser is the given pharmacist in a manual department, the operator when the
    // department is listed in MZPY_PYRMRDRYG, and a null value otherwise.
    if (manualDepartment())
        dispenser = pharmacist;
    else if (InCommaList(GetSysParam(QStringLiteral("MZPY_PYRMRDRYG"), QStringLiteral("0")), dept))
        dispenser = op;
    QVariantMap out;
    try {
        out = DLLDM()->CallProc(QStringLiteral("SP_PY_MZPFYCZ"),
                                {{QStringLiteral("POPFLAG"), QStringLiteral("1")},
                                 {QStringLiteral("PCFLSH0"), serial},
                                 {QStringLiteral("PFHRBH0"), pharmacist},
                                 {QStringLiteral("PCZY000"), op},
                                 {QStringLiteral("PCZYKS0"), dept},
                                 {QStringLiteral("PCOMMIT"), QStringLiteral("Y")},
                                 {QStringLiteral("PPFR000"), dispenser}});
    } catch (const oradb::DbError &e) {
        // The rollback comes first, so no statement of this call stays open when the next row
        // runs.
        rollbackQuietly("Rollback");
        keepProcMessage(e.message());
        AddLog(S("╳出错:[") + serial + QLatin1Char(']') + e.message(), true);
        // A busy error is recorded rather than rethrown, so PrintCycle can end the round after
        // this row.
        m_dbBusy = IsBusyError(e);
        return false;
    }
    const QString message = outText(out, "PTSXX00");
    keepProcMessage(message);
    if (!message.isEmpty())
        AddLog(S("◆提示:[") + serial + QLatin1Char(']') + message);
    // Only PZXCGBZ "1" counts as marked; any other value, including empty, returns false.
    if (outText(out, "PZXCGBZ") != QLatin1String("1")) {
        // a refusal may leave the statement's transaction open: end it before
        // the next row calls anyone
        if (Db().inTransaction())
            rollbackQuietly("Rollback");
        // The generic failure line is logged only when the procedure gave no message of its own.
        if (message.isEmpty())
            AddLog(S("╳出错:[") + serial + S("],调用过程SP_PY_MZPFYCZ失败"), true);
        return false;
    }
    // An open transaction is committed here even with PCOMMIT "Y", so the mark is durable before
    // any follow-up; the 全成分 host message then goes out only for the department in QCFYFBMBH.
    if (Db().inTransaction())
        Db().execute(QStringLiteral("commit"));
    // from here on the prescription is marked: what follows cannot undo it
    if (Config().QCFYFBMBH.trimmed() == dept
        && DLLDM()->DbValueParams(QStringLiteral("select SF_PY_PYLBMC( :CFLSH0 ) from dual"),
                                  {{QStringLiteral("CFLSH0"), serial}})
               == S("全成分"))
        SendHostMessage(MsgWriteInterfaceQcfkl(serial));
    // Decoction sending may show messages only when attended; its failures are logged but the step
    // still returns true, since the mark already stands.
    const DecoctSendResult sent = DecoctSend(dept, serial, !unattended);
    if (sent.outcome == DecoctSendResult::NotSent) {
        AddLog(S("处方[") + serial + S("]代煎发送未成功"), true);
    } else if (sent.outcome == DecoctSendResult::Raised) {
        AddLog(S("处方[") + serial + S("]代煎发送出错:") + sent.error, true);
        // a box would stop an unattended station's queue
        if (!unattended)
            ShowErrorDetail(sent.error, sent.error);
    }
    return true;
}

}  // namespace mzpy
