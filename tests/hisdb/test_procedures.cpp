// The stored procedures: state moves, refusals, atomicity, commit requests
// and two stations racing for one prescription.
#include "hisdb_test_support.h"

#include <QThread>
#include <atomic>
#include <thread>

using namespace hisdbtest;

namespace {

// One check made after an allowed move. Besides the markers listed on value, "NEXT" is replaced by
// nextOrder, the order number worked out before the call.
struct Expect {
    const char *column;  // expression over q (YF_CFDL00) and c (YF_MZCF00)
    const char *value;   // "" for null; "T" today; "NOW" the fixed time
};

// One row of the parameterised table. op becomes POPFLAG, nn picks the fixture serial through
// serialNo, and extraKey/extraValue add one more named input. Refused cases leave expect empty
// because only the refusal itself is checked.
struct MoveCase {
    const char *name;
    const char *op;
    int nn;                 // fixture prescription
    const char *extraKey;   // one more input (or nullptr)
    const char *extraValue;
    // Chooses which half of MovesOrRefuses runs. When false, it checks for flag 0, a message
    // naming the serial and an unchanged snapshot. When true, it checks for flag 1, an empty
    // message and every Expect.
    bool allowed;
    std::vector<Expect> expect;
};

// gtest finds this overload by argument-dependent lookup and uses it when printing a parameter in
// failure output. Only the case name is printed, instead of the raw bytes of the struct.
void PrintTo(const MoveCase &m, std::ostream *os) { *os << m.name; }

// Joins the shared fixture with gtest value parameters, so each MoveCase runs in its own fixture
// instance, reached through GetParam.
class MoveTest : public FixtureTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTest, MovesOrRefuses)
{
    const MoveCase &m = GetParam();
    const QString serial = serialNo(m.nn);
    // Taken before the call so that a refused move can be shown to have written nothing.
    const QString before = snapshot(db, serial);
    // Computed before the move: one more than the largest JHXH00 among today's entries on this
    // prescription's issuing window (FYCKBH). ifnull makes it 1 when there are none. If that
    // window already holds orders 3 and 7 today, NEXT is 8. Only the dispense1 case compares
    // against it.
    const QString nextOrder =
        v(QStringLiteral("select ifnull(max(JHXH00),0)+1 from YF_CFDL00 where FYCKBH = (select FYCKBH from YF_CFDL00 where CFLSH0 = ?) "
                         "and PHRQ00 = ?"),
          {serial, T});
    // The reviewer (PFHRBH0 1002) and the operator (PCZY000 1003) are fixed. That is why dispense1
    // expects c.FHR001 1002 and issue expects c.FYR000 1003. PCOMMIT is null, so no commit may be
    // requested.
    QVariantMap in{{QStringLiteral("POPFLAG"), QString::fromLatin1(m.op)},
                   {QStringLiteral("PCFLSH0"), serial},
                   {QStringLiteral("PFHRBH0"), QStringLiteral("1002")},
                   {QStringLiteral("PCZY000"), QStringLiteral("1003")},
                   {QStringLiteral("PCZYKS0"), QStringLiteral("101")},
                   {QStringLiteral("PCOMMIT"), QVariant()}};
    // In print0 the extra input PPFR000 1003 reaches c.PFR000. print0NoDispenser leaves it out,
    // and PFR000 stays empty.
    if (m.extraKey)
        in.insert(QString::fromLatin1(m.extraKey), QString::fromLatin1(m.extraValue));
    const Call c = call(db, QStringLiteral("SP_PY_MZPFYCZ"), in);
    // raised means the call threw an error. A refusal is an ordinary return with flag 0, so the
    // refusal cases also pass this assertion.
    ASSERT_FALSE(c.raised) << c.error.toStdString();
    EXPECT_FALSE(c.commit);
    if (!m.allowed) {
        EXPECT_EQ(c.flag(), QStringLiteral("0"));
        EXPECT_TRUE(c.message().contains(serial)) << c.message().toStdString();
        // Compares the whole snapshot, so any partial write by a refused move fails the case.
        EXPECT_EQ(snapshot(db, serial), before) << "a refused move wrote something";
        return;
    }
    EXPECT_EQ(c.flag(), QStringLiteral("1")) << c.message().toStdString();
    EXPECT_TRUE(c.message().isEmpty());
    for (const Expect &e : m.expect) {
        QString want = QString::fromUtf8(e.value);
        if (want == QLatin1String("T"))
            want = T;
        else if (want == QLatin1String("NOW"))
            want = QStringLiteral("10:30:00");
        else if (want == QLatin1String("NEXT"))
            want = nextOrder;
        // The column expression is spliced into a join of queue entry q and prescription c on
        // CFLSH0, so one Expect can read either table. The failure message names both the case and
        // the expression.
        EXPECT_EQ(v(QStringLiteral("select %1 from YF_CFDL00 q join YF_MZCF00 c on c.CFLSH0 = q.CFLSH0 where q.CFLSH0 = ?")
                        .arg(QLatin1String(e.column)),
                    {serial}),
                  want)
            << m.name << ": " << e.column;
    }
}

