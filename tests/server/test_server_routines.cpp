// The server engine's stored routines against the embedded engine's: the
// same procedure and function calls give the same texts, states and
// refusals on the fixture hospital of a throwaway PostgreSQL database and of
// a SQLite file; the server serialises two stations per prescription.
#include "server_db.h"

#include "../hisdb/hisdb_test_support.h"
#include "hisdb/hisdb.h"
#include "hisdb/server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>
#include <thread>

using namespace servertest;

namespace {

// One hospital database on one engine, for the procedure tables: the same
// calls and the same checks run on both.
class Engine {
public:
    // The destructor is virtual because tests own engines through std::unique_ptr<Engine>; without
    // it, destroying a ServerEngine through that pointer would skip dropping its database.
    virtual ~Engine() = default;
    // Inputs are named parameters. The answer carries the out values, the flag and message,
    // whether a commit was asked for, and whether the call raised instead of answering.
    virtual hisdbtest::Call call(const QString &procedure, const QVariantMap &inputs) = 0;
    // The JSON is passed through untouched. It is either an object of named parameters or
    // {"args":[...]} with values in parameter order, so malformed text reaches the engine as
    // written.
    virtual hisdbtest::Call callJson(const QString &procedure, const QByteArray &json) = 0;
    // SQL with '?' binds, in the subset both engines read alike
    virtual QString value(const QString &sql, const QStringList &binds = {}) = 0;
    // Returns text rather than failing the test, so callers can assert on it or ignore it, as the
    // savepoint steps do.
    virtual QString exec(const QString &sql) = 0;  // the error, or ""
};

// Runs the same calls through the embedded engine on a fresh TestEnv database, delegating to the
// hisdbtest helpers.
class EmbeddedEngine : public Engine {
public:
    EmbeddedEngine() : m_env(true) {}
    hisdbtest::Call call(const QString &p, const QVariantMap &in) override { return hisdbtest::call(m_env.db(), p, in); }
    hisdbtest::Call callJson(const QString &p, const QByteArray &json) override { return hisdbtest::callJson(m_env.db(), p, json); }
    QString value(const QString &sql, const QStringList &binds) override { return hisdbtest::value(m_env.db(), sql, binds); }
    // sqlite3_exec runs every statement in the string in turn and stops at the first error. The
    // error text it allocates must be released with sqlite3_free, which does nothing on a null
    // pointer when all statements succeed.
    QString exec(const QString &sql) override
    {
        char *err = nullptr;
        sqlite3_exec(m_env.db(), sql.toUtf8().constData(), nullptr, nullptr, &err);
        const QString e = err ? QString::fromUtf8(err) : QString();
        sqlite3_free(err);
        return e;
    }
    TestEnv &env() { return m_env; }

private:
    TestEnv m_env;
};

// '?' binds become $1..$n
QString serverSql(const QString &sql)
{
    // Counts the '?' seen so far without looking at quoting, so the SQL given must use '?' only as
    // binds. For example "where a = ? and b = ?" becomes "where a = $1 and b = $2".
    QString out;
    int n = 0;
    for (QChar c : sql)
        out += c == QLatin1Char('?') ? QStringLiteral("$%1").arg(++n) : QString(c);
    return out;
}

// On the server each procedure is a SQL function taking one json argument and returning a JSON
// object whose "out" and "commit" members fill the Call.
hisdbtest::Call serverCall(const PgConn &c, const QString &procedure, const QByteArray &json)
{
    hisdbtest::Call r;
    // The procedure name is formatted into the statement, while the JSON goes as bind $1 with a
    // ::json cast. A malformed JSON text therefore fails in the server and comes back as a raised
    // call.
    const Answer a = c.query(QStringLiteral("select %1($1::json)").arg(procedure), {QString::fromUtf8(json)});
    // A failed statement becomes raised with the server's error text and no out values, matching
    // how the embedded helper reports a raising procedure.
    if (!a.ok) {
        r.raised = true;
        r.error = a.error;
        return r;
    }
    // An answer that is not a JSON object gives an empty object, leaving out empty and commit
    // false.
    const QJsonObject o = QJsonDocument::fromJson(a.text.toUtf8()).object();
    r.out = o.value(QStringLiteral("out")).toObject().toVariantMap();
    r.commit = o.value(QStringLiteral("commit")).toBool();
    return r;
}

// A database of its own, dropped when the test ends.
class ServerEngine : public Engine {
public:
    // The connection opens in the constructor; whether it succeeded is checked by makeEngine
    // through conn().
    explicit ServerEngine(const QString &uri) : m_uri(uri), m_conn(std::make_unique<PgConn>(uri)) {}
    ~ServerEngine() override
    {
        // The connection is closed before the drop because PostgreSQL refuses to drop a database
        // that still has sessions on it.
        m_conn.reset();
        PgCluster::shared().dropDatabase(m_uri);
    }
    hisdbtest::Call call(const QString &p, const QVariantMap &in) override
    {
        // Named inputs are turned into a compact JSON object so both call routes go through
        // serverCall; a null QVariant becomes JSON null.
        return callJson(p, QJsonDocument(QJsonObject::fromVariantMap(in)).toJson(QJsonDocument::Compact));
    }
    hisdbtest::Call callJson(const QString &p, const QByteArray &json) override { return serverCall(*m_conn, p, json); }
    QString value(const QString &sql, const QStringList &binds) override
    {
        // A failing query only adds a non-fatal failure and still returns the answer's text, so
        // the comparison that follows fails too instead of the test stopping here.
        const Answer a = m_conn->query(serverSql(sql), binds);
        if (!a.ok)
            ADD_FAILURE() << "server query failed: " << sql.toStdString() << ": " << a.error.toStdString();
        return a.text;
    }
    QString exec(const QString &sql) override { return m_conn->exec(sql); }
    // Tests open further connections of their own to this database from this URI.
    const QString &uri() const { return m_uri; }
    const PgConn &conn() const { return *m_conn; }

private:
    QString m_uri;
    std::unique_ptr<PgConn> m_conn;
};

// Every column of the queue entry and its prescription, for "nothing changed" checks.
QString snapshot(Engine &e, const QString &serial)
{
    // Null becomes '~' so it differs from an empty string, and numbers are cast to text so both
    // engines print them alike. The left join keeps the prescription's seven columns even when it
    // has no queue entry; each of the fourteen fields is separated by '|'.
    return e.value(QStringLiteral("select coalesce(q.ZT0000,'~')||'|'||coalesce(q.DYRQ00,'~')||'|'||coalesce(q.DYSJ00,'~')||'|'||"
                                  "coalesce(q.PYRQ00,'~')||'|'||coalesce(q.FYRQ00,'~')||'|'||coalesce(cast(q.JHXH00 as text),'~')||'|'||"
                                  "coalesce(q.DKFYBZ,'~')||'|'||coalesce(c.CFZT00,'~')||'|'||coalesce(cast(c.PFR000 as text),'~')||'|'||"
                                  "coalesce(cast(c.FHR001 as text),'~')||'|'||coalesce(cast(c.FYR000 as text),'~')||'|'||"
                                  "coalesce(c.THBZ00,'~')||'|'||coalesce(c.DJSFZT,'~')||'|'||coalesce(cast(c.ZYDJS0 as text),'~') "
                                  "from YF_MZCF00 c left join YF_CFDL00 q on q.CFLSH0 = c.CFLSH0 where c.CFLSH0 = ?"),
                   {serial});
}

// A fresh fixture hospital on the embedded engine, or on the server.
std::unique_ptr<Engine> makeEngine(bool server)
{
    // Both engines read today and now from this fixed moment, which the expected "T" date and
    // "NOW" time in the tables depend on. Every test clears it again when it ends.
    hisdb::setFixedNow(QString::fromLatin1(hisdb::kFixtureNow));
    if (!server)
        return std::make_unique<EmbeddedEngine>();
    QString problem;
    // An empty template name skips the copy and leaves uri empty, so the problem text from either
    // step is reported once below.
    const QString tpl = fixtureTemplate(&problem);
    const QString uri = tpl.isEmpty() ? QString() : createFromTemplate(tpl, QString::fromLatin1(hisdb::kFixtureNow), &problem);
    if (uri.isEmpty()) {
        ADD_FAILURE() << problem.toStdString();
        return nullptr;
    }
    // From here on the ServerEngine owns the new database, so returning early on a failed
    // connection still drops it.
    auto e = std::make_unique<ServerEngine>(uri);
    if (!e->conn().connected()) {
        ADD_FAILURE() << e->conn().error().toStdString();
        return nullptr;
    }
    return e;
}

template <typename Param>
class EngineTest : public ::testing::TestWithParam<Param> {
protected:
    // A fatal failure here ends the helper and, since it is called from SetUp, keeps googletest
    // from running the test body.
    void start(bool server)
    {
        if (server) {
            MZPY_REQUIRE_PG();
        }
        engine = makeEngine(server);
        ASSERT_NE(engine, nullptr);
    }
    void TearDown() override
    {
        // The engine goes first, which drops a server database, and only then is the fixed clock
        // cleared for the next test.
        engine.reset();
        hisdb::setFixedNow(QString());
    }
    QString v(const QString &sql, const QStringList &binds = {}) { return engine->value(sql, binds); }

