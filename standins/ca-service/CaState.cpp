// The authority's state folder, and the two commands that work on it
// beside the database: enrol and verify.
#include "CaPki.h"
#include "CaService.h"

#include "hisdb/hisdb.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <sqlite3.h>

namespace caservice {

// The PIN that enrol gives every account it adds, and also prints in its summary line.
const char *const kTestPin = "123456";

namespace {

// Each account stores its own iteration count next to its hash, so a PIN check can repeat the same
// count; a new value here applies only to accounts added afterwards.
const int kPinIterations = 20000;

// Invalid times become an empty string, and fromIso turns an empty string back into an invalid
// QDateTime, so "not revoked" and "not expired" survive a round trip through accounts.json. Valid
// times are written in UTC with milliseconds.
QString iso(const QDateTime &t) { return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString(); }
QDateTime fromIso(const QString &s) { return s.isEmpty() ? QDateTime() : QDateTime::fromString(s, Qt::ISODate); }

// Truncates or creates the file and narrows its rights to the owner before writing. An error text
// is set only when the open fails.
bool writePrivate(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);  // before the key is in it
    f.write(bytes);
    return true;
}

// Gives an empty array for a missing or unreadable file; load treats an empty root file as absent.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// For example, the host folder "/srv/host" gives "/srv/host/standins/ca-service.state".
QString defaultStateDir(const QString &hostDir)
{
    return QDir(hostDir).filePath(QStringLiteral("standins/ca-service.state"));
}

// Byte fields are stored as hex text and times through iso, so fromJson can read back everything
// written here.
QJsonObject Account::toJson() const
{
    return {{QStringLiteral("cardNo"), cardNo},       {QStringLiteral("staffId"), staffId},
            {QStringLiteral("name"), name},           {QStringLiteral("openId"), openId},
            {QStringLiteral("idCardNo"), idCardNo},   {QStringLiteral("phone"), phone},
            {QStringLiteral("certId"), certId},       {QStringLiteral("salt"), QString::fromLatin1(salt.toHex())},
            {QStringLiteral("pinHash"), QString::fromLatin1(pinHash.toHex())},
            {QStringLiteral("iterations"), iterations}, {QStringLiteral("tries"), tries},
            {QStringLiteral("revokedAt"), iso(revokedAt)}, {QStringLiteral("expiredAt"), iso(expiredAt)}};
}

// Missing keys give empty strings, a zero iteration count and invalid times.
Account Account::fromJson(const QJsonObject &o)
{
    Account a;
    a.cardNo = o.value(QStringLiteral("cardNo")).toString();
    a.staffId = o.value(QStringLiteral("staffId")).toString();
    a.name = o.value(QStringLiteral("name")).toString();
    a.openId = o.value(QStringLiteral("openId")).toString();
    a.idCardNo = o.value(QStringLiteral("idCardNo")).toString();
    a.phone = o.value(QStringLiteral("phone")).toString();
    a.certId = o.value(QStringLiteral("certId")).toString();
    a.salt = QByteArray::fromHex(o.value(QStringLiteral("salt")).toString().toLatin1());
    a.pinHash = QByteArray::fromHex(o.value(QStringLiteral("pinHash")).toString().toLatin1());
    a.iterations = o.value(QStringLiteral("iterations")).toInt();
    // Falls back to 5 tries when the key is absent or not a number, which matches the default in
    // Account.
    a.tries = o.value(QStringLiteral("tries")).toInt(5);
    a.revokedAt = fromIso(o.value(QStringLiteral("revokedAt")).toString());
    a.expiredAt = fromIso(o.value(QStringLiteral("expiredAt")).toString());
    return a;
}

CaState::CaState(const QString &dir) : m_dir(dir) {}

// Creates the keys and certs subfolders, makes the root when either root file is missing, then
// replaces the in-memory account list with the one on disk.
bool CaState::load(QString *error)
{
    QDir().mkpath(m_dir + QStringLiteral("/keys"));
    QDir().mkpath(m_dir + QStringLiteral("/certs"));
    m_rootKey = readAll(m_dir + QStringLiteral("/root.key"));
    m_rootCert = readAll(m_dir + QStringLiteral("/root.crt"));
    // If only one of the two root files is left, both are made again so that the key and the
    // certificate belong together.
    if (m_rootKey.isEmpty() || m_rootCert.isEmpty()) {
        const pki::KeyPair root = pki::makeRoot(QStringLiteral("演示医院测试CA"));
        // An empty key from makeRoot means that generation failed. The key is written first, with
        // owner-only rights.
        if (root.keyPem.isEmpty() || !writePrivate(m_dir + QStringLiteral("/root.key"), root.keyPem, error))
            return false;
        QFile crt(m_dir + QStringLiteral("/root.crt"));
        if (!crt.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            if (error)
                *error = crt.errorString();
            return false;
        }
        crt.write(root.certPem);
        m_rootKey = root.keyPem;
        m_rootCert = root.certPem;
    }
    // Clearing first means that calling load a second time reloads the accounts instead of
    // doubling them.
    m_accounts.clear();
    // A missing or unparsable accounts.json gives an empty array rather than an error, so a new
    // folder starts with no accounts.
    const QJsonArray list = QJsonDocument::fromJson(readAll(m_dir + QStringLiteral("/accounts.json"))).object().value(QStringLiteral("accounts")).toArray();
    for (const QJsonValue &v : list)
        m_accounts.append(Account::fromJson(v.toObject()));
    return true;
}

// QSaveFile writes to a temporary file and replaces accounts.json only on commit, so a failed
// write leaves the previous file as it was.
bool CaState::save(QString *error) const
{
    QJsonArray list;
    for (const Account &a : m_accounts)
        list.append(a.toJson());
    QSaveFile f(m_dir + QStringLiteral("/accounts.json"));
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    // Owner-only rights, because the file holds the salts and PIN hashes.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(QJsonDocument(QJsonObject{{QStringLiteral("accounts"), list}}).toJson());
    return f.commit();
}

// Linear search that returns a pointer into m_accounts, with the first match winning. An empty
// value never matches, so an account with a blank field cannot be found through it. The pointer is
// tied to the list, which add appends to.
#define CA_FIND(field)                          \
    for (Account &a : m_accounts)               \
        if (!value.isEmpty() && a.field == value) \
            return &a;                          \
    return nullptr;

Account *CaState::byCard(const QString &value) { CA_FIND(cardNo) }
Account *CaState::byCertId(const QString &value) { CA_FIND(certId) }
Account *CaState::byOpenId(const QString &value) { CA_FIND(openId) }
Account *CaState::byIdCard(const QString &value) { CA_FIND(idCardNo) }
#undef CA_FIND

// Needs a successful load first, because it signs with m_rootKey and m_rootCert. Files are named
// after the card number; enrol calls byCard first, so each card number is added once.
bool CaState::add(Account account, const QByteArray &pin, QString *error)
{
    const pki::KeyPair pair = pki::issue({m_rootKey, m_rootCert}, account.name, account.cardNo, 370);
    if (pair.keyPem.isEmpty()) {
        if (error)
            *error = QStringLiteral("证书签发失败");
        return false;
    }
    if (!writePrivate(m_dir + QStringLiteral("/keys/") + account.cardNo + QStringLiteral(".key"), pair.keyPem, error))
        return false;
    QFile crt(m_dir + QStringLiteral("/certs/") + account.cardNo + QStringLiteral(".crt"));
    if (!crt.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = crt.errorString();
        return false;
    }
    crt.write(pair.certPem);
    // A fresh 16-byte salt per account makes the same PIN hash differently for each account.
    account.salt = pki::randomBytes(16);
    account.iterations = kPinIterations;
    account.pinHash = pki::pinHash(pin, account.salt, account.iterations);
    account.tries = 5;
    // A caller-given certId is kept; otherwise card "A100" gets "CERT-A100".
    if (account.certId.isEmpty())
        account.certId = QStringLiteral("CERT-") + account.cardNo;
    m_accounts.append(account);
    // If saving fails, the account is still in memory and its key and certificate files are
    // already written.
    return save(error);
}

// Empty when no file exists for that card number.
QByteArray CaState::keyPem(const QString &cardNo) const { return readAll(m_dir + QStringLiteral("/keys/") + cardNo + QStringLiteral(".key")); }
QByteArray CaState::certPem(const QString &cardNo) const { return readAll(m_dir + QStringLiteral("/certs/") + cardNo + QStringLiteral(".crt")); }

// ------------------------------------------------------------------ enrol

int enrol(const QString &stateDir, const QString &dbFile, QTextStream &out)
{
    // Exit codes: 2 when the state or the database cannot be opened, 1 when any account could not
    // be added, 0 otherwise.
    CaState state(stateDir);
    QString error;
    if (!state.load(&error)) {
        out << "ca-service enrol: " << error << "\n";
        return 2;
    }
    sqlite3 *db = nullptr;
    // sqlite3_open_v2 can hand back a handle even when it fails, which is why it is closed here.
    // The database is only read.
    if (sqlite3_open_v2(QFile::encodeName(dbFile).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        out << "ca-service enrol: cannot open " << dbFile << "\n";
        sqlite3_close(db);
        return 2;
    }
    sqlite3_stmt *st = nullptr;
    // Takes pharmacists with CZBZ00 = '1' and a non-empty XKH000, which becomes the card number.
    // The phone comes from BM_SZZSXX. The ordering keeps the output stable between runs. If the
    // prepare fails, st stays null, the loop does not run, and 0 is returned.
    sqlite3_prepare_v2(db,
                       "select YGBH00, ZWXM00, XKH000, ifnull(SFZBH0, ''), "
                       "ifnull((select SJH000 from BM_SZZSXX b where b.YGBH00 = e.YGBH00), '') "
                       "from BM_YGBM00 e where YGLB00 = '药师' and CZBZ00 = '1' and ifnull(XKH000, '') <> '' order by YGBH00",
                       -1, &st, nullptr);
    int added = 0, kept = 0, rc = 0;
    // A SQL NULL gives a null text pointer, which becomes an empty QString. The ifnull calls in
    // the query keep columns 3 and 4 from being NULL.
    auto col = [&st](int i) { return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i))); };
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        Account a;
        a.staffId = col(0);
        a.name = col(1);
        a.cardNo = col(2);
        a.idCardNo = col(3);
        a.phone = col(4);
        // For example, staff number "Y001" gets the openId "openid-Y001".
        a.openId = QStringLiteral("openid-") + a.staffId;
        // Existing cards are left alone, so a rerun keeps their keys, PIN hashes, tries and
        // revocation state.
        if (state.byCard(a.cardNo)) {
            ++kept;
            continue;
        }
        // One failed row sets exit code 1, but the remaining rows are still enrolled.
        if (!state.add(a, kTestPin, &error)) {
            out << "ca-service enrol: " << a.cardNo << ": " << error << "\n";
            rc = 1;
            continue;
        }
        out << "enrolled " << a.cardNo << " " << a.name << " " << a.openId << "\n";
        ++added;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    out << added << " accounts enrolled, " << kept << " kept (test PIN " << kTestPin << ")\n";
    return rc;
}

