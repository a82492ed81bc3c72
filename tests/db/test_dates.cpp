// Oracle's date arithmetic, date units, ANSI literals, meridian indicators
// and long number literals, on both engines (the database clock fixed at
// 2024-03-01 08:30:00, a Friday).
#include "EngineFixture.h"

namespace {

// Passed to SQLite in SetUp and to the server through hisdb.fixed_now, so sysdate is this instant
// on both engines.
const char *const kNow = "2024-03-01 08:30:00";

// Expected values follow from the fixed clock. sysdate - trunc(sysdate) is 8.5 hours; 8.5/24 =
// 0.3541666…, shown as 0.354167 after round(..., 6), and that times 24 is 8.5. Cases marked false
// run on SQLite only.
const EngineCase kCases[] = {
    // date - date: days, with the fraction of a day
    {"select sysdate - sysdate from dual", "0"},
    {"select round(sysdate - trunc(sysdate), 6), round((sysdate - trunc(sysdate)) * 24, 6) from dual", "0.354167|8.5"},
    {"select to_date('2024-03-02 20:30:00','yyyy-mm-dd hh24:mi:ss') - sysdate from dual", "1.5"},
    {"select trunc(sysdate) - to_date('20240201','yyyymmdd') from dual", "29"},
    {"select count(*) from dual where sysdate - to_date('20240229','yyyymmdd') > 1", "1"},
    {"select sysdate - to_date('20240229','yyyymmdd') - 1 from dual", "0.354166666666667", {}, false},
    // date ± days, either order, fractions
    {"select sysdate - 1, 1 + sysdate, sysdate + 1/24 from dual", "2024-02-29 08:30:00|2024-03-02 08:30:00|2024-03-01 09:30:00"},
    {"select trunc(sysdate) - 0.5 from dual", "2024-02-29 12:00:00"},
    // ANSI literals
    {"select date '2024-03-01' + 1 from dual", "2024-03-02 00:00:00"},
    {"select timestamp '2024-03-01 10:00:00.5' from dual", "2024-03-01 10:00:00"},
    {"select count(*) from dual where date '2024-03-01' = trunc(sysdate)", "1"},
    {"select sysdate - date '2024-02-01' from dual", "29.3541666666667", {}, false},
    // meridian indicators with and without periods; 12 AM is midnight
    {"select to_date('2024-03-01 02:15 P.M.','yyyy-mm-dd hh:mi a.m.') from dual", "2024-03-01 14:15:00"},
    {"select to_date('2024-03-01 12:05 AM','yyyy-mm-dd hh:mi am') from dual", "2024-03-01 00:05:00"},
    {"select to_date('2024-03-01 12:05 PM','yyyy-mm-dd hh:mi am') from dual", "2024-03-01 12:05:00"},
    {"select to_char(to_date('2024-03-01 14:15','yyyy-mm-dd hh24:mi'),'hh:mi P.M.'), to_char(sysdate,'HH12 AM') from dual",
     "02:15 P.M.|08 AM", {}, false},
    // month and day names and meridians follow the element's capitals
    {"select to_char(sysdate, 'Month'), to_char(sysdate, 'dy'), to_char(sysdate, 'hh:mi pm'), to_char(sysdate, 'MON') from dual",
     "March    |fri|08:30 am|MAR", {}, false},
    // dates do not add up
    {"select sysdate + sysdate from dual", "ERROR: ORA-00975", {}, false},
    {"select 1 - sysdate from dual", "ERROR: ORA-00932", {}, false},
    // number literals with more digits than a double holds
    {"select 12345678901234567890, 0.1234567890123456789 from dual", "12345678901234567890|0.1234567890123456789"},
    {"select count(*) from dual where 12345678901234567890 = 12345678901234567891", "0"},
    {"select count(*) from dual where 0.1234567890123456789 = 0.1234567890123456789", "1"},
};

// ROUND and TRUNC of a date by unit: the date, the unit, trunc, round.
struct UnitCase {
    const char *date;
    const char *unit;
    const char *trunc;
    const char *round;
};

// Round goes up at each unit's midpoint: YYYY from July 1, MM from the 16th, DD from noon. Q
// rounds up from the 16th of the quarter's second month, so 2024-05-15 23:00 stays in April and
// 2024-05-16 goes to July. 2024-03-01 is a Friday, so DAY truncates to Sunday 02-25 and rounds to
// Sunday 03-03. W counts weeks from the 1st, so 03-14 falls in the week starting 03-08.
const UnitCase kUnits[] = {
    {"2024-06-30 23:59:59", "YYYY", "2024-01-01 00:00:00", "2024-01-01 00:00:00"},
    {"2024-07-01 00:00:00", "YEAR", "2024-01-01 00:00:00", "2025-01-01 00:00:00"},
    {"2024-07-01 00:00:00", "yy", "2024-01-01 00:00:00", "2025-01-01 00:00:00"},
    {"2024-05-15 23:00:00", "Q", "2024-04-01 00:00:00", "2024-04-01 00:00:00"},
    {"2024-05-16 00:00:00", "Q", "2024-04-01 00:00:00", "2024-07-01 00:00:00"},
    {"2024-06-01 00:00:00", "Q", "2024-04-01 00:00:00", "2024-07-01 00:00:00"},
    {"2024-11-16 00:00:00", "Q", "2024-10-01 00:00:00", "2025-01-01 00:00:00"},
    {"2024-02-15 23:59:59", "MM", "2024-02-01 00:00:00", "2024-02-01 00:00:00"},
    {"2024-02-16 00:00:00", "MON", "2024-02-01 00:00:00", "2024-03-01 00:00:00"},
    {"2024-12-16 00:00:00", "MONTH", "2024-12-01 00:00:00", "2025-01-01 00:00:00"},
    {"2024-03-01 11:59:59", "DD", "2024-03-01 00:00:00", "2024-03-01 00:00:00"},
    {"2024-02-29 12:00:00", "DDD", "2024-02-29 00:00:00", "2024-03-01 00:00:00"},
    {"2024-12-31 12:00:00", "J", "2024-12-31 00:00:00", "2025-01-01 00:00:00"},
    {"2024-03-01 10:29:59", "HH", "2024-03-01 10:00:00", "2024-03-01 10:00:00"},
    {"2024-03-01 23:30:00", "HH24", "2024-03-01 23:00:00", "2024-03-02 00:00:00"},
    {"2024-03-01 10:29:29", "MI", "2024-03-01 10:29:00", "2024-03-01 10:29:00"},
    {"2024-03-01 10:59:30", "MI", "2024-03-01 10:59:00", "2024-03-01 11:00:00"},
    // weeks: from Sunday (DAY), Monday (IW), January 1 (WW), the 1st (W)
    {"2024-03-01 08:30:00", "DAY", "2024-02-25 00:00:00", "2024-03-03 00:00:00"},
    {"2024-02-28 11:59:59", "DY", "2024-02-25 00:00:00", "2024-02-25 00:00:00"},
    {"2024-02-28 12:00:00", "D", "2024-02-25 00:00:00", "2024-03-03 00:00:00"},
    {"2024-03-01 08:30:00", "IW", "2024-02-26 00:00:00", "2024-03-04 00:00:00"},
    {"2024-03-01 08:30:00", "WW", "2024-02-26 00:00:00", "2024-03-04 00:00:00"},
    {"2024-03-14 08:30:00", "W", "2024-03-08 00:00:00", "2024-03-15 00:00:00"},
    {"2050-12-31 00:00:00", "CC", "2001-01-01 00:00:00", "2001-01-01 00:00:00"},
    {"2051-01-01 00:00:00", "SCC", "2001-01-01 00:00:00", "2101-01-01 00:00:00"},
};

// Each test gets its own SqliteSide on a new temporary file. The clock is fixed before every test
// and replaced with an empty string after it, so the fixed time does not carry into other tests.
class Dates : public ::testing::Test {
protected:
    void SetUp() override { hisdb::setFixedNow(QString::fromLatin1(kNow)); }
    void TearDown() override { hisdb::setFixedNow(QString()); }
    SqliteSide lite;
};

TEST_F(Dates, ArithmeticLiteralsAndFormatsOnSqlite)
{
    for (const EngineCase &c : kCases) {
        SCOPED_TRACE(c.sql);
        // Every case runs here, including those marked for SQLite only.
        expectResult(lite.run(QString::fromUtf8(c.sql), c.params), c.expected);
    }
}

TEST_F(Dates, ArithmeticLiteralsAndFormatsOnTheServer)
{
    MZPY_REQUIRE_PG();
    PgSide pg;
    QString why;
    ASSERT_TRUE(pg.open(&why)) << why.toStdString();
    // Only dual and sysdate are used, so no tables are created. The setting lives in this session,
    // which is the one run() uses.
    pg.exec(QByteArray("set hisdb.fixed_now = '") + kNow + "'");
    for (const EngineCase &c : kCases) {
        if (!c.serverToo)
            continue;
        SCOPED_TRACE(c.sql);
        QString serverSql;
        const QString got = pg.run(QString::fromUtf8(c.sql), c.params, &serverSql);
        SCOPED_TRACE(serverSql.toStdString());
        expectResult(got, c.expected);
    }
}

// Compared exactly as 'trunc|round' rather than through expectResult, since no unit case expects
// an error.
TEST_F(Dates, RoundAndTruncByUnit)
{
    for (const UnitCase &u : kUnits) {
        SCOPED_TRACE(std::string(u.date) + " " + u.unit);
        const QString d = QStringLiteral("to_date('%1','yyyy-mm-dd hh24:mi:ss')").arg(QLatin1String(u.date));
        EXPECT_EQ(lite.run(QStringLiteral("select trunc(%1, '%2'), round(%1, '%2') from dual").arg(d, QLatin1String(u.unit)))
                      .toStdString(),
                  std::string(u.trunc) + "|" + u.round);
    }
    // An unknown unit is an error rather than a fallback.
    expectResult(lite.run(QStringLiteral("select trunc(sysdate, 'XX') from dual")), "ERROR: ORA-01899");
    // Without a unit, round goes to the nearest day: 08:30 is before noon, so the result is the
    // day itself. A NULL unit makes trunc return NULL.
    EXPECT_EQ(lite.run(QStringLiteral("select round(sysdate), trunc(sysdate, null) from dual")).toStdString(),
              "2024-03-01 00:00:00|<null>");
}

}  // namespace
