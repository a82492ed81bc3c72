/*
 * Runs the CA client. Each request gets its URL from a database function, goes out through the
 * service gateway, and has its answer payload unpacked with CaJson. The module-wide state lives in
 * one function-local static ManagerState: the manager, the cache of logged-in CA users, the
 * scanned user and the login flag. The manager's m_current indexes into that cache and is set by
 * FindCachedUser, or by PollQrLogin when it appends a user. A QR login runs RequestQrLogin, saves
 * the picture as CAQM.jpg, then shows a dialog that polls PollQrLogin until a scan, a refusal or
 * the deadline. Signing then splits by vendor: "YWX" signs per bound staff member with a hash,
 * "YYQ" signs with the scanned id card number.
 */
#include "TgtCAManager.h"

#include "CaJson.h"

#include "common/Env.h"
#include "common/Log.h"
#include "common/OutsideLibrary.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "host/TransactionRule.h"
#include "host/uDLLDM.h"
#include "interfaces/HisServiceGateway.h"
#include "interfaces/TagMessage.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace mzpy {

namespace {

QString S(const char *utf8) { return QString::fromUtf8(utf8); }

// Assigning a default-constructed ManagerState resets everything at once. This destroys the
// manager and empties the cache, so the next CaManagerObject() call builds a new manager that
// rereads the configuration.
struct ManagerState {
    std::unique_ptr<TgtCAManager> manager;
    QVector<CaUserInfo> cache;
    CaScannedUser scanned;
    bool loginFlag = false;
};
ManagerState &mstate()
{
    static ManagerState s;
    return s;
}

// One value of a statement with bound parameters; empty when there is no
// row or the read failed.
QString value(const QString &sql, const oradb::Params &params)
{
    try {
        const oradb::ResultSet rs = Db().select(sql, params);
        // Only the first column of the first row is read; any further rows are ignored.
        return rs.rows.isEmpty() || rs.rows[0].isEmpty() ? QString() : oradb::valueText(rs.rows[0][0]);
    } catch (const oradb::DbError &e) {
        WriteLog(S("CA查询失败:") + e.message());
        return QString();
    }
}

oradb::ResultSet rows(const QString &sql, const oradb::Params &params)
{
    try {
        // A failed read is logged and returns an empty result set, so callers see it as zero rows.
        return Db().select(sql, params);
    } catch (const oradb::DbError &e) {
        WriteLog(S("CA查询失败:") + e.message());
        return {};
    }
}

QString col(const oradb::ResultSet &rs, const char *name, int row = 0)
{
    const int c = rs.columnIndex(QString::fromLatin1(name));
    // Gives an empty string when the column name is unknown (index -1) or the row is past the end.
    return c < 0 || row >= rs.rows.size() ? QString() : oradb::valueText(rs.rows[row][c]);
}

QString caDict(const char *code, const char *def)
{
    // Reads a code of the CA configuration dictionary, falling back to def, and trims the result.
    return GetDictName(S("CA认证接口配置"), QString::fromLatin1(code), QString::fromLatin1(def)).trimmed();
}

// The session operator id as decimal text, used as the staff id (YGBH00) in the queries.
QString operatorId() { return QString::number(Session().operatorId); }

// Staff id and card of a CA user: the binding of the open id first; by name
// only when exactly one active employee has it.
void resolveStaff(CaUserInfo &u)
{
    // Both fields are cleared first, so a failed lookup never leaves an earlier user's staff id or
    // card behind.
    u.YGBH00.clear();
    u.XKH000.clear();
    if (!u.uniqueid.isEmpty())
        u.YGBH00 = value(QStringLiteral("select YGBH00 from BM_SZZSXX where OPENID = :OPENID"),
                         {{QStringLiteral("OPENID"), u.uniqueid}});
    if (u.YGBH00.isEmpty()) {
        const oradb::ResultSet rs =
            rows(QStringLiteral("select YGBH00 from BM_YGBM00 where ZWXM00 = :ZWXM00 and CZBZ00 = '1'"),
                 {{QStringLiteral("ZWXM00"), u.userName}});
        // Zero matches or several matches leave the staff id empty; for example, two active
        // employees with the same name give no staff id.
        if (rs.rows.size() == 1)
            u.YGBH00 = oradb::valueText(rs.rows[0][0]);
    }
    if (!u.YGBH00.isEmpty())
        u.XKH000 = value(QStringLiteral("select XKH000 from BM_YGBM00 where YGBH00 = :YGBH00"),
                         {{QStringLiteral("YGBH00"), u.YGBH00}});
}

}  // namespace

