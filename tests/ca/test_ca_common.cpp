// The common-interface CA against the real CA service and the real
// HISCommon / HIS_NDCAJK libraries: PIN login, its refusals, QR login,
// and the print station signing with each signer's own login.
#include "CaFixture.h"

#include "ca/CaJson.h"
#include "ca/UnitCAlogin.h"

#include <QElapsedTimer>

using namespace catest;

namespace {
const QString kPin = QStringLiteral("123456");
QString S(const char *utf8) { return QString::fromUtf8(utf8); }
}  // namespace

TEST_F(CaTest, PinLoginSucceedsAndLeavesNoPinAnywhere)
{
    startModule();
    EXPECT_TRUE(mzpy::CaPasswordLogin(QStringLiteral("K1001"), kPin));
    EXPECT_EQ(lastPrompt(), S("医师CA认证成功！"));
    EXPECT_EQ(mzpy::CaStatusFlag(), QStringLiteral("1"));
    EXPECT_FALSE(mzpy::CaUserToken().isEmpty());
    EXPECT_EQ(mzpy::CaTokenOfCard(QStringLiteral("K1001")), mzpy::CaUserToken());
    EXPECT_EQ(mzpy::CaImagePath(), QStringLiteral("\\CA\\K1001"));
    EXPECT_TRUE(QImage(env->hostDir() + QStringLiteral("CA/K1001.jpg")).width() > 0);
    EXPECT_EQ(scenes(), (QStringList{QStringLiteral("YF00_DR00_0001"), QStringLiteral("YF00_DR00_0002"),
                                     QStringLiteral("YF00_DR00_0003"), QStringLiteral("YF00_DR00_0007")}));
    // the request rows keep the secrets masked
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from JK_WZTJK0 where QQXX00 like '%<userPin>***</userPin>%'")),
              QStringLiteral("1"));
    OperateDllNormalForm(0, 2, "");  // close-all: the WAL is written back too
    service.reset();                 // the service writes its state
    const QByteArray b64 = kPin.toLatin1().toBase64();
    EXPECT_EQ(filesHolding({kPin.toLatin1(), b64}).join(QLatin1Char('\n')).toStdString(), "");
}

// Each refusal ends with its own prompt and leaves the flag as the login
// left it; nothing is stored as a token.
TEST_F(CaTest, PinLoginRefusals)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        const char *card;
        const char *pin;
        QString prompt;     // the last prompt starts with it
        const char *flag;
    };
    const QList<Case> cases = {
        {"wrong PIN", [] {}, "K1001", "000000", S("CA认证失败，还有4次重试机会！"), "0"},
        {"locked",
         [] {
             for (int i = 0; i < 5; ++i)
                 mzpy::CaPasswordLogin(QStringLiteral("K1001"), QStringLiteral("999999"));
         },
         "K1001", "123456", S("CA认证失败，还有0次重试机会！"), "0"},
        {"unknown card", [] {}, "K9999", "123456", S("查询CA账户失败："), "1"},
        {"revoked", [this] { this->account(QStringLiteral("K1001"), QStringLiteral("revoke")); }, "K1001", "123456",
         S("CA账户未授权："), "1"},
        {"expired", [this] { this->account(QStringLiteral("K1001"), QStringLiteral("expire")); }, "K1001", "123456",
         S("CA账户未授权："), "1"},
        {"service down", [this] { this->wzt(QStringLiteral("URL"), QStringLiteral("http://127.0.0.1:9/wzt")); }, "K1001",
         "123456", S("未收到CA服务a,请重试操作"), "1"},
        {"slow", [this] {
             this->wzt(QStringLiteral("TIMEOUT_MS"), QStringLiteral("300"));
             this->serviceIni("delay_ms=1500\n");
         },
         "K1001", "123456", S("未收到CA服务a,请重试操作"), "1"},
        {"garbage", [this] { this->serviceIni("mode=garbage\n"); }, "K1001", "123456", S("未收到CA服务a,请重试操作"), "1"},
        {"HISCommon missing", [this] { QFile::remove(this->env->hostDir() + QStringLiteral("HISCommon.so")); }, "K1001",
         "123456", S("未收到CA服务a,请重试操作"), "1"},
        {"CallCommonF missing", [this] { this->install(QStringLiteral("HISCommon.so"), QStringLiteral("testlibs/HISCommon.so")); },
         "K1001", "123456", S("未收到CA服务a,请重试操作"), "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        startModule();
        c.arrange();
        prompts->entries.clear();
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(mzpy::CaPasswordLogin(QString::fromLatin1(c.card), QString::fromLatin1(c.pin)));
        EXPECT_LT(t.elapsed(), 8000);
        EXPECT_TRUE(lastPrompt().startsWith(c.prompt)) << lastPrompt().toStdString();
        EXPECT_EQ(mzpy::CaStatusFlag(), QString::fromLatin1(c.flag));
        EXPECT_TRUE(mzpy::CaUserToken().isEmpty());
        EXPECT_TRUE(mzpy::CaTokenOfCard(QString::fromLatin1(c.card)).isEmpty());
        if (QString::fromLatin1(c.name) == QLatin1String("HISCommon missing"))
            EXPECT_TRUE(promptTexts().contains(S("无法载入文件HISCommon.dll, 缺少文件HISCommon.dll,请与系统管理员联系.")));
        if (QString::fromLatin1(c.name) == QLatin1String("CallCommonF missing"))
            EXPECT_TRUE(promptTexts().contains(S("调用接口失败HISCommon!")));
    }
}

