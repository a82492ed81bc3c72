/*
 * Sends outpatient prescriptions to a rational drug use check by one of two paths. For
 * CRMS_UI.dll, ReviewBaseText and ReviewDetailsText read the prescription's review row and the
 * patient's same-day prescriptions from the database and build the texts. CrmsUiCall logs on once
 * (type 1) before any type other than log-off, keeping that state in Module().drugReviewStarted
 * until LogOff clears it. For the web service, THlyyService::Review has the database build the
 * content, posts it, and turns the answer into a problem text with HlyyProblemText.
 * ReviewPrescriptionCommand picks the path by mode and then records the level and the reviewer in
 * YF_MZCF00.
 */
#include "DrugReview.h"

#include "WebExchange.h"

#include "common/Codec.h"
#include "common/Log.h"
#include "common/OutsideLibrary.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "db/OraConnection.h"
#include "host/ModuleState.h"
#include "host/TransactionRule.h"
#include "host/uDLLDM.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <stdexcept>

namespace mzpy {

namespace {

const char *const kLibrary = "CRMS_UI.dll";
QString logFolder() { return QStringLiteral("合理用药"); }

using CrmsUiEntry = qint32 (*)(qint32 type, const char *base, const char *details, qint32 *out);

// The base text is built by concatenation: its values are escaped so that a
// name with "&" or "<" keeps the text well formed.
QString esc(const QString &value)
{
    // Only &, <, > and the double quote are replaced, so "A&B" becomes "A&amp;B"; every other
    // character, the apostrophe included, is copied unchanged.
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

QString hospCode()
{
    // Both base texts take the hospital code from system parameter YS_HLYYHOSCODE and pass it
    // through esc.
    return GetSysParam(QStringLiteral("YS_HLYYHOSCODE"), QStringLiteral("40"));
}

// A field of a row by name ("" when the row or the column is missing).
QString field(const oradb::ResultSet &rs, int row, const char *name)
{
    // The column is looked up by name on each call. A column the query did not return gives -1,
    // and an out-of-range row (such as row 0 of an empty result) is rejected the same way, so both
    // yield an empty string instead of failing.
    const int c = rs.columnIndex(QLatin1String(name));
    if (row < 0 || row >= rs.rows.size() || c < 0)
        return QString();
    return oradb::valueText(rs.rows[row].value(c));
}

// One row per prescription serial: the view row, plus the doctor's ZYJSZC, a treat_type chosen by
// a case expression on the registration's lbbh00, the patient's id and record numbers, and the
// first active card with a label chosen by KLDH00 and the card number's length. The outer join on
// bm_brxxb0 keeps the row when the patient has no entry there, leaving BRZJBH and BRBLH0 empty.
const QString kReviewSql = QStringLiteral(
    "select a.*,(select ZYJSZC from bm_ygbm00 where ygbh00=a.YSGZH0) as ZYJSZC,(select case when lbbh00 in (2,4,6,8) "
    "then 200 when lbbh00 in (9) then 102 else 100 end from sf_brxxb0 where GHID00=a.GHID00) as treat_type,b.BRZJBH,"
    "b.BRBLH0,(select KMH000 from IC_YHXX00 where BRID00=a.BRID00 and ZT0000='1' and rownum=1) as KMH000, (select case "
    "when (KLDH00='YB-SBK') and (length(KMH000)=9) then '社保卡' when (KLDH00='YB-SBK') and (length(KMH000)<>9) then "
    "'医保卡' else '其他' end from ic_yhxx00 where brid00=a.BRID00 and ZT0000='1' and rownum=1) as CARD_TYPE  from "
    "VW_PY_CFCX00 a,bm_brxxb0 b where a.CFLSH0=:CFLSH0 and a.brid00=b.brid00(+)");

oradb::ResultSet reviewRow(const QString &serial)
{
    // ReviewBaseText and ReviewDetailsText each run this query separately, and each reads only row
    // 0.
    return Db().select(kReviewSql, {{QStringLiteral("CFLSH0"), serial}});
}

// The library call itself. abortOnLoadError: the user's action ends at a
// library the loader refuses (else the error is only shown).
int callLibrary(int type, const QByteArray &base, const QByteArray &details, bool abortOnLoadError)
{
    OutsideCall call;
    call.library = QString::fromLatin1(kLibrary);
    call.entry = "CRMS_UI";
    call.party = QStringLiteral("合理用药");
    call.logFolder = logFolder();
    call.thread = OutsideThread::Window;  // the library shows windows of its own
    // The lambda receives the resolved entry point and returns the function's return value as a
    // QVariant; the out parameter the function fills is discarded.
    const OutsideResult r = CallOutsideLibrary(call, [type, base, details](QFunctionPointer f) {
        qint32 out = 0;
        return QVariant(int(reinterpret_cast<CrmsUiEntry>(f)(type, base.constData(), details.constData(), &out)));
    });
    const QString name = QStringLiteral("CRMS_UI(") + QString::number(type) + QLatin1Char(')');
    switch (r.outcome) {
    case OutsideOutcome::Returned:
        // Every returned value is logged under the call's name before it goes back, so a type 6
        // call returning 3 logs "CRMS_UI(6) 返回 3".
        WriteInterfaceLog(logFolder(), name + QStringLiteral(" 返回 ") + QString::number(r.value.toInt()));
        return r.value.toInt();
    case OutsideOutcome::Missing:
        // A missing entry is told apart from an absent file: with no file the call quietly yields
        // -1, while a file that is present but cannot resolve the entry throws.
        if (!QFileInfo::exists(OutsideLibraryPath(call.library)))
            return -1;
        throw std::runtime_error((name + QLatin1Char(':') + r.errorText).toStdString());
    case OutsideOutcome::LoadError: {
        const QString text = QStringLiteral("不能加载CRMS_UI.dll，请拷贝该文件到应用程序目录下！");
        // With abortOnLoadError false, only ShowError runs and -1 is returned.
        if (abortOnLoadError)
            ShowErrorAbort(text);
        ShowError(text);
        return -1;
    }
    default:
        // Any other outcome, such as an error raised inside the call, reaches the caller as
        // std::runtime_error carrying the call's name.
        throw std::runtime_error((name + QStringLiteral("调用失败:") + r.errorText).toStdString());
    }
}

}  // namespace

// ------------------------------------------------------------------ texts

QString DashedDate(const QString &value)
{
    // A value that already contains a dash is treated as formatted and returned untouched.
    if (value.contains(QLatin1Char('-')))
        return value;
    static const QRegularExpression eightDigits(QStringLiteral("^[0-9]{8}$"));
    if (!eightDigits.match(value).hasMatch())
        return value;  // empty, or not a date we can cut: sent as it is
    // For example, "12345678" becomes "1234-56-78", while "1234567" fails the eight-digit match
    // and is returned as it is.
    return value.left(4) + QLatin1Char('-') + value.mid(4, 2) + QLatin1Char('-') + value.mid(6, 2);
}

QString DefaultBaseText(bool logOff)
{
    // The operator id serves as the doctor code; the department name and the doctor name stay
    // empty in this text.
    const QString op = QString::number(Session().operatorId);
    // The ZYJSZC lookup runs only for a text that is not a log-off and only when DLLDM() exists;
    // nvl turns a null ZYJSZC into 0.
    const QString title =
        logOff ? QString()
               : (DLLDM() ? DLLDM()->DbValueParams(QStringLiteral("select nvl(ZYJSZC,0) from bm_ygbm00 where ygbh00=:YBGH00"),
                                                   {{QStringLiteral("YBGH00"), op}})
                          : QString());
    // The text is built by concatenation: only the hospital code and the title go through esc,
    // while the department id is a number.
    return QStringLiteral("<base_xml><source>HIS</source><hosp_code>") + esc(hospCode())
         + QStringLiteral("</hosp_code><dept_code>") + QString::number(Session().departmentId)
         + QStringLiteral("</dept_code> ") + QStringLiteral("<dept_name></dept_name><doct><code>") + op
         + QStringLiteral("</code><name></name><type>") + esc(title)
         + QStringLiteral("</type><type_name></type_name ></doct></base_xml>");
}

QString ReviewBaseText(const QString &serial)
{
    // With no review row for the serial, field returns empty strings, so the text keeps all its
    // elements with empty values.
    const oradb::ResultSet rs = reviewRow(serial);
    auto f = [&rs](const char *name) { return esc(field(rs, 0, name)); };
    return QStringLiteral("<base_xml><source>HIS</source><hosp_code>") + esc(hospCode())
         + QStringLiteral("</hosp_code><dept_code>") + f("GHKS00") + QStringLiteral("</dept_code>")
         + QStringLiteral("<dept_name>") + f("KDKS00") + QStringLiteral("</dept_name><doct><code>") + f("YSGZH0")
         + QStringLiteral("</code><name>") + f("KDYS00") + QStringLiteral("</name><type>") + f("ZYJSZC")
         + QStringLiteral("</type><type_name></type_name ></doct></base_xml>");
}

QByteArray ReviewDetailsText(const QString &serial)
{
    // Apart from the review row, the diagnoses, prescriptions and medicines are read by the
    // patient BRID00 and entry date SRRQ00 taken from that row.
    oradb::Connection &db = Db();
    const oradb::ResultSet rv = reviewRow(serial);
    auto r = [&rv](const char *name) { return field(rv, 0, name); };
    const QString patient = r("BRID00");
    const QString entryDate = r("SRRQ00");

    QString text;
    QXmlStreamWriter w(&text);
    // With auto-formatting off, no indentation or line breaks are written; the CRLF removal at the
    // end clears any that remain.
    w.setAutoFormatting(false);
    // The declaration the document is created with (version 1.0, GB18030)
    // is removed again afterwards: it is never written.
    w.writeStartElement(QStringLiteral("details_xml"));
    // his_time is the database server's clock formatted as YYYY-MM-DD HH24:MI:SS, not the
    // workstation's.
    w.writeTextElement(QStringLiteral("his_time"),
                       DLLDM()->DbValue(QStringLiteral("SELECT To_Char(SYSDATE, '") + QStringLiteral("YYYY-MM-DD HH24:MI:SS")
                                        + QStringLiteral("') OraSysDate ") + QStringLiteral("FROM DUAL")));
    w.writeTextElement(QStringLiteral("hosp_flag"), QStringLiteral("op"));
    w.writeTextElement(QStringLiteral("treat_type"), r("treat_type"));
    w.writeTextElement(QStringLiteral("treat_code"), r("GHH000"));
    w.writeTextElement(QStringLiteral("bed_no"), QString());
    // The diagnoses are written inside patient, which is only closed after diagnose_data.
    w.writeStartElement(QStringLiteral("patient"));
    w.writeTextElement(QStringLiteral("name"), r("BRXM00"));
    w.writeTextElement(QStringLiteral("sex"), r("XB0000"));
    w.writeTextElement(QStringLiteral("birth"), DashedDate(r("CSRQ00")));
    w.writeTextElement(QStringLiteral("weight"), QString());
    w.writeTextElement(QStringLiteral("height"), QString());
    w.writeTextElement(QStringLiteral("id_card"), r("BRZJBH"));
    w.writeTextElement(QStringLiteral("medical_record"), r("BRBLH0"));
    w.writeTextElement(QStringLiteral("card_type"), r("CARD_TYPE"));
    w.writeTextElement(QStringLiteral("card_code"), r("KMH000"));
    w.writeTextElement(QStringLiteral("pregnant_unit"), QString());
    w.writeTextElement(QStringLiteral("pregnant"), QString());
    // One allergic entry with empty type, name and code is always written; no allergy data is
    // read.
    w.writeStartElement(QStringLiteral("allergic_data"));
    w.writeStartElement(QStringLiteral("allergic"));
    for (const char *e : {"type", "name", "code"})
        w.writeTextElement(QLatin1String(e), QString());
    w.writeEndElement();
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("diagnose_data"));
    // Diagnoses come from every prescription of the patient on the entry date with CFZT00 0, 1 or
    // 2, joined through GHID00. decode gives type 2 for SFXYZD '1' and 0 otherwise.
    const oradb::ResultSet dx = db.select(
        QStringLiteral("select a.*,decode(SFXYZD,'1',2,0) as diagnose_type from ys_brzdxx a,yf_mzcf00 b where "
                       "b.brid00=:BRID00 and b.SRRQ00=:SRRQ00 and a.GHID00=b.GHID00 and b.CFZT00 in ('0','1','2')"),
        {{QStringLiteral("BRID00"), patient}, {QStringLiteral("SRRQ00"), entryDate}});
    // qMax(1, ...) writes at least one diagnose element: with no rows, row 0 is out of range and
    // field fills type, name and code with empty strings.
    for (int i = 0; i < qMax(1, int(dx.rows.size())); ++i) {
        w.writeStartElement(QStringLiteral("diagnose"));
        w.writeTextElement(QStringLiteral("type"), field(dx, i, "diagnose_type"));
        w.writeTextElement(QStringLiteral("name"), field(dx, i, "ZDMC00"));
        w.writeTextElement(QStringLiteral("code"), field(dx, i, "ICD900"));
        w.writeEndElement();
    }
    w.writeEndElement();  // diagnose_data
    w.writeEndElement();  // patient

