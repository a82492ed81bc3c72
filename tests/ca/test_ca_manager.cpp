// The platform CA manager ("YWX" and other vendors) through the gateway:
// HisService.so -> hispeers (which relays URL000 to the CA service).
#include "CaFixture.h"

#include <QBuffer>

using namespace catest;

namespace {
QString S(const char *utf8) { return QString::fromUtf8(utf8); }
}  // namespace


TEST_F(CaManagerTest, YwxScanLoginSignAndRepeat)
{
    startModule();
    mzpy::TgtCAManager *ca = mzpy::CaManagerObject();
    ASSERT_EQ(ca->Vendor(), QStringLiteral("YWX"));
    EXPECT_TRUE(ca->ScanLogin(QStringLiteral("1001"))) << promptTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(mzpy::CaLoginFlag());
    ASSERT_EQ(mzpy::CaUserCache().size(), 1);
    EXPECT_EQ(mzpy::CaUserCache()[0].YGBH00, QStringLiteral("1001"));
    EXPECT_EQ(mzpy::CaUserCache()[0].XKH000, QStringLiteral("K1001"));
    // a second scan login of a cached user: false, no dialog, no request
    const int before = platformRequests().size();
    EXPECT_FALSE(ca->ScanLogin(QStringLiteral("1001")));
    EXPECT_EQ(platformRequests().size(), before);

    // signing: the issuer is the operator (no FYR000 yet)
    env->exec(QStringLiteral("update YF_MZCF00 set FYR000 = null, PFR000 = null where CFLSH0 = '%1'").arg(serial(1)));
    EXPECT_TRUE(ca->SignPrescription(serial(1), QStringLiteral("0"))) << promptTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from JK_WZTJK0 where SCCJ00='CA_DATAQM' and QRCID0='%1' and SCCZY0=1001")
                         .arg(serial(1))),
              QStringLiteral("1"));
    QStringList lines;
    EXPECT_EQ(verify(&lines), 0) << lines.join(QLatin1Char('\n')).toStdString();
    // the client secret reaches no log of the module
    EXPECT_EQ(filesHolding({QByteArray("demo-secret")}).filter(QStringLiteral("/Log/")), QStringList());
}

TEST_F(CaManagerTest, RefusalsStoreNothing)
{
    startModule();
    // not bound: the warning, no request
    env->exec(QStringLiteral("delete from BM_SZZSXX where YGBH00 = 1001"));
    mzpy::TgtCAManager *ca = mzpy::CaManagerObject();
    EXPECT_FALSE(ca->ScanLogin(QStringLiteral("1001")));
    EXPECT_EQ(lastPrompt(), S("请先在\"数字证书绑定(软网关)\"菜单进行账户绑定后,再进行扫码登录！"));
    EXPECT_TRUE(platformRequests().isEmpty());
    // signing for someone not scanned in
    env->exec(QStringLiteral("update YF_MZCF00 set FYR000 = 1002 where CFLSH0 = '%1'").arg(serial(1)));
    prompts->entries.clear();
    EXPECT_FALSE(ca->SignPrescription(serial(1), QStringLiteral("0")));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from JK_WZTJK0 where SCCJ00='CA_DATAQM'")), QStringLiteral("0"));
    // another vendor signs nothing and sends nothing
    mzpy::ResetCaManagerState();
    caDict(QStringLiteral("CA_CJBM"), QStringLiteral("ABC"));
    const int before = platformRequests().size();
    EXPECT_FALSE(mzpy::CaManagerObject()->SignPrescription(serial(1), QStringLiteral("0")));
    EXPECT_EQ(platformRequests().size(), before);
}

// hisybdzcf is loaded once, however many images are converted.
TEST_F(CaManagerTest, ResidentLibraryLoadedOnce)
{
    startModule();
    mzpy::TgtCAManager *ca = mzpy::CaManagerObject();
    const QString png = QString::fromLatin1([] {
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(Qt::red);
        QByteArray b;
        QBuffer buf(&b);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        return b.toBase64();
    }());
    EXPECT_TRUE(ca->SaveImageFile(png, env->hostDir() + QStringLiteral("a"), QStringLiteral("jpg")));
    EXPECT_TRUE(ca->SaveImageFile(png, env->hostDir() + QStringLiteral("b"), QStringLiteral("jpg")));
    EXPECT_TRUE(QFile::exists(env->hostDir() + QStringLiteral("b.jpg")));
    int loads = 0;
    for (const QJsonObject &o : records(QStringLiteral("hisybdzcf")))
        loads += o.value(QStringLiteral("function")).toString() == QLatin1String("load") ? 1 : 0;
    EXPECT_EQ(loads, 1);
    // garbage is no picture: nothing written, a stale one deleted
    EXPECT_FALSE(ca->SaveImageFile(QStringLiteral("not an image"), env->hostDir() + QStringLiteral("b"), QStringLiteral("jpg")));
    EXPECT_FALSE(QFile::exists(env->hostDir() + QStringLiteral("b.jpg")));
}