// The QR login: the window of HIS_NDCAJK polls the service while the phone
// scans. Another person's phone, an expired code and 取消 all fail.
TEST_F(CaTest, QrLogin)
{
    struct Case {
        const char *name;
        const char *scanner;  // card the phone scans with; empty: nobody scans
        const char *ini;      // HIS_NDCAJK.ini
        bool cancel;
        bool ok;
    };
    const QList<Case> cases = {
        {"owner", "K1001", "", false, true},
        {"other person", "K1002", "", false, false},
        {"expiry", "", "qr_life_s=2\n", false, false},
        {"cancel", "", "", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        startModule();
        env->writeFile(QStringLiteral("standins/HIS_NDCAJK.ini"), c.ini);
        const QString scanner = QString::fromLatin1(c.scanner);
        const bool cancel = c.cancel;
        // the phone: scans the code shown in the window once it is up
        QTimer phone;
        phone.setInterval(100);
        QObject::connect(&phone, &QTimer::timeout, [&] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w || w->objectName() != QLatin1String("frmCAScanLogin"))
                return;
            phone.stop();
            if (cancel) {
                w->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
                return;
            }
            if (scanner.isEmpty())
                return;
            const QString qrId = scalar(QStringLiteral("select QRCID0 from JK_WZTJK0 where SCCJ00='YF00_DR00_0004' order by SID000 desc limit 1"));
            control(QStringLiteral("/control/scan"), {{QStringLiteral("qr"), qrId}, {QStringLiteral("cardNo"), scanner}});
        });
        phone.start();
        const bool ok = mzpy::CaQrLogin(QStringLiteral("K1001"));
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(mzpy::CaStatusFlag(), c.ok ? QStringLiteral("1") : QStringLiteral("0"));
        EXPECT_EQ(lastPrompt(), c.ok ? S("医师CA扫码认证成功！") : S("CA扫码认证失败！:"));
        EXPECT_EQ(mzpy::CaTokenOfCard(QStringLiteral("K1001")).isEmpty(), !c.ok);
        EXPECT_FALSE(QFile::exists(env->hostDir() + QStringLiteral("QRYSCARZ.jpg")));
    }
    // without HIS_NDCAJK there is nothing to show: no login, no prompt
    TearDown();
    SetUp();
    startModule();
    QFile::remove(env->hostDir() + QStringLiteral("HIS_NDCAJK.so"));
    prompts->entries.clear();
    EXPECT_FALSE(mzpy::CaQrLogin(QStringLiteral("K1001")));
    EXPECT_TRUE(prompts->entries.isEmpty());
}