    w.writeStartElement(QStringLiteral("prescription_data"));
    // The patient's prescriptions of the review row's entry date: SRRQ00,
    // which every prescription has (its issue date is empty until issued).
    const oradb::ResultSet pres = db.select(
        QStringLiteral("select a.CFLSH0,a.SRRQ00,a.SRSJ00 from yf_mzcf00 a where BRID00=:BRID00 and SRRQ00=:SRRQ00 and "
                       "CFZT00 in ('0','1','2')  and Exists (select 1 from yf_mzcfmx where cflsh0=a.cflsh0 and cxbz00='Z')"),
        {{QStringLiteral("BRID00"), patient}, {QStringLiteral("SRRQ00"), entryDate}});
    // Every prescription gets is_current 1, not only the one under review; an empty result leaves
    // prescription_data without children.
    for (int p = 0; p < pres.rows.size(); ++p) {
        const QString id = field(pres, p, "CFLSH0");
        w.writeStartElement(QStringLiteral("prescription"));
        w.writeTextElement(QStringLiteral("id"), id);
        w.writeTextElement(QStringLiteral("reason"), QString());
        w.writeTextElement(QStringLiteral("is_current"), QStringLiteral("1"));
        w.writeTextElement(QStringLiteral("pres_type"), QString());
        w.writeTextElement(QStringLiteral("pres_time"),
                           DashedDate(field(pres, p, "SRRQ00")) + QLatin1Char(' ') + field(pres, p, "SRSJ00"));
        w.writeStartElement(QStringLiteral("medicine_data"));
        // Only lines with cxbz00 'Z' are sent, the same condition that admitted the prescription.
        // Frequency and administration codes are matched by name in bm_pc0000 and bm_ypyf00,
        // taking the first match. medicine_days falls back from YYSJ00 to SF_SF_GETYYTS and then
        // to '1'.
        const oradb::ResultSet med = db.select(
            QStringLiteral("select (select PCID00 from bm_pc0000 where PCMC00=a.PCMC00 and rownum=1) as FREQ_CODE,(select "
                           "YFID00 from bm_ypyf00 where YPYFMC=a.YPYFMC and rownum=1) as ADMIN_CODE, "
                           "nvl(a.YYSJ00,nvl(SF_SF_GETYYTS(a.CFID00,b.ZYTS00),'1')) as medicine_days, c.PZWH00,a.* "
                           "from yf_mzcfmx a,yf_mzcf00 b,bm_yd0000 c where a.cflsh0=:CFLSH0 and a.CFLSH0=b.CFLSH0 "
                           "and a.YPNM00=c.YPNM00 and a.cxbz00='Z' "),
            {{QStringLiteral("CFLSH0"), id}});
        for (int m = 0; m < med.rows.size(); ++m) {
            w.writeStartElement(QStringLiteral("medicine"));
            // Each pair maps an element to a column; a null column writes the element empty, so
            // every medicine carries all fourteen elements in this order.
            const std::pair<const char *, const char *> items[] = {
                {"name", "YPMC00"},   {"his_code", "YPNM00"},   {"insur_code", nullptr}, {"approval", "PZWH00"},
                {"spec", "YPGG00"},   {"group", "ZB0000"},      {"reason", nullptr},     {"dose_unit", "JLDW00"},
                {"dose", "CSL000"},   {"freq", "FREQ_CODE"},    {"administer", "ADMIN_CODE"},
                {"begin_time", nullptr}, {"end_time", nullptr}, {"days", "medicine_days"}};
            for (const auto &it : items)
                w.writeTextElement(QLatin1String(it.first), it.second ? field(med, m, it.second) : QString());
            w.writeEndElement();
        }
        w.writeEndElement();  // medicine_data
        w.writeEndElement();  // prescription
    }
    w.writeEndElement();  // prescription_data
    w.writeEndElement();  // details_xml

