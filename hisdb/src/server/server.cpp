// The hospital database on the server: connecting, the schema (derived DDL,
// the function library and routines registered by their files), host
// sessions and the clock.
#include "hisdb/server.h"

#include <QByteArrayList>
#include <QRegularExpression>
#include <algorithm>
#include <libpq-fe.h>
#include <unistd.h>

namespace hisdb {

namespace {

// hisdb comes first, so the function library's objects are found before any of the same name in
// public, where the tables live; naming pg_catalog last makes it searched after both.
const char *const kSearchPath = "hisdb, public, pg_catalog";

// Takes the result's own error text, and falls back to the connection's when there is no result or
// the result carries no message.
QString pgMessage(PGconn *conn, PGresult *r)
{
    QString m = QString::fromUtf8(r ? PQresultErrorMessage(r) : PQerrorMessage(conn)).trimmed();
    return m.isEmpty() ? QString::fromUtf8(PQerrorMessage(conn)).trimmed() : m;
}

// The RCACCEPT row of every queue entry, as the embedded engine's trigger
// makes it.
const char *const kServerLights = R"SQL(
create or replace function public.tr_yf_cfdl00_rcaccept() returns trigger language plpgsql as $$
begin
  insert into RCACCEPT(CFLSH0) values (new.CFLSH0) on conflict do nothing;
  return null;
end
$$;
drop trigger if exists TR_YF_CFDL00_RCACCEPT on YF_CFDL00;
create trigger TR_YF_CFDL00_RCACCEPT after insert on YF_CFDL00
  for each row execute function public.tr_yf_cfdl00_rcaccept();
insert into RCACCEPT(CFLSH0) select CFLSH0 from YF_CFDL00 on conflict do nothing;
)SQL";

// Host sessions over the server's own session list: a row counts while its
// backend (pid and start time, so a reused pid does not count) is alive. The
// server shows another role's backend_start only to privileged roles; such
// a backend counts by its pid.
const char *const kServerSessions = R"SQL(
alter table HISDB_SESSION add column if not exists BACKEND_PID bigint;
alter table HISDB_SESSION add column if not exists BACKEND_START timestamptz;
create index if not exists IX_HISDB_SESSION_BACKEND on HISDB_SESSION(BACKEND_PID);
drop view if exists V$session cascade;
create view V$session as
select s.SID000 SID, s.TERMINAL, s.PROGRAM, s.HOSTNM MACHINE, s.PID000 PROCESS, s.LOGON0 LOGON_TIME
from HISDB_SESSION s
join pg_catalog.pg_stat_activity a on a.pid = s.BACKEND_PID
  and (a.backend_start = s.BACKEND_START or a.backend_start is null);
)SQL";

// One unit of schema work; its name and version are what HISDB_SCHEMA records, and a step runs
// again only when its version exceeds the recorded one.
struct Step {
    QString name;
    int version;
    QString sql;
    bool script = false;  // function library or routines: created in schema hisdb
};

// Modules that must come after the function library's scripts rather than with the other modules;
// see serverSteps.
bool isLateModule(const QString &name)
{
    return name == QLatin1String("hisdb.views") || name == QLatin1String("hisdb.sessions");
}

// Every step of the server schema in the order it runs.
bool serverSteps(std::vector<Step> *steps, QString *error)
{
    // Modules keep the order serverSchemaModules gives; a module without server SQL stops the
    // whole list before any step can run.
    std::vector<Step> early, late;
    for (const SchemaModule &m : serverSchemaModules()) {
        if (m.sql.isEmpty()) {
            if (error)
                *error = QStringLiteral("schema module %1 has no server form").arg(m.name);
            return false;
        }
        (isLateModule(m.name) ? late : early).push_back({m.name, m.version, m.sql});
    }
    std::vector<ServerScript> scripts = serverScripts();
    // Sorting by name makes script order independent of the order in which files register them;
    // stable_sort keeps registration order among scripts that share a name.
    std::stable_sort(scripts.begin(), scripts.end(),
                     [](const ServerScript &a, const ServerScript &b) { return a.name < b.name; });
    *steps = early;
    // Resulting order: early modules, Functions scripts, hisdb.views and hisdb.sessions, then
    // Routines scripts, so views and routines are created after the function library.
    for (const ServerScript &s : scripts)
        if (s.stage == ServerScript::Functions)
            steps->push_back({s.name, s.version, s.sql, true});
    steps->insert(steps->end(), late.begin(), late.end());
    for (const ServerScript &s : scripts)
        if (s.stage == ServerScript::Routines)
            steps->push_back({s.name, s.version, s.sql, true});
    return true;
}

