/*
 * Pushes dispensing events to outside receivers. TgtFYXXManage sends the patient's name, card
 * number and a database-built payload through the service gateway after a dispensing step.
 * ReportSharedPharmacyDispenser tells the shared pharmacy who dispensed a prescription and checks
 * the JSON code in the answer. PushWriteOff posts a database-built JSON body over HTTP to a
 * configured address and waits for the answer. Each path reads its data by prescription serial and
 * writes failures to the undelivered log or the interface log.
 */
#include "DispensingPush.h"

#include "TagMessage.h"
#include "common/Log.h"
#include "common/Session.h"
#include "db/OraConnection.h"
#include "host/TransactionRule.h"
#include "host/uDLLDM.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>

namespace mzpy {

namespace {

QString value(const QString &sql, const QString &serial)
{
    // Gives empty text when there is no data module, so pushes then go out with empty fields
    // instead of failing.
    return DLLDM() ? DLLDM()->DbValueParams(sql, {{QStringLiteral("CFLSH0"), serial}}) : QString();
}

// The receivers answer in UTF-8 or in GBK.
QString answerText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    // Strict UTF-8 comes first; any invalid sequence makes the whole answer decode as GBK instead.
    if (!utf8.hasError())
        return text;
    QStringDecoder gbk("GBK");
    return gbk.decode(bytes);
}

}  // namespace

TgtFYXXManage::TgtFYXXManage() : m_gateway(QStringLiteral("发药信息推送接口"))
{
    m_gateway.SetInterfaceName(QStringLiteral("发药信息推送接口"));
    // Nothing of this dictionary steers the pushes yet; it is read as the
    // manager's configuration so a broken table shows at the opening.
    try {
        // The rows are discarded; only a failing read leaves a trace, in the interface log.
        Db().select(QStringLiteral("select * from BM_TYZD00 where ZDMC00='发药信息推送接口配置' "));
    } catch (const oradb::DbError &e) {
        WriteInterfaceLog(QStringLiteral("发药信息推送接口"), QStringLiteral("读取配置失败:") + e.message());
    }
}

void TgtFYXXManage::OnDispenseDone(const QString &operation, const QString &serial)
{
    // Only operation "2" leads to a push; every other operation returns at once.
    if (operation != QLatin1String("2"))
        return;
    // A database function decides per prescription; any answer but "1", including an empty one,
    // skips the push.
    if (value(QStringLiteral(" select SF_PY_JK_SFXXTS( :CFLSH0 ) from dual "), serial) != QLatin1String("1"))
        return;
    PushDispenseInfo(serial);
}

bool TgtFYXXManage::PushDispenseInfo(const QString &serial)
{
    const QString name = value(QStringLiteral(" select A.BRXM00 from YF_MZCF00 A where A.CFLSH0 = :CFLSH0 "), serial);
    // Only card rows with ZT0000 = '1' count; with no such row the card number goes out empty.
    const QString card = value(QStringLiteral(" SELECT B.KMH000 FROM YF_MZCF00 A,IC_YHXX00 B where A.BRID00 = B.BRID00 "
                                              "and B.ZT0000 = '1' and A.CFLSH0 = :CFLSH0 "),
                               serial);
    m_gateway.SetLog(true);
    m_gateway.SetEventId(QStringLiteral("YF_ZY_QYXX"));
    m_gateway.ClearRequest();
    m_gateway.Append(QStringLiteral("BRXM00"), name);
    m_gateway.Append(QStringLiteral("KMH000"), card);
    m_gateway.Append(QStringLiteral("DATA00"), value(QStringLiteral("select SF_PY_JK_ZYXXTS( :CFLSH0 ) from dual"), serial));
    m_gateway.Append(QStringLiteral("recvTimeout"), QStringLiteral("30"));
    m_gateway.Append(QStringLiteral("sendTimeout"), QStringLiteral("30"));
    m_gateway.Append(QStringLiteral("connTimeout"), QStringLiteral("30"));
    // The gateway's Send result is returned, though OnDispenseDone does not look at it.
    return m_gateway.Send(false);
}