    std::unique_ptr<Engine> engine;
    // Today's date in the fixture, substituted for "T" and used as the queue date PHRQ00 when
    // looking up call orders.
    const QString T = QStringLiteral("20250305");
};

// The parameter is false for the embedded engine and true for the server.
class BothEngines : public EngineTest<bool> {
protected:
    void SetUp() override { start(GetParam()); }
};

// Gives the instances readable names such as RefusalTexts/server.
std::string engineName(const ::testing::TestParamInfo<bool> &info) { return info.param ? "server" : "embedded"; }

struct Expect {
    // The text is pasted as a select expression over q joined to c, so it may cast, as most
    // entries in kMoves do.
    const char *column;  // over q (YF_CFDL00) and c (YF_MZCF00)
    const char *value;   // "" null; "T" today; "NOW" the fixed time; "NEXT" the next call order
};

// op is sent as POPFLAG. extraKey and extraValue, when set, add one more named input. expect is
// checked only for allowed moves; refused ones compare the whole snapshot instead.
struct MoveCase {
    const char *name;
    const char *op;
    int nn;  // fixture prescription
    const char *extraKey;
    const char *extraValue;
    bool allowed;
    std::vector<Expect> expect;
};

// Fixture entries: 01 "0"; 05 "1" printed; 09 "1" without print date; 11 "4";
// 14 "2" (dispenser 1001, checker 1002); 17 "2" returned; 19 "3"; 30 dispensed herbal.
const MoveCase kMoves[] = {
    {"print0", "1", 1, "PPFR000", "1003", true, {{"q.ZT0000", "1"}, {"q.DYRQ00", "T"}, {"q.DYSJ00", "NOW"}, {"cast(c.PFR000 as text)", "1003"}}},
    {"printUnprinted", "1", 9, nullptr, nullptr, true, {{"q.ZT0000", "1"}, {"q.DYRQ00", "T"}}},
    {"printAgain", "1", 5, nullptr, nullptr, false, {}},
    {"dispense1", "2", 5, nullptr, nullptr, true,
     {{"q.ZT0000", "2"}, {"q.PYSJ00", "NOW"}, {"cast(c.FHR001 as text)", "1002"}, {"cast(c.PFR000 as text)", "1003"}, {"cast(q.JHXH00 as text)", "NEXT"}}},
    {"dispense4", "2", 11, nullptr, nullptr, true, {{"q.ZT0000", "2"}, {"q.DYSJ00", "14:00:00"}}},
    {"dispenseDispensedHerbal", "2", 30, nullptr, nullptr, false, {}},
    {"dispense0", "2", 1, nullptr, nullptr, false, {}},
    {"undoDispense", "3", 14, nullptr, nullptr, true, {{"q.ZT0000", "1"}, {"q.PYRQ00", ""}, {"cast(c.FHR001 as text)", ""}}},
    {"undoDispense1", "3", 5, nullptr, nullptr, false, {}},
    {"issue", "4", 14, "PDKFYBZ", "1", true,
     {{"q.ZT0000", "3"}, {"q.FYRQ00", "T"}, {"q.DKFYBZ", "1"}, {"cast(c.FYR000 as text)", "1003"}, {"c.CFZT00", "2"}, {"c.FYSJ00", "NOW"}}},
    {"issueReturned", "4", 17, nullptr, nullptr, false, {}},
    {"issueWaiting", "4", 5, nullptr, nullptr, false, {}},
    {"undoIssue", "5", 19, nullptr, nullptr, true, {{"q.ZT0000", "2"}, {"q.FYRQ00", ""}, {"cast(c.FYR000 as text)", ""}, {"c.CFZT00", "1"}}},
    {"undoIssue2", "5", 14, nullptr, nullptr, false, {}},
    {"dispenseAndIssue", "6", 11, "PDKFYBZ", "0", true,
     {{"q.ZT0000", "3"}, {"q.PYRQ00", "T"}, {"q.FYRQ00", "T"}, {"cast(c.FHR001 as text)", "1002"}, {"c.CFZT00", "2"}}},
    {"dispenseAndIssue3", "6", 19, nullptr, nullptr, false, {}},
    {"unknownOperation", "7", 5, nullptr, nullptr, false, {}},
};

// googletest prints a parameter through this on failure, showing the case name instead of the
// struct's bytes.
void PrintTo(const MoveCase &m, std::ostream *os) { *os << m.name; }

class MoveTest : public EngineTest<std::tuple<bool, MoveCase>> {
protected:
    void SetUp() override { start(std::get<0>(GetParam())); }
};

TEST_P(MoveTest, MovesOrRefusesAlike)
{
    {
        const MoveCase &m = std::get<1>(GetParam());
        // serialNo turns the fixture number into its serial; serialNo(5) gives "1000000000000005",
        // the serial in the refusal texts below.
        const QString serial = hisdbtest::serialNo(m.nn);
        const QString before = snapshot(*engine, serial);
        // The next call order is the highest JHXH00 plus one among today's entries of this
        // prescription's issue window, or 1 when there are none. It is read before the call
        // because a dispense takes that number, and "NEXT" expects it.
        const QString next = v(QStringLiteral("select coalesce(max(JHXH00),0)+1 from YF_CFDL00 where FYCKBH = "
                                              "(select FYCKBH from YF_CFDL00 where CFLSH0 = ?) and PHRQ00 = ?"),
                               {serial, T});
        // PCOMMIT is null, so no commit is requested and the answer must say so. 1002 is sent as
        // checker and 1003 as operator, the ids several expectations look for.
        QVariantMap in{{QStringLiteral("POPFLAG"), QString::fromLatin1(m.op)}, {QStringLiteral("PCFLSH0"), serial},
                       {QStringLiteral("PFHRBH0"), QStringLiteral("1002")},    {QStringLiteral("PCZY000"), QStringLiteral("1003")},
                       {QStringLiteral("PCZYKS0"), QStringLiteral("101")},     {QStringLiteral("PCOMMIT"), QVariant()}};
        if (m.extraKey)
            in.insert(QString::fromLatin1(m.extraKey), QString::fromLatin1(m.extraValue));
        const hisdbtest::Call c = engine->call(QStringLiteral("SP_PY_MZPFYCZ"), in);
        // Refusals are answers with flag "0", not raised errors, so a raise fails every case
        // outright.
        ASSERT_FALSE(c.raised) << c.error.toStdString();
        EXPECT_FALSE(c.commit);
        // A refusal must name the prescription's serial and leave all fourteen snapshot fields as
        // they were.
        if (!m.allowed) {
            EXPECT_EQ(c.flag(), QStringLiteral("0"));
            EXPECT_TRUE(c.message().contains(serial)) << c.message().toStdString();
            EXPECT_EQ(snapshot(*engine, serial), before) << "a refused move wrote something";
            return;
        }
        EXPECT_EQ(c.flag(), QStringLiteral("1")) << c.message().toStdString();
        for (const Expect &e : m.expect) {
            // "T", "NOW" and "NEXT" are replaced as noted on Expect. "" stays empty and matches a
            // null column, which the value helpers return as empty text.
            QString want = QString::fromUtf8(e.value);
            if (want == QLatin1String("T"))
                want = T;
            else if (want == QLatin1String("NOW"))
                want = QStringLiteral("10:30:00");
            else if (want == QLatin1String("NEXT"))
                want = next;
            // The inner join needs both the queue entry and the prescription, which every case's
            // fixture prescription has.
            EXPECT_EQ(v(QStringLiteral("select %1 from YF_CFDL00 q join YF_MZCF00 c on c.CFLSH0 = q.CFLSH0 where q.CFLSH0 = ?")
                            .arg(QLatin1String(e.column)),
                        {serial}),
                      want)
                << e.column;
        }
    }
}

// Combine runs each of the 17 moves on both engines, 34 instances in all. The name lambda prefixes
// the engine, as in server_issue, keeping names unique.
INSTANTIATE_TEST_SUITE_P(Hisdb, MoveTest, ::testing::Combine(::testing::Values(false, true), ::testing::ValuesIn(kMoves)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, MoveCase>> &info) {
                             return std::string(std::get<0>(info.param) ? "server_" : "embedded_") + std::get<1>(info.param).name;
                         });

// The refusal texts are the same on both engines.
TEST_P(BothEngines, RefusalTexts)
{
    // Only the operation and serial are sent, so the refusal texts below do not depend on operator
    // or window inputs.
    auto move = [&](const char *op, int nn) {
        return engine->call(QStringLiteral("SP_PY_MZPFYCZ"),
                            {{QStringLiteral("POPFLAG"), QString::fromLatin1(op)}, {QStringLiteral("PCFLSH0"), hisdbtest::serialNo(nn)}})
            .message();
    };
    EXPECT_EQ(move("2", 1), QStringLiteral("处方[1000000000000001]当前状态为[0]待打印，不能配药"));
    EXPECT_EQ(move("1", 5), QStringLiteral("处方[1000000000000005]已打印，当前状态为[1]待配药"));
    EXPECT_EQ(move("4", 17), QStringLiteral("处方[1000000000000017]已退回医生，不能发药"));
    EXPECT_EQ(move("9", 5), QStringLiteral("处方[1000000000000005]：操作类型[9]无效"));
    // Without a serial the check for an empty number comes before any lookup.
    EXPECT_EQ(engine->call(QStringLiteral("SP_PY_MZPFYCZ"), {{QStringLiteral("POPFLAG"), QStringLiteral("2")}}).message(),
              QStringLiteral("处方号不能为空"));
    // An unknown serial is refused by name rather than raising.
    EXPECT_EQ(engine->call(QStringLiteral("SP_PY_MZPFYCZ"),
                           {{QStringLiteral("POPFLAG"), QStringLiteral("2")}, {QStringLiteral("PCFLSH0"), QStringLiteral("9999")}})
                  .message(),
              QStringLiteral("处方[9999]不在取药队列中"));
}

TEST_P(BothEngines, PositionalArgumentsAndCommitRequest)
{
    // The ten values are given by position instead of by name. Among them "Y" asks for a commit,
    // which the successful answer reports.
    const hisdbtest::Call c = engine->callJson(QStringLiteral("SP_PY_MZPFYCZ"),
                                               QByteArrayLiteral(R"({"args":["4","1000000000000014","",1003,101,"Y",null,null,null,"1"]})"));
    ASSERT_FALSE(c.raised) << c.error.toStdString();
    EXPECT_EQ(c.flag(), QStringLiteral("1"));
    EXPECT_TRUE(c.commit);
    // The two fields are concatenated: state 3 followed by DKFYBZ 1 gives "31".
    EXPECT_EQ(v(QStringLiteral("select ZT0000 || DKFYBZ from YF_CFDL00 where CFLSH0 = ?"), {hisdbtest::serialNo(14)}), QStringLiteral("31"));
    // Issuing prescription 14 again is refused, and a refusal does not ask for a commit even with
    // PCOMMIT "Y".
    const hisdbtest::Call refused = engine->call(QStringLiteral("SP_PY_MZPFYCZ"),
                                                 {{QStringLiteral("POPFLAG"), QStringLiteral("4")},
                                                  {QStringLiteral("PCFLSH0"), hisdbtest::serialNo(14)},
                                                  {QStringLiteral("PCOMMIT"), QStringLiteral("Y")}});
    EXPECT_EQ(refused.flag(), QStringLiteral("0"));
    EXPECT_FALSE(refused.commit);
    // Prescription 15 with PCOMMIT "N" must not report a commit, whatever the move's result.
    EXPECT_FALSE(engine->call(QStringLiteral("SP_PY_MZPFYCZ"),
                              {{QStringLiteral("POPFLAG"), QStringLiteral("4")}, {QStringLiteral("PCFLSH0"), hisdbtest::serialNo(15)},
                               {QStringLiteral("PCOMMIT"), QStringLiteral("N")}})
                     .commit);
    EXPECT_TRUE(engine->callJson(QStringLiteral("SP_PY_MZPFYCZ"), QByteArrayLiteral("not json")).raised);
    // Twelve positional values, two more than the ten above, raise instead of being cut off.
    EXPECT_TRUE(engine->callJson(QStringLiteral("SP_PY_MZPFYCZ"), QByteArrayLiteral(R"({"args":[1,2,3,4,5,6,7,8,9,10,11,12]})")).raised);
}

TEST_P(BothEngines, ReturnFeesLabelsCardsAndQueueNumbers)
{
    // Every return passes the same reason text and asks for a commit; only the key and the kind
    // vary.
    auto ret = [&](const QString &key, const char *kind) {
        return engine->call(QStringLiteral("SP_YF_YZYPSQ_THCZ"),
                            {{QStringLiteral("PYPQLPC"), key}, {QStringLiteral("PCOMMIT"), QStringLiteral("Y")},
                             {QStringLiteral("PTHYY00"), QStringLiteral("剂量超出常规")}, {QStringLiteral("PTHSFLX"), QString::fromLatin1(kind)}});
    };
    EXPECT_EQ(ret(hisdbtest::serialNo(5), "2").flag(), QStringLiteral("1"));
    // The prescription's return mark and reason and the queue entry's return mark, concatenated,
    // show both rows were marked.
    EXPECT_EQ(v(QStringLiteral("select c.THBZ00 || c.THYY00 || q.THBZ00 from YF_MZCF00 c join YF_CFDL00 q on q.CFLSH0 = c.CFLSH0 "
                               "where c.CFLSH0 = ?"),
                {hisdbtest::serialNo(5)}),
              QStringLiteral("1剂量超出常规1"));
    // A second return of the same prescription is refused with a message rather than marked twice.
    EXPECT_EQ(ret(hisdbtest::serialNo(5), "2").message(), QStringLiteral("处方[1000000000000005]已退回"));
    // With kind "0" the key names a detail record rather than a prescription, as the refusal for
    // 99999 shows.
    EXPECT_EQ(ret(QStringLiteral("61"), "0").flag(), QStringLiteral("1"));
    EXPECT_EQ(ret(hisdbtest::serialNo(19), "2").message(), QStringLiteral("处方[1000000000000019]已发药，不能退回"));
    EXPECT_EQ(ret(QStringLiteral("99999"), "0").message(), QStringLiteral("处方明细[99999]不存在"));

    // decoction fee, stock deduction, refund
    const QString s = hisdbtest::serialNo(26);
    auto fee = [&](const char *op, const char *doses) {
        return engine->call(QStringLiteral("SP_PY_PYDJSF"),
                            {{QStringLiteral("POPFLAG"), QString::fromLatin1(op)}, {QStringLiteral("PCFLSH0"), s.toLongLong()},
                             {QStringLiteral("PZYDJS0"), QString::fromLatin1(doses)}, {QStringLiteral("PCZY000"), QStringLiteral("1011")},
                             {QStringLiteral("PCOMMIT"), QStringLiteral("Y")}});
    };
    auto deduct = [&]() {
        return engine->call(QStringLiteral("SP_YF_MZCF00_KJYF00"), {{QStringLiteral("PCFLSH0"), s}, {QStringLiteral("PCZY000"), QStringLiteral("1011")}});
    };
    // Zero doses are refused before anything is charged.
    EXPECT_EQ(fee("1", "0").message(), QStringLiteral("代煎剂数必须大于0"));
    const hisdbtest::Call charged = fee("1", "5");
    ASSERT_EQ(charged.flag(), QStringLiteral("1")) << charged.message().toStdString() << charged.error.toStdString();
    EXPECT_FALSE(charged.out.contains(QStringLiteral("PXXXX00")));
    // The three modes of the function read back 1, 5 and 25 for the five-dose charge.
    EXPECT_EQ(v(QStringLiteral("select SF_PY_GetSFSDJF(1, ?) || '/' || SF_PY_GetSFSDJF(2, ?) || '/' || SF_PY_GetSFSDJF(3, ?)"), {s, s, s}),
              QStringLiteral("1/5/25"));
    // Each deduction writes a stock record whose voucher number comes back in PDJH000. The first
    // deducts the 5 charged doses; after the refund the next one records -5.
    hisdbtest::Call d = deduct();
    ASSERT_EQ(d.flag(), QStringLiteral("1")) << d.error.toStdString();
    EXPECT_EQ(v(QStringLiteral("select cast(SL0000 as text) from YF_KJJL00 where DJH000 = ?"), {d.out.value(QStringLiteral("PDJH000")).toString()}),
              QStringLiteral("5"));
    EXPECT_EQ(fee("2", "5").flag(), QStringLiteral("1"));
    d = deduct();
    EXPECT_EQ(v(QStringLiteral("select cast(SL0000 as text) from YF_KJJL00 where DJH000 = ?"), {d.out.value(QStringLiteral("PDJH000")).toString()}),
              QStringLiteral("-5"));
    // Once refunded there is no fee left to refund, so a second refund is refused.
    EXPECT_EQ(fee("2", "5").message(), QStringLiteral("处方[%1]未收代煎费").arg(s));

    // decoction label
    const hisdbtest::Call label = engine->call(QStringLiteral("SP_YF_ZYDJBQ_PRINT"), {{QStringLiteral("PJYDH00"), QStringLiteral("1")}});
    ASSERT_EQ(label.flag(), QStringLiteral("1")) << label.error.toStdString();
    EXPECT_EQ(v(QStringLiteral("select cast(JYDH00 as text) from YF_ZYDJBQ where BQID00 = ?"), {label.out.value(QStringLiteral("PID0000")).toString()}),
              QStringLiteral("1"));
    EXPECT_EQ(engine->call(QStringLiteral("SP_YF_ZYDJBQ_PRINT"), {{QStringLiteral("PJYDH00"), QStringLiteral("77")}}).message(),
              QStringLiteral("煎药记录[77]不存在"));

    // old-card registration: a second time is an error, nothing doubled
    const QByteArray args = QByteArrayLiteral(R"({"args":["OLD00042","OLD00042","0",null,"SLE4442","OLD00042","8000000001",1001]})");
    ASSERT_FALSE(engine->callJson(QStringLiteral("SP_IC_ICKRK0"), args).raised);
    // A repeated registration raises instead of answering with a flag, and the error starts with
    // the procedure's name.
    const hisdbtest::Call again = engine->callJson(QStringLiteral("SP_IC_ICKRK0"), args);
    EXPECT_TRUE(again.raised);
    EXPECT_TRUE(again.error.contains(QStringLiteral("SP_IC_ICKRK0: 卡号[OLD00042]已入库"))) << again.error.toStdString();
    EXPECT_EQ(v(QStringLiteral("select count(*) from IC_YHXX00 where ICKH00 = 'OLD00042'")), QStringLiteral("1"));

    // queue number: chosen windows, a second time refused
    auto queue = [&](const QString &serial) {
        return engine->call(QStringLiteral("SP_PY_SCPHDL"),
                            {{QStringLiteral("AS_CFLSH0"), serial}, {QStringLiteral("AD_PYCKBH"), QStringLiteral("0")},
                             {QStringLiteral("AD_FYCKBH"), QStringLiteral("0")}});
    };
    const hisdbtest::Call q = queue(hisdbtest::serialNo(36));
    ASSERT_FALSE(q.raised) << q.error.toStdString();
    EXPECT_EQ(v(QStringLiteral("select ZT0000||'|'||cast(PYCKBH as text)||'|'||cast(FYCKBH as text)||'|'||cast(FYDLXH as text)||'|'||PHRQ00 "
                               "from YF_CFDL00 where CFLSH0 = ?"),
                {hisdbtest::serialNo(36)}),
              QStringLiteral("0|1|4|8|%1").arg(T));
    // This procedure reports its refusal in the out value AS_YHMSG0 rather than through message().
    EXPECT_EQ(queue(hisdbtest::serialNo(36)).out.value(QStringLiteral("AS_YHMSG0")).toString(), QStringLiteral("处方[1000000000000036]已在取药队列中"));

    // direct issue
    const hisdbtest::Call issued = engine->call(QStringLiteral("SP_YF_MZCFFY"), {{QStringLiteral("PCFLSH0"), hisdbtest::serialNo(1)},
                                                                                  {QStringLiteral("PPFR000"), QStringLiteral("1002")},
                                                                                  {QStringLiteral("PCZY000"), QStringLiteral("1002")}});
    EXPECT_EQ(issued.flag(), QStringLiteral("1")) << issued.error.toStdString();
    EXPECT_EQ(v(QStringLiteral("select q.ZT0000||c.CFZT00||cast(c.PFR000 as text) from YF_CFDL00 q join YF_MZCF00 c on c.CFLSH0 = q.CFLSH0 "
                               "where q.CFLSH0 = ?"),
                {hisdbtest::serialNo(1)}),
              QStringLiteral("321002"));
}

TEST_P(BothEngines, OneCardPayments)
{
    // balanceAfter and refusal are empty for refused and paid cases respectively, since the out
    // value and message are empty then.
    const struct {
        const char *patient, *amount;
        bool paid;
        const char *balanceAfter, *refusal;
    } cases[] = {
        {"100004", "20", true, "0.00", ""},
        {"100003", "20", false, "", "账户余额不足: 余额19.99元, 应付20.00元"},
        {"100007", "15", false, "", "病人[100007]没有一卡通账户"},
        {"100002", "0", false, "", "支付金额无效"},
    };
    // A fee of 20 is booked for patient 100004 before paying it; exec returns an empty text on
    // success.
    ASSERT_EQ(engine->exec(QStringLiteral("insert into SF_FYMX00(FYID00, JZDH00, BRID00, JE0000) values (9000001, 0, 100004, 20)")), QString());
    // Each case uses a different patient, so earlier payments in the loop do not change a later
    // case's balance.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.patient);
        const hisdbtest::Call r = engine->call(QStringLiteral("SP_SF_YKTZF0"),
                                               {{QStringLiteral("PBRID00"), QString::fromLatin1(c.patient)},
                                                {QStringLiteral("PJE0000"), QString::fromLatin1(c.amount)}});
        ASSERT_FALSE(r.raised) << r.error.toStdString();
        EXPECT_EQ(r.flag(), c.paid ? QStringLiteral("1") : QStringLiteral("0"));
        EXPECT_EQ(r.message(), QString::fromUtf8(c.refusal));
        EXPECT_EQ(r.out.value(QStringLiteral("PZHYE00")).toString(), QString::fromLatin1(c.balanceAfter));
    }
}

