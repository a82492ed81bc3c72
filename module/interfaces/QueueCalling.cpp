/*
 * Drives the queue-calling screens through one platform gateway named "排队叫号接口". The vendor code is
 * read once from BM_TYZD00 at construction. Each call sets its event id, rebuilds the request from
 * the session and its arguments, and sends it through send, which shows the platform's answer text
 * when the call fails.
 */
#include "QueueCalling.h"

#include "TagMessage.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "db/OraConnection.h"
#include "host/uDLLDM.h"

namespace mzpy {

// The gateway gets an empty log folder.
TgtPDJHJKManager::TgtPDJHJKManager() : m_gateway(QString())
{
    m_gateway.SetInterfaceName(QStringLiteral("排队叫号接口"));
    try {
        const oradb::ResultSet rs =
            Db().select(QStringLiteral("select * from BM_TYZD00 where ZDMC00='排队叫号通用接口参数配置' "));
        // Columns are looked up by name. If either column is missing, no row matches and the
        // vendor stays empty.
        const int code = rs.columnIndex(QStringLiteral("BH0000"));
        const int name = rs.columnIndex(QStringLiteral("MC0000"));
        // The code is compared trimmed and in upper case, so " pdjhjk_cjbm " matches; if several
        // rows match, the last one wins.
        for (const auto &row : rs.rows)
            if (code >= 0 && name >= 0
                && AsciiUpper(TrimBlanks(oradb::valueText(row.value(code)))) == QLatin1String("PDJHJK_CJBM"))
                m_vendor = TrimBlanks(oradb::valueText(row.value(name)));
    } catch (const oradb::DbError &e) {
        // A database error does not stop construction. It is written to the undelivered log with
        // an empty request, and the vendor stays empty.
        WriteUndelivered(QStringLiteral("排队叫号接口"), QString(), QStringLiteral("读取配置失败:") + e.message(), QString());
    }
}

bool TgtPDJHJKManager::PushWaitingList(const QString &window, const QString &firstDay, const QString &lastDay)
{
    m_gateway.SetEventId(QStringLiteral("PDJH_WaitingList"));
    // The request is cleared before any Append, so nothing from an earlier call is sent again.
    m_gateway.ClearRequest();
    const QString ip =
        DLLDM() ? DLLDM()->DbValue(QStringLiteral("select nvl(sys_context('userenv', 'ip_address'),'127.0.0.1') from dual"))
                : QStringLiteral("-1");
    m_gateway.Append(QStringLiteral("CJBM00"), m_vendor);
    // The waiting-list push always sends scene "01", whereas Shout takes its scene from the
    // caller.
    m_gateway.Append(QStringLiteral("JKCJBM"), QStringLiteral("01"));
    m_gateway.Append(QStringLiteral("FYCKBH"), window);
    m_gateway.Append(QStringLiteral("CZYXKH"), Session().operatorCardNo);
    m_gateway.Append(QStringLiteral("CZYXM0"), Session().operatorName);
    m_gateway.Append(QStringLiteral("IP0000"), ip);
    m_gateway.Append(QStringLiteral("KSBH00"), QString::number(Session().departmentId));
    m_gateway.Append(QStringLiteral("KSMC00"), Session().departmentName);
    m_gateway.Append(QStringLiteral("KSPHRQ"), firstDay);
    m_gateway.Append(QStringLiteral("JSPHRQ"), lastDay);
    return send(QStringLiteral("推送排队叫号接口串失败!"));
}

bool TgtPDJHJKManager::Shout(const QString &window, const QString &serial, const QString &scene)
{
    m_gateway.SetEventId(QStringLiteral("PDJH_Shout"));
    m_gateway.ClearRequest();
    m_gateway.Append(QStringLiteral("CJBM00"), m_vendor);
    m_gateway.Append(QStringLiteral("JKCJBM"), scene);
    m_gateway.Append(QStringLiteral("FYCKBH"), window);
    m_gateway.Append(QStringLiteral("CZYXKH"), Session().operatorCardNo);
    m_gateway.Append(QStringLiteral("CZYXM0"), Session().operatorName);
    m_gateway.Append(QStringLiteral("CFLSH0"), serial);
    return send(QStringLiteral("呼叫失败!"));
}

bool TgtPDJHJKManager::send(const QString &failureText)
{
    // Send(false) suppresses the gateway's own error display, so the user sees only the single
    // prompt built below.
    if (m_gateway.Send(false))
        return true;
    ShowErrorDetail(failureText, QStringLiteral("通用平台返回信息:") + m_gateway.AnswerBufferText());
    return false;
}

}  // namespace mzpy
