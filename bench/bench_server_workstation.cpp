// The dispensing workstation on the demo day on both engines in one run:
// first on a throwaway server database (the module gets it through the
// HisServerDatabase record), then on the embedded file. Per engine: the
// to-dispense, dispensed and issued lists of one window rebuilt (query,
// model and view), the same SELECT through the module's connection alone
// and through a query object, and its raw baseline on the same connection
// (server: the statement text the adapter prepared, run with
// PQexecPrepared, every value read as text; embedded: the same text stepped
// through sqlite3); and one group operation ">>已配" of one and of five
// prescriptions beside the same procedure calls and commit made raw.
#include "BenchSupport.h"
#include "DLL_MZPY_KTRB.h"
#include "HisDatabase.h"
#include "HostParamsBuilder.h"
#include "PgCluster.h"

#include "OraTranslator.h"
#include "common/Env.h"
#include "common/Prompts.h"
#include "hisdb/hisdb.h"
#include "hisdb/seed.h"
#include "hisdb/server.h"
#include "host/uBaseDLLForm.h"
#include "host/uDLLDM.h"
#include "workstation/UnitPY_MZPYXT.h"
#include "workstation/WsListModel.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <functional>
#include <string>

using namespace mzpy;

namespace {

// One engine's database and what the benchmarks need of it.
struct Engine {
    // Used as the benchmark name prefix and in messages.
    const char *name = "";
    // Only the embedded engine sets lite, and only a server engine with an open connection sets
    // pg; every member function takes the server path when pg is set.
    sqlite3 *lite = nullptr;
    PGconn *pg = nullptr;
    // Filled from the open connection in main by HisServerDatabaseFor.
    HisServerDatabase record{};
    // Filled by prepare, except today, which main sets.
    QString window, dept, pyWindow, today, group1, group5;
    QStringList serials1, serials5;

    // The database argument the module is opened with: the server passes the address of record,
    // the embedded engine its sqlite3 handle.
    void *handle() { return pg ? static_cast<void *>(&record) : static_cast<void *>(lite); }

    QString one(const QString &sql)
    {
        if (pg)
            return hisdb::serverValue(pg, sql);
        // bench::one runs on bench::g_db, which main also stores in the embedded engine's lite.
        return bench::one(sql);
    }
    QStringList column(const QString &sql)
    {
        if (!pg)
            return bench::column(sql);
        QStringList out;
        hisdb::ServerResult r;
        QString e;
        // A failed query gives an empty list; otherwise the first column of each row.
        if (hisdb::serverQuery(pg, sql, &r, &e))
            for (const QStringList &row : r.rows)
                out << row.value(0);
        return out;
    }
    void exec(const QString &sql)
    {
        if (!pg) {
            bench::exec(sql);
            return;
        }
        QString e;
        // Server errors are printed to stderr and not returned to the caller.
        if (!hisdb::execServer(pg, sql, &e))
            std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(e));
    }
};

// The engine the form is open on, set by activate; the SQL builders below read its window and
// today, so they must run after activate.
Engine *g_engine = nullptr;
TfrmPY_MZPYXT *g_form = nullptr;

// The three lists' SELECTs as the form sends them.
QString range()
{
    // From today to today, so each list covers one day.
    return QStringLiteral("and PHRQ00 between '") + g_engine->today + QStringLiteral("' and '") + g_engine->today
         + QStringLiteral("' ");
}
// :DYSJ00 is a named bind; toDispenseParams supplies its value.
QString toDispenseSql()
{
    return QStringLiteral("select 'N' NX, A.* from (select * from VW_PY_FYCFDL A where YPJE00 >= 0 ") + range()
         + QStringLiteral(" and FYCKBH = ") + g_engine->window
         + QStringLiteral("    and ((ZT0000 = '4' and DYSJ00 > :DYSJ00) or (ZT0000 = '1')) order by FYDLXH) A ");
}
QString dispensedSql()
{
    return QStringLiteral("select 'N' NX, A.* from (select * from VW_PY_FYCFDL A where 1=1 ") + range()
         + QStringLiteral("and FYCKBH = ") + g_engine->window
         + QStringLiteral("    and ZT0000 = '2' and THBZ00<>'1' order by JHXH00 desc ) A ");
}
QString issuedSql()
{
    return QStringLiteral("select 'N' NX, A.* from (select * from VW_PY_FYCFDL A where 1=1 ") + range()
         + QStringLiteral("and FYCKBH = ") + g_engine->window + QStringLiteral("    and ZT0000 = '3' order by FYDLXH desc ) A ");
}
oradb::Params toDispenseParams() { return {{QStringLiteral("DYSJ00"), QStringLiteral("10:30:00")}}; }

