// The print station handing prescriptions to the packaging machine through
// the real client and the iron party on a thread of its own.
#include "../printstation/PrintStationFixture.h"
#include "InterfacesFixture.h"

#include <QTcpServer>

namespace {

using namespace pstest;

const QByteArray kManual = "CKBH_PY_SXMS=3600\r\nJK_TIMEOUT=1\r\n";

class PackagingStation : public PrintStation {
protected:
    void SetUp() override
    {
        PrintStation::SetUp();
        peers = std::make_unique<hispeers::PeerThread>(env->hostDir());
        ASSERT_NE(peers->port(), 0);
        linkReportLibrary();
        host.sysParam(QStringLiteral("MZPY_SYBYJYF"), QStringLiteral("101"))
            .sysParam(QStringLiteral("YS_GJFZGGQYPZL"), QStringLiteral("Y"))
            .sysParam(QStringLiteral("MZPY_IRONJKIP"), peers->url(QStringLiteral("/iron")));
    }
    void TearDown() override
    {
        peers.reset();
        PrintStation::TearDown();
    }
    void ironMode(const QString &ini)
    {
        env->writeFile(QStringLiteral("standins/iron.ini"), ini.toUtf8());
    }
    // "Presno,windowno" of each GetPreint the machine got
    QStringList machineGot() const
    {
        QStringList out;
        for (const QJsonObject &r :
             iftest::jsonLines(env->hostDir() + QStringLiteral("standins/iron.calls.jsonl"))) {
            if (r.value(QStringLiteral("operation")).toString() != QLatin1String("GetPreint"))
                continue;
            QStringList values;
            for (const QJsonValue &p : r.value(QStringLiteral("params")).toArray())
                values << p.toArray().at(1).toString();
            out << values.join(QLatin1Char(','));
        }
        return out;
    }
    std::unique_ptr<hispeers::PeerThread> peers;
};

// The first two queued prescriptions carry one machine number (two rows,
// two calls); the first
// row is marked not for the machine in one case. Each row the machine
// accepts is printed; one it refuses waits unless 直接打印(包药机) is checked.
TEST_F(PackagingStation, RowsToTheMachine)
{
    struct Case {
        const char *name;
        const char *mode;
        bool firstNotForMachine;  // WBJKBZ "1"
        bool direct;
        bool prints;
    } cases[] = {
        {"accepted", "mode=ok\n", false, false, true},
        {"first row not for the machine", "mode=ok\n", true, false, true},
        {"refused", "mode=refuse\n", false, false, false},
        {"refused, printed directly", "mode=refuse\n", false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ironMode(QString::fromLatin1(c.mode));
        // every queued prescription a group of its own: each row is one call
        // and the cycle runs through them all
        env->exec(QStringLiteral("update YF_CFDL00 set FYDLXH=100+rowid where ZT0000='0'"));
        env->exec(QStringLiteral("update YF_CFDL00 set BYJJK0='BY77' where CFLSH0 in ('%1','%2')").arg(serial(1), serial(2)));
        if (c.firstNotForMachine)
            env->exec(QStringLiteral("update YF_CFDL00 set WBJKBZ='1' where CFLSH0='%1'").arg(serial(1)));
        mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"), kManual);
        ASSERT_TRUE(s);
        s->chkBYJ->setChecked(c.direct);
        const QStringList serials = queued(s);
        ASSERT_EQ(serials.mid(0, 2), (QStringList{serial(1), serial(2)}));
        cycle(s);

        QStringList expected;
        for (const QString &sn : serials) {
            if (c.firstNotForMachine && sn == serial(1))
                continue;
            const QString no = sn == serial(1) || sn == serial(2) ? QStringLiteral("BY77") : sn;
            expected << no;
        }
        QStringList presnos;
        for (const QString &got : machineGot())
            presnos << got.section(QLatin1Char(','), 0, 0);
        EXPECT_EQ(presnos, expected) << s->memLog->toPlainText().toStdString();
        // the window goes as the queue row names it (the fixture has "03" and "04")
        ASSERT_FALSE(machineGot().isEmpty());
        EXPECT_EQ(machineGot().constLast().section(QLatin1Char(','), 1), QStringLiteral("04"));
        EXPECT_EQ(machineGot().constFirst().section(QLatin1Char(','), 1), QStringLiteral("03"));
        for (const QString &sn : serials)
            EXPECT_EQ(entryState(sn), c.prints ? QStringLiteral("1") : QStringLiteral("0")) << sn.toStdString();
        EXPECT_EQ(logLinesWith(s, QStringLiteral("----- 开始调用")), expected.size());
        const QString result = QLatin1String(c.mode) == QLatin1String("mode=ok\n") ? QStringLiteral("1") : QStringLiteral("0");
        EXPECT_EQ(logLinesWith(s, QStringLiteral(",结果=") + result), expected.size());
        EXPECT_TRUE(interfaceLog(QStringLiteral("推送摆药机日志"))
                        .contains(QStringLiteral("处方号:%1;返回值:%2").arg(serial(2), result)));
        EXPECT_TRUE(prompts->entries.isEmpty());
    }
}

// A machine that cannot be reached is asked once per cycle: the rows wait
// and the station says so in one line; the next cycle asks again.
TEST_F(PackagingStation, MachineDownAskedOncePerCycle)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    host.sysParam(QStringLiteral("MZPY_IRONJKIP"), QStringLiteral("127.0.0.1:%1").arg(port));
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"), kManual);
    ASSERT_TRUE(s);
    const QStringList serials = queued(s);
    ASSERT_GE(serials.size(), 2);
    cycle(s);
    for (const QString &sn : serials)
        EXPECT_EQ(entryState(sn), QStringLiteral("0")) << sn.toStdString();
    EXPECT_EQ(logLinesWith(s, QStringLiteral("----- 开始调用")), 1);
    EXPECT_EQ(logLinesWith(s, QStringLiteral("连接包药机服务失败:")), 1);
    EXPECT_EQ(logLinesWith(s, QStringLiteral("包药机服务无法连接,本轮其余处方不再推送")), 1);
    EXPECT_EQ(logLinesWith(s, QStringLiteral("--- 打印处方:")), serials.size());
    cycle(s);
    EXPECT_EQ(logLinesWith(s, QStringLiteral("----- 开始调用")), 2);
    EXPECT_TRUE(reportCalls().isEmpty());
}

}  // namespace