    text.remove(QStringLiteral("\r\n"));
    // The root was written without attributes, so is_upload="0" is added afterwards by replacing
    // the opening tag exactly as the writer emitted it.
    text.replace(QStringLiteral("<details_xml>"), QStringLiteral("<details_xml is_upload=\"0\">"));
    // The details go out as GB18030 bytes, while CrmsUiCall encodes the base text as GBK.
    return toGb18030(text);
}

// ------------------------------------------------------------------ library

int CrmsUiCall(int type, const QString &base, const QByteArray &details)
{
    // The base text is encoded once and reused for both the log-on and the requested call.
    const QByteArray baseBytes = toGbk(base);
    // Log-off (type 2) never triggers a log-on. Once drugReviewStarted is set, no later call logs
    // on again until LogOff clears it.
    if (type != 2 && !Module().drugReviewStarted) {
        // Log on once: with the base text of the call that follows.
        if (!QFileInfo::exists(OutsideLibraryPath(QString::fromLatin1(kLibrary))))
            return -1;
        const int logOn = callLibrary(1, baseBytes, QByteArrayLiteral("<details_xml><doct_pwd></doct_pwd></details_xml>"),
                                      true);
        // The flag is set whatever the log-on returned; a non-zero result is only logged and the
        // requested call goes ahead. If callLibrary throws, this line is not reached and the flag
        // stays unset.
        Module().drugReviewStarted = true;
        if (logOn != 0)
            WriteInterfaceLog(logFolder(), QStringLiteral("登录合理用药系统返回 ") + QString::number(logOn));
    }
    return callLibrary(type, baseBytes, details, true);
}

int ReviewPrescription(const QString &patientId, const QString &serial)
{
    Q_UNUSED(patientId);  // the texts come from the prescription's own row
    const QString base = ReviewBaseText(serial);
    const QByteArray details = ReviewDetailsText(serial);
    // Type 6 returns the warning level that ReviewPrescriptionCommand stores in TSYS00.
    return CrmsUiCall(6, base, details);
}

int ShowDrugInstructions(const QString &drugCode, const QString &drugName)
{
    // Only the drug code and name are escaped; hosp_flag op marks the request as outpatient, as in
    // the details document.
    const QString details = QStringLiteral("<details_xml><hosp_flag>") + QStringLiteral("op")
                          + QStringLiteral("</hosp_flag><medicine><his_code>") + esc(drugCode)
                          + QStringLiteral("</his_code><his_name>") + esc(drugName)
                          + QStringLiteral("</his_name></medicine></details_xml>");
    // The default base text includes the doctor title, and going through CrmsUiCall means a log-on
    // may happen first.
    return CrmsUiCall(5, DefaultBaseText(false), toGb18030(details));
}

int LogOff()
{
    // The flag is cleared before the call, so even a failed log-off makes the next CrmsUiCall log
    // on again.
    Module().drugReviewStarted = false;
    try {
        // abortOnLoadError is false here, so a refused library only reaches ShowError.
        return callLibrary(2, toGbk(DefaultBaseText(true)),
                           QByteArrayLiteral("<details_xml><details_info></details_info></details_xml>"), false);
    } catch (const std::exception &e) {
        WriteInterfaceLog(logFolder(), QStringLiteral("退出合理用药系统失败:") + QString::fromUtf8(e.what()));
    }
    // This is reached only after an exception; a returned value goes back directly.
    return -1;
}

// ------------------------------------------------------------------ hlyy

THlyyService::THlyyService(const QStringList &params) : m_params(params) {}

HlyyOutcome THlyyService::Review()
{
    // out starts with ok false. Every failure path returns it through fail, which sets error and
    // logs the reason.
    HlyyOutcome out;
    auto fail = [&out](const QString &reason) {
        out.error = reason;
        WriteInterfaceLog(logFolder(), QStringLiteral("审查失败:") + reason);
        return out;
    };
    QString content;
    // Only positions 0, 1 and 3 are read; position 3 is trimmed and converted to a number, so a
    // non-numeric hospital id is bound as 0.
    try {
        const oradb::ResultSet rs = Db().select(
            QStringLiteral("select SF_SQSF_HLYY_ESB_Content(:CFLSH0, :MZZYBZ, :YYID00) as content from dual"),
            {{QStringLiteral("CFLSH0"), m_params.value(0)},
             {QStringLiteral("MZZYBZ"), m_params.value(1)},
             {QStringLiteral("YYID00"), m_params.value(3).trimmed().toDouble()}});
        // No row leaves content empty, and empty content is still posted.
        if (!rs.rows.isEmpty())
            content = oradb::valueText(rs.rows[0].value(0)).trimmed();
    } catch (const oradb::DbError &e) {
        return fail(QStringLiteral("生成审查内容失败:") + e.message());
    }
    // The whole content is percent-encoded as the value of the single form field xml.
    const QByteArray form = QByteArrayLiteral("xml=") + QUrl::toPercentEncoding(content);
    WriteLog(QString::fromLatin1(form));
    const QString address = GetSysParam(QStringLiteral("ZYJP_HLYYSTRSERVERIP"), QStringLiteral("N")).trimmed();
    // An address that is empty or the literal N counts as unset, and the review stops before any
    // network call.
    if (address.isEmpty() || address == QLatin1String("N"))
        return fail(QStringLiteral("合理用药服务地址未设置"));
    EnterOutsideCall(QStringLiteral("合理用药"));
    const int timeoutMs = OutsideTimeoutMs();
    WebReply reply;
    RunOnWebWorker([&reply, &address, &form, timeoutMs] {
        // The deadline is created inside the worker, so the timeout counts from when the worker
        // starts the request, using its own QNetworkAccessManager on that thread.
        const QDeadlineTimer deadline(timeoutMs);
        QNetworkAccessManager manager;
        QNetworkRequest request{QUrl(address)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        reply = WebSend(manager, request, &form, deadline, timeoutMs, QStringLiteral("合理用药服务"));
    });
    if (!reply.error.isEmpty())
        return fail(reply.error);
    // The body is decoded according to the reply's content type, and only the first 4000
    // characters are logged.
    const QString answer = WebAnswerText(reply.body, reply.contentType);
    WriteInterfaceLog(logFolder(), QStringLiteral("返回:") + answer.left(4000));
    bool readable = false;
    // problems is set before the readability check, but for an unreadable answer HlyyProblemText
    // returns an empty string.
    out.problems = HlyyProblemText(answer, &readable);
    if (!readable)
        return fail(QStringLiteral("合理用药服务返回内容无法识别"));
    // ok true with empty problems means the service answered and found nothing.
    out.ok = true;
    return out;
}

QString HlyyProblemText(const QString &answer, bool *readable)
{
    // The answer is a tag text: its declaration is skipped and it needs no
    // single root, so it is read inside one of ours.
    QString body = answer.trimmed();
    // A leading byte order mark is dropped first, so that an XML declaration after it can still be
    // found and cut.
    if (body.startsWith(QChar(0xFEFF)))
        body.remove(0, 1);
    if (body.startsWith(QLatin1String("<?xml"))) {
        const int end = body.indexOf(QLatin1String("?>"));
        // A declaration without a closing ?> empties the body, which then reads as unreadable.
        body = end < 0 ? QString() : body.mid(end + 2);
    }
    QXmlStreamReader x(QStringLiteral("<hlyy_answer>") + body + QStringLiteral("</hlyy_answer>"));
    struct Info {
        QString drug, severity, error, advice;
    };
    QList<Info> infos;
    QString recipe;
    bool sawRecipe = false, sawInfos = false;
    // depth counts open elements; infosDepth and infoDepth hold the depth of the open infos and
    // info, or -1 when none is open. readElementText consumes its end tag, so depth is decreased
    // by hand wherever it is used.
    int depth = 0, infosDepth = -1, infoDepth = -1;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            ++depth;
            const QStringView name = x.name();
            // Only the first recipe_id and the first infos are taken, at any depth; later ones are
            // ignored.
            if (!sawRecipe && name == QLatin1String("recipe_id")) {
                sawRecipe = true;
                recipe = x.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                --depth;
            } else if (!sawInfos && name == QLatin1String("infos")) {
                sawInfos = true;
                infosDepth = depth;
            } else if (infosDepth > 0 && infoDepth < 0 && depth == infosDepth + 1 && name == QLatin1String("info")) {
                infos.append(Info());
                infoDepth = depth;
            } else if (infoDepth > 0) {
                // The four fields are matched at any depth below the open info; other elements are
                // skipped.
                QString *slot = name == QLatin1String("drug_name")    ? &infos.last().drug
                              : name == QLatin1String("severity")     ? &infos.last().severity
                              : name == QLatin1String("error_info")   ? &infos.last().error
                              : name == QLatin1String("advice")       ? &infos.last().advice
                                                                      : nullptr;
                // A field that is already filled keeps its first value; the repeated element is
                // then only counted in depth until its end tag.
                if (slot && slot->isEmpty()) {
                    *slot = x.readElementText(QXmlStreamReader::IncludeChildElements);
                    --depth;
                }
            }
        } else if (x.isEndElement()) {
            // Closing the element at infoDepth ends the current info; closing infos stops any
            // further info from starting.
            if (depth == infoDepth)
                infoDepth = -1;
            else if (depth == infosDepth)
                infosDepth = -1;
            --depth;
        }
    }
    *readable = !x.hasError() && (sawRecipe || sawInfos);
    // A readable answer with no info entries, for example only a recipe_id, means no problems and
    // gives an empty text.
    if (!*readable || infos.isEmpty())
        return QString();
    // Example: recipe_id 12 with one info having drug_name A, severity 2, and no error or advice
    // gives "处方流水号:12 A(等级:2) ". Error and advice are appended with no separator between them.
    QString text = QStringLiteral("处方流水号:") + recipe;
    for (const Info &i : infos)
        text += QLatin1Char(' ') + i.drug + QStringLiteral("(等级:") + i.severity + QStringLiteral(")") + QLatin1Char(' ')
              + i.error + i.advice;
    return text;
}