// Fixture entries: 01 "0"; 05 "1" printed; 09 "1" without print date; 11 "4";
// 14 "2" (dispenser 1001, checker 1002); 17 "2" returned; 19 "3" (issuer 1002).
INSTANTIATE_TEST_SUITE_P(
    Hisdb, MoveTest,
    ::testing::Values(
        MoveCase{"print0", "1", 1, "PPFR000", "1003", true,
                 {{"q.ZT0000", "1"}, {"q.DYRQ00", "T"}, {"q.DYSJ00", "NOW"}, {"c.PFR000", "1003"}}},
        MoveCase{"print0NoDispenser", "1", 1, nullptr, nullptr, true, {{"q.ZT0000", "1"}, {"c.PFR000", ""}}},
        MoveCase{"printUnprinted", "1", 9, nullptr, nullptr, true, {{"q.ZT0000", "1"}, {"q.DYRQ00", "T"}, {"q.DYSJ00", "NOW"}}},
        MoveCase{"printAgain", "1", 5, nullptr, nullptr, false, {}},
        MoveCase{"dispense1", "2", 5, nullptr, nullptr, true,
                 {{"q.ZT0000", "2"}, {"q.PYRQ00", "T"}, {"q.PYSJ00", "NOW"}, {"c.FHR001", "1002"}, {"c.PFR000", "1003"}, {"q.JHXH00", "NEXT"}}},
        MoveCase{"dispense4", "2", 11, nullptr, nullptr, true, {{"q.ZT0000", "2"}, {"q.DYSJ00", "14:00:00"}}},
        MoveCase{"dispenseDispensedHerbal", "2", 30, nullptr, nullptr, false, {}},
        MoveCase{"dispense0", "2", 1, nullptr, nullptr, false, {}},
        MoveCase{"dispense2", "2", 14, nullptr, nullptr, false, {}},
        MoveCase{"undoDispense", "3", 14, nullptr, nullptr, true,
                 {{"q.ZT0000", "1"}, {"q.PYRQ00", ""}, {"q.PYSJ00", ""}, {"c.FHR001", ""}, {"c.PFR000", "1001"}}},
        MoveCase{"undoDispense1", "3", 5, nullptr, nullptr, false, {}},
        MoveCase{"issue", "4", 14, "PDKFYBZ", "1", true,
                 {{"q.ZT0000", "3"}, {"q.FYRQ00", "T"}, {"q.FYSJ00", "NOW"}, {"q.DKFYBZ", "1"}, {"c.FYR000", "1003"},
                  {"c.CFZT00", "2"}, {"c.FYRQ00", "T"}, {"c.PFR000", "1001"}}},
        MoveCase{"issueNoCard", "4", 15, "PDKFYBZ", "0", true, {{"q.ZT0000", "3"}, {"q.DKFYBZ", "0"}}},
        MoveCase{"issueReturned", "4", 17, nullptr, nullptr, false, {}},
        MoveCase{"issueWaiting", "4", 5, nullptr, nullptr, false, {}},
        MoveCase{"undoIssue", "5", 19, nullptr, nullptr, true,
                 {{"q.ZT0000", "2"}, {"q.FYRQ00", ""}, {"q.FYSJ00", ""}, {"c.FYR000", ""}, {"c.CFZT00", "1"}, {"c.FYRQ00", ""}}},
        MoveCase{"undoIssue2", "5", 14, nullptr, nullptr, false, {}},
        MoveCase{"dispenseAndIssue", "6", 11, "PDKFYBZ", "0", true,
                 {{"q.ZT0000", "3"}, {"q.PYRQ00", "T"}, {"q.FYRQ00", "T"}, {"c.FHR001", "1002"}, {"c.FYR000", "1003"}, {"c.CFZT00", "2"}}},
        MoveCase{"dispenseAndIssue3", "6", 19, nullptr, nullptr, false, {}},
        MoveCase{"dispenseAndIssue0", "6", 1, nullptr, nullptr, false, {}},
        MoveCase{"unknownOperation", "7", 5, nullptr, nullptr, false, {}}),
    [](const ::testing::TestParamInfo<MoveCase> &info) { return std::string(info.param.name); });

using ProcedureTest = FixtureTest;

// Serial 9999 matches no entry. The procedure refuses it with flag 0 and a message naming the
// serial; it does not raise.
TEST_F(ProcedureTest, UnknownSerialAndPositionalArguments)
{
    const Call unknown = call(db, QStringLiteral("SP_PY_MZPFYCZ"),
                              {{QStringLiteral("POPFLAG"), QStringLiteral("2")}, {QStringLiteral("PCFLSH0"), QStringLiteral("9999")}});
    EXPECT_EQ(unknown.flag(), QStringLiteral("0"));
    EXPECT_TRUE(unknown.message().contains(QStringLiteral("9999")));

    // positional, in declaration order; the tenth is PDKFYBZ
    const Call c = callJson(db, QStringLiteral("SP_PY_MZPFYCZ"),
                            QByteArrayLiteral(R"({"args":["4","1000000000000014","",1003,101,"Y",null,null,null,"1"]})"));
    // In the positional call, the "Y" in sixth place is what makes commit true. The tenth value,
    // 1, ends up in DKFYBZ.
    ASSERT_FALSE(c.raised) << c.error.toStdString();
    EXPECT_EQ(c.flag(), QStringLiteral("1"));
    EXPECT_TRUE(c.commit);
    // "31" is ZT0000 3 (issued) followed by DKFYBZ 1, which came from the tenth positional
    // argument.
    EXPECT_EQ(v(QStringLiteral("select ZT0000 || DKFYBZ from YF_CFDL00 where CFLSH0 = ?"), {serialNo(14)}), QStringLiteral("31"));

    // A body that is not JSON raises instead of producing a flag-0 refusal.
    const Call bad = callJson(db, QStringLiteral("SP_PY_MZPFYCZ"), QByteArrayLiteral("not json"));
    EXPECT_TRUE(bad.raised);
}

