// The host session registry behind V$session, and the two seeds.
#include "hisdb_test_support.h"

#include <QTemporaryDir>
#include <sys/wait.h>
#include <unistd.h>

using namespace hisdbtest;

namespace {

using SessionTest = FixtureTest;

// Counts the V$session rows for one terminal and the fixed program name. The count comes back as
// text from value(), so callers compare it with "1" or "2". The terminal is pasted into the SQL
// rather than bound, so it must hold no quote.
QString countOn(sqlite3 *db, const char *terminal)
{
    return value(db, QStringLiteral("select count(*) from V$session where TERMINAL='%1' and program='appKPWHis.exe'").arg(QLatin1String(terminal)));
}

// Registrations are per connection, not per terminal. This test checks that a row goes away on
// close, on unregister, or when its local process has ended, while rows of another machine are
// always counted.
TEST_F(SessionTest, RegisteredConnectionsShowUntilClosedOrTheirProcessEnds)
{
    QString err;
    // Registers the fixture's own connection. err carries the failure text into the assertion
    // message.
    ASSERT_TRUE(hisdb::registerSession(db, QStringLiteral("PC-PHARM-01"), QStringLiteral("appKPWHis.exe"), &err)) << err.toStdString();
    EXPECT_EQ(countOn(db, "PC-PHARM-01"), QStringLiteral("1"));

    // a second connection of the same machine, as a second host would open it
    sqlite3 *other = hisdb::open(env->dbPath(), &err);
    ASSERT_NE(other, nullptr);
    // A second connection with the same terminal and program adds a second row instead of
    // replacing the first, so the count goes from 1 to 2.
    ASSERT_TRUE(hisdb::registerSession(other, QStringLiteral("PC-PHARM-01"), QStringLiteral("appKPWHis.exe")));
    EXPECT_EQ(countOn(db, "PC-PHARM-01"), QStringLiteral("2"));
    hisdb::close(other);  // closing removes the registration
    // The count is read through the first connection, so the row removed by closing the other
    // connection is gone for every reader.
    EXPECT_EQ(countOn(db, "PC-PHARM-01"), QStringLiteral("1"));

    // registrations left behind by a process that has ended here do not count;
    // those of another machine cannot be checked and do
    const pid_t child = fork();
    // The child leaves with _exit so that no test-framework or atexit code runs twice in the
    // forked copy of the test process.
    if (child == 0)
        _exit(0);
    // fork returns -1 on failure; this assertion is reached in the parent only, because the child
    // has already exited.
    ASSERT_GT(child, 0);
    // Reaping the child makes its pid one of a process that has ended here before the row naming
    // it is inserted.
    waitpid(child, nullptr, 0);
    // The rows are written straight into the table, bypassing registerSession. One carries this
    // machine's host name and the reaped pid. The other carries a different host name with pid 1,
    // which is surely alive locally, so its process could not be the reason the row is shown.
    env->exec(QStringLiteral("insert into HISDB_SESSION(TERMINAL, PROGRAM, HOSTNM, PID000, CONNID) values "
                             "('PC-PHARM-02', 'appKPWHis.exe', '%1', %2, 'gone'),"
                             "('PC-PHARM-03', 'appKPWHis.exe', 'another-machine', 1, 'far')")
                  .arg(hisdb::localHostName())
                  .arg(child));
    // The local row is filtered out because its pid no longer runs.
    EXPECT_EQ(countOn(db, "PC-PHARM-02"), QStringLiteral("0"));
    // The foreign row stays visible because a process on another host cannot be looked up from
    // here.
    EXPECT_EQ(countOn(db, "PC-PHARM-03"), QStringLiteral("1"));

    // registering again replaces this connection's row; unregistering removes it
    ASSERT_TRUE(hisdb::registerSession(db, QStringLiteral("PC-PHARM-01"), QStringLiteral("appKPWHis.exe")));
    EXPECT_EQ(countOn(db, "PC-PHARM-01"), QStringLiteral("1"));
    // The count falls to 0 only because the extra connection was already closed.
    hisdb::unregisterSession(db);
    EXPECT_EQ(countOn(db, "PC-PHARM-01"), QStringLiteral("0"));
}

// Pins the fixture's data so that tests relying on these exact counts fail here first if the
// fixture changes. v() binds the listed values to the placeholders.
TEST_F(SessionTest, FixtureHoldsWhatItsHeaderDocuments)
{
    EXPECT_EQ(v(QStringLiteral("select count(*) from YF_MZCF00")), QStringLiteral("37"));
    // The nested query groups T's queue rows by state and joins them as state:count in state
    // order. Its five groups add up to 5+8+9+4+4 = 30 rows.
    EXPECT_EQ(v(QStringLiteral("select group_concat(ZT0000 || ':' || n, ' ') from (select ZT0000, count(*) n from YF_CFDL00 where PHRQ00 = ? "
                               "group by ZT0000 order by ZT0000)"),
                {T}),
              QStringLiteral("0:5 1:8 2:9 3:4 4:4"));
    // Y holds a further 5 queue rows besides T's 30.
    EXPECT_EQ(v(QStringLiteral("select count(*) from YF_CFDL00 where PHRQ00 = ?"), {Y}), QStringLiteral("5"));
    // Each warehouse is rendered as CKBH/CKMC/BMBH/FLAG/ZT. Six rows are expected, split between
    // departments 101 and 102 (four and two), all in state 2.
    EXPECT_EQ(v(QStringLiteral("select group_concat(CKBH00 ||'/'|| CKMC00 ||'/'|| BMBH00 ||'/'|| FLAG00 ||'/'|| ZT0000, ' ') from BM_CKBM00")),
              QStringLiteral("1/01/101/2/2 2/02/101/2/2 3/03/101/3/2 4/04/101/3/2 5/05/102/2/2 6/06/102/3/2"));
    // The named placeholder :XKH000 is filled from the one-element list, the same way the ?
    // placeholders are.
    EXPECT_EQ(v(QStringLiteral("select YGBH00 from BM_YGBM00 where XKH000 = :XKH000"), {QStringLiteral("K1003")}), QStringLiteral("1003"));
    // No detail row lacks its matching prescription-detail row by CFID00.
    EXPECT_EQ(v(QStringLiteral("select count(*) from YF_MZCFMX m where not exists (select 1 from YS_CFMXB0 d where d.CFID00 = m.CFID00)")),
              QStringLiteral("0"));
    // Every prescription has at least one detail row.
    EXPECT_EQ(v(QStringLiteral("select count(*) from YF_MZCF00 c where not exists (select 1 from YF_MZCFMX m where m.CFLSH0 = c.CFLSH0)")),
              QStringLiteral("0"));
    // Prescription 18 has THBZ00 '0' and BCCFH0 set to serial 34, so the concatenation is "0"
    // followed by serialNo(34).
    EXPECT_EQ(v(QStringLiteral("select THBZ00 || BCCFH0 from YF_MZCF00 where CFLSH0 = ?"), {serialNo(18)}), QStringLiteral("0") + serialNo(34));
    // Only rows with LBBZ00 '0' are kept, ordered by XSXH00 and joined with '|', so three names
    // come back in display order.
    EXPECT_EQ(v(QStringLiteral("select group_concat(MC0000, '|') from (select MC0000 from BM_TYZD00 where ZDMC00 = '门诊审方退回原因' and LBBZ00='0' order by XSXH00)")),
              QStringLiteral("用药不适宜|剂量超出常规|重复用药"));
    // Every listed dictionary category must have at least one row. fromUtf8 turns the UTF-8
    // literals into QString, and streaming cat names the failing category.
    for (const char *cat : {"电子病历与电子申请单配置", "取药队列字典", "CA认证接口配置", "医保追溯码配置", "退回原因", "共享药房参数设置",
                            "门诊配药_接收预配药_打印药签顺序", "排队叫号通用接口参数配置", "发药信息推送接口配置", "药品核销接口配置", "电子虚拟健康卡",
                            "集成平台关联配置", "事前审方-事前审方系统"})
        EXPECT_NE(v(QStringLiteral("select count(*) from BM_TYZD00 where ZDMC00 = ?"), {QString::fromUtf8(cat)}), QStringLiteral("0")) << cat;
    // Only the first character of the parameter value is checked, so whatever follows it does not
    // matter.
    EXPECT_EQ(v(QStringLiteral("select substr(value0,1,1) from xt_xtcs00 where name00='XT_SRFSLXSCT'")), QStringLiteral("Y"));
}

// The demo: every state, refunds, herbal and decoction prescriptions,
// skin-test and high-alert drugs; the same seed gives the same hospital.
TEST(DemoSeed, IsRealisticAndDeterministic)
{
    hisdb::setFixedNow(QString::fromLatin1(hisdb::kFixtureNow));
    QTemporaryDir dir;
    auto seed = [&](const QString &name, QString *checksum) {
        QString err;
        sqlite3 *db = hisdb::open(dir.filePath(name), &err);
        ASSERT_NE(db, nullptr) << err.toStdString();
        hisdb::SeedOptions o;
        // 2000 prescriptions for the current day and one earlier day of history.
        o.prescriptionsPerDay = 2000;
        o.daysOfHistory = 1;
        ASSERT_TRUE(hisdb::seedDemo(db, o, &err)) << err.toStdString();
        // The fixed day holds exactly the requested 2000 rows, spread over all five states.
        EXPECT_EQ(value(db, QStringLiteral("select count(*) from YF_CFDL00 where PHRQ00 = '20250305'")), QStringLiteral("2000"));
        EXPECT_EQ(value(db, QStringLiteral("select count(distinct ZT0000) from YF_CFDL00 where PHRQ00 = '20250305'")), QStringLiteral("5"));
        // The single day of history holds 500 rows, a quarter of the daily 2000.
        EXPECT_EQ(value(db, QStringLiteral("select count(*) from YF_CFDL00 where PHRQ00 = '20250304'")), QStringLiteral("500"));
        // One patient per prescription of the day: 2000 patients.
        EXPECT_EQ(value(db, QStringLiteral("select count(*) from BM_BRXXB0")), QStringLiteral("2000"));
        // a hospital card for every patient, and the three cards of the README's demonstration
        EXPECT_EQ(value(db, QStringLiteral("select count(*) from IC_YHXX00 where ICKH00 like 'C%'")), QStringLiteral("2000"));
        // Excluding the C, B and YB00001 card series leaves exactly three demonstration cards,
        // listed as card:kind:state in card order.
        EXPECT_EQ(value(db, QStringLiteral("select group_concat(ICKH00||':'||KLDH00||':'||ZT0000, ' ') from (select * from IC_YHXX00 "
                                           "where ICKH00 not like 'C%' and ICKH00 not like 'B%' and ICKH00 not like 'YB00001%' "
                                           "order by ICKH00)")),
                  QStringLiteral("STOP000003:SLE4442:2 YB0000000002:YB-SBK:1 YKT0000001:SLE4442:1"));
        // insurance cards, suspended or void second cards, electronic card orders of some patients
        EXPECT_EQ(value(db, QStringLiteral("select count(*) from IC_YHXX00 where ICKH00 like 'YB00001%' and KLDH00 = 'YB-SBK' and ZT0000 = 1")),
                  QStringLiteral("80"));
        // The inner ordering makes the distinct states concatenate in ascending order, so only
        // "2,3" passes.
        EXPECT_EQ(value(db, QStringLiteral("select group_concat(distinct ZT0000) from (select ZT0000 from IC_YHXX00 where ICKH00 like 'B%' "
                                           "order by ZT0000)")),
                  QStringLiteral("2,3"));
        // Orders are joined to cards on both card number and patient. An order naming another
        // patient's card would not count toward the 50.
        EXPECT_EQ(value(db, QStringLiteral("select count(*) from BM_JKFHZ0 j join IC_YHXX00 c on c.ICKH00 = j.ICKH00 and c.BRID00 = j.BRID00 "
                                           "where j.CARDLX = 'A2' and j.DDLSH0 like 'EC250305%'")),
                  QStringLiteral("50"));
        // 12-digit serials, so every one can be scanned
        EXPECT_EQ(value(db, QStringLiteral("select count(*) from YF_MZCF00 where length(CFLSH0) <> 12")), QStringLiteral("0"));
        // Twelve characters everywhere, and the first serial of the day ends in 000001.
        EXPECT_EQ(value(db, QStringLiteral("select min(CFLSH0) from YF_CFDL00 where PHRQ00 = '20250305'")), QStringLiteral("250305000001"));
        // the one-card patient owes exactly the decoction fee of today's issued prescription, not yet charged
        const QString ykt = value(db, QStringLiteral("select BRID00 from IC_YHXX00 where ICKH00 = 'YKT0000001'"));
        // BRID00 comes from the lookup just above and is pasted into the query, so an empty result
        // there would break this SQL.
        EXPECT_EQ(value(db, QStringLiteral("select ZHYE00 from SF_BRZHXX where YBSBK0 = '1' and BRID00 = ") + ykt), QStringLiteral("500"));
        // A JZDH00 that is null or 0 counts as unsettled, and this patient must have no such fee
        // row.
        EXPECT_EQ(value(db, QStringLiteral("select count(*) from SF_FYMX00 where ifnull(JZDH00, 0) = 0 and BRID00 = ") + ykt), QStringLiteral("0"));
        // At least one of the patient's queue entries for the day is in state 3 with PYLBBH '6',
        // and its prescription has DJSFZT '0'.
        EXPECT_NE(value(db, QStringLiteral("select count(*) from YF_CFDL00 q join YF_MZCF00 c on c.CFLSH0 = q.CFLSH0 where q.PHRQ00 = "
                                           "'20250305' and q.ZT0000 = '3' and q.PYLBBH = '6' and c.DJSFZT = '0' and q.BRID00 = ") + ykt),
                  QStringLiteral("0"));
        EXPECT_GE(value(db, QStringLiteral("select count(*) from BM_YD0000")).toInt(), 200);
        // Negative amounts exist, which is how refunds appear in the queue.
        EXPECT_NE(value(db, QStringLiteral("select count(*) from YF_CFDL00 where YPJE00 < 0")), QStringLiteral("0"));
        EXPECT_NE(value(db, QStringLiteral("select count(*) from YF_CFDL00 where PYLBBH = '6'")), QStringLiteral("0"));
        EXPECT_NE(value(db, QStringLiteral("select count(*) from YF_CFDL00 where YFBMBH = 102 and ZT0000 = '1'")), QStringLiteral("0"));
        EXPECT_NE(value(db, QStringLiteral("select count(*) from YF_MZCF00 where SFPS00 = '1'")), QStringLiteral("0"));
        EXPECT_NE(value(db, QStringLiteral("select count(*) from YF_MZCF00 where SFGW00 = '1'")), QStringLiteral("0"));
        // SQLite returns 1 for a true comparison, so this checks that every prescription has
        // between 1 and 6 detail rows.
        EXPECT_EQ(value(db, QStringLiteral("select max(n) <= 6 and min(n) >= 1 from (select count(*) n from YF_MZCFMX group by CFLSH0)")),
                  QStringLiteral("1"));
        // the network prescriptions waiting for a queue entry (they have a
        // registration); the refunds of herbal prescriptions and the herbal
        // prescription charged for the first waiting patient never enter it
        EXPECT_EQ(value(db, QStringLiteral("select count(*) from YF_MZCF00 c where not exists (select 1 from YF_CFDL00 q where q.CFLSH0 = c.CFLSH0) "
                                           "and c.BCCFH0 is null and c.GHID00 is not null")),
                  QStringLiteral("5"));
        // Exactly two herbal-category rows of the view carry the refund mark.
        EXPECT_EQ(value(db, QStringLiteral("select count(*) from VW_PY_CFCX00 where YPDLBH = '2' and TFZT00 = '退费'")), QStringLiteral("2"));
        *checksum = value(db, QStringLiteral("select sum(DLXH00 * FYDLXH * FYCKBH) || ':' || sum(YPJE00) || ':' || group_concat(BRXM00) "
                                             "from (select * from YF_CFDL00 order by DLXH00 limit 500)"));
        // Each database is closed inside the lambda, before the next one is seeded in the same
        // folder.
        hisdb::close(db);
    };
    QString a, b;
    // Two separate files are seeded with identical options and the same fixed clock.
    seed(QStringLiteral("a.db"), &a);
    seed(QStringLiteral("b.db"), &b);
    // An empty checksum would mean the lambda returned early, making the equality below
    // meaningless.
    EXPECT_FALSE(a.isEmpty());
    // Equal sums and names over the first 500 queue rows show that the seed is deterministic.
    EXPECT_EQ(a, b);
    hisdb::setFixedNow(QString());
}

}  // namespace