// The stored functions give the server the same texts as the embedded engine.
TEST(ServerStoredFunctions, SameTextsAsTheEmbeddedEngine)
{
    MZPY_REQUIRE_PG();
    // Only the server engine is built here; the embedded reference below shares the fixed clock
    // that makeEngine set.
    std::unique_ptr<Engine> engine = makeEngine(true);
    ASSERT_NE(engine, nullptr);
    const char *const exprs[] = {
        "SF_PY_GetYFLB(101)", "SF_PY_GetYFLB('102')", "SF_PY_PYLBMC('1000000000000005')", "SF_PY_SFYXBR('75')", "SF_PY_SFYXBR('x')",
        "SF_PY_JK_SFXXTS('1000000000000005')", "SF_PY_JK_ZYXXTS('1000000000000005')", "SF_PY_GETMZBRTZXX('1000000000000005')",
        "SF_CA_CFYW00('1000000000000005')", "SF_CA_POSTHS('BJCA', '1000000000000005', '1')",
        "SF_CA_POSTXX('BJCA', 1001, '1000000000000005', '1', 'sid1|hash|x')", "SF_CA_ZDQMSC2('BJCA', '1001', 'open')",
        "SF_YF_CAJHJK('BJCA', 1001, 'PY', '1000000000000005', '1')", "SF_YF_CAURL0('BJCA', 'PY')",
        "SF_PY_YPHXJK_JSON('100001', '1000000000000019')", "SF_SF_GETYYTS(51, 0)", "SF_SF_GETYYTS('51', '3')",
        "SF_XT_BRGMJL_DZBL(0, '100001', '0', 0)", "SF_SQSF_HLYY_ESB_Content('1000000000000005', '0', 'H001')",
        "SF_BM_GETTYJKFH(1)", "SF_SF_TYZD00('CA认证接口配置', 'CA_URL')",
    };
    EmbeddedEngine reference;
    for (const char *e : exprs) {
        SCOPED_TRACE(e);
        const QString sql = QStringLiteral("select ") + QString::fromUtf8(e);
        // Each expression is run on both engines and the texts must be equal, whatever they are.
        EXPECT_EQ(engine->value(sql, {}), reference.value(sql, {}));
    }
    // A plain TEST has no TearDown, so the fixed clock is cleared by hand.
    hisdb::setFixedNow(QString());
}