TEST_F(ProcedureTest, CommitIsRequestedOnlyForPcommitYAndSuccess)
{
    // Issues entry nn (POPFLAG 4) as operator 1001. Only PCOMMIT varies between calls.
    auto issue = [&](int nn, const QVariant &pcommit) {
        return call(db, QStringLiteral("SP_PY_MZPFYCZ"),
                    {{QStringLiteral("POPFLAG"), QStringLiteral("4")}, {QStringLiteral("PCFLSH0"), serialNo(nn)},
                     {QStringLiteral("PCZY000"), QStringLiteral("1001")}, {QStringLiteral("PCOMMIT"), pcommit}});
    };
    // Commit is requested only when PCOMMIT is "Y" and the move succeeds. "N" and null both give
    // false, even though those issues succeed.
    EXPECT_TRUE(issue(14, QStringLiteral("Y")).commit);
    EXPECT_FALSE(issue(15, QStringLiteral("N")).commit);
    EXPECT_FALSE(issue(16, QVariant()).commit);
    // Entry 14 was issued by the first call, so this second issue is refused. Its "Y" does not
    // request a commit.
    const Call refused = issue(14, QStringLiteral("Y"));  // already issued
    EXPECT_EQ(refused.flag(), QStringLiteral("0"));
    EXPECT_FALSE(refused.commit);
}

// A failure after the first write leaves nothing of the call behind, and the
// caller's own transaction goes on.
TEST_F(ProcedureTest, FailureInTheMiddleUndoesTheWholeCall)
{
    // The issue move writes c.CFZT00, as the issue case expects. This trigger therefore aborts the
    // call partway through its work with a known message.
    env->exec(QStringLiteral("create trigger fail_issue before update of CFZT00 on YF_MZCF00 begin select raise(abort, 'disk on fire'); end"));
    const QString serial = serialNo(14);
    const QString before = snapshot(db, serial);
    // The caller opens its own write transaction and makes its own change before the call. That
    // change must survive the failed call, so only the call's own work may be undone.
    env->exec(QStringLiteral("begin immediate; update YF_CFDL00 set BJBZ00 = '1' where CFLSH0 = '%1'").arg(serial));
    const Call c = call(db, QStringLiteral("SP_PY_MZPFYCZ"),
                        {{QStringLiteral("POPFLAG"), QStringLiteral("4")}, {QStringLiteral("PCFLSH0"), serial},
                         {QStringLiteral("PCZY000"), QStringLiteral("1001")}});
    // raise(abort) from the trigger surfaces as a raised call, with the trigger's text carried in
    // error.
    EXPECT_TRUE(c.raised);
    EXPECT_TRUE(c.error.contains(QStringLiteral("disk on fire"))) << c.error.toStdString();
    EXPECT_EQ(snapshot(db, serial), before);
    // sqlite3_get_autocommit returns 0 while a transaction is open. The failure must not end the
    // caller's transaction.
    EXPECT_EQ(sqlite3_get_autocommit(db), 0) << "the caller's transaction must stay open";
    env->exec(QStringLiteral("commit"));
    // "12" is the caller's BJBZ00 '1', committed after the failure, followed by ZT0000 still '2'
    // because entry 14 never reached state 3.
    EXPECT_EQ(v(QStringLiteral("select BJBZ00 || ZT0000 from YF_CFDL00 where CFLSH0 = ?"), {serial}), QStringLiteral("12"));
}

// Called outside any transaction the call is its own transaction: its work
// is committed and nothing stays open.
TEST_F(ProcedureTest, DirectCallOutsideATransaction)
{
    // A nonzero value means no transaction is open on db before the call.
    ASSERT_NE(sqlite3_get_autocommit(db), 0);
    const Call c = call(db, QStringLiteral("SP_PY_MZPFYCZ"),
                        {{QStringLiteral("POPFLAG"), QStringLiteral("2")}, {QStringLiteral("PCFLSH0"), serialNo(5)},
                         {QStringLiteral("PCZY000"), QStringLiteral("1001")}});
    ASSERT_FALSE(c.raised) << c.error.toStdString();
    EXPECT_EQ(c.flag(), QStringLiteral("1"));
    // Nonzero again after the call, so the procedure left no transaction open behind it.
    EXPECT_NE(sqlite3_get_autocommit(db), 0);
    QString err;
    // A second connection reads the new state 2 of entry 05. This shows the work reached the
    // database file and is not only visible inside db's own connection.
    sqlite3 *other = hisdb::open(env->dbPath(), &err);
    ASSERT_NE(other, nullptr) << err.toStdString();
    EXPECT_EQ(value(other, QStringLiteral("select ZT0000 from YF_CFDL00 where CFLSH0 = ?"), {serialNo(5)}), QStringLiteral("2"));
    hisdb::close(other);
}

