// Text compared with numbers converts the text to a number, as Oracle does,
// on both engines; number columns keep their indexes. trim, greatest and
// least keep Oracle's NULL rules on both.
#include "EngineFixture.h"

using oradb::Params;

namespace {

const char *const kTables =
    "create table T_REG(ID integer primary key, GHH000 text, JE0000 numeric, BRID00 integer);"
    "insert into T_REG values (1,'0123',1.5,900),(2,'123',2,901),(3,'77',10,900);"
    "create index IX_T_REG_BRID on T_REG(BRID00);"
    "create table T_NUM(N integer, NAME text);"
    "insert into T_NUM values (123,'n123'),(77,'n77');"
    "create table T_CODE(CODE text);"
    "insert into T_CODE values ('1'),('A1');";

const EngineCase kCases[] = {
    // a text column compared with a number: the column is converted
    {"select ID from T_REG where GHH000 = 123 order by ID", "1;2"},
    {"select a.ID from T_REG a where a.GHH000 > 100 order by 1", "1;2"},
    {"select ID from T_REG where 77 = GHH000", "3"},
    {"select ID from T_REG where GHH000 in (123, 5) order by ID", "1;2"},
    {"select count(*) from T_CODE where CODE = 1", "ERROR: ORA-01722"},
    // text against text stays text
    {"select ID from T_REG where GHH000 = '123'", "2"},
    {"select ID from T_REG where GHH000 = :G", "2", {{"G", "123"}}},
    // a number column against a text bind or literal: the text is converted
    {"select ID from T_REG where ID = :X", "1", {{"X", "01"}}},
    {"select ID from T_REG where :X = ID", "2", {{"X", " 2"}}},
    {"select ID from T_REG where ID = '02'", "2"},
    {"select ID from T_REG where JE0000 = :X", "1", {{"X", "1.50"}}},
    {"select ID from T_REG where BRID00 = :B order by ID", "1;3", {{"B", "900"}}},
    {"select ID from T_REG where BRID00 = :B", "", {{"B", "900.5"}}},
    {"select ID from T_REG where BRID00 < :B order by ID", "1;3", {{"B", "900.5"}}},
    {"select ID from T_REG where BRID00 >= :B", "2", {{"B", "900.5"}}},
    {"select ID from T_REG where BRID00 > :B", "2", {{"B", "900.5"}}},
    {"select ID from T_REG where BRID00 <= :B order by ID", "1;3", {{"B", "900.5"}}},
    {"select ID from T_REG where ID in (:A, '2') order by ID", "1;2", {{"A", "1"}}},
    {"select count(*) from T_REG where ID = :X", "ERROR: ORA-01722", {{"X", "abc"}}},
    {"select count(*) from T_REG where ID = :X", "0", {{"X", ""}}},
    // a number and a text bind or literal
    {"select count(*) from dual where 10 > :X", "1", {{"X", "9"}}},
    {"select count(*) from dual where '10' > 9", "1"},
    {"select count(*) from T_REG where ID + 1 = :X", "1", {{"X", "3"}}},
    {"select count(*) from T_REG where length(GHH000) = :X", "1", {{"X", "3"}}},
    // a text column against a number column, also across a correlated subquery
    {"select a.ID from T_REG a, T_NUM b where a.GHH000 = b.N order by a.ID", "1;2;3"},
    {"select ID from T_REG a where exists (select 1 from T_NUM b where b.N = a.GHH000 and b.NAME = 'n77')", "3"},
    {"select b.NAME from T_NUM b where b.N = (select GHH000 from T_REG where ID = 3)", "n77", {}, false},
    // a text column under (+) is left as it is (the join reads the mark):
    // SQLite's column affinity compares it as text
    {"select a.ID, c.CODE from T_REG a, T_CODE c where a.ID = 2 and c.CODE(+) = 1", "2|1", {}, false},
    // trim, greatest and least: an all-blank text trims to NULL; NULL when
    // any argument is NULL
    {"select trim('  ab  '), nvl(trim('   '), 'N'), nvl(Trim(''), 'E') from dual", "ab|N|E"},
    {"select count(*) from T_REG where trim(GHH000) = '123'", "1"},
    {"select greatest(3, 7, 5), least(3, 7, 5), greatest('b', 'ab') from dual", "7|3|b"},
    {"select nvl(greatest(1, null), -1), nvl(least(ID, null), -1) from T_REG where ID = 1", "-1|-1"},
    {"select GREATEST(ID, 2), least(ID, 2) from T_REG order by ID", "2|1;2|2;3|2"},
    // changing statements
    {"update T_REG set JE0000 = JE0000 where GHH000 = 77", "1"},
    {"delete T_NUM where N = :N", "1", {{"N", "077"}}},
};

class Conversions : public ::testing::Test {
protected:
    void SetUp() override { lite.db.exec(QString::fromLatin1(kTables)); }
    SqliteSide lite;
};

TEST_F(Conversions, TextComparedWithNumbersOnSqlite)
{
    for (const EngineCase &c : kCases) {
        SCOPED_TRACE(c.sql);
        const QString sql = QString::fromUtf8(c.sql);
        expectResult(sql.startsWith(QLatin1String("select")) ? lite.run(sql, c.params)
                                                             : QString::number(lite.conn->execute(sql, c.params)),
                     c.expected);
    }
}

TEST_F(Conversions, TextComparedWithNumbersOnTheServer)
{
    MZPY_REQUIRE_PG();
    PgSide pg;
    QString why;
    ASSERT_TRUE(pg.open(&why)) << why.toStdString();
    pg.ddl(QString::fromLatin1(kTables));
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

// The queue reads stay on their indexes: the bind is converted, not the column.
TEST_F(Conversions, NumberColumnsKeepTheirIndexes)
{
    const QString read = QStringLiteral("select ID from T_REG where BRID00 = :B and ID = :I");
    struct Types : oradb::ColumnTypes {
        oradb::ColumnType of(const QString &, const QString &c) const override
        {
            return c == QLatin1String("GHH000") ? oradb::ColumnType::Text : oradb::ColumnType::Number;
        }
        bool isInteger(const QString &, const QString &c) const override { return c != QLatin1String("JE0000"); }
    } types;
    const oradb::Translation t = oradb::translateOracle(read, oradb::Dialect::Sqlite, &types);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(lite.db.db(), "explain query plan " + t.sql, -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(lite.db.db());
    QString detail;
    while (sqlite3_step(st) == SQLITE_ROW)
        detail += QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 3)));
    sqlite3_finalize(st);
    EXPECT_TRUE(detail.contains(QLatin1String("INTEGER PRIMARY KEY")) || detail.contains(QLatin1String("IX_T_REG_BRID")))
        << detail.toStdString();
    EXPECT_FALSE(detail.startsWith(QLatin1String("SCAN"))) << detail.toStdString();
}

TEST_F(Conversions, NumberColumnsKeepTheirIndexesOnTheServer)
{
    MZPY_REQUIRE_PG();
    PgSide pg;
    QString why;
    ASSERT_TRUE(pg.open(&why)) << why.toStdString();
    pg.ddl(QString::fromLatin1(kTables));
    pg.exec("set enable_seqscan = off");
    for (const char *sql : {"select ID from T_REG where BRID00 = :B", "select ID from T_REG where BRID00 < :B"}) {
        SCOPED_TRACE(sql);
        const QString plan = pg.run(QStringLiteral("explain ") + QString::fromLatin1(sql), {{"B", "900"}});
        EXPECT_TRUE(plan.contains(QLatin1String("Index"))) << plan.toStdString();
    }
}

}  // namespace
