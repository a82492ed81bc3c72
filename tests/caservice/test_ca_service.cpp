// The CA service on a thread of its own over real HTTP on 127.0.0.1, with
// its state from `enrol` over the fixture hospital.
#include "CaPki.h"
#include "CaService.h"
#include "TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>

namespace {

// Holds one HTTP answer and reads it either as a plain JSON reply or as a GBK platform reply that
// wraps its result in status and payload tags.
struct Reply {
    // The status comes from the reply's HTTP status attribute, which is absent when the transfer
    // timed out or no connection was made, so it reads as 0.
    int http = 0;  // 0: no answer in time
    QByteArray bytes;
    QJsonObject json() const { return QJsonDocument::fromJson(bytes).object(); }
    // A missing or non-integer "code" reads as -1, which the fault cases use to mean "no JSON
    // code".
    int code() const { return json().value(QStringLiteral("code")).toInt(-1); }
    QString text() const  // a platform answer (GBK)
    {
        // Platform answers come back GBK-encoded, so decoding them as UTF-8 would garble the
        // Chinese text and the tags the other readers search for.
        QStringDecoder d("GBK");
        return d.decode(bytes);
    }
    // the inner data object of a platform answer
    QJsonObject data() const
    {
        const QString t = text();
        // If either tag is missing, or the closing tag comes before the opening one, the result is
        // an empty object, so value lookups on it give empty strings.
        const qsizetype a = t.indexOf(QStringLiteral("<payload>")), b = t.indexOf(QStringLiteral("</payload>"));
        if (a < 0 || b < a)
            return {};
        // 9 is the length of "<payload>": with the tag at 0 and "</payload>" at 20, mid(9, 11)
        // takes the 11 characters between them. The payload's "data" is itself a JSON string, so
        // it is parsed a second time.
        const QJsonObject outer = QJsonDocument::fromJson(t.mid(a + 9, b - a - 9).toUtf8()).object();
        return QJsonDocument::fromJson(outer.value(QStringLiteral("data")).toString().toUtf8()).object();
    }
    QString status() const
    {
        const QString t = text();
        const qsizetype a = t.indexOf(QStringLiteral("<status>"));
        // 8 is the length of "<status>": for "<status>200</status>" the text starts at 0 and the
        // close tag is at 11, so mid(8, 3) gives "200".
        return a < 0 ? QString() : t.mid(a + 8, t.indexOf(QStringLiteral("</status>")) - a - 8);
    }
};

// Sends one POST and blocks in a local event loop until the reply finishes. The service runs on a
// thread of its own, so it can answer while this thread waits.
Reply post(const QString &url, const QByteArray &body, int timeoutMs = 5000, const QByteArray &type = "application/json")
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, type);
    // The transfer timeout aborts a request that gets no answer, so finished still fires and the
    // loop ends; the fault cases pass 600 ms to detect a hanging service.
    request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = manager.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Reply r;
    r.http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.bytes = reply->readAll();
    // The reply is deleted before the local manager goes out of scope at the end of the function.
    delete reply;
    return r;
}