// Two stations on one database file issue the same prescription at once:
// exactly one succeeds.
TEST_F(ProcedureTest, TwoConnectionsRaceForOnePrescription)
{
    // Runs twice: once with each station wrapping its call in BEGIN IMMEDIATE, and once with bare
    // calls. Each pass uses its own serial (14, then 15), because the first pass issues 14.
    for (const bool immediate : {true, false}) {
        SCOPED_TRACE(immediate ? "BEGIN IMMEDIATE" : "no transaction");
        const QString serial = immediate ? serialNo(14) : serialNo(15);
        // These counters are shared by both threads and updated concurrently, hence atomics.
        std::atomic<int> ready{0};
        std::atomic<int> successes{0};
        std::atomic<int> others{0};
        auto station = [&](int operatorId) {
            QString err;
            sqlite3 *conn = hisdb::open(env->dbPath(), &err);
            // A connection that fails to open counts as a non-success.
            if (!conn) {
                ++others;
                return;
            }
            // Barrier: each thread yields until both have opened their connection, so the two
            // calls start as close together as the scheduler allows.
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            // BEGIN IMMEDIATE takes the write lock before the call instead of at its first write.
            if (immediate)
                hisdb::execScript(conn, QStringLiteral("begin immediate"), nullptr);
            const Call c = call(conn, QStringLiteral("SP_PY_MZPFYCZ"),
                                {{QStringLiteral("POPFLAG"), QStringLiteral("4")}, {QStringLiteral("PCFLSH0"), serial},
                                 {QStringLiteral("PCZY000"), QString::number(operatorId)}});
            // Only a call that neither raised nor refused counts as a success. A raise and a
            // flag-0 refusal both land in others.
            if (!c.raised && c.flag() == QLatin1String("1"))
                ++successes;
            else
                ++others;
            // Rolls back after a raise; otherwise commits, including after a refusal.
            if (immediate)
                hisdb::execScript(conn, c.raised ? QStringLiteral("rollback") : QStringLiteral("commit"), nullptr);
            hisdb::close(conn);
        };
        std::thread a(station, 1001), b(station, 1002);
        a.join();
        b.join();
        // Exactly one winner and one loser per pass. The entry ends issued (state 3).
        EXPECT_EQ(successes.load(), 1);
        EXPECT_EQ(others.load(), 1);
        EXPECT_EQ(v(QStringLiteral("select ZT0000 from YF_CFDL00 where CFLSH0 = ?"), {serial}), QStringLiteral("3"));
        // Which station wins is not fixed, so the issuer may be either operator id.
        const QString issuer = v(QStringLiteral("select FYR000 from YF_MZCF00 where CFLSH0 = ?"), {serial});
        EXPECT_TRUE(issuer == QLatin1String("1001") || issuer == QLatin1String("1002")) << issuer.toStdString();
    }
}

// Three calls on entry 10 leave SJCS00 at 3. ifnull turns a missing row into '0'. PCOMMIT is never
// passed, so no call requests a commit.
TEST_F(ProcedureTest, LightRetryCountRises)
{
    for (int i = 0; i < 3; ++i) {
        const Call c = call(db, QStringLiteral("SP_PY_YF_RCMZPYZT_SJCS00"), {{QStringLiteral("PCFLSH0"), serialNo(10)}});
        ASSERT_FALSE(c.raised) << c.error.toStdString();
        EXPECT_FALSE(c.commit);
    }
    EXPECT_EQ(v(QStringLiteral("select ifnull(max(SJCS00), '0') from YF_RCMZPYZT where cflsh0 = ?"),
                {serialNo(10)}),
              QStringLiteral("3"));
    // A single call on entry 09 reads 3, so for 09 the count does not start from zero.
    call(db, QStringLiteral("SP_PY_YF_RCMZPYZT_SJCS00"), {{QStringLiteral("PCFLSH0"), serialNo(9)}});
    EXPECT_EQ(v(QStringLiteral("select SJCS00 from YF_RCMZPYZT where CFLSH0 = ?"), {serialNo(9)}), QStringLiteral("3"));
}

TEST_F(ProcedureTest, ReturnToTheDoctor)
{
    // PYPQLPC holds either a prescription serial (kind "2", the whole prescription) or a line's
    // CFID00 (kind "0"). The reason PTHYY00 is stored as THYY00.
    auto ret = [&](const QString &key, const char *kind) {
        return call(db, QStringLiteral("SP_YF_YZYPSQ_THCZ"),
                    {{QStringLiteral("PYPQLPC"), key}, {QStringLiteral("PCZY000"), QStringLiteral("1001")},
                     {QStringLiteral("PCZYKS0"), QStringLiteral("101")}, {QStringLiteral("PCOMMIT"), QStringLiteral("Y")},
                     {QStringLiteral("PTHYY00"), QStringLiteral("剂量超出常规")}, {QStringLiteral("PTHSFLX"), QString::fromLatin1(kind)}});
    };
    // whole prescription
    Call c = ret(serialNo(5), "2");
    EXPECT_EQ(c.flag(), QStringLiteral("1")) << c.message().toStdString();
    EXPECT_TRUE(c.commit);
    // Reads the concatenated result: return flag 1 plus the reason on both YF_MZCF00 and
    // YS_CFXXB0, and THBZ00 1 on the queue entry.
    EXPECT_EQ(v(QStringLiteral("select c.THBZ00 || c.THYY00 || y.THBZ00 || y.THYY00 || q.THBZ00 from YF_MZCF00 c join YS_CFXXB0 y on "
                               "y.CFLSH0 = c.CFLSH0 join YF_CFDL00 q on q.CFLSH0 = c.CFLSH0 where c.CFLSH0 = ?"),
                {serialNo(5)}),
              QStringLiteral("1剂量超出常规1剂量超出常规1"));
    // Returning the same prescription again is refused and requests no commit.
    c = ret(serialNo(5), "2");
    EXPECT_EQ(c.flag(), QStringLiteral("0"));
    EXPECT_FALSE(c.commit);
    // one line (CFID00 = nn * 10 + k)
    c = ret(QStringLiteral("61"), "0");
    EXPECT_EQ(c.flag(), QStringLiteral("1")) << c.message().toStdString();
    EXPECT_EQ(v(QStringLiteral("select m.THBZ00 || m.THYY00 || d.THBZ00 from YF_MZCFMX m join YS_CFMXB0 d on d.CFID00 = m.CFID00 where m.CFID00 = 61")),
              QStringLiteral("1剂量超出常规1"));
    EXPECT_EQ(v(QStringLiteral("select THBZ00 from YF_MZCF00 where CFLSH0 = ?"), {serialNo(6)}), QStringLiteral("0"));
    EXPECT_EQ(ret(QStringLiteral("61"), "0").flag(), QStringLiteral("0"));
    // refused: issued, unknown line, unknown kind
    const QString issued = snapshot(db, serialNo(19));
    EXPECT_EQ(ret(serialNo(19), "2").flag(), QStringLiteral("0"));
    EXPECT_EQ(snapshot(db, serialNo(19)), issued);
    EXPECT_EQ(ret(QStringLiteral("99999"), "0").flag(), QStringLiteral("0"));
    EXPECT_EQ(ret(serialNo(7), "9").flag(), QStringLiteral("0"));
}

