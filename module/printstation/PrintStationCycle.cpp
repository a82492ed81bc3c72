// The print queue, the printed list and the lines; the print cycle that
// marks each waiting prescription printed and prints its documents.
//
// A prescription's documents are decided before it is marked, and the mark
// (the procedure commits it) comes before any report request, so no report
// library runs while the write lock is held. When the report library cannot
// be reached at all, nothing is marked: a marked prescription leaves the
// queue, and its documents would never print.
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
#include "interfaces/RssLights.h"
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

namespace {

QString nowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString printMode()
{
    const QString m = Session().printMode.trimmed().toUpper();
    return m == QLatin1String("V") || m == QLatin1String("D") ? m : QStringLiteral("P");
}

}  // namespace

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
    if (CKBH_PY.isEmpty() || !IsDigits(CKBH_PY))
        return;
    const QString order =
        GetSysParam(QStringLiteral("MZPY_DYDLYXNL"), QStringLiteral("N")) != QLatin1String("N")
            ? QStringLiteral(" order by sf_py_SFYXBR(NL0000), decode(CFDGS0,'3',0,'4',0,'9',1,2),CFDGS1, FYDLXH, DLXH00 ")
            : QStringLiteral(" order by decode(CFDGS0,'3',0,'4',0,'9',1,2), FYDLXH, DLXH00 ");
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
    if (!chkZDDY->isChecked() || btnQY->isEnabled())
        return;
    // The window may have been stopped or taken by another station since the
    // button was last set: a cycle runs only while this machine holds it.
    const QString zt = DLLDM()->DbValueParams(QStringLiteral("select ZT0000 from BM_CKBM00 where CKBH00 = :CKBH00"),
                                              {{QStringLiteral("CKBH00"), CKBH_PY}});
    const QString holder = DLLDM()->DbValueParams(
        QStringLiteral("select JQMC00 from BM_CKBM00 where CKBH00 = :CKBH00"), {{QStringLiteral("CKBH00"), CKBH_PY}});
    if (zt != QLatin1String("0") || (!holder.isEmpty() && holder != Session().machineName)) {
        ShowWindowStatus();
        AddLog(S("窗口未由本机启用，不打印：状态") + zt + S("，启用机器") + holder, true);
        return;
    }
    PrintCycle(QString::number(Session().operatorId));
    LoadQueue();
}

bool TfrmPY_PYDY00::libraryReachable()
{
    return QFile::exists(OutsideLibraryPath(kMzpyReportLibrary)) && !OutsideLibraryBusy(kMzpyReportLibrary);
}

namespace {

struct QueueRow {
    QString serial, state, drugClass, category, check;
};

}  // namespace