// Compact JSON puts each request body on one line.
QByteArray json(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
// The service expects the PIN Base64-encoded; a plain PIN counts as a wrong one.
QByteArray pin64(const char *pin) { return QByteArray(pin).toBase64(); }

// Each test gets a fresh environment, enrols its active pharmacists into a new state directory,
// and starts the service over that state.
class CaServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env = std::make_unique<TestEnv>(true);
        state = caservice::defaultStateDir(env->hostDir());
        QString report;
        QTextStream out(&report);
        // Enrolment writes the accounts, keys and certificates the service reads. A nonzero exit
        // stops the test and prints the report enrolment wrote.
        ASSERT_EQ(caservice::enrol(state, env->dbPath(), out), 0) << report.toStdString();
        service = std::make_unique<caservice::CaServiceThread>(env->hostDir());
        // Port 0 means the service thread did not start listening; its error text explains why.
        ASSERT_NE(service->port(), 0) << service->error().toStdString();
    }
    void TearDown() override
    {
        // Teardown runs in the reverse of construction, so the service stops before the
        // environment it was given goes away.
        service.reset();
        env.reset();
    }
    // The tests rewrite this settings file between requests and expect the next request to follow
    // it. An empty text clears every setting that an earlier write put in.
    void ini(const QString &text) { env->writeFile(QStringLiteral("standins/ca-service.ini"), text.toUtf8()); }
    // Sends a JSON request for a scene. The tests use both the full scene name and its last four
    // digits.
    Reply wzt(const QString &scene, const QJsonObject &in, int timeoutMs = 5000)
    {
        return post(service->url(QStringLiteral("/wzt/") + scene), json(in), timeoutMs);
    }
    Reply control(const QString &what, const QJsonObject &in) { return post(service->url(QStringLiteral("/control/") + what), json(in)); }
    // A platform request as the gateway sends it (GBK tags) to /ca/<vendor>/<scene>.
    Reply vendor(const QString &vendor, const QString &scene, const QString &tags, const QString &query = QString())
    {
        QStringEncoder e("GBK");
        return post(service->url(QStringLiteral("/ca/%1/%2?sys=his%3").arg(vendor, scene, query)), e.encode(tags + QStringLiteral("<UserId>1001</UserId>")),
                    5000, "text/plain; charset=GBK");
    }
    // Resolves a card number to its certificate id; an unknown card gives an empty string.
    QString certId(const QString &card) { return wzt(QStringLiteral("YF00_DR00_0001"), {{"DataID", card}}).json().value("certId").toString(); }
    // Logs in with the card's certificate and the Base64 PIN. A rejected login has no userToken,
    // so the result is an empty string.
    QString login(const QString &card, const char *pin = "123456")
    {
        return wzt(QStringLiteral("YF00_DR00_0003"), {{"DataID", certId(card)}, {"userPin", QString::fromLatin1(pin64(pin))}})
            .json()
            .value("userToken")
            .toString();
    }
    // Writes bytes into the host directory and returns the full path, so the openssl command line
    // can read them.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = env->hostDir() + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // OpenSSL's own command line, independent of the service's code
    int openssl(const QStringList &args, QString *output = nullptr)
    {
        // Merged channels put openssl's error text into the same output the assertions print on
        // failure.
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        p.waitForFinished(20000);
        if (output)
            *output = QString::fromUtf8(p.readAll());
        // A crashed process gives -1 rather than its exit code, so it never passes as a successful
        // verify.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // The service writes a record of each call to this file, one JSON object per line.
    QString calls() { return QString::fromUtf8(env->readFile(QStringLiteral("standins/ca-service.calls.jsonl"))); }

    std::unique_ptr<TestEnv> env;
    std::unique_ptr<caservice::CaServiceThread> service;
    QString state;
};