// SF_PY_GetSFSDJF mode 1 reads 0 before the charge and 1 after it; mode 3 reads 25 once five doses
// are charged. A refund brings both back to 0.
TEST_F(ProcedureTest, DecoctionFeeChargeRefundAndStockDeduction)
{
    const QString s = serialNo(26);
    // POPFLAG 1 charges and 2 refunds PZYDJS0 doses for prescription 26, committing on success.
    auto fee = [&](const char *op, const QString &doses) {
        // the serial is declared a number: pass it as one
        return call(db, QStringLiteral("SP_PY_PYDJSF"),
                    {{QStringLiteral("POPFLAG"), QString::fromLatin1(op)}, {QStringLiteral("PCFLSH0"), s.toLongLong()},
                     {QStringLiteral("PZYDJS0"), doses}, {QStringLiteral("PCZY000"), QStringLiteral("1011")},
                     {QStringLiteral("PCZYKS0"), QStringLiteral("102")}, {QStringLiteral("PCOMMIT"), QStringLiteral("Y")},
                     {QStringLiteral("PKFBZ00"), QStringLiteral("N")}});
    };
    auto deduct = [&]() {
        return call(db, QStringLiteral("SP_YF_MZCF00_KJYF00"),
                    {{QStringLiteral("PCFLSH0"), s}, {QStringLiteral("PDJH000"), QVariant()}, {QStringLiteral("PCZY000"), QStringLiteral("1011")},
                     {QStringLiteral("PCZYKS0"), QStringLiteral("102")}, {QStringLiteral("PCOMMIT"), QStringLiteral("Y")}});
    };
    // %1 is the serial written bare into the SQL, so it reaches the function as a number.
    EXPECT_EQ(v(QStringLiteral("select SF_PY_GetSFSDJF(1, %1)").arg(s)), QStringLiteral("0"));
    // A charge of zero doses is refused.
    EXPECT_EQ(fee("1", QStringLiteral("0")).flag(), QStringLiteral("0"));

    Call c = fee("1", QStringLiteral("5"));
    ASSERT_EQ(c.flag(), QStringLiteral("1")) << c.message().toStdString();
    EXPECT_TRUE(c.commit);
    EXPECT_EQ(v(QStringLiteral("select SF_PY_GetSFSDJF(1, %1)").arg(s)), QStringLiteral("1"));
    EXPECT_EQ(v(QStringLiteral("select SF_PY_GetSFSDJF(3, %1)").arg(s)), QStringLiteral("25"));
    EXPECT_EQ(v(QStringLiteral("select ZYDJS0 from YF_MZCF00 where CFLSH0 = ?"), {s}), QStringLiteral("5"));
    // The fee line reached through YJ_YW0000 (FJDJBZ '7', patient 100005) has JZDH00 0, meaning it
    // is not settled. The cast makes the result compare as text.
    EXPECT_EQ(v(QStringLiteral("select cast(JZDH00 as text) from SF_FYMX00 where (yjdjh0,brid00) = "
                               "(select yjdjh0,brid00 from yj_yw0000 where yzcfid = ? and FJDJBZ='7' and brid00 = 100005 limit 1)"),
                {s}),
              QStringLiteral("0"));
    // Charging the same prescription a second time is refused.
    EXPECT_EQ(fee("1", QStringLiteral("5")).flag(), QStringLiteral("0"));  // charged already

    // PDJH000 goes in null and comes back holding the new document number. Its YF_KJJL00 row
    // records 5, the number of doses.
    c = deduct();
    ASSERT_EQ(c.flag(), QStringLiteral("1")) << c.message().toStdString();
    EXPECT_TRUE(c.commit);
    const QString doc = c.out.value(QStringLiteral("PDJH000")).toString();
    EXPECT_FALSE(doc.isEmpty());
    EXPECT_EQ(v(QStringLiteral("select SL0000 from YF_KJJL00 where DJH000 = ?"), {doc}), QStringLiteral("5"));

    c = fee("2", QStringLiteral("5"));
    ASSERT_EQ(c.flag(), QStringLiteral("1")) << c.message().toStdString();
    // A refund clears both function readings and deletes the prescription's YJ_YW0000 rows.
    EXPECT_EQ(v(QStringLiteral("select SF_PY_GetSFSDJF(1, %1) || '/' || SF_PY_GetSFSDJF(3, %1)").arg(s)), QStringLiteral("0/0"));
    EXPECT_EQ(v(QStringLiteral("select count(*) from YJ_YW0000 where YZCFID = ?"), {s}), QStringLiteral("0"));
    // Deducting after the refund records -5 under a new document, reversing the earlier +5.
    c = deduct();
    EXPECT_EQ(v(QStringLiteral("select SL0000 from YF_KJJL00 where DJH000 = ?"), {c.out.value(QStringLiteral("PDJH000")).toString()}),
              QStringLiteral("-5"));
    // A refund with nothing charged is refused.
    EXPECT_EQ(fee("2", QStringLiteral("5")).flag(), QStringLiteral("0"));  // not charged

    // a settled fee is not refunded
    env->exec(QStringLiteral("update SF_FYMX00 set JZDH00 = 880001 where CFLSH0 = '%1'").arg(serialNo(28)));
    const QString before = snapshot(db, serialNo(28));
    c = call(db, QStringLiteral("SP_PY_PYDJSF"),
             {{QStringLiteral("POPFLAG"), QStringLiteral("2")}, {QStringLiteral("PCFLSH0"), serialNo(28)}, {QStringLiteral("PZYDJS0"), QStringLiteral("3")},
              {QStringLiteral("PCOMMIT"), QStringLiteral("Y")}});
    EXPECT_EQ(c.flag(), QStringLiteral("0"));
    EXPECT_FALSE(c.commit);
    EXPECT_EQ(snapshot(db, serialNo(28)), before);
}

