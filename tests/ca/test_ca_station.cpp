// The print station with the common-interface CA switched on: the
// dispensing-window CA login before it opens, a verified signature per
// signer for each printed prescription, and a revoked signer stopping the
// station before anything is dispensed unsigned.
#include "CaFixture.h"

#include "ca/UnitCAlogin.h"

using namespace catest;

namespace {
QString S(const char *utf8) { return QString::fromUtf8(utf8); }
const QByteArray kManual = "CKBH_PY_SXMS=3600\r\n";

// Clicks the check button of the dispensing-window CA login whenever it
// is the modal window and no QR window is up (the service scans by itself).
struct CheckClicker {
    QTimer timer;
    int clicks = 0;
    CheckClicker()
    {
        timer.setInterval(50);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto *form = qobject_cast<mzpy::TfrmPY_CAlogin *>(QApplication::activeModalWidget());
            if (!form)
                return;
            ++clicks;
            QMetaObject::invokeMethod(form->btnYZ, "click", Qt::QueuedConnection);
        });
        timer.start();
    }
};
}  // namespace

TEST_F(CaTest, PrintStationSignsEveryPrescriptionPerSigner)
{
    linkReportLibrary();
    serviceIni("auto_scan_s=1\nauto_grant=1\n");
    host.sysParam(QStringLiteral("YF_WZTCAJK"), QStringLiteral("Y;N"));
    CheckClicker clicker;
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"), kManual);
    clicker.timer.stop();
    ASSERT_TRUE(s) << promptTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(count(S("医师CA扫码认证成功！")), 2);  // 张明 and 李华 of window 1
    const QStringList serials = queued(s);
    ASSERT_GE(serials.size(), 2);

    cycle(s);
    QStringList printed;
    for (const QString &sn : serials)
        if (entryState(sn) == QLatin1String("1"))
            printed << sn;
    ASSERT_FALSE(printed.isEmpty());
    for (const QString &sn : printed)
        EXPECT_EQ(scalar(QStringLiteral("select count(*) from JK_WZTJK0 where SCCJ00='YF00_DR00_0008' and SJID00='%1' "
                                        "and SIGN64 is not null")
                             .arg(sn)),
                  QStringLiteral("2"))
            << sn.toStdString();
    QStringList lines;
    EXPECT_EQ(verify(&lines), 0) << lines.join(QLatin1Char('\n')).toStdString();

    // a signer's certificate is revoked: the next prescription is not
    // dispensed, and the station asks for a new login from then on
    account(QStringLiteral("K1002"), QStringLiteral("revoke"));
    const QString again = printed.first();
    env->exec(QStringLiteral("update YF_CFDL00 set ZT0000='0' where CFLSH0='%1'").arg(again));
    prompts->entries.clear();
    cycle(s);
    EXPECT_EQ(entryState(again), QStringLiteral("0"));
    EXPECT_EQ(count(S("签名失败！")), 1);
    EXPECT_EQ(mzpy::CaStatusFlag(), QStringLiteral("0"));
    cycle(s);
    EXPECT_EQ(entryState(again), QStringLiteral("0"));
    EXPECT_GE(count(S("CA认证不成功无法签名,请重新认证！")), 1);
    EXPECT_EQ(verify(&lines), 0) << lines.join(QLatin1Char('\n')).toStdString();
}

// Cancelling the dispensing-window CA login keeps the station closed.
TEST_F(CaTest, CancelledCaLoginKeepsTheStationClosed)
{
    host.sysParam(QStringLiteral("YF_WZTCAJK"), QStringLiteral("Y;N"));
    QTimer cancel;
    cancel.setInterval(50);
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (auto *form = qobject_cast<mzpy::TfrmPY_CAlogin *>(QApplication::activeModalWidget())) {
            cancel.stop();
            QMetaObject::invokeMethod(form->btnCancel, "click", Qt::QueuedConnection);
        }
    });
    cancel.start();
    EXPECT_EQ(openStation(QStringLiteral("1"), kManual), nullptr);
}

// The switch is compared exactly: "y;N" is not "Y;N", so the station opens
// with no CA login asked.
TEST_F(CaTest, LowerCaseSwitchAsksNoCaLogin)
{
    host.sysParam(QStringLiteral("YF_WZTCAJK"), QStringLiteral("y;N"));
    bool asked = false;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto *form = qobject_cast<mzpy::TfrmPY_CAlogin *>(QApplication::activeModalWidget())) {
            asked = true;
            QMetaObject::invokeMethod(form->btnCancel, "click", Qt::QueuedConnection);
        }
    });
    watch.start();
    EXPECT_NE(openStation(QStringLiteral("1"), kManual), nullptr);
    EXPECT_FALSE(asked);
}
