// The workstation with its interface managers: which exist under which
// switches, where the calls sit in dispensing and issuing, and that a peer
// never hears of a step that was rolled back, nor stops one that stood.
#include "StationFixture.h"

#include "workstation/WsListModel.h"

#include <QDateEdit>
#include <QPushButton>

using namespace iftest;
using namespace mzpy;
using namespace wstest;

using StationInterfaces = StationTest;

struct SwitchCase {
    const char *name;
    std::function<void(StationTest &)> arrange;
    bool machine, queue, push, lightBox;
};
void PrintTo(const SwitchCase &c, std::ostream *os) { *os << c.name; }

// Gives the table's lambdas public methods to reach the fixture's switch helpers; each takes a
// StationTest&, so every case casts it to this class first.
class ManagerSwitches : public StationTest, public ::testing::WithParamInterface<SwitchCase> {
public:
    void machine(const QString &vendor, const QString &departments) { machineOn(vendor, departments); }
    void queue(const QString &departments) { queueOn(QString(), departments); }
    void push() { pushOn(); }
};

// Each row arranges its switches before the form opens, then compares whether byjjk, pdjhjk and
// fyxx were created and whether btnLK is shown against the row's four flags.
TEST_P(ManagerSwitches, CreatesTheManagersTheSwitchesAsk)
{
    const SwitchCase &c = GetParam();
    c.arrange(*this);
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    EXPECT_EQ(bool(f->byjjk), c.machine);
    EXPECT_EQ(bool(f->pdjhjk), c.queue);
    EXPECT_EQ(bool(f->fyxx), c.push);
    EXPECT_EQ(!f->btnLK->isHidden(), c.lightBox);
}

// The rows show how a department is matched as a whole entry of the comma list: "12,101" turns the
// machine on, while "10,1011,1" creates nothing even though it holds "101" as text. Only vendor AL
// shows btnLK, and a queue list of "0" covers every department while "102" does not.
INSTANTIATE_TEST_SUITE_P(
    Table, ManagerSwitches,
    ::testing::Values(
        SwitchCase{"all off", [](StationTest &) {}, false, false, false, false},
        SwitchCase{"machine AL in a listed department",
                   [](StationTest &t) { static_cast<ManagerSwitches &>(t).machine(QStringLiteral("AL"), QStringLiteral("12,101")); },
                   true, false, false, true},
        SwitchCase{"machine of another vendor",
                   [](StationTest &t) { static_cast<ManagerSwitches &>(t).machine(QStringLiteral("QT"), QStringLiteral("101")); },
                   true, false, false, false},
        SwitchCase{"machine: whole ids compared",
                   [](StationTest &t) { static_cast<ManagerSwitches &>(t).machine(QStringLiteral("AL"), QStringLiteral("10,1011,1")); },
                   false, false, false, false},
        SwitchCase{"queue for every department",
                   [](StationTest &t) { static_cast<ManagerSwitches &>(t).queue(QStringLiteral("0")); }, false, true, false, false},
        SwitchCase{"queue for other departments",
                   [](StationTest &t) { static_cast<ManagerSwitches &>(t).queue(QStringLiteral("102")); }, false, false, false, false},
        SwitchCase{"push", [](StationTest &t) { static_cast<ManagerSwitches &>(t).push(); }, false, false, true, false}));

