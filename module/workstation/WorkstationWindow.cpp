// The window this workstation serves: its state (working, stopped), the
// emergency flag, the watch that follows a change of window, and stopping
// the window when the workstation closes.
#include "UnitPY_MZPYXT.h"

#include "WorkstationInterfaces.h"
#include "WorkstationSql.h"
#include "WsListModel.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/WorkstationConfig.h"
#include "host/uDLLDM.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace mzpy {

using namespace ws;

// Reads JZCKBZ for the CKBH_PY window. With no CKBH_PY there is no query and the normal look is
// shown; only an exact "Y" counts as emergency.
void TfrmPY_MZPYXT::readEmergencyFlag()
{
    const QString flag = CKBH_PY.isEmpty() ? QString()
                                           : DLLDM()->DbValueParams(
                                                 QStringLiteral("select JZCKBZ from BM_CKBM00 where CKBH00 = :CKBH00"),
                                                 {{QStringLiteral("CKBH00"), CKBH_PY}});
    showEmergency(flag == QLatin1String("Y"));
}

void TfrmPY_MZPYXT::showEmergency(bool emergency)
{
    // an emergency window shows its caption in blue with the picture, a normal one in black without
    btnJZCK->setText(emergency ? S("急诊窗口") : S("非急诊"));
    btnJZCK->setStyleSheet(emergency ? QStringLiteral("color: blue") : QStringLiteral("color: black"));
    btnJZCK->setIcon(emergency ? style()->standardIcon(QStyle::SP_MessageBoxWarning) : QIcon());
}

// The three buttons are enabled only when the CKBH_FY window's BMBH00 equals the session
// department id as decimal text. An empty number or no row disables them, and "012" against
// department 12 does not match.
void TfrmPY_MZPYXT::SetDispenseEnabled()
{
    const QString bmbh = CKBH_FY.isEmpty() ? QString()
                                           : DLLDM()->DbValueParams(
                                                 QStringLiteral("select BMBH00 from BM_CKBM00 where CKBH00 = :CKBH00"),
                                                 {{QStringLiteral("CKBH00"), CKBH_FY}});
    const bool on = !bmbh.isEmpty() && bmbh == QString::number(Session().departmentId);
    btnYP->setEnabled(on);
    btnTHDD->setEnabled(on);
    btnPYFY->setEnabled(on);
}

void TfrmPY_MZPYXT::ReadWindowStatus()
{
    const QString zt = CKBH_FY.isEmpty() ? QString()
                                         : DLLDM()->DbValueParams(
                                               QStringLiteral("select ZT0000 from BM_CKBM00 where CKBH00 = :CKBH00"),
                                               {{QStringLiteral("CKBH00"), CKBH_FY}});
    // Any value other than '0', an empty one included, enables start and disables stop.
    btnQY->setEnabled(zt != QLatin1String("0"));
    btnTZ->setEnabled(zt == QLatin1String("0"));
    // The label changes only for '0' and '2'; any other value leaves the previous text.
    if (zt == QLatin1String("0")) {
        lblZTMC->setText(S("工作中 "));
        lblZTMC->setStyleSheet(QStringLiteral("color: black"));
    } else if (zt == QLatin1String("2")) {
        lblZTMC->setText(S("停止工作 "));
        lblZTMC->setStyleSheet(QStringLiteral("color: red"));
    }
}

// An empty BMBH00 (no row, or no department set) is accepted. On a mismatch, both window numbers
// are cleared here and in Config.
bool TfrmPY_MZPYXT::windowOfOwnDepartment()
{
    const QString bmbh = DLLDM()->DbValueParams(QStringLiteral("select BMBH00 from BM_CKBM00 where CKBH00 = :CKBH00"),
                                                {{QStringLiteral("CKBH00"), CKBH_FY}});
    if (bmbh.isEmpty() || bmbh == QString::number(Session().departmentId))
        return true;
    ShowInfo(S("当前配置的窗口与您登录的部门不一致，请切换正确的窗口"));
    CKBH_FY.clear();
    CKBH_PY.clear();
    Config().CKBH_FY.clear();
    Config().CKBH_PY.clear();
    return false;
}

