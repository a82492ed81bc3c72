// The hospital database's own objects on the server engine (PostgreSQL):
// the Oracle-compatible function library (schema "hisdb": nvl, decode,
// to_char, the GBK byte functions, ora_sysdate, ...) and the stored
// functions SF_... and procedures SP_... as PL/pgSQL (schema "public").
//
// Each script is one text of several statements, run in order by one
// simple-query call (PQexec). The library needs no tables; the routines
// are applied after the tables and sequences. All scripts can be run again
// (create or replace).
//
// The hospital database reads them through its search_path
// "hisdb, public, pg_catalog": the library's functions win over built-ins
// of the same name and signature. The clock reads the session setting
// hisdb.fixed_now when set ("yyyy-MM-dd HH:mm:ss"), else the local time;
// sys_context('USERENV','TERMINAL') reads the setting hisdb.terminal, else
// the connection's application_name.
//
// Procedures keep the embedded engine's protocol: sp_x(p json) returns
// json, input {"NAME": "text"|null, ...} or {"args": [...]}, output
// {"out": {...}, "commit": true|false}; a failure raises an error. A call
// that refuses (PZXCGBZ other than "1", or a message output) leaves nothing
// written, and the queue entries a procedure moves are locked first
// (select ... for update), so two stations reaching one prescription wait
// for each other, while other prescriptions go on.
#pragma once

#include <QStringList>

namespace hisdb {
namespace server {

QStringList functionLibraryScripts();
QStringList routineScripts();

}  // namespace server
}  // namespace hisdb
