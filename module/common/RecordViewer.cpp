/*
 * Turns the YJ_Medicalinfo system parameter into an address for a patient's record and hands it to
 * one of three openers: a host message for the browser page, a series of host messages for the
 * embedded browser function, or the operating system's URL handler. ViewMedicalRecord reads the
 * parameter, picks a branch by its value and mode field, and builds the address from the patient
 * id, the session's operator card and department, and dictionary entries. Failures show up only as
 * short timed hints; nothing is reported back to the caller.
 */
#include "RecordViewer.h"

#include "common/Env.h"
#include "common/Ini.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/HostMessages.h"
#include "host/uDLLDM.h"

#include <QDesktopServices>
#include <QUrl>

namespace mzpy {

namespace {

// Action name of the host's embedded browser function; the close, open and caption messages in
// OpenEmbeddedBrowser all address the form through this same name.
const QString kBrowserAction = QStringLiteral("ACT_GGMK_WEBBROWSER");
QString overviewCaption() { return QString::fromUtf8("360患者视图"); }

}  // namespace

QString TagElement(const QString &key, const QString &value)
{
    return QLatin1Char('<') + key + QLatin1Char('>') + value + QStringLiteral("</") + key + QLatin1Char('>');
}

void OpenBrowserPage(const QString &address, const QString &caption)
{
    // Without a host main window the request is dropped silently, with no hint.
    if (!HostMainWindow())
        return;
    SendHostMessage(MsgOpenBrowser(address, caption));
}

void OpenEmbeddedBrowser(const QString &address, const QString &caption)
{
    // The form opened before under this action is closed first, the new one is opened with the
    // address, and the caption message is sent last, after the form it renames exists.
    SendHostMessage(MsgCloseActiveForm(kBrowserAction));
    const QString parameter = TagElement(QStringLiteral("URLSTR"), address);
    // A short hint (300 ms, no OK button) is shown between closing the old form and opening the
    // new one.
    ShowTimedHint(QString::fromUtf8("将跳转到内嵌谷歌浏览器页签显示"), 300, false);
    SendHostMessage(MsgOpenFormByAction(kBrowserAction, parameter));
    SendHostMessage(MsgChangeActivePageCaption(kBrowserAction, caption));
}

bool OpenWithSystem(const QString &address)
{
    // QDesktopServices::openUrl returns false when no handler accepts the URL; only then is the
    // error hint shown.
    if (QDesktopServices::openUrl(QUrl(address)))
        return true;
    ShowTimedHint(QString::fromUtf8("查看病历有误"), 1000, false);
    return false;
}

QString SignOnToken()
{
    // The default "0" covers a missing file or key; the next line also turns an empty value
    // present in the file into "0".
    const QString token = ReadIniValue(hostDir() + QStringLiteral("LocalSet.ini"), QStringLiteral("LocalConfig"),
                                       QStringLiteral("TDYSSO_TOKEN"), QStringLiteral("0"));
    return token.isEmpty() ? QStringLiteral("0") : token;
}

void ViewMedicalRecord(const QString &flag, qint64 patientId)
{
    // The parameter is either "N" (off), "K" (dictionary configured) or a '|'-separated text whose
    // fields 1, 2 and 3, as SplitField counts them, are the base address, the opening mode and an
    // optional token.
    const QString info = GetSysParam(QStringLiteral("YJ_Medicalinfo"), QStringLiteral("N"));
    if (info == QLatin1String("N")) {
        ShowTimedHint(QString::fromUtf8("还未开通查看病历功能"), 1000, false);
        return;
    }
    const QString id = QString::number(patientId);
    // With "K" only flag "0" together with dictionary kind "2" opens anything; every other
    // combination returns without a hint.
    if (info == QLatin1String("K")) {
        const QString kind = GetDictName(QString::fromUtf8("电子病历与电子申请单配置"), QStringLiteral("MZDZBL_CJ"),
                                         QStringLiteral("0"))
                                 .trimmed();
        if (flag == QLatin1String("0") && kind == QLatin1String("2")) {
            const QString base = GetDictName(QString::fromUtf8("电子病历与电子申请单配置"), QStringLiteral("MZDZBL_URL"),
                                             QString())
                                     .trimmed();
            OpenWithSystem(base + QStringLiteral("/clini/") + id + QStringLiteral("?sysCode=S01"));
        }
        return;
    }
    const QString base = SplitField(info, QStringLiteral("|"), 1).trimmed();
    const QString mode = SplitField(info, QStringLiteral("|"), 2).trimmed();
    // without a base address there is nothing to open: not set up
    if (base.isEmpty()) {
        ShowTimedHint(QString::fromUtf8("还未开通查看病历功能"), 1000, false);
        return;
    }
    // Overview address used by modes 1, 2 and 3: the patient id, the operator's card number and
    // the department id are concatenated as they are.
    const QString overview = base + QStringLiteral("?patient_index_id=") + id
                           + QStringLiteral("&patient_index_type=id&staff=") + Session().operatorCardNo
                           + QStringLiteral("&dept=") + QString::number(Session().departmentId)
                           + QStringLiteral("&sys=his");
    if (mode == QLatin1String("1")) {
        OpenBrowserPage(overview, overviewCaption());
    } else if (mode == QLatin1String("2")) {
        OpenEmbeddedBrowser(overview, overviewCaption());
    } else if (mode == QLatin1String("3")) {
        OpenWithSystem(overview);
    } else if (mode == QLatin1String("4")) {
        // Mode 4 needs a real patient: a zero or negative id returns before any query, without a
        // hint.
        if (patientId <= 0)
            return;
        TQuery q;
        // No row leaves the identity empty, and the address is still opened with an empty
        // identifyId.
        DLLDM()->DbOpen(&q, QStringLiteral("select BRZJBH from BM_BRXXB0 a where BRID00=") + id);
        const QString identity = q.isEmpty() ? QString() : q.text(QStringLiteral("BRZJBH"));
        // A token in field 3 of the parameter takes precedence over the one in LocalSet.ini.
        QString token = SplitField(info, QStringLiteral("|"), 3);
        if (token.isEmpty())
            token = SignOnToken();
        // The key is the session's system code followed by _TDY_YID; a missing entry yields a
        // single space.
        const QString domain = GetDictName(QString::fromUtf8("集成平台关联配置"),
                                           Session().systemCode + QStringLiteral("_TDY_YID"), QStringLiteral(" "));
        OpenBrowserPage(base + QStringLiteral("?token=") + token + QStringLiteral("&readDomainId=") + domain
                            + QStringLiteral("&identifyId=") + identity,
                        overviewCaption());
    } else if (mode == QLatin1String("5")) {
        OpenEmbeddedBrowser(base + QStringLiteral("/clini/") + id + QStringLiteral("?sysCode=S01"), overviewCaption());
    } else {
        OpenWithSystem(base + id);
    }
}

}  // namespace mzpy