// With create false this returns nullptr until some caller has created the manager.
TgtCAManager *CaManagerObject(bool create)
{
    if (!mstate().manager && create)
        mstate().manager = std::make_unique<TgtCAManager>();
    return mstate().manager.get();
}
QVector<CaUserInfo> &CaUserCache() { return mstate().cache; }
CaScannedUser &CaScanned() { return mstate().scanned; }
bool &CaLoginFlag() { return mstate().loginFlag; }
void ResetCaManagerState() { mstate() = ManagerState(); }

TgtCAManager::TgtCAManager()
{
    // Codes are compared case-insensitively, and a later row with the same code overwrites an
    // earlier one. If the read fails, all three values stay empty, so the vendor matches neither
    // "YWX" nor "YYQ".
    const oradb::ResultSet rs = rows(QStringLiteral("select * from BM_TYZD00 where ZDMC00='CA认证接口配置' "), {});
    for (int i = 0; i < rs.rows.size(); ++i) {
        const QString code = col(rs, "BH0000", i).trimmed();
        const QString v = col(rs, "MC0000", i).trimmed();
        if (code.compare(QLatin1String("CA_CJBM"), Qt::CaseInsensitive) == 0)
            m_vendor = v;
        else if (code.compare(QLatin1String("CA_clientId"), Qt::CaseInsensitive) == 0)
            m_clientId = v;
        else if (code.compare(QLatin1String("CA_clientSecret"), Qt::CaseInsensitive) == 0)
            m_clientSecret = v;
    }
}

CaUserInfo *TgtCAManager::CurrentUser()
{
    QVector<CaUserInfo> &c = CaUserCache();
    // The pointer points into the cache QVector. Do not keep it across an append to the cache,
    // since PollQrLogin appends and the vector may reallocate.
    return m_current >= 0 && m_current < c.size() ? &c[m_current] : nullptr;
}

void TgtCAManager::failurePrompt(const QString &message, const QString &buffer)
{
    // The raw gateway answer goes into the detail part of the prompt.
    ShowInfoDetail(message, S("通用接口平台接口返回信息:") + buffer);
}

// One platform request: URL000 from SF_YF_CAURL0, then DATA00 (when not
// empty) and the extra elements. The log switch stays off: requests carry
// the client secret.
bool TgtCAManager::send(const QString &event, const QString &scene, const QString &data, const QString &extra,
                        bool showErrors, QString *buffer, QString *payload, const QString &urlSuffix)
{
    // The scene code ("01" to "09") together with the vendor picks the endpoint. An empty result
    // from the database still yields a request with only urlSuffix as URL.
    const QString url = value(QStringLiteral("select SF_YF_CAURL0( :PCJBM00,:PJKCJBM ) from dual"),
                              {{QStringLiteral("PCJBM00"), m_vendor}, {QStringLiteral("PJKCJBM"), scene}});
    TBaseHisServiceInteface gw(QStringLiteral("CA"));
    gw.SetLog(false);
    gw.SetInterfaceName(QStringLiteral("CA"));
    gw.SetEventId(event);
    gw.ClearRequest();
    gw.Append(QStringLiteral("URL000"), url + urlSuffix);
    if (!data.isEmpty())
        gw.Append(QStringLiteral("DATA00"), data);
    // extra is appended after the gateway's own request text; the "YYQ" forms use it for the
    // SECRET and APPID0 elements.
    const QString body = gw.Request() + extra;
    const bool ok = gw.Send(body, showErrors);
    // buffer and payload are filled even when Send fails, so failure prompts can show whatever
    // answer text came back.
    if (buffer)
        *buffer = gw.AnswerBufferText();
    if (payload)
        *payload = ReadTag(gw.AnswerBufferText(), QStringLiteral("payload"));
    return ok;
}

namespace {
QString secretElements(const QString &secret, const QString &appId)
{
    QString out;
    // Used by the "YYQ" request forms and by GetSignPicture.
    AppendTag(out, QStringLiteral("SECRET"), secret);
    AppendTag(out, QStringLiteral("APPID0"), appId);
    return out;
}
}  // namespace