// googletest instantiates every BothEngines test in this file, including those defined after this
// line.
INSTANTIATE_TEST_SUITE_P(Hisdb, BothEngines, ::testing::Values(false, true), engineName);

}  // namespace

namespace {

// A failure after the procedure's first write leaves nothing of the call
// behind; inside a transaction the caller's savepoint keeps its own work.
TEST_P(BothEngines, FailureInTheMiddleUndoesTheWholeCall)
{
    // Prescription 14 is waiting to issue in the fixture, and an issue writes its CFZT00, which
    // fires the trigger below.
    const QString serial = hisdbtest::serialNo(14);
    const bool server = GetParam();
    // The trigger makes any update of CFZT00 fail, in each engine's own trigger syntax, so the
    // issue fails after it has started writing.
    ASSERT_EQ(engine->exec(server ? QStringLiteral("create function fail_issue() returns trigger language plpgsql as "
                                                   "$$ begin raise exception 'disk on fire'; end $$; "
                                                   "create trigger fail_issue before update of CFZT00 on YF_MZCF00 "
                                                   "for each row execute function fail_issue()")
                                  : QStringLiteral("create trigger fail_issue before update of CFZT00 on YF_MZCF00 "
                                                   "begin select raise(abort, 'disk on fire'); end")),
              QString());
    // The snapshot is taken before the caller's transaction, and its fourteen fields leave out
    // BJBZ00, so the caller's own write does not disturb the comparison.
    const QString before = snapshot(*engine, serial);
    // The caller opens a transaction and writes BJBZ00 first; that write must survive the failed
    // call.
    ASSERT_EQ(engine->exec(QStringLiteral("begin; update YF_CFDL00 set BJBZ00 = '1' where CFLSH0 = '%1'").arg(serial)), QString());
    if (server)
        engine->exec(QStringLiteral("savepoint statement"));  // the adapter's savepoint around each statement
    const hisdbtest::Call c = engine->call(QStringLiteral("SP_PY_MZPFYCZ"), {{QStringLiteral("POPFLAG"), QStringLiteral("4")},
                                                                            {QStringLiteral("PCFLSH0"), serial},
                                                                            {QStringLiteral("PCZY000"), QStringLiteral("1001")}});
    // The failure surfaces as a raised call carrying the procedure's name and the trigger's text,
    // not as a refusal flag.
    EXPECT_TRUE(c.raised);
    EXPECT_TRUE(c.error.contains(QStringLiteral("SP_PY_MZPFYCZ: "))) << c.error.toStdString();
    EXPECT_TRUE(c.error.contains(QStringLiteral("disk on fire"))) << c.error.toStdString();
    if (server)
        engine->exec(QStringLiteral("rollback to savepoint statement"));
    EXPECT_EQ(snapshot(*engine, serial), before);
    // The commit succeeds and keeps only the caller's write: BJBZ00 "1" with state still "2" gives
    // "12".
    EXPECT_EQ(engine->exec(QStringLiteral("commit")), QString());
    EXPECT_EQ(v(QStringLiteral("select BJBZ00 || ZT0000 from YF_CFDL00 where CFLSH0 = ?"), {serial}), QStringLiteral("12"));
}


QString issueJson(int nn, int operatorId)
{
    // Builds the named-input issue call; for example issueJson(14, 1001) gives
    // {"POPFLAG":"4","PCFLSH0":"1000000000000014","PCZY000":"1001"}.
    return QStringLiteral(R"({"POPFLAG":"4","PCFLSH0":"%1","PCZY000":"%2"})").arg(hisdbtest::serialNo(nn)).arg(operatorId);
}

// Whether the backend pid waits for a lock.
bool waitsForLock(const PgConn &observer, const QString &pid)
{
    // pg_stat_activity marks a backend blocked on a lock with wait_event_type 'Lock'; the count is
    // "1" while that pid waits.
    return observer.query(QStringLiteral("select count(*) from pg_stat_activity where pid = $1::int and wait_event_type = 'Lock'"), {pid}).text
           == QLatin1String("1");
}

// Station A issues a prescription and has not committed yet. Station B
// issuing the same prescription waits for A, then gets the refusal with the
// new state; station C on other prescriptions (the same window included)
// meanwhile goes on without waiting.
TEST(ServerRace, OnePrescriptionIsSerialisedOthersGoOn)
{
    MZPY_REQUIRE_PG();
    std::unique_ptr<Engine> made = makeEngine(true);
    ASSERT_NE(made, nullptr);
    // makeEngine(true) only builds ServerEngine, so the cast gives access to its URI.
    auto *server = static_cast<ServerEngine *>(made.get());
    // Declared after made, these connections close before made drops the database at scope end.
    PgConn a(server->uri()), b(server->uri()), c(server->uri());
    ASSERT_TRUE(a.connected() && b.connected() && c.connected());
    // A's issue runs inside an open transaction, so its lock on prescription 14 is held until the
    // commit below.
    ASSERT_EQ(a.exec(QStringLiteral("begin")), QString());
    const hisdbtest::Call first = serverCall(a, QStringLiteral("SP_PY_MZPFYCZ"), issueJson(14, 1001).toUtf8());
    ASSERT_EQ(first.flag(), QStringLiteral("1")) << first.error.toStdString();

    // B's backend pid is read before the thread starts so the observer connection C can watch that
    // backend.
    const QString bPid = b.query(QStringLiteral("select pg_backend_pid()")).text;
    hisdbtest::Call second;
    // second is written only in this thread and read after join, which orders the two.
    std::thread stationB([&] {
        b.exec(QStringLiteral("begin"));
        second = serverCall(b, QStringLiteral("SP_PY_MZPFYCZ"), issueJson(14, 1002).toUtf8());
        b.exec(QStringLiteral("commit"));
    });
    // B is held by A's lock (a bounded wait for B to get there, not a speed check)
    bool waiting = false;
    // At most 3000 polls 10 ms apart, about 30 seconds, before concluding that B never waited.
    for (int i = 0; i < 3000 && !waiting; ++i) {
        waiting = waitsForLock(c, bPid);
        if (!waiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waiting) << "station B did not wait for station A";

    // C is not held: a statement timeout turns a wait into a failure
    c.exec(QStringLiteral("set statement_timeout = 30000"));
    EXPECT_EQ(serverCall(c, QStringLiteral("SP_PY_MZPFYCZ"), issueJson(15, 1003).toUtf8()).flag(), QStringLiteral("1"));
    // Prescription 5 moves from state 1 to dispensed on C while A still holds its lock.
    const hisdbtest::Call dispensed = serverCall(c, QStringLiteral("SP_PY_MZPFYCZ"),
                                                 QByteArrayLiteral(R"({"POPFLAG":"2","PCFLSH0":"1000000000000005","PCZY000":"1003"})"));
    EXPECT_EQ(dispensed.flag(), QStringLiteral("1")) << dispensed.error.toStdString();

    // A's commit releases the lock; B then reads the issued state and is refused.
    ASSERT_EQ(a.exec(QStringLiteral("commit")), QString());
    stationB.join();
    EXPECT_FALSE(second.raised) << second.error.toStdString();
    EXPECT_EQ(second.flag(), QStringLiteral("0"));
    EXPECT_EQ(second.message(), QStringLiteral("处方[1000000000000014]当前状态为[3]已发药，不能发药"));
    // The dispenser stays A's operator 1001; B's 1002 never got written.
    EXPECT_EQ(c.query(QStringLiteral("select cast(FYR000 as text) from YF_MZCF00 where CFLSH0 = $1"), {hisdbtest::serialNo(14)}).text,
              QStringLiteral("1001"));
    hisdb::setFixedNow(QString());
}

// Two stations issue one prescription at the same moment, again and again
// (undone in between): exactly one wins each round.
TEST(ServerRace, SimultaneousIssuesHaveOneWinner)
{
    MZPY_REQUIRE_PG();
    std::unique_ptr<Engine> made = makeEngine(true);
    ASSERT_NE(made, nullptr);
    const QString uri = static_cast<ServerEngine *>(made.get())->uri();
    PgConn s1(uri), s2(uri);
    ASSERT_TRUE(s1.connected() && s2.connected());
    // Ten rounds give the two stations repeated chances to interleave differently.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Fresh counters each round. ready is a barrier so both stations begin their transactions
        // together.
        std::atomic<int> ready{0}, wins{0}, refusals{0};
        auto station = [&](const PgConn &conn, int operatorId) {
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            conn.exec(QStringLiteral("begin"));
            const hisdbtest::Call r = serverCall(conn, QStringLiteral("SP_PY_MZPFYCZ"), issueJson(16, operatorId).toUtf8());
            (!r.raised && r.flag() == QLatin1String("1") ? wins : refusals)++;
            conn.exec(QStringLiteral("commit"));
        };
        // std::thread copies its arguments, so std::cref is needed to pass the connections by
        // reference.
        std::thread t1(station, std::cref(s1), 1001), t2(station, std::cref(s2), 1002);
        t1.join();
        t2.join();
        EXPECT_EQ(wins.load(), 1);
        EXPECT_EQ(refusals.load(), 1);
        // The undo goes over made's own connection after both stations committed, putting
        // prescription 16 back for the next round. A failed undo stops the remaining rounds.
        ASSERT_EQ(made->call(QStringLiteral("SP_PY_MZPFYCZ"), {{QStringLiteral("POPFLAG"), QStringLiteral("5")},
                                                              {QStringLiteral("PCFLSH0"), hisdbtest::serialNo(16)}})
                      .flag(),
                  QStringLiteral("1"));
    }
    // one account, two payments of its whole balance at once: one is paid
    made->exec(QStringLiteral("insert into SF_FYMX00(FYID00, JZDH00, BRID00, JE0000) values (9100001, 0, 100005, 30)"));
    std::atomic<int> paid{0};
    auto pay = [&](const PgConn &conn) {
        conn.exec(QStringLiteral("begin"));
        if (serverCall(conn, QStringLiteral("SP_SF_YKTZF0"), QByteArrayLiteral(R"({"PBRID00":"100005","PJE0000":"30"})")).flag() == QLatin1String("1"))
            ++paid;
        conn.exec(QStringLiteral("commit"));
    };
    std::thread p1(pay, std::cref(s1)), p2(pay, std::cref(s2));
    p1.join();
    p2.join();
    // Exactly one payment goes through, and only one payment row is written.
    EXPECT_EQ(paid.load(), 1);
    EXPECT_EQ(made->value(QStringLiteral("select count(*) from SF_YKTZF0 where BRID00 = 100005"), {}), QStringLiteral("1"));
    hisdb::setFixedNow(QString());
}

}  // namespace