void TfrmPY_PYDY00::PrintCycle(const QString &pharmacist)
{
    if (CKBH_PY.isEmpty() || m_cycleRunning)
        return;
    const bool manual = manualDepartment();
    m_cycleRunning = true;
    pnlTool->setEnabled(false);
    grdDL->setEnabled(false);
    if (!manual)
        chkZDDY->setEnabled(false);
    tmrPrint->stop();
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

    LoadQueue();
    if (!qryDL->active() || qryDL->isEmpty())
        return;
    // the rows as they stood: marking moves them out of the view
    QVector<QueueRow> rows;
    for (int r = 0; r < qryDL->recordCount(); ++r) {
        qryDL->setRecNo(r);
        rows.append({qryDL->text(QStringLiteral("CFLSH0")), qryDL->text(QStringLiteral("ZT0000")),
                     qryDL->text(QStringLiteral("YPDLBH")), qryDL->text(QStringLiteral("PYLBMC")),
                     qryDL->text(QStringLiteral("CHECK0"))});
    }
    qryDL->first();
    grdDL->setUpdatesEnabled(false);
    pbDY->setMaximum(rows.size() + 1);
    pbDY->setValue(0);
    bool ok = false;
    const int maxRows = SplitField(GetSysParam(QStringLiteral("MZPY_PYRGHQR"), QStringLiteral("0|0")),
                                   QStringLiteral("|"), 2)
                            .trimmed()
                            .toInt(&ok);
    const bool caRequired =
        SplitField(GetSysParam(QStringLiteral("YF_WZTCAJK"), QStringLiteral("N;N")), QStringLiteral(";"), 1)
        == QLatin1String("Y");
    const bool packagingBranch =
        m_packaging && GetSysParam(QStringLiteral("YS_GJFZGGQYPZL"), QStringLiteral("N")) == QLatin1String("Y");
    int processed = 0;
    for (const QueueRow &row : rows) {
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!self)
            return;  // the form went while events ran: touch nothing of it
        AddLog(S("--- 打印处方:") + row.serial + QLatin1Char(',') + row.state + QLatin1Char(',') + nowText()
               + S(" ---"));
        bool endCycle = false;
        try {
            if (packagingBranch) {
                // the packaging machine's interface is not present on this
                // system: the prescription waits
                AddLog(S("包药机接口不可用，处方[") + row.serial + S("]未处理"), true);
                endCycle = true;
            } else if (caRequired) {
                // a prescription is not dispensed unsigned; the signing
                // interface is not present on this system
                AddLog(S("CA签名接口不可用，处方[") + row.serial + S("]未处理"), true);
                endCycle = true;
            } else {
                const bool branchB = RssInterfaceOn();
                QVector<Document> docs;
                if (!branchB)
                    docs = PlanDocuments(row.serial, row.drugClass, row.category);
                else if (GetSysParam(QStringLiteral("MZPY_RCSFZDDY"), QStringLiteral("0")) == QLatin1String("1"))
                    docs = {{0, ReportKind0(printMode(), row.serial).params, false}};
                if (!docs.isEmpty() && !libraryReachable()) {
                    AddLog(S("报表库") + kMzpyReportLibrary + S("不可用，本轮打印结束，处方未标记"), true);
                    return;
                }
                if (!DispensingStep(row.serial, pharmacist)) {
                    pgcMX->setCurrentWidget(tsRZ);
                } else if (!PrintDocuments(row.serial, docs)) {
                    endCycle = true;
                }
            }
        } catch (const oradb::DbError &e) {
            rollbackQuietly("rollback");
            AddLog(S("╳出错:[") + row.serial + QLatin1Char(']') + e.message(), true);
            // SQLITE_BUSY / SQLITE_LOCKED, or their text from a procedure
            if ((e.code() & 0xff) == 5 || (e.code() & 0xff) == 6
                || e.message().contains(QStringLiteral("locked"), Qt::CaseInsensitive)
                || e.message().contains(QStringLiteral("busy"), Qt::CaseInsensitive))
                endCycle = true;  // another station holds the database: do not wait row by row
        }
        if (!self)
            return;
        pbDY->setValue(pbDY->value() + 1);
        ++processed;
        if (endCycle || (ok && maxRows > 0 && maxRows <= processed))
            return;
    }
}