int appliedVersion(PGconn *conn, const QString &name)
{
    bool ok = false;
    const QString v = serverValue(conn, QStringLiteral("select VERSION from HISDB_SCHEMA where NAME = $1"), {name}, &ok);
    // Gives -1 when there is no row or the query fails, so such a step counts as not applied; a
    // version text that is not a number reads as 0.
    return ok && !v.isEmpty() ? v.toInt() : -1;
}

}  // namespace

bool isServerUri(const QString &name)
{
    return name.startsWith(QLatin1String("postgresql://")) || name.startsWith(QLatin1String("postgres://"));
}

// A function-local static is built on first use, so registration objects constructed during static
// initialisation in any file can append to it whatever order the files are initialised in.
std::vector<ServerScript> &serverScripts()
{
    static std::vector<ServerScript> scripts;
    return scripts;
}

ServerScriptRegistration::ServerScriptRegistration(ServerScript script)
{
    serverScripts().push_back(std::move(script));
}

// Same modules in the same order as schemaModules, each with its SQL turned into server DDL, and a
// server-only hisdb.sessions module appended last.
std::vector<SchemaModule> serverSchemaModules()
{
    std::vector<SchemaModule> out;
    for (const SchemaModule &m : schemaModules()) {
        SchemaModule s{m.name, m.version, {}};
        // hisdb.lights gets hand-written SQL because serverDdl refuses triggers.
        if (m.name == QLatin1String("hisdb.lights"))
            s.sql = QString::fromUtf8(kServerLights);
        else
            s.sql = serverDdl(m.sql);
        out.push_back(s);
    }
    // Raising this version makes createServerSchema run kServerSessions again on databases that
    // recorded a lower one.
    out.push_back({QStringLiteral("hisdb.sessions"), 2, QString::fromUtf8(kServerSessions)});
    return out;
}

bool execServer(PGconn *conn, const QString &sql, QString *error)
{
    PGresult *r = PQexec(conn, sql.toUtf8().constData());
    const ExecStatusType st = PQresultStatus(r);
    // An empty query string counts as success here, unlike in serverValue and serverQuery.
    const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY;
    if (!ok && error)
        *error = pgMessage(conn, r);
    PQclear(r);
    return ok;
}

