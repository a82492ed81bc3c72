// The hospital database on the server engine (PostgreSQL 15 with orafce).
//
// One definition of the hospital's tables, indexes, views and sequences
// serves both engines: the embedded engine runs the schema modules of
// hisdb.h as they stand; serverSchemaModules() derives the server's DDL from
// the same text (types: integer -> bigint, numeric/real -> numeric, text ->
// text, blob -> bytea, a column without a type -> text; an integer primary
// key -> bigint identity; the local-time column default -> the server's
// local time as "yyyy-MM-dd HH:mm:ss" text; ifnull/group_concat/instr in
// views -> coalesce/string_agg/strpos). Only what cannot be said once is
// written per engine: the RCACCEPT trigger and the session view V$session.
//
// Layout on the server:
//   * tables, views and sequences in schema public; unquoted names, so the
//     server folds them to lower case ("YF_CFDL00" is yf_cfdl00);
//   * the Oracle-compatible function library and the SF_/SP_ routines in
//     schema hisdb (registered through serverScripts() below);
//   * the database's search_path is "hisdb, public, pg_catalog": our
//     functions win over built-ins of the same name and signature.
//
// Sequences are the server's own sequences (not the embedded engine's
// HISDB_SEQUENCE table, which does not exist on the server): a sequence of
// the embedded table's row NAME/VALUE is "create sequence NAME start with
// VALUE + 1" (the table holds the last value handed out). They are not
// transactional, as Oracle's are not, and never serialise two stations.
// ora_nextval('SEQ') is nextval(lower('SEQ')), ora_currval('SEQ') is
// currval(lower('SEQ')); a sequence the schema does not list is created on
// first use starting at 1, as the embedded engine does.
//
// Host sessions: HISDB_SESSION has, on the server, two more columns,
// BACKEND_PID and BACKEND_START, the registering connection's backend
// (pg_backend_pid() and its pg_stat_activity.backend_start). V$session
// (SID, TERMINAL, PROGRAM, MACHINE, PROCESS, LOGON_TIME, as on the embedded
// engine) joins the rows with pg_stat_activity, so a connection that has
// ended no longer counts. Stations connect as one role (or a role with
// pg_read_all_stats), so that each sees the others' backend_start; a
// backend whose start the server hides counts by its pid alone.
//
// The clock: the server's sysdate reads the session setting
// "hisdb.fixed_now" ("yyyy-MM-dd HH:mm:ss") when it is set, else the local
// time. openServer() sets it from hisdb::setFixedNow() when that is fixed;
// setFixedNow(conn, ...) sets it on one connection.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "hisdb/hisdb.h"

struct pg_conn;
typedef struct pg_conn PGconn;

namespace hisdb {

// Whether a database name is a server URI ("postgresql://..." or
// "postgres://...") rather than a file.
bool isServerUri(const QString &name);

// Connects to the server: client_encoding UTF8, search_path
// "hisdb, public, pg_catalog" for this session, the fixed clock when one is
// set. Returns nullptr and fills error on failure.
PGconn *openServer(const QString &uri, QString *error);
// Ends the session (its V$session row goes with it) and closes it.
void closeServer(PGconn *conn);

// Runs a script of statements (simple query protocol; several statements
// separated by ';' run as one implicit transaction unless the script says
// otherwise).
bool execServer(PGconn *conn, const QString &sql, QString *error);
// Runs one statement with text parameters ($1, $2, ...; a null QString is
// SQL NULL) and returns the first column of the first row (empty when
// none). ok (when given) tells whether it ran.
QString serverValue(PGconn *conn, const QString &sql, const QStringList &params = {}, bool *ok = nullptr,
                    QString *error = nullptr);

// Runs one statement (server SQL, no parameters). A query fills columns
// (upper case, as Oracle names unquoted columns) and rows (text; a null is
// an empty text); any other statement sets changed to the rows it changed.
struct ServerResult {
    QStringList columns;
    QList<QStringList> rows;
    int changed = 0;
};
bool serverQuery(PGconn *conn, const QString &sql, ServerResult *result, QString *error);

// A script the server schema runs after its tables: the function library
// (stage Functions, before the views, which may call it) and the stored
// routines (stage Routines, after everything else). Each is recorded in
// HISDB_SCHEMA under its name and re-run when its version grows, so it must
// be idempotent (create or replace). Within a stage scripts run in name
// order. A file registers its scripts at load time:
//     static const hisdb::ServerScriptRegistration reg({"hisdb.functions.dates", 1,
//         hisdb::ServerScript::Functions, R"SQL(...)SQL"});
// A script runs with search_path "hisdb, public, pg_catalog", so what it
// creates without a schema name lands in hisdb; the schema modules run with
// public first.
// (every file under hisdb/src/server/ is linked whole, so such a
// registration is never dropped by the linker).
struct ServerScript {
    enum Stage { Functions, Routines };
    QString name;
    int version = 1;
    Stage stage = Functions;
    QString sql;
};
std::vector<ServerScript> &serverScripts();
struct ServerScriptRegistration {
    explicit ServerScriptRegistration(ServerScript script);
};

// The server's schema modules derived from schemaModules() (same names and
// versions; the server-only session module added). The DDL generator is
// exposed for tests and the tool.
std::vector<SchemaModule> serverSchemaModules();
QString serverDdl(const QString &neutralDdl, QString *error = nullptr);

// Creates or brings up to date the hospital schema on the connection's
// database: the orafce extension, schema hisdb, the database's search_path,
// tables, indexes and sequences, the function library, the views, the
// session view, then the routines. Each module runs in its own transaction.
bool createServerSchema(PGconn *conn, QString *error);
// Whether every module and script is applied at its version.
bool hasServerSchema(PGconn *conn);

// Registers this connection as a host session (see above). Replaces an
// earlier registration of the same backend and drops rows whose backend has
// ended. Also names the connection (application_name = program).
bool registerSession(PGconn *conn, const QString &terminal, const QString &program, QString *error = nullptr);
void unregisterSession(PGconn *conn);

// Sets (or, with an empty text, clears) the connection's fixed clock.
bool setFixedNow(PGconn *conn, const QString &isoDateTime, QString *error = nullptr);

// Sets every identity column's next value above the rows the table holds
// (after rows were written with explicit ids, as the seeds do).
bool resyncServerIdentities(PGconn *conn, QString *error);

}  // namespace hisdb