namespace {

// sys_context('USERENV','TERMINAL') names the machine the host registered
// its session for, on its own connection only.
TEST(ServerSession, TerminalIsTheRegisteredMachine)
{
    MZPY_REQUIRE_PG();
    std::unique_ptr<Engine> made = makeEngine(true);
    ASSERT_NE(made, nullptr);
    const QString uri = static_cast<ServerEngine *>(made.get())->uri();
    QString err;
    // A raw server connection that registers itself as a station, separate from the engine's own
    // connection.
    PGconn *station = hisdb::openServer(uri, &err);
    ASSERT_NE(station, nullptr) << err.toStdString();
    // The machine name and program name are registered on this connection only.
    ASSERT_TRUE(hisdb::registerSession(station, QStringLiteral("YFPC-07"), QStringLiteral("HIS_MZPY.exe"), &err)) << err.toStdString();
    EXPECT_EQ(hisdb::serverValue(station, QStringLiteral("select sys_context('USERENV', 'TERMINAL')")), QStringLiteral("YFPC-07"));
    // The engine's connection never registered, so it must not see the station's name.
    EXPECT_NE(made->value(QStringLiteral("select sys_context('USERENV', 'TERMINAL')"), {}), QStringLiteral("YFPC-07"));
    // Closed here, before made's destructor drops the database.
    hisdb::closeServer(station);
    hisdb::setFixedNow(QString());
}

}  // namespace