// Ties each list's SQL and parameters to the form's refresh method, view and model through member
// pointers, so one set of benchmark functions serves all three lists.
struct List {
    const char *name;
    QString (*sql)();
    oradb::Params (*params)();
    void (TfrmPY_MZPYXT::*refresh)();
    QTableView *TfrmPY_MZPYXT::*view;
    WsListModel *TfrmPY_MZPYXT::*model;
};
oradb::Params noParams() { return {}; }
const List kLists[] = {
    {"ToDispense", toDispenseSql, toDispenseParams, &TfrmPY_MZPYXT::RefreshDP, &TfrmPY_MZPYXT::grdDP, &TfrmPY_MZPYXT::mdlDP},
    {"Dispensed", dispensedSql, noParams, &TfrmPY_MZPYXT::RefreshDF, &TfrmPY_MZPYXT::grdDF, &TfrmPY_MZPYXT::mdlDF},
    {"Issued", issuedSql, noParams, &TfrmPY_MZPYXT::RefreshYF, &TfrmPY_MZPYXT::grdYF, &TfrmPY_MZPYXT::mdlYF},
};

// The bind values in the translation's order.
QList<QByteArray> bindValues(const oradb::Translation &t, const oradb::Params &params)
{
    // For each bind name in the translation's order it appends every parameter whose name matches
    // without regard to case: binds {DYSJ00} with the to-dispense parameters give {"10:30:00"}; a
    // bind with no parameter adds nothing and a repeated bind repeats its value.
    QList<QByteArray> out;
    for (const QString &b : t.binds)
        for (const auto &p : params)
            if (p.first.compare(b, Qt::CaseInsensitive) == 0)
                out << p.second.toString().toUtf8();
    return out;
}

// Server raw baseline: the text the adapter prepared for the statement
// (looked up among the connection's prepared statements; the translator's
// text when it is not there), prepared once under a name of its own and run
// with PQexecPrepared, every value of every row read as text.
int g_rawNames = 0;
void rawServerSelect(benchmark::State &state, const List &list)
{
    PGconn *c = g_engine->pg;
    const QString sql = list.sql();
    const oradb::Params params = list.params();
    Db().select(sql, params);  // the adapter has prepared it now
    // The translation gives the text to look up and the bind order for bindValues.
    const oradb::Translation t = oradb::translateOracle(sql, oradb::Dialect::Postgres);
    QString text = hisdb::serverValue(
        c, QStringLiteral("select statement from pg_catalog.pg_prepared_statements where statement = $1"),
        {QString::fromUtf8(t.sql)});
    const bool exact = !text.isEmpty();
    if (!exact) {
        // the adapter translates with the schema's column types: take the
        // newest prepared statement over the same view with the same filters
        text = hisdb::serverValue(c, QStringLiteral("select statement from pg_catalog.pg_prepared_statements "
                                                    "where statement ilike '%vw_py_fycfdl%' order by prepare_time desc limit 1"));
    }
    // A counter makes each run's statement name unique on the shared connection.
    const QByteArray name = "bench_raw_" + QByteArray::number(++g_rawNames);
    // No parameter types are given, so the server infers them from the text.
    PGresult *p = PQprepare(c, name.constData(), text.toUtf8().constData(), 0, nullptr);
    // A failed prepare skips the benchmark with the server's message.
    if (PQresultStatus(p) != PGRES_COMMAND_OK) {
        state.SkipWithError(PQresultErrorMessage(p));
        PQclear(p);
        return;
    }
    PQclear(p);
    const QList<QByteArray> values = bindValues(t, params);
    std::vector<const char *> pointers;
    for (const QByteArray &v : values)
        pointers.push_back(v.constData());
    int rows = 0;
    for (auto _ : state) {
        // Result format 0 asks for text, so each value is read as the server's text form.
        PGresult *r = PQexecPrepared(c, name.constData(), int(pointers.size()), pointers.data(), nullptr, nullptr, 0);
        rows = PQntuples(r);
        const int n = PQnfields(r);
        for (int i = 0; i < rows; ++i)
            for (int f = 0; f < n; ++f) {
                // DoNotOptimize keeps the reads of value and length from being dropped.
                benchmark::DoNotOptimize(PQgetvalue(r, i, f));
                benchmark::DoNotOptimize(PQgetlength(r, i, f));
            }
        PQclear(r);
    }
    state.SetLabel(exact ? "adapter's text" : "newest prepared text");
    state.counters["rows"] = rows;
    // The named statement is deallocated so it does not stay on the connection after the run.
    PQclear(PQexec(c, ("deallocate " + name).constData()));
}

