// The documents of a prescription, and getting them on paper.
//
// Nothing marked is left silently unprinted, and nothing prints twice:
//  - the documents are decided first, and nothing is marked while the report
//    library is missing or still busy with a call that timed out;
//  - they go to the pending journal before the mark, and each is settled
//    there once it printed (or dropped when the mark did not happen);
//  - a document that fails after the mark stays on the retry list and is
//    printed at the start of each following cycle until it prints; the mark
//    is never repeated, nor a document that printed;
//  - a request that timed out waits for the library's late answer, which
//    settles it (printed) or leaves it for the next retry.
// When the library itself stops answering (missing, not loadable, timed out,
// busy) or another connection holds the database, the cycle ends after the
// current row: trying each row would wait the timeout row by row.
#include "UnitPY_PYDY00.h"

#include "common/Log.h"
#include "common/OutsideLibrary.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/WorkstationConfig.h"
#include "host/uDLLDM.h"
#include "workstation/WorkstationSql.h"

#include <QCheckBox>
#include <QFile>
#include <QPointer>
#include <QTabWidget>

namespace mzpy {

using namespace ws;

namespace {

QString docName(const JournalEntry &e)
{
    return S("处方[") + e.serial + S("]报表") + QString::number(e.kind);
}

}  // namespace

bool TfrmPY_PYDY00::libraryReachable()
{
    return QFile::exists(OutsideLibraryPath(kMzpyReportLibrary)) && !OutsideLibraryBusy(kMzpyReportLibrary);
}

QVector<TfrmPY_PYDY00::Document> TfrmPY_PYDY00::PlanDocuments(const QString &serial, const RowFields &row,
                                                              Variant variant)
{
    const QString mode = StationPrintMode();
    const QString dept = QString::number(Session().departmentId);
    QVector<Document> docs;
    if (GetSysParam(QStringLiteral("MZPY_ZYDJCFDYEWMBQ"), QStringLiteral("N")) != QLatin1String("N"))
        docs.append({11, ReportKind11(mode, serial, row.category, QStringLiteral("1")).params, false});
    if (row.drugClass == QLatin1String("2")) {
        docs.append({1, ReportKind1Flagged(mode, serial).params, true});
        if (InCommaList(m_herbalDepartments, dept)) {
            docs.append({3, ReportForSerial(3, mode, serial).params, false});
            docs.append({9, ReportForSerial(9, mode, serial).params, false});
        }
        return docs;
    }
    if (variant == Variant::A) {
        const QString check = row.check.trimmed();
        if ((check == QLatin1String("Y") || check == QLatin1String("N"))
            && GetSysParam(QStringLiteral("MZPY_PYCFDYFYBQ"), QStringLiteral("Y")) == QLatin1String("Y"))
            docs.append({8, ReportForSerial(8, mode, serial).params, false});
    }
    if (variant != Variant::C) {
        docs.append({0, ReportKind0(mode, serial).params, false});
        return docs;
    }
    const QString flags = SplitField(GetSysParam(QStringLiteral("MZPY_YPYXCYDYCS"), QStringLiteral("1,1,1|1,1,1")),
                                     QStringLiteral("|"), row.drugClass == QLatin1String("1") ? 2 : 1);
    auto set = [&flags](int n) { return SplitField(flags, QStringLiteral(","), n) != QLatin1String("0"); };
    if (set(1))
        docs.append({1, ReportKind1Flagged(mode, serial).params, true});
    if (chkZDDYBQ->isHidden() || chkZDDYBQ->isChecked()) {
        const bool label = set(3) && !Config().Print_CFBQ.trimmed().isEmpty();
        const Document k4{4, ReportForSerial(4, mode, serial).params, false};
        const Document k3{3, ReportForSerial(3, mode, serial).params, false};
        const bool labelFirst =
            GetDictName(S("门诊配药_接收预配药_打印药签顺序"), QStringLiteral("0"), QStringLiteral("0")).trimmed()
            == QLatin1String("1");
        if (labelFirst) {
            if (label)
                docs.append(k4);
            if (set(2))
                docs.append(k3);
        } else {
            if (set(2))
                docs.append(k3);
            if (label)
                docs.append(k4);
        }
    }
    return docs;
}

bool TfrmPY_PYDY00::MarkAndPrint(const QString &serial, const QString &pharmacist, const QVector<Document> &docs,
                                 bool printing)
{
    if (!docs.isEmpty() && !libraryReachable()) {
        AddLog(S("报表库") + kMzpyReportLibrary
                   + (OutsideLibraryBusy(kMzpyReportLibrary) ? S("正忙(上一次打印尚未返回)") : S("不可用"))
                   + S("，本轮打印结束，处方未标记"),
               true);
        return true;
    }
    QVector<JournalEntry> planned;
    for (const Document &d : docs)
        planned.append({CKBH_PY, serial, d.kind, d.params, d.counts});
    if (!m_journal.plan(planned)) {
        AddLog(S("待打印记录无法写入") + m_journal.path() + S("，本轮打印结束，处方未标记"), true);
        return true;
    }
    bool marked = false;
    try {
        marked = DispensingStep(serial, pharmacist);
    } catch (const oradb::DbError &e) {
        // failed after the procedure ran (its commit, a lookup): whether the
        // mark holds, the queue entry tells
        rollbackQuietly("rollback");
        AddLog(S("╳出错:[") + serial + QLatin1Char(']') + e.message(), true);
        m_dbBusy = m_dbBusy || IsBusyError(e);
        marked = DLLDM()->DbValueParams(QStringLiteral("select ZT0000 from YF_CFDL00 where CFLSH0 = :CFLSH0"),
                                        {{QStringLiteral("CFLSH0"), serial}})
              != QLatin1String("0");
    }
    if (!marked) {
        m_journal.drop(planned);
        pgcMX->setCurrentWidget(tsRZ);
        return m_dbBusy;
    }
    if (!printing)
        return m_dbBusy;
    return !PrintDocuments(serial, planned) || m_dbBusy;
}

bool TfrmPY_PYDY00::PrintDocuments(const QString &serial, const QVector<JournalEntry> &docs)
{
    if (Config().MZCFDY_LOG == QLatin1String("Y"))
        WriteInterfaceLog(S("门诊处方打印日志"), S("处方号:") + serial);
    bool libraryDown = false;
    for (const JournalEntry &e : docs) {
        if (libraryDown) {
            m_retries.append({e, false});
            continue;
        }
        const ReportResult r = printEntry(e);
        if (r.ran)
            continue;
        const bool timedOut = r.outcome == OutsideOutcome::Timeout;
        m_retries.append({e, timedOut});
        if (r.libraryUnavailable()) {
            libraryDown = true;
            AddLog(docName(e) + S("未打印(") + OutsideOutcomeText(r.outcome) + S(")：") + r.errorText
                       + S("，本轮打印结束，未打印的单据下轮补打"),
                   true);
        } else {
            AddLog(docName(e) + S("未打印") + (r.errorText.isEmpty() ? QString() : S("：") + r.errorText)
                       + S("，下轮补打"),
                   true);
        }
    }
    return !libraryDown;
}

ReportResult TfrmPY_PYDY00::printEntry(const JournalEntry &entry)
{
    QPointer<TfrmPY_PYDY00> self(this);
    const QString journal = m_journal.path();
    const ReportResult r =
        PrintRequest({kMzpyReportLibrary, entry.kind, entry.params}, [self, entry, journal](const ReportResult &late) {
            if (self) {
                self->lateAnswer(entry, late.ran, late.errorText);
            } else if (late.ran) {
                // the station is gone: its journal must not print this again
                PrintJournal(journal).settle(entry);
            }
        });
    if (r.ran)
        documentPrinted(entry);
    return r;
}

void TfrmPY_PYDY00::documentPrinted(const JournalEntry &entry)
{
    m_journal.settle(entry);
    // the counters count paper that came out
    if (!entry.counts || entry.params.section(QLatin1Char('|'), 0, 0) != QLatin1String("P"))
        return;
    if (Db().inTransaction()) {
        // a late answer arriving inside someone's transaction: count it later
        m_lateCounted.append(entry);
        return;
    }
    Db().execute(QStringLiteral("update YF_MZCF00 set CFBDCS = nvl(CFBDCS, 0) + 1,DYCS00=nvl(DYCS00, 0) + 1 "
                                "where CFLSH0 = :CFLSH0 "),
                 {{QStringLiteral("CFLSH0"), entry.serial}});
    Db().execute(QStringLiteral("commit"));
}

void TfrmPY_PYDY00::lateAnswer(const JournalEntry &entry, bool ran, const QString &errorText)
{
    for (int i = 0; i < m_retries.size(); ++i) {
        if (!(m_retries[i].entry == entry) || !m_retries[i].awaitingLate)
            continue;
        if (!ran) {
            m_retries[i].awaitingLate = false;
            AddLog(docName(entry) + S("超时后返回：未打印") + (errorText.isEmpty() ? QString() : S("：") + errorText)
                       + S("，下轮补打"),
                   true);
            return;
        }
        m_retries.remove(i);
        AddLog(docName(entry) + S("超时后返回：已打印"));
        try {
            documentPrinted(entry);
        } catch (const oradb::DbError &e) {
            rollbackQuietly("rollback");
            AddLog(docName(entry) + S("打印次数未能记录：") + e.message(), true);
        }
        return;
    }
}

bool TfrmPY_PYDY00::RunRetries()
{
    for (const JournalEntry &e : std::exchange(m_lateCounted, {}))
        try {
            documentPrinted(e);
        } catch (const oradb::DbError &err) {
            rollbackQuietly("rollback");
            AddLog(docName(e) + S("打印次数未能记录：") + err.message(), true);
        }
    QPointer<TfrmPY_PYDY00> self(this);
    const QVector<Retry> pending = m_retries;
    for (const Retry &retry : pending) {
        if (retry.awaitingLate)
            continue;
        const int at = [this, &retry] {
            for (int i = 0; i < m_retries.size(); ++i)
                if (m_retries[i].entry == retry.entry && !m_retries[i].awaitingLate)
                    return i;
            return -1;
        }();
        if (at < 0)
            continue;  // settled meanwhile
        AddLog(S("补打") + docName(retry.entry));
        const ReportResult r = printEntry(retry.entry);
        if (!self)
            return false;
        if (r.ran) {
            m_retries.remove(at);
            continue;
        }
        m_retries[at].awaitingLate = r.outcome == OutsideOutcome::Timeout;
        AddLog(docName(retry.entry) + S("补打未成功(") + OutsideOutcomeText(r.outcome) + S(")")
                   + (r.errorText.isEmpty() ? QString() : S("：") + r.errorText),
               true);
        if (r.libraryUnavailable()) {
            AddLog(S("报表库不可用，本轮打印结束"), true);
            return false;
        }
    }
    return true;
}

void TfrmPY_PYDY00::adoptJournal()
{
    int adopted = 0;
    for (const JournalEntry &e : m_journal.open()) {
        if (e.window != CKBH_PY)
            continue;
        m_journal.adopt(1);
        // planned but never marked (stopped before the mark): the cycle
        // plans it anew when it comes to it
        const QString state = DLLDM()->DbValueParams(
            QStringLiteral("select ZT0000 from YF_CFDL00 where CFLSH0 = :CFLSH0"), {{QStringLiteral("CFLSH0"), e.serial}});
        if (state.isEmpty() || state == QLatin1String("0")) {
            m_journal.drop({e});
            continue;
        }
        m_retries.append({e, false});
        ++adopted;
    }
    if (adopted > 0)
        AddLog(S("上次未打印的单据") + QString::number(adopted) + S("张，在第一轮打印前补打"));
}

void TfrmPY_PYDY00::namePendingAtClose()
{
    if (m_retries.isEmpty())
        return;
    QStringList names;
    for (const Retry &r : m_retries)
        names << docName(r.entry);
    const QString text = S("以下单据尚未打印，已记录，下次打开配药打印时补打：\n") + names.join(QLatin1Char('\n'));
    AddLog(text, true);
    ShowWarning(text);
}

}  // namespace mzpy
