// Two herbal pharmacy workstations, each its own process on the same
// database file, charge the decoction fee of one prescription at the same
// moment, paying from the same one-card account: the fee is booked, paid and
// deducted exactly once; the other station is refused and says so.
#include "TestEnv.h"

#include "hisdb/hisdb.h"
#include "hisdb/seed.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

const QString kSerial = QStringLiteral("1000000000000026");  // patient 100005, account 100.00

bool waitForLine(QProcess &p, const QString &line, QString *seen)
{
    for (int i = 0; i < 600; ++i) {
        while (p.canReadLine()) {
            const QString l = QString::fromUtf8(p.readLine());
            *seen += l;
            if (l.trimmed() == line)
                return true;
        }
        if (p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(100);
    }
    return false;
}

}  // namespace

TEST(FeeStations, SameFeeChargedAtOnceIsChargedAndPaidOnce)
{
    const QString bin = qEnvironmentVariable("MZPY_BIN_DIR");
    const QString helper = bin + QStringLiteral("/fee_station");
    ASSERT_TRUE(QFile::exists(helper)) << helper.toStdString();
    hisdb::setFixedNow(QString::fromLatin1(hisdb::kFixtureNow));
    TestEnv env;
    const QString before = env.scalar(QStringLiteral("select ZHYE00 from SF_BRZHXX where BRID00=100005"));
    ASSERT_EQ(before.toDouble(), 100.0);
    const QString go = env.hostDir() + QStringLiteral("go");
    struct Station {
        QString op, card;
        QProcess process;
        QString output;
    } stations[2];
    stations[0].op = QStringLiteral("1011");
    stations[0].card = QStringLiteral("K1011");
    stations[1].op = QStringLiteral("1012");
    stations[1].card = QStringLiteral("K1012");
    for (Station &s : stations) {
        const QString dir = env.hostDir() + s.card + QLatin1Char('/');
        QDir().mkpath(dir + QStringLiteral("standins"));
        for (const char *lib : {"ICK_DLL.so", "HisKpwYkt.so"})
            ASSERT_TRUE(QFile::link(bin + QLatin1Char('/') + QLatin1String(lib), dir + QLatin1String(lib)));
        QFile ini(dir + QStringLiteral("Login.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[MZPY]\r\nCKBH_PY=5\r\nCKBH_FY=6\r\n");
        ini.close();
        QFile reader(dir + QStringLiteral("standins/ICK_DLL.ini"));
        ASSERT_TRUE(reader.open(QIODevice::WriteOnly));
        reader.write("card_type=SLE4442\ncard_data1=C100005\ncard_data2=N100005\n");
        reader.close();
        s.process.start(helper, {env.dbPath(), dir, s.op, s.card, kSerial, go});
    }
    // both stations have the dose dialog up: both saw the fee not charged yet
    for (Station &s : stations)
        ASSERT_TRUE(waitForLine(s.process, QStringLiteral("ready"), &s.output))
            << s.output.toStdString() << s.process.readAllStandardError().toStdString();
    QFile(go).open(QIODevice::WriteOnly);  // both press "确定" at once
    for (Station &s : stations) {
        ASSERT_TRUE(s.process.waitForFinished(60000));
        s.output += QString::fromUtf8(s.process.readAllStandardOutput());
        EXPECT_EQ(s.process.exitCode(), 0) << s.process.readAllStandardError().toStdString();
    }
    // booked, paid and deducted once
    EXPECT_EQ(env.scalar("select DJSFZT from YF_MZCF00 where CFLSH0='" + kSerial + "'"), QStringLiteral("1"));
    EXPECT_EQ(env.scalar(QStringLiteral("select count(*) from SF_YKTZF0 where BRID00=100005")), QStringLiteral("1"));
    EXPECT_NEAR(env.scalar(QStringLiteral("select ZHYE00 from SF_BRZHXX where BRID00=100005")).toDouble(),
                100.0 - env.scalar(QStringLiteral("select JE0000 from SF_YKTZF0 where BRID00=100005")).toDouble(), 0.0001);
    EXPECT_LT(env.scalar(QStringLiteral("select ZHYE00 from SF_BRZHXX where BRID00=100005")).toDouble(), 100.0);
    EXPECT_EQ(env.scalar("select count(distinct DJH000) from YF_KJJL00 where CFLSH0='" + kSerial + "'"), QStringLiteral("1"));
    // one station saw no refusal; the other was refused, and told
    int refused = 0;
    for (const Station &s : stations) {
        EXPECT_TRUE(s.output.contains(QStringLiteral("card: 100005"))) << s.output.toStdString();
        if (s.output.contains(QStringLiteral("提示：")))
            ++refused;
    }
    EXPECT_EQ(refused, 1) << stations[0].output.toStdString() << "\n----\n" << stations[1].output.toStdString();
    // the payment was asked once: the refused station's fee never reached it
    int payments = 0;
    for (const Station &s : stations) {
        QFile calls(env.hostDir() + s.card + QStringLiteral("/standins/HisKpwYkt.calls.jsonl"));
        if (calls.open(QIODevice::ReadOnly))
            payments += calls.readAll().count("\"His_mst_pay\"") > 0 ? 1 : 0;
    }
    EXPECT_EQ(payments, 1);
    hisdb::setFixedNow(QString());
}