// Embedded raw baseline: the translation stepped through sqlite3.
void rawEmbeddedSelect(benchmark::State &state, const List &list)
{
    const oradb::Params params = list.params();
    const oradb::Translation t = oradb::translateOracle(list.sql(), oradb::Dialect::Sqlite);
    const QList<QByteArray> values = bindValues(t, params);
    int rows = 0;
    // Unlike the server baseline, the statement is prepared and finalized inside the loop, so each
    // iteration includes sqlite3_prepare_v2.
    for (auto _ : state) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(g_engine->lite, t.sql.constData(), -1, &st, nullptr);
        // Values bind to positions 1, 2 and on, in the translation's bind order.
        for (int i = 0; i < values.size(); ++i)
            sqlite3_bind_text(st, i + 1, values[i].constData(), -1, SQLITE_STATIC);
        rows = 0;
        const int n = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < n; ++c)
                benchmark::DoNotOptimize(sqlite3_column_text(st, c));
            ++rows;
        }
        sqlite3_finalize(st);
    }
    state.counters["rows"] = rows;
}

void adapterSelect(benchmark::State &state, const List &list)
{
    const QString sql = list.sql();
    const oradb::Params params = list.params();
    int rows = 0;
    // The same text and parameters through the module's connection; rows keeps the last
    // iteration's count.
    for (auto _ : state)
        rows = Db().select(sql, params).rows.size();
    state.counters["rows"] = rows;
}

void querySelect(benchmark::State &state, const List &list)
{
    // One TQuery is reopened each iteration and its record count read after the last.
    TQuery query;
    const QString sql = list.sql();
    const oradb::Params params = list.params();
    for (auto _ : state)
        DLLDM()->DbReopenParams(&query, sql, params);
    state.counters["rows"] = query.recordCount();
}

void rebuild(benchmark::State &state, const List &list)
{
    QTableView *view = g_form->*list.view;
    for (auto _ : state) {
        (g_form->*list.refresh)();
        view->viewport()->repaint();
    }
    state.counters["rows"] = (g_form->*list.model)->rowCount();
}

// Puts the group back to waiting (outside the timing).
void undoGroup(const QStringList &serials)
{
    // One SP_PY_MZPFYCZ call per serial with POPFLAG 3 and operator 1001, then a single commit
    // through Db().
    for (const QString &s : serials)
        DLLDM()->CallProc(QStringLiteral("SP_PY_MZPFYCZ"), {{QStringLiteral("POPFLAG"), QStringLiteral("3")},
                                                            {QStringLiteral("PCFLSH0"), s},
                                                            {QStringLiteral("PCZY000"), QStringLiteral("1001")},
                                                            {QStringLiteral("PCZYKS0"), QStringLiteral("1")}});
    Db().execute(QStringLiteral("commit"));
}

// One group operation ">>已配" through the form: its procedure calls and the commit.
void groupOperation(benchmark::State &state, const QString &queueNumber, const QStringList &serials)
{
    // Loaded once before the loop and not timed.
    g_form->RefreshDP();
    for (auto _ : state) {
        // A false return marks the benchmark as an error; the undo still runs.
        if (!g_form->GroupOperation(QStringLiteral("2"), queueNumber, g_engine->today, g_engine->window))
            state.SkipWithError("group operation failed");
        state.PauseTiming();
        undoGroup(serials);
        state.ResumeTiming();
    }
    state.counters["prescriptions"] = serials.size();
}