// Prescriptions 5 and 6 form one group, so one click dispenses both. For each of them a machine
// notice is followed by a YF_ZY_QYXX push, then the light box for the current row, then a shout
// with scene 02.
TEST_F(StationInterfaces, DispenseAndIssueTellThePeersAfterTheCommitInOrder)
{
    machineOn(QStringLiteral("AL"));
    queueOn(QStringLiteral("HX"));
    pushOn();
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 5));
    f->btnYP->click();
    ASSERT_EQ(state(5), "2");
    ASSERT_EQ(state(6), "2");
    const int row = f->currentRow(f->grdDF);
    ASSERT_GE(row, 0);
    // The lit row is whichever row becomes current, so the expected event is built from the last
    // two characters of its CFLSH0.
    const QString lit = f->mdlDF->text(row, QStringLiteral("CFLSH0")).right(2);
    EXPECT_EQ(f->mdlDF->text(row, QStringLiteral("FYDLXH")), QStringLiteral("3"));  // the group just dispensed
    EXPECT_EQ(platformEvents(), QStringList({"MZPY_ALPY_0001 03 05", "YF_ZY_QYXX", "MZPY_ALPY_0001 03 06", "YF_ZY_QYXX",
                                             "MZPY_ALPY_0001 03 " + lit, "PDJH_Shout 02 05"}));
    // "亮 框" by hand lights the current row again; "补叫" calls with scene 03
    f->btnLK->click();
    f->btnBJ->click();
    // Skips the six events of dispensing, leaving only those from the two manual buttons.
    const QStringList after = platformEvents().mid(6);
    EXPECT_EQ(after, QStringList({"MZPY_ALPY_0001 03 " + lit, "PDJH_Shout 03 " + lit}));
    // issuing the group: the machine hears of each prescription, in the list's order
    QStringList issued;
    // Walks the issued list in its displayed order, so the expected 05 and 06 notices follow the
    // order the user sees.
    for (const QString &nn : listed(f->mdlDF))
        if (nn == QLatin1String("05") || nn == QLatin1String("06"))
            issued << QStringLiteral("MZPY_ALPY_0002 04 ") + nn;
    f->btnFY->click();
    EXPECT_EQ(state(5), "3");
    // Skips the six dispensing events and the two manual ones.
    EXPECT_EQ(platformEvents().mid(8), issued);
    // Every notice was delivered, and issuing left no transaction open.
    EXPECT_TRUE(undelivered().isEmpty());
    EXPECT_FALSE(Db().inTransaction());
}

// Prescription 6 is set to state 3 before the click, so the group's dispense fails and 5 stays at
// 1. The machine and push peers must hear nothing.
TEST_F(StationInterfaces, AGroupRolledBackTellsNobody)
{
    machineOn(QStringLiteral("AL"));
    queueOn(QString());
    pushOn();
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 5));
    // another station took the second prescription of the group meanwhile
    env->exec(QStringLiteral("update YF_CFDL00 set ZT0000='3' where CFLSH0='%1'").arg(serial(6)));
    f->btnYP->click();
    EXPECT_EQ(state(5), "1");
    EXPECT_TRUE(calls(QStringLiteral("machine")).isEmpty());
    EXPECT_TRUE(calls(QStringLiteral("info")).isEmpty());
    EXPECT_TRUE(calls(QStringLiteral("HisService")).size() <= 2);  // at most the call of "亮 框" and the shout
    // No platform request may name serial 6, the prescription whose step was rolled back.
    for (const QJsonObject &o : calls(QStringLiteral("HisService")))
        EXPECT_FALSE(o.value(QStringLiteral("request")).toString().contains(serial(6)));
}

// Runs two rounds: first with the platform at an unreachable port, then with the platform up but
// the machine and queue peers hanging. Prescription 5 is already dispensed after the first round,
// so the second round uses 8.
TEST_F(StationInterfaces, APlatformDownOrSlowNeverStopsTheStep)
{
    machineOn(QStringLiteral("AL"));
    queueOn(QString());
    for (bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "slow" : "down");
        if (slow) {
            platform();
            for (const char *p : {"machine", "queue"})
                party(QString::fromLatin1(p), QStringLiteral("mode=hang"));
        } else {
            platform(QStringLiteral("http://127.0.0.1:1/his"));
        }
        TfrmPY_MZPYXT *f = open();
        ASSERT_TRUE(f);
        const int nn = slow ? 8 : 5;
        f->selectRow(f->grdDP, rowOf(f->mdlDP, nn));
        // Cleared so that the count below sees only this round's failure prompt.
        prompts->clear();
        // Undelivered lines pile up across rounds, so only the growth is compared.
        const int before = int(undelivered().size());
        f->btnYP->click();
        EXPECT_EQ(state(nn), "2");
        EXPECT_EQ(rowOf(f->mdlDP, nn), -1);  // the lists were rebuilt
        EXPECT_GE(rowOf(f->mdlDF, nn), 0);
        EXPECT_EQ(count(QStringLiteral("呼叫失败!")), 1);
        // the machine's notices (one per prescription and the box), the shout
        EXPECT_EQ(int(undelivered().size()) - before, (slow ? 1 : 2) + 1 + 1);
        // Closes this round's form before the next round opens a new one.
        f->close();
        OperateDllNormalForm(0, 2, "");
    }
}