void TfrmPY_PYDY00::DoManualPrint()
{
    if (!qryDL->active() || qryDL->isEmpty() || qryDL->recNo() < 0)
        return;
    const QString queueNumber = qryDL->text(QStringLiteral("FYDLXH"));
    const QString patient = qryDL->text(QStringLiteral("BRID00"));
    const QString current = qryDL->text(QStringLiteral("CFLSH0"));
    if (m_packaging && GetSysParam(QStringLiteral("YS_GJFZGGQYPZL"), QStringLiteral("N")) == QLatin1String("Y")
        && qryDL->text(QStringLiteral("WBJKBZ")) != QLatin1String("1")
        && !(chkBYJ->isVisibleTo(this) && chkBYJ->isChecked())) {
        // the packaging machine's interface is not present on this system:
        // it never accepts, so only direct printing goes on
        AddLog(S("包药机接口不可用，处方[") + current + S("]未打印"), true);
        return;
    }
    if (SplitField(GetSysParam(QStringLiteral("YF_WZTCAJK"), QStringLiteral("N;N")), QStringLiteral(";"), 1)
        == QLatin1String("Y")) {
        ShowWarning(S("CA认证不成功无法签名,请重新认证！"));
        return;
    }
    QVector<QueueRow> group;
    for (int r = 0; r < qryDL->recordCount(); ++r) {
        qryDL->setRecNo(r);
        if (qryDL->text(QStringLiteral("FYDLXH")) == queueNumber && qryDL->text(QStringLiteral("BRID00")) == patient)
            group.append({qryDL->text(QStringLiteral("CFLSH0")), qryDL->text(QStringLiteral("ZT0000")),
                          qryDL->text(QStringLiteral("YPDLBH")), qryDL->text(QStringLiteral("PYLBMC")),
                          qryDL->text(QStringLiteral("CHECK0"))});
    }
    const QString mode = printMode();
    const QString dept = QString::number(Session().departmentId);
    grdDL->setUpdatesEnabled(false);
    auto resume = qScopeGuard([this] { grdDL->setUpdatesEnabled(true); });
    for (const QueueRow &row : group) {
        QVector<Document> docs;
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
        if (!libraryReachable()) {
            AddLog(S("报表库") + kMzpyReportLibrary + S("不可用，处方[") + row.serial + S("]未标记"), true);
            return;
        }
        if (!DispensingStep(row.serial, QString::number(Session().operatorId)))
            continue;
        if (Config().MZCFDY_LOG == QLatin1String("Y"))
            WriteInterfaceLog(S("门诊处方打印日志"), S("处方号:") + row.serial);
        bool printed = false;
        for (const Document &d : docs) {
            const ReportResult r = PrintRequest({kMzpyReportLibrary, d.kind, d.params});
            printed = printed || r.ran;
            if (!r.ran) {
                AddLog(S("处方[") + row.serial + S("]报表") + QString::number(d.kind) + S("未打印") + r.errorText, true);
                ShowReportFailure(r);
                if (r.libraryUnavailable())
                    break;
            }
        }
        // the counter counts paper that came out
        if (printed && mode == QLatin1String("P")) {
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
    resume.dismiss();
    grdDL->setUpdatesEnabled(true);
    LoadQueue();
    if (IsDigits(current)) {
        const int r = mdlDL->findRow(QStringLiteral("CFLSH0"), current);
        if (r >= 0)
            grdDL->selectRow(r);
    }
}

QVector<TfrmPY_PYDY00::Document> TfrmPY_PYDY00::PlanDocuments(const QString &serial, const QString &drugClass,
                                                              const QString &category)
{
    const QString mode = printMode();
    const QString dept = QString::number(Session().departmentId);
    QVector<Document> docs;
    if (GetSysParam(QStringLiteral("MZPY_ZYDJCFDYEWMBQ"), QStringLiteral("N")) != QLatin1String("N"))
        docs.append({11, ReportKind11(mode, serial, category, QStringLiteral("1")).params, false});
    if (drugClass == QLatin1String("2")) {
        docs.append({1, ReportKind1Flagged(mode, serial).params, true});
        if (InCommaList(m_herbalDepartments, dept)) {
            docs.append({3, ReportForSerial(3, mode, serial).params, false});
            docs.append({9, ReportForSerial(9, mode, serial).params, false});
        }
        return docs;
    }
    const QString flags = SplitField(GetSysParam(QStringLiteral("MZPY_YPYXCYDYCS"), QStringLiteral("1,1,1|1,1,1")),
                                     QStringLiteral("|"), drugClass == QLatin1String("1") ? 2 : 1);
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

bool TfrmPY_PYDY00::DispensingStep(const QString &serial, const QString &pharmacist)
{
    const QString dept = QString::number(Session().departmentId);
    const QString op = QString::number(Session().operatorId);
    QVariant dispenser;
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
        rollbackQuietly("Rollback");
        keepProcMessage(e.message());
        AddLog(S("╳出错:[") + serial + QLatin1Char(']') + e.message(), true);
        return false;
    }
    const QString message = outText(out, "PTSXX00");
    keepProcMessage(message);
    if (!message.isEmpty())
        AddLog(S("◆提示:[") + serial + QLatin1Char(']') + message);
    if (outText(out, "PZXCGBZ") != QLatin1String("1")) {
        // a refusal may leave the statement's transaction open: end it before
        // the next row calls anyone
        if (Db().inTransaction())
            rollbackQuietly("Rollback");
        if (message.isEmpty())
            AddLog(S("╳出错:[") + serial + S("],调用过程SP_PY_MZPFYCZ失败"), true);
        return false;
    }
    if (Db().inTransaction())
        Db().execute(QStringLiteral("commit"));
    if (Config().QCFYFBMBH.trimmed() == dept
        && DLLDM()->DbValueParams(QStringLiteral("select SF_PY_PYLBMC( :CFLSH0 ) from dual"),
                                  {{QStringLiteral("CFLSH0"), serial}})
               == S("全成分"))
        SendHostMessage(MsgWriteInterfaceQcfkl(serial));
    return true;
}

bool TfrmPY_PYDY00::PrintDocuments(const QString &serial, const QVector<Document> &docs)
{
    if (Config().MZCFDY_LOG == QLatin1String("Y"))
        WriteInterfaceLog(S("门诊处方打印日志"), S("处方号:") + serial);
    for (const Document &d : docs) {
        const ReportResult r = PrintRequest({kMzpyReportLibrary, d.kind, d.params});
        if (r.libraryUnavailable()) {
            AddLog(S("报表库不可用，处方[") + serial + S("]报表") + QString::number(d.kind) + S("未打印：")
                       + r.errorText,
                   true);
            return false;
        }
        if (!r.ran) {
            AddLog(S("处方[") + serial + S("]报表") + QString::number(d.kind) + S("未打印") + r.errorText, true);
            continue;
        }
        // the counters count paper that came out
        if (d.counts && printMode() == QLatin1String("P")) {
            Db().execute(QStringLiteral("update YF_MZCF00 set CFBDCS = nvl(CFBDCS, 0) + 1,DYCS00=nvl(DYCS00, 0) + 1 "
                                        "where CFLSH0 = :CFLSH0 "),
                         {{QStringLiteral("CFLSH0"), serial}});
            Db().execute(QStringLiteral("commit"));
        }
    }
    return true;
}

}  // namespace mzpy
