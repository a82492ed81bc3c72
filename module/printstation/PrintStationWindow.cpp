// The window this station serves: who holds it, taking and giving it up,
// its status, the refresh interval and the closing.
//
// Two stations may be set up on one window. A working window names the
// machine that holds it, and the station changes the window only when it
// holds it or nobody does: the update itself carries that condition, so of
// two stations taking the window at once exactly one gets it.
#include "UnitPY_PYDY00.h"

#include "common/Ini.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/WorkstationConfig.h"
#include "host/uDLLDM.h"
#include "workstation/WorkstationInterfaces.h"
#include "workstation/WorkstationSql.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace mzpy {

using namespace ws;

namespace {

// Runs one window update and commits it; the number of rows it changed, or
// -1 after the error boxes.
int updateCommitted(const QString &sql, const oradb::Params &params)
{
    // Any error in the update or its commit is rolled back and reported here, so callers only have
    // to test for -1.
    try {
        // The window updates carry the holder condition in their WHERE clause, so 0 means that
        // condition excluded the row.
        const int changed = Db().execute(sql, params);
        Db().execute(QStringLiteral("commit"));
        return changed;
    } catch (const oradb::DbError &e) {
        rollbackQuietly();
        ShowError(S("执行语句错误！错误信息") + e.message());
        ShowInfo(S("提示"));
        return -1;
    }
}

QString quoted(const QString &holder)
{
    return QLatin1Char('"') + holder + QLatin1Char('"');
}

}  // namespace

QString TfrmPY_PYDY00::HolderElsewhere()
{
    // Returns a name only while the window is working and has a recorded holder; empty means
    // nobody holds it.
    const QString holder = DLLDM()->DbValueParams(
        QStringLiteral("select JQMC00 from BM_CKBM00 where CKBH00 = :CKBH00 and ZT0000='0' and JQMC00 is not null "),
        {{QStringLiteral("CKBH00"), CKBH_PY}});
    // Another machine's name is returned as it is; only this machine's own name goes on to the
    // session check.
    if (holder.isEmpty() || holder != Session().machineName)
        return holder;
    // This machine may hold it again only from its one host session; a
    // session count that cannot be read does not lock the window.
    const QString sessions = DLLDM()->DbValueParams(
        QStringLiteral("select count(*) from V$session where TERMINAL=:TERMINAL and program='appKPWHis.exe'"),
        {{QStringLiteral("TERMINAL"), Session().machineName}});
    bool ok = false;
    const int n = sessions.toInt(&ok);
    // For example, if this machine is the holder and the count reads 2, the holder is returned as
    // if elsewhere; a count of 1, or text that is not a number, returns empty.
    return ok && n > 1 ? holder : QString();
}

bool TfrmPY_PYDY00::EnableWindow(bool atOpening)
{
    // Cleared on each attempt; only lost() sets it again.
    m_windowLost = false;
    if (CKBH_PY.isEmpty())
        return false;
    // A window without active staff is refused before any holder check or update.
    const QString staff = DLLDM()->DbValueParams(
        QStringLiteral("select count(*) from YF_PYCKRY where PYCKBH = :CKBH00 and YGBH00 is not null and RYZT00 = '1' "),
        {{QStringLiteral("CKBH00"), CKBH_PY}});
    if (staff == QLatin1String("0")) {
        ShowWarning(S("该配药窗口没有定义有效的配药人员，操作终止"));
        return false;
    }
    // Shared ending for losing the window. At opening it shows the holder in the status label and
    // opens the staff form; later it only warns. It always returns false.
    auto lost = [this, atOpening](const QString &holder) {
        m_windowLost = true;
        if (atOpening) {
            lblZTMC->setText(holder);
            ShowInfo(S("当前窗口已被") + quoted(holder) + S("启用"));
            wsif::WindowStaffForm(CKBH_PY);
        } else {
            ShowWarning(S("该配药窗口已经被") + quoted(holder) + S("启用，操作终止"));
        }
        return false;
    };
    QString holder = HolderElsewhere();
    if (!holder.isEmpty())
        return lost(holder);
    // The WHERE clause repeats the holder rule inside the update: it matches only when the window
    // is not working, has no holder, or is held by this machine.
    const int changed = updateCommitted(
        QStringLiteral("update BM_CKBM00 set ZT0000 = '0', JQMC00=:JQMC00,GZRQSJ=to_char(sysdate,'yyyymmdd hh24:mi:ss') "
                       "where CKBH00 = :CKBH00 and (ZT0000 <> '0' or JQMC00 is null or JQMC00 = :JQMC00)"),
        {{QStringLiteral("JQMC00"), Session().machineName}, {QStringLiteral("CKBH00"), CKBH_PY}});
    if (changed < 0)
        return false;
    // Zero rows means the condition failed after HolderElsewhere() found nobody; the holder is
    // read again without the state filter so it can be named.
    if (changed == 0) {
        // another station took it between the check and the update
        holder = DLLDM()->DbValueParams(QStringLiteral("select JQMC00 from BM_CKBM00 where CKBH00 = :CKBH00"),
                                        {{QStringLiteral("CKBH00"), CKBH_PY}});
        return lost(holder);
    }
    ShowWindowStatus();
    return true;
}