bool ReportSharedPharmacyDispenser(const QString &serial)
{
    QString id, hospital;
    try {
        const oradb::ResultSet rs =
            Db().select(QStringLiteral(" select BASEPSCRIPTID,DrHospitalCode from YF_GXMZCF where CFLSH0 = :CFLSH0 "),
                        {{QStringLiteral("CFLSH0"), serial}});
        // With no row, or after a database error swallowed below, the report still goes out with
        // an empty id and hospital.
        if (!rs.rows.isEmpty()) {
            id = oradb::valueText(rs.rows[0].value(0));
            hospital = oradb::valueText(rs.rows[0].value(1));
        }
    } catch (const oradb::DbError &) {
    }
    TBaseHisServiceInteface gateway(QStringLiteral("共享药房推送日志"));
    gateway.SetInterfaceName(QStringLiteral("共享药房推送"));
    gateway.SetEventId(QStringLiteral("SAVESJFYR"));
    gateway.ClearRequest();
    gateway.Append(QStringLiteral("CFLSH0"), id);
    gateway.Append(QStringLiteral("YYID00"), hospital);
    gateway.Append(QStringLiteral("SJFYR"), Session().operatorName);
    gateway.Append(QStringLiteral("URL000"),
                   TrimBlanks(GetDictName(QStringLiteral("共享药房参数设置"), QStringLiteral("service_address"), QString())));
    if (!gateway.Send(false))
        return false;
    // The payload tag of the answer holds JSON whose data member may be an object or a string that
    // itself holds JSON; both forms end up in inner.
    const QString payload = ReadTag(gateway.AnswerText(), QStringLiteral("payload"));
    const QJsonValue data = QJsonDocument::fromJson(payload.toUtf8()).object().value(QStringLiteral("data"));
    const QJsonObject inner = data.isObject() ? data.toObject()
                                              : QJsonDocument::fromJson(data.toString().toUtf8()).object();
    // toVariant().toString() accepts a code given as the number 1 or as the text "1"; an
    // unparsable payload gives an empty code, which counts as a failure.
    const QString code = inner.value(QStringLiteral("code")).toVariant().toString();
    if (code == QLatin1String("1"))
        return true;
    WriteUndelivered(QStringLiteral("共享药房推送"), QStringLiteral("SAVESJFYR"),
                     QStringLiteral("code:") + code + QLatin1Char(' ') + inner.value(QStringLiteral("msg")).toString(),
                     gateway.LastRequest());
    return false;
}

void PushWriteOff(const QString &patientId, const QString &serial)
{
    const QString folder = QStringLiteral("药品核销接口");
    const QString body = DLLDM() ? DLLDM()->DbValueParams(QStringLiteral(" select SF_PY_YPHXJK_JSON(:PBRID00,:PCFLSH0) from dual"),
                                                          {{QStringLiteral("PBRID00"), patientId},
                                                           {QStringLiteral("PCFLSH0"), serial}})
                                 : QString();
    const QString address =
        TrimBlanks(GetDictName(QStringLiteral("药品核销接口配置"), QStringLiteral("ServerAdder"), QString()));
    // A blank line and then the body open this push's log entry; done closes it with the answer
    // and a line of 104 asterisks.
    WriteNamedLog(QString(), folder);
    WriteNamedLog(QStringLiteral("推送的JSON串:") + body, folder);
    auto done = [&](const QString &answer) {
        WriteNamedLog(QStringLiteral("接口返回消息:") + answer, folder);
        WriteLog(QString(104, QLatin1Char('*')));
    };
    // Without an address nothing is sent; the push is logged as not configured and its body is
    // kept for resend.
    if (address.isEmpty()) {
        done(QStringLiteral("药品核销接口地址未配置"));
        WriteUndelivered(QStringLiteral("药品核销接口"), QString(), QStringLiteral("药品核销接口地址未配置"), body);
        return;
    }
    EnterOutsideCall(QStringLiteral("药品核销"));

    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(address)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // Redirects are followed only when they do not drop to a less safe scheme, e.g. never from
    // https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // A transfer that stalls for 5000 ms is aborted, which ends the wait below with an error.
    request.setTransferTimeout(5000);
    QNetworkReply *reply = manager.post(request, body.toUtf8());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Checking isFinished first avoids waiting for a finished signal that has already been sent;
    // user input stays blocked while waiting.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    const QByteArray answer = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    // Everything needed is read out first, and the reply is deleted while its manager, a local,
    // still exists.
    delete reply;
    // A 2xx status counts as delivered, and only the answer is logged.
    if (status >= 200 && status < 300) {
        done(answerText(answer));
        return;
    }
    // With an HTTP status, e.g. 500, the reason is "HTTP 500 " followed by the body; with no
    // status, a cancel or timeout gives the timeout text, and anything else gives Qt's error
    // string.
    const QString reason = status > 0 ? QStringLiteral("HTTP ") + QString::number(status) + QLatin1Char(' ') + answerText(answer)
                         : error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError
                             ? QStringLiteral("应答超时(5000毫秒)")
                             : errorText;
    done(reason);
    // A failed push keeps the address, the reason and the body for a resend.
    WriteUndelivered(QStringLiteral("药品核销接口"), address, reason, body);
}

}  // namespace mzpy