QString serverValue(PGconn *conn, const QString &sql, const QStringList &params, bool *ok, QString *error)
{
    // All UTF-8 copies are made before any pointer is taken, and bytes lives until PQexecParams
    // has read them. A null QString is sent as SQL NULL, an empty one as an empty string.
    QByteArrayList bytes;
    std::vector<const char *> values;
    for (const QString &p : params)
        bytes << p.toUtf8();
    for (int i = 0; i < params.size(); ++i)
        values.push_back(params[i].isNull() ? nullptr : bytes[i].constData());
    // Parameters go as text with their types left for the server to infer; the result is asked for
    // in text format (last argument 0).
    PGresult *r = PQexecParams(conn, sql.toUtf8().constData(), int(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    const ExecStatusType st = PQresultStatus(r);
    const bool good = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    QString v;
    // Only the first column of the first row is read; NULL, no rows, no columns and an error all
    // give an empty string, so callers that must tell these apart pass ok.
    if (good && st == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0 && !PQgetisnull(r, 0, 0))
        v = QString::fromUtf8(PQgetvalue(r, 0, 0));
    if (!good && error)
        *error = pgMessage(conn, r);
    if (ok)
        *ok = good;
    PQclear(r);
    return v;
}

bool serverQuery(PGconn *conn, const QString &sql, ServerResult *result, QString *error)
{
    PGresult *r = PQexec(conn, sql.toUtf8().constData());
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        if (error)
            *error = pgMessage(conn, r);
        PQclear(r);
        return false;
    }
    *result = ServerResult();
    if (st == PGRES_TUPLES_OK) {
        // Column names are upper-cased; a NULL value reads as an empty string, which is what
        // PQgetvalue returns for it.
        for (int j = 0; j < PQnfields(r); ++j)
            result->columns << QString::fromUtf8(PQfname(r, j)).toUpper();
        for (int i = 0; i < PQntuples(r); ++i) {
            QStringList row;
            for (int j = 0; j < PQnfields(r); ++j)
                row << QString::fromUtf8(PQgetvalue(r, i, j));
            result->rows << row;
        }
    } else {
        // For a command that returns no rows, changed holds the affected-row count; PQcmdTuples
        // gives an empty string for commands that report none, and toInt turns that into 0.
        result->changed = QString::fromLatin1(PQcmdTuples(r)).toInt();
    }
    PQclear(r);
    return true;
}

PGconn *openServer(const QString &uri, QString *error)
{
    // PQconnectdb returns a connection object even when it fails, so PQfinish is needed on that
    // path too.
    PGconn *conn = PQconnectdb(uri.toUtf8().constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        if (error)
            *error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        PQfinish(conn);
        return nullptr;
    }
    QString err;
    // Every string crosses as UTF-8, so the client encoding is fixed first; the search path is
    // then set for this session, and a fixed clock from fixedNow is carried into each new
    // connection. Any failure closes the connection and returns null.
    if (PQsetClientEncoding(conn, "UTF8") != 0
        || !execServer(conn, QStringLiteral("set search_path = %1").arg(QLatin1String(kSearchPath)), &err)
        || (!fixedNow().isEmpty() && !setFixedNow(conn, fixedNow(), &err))) {
        if (error)
            *error = err.isEmpty() ? QString::fromUtf8(PQerrorMessage(conn)).trimmed() : err;
        PQfinish(conn);
        return nullptr;
    }
    return conn;
}

void closeServer(PGconn *conn)
{
    if (!conn)
        return;
    // A transaction left open would swallow the session delete, and an aborted one would reject
    // it, so it is rolled back first.
    if (PQtransactionStatus(conn) != PQTRANS_IDLE)
        execServer(conn, QStringLiteral("rollback"), nullptr);
    unregisterSession(conn);
    PQfinish(conn);
}

bool createServerSchema(PGconn *conn, QString *error)
{
    // Rolls back any step transaction still open and restores the notice level before reporting;
    // what names the stage and err holds the server's text.
    auto fail = [&](const QString &what, const QString &err) {
        execServer(conn, QStringLiteral("rollback"), nullptr);
        execServer(conn, QStringLiteral("reset client_min_messages"), nullptr);
        if (error)
            *error = what.isEmpty() ? err : QStringLiteral("%1: %2").arg(what, err);
        return false;
    };
    std::vector<Step> steps;
    QString err;
    if (!serverSteps(&steps, &err))
        return fail({}, err);
    // "already exists, skipping" notices are expected on a second run
    execServer(conn, QStringLiteral("set client_min_messages = warning"), nullptr);
    bool ok = false;
    // The database name is needed for alter database, which takes an identifier, not a parameter;
    // double quotes inside it are doubled so it can be quoted.
    const QString db = serverValue(conn, QStringLiteral("select current_database()"), {}, &ok, &err);
    if (!ok)
        return fail({}, err);
    // alter database sets the search path for later connections and set search_path for this one;
    // HISDB_SCHEMA is created in public by name as the version ledger.
    if (!execServer(conn,
                    QStringLiteral("create extension if not exists orafce; create schema if not exists hisdb; "
                                   "alter database \"%1\" set search_path = %2; set search_path = %2; "
                                   "create table if not exists public.HISDB_SCHEMA (NAME text primary key, VERSION bigint not null)")
                        .arg(QString(db).replace(QLatin1Char('"'), QStringLiteral("\"\"")), QLatin1String(kSearchPath)),
                    &err))
        return fail(QStringLiteral("preparing the database"), err);
    for (const Step &s : steps) {
        // Steps already at or above their version are skipped, so a second run applies only new or
        // raised steps.
        if (appliedVersion(conn, s.name) >= s.version)
            continue;
        // tables and views go to public, the scripts' objects to hisdb
        const QString path = s.script ? QLatin1String(kSearchPath) : QStringLiteral("public, hisdb, pg_catalog");
        // Each step, its ledger row and the commit share one transaction. set local ends with it,
        // and a failing step leaves no version row, so it is tried again next time. Example: a
        // module at version 3 with 2 recorded runs; one with 3 recorded is skipped.
        if (!execServer(conn, QStringLiteral("begin; set local search_path = ") + path, &err)
            || !execServer(conn, s.sql, &err))
            return fail(QStringLiteral("schema module ") + s.name, err);
        serverValue(conn,
                    QStringLiteral("insert into HISDB_SCHEMA(NAME, VERSION) values ($1, $2) "
                                   "on conflict (NAME) do update set VERSION = excluded.VERSION"),
                    {s.name, QString::number(s.version)}, &ok, &err);
        if (!ok || !execServer(conn, QStringLiteral("commit"), &err))
            return fail(QStringLiteral("schema module ") + s.name, err);
    }
    execServer(conn, QStringLiteral("reset client_min_messages"), nullptr);
    return true;
}

bool hasServerSchema(PGconn *conn)
{
    // Checked first, so a database without the ledger is answered without querying a missing
    // table.
    if (serverValue(conn, QStringLiteral("select to_regclass('public.hisdb_schema') is not null")) != QLatin1String("t"))
        return false;
    std::vector<Step> steps;
    if (!serverSteps(&steps, nullptr))
        return false;
    // Any step below its version means the schema is incomplete or out of date, and
    // createServerSchema would have work to do.
    for (const Step &s : steps)
        if (appliedVersion(conn, s.name) < s.version)
            return false;
    return true;
}

bool registerSession(PGconn *conn, const QString &terminal, const QString &program, QString *error)
{
    if (!conn)
        return false;
    bool ok = false;
    // Removes this backend's earlier row along with every row whose backend is no longer in
    // pg_stat_activity, or is there with another start time because the pid was reused.
    serverValue(conn,
                QStringLiteral("delete from HISDB_SESSION s where s.BACKEND_PID = pg_backend_pid() or not exists "
                               "(select 1 from pg_catalog.pg_stat_activity a where a.pid = s.BACKEND_PID "
                               "and (a.backend_start = s.BACKEND_START or a.backend_start is null))"),
                {}, &ok, error);
    if (!ok)
        return false;
    // Inserted through a select on pg_stat_activity, so the row carries this backend's start time,
    // which tells it apart later from a backend that reuses the pid.
    serverValue(conn,
                QStringLiteral("insert into HISDB_SESSION(TERMINAL, PROGRAM, HOSTNM, PID000, CONNID, LOGON0, BACKEND_PID, "
                               "BACKEND_START) select $1, $2, $3, $4::bigint, pg_backend_pid()::text, $5, pg_backend_pid(), "
                               "a.backend_start from pg_catalog.pg_stat_activity a where a.pid = pg_backend_pid()"),
                {terminal, program, localHostName(), QString::number(::getpid()), nowText()}, &ok, error);
    if (!ok)
        return false;
    // The third argument false sets it for the whole session, not just the current transaction.
    serverValue(conn, QStringLiteral("select pg_catalog.set_config('application_name', $1, false)"), {program}, &ok, error);
    return ok;
}

void unregisterSession(PGconn *conn)
{
    // Skipped on a broken connection, where the delete could not run; rows of dead backends are
    // removed by the next registerSession.
    if (conn && PQstatus(conn) == CONNECTION_OK)
        serverValue(conn, QStringLiteral("delete from HISDB_SESSION where BACKEND_PID = pg_backend_pid()"));
}

bool setFixedNow(PGconn *conn, const QString &isoDateTime, QString *error)
{
    bool ok = false;
    // A null QString would go to the server as SQL NULL, so it is passed as an empty string
    // instead.
    serverValue(conn, QStringLiteral("select pg_catalog.set_config('hisdb.fixed_now', $1, false)"),
                {isoDateTime.isNull() ? QStringLiteral("") : isoDateTime}, &ok, error);
    return ok;
}

bool resyncServerIdentities(PGconn *conn, QString *error)
{
    // For each identity column in public, sets the sequence so the next generated value follows
    // the data. is_called is true when rows exist, giving max + 1 (max 41 gives 42), and false on
    // an empty table, giving 1.
    return execServer(conn, QStringLiteral(R"SQL(
do $$
declare r record;
begin
  for r in select c.table_name t, c.column_name c from information_schema.columns c
           where c.table_schema = 'public' and c.is_identity = 'YES' loop
    execute format('select pg_catalog.setval(pg_catalog.pg_get_serial_sequence(%L, %L), '
                   'coalesce((select max(%I) from %I), 1), (select max(%I) from %I) is not null)',
                   r.t, r.c, r.c, r.t, r.c, r.t);
  end loop;
end
$$)SQL"),
                      error);
}

}  // namespace hisdb