void TfrmPY_PYDY00::StopWindow()
{
    if (CKBH_PY.isEmpty())
        return;
    // Counts rows from the last three days still waiting for this window; a nonzero count only
    // warns, and the stop goes ahead.
    const QString waiting = DLLDM()->DbValueParams(
        QStringLiteral("select count(*) from VW_PY_DYCFDL A where 1=1 ") + queueFilter()
            + QStringLiteral(" and JZRQ00 > to_char(sysdate - 3,'YYYYMMDD')  and ZT0000 ='0' and YFBMBH=")
            + QString::number(Session().departmentId) + QStringLiteral(" and PYCKBH = :CKBH00"),
        {{QStringLiteral("CKBH00"), CKBH_PY}});
    if (waiting != QLatin1String("0"))
        ShowWarning(S("该配药窗口还有处方未打印!"));
    // Clears the holder only when none is recorded or it is this machine, so a window held by
    // another machine keeps its state.
    const int changed = updateCommitted(
        QStringLiteral("update BM_CKBM00 set ZT0000 = '2', JQMC00=null,TCRQSJ=to_char(sysdate,'yyyymmdd hh24:mi:ss') "
                       "where CKBH00 = :CKBH00 and (JQMC00 is null or JQMC00 = :JQMC00)"),
        {{QStringLiteral("JQMC00"), Session().machineName}, {QStringLiteral("CKBH00"), CKBH_PY}});
    if (changed < 0)
        return;
    // Zero rows is only logged; the status labels are still refreshed.
    if (changed == 0)
        AddLog(S("窗口由其他机器启用，未停止"));
    ShowWindowStatus();
}

void TfrmPY_PYDY00::ShowWindowStatus()
{
    // A state other than 0 or 2 leaves the label text as it was, but the buttons still follow the
    // state.
    const QString zt = DLLDM()->DbValueParams(QStringLiteral("select ZT0000 from BM_CKBM00 where CKBH00 = :CKBH00"),
                                              {{QStringLiteral("CKBH00"), CKBH_PY}});
    if (zt == QLatin1String("0")) {
        lblZTMC->setText(S("工作中 "));
        lblZTMC->setStyleSheet(QStringLiteral("color: black"));
    } else if (zt == QLatin1String("2")) {
        lblZTMC->setText(S("停止工作 "));
        lblZTMC->setStyleSheet(QStringLiteral("color: red"));
    }
    btnQY->setEnabled(zt != QLatin1String("0"));
    btnTZ->setEnabled(zt == QLatin1String("0"));
}

void TfrmPY_PYDY00::DoEnable()
{
    if (AskYesNo(S("是否启用窗口？")) == mrNo)
        return;
    EnableWindow();
}

void TfrmPY_PYDY00::DoStop()
{
    if (AskYesNo(S("是否停用窗口？")) == mrNo)
        return;
    StopWindow();
}

