// The scan box in packaging-machine mode, with the real SOAP client and the
// iron party of hispeers on a thread of its own: a located prescription has
// its box lit before ">>已配", a dispensed one is reported issued before
// "∨发药", each as its own machine flag says; a machine that cannot be
// reached ends the scan with nothing issued, and the scan in progress it
// leaves makes the next different scan "请核对".
#include "CardsFixture.h"

#include "PeerServer.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QTest>

using namespace cardtest;

class ScanPackaging : public CardsTest {
protected:
    void SetUp() override
    {
        CardsTest::SetUp();
        peers = std::make_unique<hispeers::PeerThread>(env->hostDir());
        ASSERT_NE(peers->port(), 0);
        host.sysParam(QStringLiteral("MZPY_SYBYJYF"), QStringLiteral("101"))
            .sysParam(QStringLiteral("YS_GJFZGGQYPZL"), QStringLiteral("Y"))
            .sysParam(QStringLiteral("MZPY_IRONJKIP"), peers->url(QStringLiteral("/iron")));
    }
    void TearDown() override
    {
        peers.reset();
        CardsTest::TearDown();
    }
    mzpy::TfrmPY_MZPYXT *form()
    {
        mzpy::TfrmPY_MZPYXT *f = open();
        if (f)
            f->chkYY->setChecked(false);
        return f;
    }
    static void scan(mzpy::TfrmPY_MZPYXT *f, const QString &code)
    {
        f->edtLSH->setFocus();
        QTest::keyClicks(f->edtLSH, code, Qt::NoModifier, 2);
        QTest::keyClick(f->edtLSH, Qt::Key_Return);
    }
    // "operation:value,value,..." of each request the machine got
    QStringList machineGot() const
    {
        QStringList out;
        QFile file(env->hostDir() + QStringLiteral("standins/iron.calls.jsonl"));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonObject r = QJsonDocument::fromJson(line).object();
            const QString op = r.value(QStringLiteral("operation")).toString();
            if (op.isEmpty())
                continue;
            QStringList values;
            for (const QJsonValue &p : r.value(QStringLiteral("params")).toArray())
                values << p.toArray().at(0).toString() + QLatin1Char('=') + p.toArray().at(1).toString();
            out << op + QLatin1Char(':') + values.join(QLatin1Char(','));
        }
        return out;
    }
    void clearMachine() { QFile::remove(env->hostDir() + QStringLiteral("standins/iron.calls.jsonl")); }
    std::unique_ptr<hispeers::PeerThread> peers;
};

TEST_F(ScanPackaging, LocatedRowIsLitUnlessItIsNotForTheMachine)
{
    // the first prescription of queue group 3 is not for the machine
    env->exec("update YF_CFDL00 set WBJKBZ='1' where CFLSH0='" + wstest::serial(5) + "'");
    env->exec("update YF_CFDL00 set BYJJK0='BY0007' where CFLSH0='" + wstest::serial(7) + "'");
    mzpy::TfrmPY_MZPYXT *f = form();
    ASSERT_TRUE(f);
    scan(f, QStringLiteral("3"));
    EXPECT_EQ(state(5), "2");
    EXPECT_TRUE(machineGot().filter(QStringLiteral("GetLED")).isEmpty()) << machineGot().join("|").toStdString();
    scan(f, QStringLiteral("4"));
    EXPECT_EQ(state(7), "2");
    // presno is the machine's number, windowno the window's name
    EXPECT_EQ(machineGot().filter(QStringLiteral("GetLED")), QStringList{QStringLiteral("GetLED:presno=BY0007,windowno=03")});
    EXPECT_TRUE(prompts->texts().filter(QStringLiteral("包药机")).isEmpty()) << prompts->texts().join("|").toStdString();
}

TEST_F(ScanPackaging, DispensedScanIsReportedByItsOwnMachineFlag)
{
    const struct {
        const char *name;
        const char *scannedFlag, *currentRowFlag;  // WBJKBZ of the scanned prescription, of the list's current row
        bool reported;
    } cases[] = {
        {"both for the machine", "0", "0", true},
        {"the scanned one is not, the current row is", "1", "0", false},
        {"the scanned one is, the current row is not", "0", "1", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        env->exec(QStringLiteral("update YF_CFDL00 set WBJKBZ='%1' where CFLSH0='%2'").arg(QLatin1String(c.scannedFlag), wstest::serial(14)));
        env->exec(QStringLiteral("update YF_CFDL00 set WBJKBZ='%1' where CFLSH0='%2'").arg(QLatin1String(c.currentRowFlag), wstest::serial(5)));
        mzpy::TfrmPY_MZPYXT *f = form();
        ASSERT_TRUE(f);
        f->selectRow(f->grdDP, wstest::rowOf(f->mdlDP, 5));
        scan(f, QStringLiteral("202503050008"));
        EXPECT_EQ(state(14), "3");
        const QStringList reports = machineGot().filter(QStringLiteral("GetPresStatus"));
        if (c.reported) {
            ASSERT_EQ(reports.size(), 1);
            EXPECT_TRUE(reports.first().startsWith(QStringLiteral("GetPresStatus:Presno=03202503050008,PresTime=2025-03-05T10:30:")))
                << reports.first().toStdString();
            EXPECT_TRUE(reports.first().endsWith(QStringLiteral(",WindiwNo=03,PatientID=100001"))) << reports.first().toStdString();
        } else {
            EXPECT_TRUE(reports.isEmpty()) << reports.join("|").toStdString();
        }
        EXPECT_TRUE(f->scanInProgress.isEmpty());
        EXPECT_FALSE(mzpy::Db().inTransaction());
    }
}

TEST_F(ScanPackaging, UnreachableMachineEndsTheScanAndTheNextDifferentScanIsChecked)
{
    mzpy::TfrmPY_MZPYXT *f = form();
    ASSERT_TRUE(f);
    env->writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\nCKBH_PY=1\r\nCKBH_FY=3\r\nJK_TIMEOUT=2\r\n");
    // a port nothing listens on
    host.sysParam(QStringLiteral("MZPY_IRONJKIP"), QStringLiteral("http://127.0.0.1:1/iron"));
    mzpy::Module().hostParams = host.params();
    scan(f, QStringLiteral("202503050008"));
    EXPECT_EQ(state(14), "2");  // not issued
    ASSERT_FALSE(prompts->texts().isEmpty());
    EXPECT_TRUE(prompts->texts().first().contains(QStringLiteral("包药机服务调用失败:"))) << prompts->texts().first().toStdString();
    EXPECT_EQ(f->scanInProgress, QStringLiteral("8"));  // the scanned number, normalised
    // another number found in the to-dispense list: checked, not dispensed
    scan(f, QStringLiteral("3"));
    EXPECT_EQ(state(5), "1");
    EXPECT_EQ(f->edtLSH->placeholderText(), QStringLiteral("请核对"));
    // the machine back: the same dispensed prescription again goes through
    host.sysParam(QStringLiteral("MZPY_IRONJKIP"), peers->url(QStringLiteral("/iron")));
    mzpy::Module().hostParams = host.params();
    scan(f, QStringLiteral("202503050008"));
    EXPECT_EQ(state(14), "3");
    EXPECT_TRUE(f->scanInProgress.isEmpty());
    EXPECT_FALSE(mzpy::Db().inTransaction());
}