// ------------------------------------------------------------------ command

void ReviewPrescriptionCommand(const QString &mode, const QString &patientId, const QString &serial,
                               const QString &entryDate)
{
    // A blank patient id does nothing, in any mode.
    if (patientId.trimmed().isEmpty())
        return;
    if (mode == QLatin1String("1")) {
        const int level = ReviewPrescription(patientId, serial);
        // The level is stored on every prescription of the patient with this entry date, not only
        // on the reviewed serial, and is committed before the reviewer is written.
        Db().execute(QStringLiteral("Update YF_MZCF00 set TSYS00='") + QString::number(level)
                         + QStringLiteral("' where BRID00=:BRID00 and SRRQ00=:SRRQ00"),
                     {{QStringLiteral("BRID00"), patientId}, {QStringLiteral("SRRQ00"), entryDate}});
        Db().commit();
    } else if (mode == QLatin1String("2")) {
        // The list fills positions 0 to 4 in the order THlyyService reads them: serial, flag 0,
        // mode name, the department's hospital id, and 0.
        THlyyService service({serial, QStringLiteral("0"), QStringLiteral("sqgydll"), Session().departmentHospitalId,
                              QStringLiteral("0")});
        const HlyyOutcome outcome = service.Review();
        if (!outcome.ok) {
            // a check that did not happen is no clean check: no reviewer either
            ShowInfo(QStringLiteral("合理用药检查失败:") + outcome.error);
            return;
        }
        if (!outcome.problems.isEmpty())
            ShowInfo(QStringLiteral("合理用药检查存在以下问题：") + outcome.problems);
        else
            ShowInfo(QStringLiteral("本次检查未发现问题"));
    } else {
        // Any mode other than 1 or 2 writes nothing.
        return;
    }
    try {
        // The reviewer is the current operator id, written on this serial only; a database error
        // is rolled back and rethrown to the caller.
        Db().execute(QStringLiteral("update YF_MZCF00 set YYSFR0 = '") + QString::number(Session().operatorId)
                         + QStringLiteral("' where CFLSH0 = :CFLSH0 "),
                     {{QStringLiteral("CFLSH0"), serial}});
        Db().commit();
    } catch (const oradb::DbError &) {
        Db().rollback();
        throw;
    }
}

}  // namespace mzpy
