/*
 * Notifies the dispensing machine through the platform gateway. LoadConfig reads the machine's
 * settings from a dictionary table. SendDispensed and SendIssued each build a tagged request with
 * an event id and a scene code, then pass it to CallHisService with the configured capacity and
 * timeout. Settings load lazily on the first send, and the last event id and answer lines stay
 * readable afterwards. Failed calls are logged for resend and shown on screen when asked.
 */
#include "DispensingMachine.h"

#include "HisServiceGateway.h"
#include "TagMessage.h"
#include "common/OutsideLibrary.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "db/OraConnection.h"
#include "host/uDLLDM.h"

namespace mzpy {

TgtBYJJKManager::TgtBYJJKManager(const QString &kind) : m_kind(kind), m_timeoutMs(OutsideTimeoutMs()) {}

void TgtBYJJKManager::LoadConfig()
{
    // Every setting goes back to its default first, so a reload drops values whose rows have since
    // gone.
    m_capacity = kDefaultCapacity;
    m_departments.clear();
    m_vendor.clear();
    m_outpatientOn = m_inpatientOn = m_showErrors = false;
    try {
        const oradb::ResultSet rs = Db().select(QStringLiteral("select * from BM_TYZD00 where ZDMC00='取药队列字典' "));
        const int code = rs.columnIndex(QStringLiteral("BH0000"));
        const int name = rs.columnIndex(QStringLiteral("MC0000"));
        for (const auto &row : rs.rows) {
            // Without either column no row is read and the defaults stay.
            if (code < 0 || name < 0)
                break;
            // Keys are compared trimmed and upper-cased; values are only trimmed.
            const QString key = AsciiUpper(TrimBlanks(oradb::valueText(row.value(code))));
            const QString value = TrimBlanks(oradb::valueText(row.value(name)));
            if (key == QLatin1String("DSFBYJK_MZ")) {
                m_outpatientOn = value == QLatin1String("1");
            } else if (key == QLatin1String("DSFBYJK_ZY")) {
                m_inpatientOn = value == QLatin1String("1");
            } else if (key == QLatin1String("OUTPARASPACE")) {
                bool ok = false;
                const qlonglong n = value.toLongLong(&ok);
                // Non-numeric text leaves the capacity as it was; a number outside 0..16777216
                // gives the default, e.g. "2048" gives 2048 while "-5" gives 1024000.
                if (ok)
                    m_capacity = (n < 0 || n > 16777216) ? kDefaultCapacity : int(n);
            } else if (key == QLatin1String("DSFBYJK_YFBMBH")) {
                m_departments = value;
            } else if (key == QLatin1String("DSFBYJK_CJBM00")) {
                m_vendor = value;
            } else if (key == QLatin1String("DSBBYJK_SFXSCWXX")) {
                m_showErrors = value == QLatin1String("1");
            }
        }
    } catch (const oradb::DbError &e) {
        // A read failure keeps the defaults and is only logged; m_loaded is still set below, so
        // later sends do not retry the read.
        WriteUndelivered(QStringLiteral("摆药机接口"), QString(), QStringLiteral("读取配置失败:") + e.message(), QString());
    }
    // Capacity drops to 0 unless this manager's kind has its side switched on: kind "0" needs
    // DSFBYJK_MZ = 1, kind "1" needs DSFBYJK_ZY = 1.
    if (!((m_kind == QLatin1String("0") && m_outpatientOn) || (m_kind == QLatin1String("1") && m_inpatientOn)))
        m_capacity = 0;
    m_answerLines.clear();
    m_loaded = true;
}

bool TgtBYJJKManager::IsEnabled()
{
    if (!m_loaded)
        LoadConfig();
    return m_outpatientOn;
}

int TgtBYJJKManager::SendDispensed(const QString &patientId, const QString &serial, bool showErrors,
                                   const QString &window)
{
    return send(QStringLiteral("MZPY_ALPY_0001"), QStringLiteral("03"), patientId, serial, showErrors, window);
}

int TgtBYJJKManager::SendIssued(const QString &patientId, const QString &serial, bool showErrors,
                                const QString &window)
{
    return send(QStringLiteral("MZPY_ALPY_0002"), QStringLiteral("04"), patientId, serial, showErrors, window);
}

int TgtBYJJKManager::send(const QString &eventId, const QString &scene, const QString &patientId,
                          const QString &serial, bool showErrors, const QString &window)
{
    if (!m_loaded)
        LoadConfig();
    m_eventId = eventId;
    m_answerLines.clear();
    QString request;
    AppendTag(request, QStringLiteral("eventid"), eventId);
    AppendTag(request, QStringLiteral("CJBM00"), m_vendor);
    AppendTag(request, QStringLiteral("JKCJBM"), scene);
    AppendTag(request, QStringLiteral("BRID00"), patientId);
    AppendTag(request, QStringLiteral("CFLSH0"), serial);
    AppendTag(request, QStringLiteral("YFBMBH"), m_pharmacy);
    AppendTag(request, QStringLiteral("FYCKBH"), window);
    AppendTag(request, QStringLiteral("CZY000"), QString::number(Session().operatorId));
    AppendTag(request, QStringLiteral("CZYXM0"), Session().operatorName);
    const HisServiceCall call = CallHisService(request, m_capacity, true, QStringLiteral("BYJJK"), m_timeoutMs);
    // The answer is kept on success, and on failure only when the gateway returned some text.
    if (call.result >= 0 || !call.answer.isEmpty())
        m_answerLines << call.answer;
    if (call.result < 0) {
        // The full request goes to the undelivered log under the event id; a message shows if
        // either the caller or the dictionary setting asks for it.
        WriteUndelivered(QStringLiteral("摆药机接口"), eventId, call.errorText, request);
        if (showErrors || m_showErrors)
            ShowInfoDetail(call.errorText, call.errorText);
    }
    // The gateway's result code is returned as is; a negative value means the call failed.
    return call.result;
}

}  // namespace mzpy