// The QR dialog counts down from a deadline on the module's clock: a slow
// poll cannot stretch it, and at 0 it closes as cancelled without polling.
TEST_F(CaManagerTest, QrDialogCountdown)
{
    startModule();
    QDateTime t = QDateTime::fromString(QStringLiteral("2025-03-05 10:30:00"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    mzpy::setClock([&t] { return t; });
    mzpy::TfrmCAloginEWM dialog(mzpy::CaManagerObject(), 5);
    dialog.tmrCount->stop();
    dialog.tmrPoll->stop();
    dialog.CountTick();
    EXPECT_EQ(dialog.lblTime->text(), S("登录二维码有效时间还剩:5 秒"));
    t = t.addSecs(3);
    dialog.CountTick();
    EXPECT_EQ(dialog.lblTime->text(), S("登录二维码有效时间还剩:2 秒"));
    t = t.addSecs(4);
    dialog.CountTick();
    EXPECT_EQ(dialog.lblTime->text(), S("登录二维码有效时间还剩:0 秒"));
    EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
    const int before = platformRequests().size();
    dialog.PollTick();
    EXPECT_EQ(platformRequests().size(), before);
}

// With CA_QYPYYMS "1" both people of the prescription sign, one after the
// other, and the second one's result is the answer: a first signer who is
// not scanned in does not stop a second who is.
TEST_F(CaManagerTest, BothSignersSignAndTheSecondDecides)
{
    caDict(QStringLiteral("CA_QYPYYMS"), QStringLiteral("1"));
    startModule();
    mzpy::TgtCAManager *ca = mzpy::CaManagerObject();
    ASSERT_TRUE(ca->ScanLogin(QStringLiteral("1001"))) << promptTexts().join(QLatin1Char('|')).toStdString();
    env->exec(QStringLiteral("update YF_MZCF00 set FYR000 = 1002, PFR000 = 1001 where CFLSH0 = '%1'").arg(serial(1)));
    EXPECT_TRUE(ca->SignPrescription(serial(1), QStringLiteral("0"))) << promptTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(scalar(QStringLiteral("select group_concat(SCCZY0) from JK_WZTJK0 where SCCJ00='CA_DATAQM' and QRCID0='%1'")
                         .arg(serial(1))),
              QStringLiteral("1001"));
    QStringList lines;
    EXPECT_EQ(verify(&lines), 0) << lines.join(QLatin1Char('\n')).toStdString();
}

// YYQ: the scan login holds only when the scanned person's id card is the
// operator's; a prescription serial keeps its leading zeros in the row and
// in the signed mark; a refused signing leaves its failure row and no mark.
TEST_F(CaManagerTest, YyqLoginAndSigning)
{
    caDict(QStringLiteral("CA_CJBM"), QStringLiteral("YYQ"));
    startModule();
    mzpy::TgtCAManager *ca = mzpy::CaManagerObject();
    ASSERT_EQ(ca->Vendor(), QStringLiteral("YYQ"));
    const QString own = scalar(QStringLiteral("select SFZBH0 from BM_YGBM00 where YGBH00 = 1001"));
    ASSERT_FALSE(own.isEmpty());

    // another person's id card: refused, nothing kept
    env->exec(QStringLiteral("update BM_YGBM00 set SFZBH0 = '110101199001010000' where YGBH00 = 1001"));
    EXPECT_FALSE(ca->ScanLogin(QStringLiteral("1001")));
    EXPECT_TRUE(promptTexts().contains(S("CA获取用户身份证与登录员工身份证不符"))) << promptTexts().join(QLatin1Char('|')).toStdString();
    env->exec(QStringLiteral("update BM_YGBM00 set SFZBH0 = '%1' where YGBH00 = 1001").arg(own));
    ASSERT_TRUE(ca->ScanLogin(QStringLiteral("1001"))) << promptTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(mzpy::CaScanned().idCardNo, own);

    const QString zeros = QStringLiteral("00") + serial(1);
    env->exec(QStringLiteral("update YF_MZCF00 set CFLSH0 = '%1' where CFLSH0 = '%2'").arg(zeros, serial(1)));
    EXPECT_TRUE(ca->SignPrescription(zeros, QStringLiteral("0"))) << promptTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(scalar(QStringLiteral("select SFCAQM from YF_MZCF00 where CFLSH0 = '%1'").arg(zeros)), QStringLiteral("1"));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from JK_WZTJK0 where SCCJ00='CA_DATAQM' and QRCID0 = '%1'").arg(zeros)),
              QStringLiteral("1"));

    serviceIni("auto_scan_s=1\nmode=error\npaths=/ca/YYQ/05\n");
    prompts->entries.clear();
    EXPECT_FALSE(ca->SignPrescription(serial(2), QStringLiteral("0")));
    EXPECT_TRUE(lastPrompt().startsWith(S("CA签名认证请求失败!"))) << lastPrompt().toStdString();
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from JK_WZTJK0 where SCCJ00='CA_DATAQM' and QRCID0 is null and SCCZY0=1001")),
              QStringLiteral("1"));
    EXPECT_NE(scalar(QStringLiteral("select ifnull(SFCAQM,'') from YF_MZCF00 where CFLSH0 = '%1'").arg(serial(2))), QStringLiteral("1"));
}