// The procedure's parameters for one serial as compact JSON, PCOMMIT null and PCZYKS0 from the
// engine's department; QJsonObject orders keys by name, so the text is the same each time it is
// built.
QByteArray stepJson(const QString &serial)
{
    QJsonObject in;
    in.insert(QStringLiteral("POPFLAG"), QStringLiteral("2"));
    in.insert(QStringLiteral("PCFLSH0"), serial);
    in.insert(QStringLiteral("PFHRBH0"), QStringLiteral("1001"));
    in.insert(QStringLiteral("PCZY000"), QStringLiteral("1001"));
    in.insert(QStringLiteral("PCZYKS0"), g_engine->dept);
    in.insert(QStringLiteral("PCOMMIT"), QJsonValue(QJsonValue::Null));
    in.insert(QStringLiteral("PDKFYBZ"), QStringLiteral("0"));
    return QJsonDocument(in).toJson(QJsonDocument::Compact);
}

// The same procedure calls and commit made raw: one transaction, one call
// per prescription, the commit.
void rawGroup(benchmark::State &state, const QStringList &serials)
{
    // The JSON is built once, outside the timing.
    std::vector<QByteArray> json;
    for (const QString &s : serials)
        json.push_back(stepJson(s));
    for (auto _ : state) {
        bool ok = true;
        // Server path: all calls in one transaction with the JSON passed as $1::json; any call not
        // returning rows clears ok, and the ending is then a rollback instead of a commit.
        if (PGconn *c = g_engine->pg) {
            PQclear(PQexec(c, "begin"));
            for (const QByteArray &j : json) {
                const char *v[] = {j.constData()};
                PGresult *r = PQexecParams(c, "select sp_py_mzpfycz($1::json)", 1, nullptr, v, nullptr, nullptr, 0);
                ok = ok && PQresultStatus(r) == PGRES_TUPLES_OK;
                PQclear(r);
            }
            PQclear(PQexec(c, ok ? "commit" : "rollback"));
        } else {
            // Embedded path: the same calls as a select of SP_PY_MZPFYCZ inside begin immediate,
            // each statement prepared and finalized per call.
            sqlite3 *db = g_engine->lite;
            sqlite3_exec(db, "begin immediate", nullptr, nullptr, nullptr);
            for (const QByteArray &j : json) {
                sqlite3_stmt *st = nullptr;
                sqlite3_prepare_v2(db, "select SP_PY_MZPFYCZ(?1)", -1, &st, nullptr);
                sqlite3_bind_text(st, 1, j.constData(), -1, SQLITE_STATIC);
                ok = ok && sqlite3_step(st) == SQLITE_ROW;
                sqlite3_finalize(st);
            }
            sqlite3_exec(db, ok ? "commit" : "rollback", nullptr, nullptr, nullptr);
        }
        if (!ok)
            state.SkipWithError("procedure call failed");
        // The undo goes through the module's CallProc, untimed, so the next iteration finds the
        // group waiting again.
        state.PauseTiming();
        undoGroup(serials);
        state.ResumeTiming();
    }
    state.counters["prescriptions"] = serials.size();
}