// Checks the enrolled accounts, their key and file permissions, the certificate contents, the
// chain to the root, that the PIN is not stored, and that a second enrolment changes nothing.
TEST_F(CaServiceTest, EnrolGivesEveryActivePharmacistAKeyACertificateAndThePin)
{
    caservice::CaState s(state);
    QString error;
    ASSERT_TRUE(s.load(&error));
    QStringList cards;
    for (const caservice::Account &a : s.accounts())
        cards << a.cardNo + QLatin1Char('=') + a.openId;
    EXPECT_EQ(cards, QStringList({"K1001=openid-1001", "K1002=openid-1002", "K1003=openid-1003", "K1011=openid-1011", "K1012=openid-1012"}));
    // ANDing with the group-read and other-read bits must leave nothing, so only the owner may
    // read the private key.
    EXPECT_EQ(QFile(state + QStringLiteral("/keys/K1001.key")).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    EXPECT_EQ(QFile(state + QStringLiteral("/root.key")).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    QString text;
    // With utf8 name output the Chinese common name prints as text, and sep_comma_plus gives the
    // "CN=..." form the checks search for.
    ASSERT_EQ(openssl({"x509", "-in", state + "/certs/K1001.crt", "-noout", "-subject", "-issuer", "-dates", "-nameopt", "utf8,sep_comma_plus"}, &text), 0);
    EXPECT_TRUE(text.contains(QStringLiteral("CN=张明"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("serialNumber=K1001"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("issuer=CN=演示医院测试CA"))) << text.toStdString();
    // openssl verify exits 0 only when the certificate chains to the enrolled root.
    ASSERT_EQ(openssl({"verify", "-CAfile", state + "/root.crt", state + "/certs/K1003.crt"}, &text), 0) << text.toStdString();
    // the PIN is not stored
    QFile f(state + QStringLiteral("/accounts.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray stored = f.readAll();
    // The PIN must appear in neither its plain nor its Base64 form.
    EXPECT_FALSE(stored.contains("123456"));
    EXPECT_FALSE(stored.contains(pin64("123456")));
    // a second enrol keeps the accounts (and their keys)
    QString report;
    QTextStream out(&report);
    EXPECT_EQ(caservice::enrol(state, env->dbPath(), out), 0);
    // All five accounts from the first enrolment count as kept and none is created again.
    EXPECT_TRUE(report.contains(QStringLiteral("0 accounts enrolled, 5 kept"))) << report.toStdString();
}

TEST_F(CaServiceTest, PinLoginCountsTriesLocksAndUnlocks)
{
    // An unknown card number gives 404.
    EXPECT_EQ(wzt(QStringLiteral("0001"), {{"DataID", "K9999"}}).code(), 404);
    const QString cert = certId(QStringLiteral("K1001"));
    ASSERT_FALSE(cert.isEmpty());
    const Reply auth = wzt(QStringLiteral("YF00_DR00_0002"), {{"DataID", cert}});
    EXPECT_EQ(auth.code(), 0);
    EXPECT_EQ(auth.json().value("cardNo").toString(), QStringLiteral("K1001"));
    EXPECT_EQ(auth.json().value("status").toInt(), 1);
    // Five wrong PINs are allowed: after the first one, 4 tries remain, down to 1 after the
    // fourth. Query 0006 must report the same count after each try.
    for (int left = 4; left >= 1; --left) {
        const Reply r = wzt(QStringLiteral("0003"), {{"DataID", cert}, {"userPin", QString::fromLatin1(pin64("000000"))}});
        EXPECT_EQ(r.code(), 401);
        EXPECT_EQ(r.json().value("remaining").toInt(), left);
        EXPECT_EQ(wzt(QStringLiteral("0006"), {{"DataID", cert}}).json().value("remaining").toInt(), left);
    }
    // The fifth wrong try locks the account, and from then on even the right PIN gets 423 until
    // the unlock below.
    EXPECT_EQ(wzt(QStringLiteral("0003"), {{"DataID", cert}, {"userPin", QString::fromLatin1(pin64("000000"))}}).code(), 423);
    EXPECT_EQ(wzt(QStringLiteral("0003"), {{"DataID", cert}, {"userPin", QString::fromLatin1(pin64("123456"))}}).code(), 423) << "locked";
    EXPECT_EQ(control(QStringLiteral("account"), {{"cardNo", "K1001"}, {"action", "unlock"}}).code(), 0);
    const QString token = login(QStringLiteral("K1001"));
    // 64 hex characters decode to 32 bytes, which checks the token is a hex encoding of 32 bytes.
    EXPECT_EQ(token.size(), 64);
    EXPECT_EQ(QByteArray::fromHex(token.toLatin1()).size(), 32);
    // Each login issues a new token.
    EXPECT_NE(token, login(QStringLiteral("K1001")));
    // a plain (not Base64) PIN is a wrong one
    EXPECT_EQ(wzt(QStringLiteral("0003"), {{"DataID", cert}, {"userPin", "123456"}}).code(), 401);
    // the signature image of the token's holder
    const Reply image = wzt(QStringLiteral("0007"), {{"DataID", "ABCD"}, {"userToken", token}});
    EXPECT_EQ(image.code(), 0);
    EXPECT_FALSE(QImage::fromData(QByteArray::fromBase64(image.json().value("image").toString().toLatin1()), "PNG").isNull());
    // An unknown token gets 401 even without a DataID.
    EXPECT_EQ(wzt(QStringLiteral("0007"), {{"userToken", "feedbeef"}}).code(), 401);
}

TEST_F(CaServiceTest, TokensEndWithTheirLifetimeAndRevokedOrExpiredAccountsCannotSign)
{
    // The one-second lifetime applies only to the K1002 login. Clearing the file afterwards must
    // not extend that token, so a lifetime is fixed when the token is issued.
    ini(QStringLiteral("token_lifetime_s=1\n"));
    const QString shortLived = login(QStringLiteral("K1002"));
    ini(QString());
    const QString token = login(QStringLiteral("K1001"));
    const QString other = login(QStringLiteral("K1003"));
    // 1100 ms outlasts the 1 s lifetime by 100 ms, while the other tokens still hold.
    QThread::msleep(1100);
    EXPECT_EQ(wzt(QStringLiteral("0008"), {{"DataID", "1"}, {"userToken", shortLived}, {"content", "x"}}).code(), 401);
    EXPECT_EQ(wzt(QStringLiteral("0008"), {{"DataID", "1"}, {"userToken", token}, {"content", "x"}}).code(), 0);

    struct Case {
        const char *card, *action;
        int status;
        const char *msg;
    };
    // Each case expects its own status number and message.
    const Case cases[] = {{"K1001", "revoke", -1, "证书已吊销"}, {"K1003", "expire", -2, "证书已过期"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        const QString cert = certId(QString::fromLatin1(c.card));
        EXPECT_EQ(control(QStringLiteral("account"), {{"cardNo", c.card}, {"action", c.action}}).code(), 0);
        const Reply auth = wzt(QStringLiteral("0002"), {{"DataID", cert}});
        EXPECT_EQ(auth.code(), 403);
        EXPECT_EQ(auth.json().value("status").toInt(), c.status);
        EXPECT_EQ(auth.json().value("msg").toString(), QString::fromUtf8(c.msg));
        EXPECT_EQ(wzt(QStringLiteral("0003"), {{"DataID", cert}, {"userPin", QString::fromLatin1(pin64("123456"))}}).code(), 403);
        // Signing with a token issued before the revocation or expiry must also fail, so the check
        // happens at signing time and not only at login.
        const QString held = QString::fromLatin1(c.card) == QLatin1String("K1001") ? token : other;
        EXPECT_EQ(wzt(QStringLiteral("0008"), {{"DataID", "1"}, {"userToken", held}, {"content", "x"}}).code(), 403);
    }
    // An unknown card gives 404 on the control path.
    EXPECT_EQ(control(QStringLiteral("account"), {{"cardNo", "K7777"}, {"action", "revoke"}}).code(), 404);
}

TEST_F(CaServiceTest, QrCodeIsScannedByItsOwnerOnly)
{
    const QString cert = certId(QStringLiteral("K1001"));
    auto newQr = [&] { return wzt(QStringLiteral("0004"), {{"DataID", cert}}).json(); };
    const QJsonObject qr = newQr();
    // A fresh code is valid for 120 seconds and its picture is a real PNG wider than 80 pixels.
    EXPECT_EQ(qr.value("expiresIn").toInt(), 120);
    const QImage picture = QImage::fromData(QByteArray::fromBase64(qr.value("qrImage").toString().toLatin1()), "PNG");
    EXPECT_GT(picture.width(), 80);
    // By default the lambda asks with the code's own qrExt; any other value does not find the
    // code.
    auto status = [&](const QJsonObject &q, const QString &ext = QString()) {
        return wzt(QStringLiteral("qrstatus"), {{"qrId", q.value("qrId")}, {"qrExt", ext.isEmpty() ? q.value("qrExt").toString() : ext}}).json();
    };
    EXPECT_EQ(status(qr).value("status").toString(), QStringLiteral("waiting"));
    EXPECT_EQ(status(qr, QStringLiteral("wrong")).value("code").toInt(), 404);
    // another person's card: rejected, and the code is spent
    EXPECT_EQ(control(QStringLiteral("scan"), {{"qr", qr.value("qrId")}, {"cardNo", "K1002"}}).code(), 403);
    EXPECT_EQ(status(qr).value("status").toString(), QStringLiteral("rejected"));
    EXPECT_FALSE(status(qr).contains("userToken"));
    // the owner
    const QJsonObject mine = newQr();
    EXPECT_EQ(control(QStringLiteral("scan"), {{"qr", mine.value("qrId")}, {"cardNo", "K1001"}}).code(), 0);
    const QJsonObject scanned = status(mine);
    EXPECT_EQ(scanned.value("status").toString(), QStringLiteral("scanned"));
    const QString token = scanned.value("userToken").toString();
    EXPECT_EQ(token.size(), 64);
    EXPECT_EQ(wzt(QStringLiteral("0008"), {{"DataID", "1"}, {"userToken", token}, {"content", "x"}}).code(), 0);
    // A code that has been scanned cannot be scanned again and gives 410.
    EXPECT_EQ(control(QStringLiteral("scan"), {{"qr", mine.value("qrId")}, {"cardNo", "K1001"}}).code(), 410) << "used once";
    // expiry and the automatic scan
    ini(QStringLiteral("qr_lifetime_s=1\n"));
    const QJsonObject lapsing = newQr();
    // With auto_scan_s=1 a code becomes scanned after a second without any scan call, while the
    // status right after creation is still waiting.
    ini(QStringLiteral("auto_scan_s=1\n"));
    const QJsonObject auto1 = newQr();
    EXPECT_EQ(status(auto1).value("status").toString(), QStringLiteral("waiting"));
    QThread::msleep(1100);
    EXPECT_EQ(status(lapsing).value("status").toString(), QStringLiteral("expired"));
    EXPECT_EQ(status(auto1).value("status").toString(), QStringLiteral("scanned"));
}

TEST_F(CaServiceTest, CmsSignatureVerifiesWithOpenSslAndTheVerifyCommandFindsAChangedLine)
{
    const QString serial = QStringLiteral("1000000000000019");
    // The text to sign is built in the database by its own function from the prescription with
    // this serial.
    const QString content = env->scalar(QStringLiteral("select SF_CA_CFYW00('%1')").arg(serial));
    ASSERT_FALSE(content.isEmpty());
    const Reply signedReply = wzt(QStringLiteral("YF00_DR00_0008"), {{"DataID", serial}, {"userToken", login(QStringLiteral("K1001"))}, {"content", content}});
    ASSERT_EQ(signedReply.code(), 0) << signedReply.bytes.toStdString();
    const QString signature = signedReply.json().value("signature").toString();
    // The Base64 signature must be one line, because it is stored in a single field and decoded in
    // one piece.
    EXPECT_FALSE(signature.contains(QLatin1Char('\n')));
    const QString sig = file(QStringLiteral("sig.der"), QByteArray::fromBase64(signature.toLatin1()));
    const QString data = file(QStringLiteral("data.txt"), content.toUtf8());
    QString text;
    // -binary stops openssl converting line endings, so it checks the exact UTF-8 bytes; the
    // signature is detached DER and the content is given separately. -signer writes the signer's
    // certificate out for the subject check that follows.
    EXPECT_EQ(openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", sig, "-content", data, "-CAfile", state + "/root.crt", "-purpose",
                       "any", "-out", "/dev/null", "-signer", env->hostDir() + "signer.pem"},
                      &text),
              0)
        << text.toStdString();
    EXPECT_EQ(openssl({"x509", "-in", env->hostDir() + "signer.pem", "-noout", "-subject", "-nameopt", "utf8,sep_comma_plus"}, &text), 0);
    EXPECT_TRUE(text.contains(QStringLiteral("serialNumber=K1001"))) << text.toStdString();
    // another text does not verify
    const QString other = file(QStringLiteral("other.txt"), content.toUtf8() + " ");
    EXPECT_NE(openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", sig, "-content", other, "-CAfile", state + "/root.crt", "-purpose",
                       "any", "-out", "/dev/null"}),
              0);

    // the row the common interface writes; verify passes it, then fails it
    // once a drug line of the prescription changed
    env->exec(QStringLiteral("insert into JK_WZTJK0 (SID000, SCCJ00, SJID00, SIGN64, QMYW00, SCCZY0) values (4001, 'YF00_DR00_0008', '%1', '%2', '%3', 1001)")
                  .arg(serial, signature, QString(content).replace(QLatin1Char('\''), QStringLiteral("''"))));
    // Each verify run writes its report through a stream in its own block, so the stream is
    // finished before the report is searched.
    QString report;
    {
        QTextStream out(&report);
        EXPECT_EQ(caservice::verify(state, env->dbPath(), out), 0) << report.toStdString();
    }
    EXPECT_TRUE(report.contains(QStringLiteral("OK SID=4001 YF00_DR00_0008 %1 张明 K1001").arg(serial))) << report.toStdString();
    // The stored text in QMYW00 is left untouched; the failure can come only from the
    // prescription's current rows, here its first drug line (the lowest CFID00) with one more
    // unit.
    env->exec(QStringLiteral("update YF_MZCFMX set YPZSL0 = YPZSL0 + 1 where CFID00 = (select min(CFID00) from YF_MZCFMX where CFLSH0 = '%1')").arg(serial));
    report.clear();
    {
        QTextStream out(&report);
        // verify exits 1 when any row fails.
        EXPECT_EQ(caservice::verify(state, env->dbPath(), out), 1);
    }
    EXPECT_TRUE(report.contains(QStringLiteral("FAIL SID=4001"))) << report.toStdString();
    // a signature revoked later still held at its time; a forged one does not
    env->exec(QStringLiteral("update YF_MZCFMX set YPZSL0 = YPZSL0 - 1 where CFID00 = (select min(CFID00) from YF_MZCFMX where CFLSH0 = '%1')").arg(serial));
    // The quantity is restored first, so after revoking K1001 only the revocation could fail row
    // 4001. It must still pass, because the signature was made while the certificate was valid.
    EXPECT_EQ(control(QStringLiteral("account"), {{"cardNo", "K1001"}, {"action", "revoke"}}).code(), 0);
    // A row whose signature is four Base64 characters of no real signature must fail next to the
    // one that passes.
    env->exec(QStringLiteral("insert into JK_WZTJK0 (SID000, SCCJ00, SJID00, SIGN64, QMYW00) values (4002, 'YF00_DR00_0008', 'x', 'AAAA', 'x')"));
    report.clear();
    {
        QTextStream out(&report);
        EXPECT_EQ(caservice::verify(state, env->dbPath(), out), 1);
    }
    EXPECT_TRUE(report.contains(QStringLiteral("OK SID=4001"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("FAIL SID=4002"))) << report.toStdString();
}

TEST_F(CaServiceTest, PlatformVendorLoginGrantAndSignature)
{
    // Scene 01 opens a login request and returns its request id, a 120-second lifetime and a PNG
    // code.
    const Reply first = vendor(QStringLiteral("YWX"), QStringLiteral("01"), QStringLiteral("<eventid>CA_Authorize</eventid>"));
    ASSERT_EQ(first.status(), QStringLiteral("200")) << first.text().toStdString();
    const QString requestId = first.data().value("requestId").toString();
    EXPECT_EQ(first.data().value("time").toString(), QStringLiteral("120"));
    EXPECT_FALSE(QImage::fromData(QByteArray::fromBase64(first.data().value("imgBase64").toString().toLatin1()), "PNG").isNull());
    const QString poll = QStringLiteral("&requestId=") + requestId;
    // Polling before any scan gives status 202. The scan below uses the request id as the code id,
    // and after it the poll returns the user's open id with grant step 0.
    EXPECT_EQ(vendor(QStringLiteral("YWX"), QStringLiteral("02"), QString(), poll).status(), QStringLiteral("202"));
    EXPECT_EQ(control(QStringLiteral("scan"), {{"qr", requestId}, {"cardNo", "K1002"}}).code(), 0);
    const QJsonObject user = vendor(QStringLiteral("YWX"), QStringLiteral("02"), QString(), poll).data();
    EXPECT_EQ(user.value("uniqueid").toString(), QStringLiteral("openid-1002"));
    EXPECT_EQ(user.value("grantStep").toString(), QStringLiteral("0"));

    // hash, then a signature only after the grant
    const QString original = QStringLiteral("{\"bizSn\":\"1000000000000019\",\"content\":\"处方\"}");
    const Reply hash = vendor(QStringLiteral("YWX"), QStringLiteral("04"), QStringLiteral("<DATA00>%1</DATA00>").arg(original));
    const QString hashValue = hash.data().value("hashValue").toString();
    // The hash is the Base64 of the SHA-256 of the UTF-8 original text.
    EXPECT_EQ(hashValue, QString::fromLatin1(QCryptographicHash::hash(original.toUtf8(), QCryptographicHash::Sha256).toBase64()));
    const QString sign = QStringLiteral("<DATA00>{\"openId\":\"openid-1002\",\"bizSn\":\"1000000000000019\",\"hash\":\"%1\"}</DATA00>").arg(hashValue);
    // Signing is refused with 403 before the grant, even for a logged-in user.
    EXPECT_EQ(vendor(QStringLiteral("YWX"), QStringLiteral("05"), sign).status(), QStringLiteral("403"));
    const QString ask = QStringLiteral("<DATA00>{\"head\":{\"clientId\":\"demo-client\",\"clientSecret\":\"%1\"},\"body\":{\"openId\":\"openid-1002\",\"sysTag\":\"his\"}}</DATA00>");
    // The client secret is checked: a wrong one gives 401 and the right one moves the grant step
    // to 1.
    EXPECT_EQ(vendor(QStringLiteral("YWX"), QStringLiteral("03"), ask.arg(QStringLiteral("wrong"))).status(), QStringLiteral("401"));
    EXPECT_EQ(vendor(QStringLiteral("YWX"), QStringLiteral("03"), ask.arg(QStringLiteral("demo-secret"))).data().value("grantStep").toString(),
              QStringLiteral("1"));
    EXPECT_EQ(control(QStringLiteral("grant"), {{"cardNo", "K1002"}}).code(), 0);
    // After the control grant, another vendor path reads the same account with grant step 2, so
    // the grant state is kept per account, not per vendor.
    EXPECT_EQ(vendor(QStringLiteral("XYZ"), QStringLiteral("07"), QStringLiteral("<DATA00>{\"openId\":\"openid-1002\"}</DATA00>")).data().value("grantStep").toString(),
              QStringLiteral("2"));
    const QJsonObject signature = vendor(QStringLiteral("YWX"), QStringLiteral("05"), sign).data();
    const QString signValue = signature.value("signValue").toString();
    ASSERT_FALSE(signValue.isEmpty());
    // SHA256withECDSA over the original, by the certificate handed back
    const QString certPem = file(QStringLiteral("ywx.pem"), caservice::pki::certPemFromDer(QByteArray::fromBase64(signature.value("cert").toString().toLatin1())));
    QString text;
    ASSERT_EQ(openssl({"x509", "-in", certPem, "-pubkey", "-noout", "-out", env->hostDir() + "ywx.pub"}, &text), 0) << text.toStdString();
    const QString orig = file(QStringLiteral("orig.txt"), original.toUtf8());
    const QString sig = file(QStringLiteral("ywx.sig"), QByteArray::fromBase64(signValue.toLatin1()));
    // The YWX signature must verify over the original text itself, not over the hash value sent in
    // the request.
    EXPECT_EQ(openssl({"dgst", "-sha256", "-verify", env->hostDir() + "ywx.pub", "-signature", sig, orig}, &text), 0) << text.toStdString();

    // YYQ signs the decoded extInfo; pictures: GIF for YYQ, JPEG stamps
    const QByteArray ext = QByteArray("{\"content\":\"乙\"}");
    const QString idCard = env->scalar(QStringLiteral("select SFZBH0 from BM_YGBM00 where YGBH00 = 1002"));
    // YYQ finds the signer by ID card number. inData carries the Base64 serial, which comes back
    // decoded as bizSn, and the signature covers the decoded extInfo bytes.
    const QString yyq = QStringLiteral("<DATA00>{\"idCardNo\":\"%1\",\"inData\":\"%2\",\"extInfo\":\"%3\",\"type\":\"1\"}</DATA00><SECRET>demo-secret</SECRET><APPID0>demo-client</APPID0>")
                            .arg(idCard, QString::fromLatin1(QByteArray("1000000000000019").toBase64()), QString::fromLatin1(ext.toBase64()));
    const QJsonObject yyqSigned = vendor(QStringLiteral("YYQ"), QStringLiteral("05"), yyq).data();
    EXPECT_EQ(yyqSigned.value("bizSn").toString(), QStringLiteral("1000000000000019"));
    caservice::CaState authority(state);
    ASSERT_TRUE(authority.load(nullptr));
    // This checks the signature with the service's own verify routine against the enrolled root at
    // the current time; it must name K1002 as signer.
    const caservice::pki::Checked yyqCheck =
        caservice::pki::ecdsaVerify(QByteArray::fromBase64(yyqSigned.value("signValue").toString().toLatin1()), ext,
                                    QByteArray::fromBase64(yyqSigned.value("cert").toString().toLatin1()), authority.rootCertPem(),
                                    QDateTime::currentDateTime());
    EXPECT_TRUE(yyqCheck.ok) << yyqCheck.reason.toStdString();
    EXPECT_EQ(yyqCheck.signerCard, QStringLiteral("K1002"));
    const QString picture = QStringLiteral("<DATA00>{\"idCardNo\":\"%1\"}</DATA00><SECRET>demo-secret</SECRET><APPID0>demo-client</APPID0>").arg(idCard);
    // The picture for YYQ must start with the GIF signature, and a wrong secret must give 401.
    EXPECT_TRUE(QByteArray::fromBase64(vendor(QStringLiteral("YYQ"), QStringLiteral("08"), picture).data().value("picData").toString().toLatin1()).startsWith("GIF8"));
    EXPECT_EQ(vendor(QStringLiteral("YYQ"), QStringLiteral("08"), QString(picture).replace(QStringLiteral("demo-secret"), QStringLiteral("x"))).status(),
              QStringLiteral("401"));
    const QJsonObject doctor =
        vendor(QStringLiteral("YWX"), QStringLiteral("09"), QStringLiteral("<DATA00>{\"head\":{\"clientId\":\"demo-client\"},\"body\":{\"openId\":\"openid-1002\"}}</DATA00>")).data();
    // The stamp must start with the two bytes that begin a JPEG file, and userName must match the
    // employee's name in BM_YGBM00.
    EXPECT_TRUE(QByteArray::fromBase64(doctor.value("stamp").toString().toLatin1()).startsWith("\xff\xd8"));
    EXPECT_EQ(doctor.value("userName").toString(), env->scalar(QStringLiteral("select ZWXM00 from BM_YGBM00 where YGBH00 = 1002")));
    // unknown user, revoked user, unknown scene
    EXPECT_EQ(vendor(QStringLiteral("YWX"), QStringLiteral("07"), QStringLiteral("<DATA00>{\"openId\":\"nobody\"}</DATA00>")).status(), QStringLiteral("404"));
    control(QStringLiteral("account"), {{"cardNo", "K1002"}, {"action", "revoke"}});
    // The grant is still given, so the 403 here comes from the revocation alone.
    EXPECT_EQ(vendor(QStringLiteral("YWX"), QStringLiteral("05"), sign).status(), QStringLiteral("403"));
    // An unknown scene gives 404 as well.
    EXPECT_EQ(vendor(QStringLiteral("YWX"), QStringLiteral("99"), QString()).status(), QStringLiteral("404"));
}

TEST_F(CaServiceTest, RecordsMaskEverySecret)
{
    const QString token = login(QStringLiteral("K1001"));
    // The login above sent a PIN and this call sends the token, so both must reach the record
    // before it is checked.
    wzt(QStringLiteral("0007"), {{"userToken", token}});
    vendor(QStringLiteral("YYQ"), QStringLiteral("01"), QStringLiteral("<DATA00>{\"sys\":\"his\"}</DATA00><SECRET>demo-secret</SECRET><APPID0>demo-client</APPID0>"));
    vendor(QStringLiteral("YWX"), QStringLiteral("03"),
           QStringLiteral("<DATA00>{\"head\":{\"clientId\":\"demo-client\",\"clientSecret\":\"demo-secret\"},\"body\":{\"openId\":\"openid-1001\"}}</DATA00>"));
    const QString records = calls();
    EXPECT_FALSE(records.contains(token));
    EXPECT_FALSE(records.contains(QString::fromLatin1(pin64("123456"))));
    EXPECT_FALSE(records.contains(QStringLiteral("123456")));
    EXPECT_FALSE(records.contains(QStringLiteral("demo-secret")));
    // The request body is stored as a string inside each JSON record, so its quotes appear escaped
    // and the masked PIN reads userPin\":\"***.
    EXPECT_TRUE(records.contains(QStringLiteral("userPin\\\":\\\"***"))) << records.toStdString();
    EXPECT_TRUE(records.contains(QStringLiteral("<SECRET>***</SECRET>")));
    // The answers must still be recorded, escaped or not, so masking may hide the secrets but must
    // not drop the replies.
    EXPECT_TRUE(records.contains(QStringLiteral("\\\"answers\\\"")) || records.contains(QStringLiteral("\"answers\"")));
}

TEST_F(CaServiceTest, FaultsFromTheSettingsFile)
{
    const QString cert = certId(QStringLiteral("K1001"));
    struct Case {
        const char *ini;
        // 600 ms is the transfer timeout passed for each request of the loop.
        int http;      // 0: no answer within the client's 600 ms
        int code;      // JSON code, -1 none
        int minMs;
    };
    // Each case overwrites the settings file, so the modes never combine. "refuse" answers HTTP
    // 200 with JSON code 500, "error" answers HTTP 500, "garbage" answers 200 with a body that has
    // no JSON code, and "hang" gives no answer.
    const Case cases[] = {
        {"mode=refuse\n", 200, 500, 0},
        {"mode=error\n", 500, -1, 0},
        {"mode=garbage\n", 200, -1, 0},
        {"mode=hang\n", 0, -1, 0},
        {"delay_ms=300\n", 200, 0, 300},
        {"mode=hang\npaths=/wzt/0001\n", 200, 0, 0},  // another path: untouched
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        ini(QString::fromLatin1(c.ini));
        QElapsedTimer t;
        t.start();
        const Reply r = wzt(QStringLiteral("0006"), {{"DataID", cert}}, 600);
        EXPECT_EQ(r.http, c.http);
        EXPECT_EQ(r.code(), c.code) << r.bytes.toStdString();
        // The delay case must take at least 300 ms; the other cases only set a lower bound of
        // zero.
        EXPECT_GE(t.elapsed(), c.minMs);
    }
    // The last case's settings are still in force, so the path it names must hang while 0006
    // answered.
    EXPECT_EQ(wzt(QStringLiteral("0001"), {{"DataID", "K1001"}}, 600).http, 0) << "the limited path hangs";
    // control paths always answer
    ini(QStringLiteral("mode=error\n"));
    // With the service in error mode a control request still succeeds.
    EXPECT_EQ(control(QStringLiteral("grant"), {{"cardNo", "K1001"}}).code(), 0);
    ini(QStringLiteral("mode=refuse\n"));
    // In refuse mode a vendor path answers inside the platform wrapper with status 500.
    EXPECT_EQ(vendor(QStringLiteral("YWX"), QStringLiteral("01"), QString()).status(), QStringLiteral("500"));
}

}  // namespace
