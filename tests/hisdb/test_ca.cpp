// The CA additions of the hospital database: the canonical prescription
// text signatures cover, the request texts that carry it, the service
// address, the answer table's extra columns and the seeded bindings.
#include "hisdb_test_support.h"

#include <QJsonArray>

using namespace hisdbtest;

namespace {

class CaDbTest : public FixtureTest {};

// Checks that the canonical text is compact JSON with its members in a fixed written order, its
// lines ordered by line id and its total as an unquoted two-decimal number, and that an unknown
// prescription yields SQL null.
TEST_F(CaDbTest, CanonicalTextKeepsItsMemberOrderAndTheLinesByLineId)
{
    const QString text = v(QStringLiteral("select SF_CA_CFYW00(?) from dual"), {serialNo(19)});
    ASSERT_FALSE(text.isEmpty());
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    ASSERT_TRUE(doc.isObject()) << text.toStdString();
    // Looking for `": `, `, "` and newlines rejects any pretty-printed or spaced serialisation,
    // because a signature covers the exact bytes and a single extra space would change them.
    EXPECT_FALSE(text.contains(QStringLiteral("\": ")) || text.contains(QStringLiteral(", \"")) || text.contains(QLatin1Char('\n'))) << "compact";
    // member order as written, not sorted
    const QStringList order = {"\"CFLSH0\":", "\"BRID00\":", "\"BRXM00\":", "\"KDKS00\":", "\"KDYS00\":", "\"JZRQ00\":", "\"CFZJE0\":", "\"lines\":["};
    // Starting at -1 lets the first member sit at index 0. Each member must then be found after
    // the previous one. A missing member gives indexOf -1, which can never exceed the earlier
    // position, so it fails too.
    qsizetype at = -1;
    for (const QString &m : order) {
        const qsizetype next = text.indexOf(m);
        EXPECT_GT(next, at) << m.toStdString() << " in " << text.toStdString();
        at = next;
    }
    const QJsonObject o = doc.object();
    EXPECT_EQ(o.value(QStringLiteral("CFLSH0")).toString(), serialNo(19));
    EXPECT_EQ(o.value(QStringLiteral("BRXM00")).toString(), QStringLiteral("赵敏"));
    // the total with two decimals, as text in the JSON
    const QString total = v(QStringLiteral("select printf('%.2f', CFZJE0) from YF_MZCF00 where CFLSH0 = ?"), {serialNo(19)});
    EXPECT_TRUE(text.contains(QStringLiteral("\"CFZJE0\":") + total + QStringLiteral(",\"lines\""))) << text.toStdString();
    const QJsonArray lines = o.value(QStringLiteral("lines")).toArray();
    // Every detail row of the prescription appears as one entry in the lines array, no more and no
    // fewer.
    EXPECT_EQ(QString::number(lines.size()), v(QStringLiteral("select count(*) from YF_MZCFMX where CFLSH0 = ?"), {serialNo(19)}));
    ASSERT_FALSE(lines.isEmpty());
    // The first entry must be the detail row with the lowest CFID00, so the lines follow the line
    // id and not insertion or drug order.
    EXPECT_EQ(QString::number(lines.at(0).toObject().value(QStringLiteral("YPNM00")).toInteger()),
              v(QStringLiteral("select YPNM00 from YF_MZCFMX where CFLSH0 = ? order by CFID00 limit 1"), {serialNo(19)}));
    // Each line object opens with YPNM00, and inside a line YFSMMC comes before JE0000, so member
    // order is fixed within lines as well as at the top level.
    EXPECT_TRUE(text.contains(QStringLiteral("{\"YPNM00\":"))) << text.toStdString();
    EXPECT_TRUE(text.indexOf(QStringLiteral("\"YFSMMC\":")) < text.indexOf(QStringLiteral("\"JE0000\":")));
    // unknown prescription: null
    EXPECT_EQ(v(QStringLiteral("select ifnull(SF_CA_CFYW00('nothing'), 'NULL') from dual")), QStringLiteral("NULL"));
}

// Checks that editing one detail line changes the canonical text, that quotes and backslashes in a
// drug name survive as valid JSON, and that the same data gives the same text twice.
TEST_F(CaDbTest, CanonicalTextChangesWithADrugLineAndEscapesQuotes)
{
    const QString before = v(QStringLiteral("select SF_CA_CFYW00(?) from dual"), {serialNo(19)});
    // This touches only the lowest-id line of the prescription. It gives that line a name holding
    // double quotes and a backslash, and raises its quantity by one, so the text must change.
    env->exec(QStringLiteral("update YF_MZCFMX set YPMC00 = '阿莫西林\"胶囊\"\\x', YPZSL0 = YPZSL0 + 1 where CFID00 = "
                             "(select min(CFID00) from YF_MZCFMX where CFLSH0 = '%1')")
                  .arg(serialNo(19)));
    const QString after = v(QStringLiteral("select SF_CA_CFYW00(?) from dual"), {serialNo(19)});
    EXPECT_NE(before, after);
    const QJsonDocument doc = QJsonDocument::fromJson(after.toUtf8());
    // The parse succeeding is what shows the quotes and the backslash were escaped. Reading the
    // name back proves they decode to the stored value unchanged.
    ASSERT_TRUE(doc.isObject()) << after.toStdString();
    EXPECT_EQ(doc.object().value(QStringLiteral("lines")).toArray().at(0).toObject().value(QStringLiteral("YPMC00")).toString(),
              QStringLiteral("阿莫西林\"胶囊\"\\x"));
    // the same data gives the same text, byte for byte
    EXPECT_EQ(after, v(QStringLiteral("select SF_CA_CFYW00(?) from dual"), {serialNo(19)}));
}

// Both request builders must embed the canonical text unchanged as their content, so what gets
// signed matches what SF_CA_CFYW00 produces.
TEST_F(CaDbTest, SigningRequestsCarryTheCanonicalText)
{
    const QString canonical = v(QStringLiteral("select SF_CA_CFYW00(?) from dual"), {serialNo(19)});
    // The arguments are passed in the shape the forms use, with the scene code, the prescription
    // number and a flag.
    const QJsonObject hash =
        QJsonDocument::fromJson(v(QStringLiteral("select SF_CA_POSTHS( ?, ?, ? ) from dual"), {QStringLiteral("YWX"), serialNo(19), QStringLiteral("0")}).toUtf8())
            .object();
    EXPECT_EQ(hash.value(QStringLiteral("content")).toString(), canonical);
    // Here the prescription number is written as a literal, as the form sends it. The bizSn check
    // ties it back to the fixture prescription.
    const QJsonObject yyq =
        QJsonDocument::fromJson(v(QStringLiteral("select SF_YF_CAJHJK( 'YYQ',1001,'05','1000000000000019','0' ) from dual ")).toUtf8()).object();
    EXPECT_EQ(yyq.value(QStringLiteral("content")).toString(), canonical);
    EXPECT_EQ(yyq.value(QStringLiteral("bizSn")).toString(), serialNo(19));
}

// Checks how SF_YF_CAURL0 builds the service address from the dictionary rows: the base CA_URL
// joined with the scene path and query, or a per-scene override that replaces the whole address.
TEST_F(CaDbTest, ServiceAddressFromTheDictionary)
{
    struct C {
        const char *caUrl;  // nullptr: left as seeded (empty)
        const char *sceneOverride;
        const char *expect;
    };
    // The four cases cover the following. An empty base leaves only the path and query. A base
    // with or without a trailing slash gives one slash. An override row for scene 01 wins
    // outright, path and query included.
    const C cases[] = {
        {nullptr, nullptr, "/YWX/01?sys=his"},
        {"http://127.0.0.1:4711/ca", nullptr, "http://127.0.0.1:4711/ca/YWX/01?sys=his"},
        {"http://127.0.0.1:4711/ca/", nullptr, "http://127.0.0.1:4711/ca/YWX/01?sys=his"},
        {"http://127.0.0.1:4711/ca", "http://other/scene01", "http://other/scene01"},
    };
    for (const C &c : cases) {
        SCOPED_TRACE(c.expect);
        // A case without a URL writes SQL null rather than an empty string, so the function's null
        // handling is what gets exercised.
        env->exec(QStringLiteral("update BM_TYZD00 set MC0000 = %1 where ZDMC00 = 'CA认证接口配置' and BH0000 = 'CA_URL'")
                      .arg(c.caUrl ? QStringLiteral("'%1'").arg(QString::fromLatin1(c.caUrl)) : QStringLiteral("null")));
        // The override row is deleted each round, so an override from an earlier case never leaks
        // into the next one.
        env->exec(QStringLiteral("delete from BM_TYZD00 where BH0000 = 'CA_URL_01'"));
        if (c.sceneOverride)
            env->exec(QStringLiteral("insert into BM_TYZD00 (ZDMC00, BH0000, MC0000) values ('CA认证接口配置', 'CA_URL_01', '%1')")
                          .arg(QString::fromLatin1(c.sceneOverride)));
        // The named parameters are bound by position, with the scene code first and the interface
        // code second.
        EXPECT_EQ(v(QStringLiteral("select SF_YF_CAURL0( :PCJBM00,:PJKCJBM ) from dual"), {QStringLiteral("YWX"), QStringLiteral("01")}),
                  QString::fromLatin1(c.expect));
    }
    // a poll adds its request id as a real parameter
    EXPECT_TRUE(v(QStringLiteral("select SF_YF_CAURL0('YWX', '02') || '&requestId=7' from dual")).endsWith(QStringLiteral("/YWX/02?sys=his&requestId=7")));
}

// Checks the seeded dictionary rows the CA code reads, and that signing bindings exist for
// pharmacists only.
TEST_F(CaDbTest, SeededSettingsAndBindings)
{
    // The form `count|value` proves exactly one row exists. The `1|` result means that row's value
    // is null or empty, which the empty-base address case above depends on.
    EXPECT_EQ(v(QStringLiteral("select count(*) || '|' || ifnull(max(MC0000), '') from BM_TYZD00 where ZDMC00 = 'CA认证接口配置' and BH0000 = 'CA_URL'")),
              QStringLiteral("1|"));
    EXPECT_EQ(v(QStringLiteral("select count(*) || '|' || ifnull(max(MC0000), '') from BM_TYZD00 where ZDMC00 = '网证通CA接口配置' and BH0000 = 'URL'")),
              QStringLiteral("1|"));
    // TIMEOUT_MS is stored as text in MC0000, so the comparison is against the string 5000.
    EXPECT_EQ(v(QStringLiteral("select MC0000 from BM_TYZD00 where ZDMC00 = '网证通CA接口配置' and BH0000 = 'TIMEOUT_MS'")), QStringLiteral("5000"));
    // every pharmacist bound under his own name and open id; nobody else
    EXPECT_EQ(v(QStringLiteral("select count(*) from BM_YGBM00 e where e.YGLB00 = '药师' and not exists (select 1 from BM_SZZSXX b where "
                               "b.YGBH00 = e.YGBH00 and b.OPENID = 'openid-' || e.YGBH00 and b.YGXM00 = e.ZWXM00)")),
              QStringLiteral("0"));
    // This is the reverse of the check above it: no binding row joins to an employee who is not a
    // pharmacist.
    EXPECT_EQ(v(QStringLiteral("select count(*) from BM_SZZSXX b join BM_YGBM00 e on e.YGBH00 = b.YGBH00 where e.YGLB00 <> '药师'")),
              QStringLiteral("0"));
    // This spot-checks employee 1001, the id the signing requests in these tests pass.
    EXPECT_EQ(v(QStringLiteral("select YGXM00 from BM_SZZSXX where YGBH00 = 1001")), QStringLiteral("张明"));
}

// Checks that the answer table accepts the extra columns, keeping the request text as stored, and
// that lookups by SJID00 or QRCID0 use an index.
TEST_F(CaDbTest, AnswerTableKeepsRequestAndSignedTextIndexed)
{
    env->exec(QStringLiteral("insert into JK_WZTJK0 (SID000, SCCJ00, SJID00, QQXX00, QMYW00, QRCID0) values (5001, 'YF00_DR00_0008', '%1', "
                             "'<userToken>***</userToken>', '{}', 'qr-1')")
                  .arg(serialNo(19)));
    // The request text comes back exactly as inserted, with its token already masked.
    EXPECT_EQ(v(QStringLiteral("select SCCJ00 || QQXX00 from JK_WZTJK0 where SJID00 = ?"), {serialNo(19)}),
              QStringLiteral("YF00_DR00_0008<userToken>***</userToken>"));
    for (const char *column : {"SJID00", "QRCID0"}) {
        sqlite3_stmt *st = nullptr;
        // The constant 'x' is enough, since only the plan is read and no rows need to match.
        const QByteArray sql = QStringLiteral("explain query plan select * from JK_WZTJK0 where %1 = 'x'").arg(QString::fromLatin1(column)).toUtf8();
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr), SQLITE_OK);
        QString plan;
        while (sqlite3_step(st) == SQLITE_ROW)
            plan += QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 3))) + QLatin1Char(';');
        // The statement is finalized before the next column is checked. An ASSERT failure on
        // prepare returns before st is ever set.
        sqlite3_finalize(st);
        EXPECT_TRUE(plan.contains(QStringLiteral("USING INDEX"))) << column << ": " << plan.toStdString();
    }
}

}  // namespace