// The window, the two groups (one of one prescription, one made a group of
// five) and a serial: the same choice as the embedded workstation bench.
bool prepare(Engine &e)
{
    const QString today = e.today;
    // The window with most prescriptions today; ties go to the lowest FYCKBH.
    e.window = e.one(QStringLiteral("select FYCKBH from YF_CFDL00 where PHRQ00='") + today
                     + QStringLiteral("' group by FYCKBH order by count(*) desc, FYCKBH limit 1"));
    e.dept = e.one(QStringLiteral("select BMBH00 from BM_CKBM00 where CKBH00='") + e.window + QStringLiteral("'"));
    // pyWindow is the PYCKBH of the window's first prescription by serial, later written to
    // Login.ini as CKBH_PY.
    e.pyWindow = e.one(QStringLiteral("select PYCKBH from YF_CFDL00 where FYCKBH='") + e.window
                       + QStringLiteral("' order by CFLSH0 limit 1"));
    // Shared filter: prescriptions at the window with PHRQ00 today, status '1', a print date set
    // and YPJE00 not negative.
    const QString waiting = QStringLiteral(" from YF_CFDL00 where FYCKBH='") + e.window + QStringLiteral("' and PHRQ00='") + today
                          + QStringLiteral("' and ZT0000='1' and DYRQ00 is not null and YPJE00>=0");
    // The first FYDLXH whose filtered prescriptions number exactly one.
    const QString base = QStringLiteral("select FYDLXH") + waiting
                       + QStringLiteral(" group by FYDLXH having count(*)=1 order by FYDLXH limit 1");
    e.group1 = e.one(base);
    // offset 1 takes the second such group.
    e.group5 = e.one(base + QStringLiteral(" offset 1"));
    // Four more filtered prescriptions from other groups are moved into group5, so it holds 1 + 4
    // = 5.
    e.exec(QStringLiteral("update YF_CFDL00 set FYDLXH='") + e.group5 + QStringLiteral("' where CFLSH0 in (select CFLSH0")
           + waiting + QStringLiteral(" and FYDLXH not in ('") + e.group1 + QStringLiteral("','") + e.group5
           + QStringLiteral("') order by CFLSH0 limit 4)"));
    // Read after the update, so serials5 reflects the moved rows.
    e.serials1 = e.column(QStringLiteral("select CFLSH0") + waiting + QStringLiteral(" and FYDLXH='") + e.group1 + QStringLiteral("'"));
    e.serials5 = e.column(QStringLiteral("select CFLSH0") + waiting + QStringLiteral(" and FYDLXH='") + e.group5 + QStringLiteral("'"));
    std::printf("%s: window %s (department %s), today's queue at the window %s, groups %s (%lld) and %s (%lld)\n", e.name,
                qPrintable(e.window), qPrintable(e.dept),
                qPrintable(e.one(QStringLiteral("select count(*) from YF_CFDL00 where PHRQ00='") + today
                                 + QStringLiteral("' and FYCKBH='") + e.window + QStringLiteral("'"))),
                qPrintable(e.group1), static_cast<long long>(e.serials1.size()), qPrintable(e.group5),
                static_cast<long long>(e.serials5.size()));
    // Any other outcome, such as no window or fewer than four prescriptions to move, makes main
    // exit with 1.
    const bool ok = !e.window.isEmpty() && e.serials1.size() == 1 && e.serials5.size() == 5;
    if (!ok)
        std::fprintf(stderr, "%s: the demo day has no window with the groups needed\n", e.name);
    return ok;
}

// Opens the workstation on the engine's database, closing the module on
// the other one first (the benchmarks of one engine run one after another,
// so this happens once, outside any timing).
QApplication *g_app = nullptr;
QWidget *g_page = nullptr;
const QTemporaryDir *g_dir = nullptr;
bool activate(Engine &e)
{
    // Already open on this engine: nothing to do.
    if (g_engine == &e && g_form)
        return true;
    // The open form belongs to the other engine and is closed first.
    if (g_form)
        OperateDllNormalForm(0, 2, "");
    g_form = nullptr;
    g_engine = &e;
    setHostDir(g_dir->path() + QStringLiteral("/"));
    QFile ini(g_dir->filePath(QStringLiteral("Login.ini")));
    // Truncate so the other engine's window numbers are replaced.
    ini.open(QIODevice::WriteOnly | QIODevice::Truncate);
    ini.write("[MZPY]\r\nCKBH_PY=" + e.pyWindow.toLatin1() + "\r\nCKBH_FY=" + e.window.toLatin1() + "\r\n");
    ini.close();
    // Static so the builder outlives activate while the form is open; the previous one is deleted
    // only when the next activation replaces it, and deleting the first null does nothing.
    static HostParamsBuilder *host = nullptr;
    delete host;
    host = new HostParamsBuilder;
    host->operatorInfo(1001, QStringLiteral("K1001"), QStringLiteral("药师"))
        .department(e.dept.toInt(), QStringLiteral("药房"))
        .machine(QStringLiteral("BENCH"));
    // e.handle() decides which database the module opens on.
    ShowDLLNormalForm(g_app, g_page, e.handle(), "ACT_PY_MZPYXT", "", host->params());
    for (TBaseDLLForm *f : LiveForms())
        g_form = g_form ? g_form : qobject_cast<TfrmPY_MZPYXT *>(f);
    if (!g_form) {
        std::fprintf(stderr, "%s: no workstation\n", e.name);
        return false;
    }
    // Both form timers are stopped so neither fires during the runs.
    g_form->tmrRefresh->stop();
    g_form->tmrWindow->stop();
    QCoreApplication::processEvents();
    return true;
}