// ------------------------------------------------------------------ verify

namespace {

// Runs a one-parameter query and returns the first column of its first row. It gives an empty
// string when the prepare fails, when there is no row, or when the value is NULL. SQLITE_TRANSIENT
// makes SQLite copy the bound bytes.
QString scalar(sqlite3 *db, const char *sql, const QString &bind)
{
    sqlite3_stmt *st = nullptr;
    QString out;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        const QByteArray b = bind.toUtf8();
        sqlite3_bind_text(st, 1, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
            out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    return out;
}

// The JSON of a platform answer's payload and its inner data.
QJsonObject answerData(const QString &answer)
{
    const qsizetype open = answer.indexOf(QStringLiteral("<payload>"));
    const qsizetype close = answer.indexOf(QStringLiteral("</payload>"));
    // 9 is the length of "<payload>". Without a well-formed payload pair, the whole answer is
    // parsed as JSON.
    const QString payload = open >= 0 && close > open ? answer.mid(open + 9, close - open - 9) : answer;
    const QJsonValue data = QJsonDocument::fromJson(payload.toUtf8()).object().value(QStringLiteral("data"));
    // "data" may be an object or a string holding JSON; both give the same object.
    return data.isObject() ? data.toObject() : QJsonDocument::fromJson(data.toString().toUtf8()).object();
}

}  // namespace

// Exit codes: 2 when there is no state or the database cannot be opened, 1 when any checked row
// fails, 0 otherwise.
int verify(const QString &stateDir, const QString &dbFile, QTextStream &out)
{
    CaState state(stateDir);
    QString error;
    // Checking root.crt first stops load from creating a new root in a folder that has none.
    if (!QFile::exists(stateDir + QStringLiteral("/root.crt")) || !state.load(&error)) {
        out << "ca-service verify: no CA state in " << stateDir << "\n";
        return 2;
    }
    sqlite3 *db = hisdb::open(dbFile, &error);
    if (!db) {
        out << "ca-service verify: " << error << "\n";
        return 2;
    }
    sqlite3_stmt *st = nullptr;
    // In scene YF00_DR00_0008, SIGN64 holds a base64 CMS signature over QMYW00, and SJID00 names
    // the data. In CA_DATAQM, SIGN64 holds the platform answer, PIC640 the request JSON, and
    // QRCID0 the data id.
    sqlite3_prepare_v2(db,
                       "select SID000, SCCJ00, ifnull(SJID00, ''), cast(SIGN64 as text), ifnull(QMYW00, ''), cast(PIC640 as text), "
                       "ifnull(CJRQSJ, ''), ifnull(QRCID0, '') from JK_WZTJK0 "
                       "where SIGN64 is not null and SCCJ00 in ('YF00_DR00_0008', 'CA_DATAQM') order by SID000",
                       -1, &st, nullptr);
    int rows = 0, failed = 0;
    auto col = [&st](int i) { return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i))); };
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        const QString sid = col(0), scene = col(1), sign = col(3);
        // The row time is read as local time; an empty or malformed CJRQSJ makes the check use the
        // current time.
        QDateTime when = QDateTime::fromString(col(6), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!when.isValid())
            when = QDateTime::currentDateTime();
        pki::Checked c;
        QString data;
        if (scene == QLatin1String("YF00_DR00_0008")) {
            data = col(2);
            const QString signedText = col(4);
            // A valid signature still fails when the signed text differs from what SF_CA_CFYW00
            // now returns for the same data id, which shows that the content changed after
            // signing.
            const QString today = scalar(db, "select SF_CA_CFYW00(?) from dual", data);
            c = pki::cmsVerify(QByteArray::fromBase64(sign.toLatin1()), signedText.toUtf8(), state.rootCertPem(), when);
            if (c.ok && signedText != today) {
                c.ok = false;
                c.reason = QStringLiteral("处方内容与签名原文不符");
            }
        } else {
            const QJsonObject answer = answerData(sign);
            const QString signValue = answer.value(QStringLiteral("signValue")).toString();
            if (signValue.isEmpty())
                continue;  // a refused request's row: no signature in it
            const QJsonObject request = QJsonDocument::fromJson(col(5).toUtf8()).object();
            // QRCID0 is used when present, otherwise the request's bizSn.
            data = col(7).isEmpty() ? request.value(QStringLiteral("bizSn")).toString() : col(7);
            QByteArray original;
            // A request with extInfo signed the decoded extInfo bytes, whose "content" must equal
            // the current text. Otherwise the original is rebuilt by SF_CA_POSTHS from the vendor,
            // id and flag, and it must match the request's hash.
            if (request.contains(QStringLiteral("extInfo"))) {
                original = QByteArray::fromBase64(request.value(QStringLiteral("extInfo")).toString().toLatin1());
                const QString content = QJsonDocument::fromJson(original).object().value(QStringLiteral("content")).toString();
                if (content != scalar(db, "select SF_CA_CFYW00(?) from dual", data)) {
                    c.reason = QStringLiteral("处方内容与签名原文不符");
                    out << "FAIL SID=" << sid << " " << scene << " " << data << ": " << c.reason << "\n";
                    // A content mismatch is counted as a failed row without checking the signature
                    // at all.
                    ++rows;
                    ++failed;
                    continue;
                }
            } else {
                sqlite3_stmt *h = nullptr;
                sqlite3_prepare_v2(db, "select SF_CA_POSTHS(?, ?, ?) from dual", -1, &h, nullptr);
                const QByteArray v = request.value(QStringLiteral("vendor")).toString().toUtf8(), s = data.toUtf8(),
                                 f = request.value(QStringLiteral("flag")).toString().toUtf8();
                sqlite3_bind_text(h, 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(h, 2, s.constData(), int(s.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(h, 3, f.constData(), int(f.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(h) == SQLITE_ROW)
                    original = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(h, 0)));
                sqlite3_finalize(h);
                // Base64 of the 32-byte SHA-256, so always 44 characters, compared with the
                // request's "hash" string.
                const QString hash = QString::fromLatin1(QCryptographicHash::hash(original, QCryptographicHash::Sha256).toBase64());
                if (hash != request.value(QStringLiteral("hash")).toString()) {
                    out << "FAIL SID=" << sid << " " << scene << " " << data << ": 处方内容与签名原文不符\n";
                    ++rows;
                    ++failed;
                    continue;
                }
            }
            // Verifies signValue over the original bytes, using the certificate carried in the
            // answer and its chain to this authority's root, at the time "when".
            c = pki::ecdsaVerify(QByteArray::fromBase64(signValue.toLatin1()), original,
                                 QByteArray::fromBase64(answer.value(QStringLiteral("cert")).toString().toLatin1()), state.rootCertPem(), when);
        }
        if (c.ok) {
            // revoked or expired before the signature was made?
            Account *a = state.byCard(c.signerCard);
            // The signing time comes from the signature when it carries one, otherwise from the
            // row; it is compared in UTC. A revocation or expiry at exactly that moment still
            // passes, because the comparison is strict.
            const QDateTime utc = (c.signedAt.isValid() ? c.signedAt : when).toUTC();
            if (!a) {
                c.ok = false;
                c.reason = QStringLiteral("签名人不是本CA的账户");
            } else if (a->revokedAt.isValid() && a->revokedAt < utc) {
                c.ok = false;
                c.reason = QStringLiteral("签名时证书已吊销");
            } else if (a->expiredAt.isValid() && a->expiredAt < utc) {
                c.ok = false;
                c.reason = QStringLiteral("签名时证书已过期");
            }
        }
        // Rows skipped for having no signValue are not counted.
        ++rows;
        if (c.ok) {
            out << "OK SID=" << sid << " " << scene << " " << data << " " << c.signerName << " " << c.signerCard << "\n";
        } else {
            ++failed;
            out << "FAIL SID=" << sid << " " << scene << " " << data << ": " << c.reason << "\n";
        }
    }
    sqlite3_finalize(st);
    hisdb::close(db);
    out << rows << " signatures, " << failed << " failed\n";
    return failed ? 1 : 0;
}

}  // namespace caservice
