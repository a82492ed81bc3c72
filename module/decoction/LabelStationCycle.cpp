// The label station's print cycle. Per record: the request is journaled,
// the label registered and the record claimed in one commit, and only then,
// with no transaction open, is the label requested. A label the library
// answers it did not print is undone (label row deleted, count lowered) and
// tried again in the next cycle; the cycle never shows a box.
#include "UnitPY_JYDY00.h"

#include "DecoctionListModel.h"
#include "common/Log.h"
#include "common/OutsideLibrary.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/WorkstationConfig.h"
#include "host/uDLLDM.h"
#include "workstation/WorkstationSql.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

namespace mzpy {

using namespace ws;

namespace {

QString nowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Anything but V or D, empty included, becomes P; for example " v " is trimmed and upper-cased to
// V.
QString printMode()
{
    const QString m = Session().printMode.trimmed().toUpper();
    return m == QLatin1String("V") || m == QLatin1String("D") ? m : QStringLiteral("P");
}

}  // namespace

// Reachable only when the library file exists and no earlier request to it is still outstanding.
bool TfrmPY_JYDY00::libraryReachable() const
{
    return QFile::exists(OutsideLibraryPath(kYfReportLibrary)) && !OutsideLibraryBusy(kYfReportLibrary);
}

void TfrmPY_JYDY00::PrintCycle()
{
    // processEvents inside the loop can let the timer or a click call this again, and this flag
    // turns that call away.
    if (m_cycleRunning)
        return;
    m_cycleRunning = true;
    pnlTool->setEnabled(false);
    grdJYDY->setEnabled(false);
    chkZDDY->setEnabled(false);
    tmrJY->stop();
    // The form can be destroyed while events run, so the guard uses a QPointer. It restores the
    // controls, restarts the timer and counts the cycle. A close asked for during the cycle runs
    // on a zero-delay timer once the cycle has unwound.
    QPointer<TfrmPY_JYDY00> self(this);
    auto end = qScopeGuard([self] {
        if (!self)
            return;
        self->grdJYDY->setUpdatesEnabled(true);
        self->pbJY->setValue(0);
        self->tmrJY->start();
        self->pnlTool->setEnabled(true);
        self->grdJYDY->setEnabled(true);
        self->chkZDDY->setEnabled(true);
        self->m_cycleRunning = false;
        ++self->m_cycles;
        if (self->m_closePending) {
            self->m_closePending = false;
            QTimer::singleShot(0, self.data(), [self] {
                if (self)
                    self->close();
            });
        }
    });

    // claims left over first: an undo that failed, labels a stopped station journaled
    if (!runUndos())
        return;
    printJournaled();
    // Reprinting makes library calls, during which the form may go or a close may be asked.
    if (!self || m_closePending)
        return;
    if (!qryJYDY->active() || qryJYDY->isEmpty())
        return;
    // The records are copied out before the loop, so the loop works on a fixed list whatever
    // happens to the model while events run.
    QVector<Row> rows;
    for (int r = 0; r < qryJYDY->recordCount(); ++r)
        rows.append({mdlJYDY->text(r, QStringLiteral("JYDH00")), mdlJYDY->text(r, QStringLiteral("MZZYMC")),
                     mdlJYDY->text(r, QStringLiteral("BZJHM0"))});
    grdJYDY->setUpdatesEnabled(false);
    pbJY->setMaximum(rows.size() + 1);
    pbJY->setValue(0);
    AddLog(S("----- 开始打印 ") + nowText() + S("-----"));
    for (const Row &row : rows) {
        // User input is excluded, so clicks do not act mid-record, but timers and painting still
        // run.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!self)
            return;  // the form went while events ran
        if (m_closePending)
            break;
        Step step = Step::Next;
        try {
            step = labelRow(row);
        } catch (const oradb::DbError &e) {
            // Any database error escaping a record rolls back what is open and moves on to the
            // next record.
            rollbackQuietly("Rollback");
            AddLog(S("╳出错:[") + row.record + QLatin1Char(']') + e.message(), true);
        }
        if (!self)
            return;
        pbJY->setValue(pbJY->value() + 1);
        // The remaining records stay unclaimed for the next cycle.
        if (step == Step::EndCycle)
            break;
    }
    AddLog(S("----- 结束打印 ") + nowText() + S("-----"));
}

TfrmPY_JYDY00::Step TfrmPY_JYDY00::labelRow(const Row &row)
{
    const QString &j = row.record;
    // The machine number is the code's last three characters: "BZ007" gives 7 and printer slot 6.
    // A number outside 1..16 gives no printer.
    const QString tail = row.machineCode.right(3);
    if (tail.isEmpty() || !IsDigits(tail)) {
        AddLog(S("╳包装机号不正确:[") + j + S("]") + row.machineCode + S("，下轮再试"), true);
        return Step::Next;
    }
    const int machine = tail.toInt();
    QString printer = machine >= 1 && machine <= 16 ? Config().Print_BZDYJ[machine - 1].trimmed() : QString();
    if (printer.isEmpty())
        AddLog(S("包装机[") + QString::number(machine) + S("]没有配置打印机，标签送默认打印机"));
    // Checked before claiming, so a record is never counted while the library cannot be called.
    if (!libraryReachable()) {
        AddLog(S("报表库") + kYfReportLibrary
                   + (OutsideLibraryBusy(kYfReportLibrary) ? S("正忙(上一次打印尚未返回)") : S("不可用"))
                   + S("，本轮打印结束，记录未计数"),
               true);
        return Step::EndCycle;
    }
    bool ended = false;
    JournalEntry entry;
    // An empty label id means skipped or failed; ended means the journal could not be written.
    const QString labelId = claim(row, printer, &ended, &entry);
    if (ended)
        return Step::EndCycle;
    if (labelId.isEmpty())
        return Step::Next;
    const ReportResult r = printLabel(entry);
    if (r.ran) {
        m_journal.settle(entry);
        AddLog(S("√打印:[") + j + S("]标签") + labelId + (printer.isEmpty() ? QString() : S("，") + printer));
        return Step::Next;
    }
    // A timeout is settled without undoing, unlike the failure below.
    if (r.outcome == OutsideOutcome::Timeout) {
        // the library may still print it: the claim stays for a person to check
        m_journal.settle(entry);
        AddLog(S("╳打印超时:[") + j + S("]标签") + labelId + S("，请核对"), true);
        return Step::EndCycle;
    }
    // A failed undo is queued, and runUndos() retries it at the start of each later cycle. That
    // cycle stops at once while any undo still fails.
    m_journal.settle(entry);
    AddLog(S("╳打印失败:[") + j + S("]") + r.errorText, true);
    const Undo undo{j, labelId};
    if (!undoClaim(undo))
        m_undos.append(undo);
    // An unavailable library ends the cycle; other failures go on to the next record.
    return r.libraryUnavailable() ? Step::EndCycle : Step::Next;
}

// The procedure runs with PCOMMIT set to N, so the label registration stays in the open
// transaction and commits together with the count update below.
QString TfrmPY_JYDY00::claim(const Row &row, const QString &printer, bool *ended, JournalEntry *journaled)
{
    const QString &j = row.record;
    keepProcMessage(QString());
    QVariantMap out;
    try {
        out = DLLDM()->CallProc(QStringLiteral("SP_YF_ZYDJBQ_PRINT"),
                                {{QStringLiteral("PID0000"), QStringLiteral("0")},
                                 {QStringLiteral("PCZY000"), QString::number(Session().operatorId)},
                                 {QStringLiteral("PCZYKS0"), QString::number(Session().departmentId)},
                                 {QStringLiteral("PCOMMIT"), QStringLiteral("N")},
                                 {QStringLiteral("PJYDH00"), j}});
    } catch (const oradb::DbError &e) {
        rollbackQuietly("Rollback");
        keepProcMessage(e.message());
        AddLog(S("╳出错:[") + j + QLatin1Char(']') + e.message(), true);
        return QString();  // not counted: tried again next cycle
    }
    const QString message = outText(out, "PTSXX00");
    keepProcMessage(message);
    // Only "1" in PZXCGBZ counts as registered; only then is the output PID0000 taken as the label
    // id.
    const bool registered = outText(out, "PZXCGBZ") == QLatin1String("1");
    const QString labelId = registered ? outText(out, "PID0000") : QString();
    if (!registered) {
        // counted below, as a refused registration is: the record leaves the list
        AddLog(S("╳标签登记未成功:[") + j + QLatin1Char(']') + message, true);
        pgcRZ->setCurrentWidget(tsRZ);
    } else {
        // Params are labelId|0|flag|printer; a 门诊 row gets flag 0, so label 123 on printer P1
        // gives "123|0|0|P1".
        const QString inpatient = row.kind == S("门诊") ? QStringLiteral("0") : QStringLiteral("1");
        const ReportRequest request =
            ReportKind13(printMode(), labelId + QStringLiteral("|0|") + inpatient + QLatin1Char('|') + printer);
        *journaled = {kLabelJournalWindow, j, 13, request.params, false};
        // The journal is written before anything commits. If that write fails, the registration is
        // rolled back and the cycle ends.
        if (!m_journal.plan({*journaled})) {
            rollbackQuietly("Rollback");
            AddLog(S("待打印记录无法写入") + m_journal.path() + S("，本轮打印结束"), true);
            *ended = true;
            return QString();
        }
    }
    int claimed = 0;
    try {
        // The update only matches while the count is null or at most 0, so of several stations
        // only the first to commit claims the record. Commit runs only when a row changed.
        claimed = Db().execute(
            QStringLiteral("Update YF_JYXXB0 set DYCS00=nvl(DYCS00,0)+1 where JYDH00=:J and nvl(DYCS00,0)<=0"),
            {{QStringLiteral("J"), j}});
        if (claimed > 0)
            Db().execute(QStringLiteral("commit"));
    } catch (const oradb::DbError &e) {
        rollbackQuietly("Rollback");
        // Nothing was committed, so the journal entry is settled instead of being left to print.
        if (registered)
            m_journal.settle(*journaled);
        AddLog(S("╳出错:[") + j + QLatin1Char(']') + e.message(), true);
        return QString();
    }
    if (claimed <= 0) {
        // another station has it
        rollbackQuietly("Rollback");
        if (registered)
            m_journal.settle(*journaled);
        AddLog(S("◆跳过:[") + j + S("]已由其他站点打印"));
        return QString();
    }
    return labelId;
}

ReportResult TfrmPY_JYDY00::printLabel(const JournalEntry &entry)
{
    return PrintRequest({kYfReportLibrary, entry.kind, entry.params});
}

// Deletes the label and lowers the count in one commit. The count is lowered only while positive,
// so a repeated undo never takes it below 0.
bool TfrmPY_JYDY00::undoClaim(const Undo &undo)
{
    try {
        Db().execute(QStringLiteral("delete from YF_ZYDJBQ where BQID00=:id"), {{QStringLiteral("id"), undo.labelId}});
        Db().execute(QStringLiteral("Update YF_JYXXB0 set DYCS00=nvl(DYCS00,0)-1 where JYDH00=:J and nvl(DYCS00,0)>0"),
                     {{QStringLiteral("J"), undo.record}});
        Db().execute(QStringLiteral("commit"));
        return true;
    } catch (const oradb::DbError &e) {
        rollbackQuietly("Rollback");
        AddLog(S("╳撤销打印计数出错:[") + undo.record + QLatin1Char(']') + e.message(), true);
        return false;
    }
}

// Keeps only the undos that failed again; returns true only when none are left.
bool TfrmPY_JYDY00::runUndos()
{
    QVector<Undo> left;
    for (const Undo &u : std::as_const(m_undos))
        if (!undoClaim(u))
            left.append(u);
    m_undos = left;
    return m_undos.isEmpty();
}

void TfrmPY_JYDY00::printJournaled()
{
    QVector<JournalEntry> left;
    for (const JournalEntry &e : std::as_const(m_adopted)) {
        // Once one entry is kept, every later entry is kept untried, and all are kept while the
        // library is unreachable.
        if (!left.isEmpty() || !libraryReachable()) {
            left.append(e);
            continue;
        }
        const ReportResult r = printLabel(e);
        if (r.ran) {
            m_journal.settle(e);
            AddLog(S("√补打:[") + e.serial + S("]") + e.params);
        } else {
            left.append(e);
            AddLog(S("╳补打失败:[") + e.serial + S("]") + r.errorText, true);
        }
    }
    m_adopted = left;
}

}  // namespace mzpy