TEST_F(ProcedureTest, QueueNumberForANetworkPrescription)
{
    // Window arguments of "0" let the procedure choose the windows. AS_YHMSG0 carries the user
    // message and is empty on success.
    auto queue = [&](const QString &serial, const char *py, const char *fy) {
        return call(db, QStringLiteral("SP_PY_SCPHDL"),
                    {{QStringLiteral("AS_CFLSH0"), serial}, {QStringLiteral("AD_SFCKBH"), QStringLiteral("0")},
                     {QStringLiteral("AD_PYCKBH"), QString::fromLatin1(py)}, {QStringLiteral("AD_FYCKBH"), QString::fromLatin1(fy)}});
    };
    // windows chosen: the issuing window of pharmacy 101 with fewer waiting
    // entries today (4) and the first dispensing window linked to it (1)
    Call c = queue(serialNo(36), "0", "0");
    ASSERT_FALSE(c.raised) << c.error.toStdString();
    EXPECT_TRUE(c.out.value(QStringLiteral("AS_YHMSG0")).toString().isEmpty());
    // The new entry waits (state 0) on dispensing window 1 and issuing window 4, with queue number
    // 8, today's date and pharmacy 101.
    EXPECT_EQ(v(QStringLiteral("select ZT0000||'|'||PYCKBH||'|'||FYCKBH||'|'||FYDLXH||'|'||PHRQ00||'|'||YFBMBH from YF_CFDL00 where CFLSH0 = ?"),
                {serialNo(36)}),
              QStringLiteral("0|1|4|8|%1|101").arg(T));
    // Queuing also sets SFKSLY on the prescription to Y.
    EXPECT_EQ(v(QStringLiteral("select SFKSLY from YF_MZCF00 where CFLSH0 = ?"), {serialNo(36)}), QStringLiteral("Y"));
    // a second time: refused with a user message, nothing written
    c = queue(serialNo(36), "0", "0");
    // Queuing the same serial again gives a message and adds no second entry.
    EXPECT_FALSE(c.out.value(QStringLiteral("AS_YHMSG0")).toString().trimmed().isEmpty());
    EXPECT_EQ(v(QStringLiteral("select count(*) from YF_CFDL00 where CFLSH0 = ?"), {serialNo(36)}), QStringLiteral("1"));
    // the station's own windows
    c = queue(serialNo(37), "2", "3");
    EXPECT_EQ(v(QStringLiteral("select PYCKBH||'|'||FYCKBH||'|'||FYDLXH from YF_CFDL00 where CFLSH0 = ?"), {serialNo(37)}),
              QStringLiteral("2|3|14"));
    // Unknown serial 4242 is refused through AS_YHMSG0 rather than by raising.
    EXPECT_FALSE(queue(QStringLiteral("4242"), "0", "0").out.value(QStringLiteral("AS_YHMSG0")).toString().isEmpty());
}