void TfrmPY_PYDY00::DoSetInterval()
{
    const QString text = edtSXJG->text().trimmed();
    // Invalid text restores the current interval rather than leaving the field blank.
    if (text.isEmpty() || !IsDigits(text)) {
        edtSXJG->setText(QString::number(m_interval));
        return;
    }
    const int value = text.toInt();
    if (value == 0) {
        edtSXJG->setText(QString::number(m_interval));
        ShowInfo(S("请刷新间隔必须大于0"));
        return;
    }
    // Seconds become milliseconds, for example 30 becomes 30000. The typed text is what gets
    // saved.
    tmrPrint->setInterval(value * 1000);
    ShowInfo(S("[刷新间隔]设置成功"));
    WriteLoginIni(QStringLiteral("MZPY"), QStringLiteral("CKBH_PY_SXMS"), text);
}

void TfrmPY_PYDY00::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Guard(QStringLiteral("Enter"), [this] { DoManualConfirmation(); });
        return;
    }
    TBaseDLLForm::keyPressEvent(event);
}

void TfrmPY_PYDY00::DoManualConfirmation()
{
    // Runs only while the window is working (the enable button is disabled) and manualDepartment()
    // holds, and the grid has rows.
    if (btnQY->isEnabled() || !manualDepartment())
        return;
    if (grdDL->model()->rowCount() == 0)
        return;
    const QString login = InputText(S("请输入配药人工号:"), S("配药打印"), QString());
    if (login.isEmpty())
        return;
    // The entered number counts only for an employee with CZBZ00 '1' whose department has BMXZ00
    // '2', '3' or '6'.
    const QString pharmacist = DLLDM()->DbValueParams(
        QStringLiteral("select A.YGBH00 from BM_YGBM00 A where A.XKH000 = :XKH000 and A.CZBZ00='1' and exists ( select 1 "
                       "from BM_BMBM00 where BMXZ00 in  ('2','3','6') and BMBH00=A.BMBH00 ) "),
        {{QStringLiteral("XKH000"), login}});
    if (pharmacist.isEmpty()) {
        ShowWarning(S("输入的工号:") + login + S(" 不是药房/药库人员，请重新输入！"));
        return;
    }
    // Stops the refresh timer so no reload runs during the cycle; the queue is reloaded before the
    // timer restarts.
    tmrRefresh->stop();
    PrintCycle(pharmacist);
    LoadQueue();
    tmrRefresh->start();
}

void TfrmPY_PYDY00::closeEvent(QCloseEvent *event)
{
    // a station whose opening failed is released without its closing
    if (m_openingFailed) {
        // Skips naming pending documents, saving settings and stopping the window.
        TBaseDLLForm::closeEvent(event);
        return;
    }
    TBaseDLLForm::closeEvent(event);
    // If the base class refused the close, or there is no data module, nothing more runs.
    if (!event->isAccepted() || !DLLDM())
        return;
    // Both timers stop before the closing database work, so no cycle or refresh fires during it.
    tmrPrint->stop();
    tmrRefresh->stop();
    if (m_inert || CKBH_PY.isEmpty())
        return;
    Guard(QStringLiteral("closeEvent"), [this] {
        namePendingAtClose();
        if (chkZDDYBQ->isVisibleTo(this))
            WriteLoginIni(QStringLiteral("MZPY"), QStringLiteral("Print_BQ"),
                          chkZDDYBQ->isChecked() ? QStringLiteral("Y") : QStringLiteral("N"));
        const QString zt = DLLDM()->DbValueParams(
            QStringLiteral("select ZT0000 from BM_CKBM00 where CKBH00 = :CKBH00"), {{QStringLiteral("CKBH00"), CKBH_PY}});
        // For example, if the window is working and MZPY_PYFYCKTCZT is unset (default '1'),
        // closing stops it; with '0' the window stays working.
        if (zt == QLatin1String("0")
            && GetSysParam(QStringLiteral("MZPY_PYFYCKTCZT"), QStringLiteral("1")) != QLatin1String("0"))
            StopWindow();
    });
}

}  // namespace mzpy