bool TgtCAManager::RequestQrLogin()
{
    const bool yyq = m_vendor == QLatin1String("YYQ");
    QString buffer, payload;
    const bool sent = yyq ? send(QStringLiteral("CA_Authorize"), QStringLiteral("01"),
                                 JsonText({{QStringLiteral("sys"), QStringLiteral("his")}}),
                                 secretElements(m_clientSecret, m_clientId), false, &buffer, &payload)
                          : send(QStringLiteral("CA_Authorize"), QStringLiteral("01"), QString(), QString(), false,
                                 &buffer, &payload);
    QJsonObject d;
    // The image and the refused flag are cleared before each request, so a failed request leaves
    // no earlier QR picture to save.
    m_qrImage.clear();
    m_qrRefused = false;
    if (sent && PayloadData(payload, &d)) {
        if (yyq) {
            m_qrImage = MemberText(d, "qrCodeImg");
            m_qrCode = MemberText(d, "qrCode");
            // "YYQ" answers carry no validity, so it is fixed at 600 seconds. Other vendors take
            // "time" from the answer, and a non-integer there becomes 0.
            m_qrValidity = 600;
            WriteLog(buffer);
        } else {
            m_qrImage = MemberText(d, "imgBase64");
            m_requestId = MemberText(d, "requestId");
            bool isInt = false;
            m_qrValidity = MemberText(d, "time").toInt(&isInt);
            if (!isInt)
                m_qrValidity = 0;
        }
        // Both an image and a positive validity are needed; for example, time "0" or a missing
        // image ends in the failure prompt.
        if (!m_qrImage.isEmpty() && m_qrValidity > 0)
            return true;
    }
    failurePrompt(S("CA认证请求失败!"), buffer);
    return false;
}

bool TgtCAManager::PollQrLogin()
{
    const bool yyq = m_vendor == QLatin1String("YYQ");
    QString buffer, payload;
    const bool sent =
        yyq ? send(QStringLiteral("CA_tokeninfo"), QStringLiteral("02"), JsonText({{QStringLiteral("qrCode"), m_qrCode}}),
                   secretElements(m_clientSecret, m_clientId), false, &buffer, &payload)
            : send(QStringLiteral("CA_tokeninfo"), QStringLiteral("02"), QString(), QString(), false, &buffer, &payload,
                   QStringLiteral("&requestId=") + m_requestId);
    QJsonObject d;
    // No answer or a bad envelope counts as not scanned yet. No prompt is shown, so the dialog
    // just polls again.
    if (!sent || !PayloadData(payload, &d))
        return false;
    if (yyq) {
        if (MemberText(d, "resultCode") != QLatin1String("0")
            || MemberText(d, "qrCodeStatus") != QLatin1String("LoginQrCodeBeenScan"))
            return false;
        // The scanned fields are stored in module state before the identity check, so they stay
        // set even after a refused scan.
        CaScannedUser &u = CaScanned();
        u.name = MemberText(d, "userName");
        u.idCardNo = MemberText(d, "userIdCardNum");
        u.phone = MemberText(d, "userPhoneNum");
        u.jobNo = MemberText(d, "userJobNum");
        const QString own = value(QStringLiteral(" select SFZBH0 from BM_YGBM00 WHERE YGBH00 = :YGBH00"),
                                  {{QStringLiteral("YGBH00"), operatorId()}})
                                .trimmed();
        // an empty id card number matches nobody
        if (!u.idCardNo.trimmed().isEmpty() && u.idCardNo.trimmed() == own)
            return true;
        // Setting the refused flag makes PollTick reject the dialog instead of polling again.
        m_qrRefused = true;
        ShowInfo(S("CA获取用户身份证与登录员工身份证不符"));
        return false;
    }
    const QString uid = MemberText(d, "uniqueid");
    if (uid.isEmpty())
        return false;
    // A user already in the cache only moves m_current to it; no second entry is added.
    if (FindCachedUser(uid))
        return true;
    CaUserInfo u;
    u.p7AuthSignData = MemberText(d, "p7AuthSignData");
    u.uniqueid = uid;
    u.userIdType = MemberText(d, "userIdType");
    u.userIdcardNum = MemberText(d, "userIdcardNum");
    u.userType = MemberText(d, "userType");
    u.userName = MemberText(d, "userName");
    bool isInt = false;
    const int step = MemberText(d, "grantStep").toInt(&isInt);
    u.grantStep = isInt ? step : 0;  // the grant the login brings, when the service tells it
    resolveStaff(u);
    CaUserCache().append(u);
    // The new user becomes current through its index, which is size − 1 right after the append.
    m_current = CaUserCache().size() - 1;
    return true;
}