// A 102 prescription numbered by a station of 101: the 101 windows it names
// count as none, and the entry lands on 102's own windows, where 102's lists
// show it.
TEST_F(ProcedureTest, QueueNumberIgnoresWindowsOfAnotherPharmacy)
{
    // Moves prescription 36 to pharmacy 102 before queuing it with windows 1 and 3.
    ASSERT_EQ(sqlite3_exec(db, ("update YF_MZCF00 set YFBMBH = 102 where CFLSH0 = '" + serialNo(36).toStdString() + "'").c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const Call c = call(db, QStringLiteral("SP_PY_SCPHDL"),
                        {{QStringLiteral("AS_CFLSH0"), serialNo(36)}, {QStringLiteral("AD_SFCKBH"), QStringLiteral("0")},
                         {QStringLiteral("AD_PYCKBH"), QStringLiteral("1")}, {QStringLiteral("AD_FYCKBH"), QStringLiteral("3")}});
    ASSERT_FALSE(c.raised) << c.error.toStdString();
    // The given windows are replaced by 5 and 6, and YFBMBH follows the prescription to 102.
    EXPECT_EQ(v(QStringLiteral("select PYCKBH||'|'||FYCKBH||'|'||YFBMBH from YF_CFDL00 where CFLSH0 = ?"), {serialNo(36)}),
              QStringLiteral("5|6|102"));
}

TEST_F(ProcedureTest, DirectIssue)
{
    // Takes waiting entry 01 (state 0) straight to issued. PPFR000 and PCZY000 (both 1002) become
    // dispenser and issuer.
    Call c = call(db, QStringLiteral("SP_YF_MZCFFY"),
                  {{QStringLiteral("PCFLSH0"), serialNo(1)}, {QStringLiteral("PFHRBH0"), QVariant()}, {QStringLiteral("PPFR000"), QStringLiteral("1002")},
                   {QStringLiteral("PFLAG00"), QStringLiteral("1")}, {QStringLiteral("PCZY000"), QStringLiteral("1002")},
                   {QStringLiteral("PCZYKS0"), QStringLiteral("101")}, {QStringLiteral("PCOMMIT"), QStringLiteral("Y")}});
    ASSERT_FALSE(c.raised) << c.error.toStdString();
    EXPECT_EQ(c.flag(), QStringLiteral("1"));
    EXPECT_TRUE(c.commit);
    // The expected string is ZT0000 3, today three times (print, dispense, issue dates), then
    // CFZT00 2, PFR000 1002 and FYR000 1002.
    EXPECT_EQ(v(QStringLiteral("select q.ZT0000||q.DYRQ00||q.PYRQ00||q.FYRQ00||c.CFZT00||c.PFR000||c.FYR000 from YF_CFDL00 q join YF_MZCF00 c "
                               "on c.CFLSH0 = q.CFLSH0 where q.CFLSH0 = ?"),
                {serialNo(1)}),
              QStringLiteral("3") + T + T + T + QStringLiteral("210021002"));
    // Issuing the same entry again is refused and requests no commit.
    c = call(db, QStringLiteral("SP_YF_MZCFFY"), {{QStringLiteral("PCFLSH0"), serialNo(1)}, {QStringLiteral("PCOMMIT"), QStringLiteral("Y")}});
    EXPECT_EQ(c.flag(), QStringLiteral("0"));
    EXPECT_FALSE(c.commit);
}

TEST_F(ProcedureTest, DecoctionLabelAndCardRegistration)
{
    // PID0000 "0" asks for a new label. The new id comes back in PID0000, and the label's JYDH00
    // is 1.
    Call c = call(db, QStringLiteral("SP_YF_ZYDJBQ_PRINT"),
                  {{QStringLiteral("PID0000"), QStringLiteral("0")}, {QStringLiteral("PCZY000"), QStringLiteral("1011")},
                   {QStringLiteral("PCZYKS0"), QStringLiteral("102")}, {QStringLiteral("PCOMMIT"), QStringLiteral("N")},
                   {QStringLiteral("PJYDH00"), QStringLiteral("1")}});
    ASSERT_EQ(c.flag(), QStringLiteral("1")) << c.message().toStdString();
    EXPECT_FALSE(c.commit);
    const QString label = c.out.value(QStringLiteral("PID0000")).toString();
    EXPECT_EQ(v(QStringLiteral("select JYDH00 from YF_ZYDJBQ where BQID00 = ?"), {label}), QStringLiteral("1"));
    // The same request with JYDH00 77 is refused with flag 0.
    EXPECT_EQ(call(db, QStringLiteral("SP_YF_ZYDJBQ_PRINT"), {{QStringLiteral("PID0000"), QStringLiteral("0")}, {QStringLiteral("PJYDH00"), QStringLiteral("77")}})
                  .flag(),
              QStringLiteral("0"));

    // the anonymous-block form passes the arguments by position
    const QByteArray args = QByteArrayLiteral(R"({"args":["OLD00042","OLD00042","0",null,"SLE4442","OLD00042","8000000001",1001]})");
    // Registers card OLD00042 with positional arguments. The row stores status 0, card type
    // SLE4442 and 8000000001 as SFDM00.
    c = callJson(db, QStringLiteral("SP_IC_ICKRK0"), args);
    ASSERT_FALSE(c.raised) << c.error.toStdString();
    EXPECT_EQ(v(QStringLiteral("select ICKH00||','||ZT0000||','||KLDH00||','||SFDM00 from IC_YHXX00 where ICKH00 = 'OLD00042' and ICKNBH = 'OLD00042'")),
              QStringLiteral("OLD00042,0,SLE4442,8000000001"));
    c = callJson(db, QStringLiteral("SP_IC_ICKRK0"), args);
    // Registering the same card again raises instead of returning flag 0, and no second row
    // appears.
    EXPECT_TRUE(c.raised);
    EXPECT_EQ(v(QStringLiteral("select count(*) from IC_YHXX00 where ICKH00 = 'OLD00042'")), QStringLiteral("1"));
}

}  // namespace

// One-card payments: the account must hold the amount (in cents, so 20.00
// against 19.99995 is paid), and the unsettled charges, newest first, must
// add up to it exactly; a refusal writes nothing.
TEST_F(ProcedureTest, OneCardPaymentSettlesExactlyWhatIsPaid)
{
    // One payment case. amount goes in as PJE0000, and balanceAfter is the balance expected after
    // the call. An empty refusal makes the message check always pass.
    const struct {
        const char *name;
        const char *patient, *balance;  // balance set before ("" = as seeded)
        QList<double> charges;          // unsettled, oldest first
        const char *amount;
        bool paid;
        const char *balanceAfter, *refusal;
    } cases[] = {
        {"paid", "100004", "", {20.0}, "20", true, "0.0", ""},
        {"balance a hair short of the cent", "100004", "19.99995", {20.0}, "20.00", true, "0.0", ""},
        {"balance too low", "100003", "", {20.0}, "20", false, "19.99", "账户余额不足"},
        {"no account", "100007", "", {15.0}, "15", false, "0", "没有一卡通账户"},
        {"charges do not add up", "100001", "", {5.0, 15.0}, "12", false, "500", "不符"},
        {"newest charges first", "100002", "", {7.0, 15.0, 5.0}, "20", true, "480.0", ""},
    };
    // Supplies unused FYID00 values. The pre-increment makes the first charge 9000001.
    int id = 9000000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the patient's charges so that only this case's charges exist, each inserted
        // unsettled (JZDH00 0).
        env->exec(QStringLiteral("delete from SF_FYMX00 where BRID00 = %1").arg(QString::fromLatin1(c.patient)));
        // A balance whose first character is nonzero replaces the seeded one. "" keeps the seeded
        // balance.
        if (*c.balance)
            env->exec(QStringLiteral("update SF_BRZHXX set ZHYE00 = %1 where BRID00 = %2").arg(c.balance, c.patient));
        for (double amount : c.charges)
            env->exec(QStringLiteral("insert into SF_FYMX00(FYID00, JZDH00, BRID00, JE0000) values (%1, 0, %2, %3)")
                          .arg(++id).arg(QString::fromLatin1(c.patient)).arg(amount));
        // Counted before the call: a refusal must leave this count unchanged, and a payment must
        // add exactly one row.
        const QString ledger = v(QStringLiteral("select count(*) from SF_YKTZF0"));
        const Call r = call(db, QStringLiteral("SP_SF_YKTZF0"),
                            {{QStringLiteral("PBRID00"), QString::fromLatin1(c.patient)}, {QStringLiteral("PICKH00"), QStringLiteral("C1")},
                             {QStringLiteral("PJE0000"), QString::fromLatin1(c.amount)}, {QStringLiteral("PCZY000"), QStringLiteral("1011")},
                             {QStringLiteral("PCZYKS0"), QStringLiteral("102")}});
        ASSERT_FALSE(r.raised) << r.error.toStdString();
        EXPECT_FALSE(r.commit);
        EXPECT_EQ(r.flag(), c.paid ? QStringLiteral("1") : QStringLiteral("0"));
        EXPECT_TRUE(r.message().contains(QString::fromUtf8(c.refusal))) << r.message().toStdString();
        const QString balance = v(QStringLiteral("select ZHYE00 from SF_BRZHXX where BRID00 = ?"), {QString::fromLatin1(c.patient)});
        EXPECT_DOUBLE_EQ(balance.toDouble(), QString::fromLatin1(c.balanceAfter).toDouble());
        const QString unsettled = v(QStringLiteral("select count(*) from SF_FYMX00 where BRID00 = ? and JZDH00 = 0"),
                                    {QString::fromLatin1(c.patient)});
        if (!c.paid) {
            // After a refusal every inserted charge is still unsettled.
            EXPECT_EQ(unsettled.toInt(), c.charges.size());
            EXPECT_EQ(v(QStringLiteral("select count(*) from SF_YKTZF0")), ledger);
            continue;
        }
        EXPECT_EQ(v(QStringLiteral("select count(*) from SF_YKTZF0")).toInt(), ledger.toInt() + 1);
        // PZHYE00 returns the new balance. In "newest charges first" it is 480, after taking 20.
        EXPECT_EQ(r.out.value(QStringLiteral("PZHYE00")).toString().toDouble(), QString::fromLatin1(c.balanceAfter).toDouble());
        // PJYLSH0 identifies the ledger row. Its JZDH00 is the settlement, and the charges bearing
        // that settlement must sum to the amount paid. In "newest charges first" these are 5 and
        // 15 out of 7, 15 and 5.
        const QString settlement = v(QStringLiteral("select JZDH00 from SF_YKTZF0 where JYLSH0 = ?"),
                                     {r.out.value(QStringLiteral("PJYLSH0")).toString()});
        EXPECT_EQ(v(QStringLiteral("select sum(JE0000) from SF_FYMX00 where JZDH00 = ?"), {settlement}).toDouble(),
                  QString::fromLatin1(c.amount).toDouble());
    }
    // the oldest charge of "newest charges first" stays unsettled
    EXPECT_DOUBLE_EQ(v(QStringLiteral("select JE0000 from SF_FYMX00 where BRID00 = 100002 and JZDH00 = 0")).toDouble(), 7.0);
}

