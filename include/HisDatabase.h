/*
 * The database handle passed to ShowDLLNormalForm (and on to the outside
 * libraries that receive the host's connection).
 *
 * Two engines are accepted, told apart by the handle itself:
 *
 * 1. The embedded engine: the handle is an open sqlite3* connection to the
 *    hospital database file, opened by the host with the hospital database
 *    library (which registers the database's own SQL functions, sequences
 *    and stored procedures on it). Hosts built before the server engine
 *    existed pass this and keep working unchanged.
 *
 * 2. The hospital's server (PostgreSQL): the handle points at a
 *    HisServerDatabase record whose first field is HIS_SERVER_DATABASE_TAG
 *    and which holds the host's open libpq connection (PGconn*). The record
 *    must stay valid while the module is loaded. The tag is a value no
 *    object address can take on the platforms the module runs on (it is not
 *    a canonical 64-bit address), and the first field of an sqlite3
 *    connection is a pointer, so the two can never be confused.
 *
 * The module attaches to the connection and never opens or closes it.
 *
 * Stored procedures (both engines) take one argument, a JSON object of the
 * named input parameters (names in upper case, values text or null), or
 * {"args": [...]} with the inputs by position, and return a JSON object:
 *     {"out": {"PZXCGBZ": "1", "PTSXX00": "...", ...}, "commit": true|false}
 * "commit" true asks the caller to commit the transaction right after the
 * call (the procedure's PCOMMIT = "Y"). A procedure that fails raises an SQL
 * error and leaves nothing of its work behind.
 */
#ifndef HIS_DATABASE_H
#define HIS_DATABASE_H

#include <stdint.h>

struct sqlite3;
struct pg_conn;

/* The embedded handle, as hosts have always declared it. */
typedef struct sqlite3 *HisDatabaseHandle;

#define HIS_SERVER_DATABASE_TAG 0x8D3A5EC0DB5E7A61ULL

typedef struct HisServerDatabase {
    uint64_t tag;             /* HIS_SERVER_DATABASE_TAG */
    struct pg_conn *conn;     /* the host's open libpq connection */
} HisServerDatabase;

/* Makes the record for a server connection. */
static inline HisServerDatabase HisServerDatabaseFor(struct pg_conn *conn)
{
    HisServerDatabase d;
    d.tag = HIS_SERVER_DATABASE_TAG;
    d.conn = conn;
    return d;
}

/* The server record a handle points at, or 0 when it is an sqlite3*. */
static inline const HisServerDatabase *HisDatabaseServer(const void *handle)
{
    const HisServerDatabase *d = (const HisServerDatabase *)handle;
    return d && d->tag == HIS_SERVER_DATABASE_TAG ? d : 0;
}

/* The sqlite3* a handle is, or 0 when it names a server connection. */
static inline struct sqlite3 *HisDatabaseEmbedded(void *handle)
{
    return handle && !HisDatabaseServer(handle) ? (struct sqlite3 *)handle : 0;
}

#endif