bool TgtCAManager::RequestSignAuthority(const CaUserInfo &user)
{
    // The raw flag nests the two objects, giving
    // {"head":{"clientId":…,"clientSecret":…},"body":{"openId":…,"sysTag":"his"}}. The result only
    // reports whether the request was sent; the payload is not read.
    const QString data =
        JsonText({{QStringLiteral("head"),
                   JsonText({{QStringLiteral("clientId"), m_clientId}, {QStringLiteral("clientSecret"), m_clientSecret}}),
                   true},
                  {QStringLiteral("body"),
                   JsonText({{QStringLiteral("openId"), user.uniqueid}, {QStringLiteral("sysTag"), QStringLiteral("his")}}),
                   true}});
    return send(QStringLiteral("CA_RequestSign"), QStringLiteral("03"), data, QString(), false, nullptr, nullptr);
}

bool TgtCAManager::ComputeSignHash(const QString &serial, const QString &flag)
{
    // Cleared first, so after a failure the hash is empty. signFor sends this value, which is why
    // SignPrescription calls this method before it.
    m_hashValue.clear();
    const QString data = value(QStringLiteral("select SF_CA_POSTHS( :PCJBM00,:PCFLSH0,:PFLAG00 ) from dual"),
                               {{QStringLiteral("PCJBM00"), m_vendor},
                                {QStringLiteral("PCFLSH0"), serial},
                                {QStringLiteral("PFLAG00"), flag}});
    QString buffer, payload;
    QJsonObject d;
    if (send(QStringLiteral("CA_HASHJS"), QStringLiteral("04"), data, QString(), false, &buffer, &payload)
        && PayloadData(payload, &d) && !MemberText(d, "hashValue").isEmpty()) {
        m_hashValue = MemberText(d, "hashValue");
        return true;
    }
    failurePrompt(S("CA认证请求失败!"), buffer);
    return false;
}

bool TgtCAManager::GetGrantResult(CaUserInfo &user)
{
    const QString data = value(QStringLiteral("select SF_CA_ZDQMSC2( :PCJBM00,:PCZY000,:Popenid ) from dual"),
                               {{QStringLiteral("PCJBM00"), m_vendor},
                                {QStringLiteral("PCZY000"), user.YGBH00},
                                {QStringLiteral("Popenid"), user.uniqueid}});
    QString buffer, payload;
    QJsonObject d;
    // A payload without a grantStep member counts as a failure and leaves user.grantStep as it
    // was.
    if (send(QStringLiteral("CA_GetResult"), QStringLiteral("07"), data, QString(), false, &buffer, &payload)
        && PayloadData(payload, &d) && d.contains(QStringLiteral("grantStep"))) {
        bool isInt = false;
        const int step = MemberText(d, "grantStep").toInt(&isInt);
        user.grantStep = isInt ? step : 0;  // not a whole number: not authorised
        return true;
    }
    failurePrompt(S("CA获取授权结果请求失败!"), buffer);
    return false;
}

bool TgtCAManager::GetSignPicture(const QString &idCardNo)
{
    QString buffer, payload;
    QJsonObject d;
    if (send(QStringLiteral("CA_SignPicture"), QStringLiteral("08"), JsonText({{QStringLiteral("idCardNo"), idCardNo}}),
             secretElements(m_clientSecret, m_clientId), false, &buffer, &payload)
        && PayloadData(payload, &d) && !MemberText(d, "picData").isEmpty())
        return SaveImageFile(MemberText(d, "picData"), hostDir() + operatorId(), QStringLiteral("gif"));
    failurePrompt(S("CA获取签名图片请求失败!"), buffer);
    return false;
}