// Prescription 6 has machine state '0' and is refused alone. Prescription 5 has '1', but it is
// still refused because 6 in its group is unfinished. Prescription 8 has no state set and goes
// through.
TEST_F(StationInterfaces, VendorQtChecksTheMachineStateBeforeDispensing)
{
    machineOn(QStringLiteral("QT"));
    env->exec(QStringLiteral("update YF_CFDL00 set JKPYZT='0' where CFLSH0='%1'").arg(serial(6)));
    env->exec(QStringLiteral("update YF_CFDL00 set JKPYZT='1' where CFLSH0='%1'").arg(serial(5)));
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->mdlDP->machineQtRule);
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 6));
    f->btnYP->click();
    EXPECT_EQ(count(QStringLiteral("该处方摆药机配药未完成,不能执行【已配操作】！")), 1);
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 5));
    f->btnYP->click();
    EXPECT_EQ(count(QStringLiteral("该病人所有处方摆药机要全部配药完成,才能执行【已配操作】！")), 1);
    EXPECT_EQ(state(5), "1");
    // an empty machine state lets the operation go on
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 8));
    f->btnYP->click();
    EXPECT_EQ(state(8), "2");
}

TEST_F(StationInterfaces, VendorXwGetsTheWaitingListAndNoCallAgain)
{
    queueOn(QStringLiteral("XW"));
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    {
        // Blocks signals so the start date changes without its handler running on its own.
        const QSignalBlocker block(f->dtpStart);
        f->dtpStart->setDate(QDate(2025, 3, 5));
    }
    // The end date lies before the start date. The requests still carry KSPHRQ=20250301 and
    // JSPHRQ=20250305, so the two dates are sent in order.
    f->dtpEnd->setDate(QDate(2025, 3, 1));  // picked backwards
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 5));
    f->btnYP->click();
    ASSERT_EQ(state(5), "2");
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 5));
    f->btnBJ->click();
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 5));
    f->btnFY->click();
    ASSERT_EQ(state(5), "3");
    const QList<QJsonObject> q = calls(QStringLiteral("queue"));
    // Only two queue calls are expected across dispensing, calling again and issuing. Both are
    // PDJH_WaitingList, so calling again sends no call of its own.
    ASSERT_EQ(q.size(), 2);
    for (const QJsonObject &o : q) {
        EXPECT_EQ(o.value(QStringLiteral("eventid")).toString(), QStringLiteral("PDJH_WaitingList"));
        EXPECT_TRUE(pairsOf(o).contains(QStringLiteral("KSPHRQ=20250301")));
        EXPECT_TRUE(pairsOf(o).contains(QStringLiteral("JSPHRQ=20250305")));
    }
}

TEST_F(StationInterfaces, IssueWritesOffTheGroupAndAFailedPostLeavesTheIssueStanding)
{
    // The first issue posts to a reachable receiver. The second posts to port 1, where nothing
    // listens.
    writeOffOn(peers->url(QStringLiteral("/writeoff")));
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 14));
    f->btnFY->click();
    ASSERT_EQ(state(14), "3");
    ASSERT_EQ(calls(QStringLiteral("writeoff")).size(), 1);
    // the receiver is gone: the issue stands, the lists move on, one undelivered line
    writeOffOn(QStringLiteral("http://127.0.0.1:1/writeoff"));
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 15));
    f->btnFY->click();
    EXPECT_EQ(state(15), "3");
    // The issue still moves prescription 15 into the mdlYF list.
    EXPECT_GE(rowOf(f->mdlYF, 15), 0);
    ASSERT_EQ(undelivered().size(), 1);
    // The undelivered line names the interface and its URL between bars.
    EXPECT_TRUE(undelivered()[0].contains(QStringLiteral("|药品核销接口|http://127.0.0.1:1/writeoff|")));
}