TEST_F(ProcedureTest, OneCardPaymentFromTwoConnectionsAtOnceIsTakenOnce)
{
    // Patient 100005 gets one unsettled charge of 30, exactly the amount both stations will try to
    // pay.
    env->exec(QStringLiteral("insert into SF_FYMX00(FYID00, JZDH00, BRID00, JE0000) values (9100001, 0, 100005, 30)"));
    std::atomic<int> ready{0}, paid{0}, refused{0};
    auto station = [&] {
        QString err;
        sqlite3 *conn = hisdb::open(env->dbPath(), &err);
        // An ASSERT inside the lambda returns only from the lambda, not from the test.
        ASSERT_NE(conn, nullptr);
        ++ready;
        while (ready.load() < 2)
            std::this_thread::yield();
        // Each station runs its payment inside its own BEGIN IMMEDIATE transaction.
        hisdb::execScript(conn, QStringLiteral("begin immediate"), nullptr);
        const Call c = call(conn, QStringLiteral("SP_SF_YKTZF0"),
                            {{QStringLiteral("PBRID00"), QStringLiteral("100005")}, {QStringLiteral("PJE0000"), QStringLiteral("30")}});
        (c.flag() == QLatin1String("1") ? paid : refused)++;
        hisdb::execScript(conn, QStringLiteral("commit"), nullptr);
        hisdb::close(conn);
    };
    std::thread a(station), b(station);
    a.join();
    b.join();
    EXPECT_EQ(paid.load(), 1);
    EXPECT_EQ(refused.load(), 1);
    // A balance of 70 after a payment of 30 means the account was debited once.
    EXPECT_DOUBLE_EQ(v(QStringLiteral("select ZHYE00 from SF_BRZHXX where BRID00 = 100005")).toDouble(), 70.0);
    EXPECT_EQ(v(QStringLiteral("select count(*) from SF_YKTZF0 where BRID00 = 100005")), QStringLiteral("1"));
}
