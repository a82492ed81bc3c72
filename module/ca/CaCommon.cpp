/*
 * Runs the CA login and signing flows by sending element-text requests to the CallCommonF entry of
 * HISCommon.dll, which returns a serial id. The answer fields are then read from the JK_WZTJK0 row
 * with that id and, where needed, parsed by WZTCAParseJson. Both CaPasswordLogin and CaQrLogin
 * begin with authorise. Each login then obtains a token, calls DownloadSignatureImage to render
 * the signature image through HIS_NDCAJK.dll, and keeps the token under the card number. All of
 * these share one module-wide CaCommonState whose flag reads "1" only while a login and its image
 * hold. CaSign signs with the token of the signer's card and sets the flag to "0" on failure.
 */
#include "CaCommon.h"

#include "common/Codec.h"
#include "common/Env.h"
#include "common/Log.h"
#include "common/OutsideLibrary.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "host/ModuleState.h"
#include "host/uDLLDM.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cstring>
#include <stdexcept>

namespace mzpy {

namespace {

QString S(const char *utf8) { return QString::fromUtf8(utf8); }

// These defaults are what ResetCaCommonState restores. The image path stays at \CA\QRYSCAQM until
// a login sets it to \CA\<card>.
struct CaCommonState {
    QString flag = QStringLiteral("0");
    QString imagePath = QStringLiteral("\\CA\\QRYSCAQM");
    QString token;
    QString message;
    QHash<QString, QString> tokenByCard;
};
// A function-local static, so the state is built on first use and shared by every function in this
// file.
CaCommonState &state()
{
    static CaCommonState s;
    return s;
}

const QString kCommonLib = QStringLiteral("HISCommon.dll");
const QString kImageLib = QStringLiteral("HIS_NDCAJK.dll");
const QString kParty = QStringLiteral("CA公共接口");
const QString kLogFolder = QStringLiteral("CAlog");

// Element text with the characters that would end an element escaped.
QString el(const char *name, const QString &value)
{
    // Only &, < and > are escaped, and & goes first so the entities added next are not escaped
    // again; "a<b" becomes <name>a&lt;b</name>.
    QString v = value;
    v.replace(QLatin1Char('&'), QStringLiteral("&amp;")).replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    const QString n = QString::fromLatin1(name);
    return QLatin1Char('<') + n + QLatin1Char('>') + v + QStringLiteral("</") + n + QLatin1Char('>');
}

QString shortText(const unsigned char *buffer)
{
    // Reads a length-prefixed buffer: byte 0 is the length, and that many GBK bytes follow it.
    // Since the length is one unsigned byte, at most 255 bytes are read, which stays within the
    // 256-byte buffers the callers pass.
    return fromGbk(QByteArray(reinterpret_cast<const char *>(buffer + 1), buffer[0]));
}

void *windowHandle()
{
    // Handed to the DLL entries as their window; it is null when no window of the application is
    // active.
    return QApplication::activeWindow();
}

// The path below the host folder: "\CA\K1001" -> "<host>/CA/K1001".
QString hostPath(const QString &relative)
{
    QString r = relative;
    r.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Leading slashes are stripped so the relative part is appended to hostDir() instead of
    // reading as an absolute path.
    while (r.startsWith(QLatin1Char('/')))
        r.remove(0, 1);
    return hostDir() + r;
}

void keepToken(const QString &cardNo, const QString &token)
{
    // A blank token removes the card's entry, so CaTokenOfCard then gives empty for that card.
    if (token.trimmed().isEmpty())
        state().tokenByCard.remove(cardNo);
    else
        state().tokenByCard.insert(cardNo, token);
}

}  // namespace

QString CaStatusFlag() { return state().flag; }
void SetCaStatusFlag(const QString &flag) { state().flag = flag; }
QString CaImagePath() { return state().imagePath; }
QString CaUserToken() { return state().token; }
void SetCaUserToken(const QString &token) { state().token = token; }
QString CaTokenOfCard(const QString &cardNo) { return state().tokenByCard.value(cardNo.trimmed()); }
QString CaLastMessage() { return state().message; }

void ResetCaCommonState()
{
    // Assigning a fresh state restores the flag, image path, token and message, and drops every
    // kept card token.
    state() = CaCommonState();
}

QString BuildCommonRequest(const QString &requestCode, const QString &dataId, const QString &appended)
{
    const SessionContext &s = Session();
    // The elements follow a fixed order: system code, version, department, MZZYBZ 0, the data id,
    // DataTable BM_YGBH00, the request code as SceneCode, HISVer 5, an empty Other and the
    // operator. The caller's appended elements, such as SID, come last.
    return el("systemCode", s.systemCode) + el("systemNameVer", Module().registeredSystemVersion)
           + el("DeptCode", QString::number(s.departmentId)) + el("MZZYBZ", QStringLiteral("0")) + el("DataID", dataId)
           + el("DataTable", QStringLiteral("BM_YGBH00")) + el("SceneCode", requestCode) + QStringLiteral("<HISVer>5</HISVer>")
           + el("Other", QString()) + el("OperaterCode", QString::number(s.operatorId)) + appended;
}

CommonAnswer CallCommonInterface(const QString &request)
{
    CommonAnswer answer;
    // The file check comes first, so a missing DLL gives one error and no load attempt.
    if (!QFileInfo::exists(OutsideLibraryPath(kCommonLib))) {
        WriteInterfaceLog(kLogFolder, S("HISCommon.dll 不存在"));
        ShowError(S("无法载入文件HISCommon.dll, 缺少文件HISCommon.dll,请与系统管理员联系."));
        return answer;
    }
    OutsideCall call;
    call.library = kCommonLib;
    call.entry = "CallCommonF";
    call.party = kParty;
    call.logFolder = kLogFolder;
    // it works on the module's connection: it runs to completion on this
    // thread, bounded by the service limit it reads itself
    call.thread = OutsideThread::Window;
    // The request goes out as GBK bytes; the lambda captures copies, so the data lives as long as
    // the call.
    const QByteArray text = toGbk(request);
    void *db = Db().nativeHandle();
    void *window = windowHandle();
    using Entry = int (*)(void *, void *, const char *, unsigned char *, int, unsigned char *, int);
    const OutsideResult r = CallOutsideLibrary(call, [text, db, window](QFunctionPointer f) {
        unsigned char a[256] = {0};
        unsigned char b[256] = {0};
        // The entry gets two 256-byte buffers, each with a capacity of 255. Only the second, B, is
        // read, and its short string is the serial id.
        reinterpret_cast<Entry>(f)(db, window, text.constData(), a, 255, b, 255);
        return QVariant(shortText(b));
    });
    if (r.outcome == OutsideOutcome::LoadError) {
        ShowError(S("无法载入文件HISCommon.dll, 缺少文件HISCommon.dll,请与系统管理员联系."));
        return answer;
    }
    if (!r.returned()) {
        ShowError(S("调用接口失败HISCommon!"));
        return answer;
    }
    const QString serial = r.value.toString().trimmed();
    // An empty serial or "0" means no answer row. In that case called stays false, the serial
    // stays empty, and CaLastMessage keeps the earlier message.
    if (serial.isEmpty() || serial == QLatin1String("0"))
        return answer;
    answer.called = true;
    answer.serial = serial;
    try {
        // The message is fetched through the database function SF_BM_GETTYJKFH with the serial. A
        // read error is logged and shown, but the answer still counts as called.
        const oradb::ResultSet rs =
            Db().select(QStringLiteral("select SF_BM_GETTYJKFH(:SID) MSG from dual "), {{QStringLiteral("SID"), serial}});
        if (!rs.rows.isEmpty())
            state().message = oradb::valueText(rs.rows[0][0]);
    } catch (const oradb::DbError &e) {
        WriteInterfaceLog(kLogFolder, S("读取接口返回信息失败:") + e.message());
        ShowError(S("调用接口失败HISCommon!"));
    }
    return answer;
}

QString CaAnswerColumn(const QString &column, const QString &serial)
{
    // The column name is joined into the select text rather than bound, so only these names are
    // accepted; any other gives empty without a query.
    static const QStringList known = {QStringLiteral("CERTID"), QStringLiteral("JASON2"), QStringLiteral("JASON3"),
                                      QStringLiteral("JASON6"), QStringLiteral("QRC640"), QStringLiteral("QRCID0"),
                                      QStringLiteral("QRCEXT"), QStringLiteral("PIC640"), QStringLiteral("SIGN64")};
    if (serial.isEmpty() || !known.contains(column))
        return QString();
    try {
        const oradb::ResultSet rs = Db().select(QStringLiteral("select ") + column
                                                    + QStringLiteral(" from JK_WZTJK0 where sid000=:SID"),
                                                {{QStringLiteral("SID"), serial}});
        if (rs.rows.isEmpty())
            return QString();
        const QVariant &v = rs.rows[0][0];
        // Byte-array columns are decoded as UTF-8; other values go through valueText.
        return v.typeId() == QMetaType::QByteArray ? QString::fromUtf8(v.toByteArray()) : oradb::valueText(v);
    } catch (const oradb::DbError &e) {
        WriteInterfaceLog(kLogFolder, S("读取CA应答失败:") + e.message());
        return QString();
    }
}

QString ParseCaAnswer(const QString &json, const QString &key1, const QString &key2)
{
    // Follows the same checks as CallCommonInterface: a missing file, a load error and a call that
    // did not return each show a prompt and give empty.
    if (!QFileInfo::exists(OutsideLibraryPath(kCommonLib))) {
        ShowErrorParsed(QString(), S("无法载入文件HISCommon.dll"), S("缺少文件HISCommon.dll,请与系统管理员联系."));
        return QString();
    }
    OutsideCall call;
    call.library = kCommonLib;
    call.entry = "WZTCAParseJson";
    call.party = kParty;
    call.logFolder = kLogFolder;
    const QByteArray j = toGbk(json), k1 = toGbk(key1), k2 = toGbk(key2);
    using Entry = void (*)(unsigned char *, const char *, const char *, const char *);
    const OutsideResult r = CallOutsideLibrary(call, [j, k1, k2](QFunctionPointer f) {
        unsigned char buffer[256] = {0};
        // The entry fills one 256-byte buffer, which is read as a short string; the JSON and both
        // keys are sent as GBK.
        reinterpret_cast<Entry>(f)(buffer, j.constData(), k1.constData(), k2.constData());
        return QVariant(shortText(buffer));
    });
    if (r.outcome == OutsideOutcome::LoadError) {
        ShowErrorParsed(QString(), S("无法载入文件HISCommon.dll"), S("缺少文件HISCommon.dll,请与系统管理员联系."));
        return QString();
    }
    if (!r.returned()) {
        ShowInfo(S("调用接口失败HISCommon!"));
        return QString();
    }
    return r.value.toString();
}

namespace {

// The account and authorisation queries both logins start with. Returns
// the serial id of the authorisation query, or empty after its prompt.
struct Authorised {
    bool ok = false;
    QString certId, serial;
};

// Step one queries the account by card number, and CERTID of its row is the certificate id. Step
// two asks for authorisation with that id and step one's SID, and parses JASON2 with the request
// code and the card number as keys.
Authorised authorise(const QString &cardNo, bool pinLogin)
{
    Authorised out;
    const CommonAnswer s1 = CallCommonInterface(BuildCommonRequest(QStringLiteral("YF00_DR00_0001"), cardNo));
    const QString certId = CaAnswerColumn(QStringLiteral("CERTID"), s1.serial);
    if (pinLogin && certId.isEmpty()) {
        ShowInfo(S("未收到CA服务a,请重试操作"));
        return out;
    }
    // For a PIN login, an empty id means no answer arrived (checked above) and "-1" means the
    // account query failed. For a QR login, only an empty id is a failure.
    if (pinLogin ? certId == QLatin1String("-1") : certId.isEmpty()) {
        ShowWarning(S("查询CA账户失败：") + state().message);
        return out;
    }
    const CommonAnswer s2 = CallCommonInterface(
        BuildCommonRequest(QStringLiteral("YF00_DR00_0002"), certId, el("SID", s1.serial)));
    const QString a = ParseCaAnswer(CaAnswerColumn(QStringLiteral("JASON2"), s2.serial), QStringLiteral("YF00_DR00_0002"),
                                    cardNo);
    if (a.isEmpty()) {
        if (pinLogin)
            ShowInfo(S("未收到CA服务b,请重试操作"));
        else
            ShowInfo(S("该用户未授权CA!"));
        return out;
    }
    bool isInt = false;
    // " 0" trims to 0 and authorises, as does "2"; "-1" is refused.
    const int grant = a.trimmed().toInt(&isInt);
    // a value that is not a whole number does not authorise
    if (!isInt || grant < 0) {
        ShowWarning(S("CA账户未授权：") + state().message);
        return out;
    }
    out.ok = true;
    out.certId = certId;
    // The serial of the authorisation answer is what the next request sends as SID.
    out.serial = s2.serial;
    return out;
}

}  // namespace

bool CaPasswordLogin(const QString &cardNo, const QString &pin)
{
    CaCommonState &st = state();
    st.message.clear();
    st.flag = QStringLiteral("1");
    // The image path is set from the card before any request, so DownloadSignatureImage writes
    // this person's image.
    st.imagePath = QStringLiteral("\\CA\\") + cardNo;
    const Authorised auth = authorise(cardNo, true);
    if (!auth.ok)
        return false;
    // The PIN is sent as the Base64 of its UTF-8 bytes, so "1234" goes as MTIzNA==.
    const QString pinBase64 = QString::fromLatin1(pin.toUtf8().toBase64());
    const CommonAnswer s3 = CallCommonInterface(BuildCommonRequest(
        QStringLiteral("YF00_DR00_0003"), auth.certId,
        QStringLiteral("<loginUsage>0</loginUsage><userLoginType>1</userLoginType>") + el("userPin", pinBase64)
            + el("SID", auth.serial)));
    // The token is the userToken member of the JASON3 answer, cut to 255 characters.
    st.token = ParseCaAnswer(CaAnswerColumn(QStringLiteral("JASON3"), s3.serial), QStringLiteral("YF00_DR00_0003"),
                             QStringLiteral("userToken"))
                   .left(255);
    // DownloadSignatureImage can set the flag to "0", so success is judged after it. A failed
    // image also drops the card's kept token.
    if (!st.token.trimmed().isEmpty()) {
        DownloadSignatureImage(s3.serial);
        if (st.flag == QLatin1String("1")) {
            keepToken(cardNo, st.token);
            ShowWarning(S("医师CA认证成功！"));
            return true;
        }
        keepToken(cardNo, QString());
        ShowWarning(S("医师CA认证失败，请重试！"));
        return false;
    }
    // With no token, request 0006 asks for the remaining tries, taken from the contents member of
    // JASON6. The token, the card's kept token and the flag are all cleared.
    const CommonAnswer s4 = CallCommonInterface(
        BuildCommonRequest(QStringLiteral("YF00_DR00_0006"), auth.certId, el("SID", s3.serial)));
    const QString n = ParseCaAnswer(CaAnswerColumn(QStringLiteral("JASON6"), s4.serial), QStringLiteral("YF00_DR00_0006"),
                                    QStringLiteral("contents"));
    st.token.clear();
    keepToken(cardNo, QString());
    st.flag = QStringLiteral("0");
    ShowWarning(S("CA认证失败，还有") + n + S("次重试机会！"));
    return false;
}

bool CaQrLogin(const QString &cardNo)
{
    CaCommonState &st = state();
    st.message.clear();
    st.flag = QStringLiteral("1");
    st.imagePath = QStringLiteral("\\CA\\") + cardNo;
    const Authorised auth = authorise(cardNo, false);
    if (!auth.ok)
        return false;
    // Request 0004 with login bit value 16 yields the QR data, its id and its extension in QRC640,
    // QRCID0 and QRCEXT.
    const CommonAnswer s3 = CallCommonInterface(BuildCommonRequest(
        QStringLiteral("YF00_DR00_0004"), auth.certId,
        QStringLiteral("<loginTypeBitValue>16</loginTypeBitValue>") + el("SID", auth.serial)));
    const QString q = CaAnswerColumn(QStringLiteral("QRC640"), s3.serial);
    const QString id = CaAnswerColumn(QStringLiteral("QRCID0"), s3.serial);
    const QString ext = CaAnswerColumn(QStringLiteral("QRCEXT"), s3.serial);
    if (q.isEmpty() || id.isEmpty() || !QFileInfo::exists(OutsideLibraryPath(kImageLib))) {
        // nothing to show: the login did not happen
        st.flag = QStringLiteral("0");
        return false;
    }
    OutsideCall call;
    call.library = kImageLib;
    call.entry = "FHIS_PNG_CREATE";
    call.party = S("CA扫码登录");
    call.logFolder = kLogFolder;
    call.thread = OutsideThread::Window;  // it shows its own window
    void *db = Db().nativeHandle();
    void *window = windowHandle();
    // The QR data is sent as Latin-1 bytes and the rest as GBK. The target is QRYSCARZ under the
    // host folder, and its .jpg is removed once a token has arrived.
    const QByteArray qData = q.toLatin1(), target = toGbk(hostDir() + QStringLiteral("QRYSCARZ")), qrId = toGbk(id),
                     sys = toGbk(Session().systemCode), qrExt = toGbk(ext),
                     dept = toGbk(QString::number(Session().departmentId)), card = toGbk(cardNo);
    const int serialId = s3.serial.toInt();
    using Entry = int (*)(void *, const char *, const char *, const char *, const char *, const char *, const char *,
                          int, int, const char *, const char *, void *, unsigned char *, int);
    // The code reads a return of 1 with non-empty buffer text as a token; both come back as a
    // two-item list.
    const OutsideResult r = CallOutsideLibrary(call, [=](QFunctionPointer f) {
        unsigned char buffer[256] = {0};
        const int rc = reinterpret_cast<Entry>(f)(db, qData.constData(), target.constData(), qrId.constData(),
                                                   sys.constData(), "1.0", qrExt.constData(), 0, serialId,
                                                   dept.constData(), card.constData(), window, buffer, 255);
        return QVariant(QStringList{QString::number(rc), shortText(buffer)});
    });
    // A load error throws to the caller instead of prompting, unlike the other failures here.
    if (r.outcome == OutsideOutcome::LoadError)
        throw std::runtime_error(S("不能加载HIS_NDCAJK.dll，请拷贝该文件到应用程序目录下！").toStdString());
    // A call that did not return counts as code 0, which takes the failure branch.
    const QStringList got = r.returned() ? r.value.toStringList() : QStringList{QStringLiteral("0"), QString()};
    bool result = false;
    if (got.value(0) == QLatin1String("1") && !got.value(1).isEmpty()) {
        st.flag = QStringLiteral("1");
        st.token = got.value(1).left(255);
        DownloadSignatureImage(s3.serial);
        if (st.flag == QLatin1String("1")) {
            keepToken(cardNo, st.token);
            ShowWarning(S("医师CA扫码认证成功！"));
            result = true;
        } else {
            keepToken(cardNo, QString());
            ShowWarning(S("医师CA扫码认证失败，请重试！"));
        }
        QFile::remove(hostDir() + QStringLiteral("QRYSCARZ.jpg"));
    } else {
        st.token.clear();
        keepToken(cardNo, QString());
        st.flag = QStringLiteral("0");
        ShowWarning(S("CA扫码认证失败！:"));
    }
    return result;
}

void DownloadSignatureImage(const QString &serial)
{
    CaCommonState &st = state();
    // The CA folder is made before the flag check, so it exists after any call.
    QDir().mkpath(hostDir() + QStringLiteral("CA"));
    if (st.flag != QLatin1String("1"))
        return;
    const QString target = hostPath(st.imagePath);
    // The old image is deleted first, so a stale file cannot pass the existence check at the end.
    QFile::remove(target + QStringLiteral(".jpg"));
    QString d;
    try {
        // Request 0007 sends the fixed data id ABCD with the token and the login's SID; PIC640 of
        // its row holds the image data.
        const CommonAnswer s = CallCommonInterface(BuildCommonRequest(
            QStringLiteral("YF00_DR00_0007"), QStringLiteral("ABCD"), el("userToken", st.token) + el("SID", serial)));
        d = CaAnswerColumn(QStringLiteral("PIC640"), s.serial);
    } catch (const std::exception &e) {
        ShowWarning(S("下载签章失败！"));
        WriteInterfaceLog(kLogFolder, S("下载签章失败:") + QString::fromUtf8(e.what()));
        d.clear();
    }
    if (d.isEmpty() || !QFileInfo::exists(OutsideLibraryPath(kImageLib))) {
        // no picture: the login cannot sign with a stamp
        st.token.clear();
        st.flag = QStringLiteral("0");
        return;
    }
    OutsideCall call;
    call.library = kImageLib;
    call.entry = "FHIS_PNG";
    call.party = S("CA签章图片");
    call.logFolder = kLogFolder;
    const QByteArray data = d.toLatin1(), path = toGbk(target);
    void *window = windowHandle();
    using Entry = int (*)(const char *, const char *, void *);
    // The entry gets the image data, the target path without extension, and the window; its int
    // return is kept.
    const OutsideResult r = CallOutsideLibrary(call, [data, path, window](QFunctionPointer f) {
        return QVariant(reinterpret_cast<Entry>(f)(data.constData(), path.constData(), window));
    });
    WriteInterfaceLog(kLogFolder, target);
    // Load and call errors clear the token and the flag and show the cause; a load error names the
    // DLL to copy.
    if (r.outcome == OutsideOutcome::LoadError || r.outcome == OutsideOutcome::CallError) {
        st.token.clear();
        st.flag = QStringLiteral("0");
        ShowWarning(S("生成签章失败！") + QLatin1Char('\n') + S("错误:")
                    + (r.outcome == OutsideOutcome::LoadError ? S("不能加载HIS_NDCAJK.dll，请拷贝该文件到应用程序目录下！")
                                                              : r.errorText));
        return;
    }
    const int rc = r.returned() ? r.value.toInt() : 0;
    // Success needs both rc 1 and the .jpg now existing. Anything else ends the login, so the
    // caller's flag check sees "0".
    if (rc == 1 && QFileInfo::exists(target + QStringLiteral(".jpg"))) {
        st.flag = QStringLiteral("1");
    } else {
        st.token.clear();
        st.flag = QStringLiteral("0");
    }
}

void CaSign(const QString &dataId, const QString &signerId)
{
    CaCommonState &st = state();
    // Signing requires a holding login; otherwise the function returns with the flag unchanged.
    if (st.flag != QLatin1String("1"))
        return;
    QString token = st.token;
    // With a signer id, the signer's card number is read from BM_YGBM00 and that card's kept token
    // is used. A failed query leaves the card empty for the lookup. Without a signer id, the last
    // login's token is used.
    if (!signerId.trimmed().isEmpty()) {
        QString card;
        try {
            const oradb::ResultSet rs = Db().select(QStringLiteral("select XKH000 from BM_YGBM00 where YGBH00 = :YGBH00"),
                                                    {{QStringLiteral("YGBH00"), signerId.trimmed()}});
            if (!rs.rows.isEmpty())
                card = oradb::valueText(rs.rows[0][0]).trimmed();
        } catch (const oradb::DbError &e) {
            WriteInterfaceLog(kLogFolder, S("签名人查询失败:") + e.message());
        }
        token = st.tokenByCard.value(card);
    }
    if (token.trimmed().isEmpty()) {
        st.flag = QStringLiteral("0");
        ShowWarning(S("签名失败！"));
        return;
    }
    QString g;
    try {
        // Request 0008 sends the data id with the token; SIGN64 of its row is the signature.
        const CommonAnswer s =
            CallCommonInterface(BuildCommonRequest(QStringLiteral("YF00_DR00_0008"), dataId, el("userToken", token)));
        g = CaAnswerColumn(QStringLiteral("SIGN64"), s.serial);
    } catch (const std::exception &e) {
        WriteInterfaceLog(kLogFolder, S("签名失败:") + QString::fromUtf8(e.what()));
        g.clear();
    }
    // A blank value, or the text NULL in any case such as "null", counts as no signature. On
    // success the flag stays "1" and nothing is shown.
    if (g.trimmed().isEmpty() || g.trimmed().compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0) {
        // no signature: nothing may go on as signed
        st.flag = QStringLiteral("0");
        ShowWarning(S("签名失败！"));
    }
}

}  // namespace mzpy