// Registers the engine's benchmarks.
void registerEngine(Engine &e)
{
    const std::string prefix = std::string(e.name) + "/";
    Engine *engine = &e;
    // reg wraps each benchmark so it first activates the engine, skipping with an error if no
    // workstation opens; every benchmark reports in milliseconds.
    auto reg = [&](const std::string &n, std::function<void(benchmark::State &)> fn) {
        benchmark::RegisterBenchmark((prefix + n).c_str(), [fn, engine](benchmark::State &s) {
            if (!activate(*engine)) {
                s.SkipWithError("no workstation");
                return;
            }
            fn(s);
        })->Unit(benchmark::kMillisecond);
    };
    // Four benchmarks per list over three lists, then four group benchmarks: 16 per engine.
    for (const List &l : kLists) {
        const std::string n = l.name;
        // &l refers into the static kLists, so each capture stays valid when the benchmark runs
        // later; whether pg is set picks the raw baseline.
        if (e.pg)
            reg("Raw_" + n, [&l](benchmark::State &s) { rawServerSelect(s, l); });
        else
            reg("Raw_" + n, [&l](benchmark::State &s) { rawEmbeddedSelect(s, l); });
        reg("Adapter_" + n, [&l](benchmark::State &s) { adapterSelect(s, l); });
        reg("Query_" + n, [&l](benchmark::State &s) { querySelect(s, l); });
        reg("Rebuild_" + n, [&l](benchmark::State &s) { rebuild(s, l); });
    }
    // The group benchmarks read the engine's serials when they run, after prepare has filled them.
    reg("Raw_Group_One", [engine](benchmark::State &s) { rawGroup(s, engine->serials1); });
    reg("Group_One", [engine](benchmark::State &s) { groupOperation(s, engine->group1, engine->serials1); });
    reg("Raw_Group_Five", [engine](benchmark::State &s) { rawGroup(s, engine->serials5); });
    reg("Group_Five", [engine](benchmark::State &s) { groupOperation(s, engine->group5, engine->serials5); });
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // One prompt service serves both engines.
    setPromptService(std::make_shared<RecordingPromptService>());

    // The embedded file first: it fixes the clocks the server connection takes up.
    QTemporaryDir dir;
    QDateTime fixed;
    if (!bench::openDemoDay(dir, &fixed))
        return 1;
    const QString today = fixed.toString(QStringLiteral("yyyyMMdd"));
    Engine embedded;
    embedded.name = "embedded";
    // The embedded engine works on the database openDemoDay opened.
    embedded.lite = bench::g_db;
    embedded.today = today;

    PgCluster &pg = PgCluster::shared();
    Engine server;
    server.name = "server";
    server.today = today;
    QString uri;
    // Without a running cluster server.pg stays null and only the embedded benchmarks are
    // registered.
    if (!pg.running()) {
        std::fprintf(stderr, "no PostgreSQL cluster (%s): the embedded engine only\n", qPrintable(pg.problem()));
    } else {
        uri = pg.createDatabase(QStringLiteral("demo"));
        QString error;
        // An empty URI leaves pg null and goes to the error below.
        server.pg = uri.isEmpty() ? nullptr : hisdb::openServer(uri, &error);
        // Schema, then demo seed; the first failure ends the run, printing its error, or the
        // cluster's problem when the error is empty.
        if (!server.pg || !hisdb::createServerSchema(server.pg, &error)
            || !hisdb::seedDemo(server.pg, hisdb::SeedOptions{}, &error)) {
            std::fprintf(stderr, "server demo day: %s\n", qPrintable(error.isEmpty() ? pg.problem() : error));
            return 1;
        }
        server.record = HisServerDatabaseFor(server.pg);
    }

    // Globals that activate needs; page stays alive until main returns.
    g_app = &app;
    g_dir = &dir;
    QWidget page;
    page.resize(1400, 900);
    page.show();
    g_page = &page;
    // The server is prepared and registered first, so its benchmarks run before the embedded ones.
    if (server.pg) {
        if (!prepare(server))
            return 1;
        registerEngine(server);
    }
    if (!prepare(embedded))
        return 1;
    registerEngine(embedded);
    benchmark::RunSpecifiedBenchmarks();
    // Closes whichever engine's form is still open.
    if (g_form)
        OperateDllNormalForm(0, 2, "");
    if (server.pg) {
        hisdb::closeServer(server.pg);
        // The throwaway database is dropped after its connection closes.
        pg.dropDatabase(uri);
    }
    hisdb::close(bench::g_db);
    return 0;
}
