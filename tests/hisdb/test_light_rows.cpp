// The automated pharmacy's write-back rows: every queue entry has one, made
// by the trigger for new entries and by the schema module for a database
// that had entries before it.
#include "hisdb_test_support.h"

using namespace hisdbtest;

namespace {

using LightRows = FixtureTest;

TEST_F(LightRows, EveryQueueEntryHasItsRowAndANewEntryGetsOneWithoutTouchingAnExistingOne)
{
    EXPECT_EQ(v(QStringLiteral("select count(*) from YF_CFDL00 q where not exists (select 1 from RCACCEPT r where r.CFLSH0 = q.CFLSH0)")),
              QStringLiteral("0"));
    EXPECT_EQ(v(QStringLiteral("select count(*) from RCACCEPT where LZH000 is not null or CKH000 is not null")), QStringLiteral("0"));
    // a new entry: its row; a prescription queued anew keeps the light its row has
    env->exec(QStringLiteral("insert into YF_CFDL00(DLXH00, CFLSH0, ZT0000) values (90001, '2000000000000001', '0')"));
    EXPECT_EQ(v(QStringLiteral("select count(*) || ':' || ifnull(max(LZH000), '-') from RCACCEPT where CFLSH0 = '2000000000000001'")),
              QStringLiteral("1:-"));
    env->exec(QStringLiteral("update RCACCEPT set LZH000 = '12', CKH000 = '3' where CFLSH0 = '%1'").arg(serialNo(5)));
    env->exec(QStringLiteral("delete from YF_CFDL00 where CFLSH0 = '%1'").arg(serialNo(5)));
    env->exec(QStringLiteral("insert into YF_CFDL00(DLXH00, CFLSH0, ZT0000) values (90002, '%1', '0')").arg(serialNo(5)));
    EXPECT_EQ(v(QStringLiteral("select count(*) || ':' || max(LZH000) || ':' || max(CKH000) from RCACCEPT where CFLSH0 = ?"), {serialNo(5)}),
              QStringLiteral("1:12:3"));
}

TEST_F(LightRows, ADatabaseFromBeforeTheTriggerGetsTheRowsOfItsQueueWhenOpened)
{
    env->exec(QStringLiteral("drop trigger TR_YF_CFDL00_RCACCEPT"));
    env->exec(QStringLiteral("delete from HISDB_SCHEMA where NAME = 'hisdb.lights'"));
    env->exec(QStringLiteral("delete from RCACCEPT"));
    QString error;
    sqlite3 *again = hisdb::open(env->dbPath(), &error);
    ASSERT_NE(again, nullptr) << error.toStdString();
    EXPECT_EQ(value(again, QStringLiteral("select (select count(*) from RCACCEPT) = (select count(distinct CFLSH0) from YF_CFDL00)")),
              QStringLiteral("1"));
    EXPECT_EQ(value(again, QStringLiteral("select count(*) from sqlite_master where type = 'trigger' and name = 'TR_YF_CFDL00_RCACCEPT'")),
              QStringLiteral("1"));
    hisdb::close(again);
}

}  // namespace