// The watch follows the window numbers the window settings write, not their
// names: two windows may share a name. A workstation left without a window
// shows no rows, so nothing is done on a window it no longer serves.
void TfrmPY_MZPYXT::WindowTick()
{
    const QString fy = Config().CKBH_FY.trimmed();
    const QString py = Config().CKBH_PY.trimmed();
    // Nothing is done until the configured numbers, trimmed, differ from the pair last acted on.
    if (fy == m_watchFY && py == m_watchPY)
        return;
    CKBH_FY = fy;
    CKBH_PY = py;
    // The old window's queries are closed before the new window's lists are built.
    qryCX->close();
    qryMX->close();
    // windowOfOwnDepartment runs only with a FY window, so an empty number gives no prompt.
    const bool windowOk = !CKBH_FY.isEmpty() && windowOfOwnDepartment();
    // The numbers are taken again from Config after the check. A refused window has cleared
    // Config, so the cleared pair becomes the watched one and the prompt does not repeat on every
    // tick.
    m_watchFY = Config().CKBH_FY.trimmed();
    m_watchPY = Config().CKBH_PY.trimmed();
    if (!windowOk) {
        clearLists();
        edtCKMC->clear();
    } else {
        fillChecker();
        applyPharmacyKind();
        readWindowNames();
        rebuildThree();
        readEmergencyFlag();
    }
    // Both run on either branch, so a cleared window also disables the dispense and status
    // buttons.
    SetDispenseEnabled();
    ReadWindowStatus();
}

void TfrmPY_MZPYXT::DoStart()
{
    if (CKBH_FY.isEmpty())
        return;
    if (!AskYes(S("是否启用窗口？")))
        return;
    // nvl keeps an existing JQMC00 and BZ0000 and fills them with this machine and the current
    // time only when null. On failure the status is not read again.
    if (!execCommitted(QStringLiteral("update BM_CKBM00 set ZT0000 = '0',JQMC00=nvl(JQMC00,:JQMC00),BZ0000=nvl(BZ0000,to_"
                                      "char(sysdate,'yyyymmddhh24:mi:ss')) where CKBH00 = :CKBH00"),
                       {{QStringLiteral("JQMC00"), Session().machineName}, {QStringLiteral("CKBH00"), CKBH_FY}}))
        return;
    ReadWindowStatus();
}

void TfrmPY_MZPYXT::DoStop()
{
    if (CKBH_FY.isEmpty())
        return;
    if (!AskYes(S("是否停用窗口？")))
        return;
    // The shared stop statement leaves a window held by another machine unchanged.
    if (!execCommitted(QString::fromLatin1(kStopWindowSql),
                       {{QStringLiteral("CKBH00"), CKBH_FY}, {QStringLiteral("JQMC00"), Session().machineName}}))
        return;
    ReadWindowStatus();
}

void TfrmPY_MZPYXT::DoEmergency()
{
    if (CKBH_PY.isEmpty())
        return;
    const bool toEmergency = btnJZCK->text() == S("非急诊");
    if (!AskYes(toEmergency ? S("窗口是否转为 急诊窗口 ？") : S("窗口是否转为 非急诊 ？")))
        return;
    const oradb::Params p{{QStringLiteral("PYCKBH"), CKBH_PY}, {QStringLiteral("FYCKBH"), CKBH_FY}};
    // Both the PY and the FY rows are updated; turning the flag off also clears BZ0000, the column
    // DoStart fills.
    const QString sql = toEmergency
                            ? QStringLiteral("update BM_CKBM00 set JZCKBZ = 'Y',BZ0000=nvl(BZ0000,to_char(sysdate,'yyyymmddhh24:"
                                             "mi:ss')) where CKBH00 = :PYCKBH  or CKBH00=:FYCKBH")
                            : QStringLiteral("update BM_CKBM00 set JZCKBZ = 'N',BZ0000=null where CKBH00 =:PYCKBH  or "
                                             "CKBH00=:FYCKBH ");
    if (!execCommitted(sql, p))
        return;
    showEmergency(toEmergency);
}

void TfrmPY_MZPYXT::closeEvent(QCloseEvent *event)
{
    // The base class decides first; a refused close stops here without touching the window.
    TBaseDLLForm::closeEvent(event);
    if (!event->isAccepted() || CKBH_FY.isEmpty() || !DLLDM())
        return;
    Guard(QStringLiteral("closeEvent"), [this] {
        // Reads ZT0000 only on this machine's row, so a window opened by another machine is never
        // offered for stopping.
        const QString zt = DLLDM()->DbValueParams(
            QStringLiteral("select ZT0000 from BM_CKBM00 where CKBH00 = :CKBH00 and JQMC00=:JQMC00"),
            {{QStringLiteral("CKBH00"), CKBH_FY}, {QStringLiteral("JQMC00"), Session().machineName}});
        // The offer needs status '0' and a MZPY_PYFYCKTCZT other than "0"; the parameter defaults
        // to "1" when unset.
        if (zt != QLatin1String("0")
            || GetSysParam(QStringLiteral("MZPY_PYFYCKTCZT"), QStringLiteral("1")) == QLatin1String("0"))
            return;
        if (!AskYes(S("是否自动关闭发药窗口？")))
            return;
        execCommitted(QString::fromLatin1(kStopWindowSql),
                      {{QStringLiteral("CKBH00"), CKBH_FY}, {QStringLiteral("JQMC00"), Session().machineName}});
    });
}

}  // namespace mzpy