// Two signers, each with his own login: one signature row each whose CMS
// verifies over the signed text with the right signer; a changed drug line
// fails verify; a signer without a login stops the signing.
TEST_F(CaTest, SigningUsesEachSignersOwnLogin)
{
    startModule();
    ASSERT_TRUE(mzpy::CaPasswordLogin(QStringLiteral("K1001"), kPin));
    ASSERT_TRUE(mzpy::CaPasswordLogin(QStringLiteral("K1002"), kPin));
    const QString rx = serial(1);
    mzpy::CaSign(rx, QStringLiteral("1001"));
    mzpy::CaSign(rx, QStringLiteral("1002"));
    EXPECT_EQ(mzpy::CaStatusFlag(), QStringLiteral("1"));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from JK_WZTJK0 where SCCJ00='YF00_DR00_0008' and SIGN64 is not null "
                                    "and QMYW00 = SF_CA_CFYW00(SJID00)")),
              QStringLiteral("2"));
    QStringList lines;
    EXPECT_EQ(verify(&lines), 0) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("K1001")).size() + lines.filter(QStringLiteral("K1002")).size() >= 2, true)
        << lines.join(QLatin1Char('\n')).toStdString();

    // the prescription changes after it was signed: verify finds it
    env->exec(QStringLiteral("update YF_MZCFMX set YPZSL0 = YPZSL0 + 1 where CFLSH0 = '%1'").arg(rx));
    EXPECT_EQ(verify(&lines), 1);

    // a signer without a login of his own signs nothing
    const int before = scalar(QStringLiteral("select count(*) from JK_WZTJK0")).toInt();
    prompts->entries.clear();
    mzpy::CaSign(serial(2), QStringLiteral("1003"));
    EXPECT_EQ(mzpy::CaStatusFlag(), QStringLiteral("0"));
    EXPECT_EQ(lastPrompt(), S("签名失败！"));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from JK_WZTJK0")).toInt(), before);
    // with the flag "0" nothing is sent
    mzpy::CaSign(serial(2), QStringLiteral("1001"));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from JK_WZTJK0")).toInt(), before);
}

// A revoked signer's signing fails, also after a good one: the flag goes to
// "0" and no signature row of the failed one exists.
TEST_F(CaTest, FailingSignAfterAGoodOneIsNotSigned)
{
    startModule();
    ASSERT_TRUE(mzpy::CaPasswordLogin(QStringLiteral("K1001"), kPin));
    mzpy::CaSign(serial(1), QStringLiteral("1001"));
    ASSERT_EQ(mzpy::CaStatusFlag(), QStringLiteral("1"));
    for (const char *how : {"revoke", "garbage"}) {
        SCOPED_TRACE(how);
        mzpy::SetCaStatusFlag(QStringLiteral("1"));
        if (QLatin1String(how) == QLatin1String("revoke"))
            account(QStringLiteral("K1001"), QStringLiteral("revoke"));
        else
            serviceIni("mode=garbage\n");
        prompts->entries.clear();
        mzpy::CaSign(serial(2), QStringLiteral("1001"));
        EXPECT_EQ(mzpy::CaStatusFlag(), QStringLiteral("0"));
        EXPECT_EQ(lastPrompt(), S("签名失败！"));
        EXPECT_EQ(scalar(QStringLiteral("select count(*) from JK_WZTJK0 where SJID00='%1' and SIGN64 is not null").arg(serial(2))),
                  QStringLiteral("0"));
    }
}

// Request texts stay valid JSON whatever a name holds, members keep their
// order, and Base64 has no line breaks.
TEST(CaJson, QuotedNamesStayValidJsonInOrder)
{
    const QString name = QString::fromUtf8("王\"静\\ \n\t\x01 </x>");
    const QString text = mzpy::JsonText({{QStringLiteral("userName"), name},
                                         {QStringLiteral("body"), mzpy::JsonText({{QStringLiteral("openId"), QStringLiteral("a\"b")}}), true},
                                         {QStringLiteral("inData"), mzpy::Base64Text(QByteArray(200, 'x'))}});
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    EXPECT_EQ(doc.object().value(QStringLiteral("userName")).toString(), name);
    EXPECT_EQ(doc.object().value(QStringLiteral("body")).toObject().value(QStringLiteral("openId")).toString(), QStringLiteral("a\"b"));
    EXPECT_LT(text.indexOf(QStringLiteral("userName")), text.indexOf(QStringLiteral("body")));
    EXPECT_LT(text.indexOf(QStringLiteral("body")), text.indexOf(QStringLiteral("inData")));
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
}