bool TgtCAManager::SyncDoctor(CaUserInfo &user)
{
    const QString data = JsonText({{QStringLiteral("head"), JsonText({{QStringLiteral("clientId"), m_clientId}}), true},
                                   {QStringLiteral("body"), JsonText({{QStringLiteral("openId"), user.uniqueid}}), true}});
    QString buffer, payload;
    QJsonObject d;
    if (send(QStringLiteral("CA_synDoctorSearch"), QStringLiteral("09"), data, QString(), false, &buffer, &payload)
        && PayloadData(payload, &d) && !MemberText(d, "stamp").isEmpty()) {
        // The stamp file is named after the staff card number, which resolveStaff filled in.
        if (!SaveImageFile(MemberText(d, "stamp"), hostDir() + user.XKH000, QStringLiteral("jpg")))
            return false;
        // phoneNum is always replaced, while userName is kept unless the answer brings a non-empty
        // one.
        user.phoneNum = MemberText(d, "phoneNum");
        if (!MemberText(d, "userName").isEmpty())
            user.userName = MemberText(d, "userName");
        return true;
    }
    failurePrompt(S("CA同步医师结果查询服务请求失败!"), buffer);
    return false;
}

bool TgtCAManager::SaveImageFile(const QString &data, const QString &path, const QString &extension)
{
    if (m_vendor == QLatin1String("YYQ")) {
        const QString target = path + QLatin1Char('.') + extension;
        QFile::remove(target);
        // Strict decoding gives empty bytes for invalid Base64, which then fails in the same way
        // as empty data.
        const QByteArray bytes = QByteArray::fromBase64(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QFile f(target);
        // The file holds the decoded bytes plus CR LF, so a complete write is bytes.size() + 2. On
        // any failure the partial file is removed.
        if (bytes.isEmpty() || !f.open(QIODevice::WriteOnly) || f.write(bytes + "\r\n") != bytes.size() + 2) {
            const QString why = bytes.isEmpty() ? S("图像数据为空或无法解码") : f.errorString();
            f.remove();
            ShowError(S("转") + extension + S("图像出错:") + why);
            return false;
        }
        return true;
    }
    // the resident library the image library relies on
    OutsideCall resident;
    // The resident library is loaded and kept loaded before the image library is called. Its
    // return value is not checked.
    resident.library = QStringLiteral("hisybdzcf.dll");
    resident.entry = "hisybdzcf_Ready";
    resident.party = QStringLiteral("CA");
    resident.logFolder = QStringLiteral("CA");
    resident.keepLoaded = true;
    CallOutsideLibrary(resident, [](QFunctionPointer f) { return QVariant(reinterpret_cast<int (*)()>(f)()); });

    const QString target = path + QStringLiteral(".jpg");
    QFile::remove(target);  // a stale picture is never shown
    // Existence is checked before loading, so a missing file gets its own message rather than the
    // load error.
    if (!QFileInfo::exists(OutsideLibraryPath(QStringLiteral("HIS_NDCAJK.dll")))) {
        ShowError(S("缺少文件HIS_NDCAJK.dll,请与系统管理员联系."));
        return false;
    }
    OutsideCall call;
    call.library = QStringLiteral("HIS_NDCAJK.dll");
    call.entry = "FHIS_PNG";
    call.party = QStringLiteral("CA");
    call.logFolder = QStringLiteral("CA");
    // The image library gets the Base64 text, the target path without extension in the local 8-bit
    // encoding, and the active window. It must return 1 and leave path.jpg on disk.
    const QByteArray d = data.toLatin1(), p = path.toLocal8Bit();
    void *window = QApplication::activeWindow();
    const OutsideResult r = CallOutsideLibrary(call, [d, p, window](QFunctionPointer f) {
        return QVariant(reinterpret_cast<int (*)(const char *, const char *, void *)>(f)(d.constData(), p.constData(), window));
    });
    if (r.outcome == OutsideOutcome::LoadError) {
        ShowError(S("无法载入文件HIS_NDCAJK.dll,请与系统管理员联系."));
        return false;
    }
    if (!r.returned()) {
        ShowError(S("调用文件HIS_NDCAJK.dll出错:") + r.errorText);
        return false;
    }
    if (r.value.toInt() != 1 || !QFileInfo::exists(target)) {
        ShowError(S("调用文件HIS_NDCAJK.dll出错:") + S("图像文件未生成"));
        return false;
    }
    return true;
}

bool TgtCAManager::ShowQrLoginDialog()
{
    if (!RequestQrLogin())
        return false;
    // The dialog constructor loads exactly hostDir() + "CAQM.jpg", so the picture has to be saved
    // under that name before the dialog is built.
    if (!SaveImageFile(m_qrImage, hostDir() + QStringLiteral("CAQM"), QStringLiteral("jpg")))
        return false;
    EnterOutsideCall(S("CA扫码登录"));
    auto *dialog = new TfrmCAloginEWM(this, m_qrValidity, QApplication::activeWindow());
    const int result = dialog->exec();
    delete dialog;
    if (result != QDialog::Accepted)
        return false;
    // The login flag is set only when the dialog is accepted.
    CaLoginFlag() = true;
    return true;
}

bool TgtCAManager::FindCachedUser(const QString &openId)
{
    const QVector<CaUserInfo> &c = CaUserCache();
    for (int i = 0; i < c.size(); ++i) {
        // An empty openId never matches. Without a match, m_current stays where it was.
        if (!openId.isEmpty() && c[i].uniqueid == openId) {
            m_current = i;
            return true;
        }
    }
    return false;
}

bool TgtCAManager::ScanLogin(const QString &staffId)
{
    const oradb::ResultSet binding =
        rows(QStringLiteral(" select * from BM_SZZSXX where YGBH00 = :YGBH00"), {{QStringLiteral("YGBH00"), staffId}});
    // Every vendor except "YYQ" needs a certificate binding for the staff id; only "YWX" warns
    // when it is missing.
    if (binding.rows.isEmpty() && m_vendor != QLatin1String("YYQ")) {
        if (m_vendor == QLatin1String("YWX"))
            ShowWarning(S("请先在\"数字证书绑定(软网关)\"菜单进行账户绑定后,再进行扫码登录！"));
        return false;
    }
    if (m_vendor != QLatin1String("YWX")) {
        if (!ShowQrLoginDialog())
            return false;
        // Vendors other than "YWX" finish the login by fetching the signature picture for the
        // scanned id card number.
        return GetSignPicture(CaScanned().idCardNo);
    }
    const QString openId = col(binding, "OPENID");
    // A staff member who is already logged in returns false here without showing the dialog again.
    if (FindCachedUser(openId))
        return false;
    if (!ShowQrLoginDialog())
        return false;
    CaUserInfo *u = CurrentUser();
    // The login must resolve, through resolveStaff, to the staff id that was asked for.
    if (!u || u->YGBH00 != staffId) {
        ShowWarning(S("不是匹配的扫码人员！"));
        return false;
    }
    // True only at grant step 2, and only when the sign authority request was sent.
    return u->grantStep == 2 && RequestSignAuthority(*u);
}

bool TgtCAManager::signFor(const QString &staffId, const QString &serial, const QString &flag)
{
    const oradb::ResultSet binding =
        rows(QStringLiteral(" select * from BM_SZZSXX where YGBH00 = :YGBH00"), {{QStringLiteral("YGBH00"), staffId}});
    if (binding.rows.isEmpty()) {
        const QString name = value(QStringLiteral(" select ZWXM00 from BM_YGBM00 where YGBH00 = :YGBH00"),
                                   {{QStringLiteral("YGBH00"), staffId}});
        ShowWarning(S("请配药人:") + name + QLatin1Char('\n')
                    + S("先在\"数字证书绑定(软网关)\"进行账户绑定后,再进行扫码登录！"));
        return false;
    }
    if (!FindCachedUser(col(binding, "OPENID"))) {
        ShowWarning(S("请员工:") + col(binding, "YGXM00") + QLatin1Char('\n') + S("先进行【CA扫码】后,再进行CA签名数据的推送！"));
        return false;
    }
    // FindCachedUser has just set m_current, so the current user is the bound staff member.
    CaUserInfo &user = *CurrentUser();
    if (!GetGrantResult(user))
        return false;
    // At grant step 0 sign authority is requested, but signing goes on whatever that request
    // returns.
    if (user.grantStep == 0)
        RequestSignAuthority(user);
    // The sequence id keys the JK_WZTJK0 row and also goes into the request; for example, id 123
    // and hash "abc" give PXX0000 "123|abc".
    const QString id = value(QStringLiteral(" select SQ_JK_WZTJK0_SID000.NEXTVAL from dual "), {});
    const QString data = value(QStringLiteral("select SF_CA_POSTXX( :PCJBM00,:PYGBH00,:PCFLSH0,:PFLAG00,:PXX0000 ) from dual "),
                               {{QStringLiteral("PCJBM00"), m_vendor},
                                {QStringLiteral("PYGBH00"), staffId},
                                {QStringLiteral("PCFLSH0"), serial},
                                {QStringLiteral("PFLAG00"), flag},
                                {QStringLiteral("PXX0000"), id + QLatin1Char('|') + m_hashValue}});
    // An empty sequence id fails before anything is sent.
    QString buffer, payload;
    QJsonObject d;
    // an answer without a signature value is no signature
    if (id.isEmpty()
        || !send(QStringLiteral("CA_DATAQM"), QStringLiteral("05"), data, QString(), false, &buffer, &payload)
        || !PayloadData(payload, &d) || MemberText(d, "signValue").isEmpty()) {
        failurePrompt(S("CA签名认证请求失败!"), buffer);
        return false;
    }
    CheckNoWriteTransaction(S("CA签名"));
    // The row stores the request data and the whole answer buffer, then gets its own commit.
    Db().execute(QStringLiteral(" insert into JK_WZTJK0(SID000,SCCJ00,QRCID0,PIC640,SIGN64,SCCZY0) values "
                                "( :SID000,'CA_DATAQM',:QRCID0,:PIC640,:SIGN64,:SCCZY0)"),
                 {{QStringLiteral("SID000"), id},
                  {QStringLiteral("QRCID0"), serial},
                  {QStringLiteral("PIC640"), data},
                  {QStringLiteral("SIGN64"), buffer},
                  {QStringLiteral("SCCZY0"), staffId}});
    Db().commit();
    return true;
}

bool TgtCAManager::SignPrescription(const QString &serial, const QString &flag)
{
    if (m_vendor == QLatin1String("YWX")) {
        if (!ComputeSignHash(serial, flag))
            return false;
        const oradb::ResultSet rs = rows(
            QStringLiteral(" select nvl(A.FYR000,:OP) FYR000,nvl(A.PFR000,:OP) PFR000 from YF_MZCF00 A where A.CFLSH0 = :CFLSH0"),
            {{QStringLiteral("OP"), operatorId()}, {QStringLiteral("CFLSH0"), serial}});
        if (rs.rows.isEmpty())
            return false;
        bool result = signFor(col(rs, "FYR000"), serial, flag);
        // When CA_QYPYYMS is "1" the checker signs as well, and the returned value is then that of
        // the second signing.
        if (caDict("CA_QYPYYMS", "0") == QLatin1String("1"))
            result = signFor(col(rs, "PFR000"), serial, flag);
        return result;
    }
    if (m_vendor != QLatin1String("YYQ"))
        return false;
    const QString x = value(QStringLiteral("select SF_YF_CAJHJK( :PCJBM00,:PCZY000,'05',:PCFLSH0,:PFLAG00 ) from dual "),
                            {{QStringLiteral("PCJBM00"), m_vendor},
                             {QStringLiteral("PCZY000"), operatorId()},
                             {QStringLiteral("PCFLSH0"), serial},
                             {QStringLiteral("PFLAG00"), flag}});
    // inData and extInfo are Base64 of UTF-8; for example, serial "12" gives "MTI=".
    const QString data = JsonText({{QStringLiteral("idCardNo"), CaScanned().idCardNo},
                                   {QStringLiteral("inData"), Base64Text(serial.toUtf8())},
                                   {QStringLiteral("extInfo"), Base64Text(x.toUtf8())},
                                   {QStringLiteral("type"), QStringLiteral("1")}});
    QString buffer, payload;
    QJsonObject d;
    // This is the only request sent with showErrors true.
    const bool ok = send(QStringLiteral("CA_DATAQM"), QStringLiteral("05"), data,
                         secretElements(m_clientSecret, m_clientId), true, &buffer, &payload)
                    && PayloadData(payload, &d);
    CheckNoWriteTransaction(S("CA签名"));
    if (!ok) {
        try {
            // The failure record is written in its own try block, so a database error is rolled
            // back and logged and the failure prompt is still shown.
            Db().execute(QStringLiteral(" insert into JK_WZTJK0(SID000,SCCJ00,PIC640,SIGN64,SCCZY0) values "
                                        "( SQ_JK_WZTJK0_SID000.NEXTVAL,'CA_DATAQM',:PIC640,:SIGN64,:SCCZY0)"),
                         {{QStringLiteral("PIC640"), data.toUtf8()},
                          {QStringLiteral("SIGN64"), buffer.toUtf8()},
                          {QStringLiteral("SCCZY0"), operatorId()}});
            Db().commit();
        } catch (const oradb::DbError &e) {
            Db().rollback();
            WriteLog(S("CA签名失败记录写入出错:") + e.message());
        }
        failurePrompt(S("CA签名认证请求失败!"), buffer);
        return false;
    }
    try {
        Db().execute(QStringLiteral(" insert into JK_WZTJK0(SID000,SCCJ00,PIC640,SIGN64,QRCID0,SCCZY0) values "
                                    "( SQ_JK_WZTJK0_SID000.NEXTVAL,'CA_DATAQM',:PIC640,:SIGN64,:QRCID0,:SCCZY0)"),
                     {{QStringLiteral("PIC640"), data},
                      {QStringLiteral("SIGN64"), payload},
                      {QStringLiteral("QRCID0"), serial},
                      {QStringLiteral("SCCZY0"), operatorId()}});
        // Only flag "0" marks the prescription as CA-signed.
        if (flag == QLatin1String("0"))
            Db().execute(QStringLiteral(" update YF_MZCF00 set SFCAQM = '1'  where CFLSH0 = :CFLSH0"),
                         {{QStringLiteral("CFLSH0"), serial}});
        Db().commit();
    } catch (const oradb::DbError &e) {
        Db().rollback();
        // A database error here is shown, but the method still returns true because the signing
        // request itself succeeded.
        ShowError(S("解析签名数据出错:") + e.message());
    }
    return true;
}

// ------------------------------------------------------------ QR dialog

TfrmCAloginEWM::TfrmCAloginEWM(TgtCAManager *manager, int validitySeconds, QWidget *parent)
    : QDialog(parent), m_manager(manager)
{
    setObjectName(QStringLiteral("frmCAloginEWM"));
    setWindowTitle(S("CA认证登录"));
    auto *layout = new QVBoxLayout(this);
    lblTime = new QLabel(this);
    lblTime->setObjectName(QStringLiteral("lblTime"));
    imgQR = new QLabel(this);
    imgQR->setObjectName(QStringLiteral("imgQR"));
    imgQR->setScaledContents(true);
    imgQR->setPixmap(QPixmap(hostDir() + QStringLiteral("CAQM.jpg")));
    imgQR->setMinimumSize(240, 240);
    layout->addWidget(lblTime);
    layout->addWidget(imgQR, 1);
    // The deadline is fixed once. The count timer redraws the seconds every second, and the poll
    // timer asks the platform every three seconds.
    m_deadline = now().addSecs(validitySeconds);
    lblTime->setText(S("登录二维码有效时间还剩:") + QString::number(Remaining()) + S(" 秒"));
    tmrCount = new QTimer(this);
    tmrCount->setObjectName(QStringLiteral("tmrCount"));
    tmrCount->setInterval(1000);
    connect(tmrCount, &QTimer::timeout, this, &TfrmCAloginEWM::CountTick);
    tmrPoll = new QTimer(this);
    tmrPoll->setObjectName(QStringLiteral("tmrPoll"));
    tmrPoll->setInterval(3000);
    connect(tmrPoll, &QTimer::timeout, this, &TfrmCAloginEWM::PollTick);
    tmrCount->start();
    tmrPoll->start();
}

int TfrmCAloginEWM::Remaining() const
{
    const qint64 ms = now().msecsTo(m_deadline);
    // Rounds up, so 1500 ms left shows 2 and 1 ms shows 1; at or past the deadline it gives 0.
    return ms <= 0 ? 0 : int((ms + 999) / 1000);
}

void TfrmCAloginEWM::CountTick()
{
    const int left = Remaining();
    lblTime->setText(S("登录二维码有效时间还剩:") + QString::number(left) + S(" 秒"));
    // At zero both timers stop, and m_expired tells a poll still running that the dialog has
    // already been rejected.
    if (left <= 0) {
        m_expired = true;
        tmrCount->stop();
        tmrPoll->stop();
        reject();
    }
}

void TfrmCAloginEWM::PollTick()
{
    // Does nothing after the deadline or without a manager.
    if (Remaining() <= 0 || !m_manager)
        return;
    tmrPoll->stop();  // one poll at a time
    const bool scanned = m_manager->PollQrLogin();
    if (m_expired)
        return;  // the countdown ended it while the poll ran
    if (scanned) {
        tmrCount->stop();
        accept();
        return;
    }
    if (m_manager->QrLoginRefused()) {
        tmrCount->stop();
        reject();
        return;
    }
    // Polling restarts only while time remains; otherwise the count timer ends the dialog.
    if (Remaining() > 0)
        tmrPoll->start();
}

}  // namespace mzpy
