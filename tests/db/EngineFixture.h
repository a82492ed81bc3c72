// Oracle statements run on both engines: an SQLite file opened as the host
// opens it (the adapter translates), and, when PostgreSQL is installed, a
// fresh server database where the statement is translated for the server
// and run through libpq with the same binds. Results read back as text the
// same way on both: values joined by '|', rows by ';', NULL as <null>,
// numbers without trailing zeros.
#pragma once

#include "OraTranslator.h"
#include "PgCluster.h"
#include "test_db_support.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <libpq-fe.h>

// The column types of the server database's tables (information_schema).
class PgColumnTypes final : public oradb::ColumnTypes {
public:
    // Keeps only the connection pointer. PgSide owns the connection and creates this object after
    // connecting, so the pointer has to stay valid for every lookup.
    explicit PgColumnTypes(PGconn *c) : m_conn(c) {}
    // Maps the server's information_schema data_type name onto the adapter's coarse classes. An
    // empty answer (no single matching row) is Computed. text, character and character varying are
    // Text, and bytea is Other. Every other name counts as Number, including integer, numeric and
    // timestamp types.
    oradb::ColumnType of(const QString &table, const QString &column) const override
    {
        const QString t = type(table, column);
        if (t.isEmpty())
            return oradb::ColumnType::Computed;
        if (t == QLatin1String("text") || t.startsWith(QLatin1String("character")))
            return oradb::ColumnType::Text;
        if (t == QLatin1String("bytea"))
            return oradb::ColumnType::Other;
        return oradb::ColumnType::Number;
    }
    // Only the three integer widths count. A numeric column, such as T_REG.JE0000 after serverDdl,
    // is Number but not integer.
    bool isInteger(const QString &table, const QString &column) const override
    {
        const QString t = type(table, column);
        return t == QLatin1String("bigint") || t == QLatin1String("integer") || t == QLatin1String("smallint");
    }

private:
    // Looks up one column's data_type in schema public with both names lower-cased, because the
    // server stores unquoted identifiers in lower case. T_REG and GHH000 are looked up as t_reg
    // and ghh000. The names go in as bound text parameters rather than being spliced into the SQL.
    QString type(const QString &table, const QString &column) const
    {
        const QByteArray t = table.toLower().toUtf8(), c = column.toLower().toUtf8();
        const char *values[] = {t.constData(), c.constData()};
        PGresult *r = PQexecParams(m_conn,
                                   "select data_type from information_schema.columns "
                                   "where table_schema = 'public' and table_name = $1 and column_name = $2",
                                   2, nullptr, values, nullptr, nullptr, 0);
        QString v;
        // Anything other than a successful query with exactly one row leaves v empty, which of()
        // reads as Computed.
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
            v = QString::fromUtf8(PQgetvalue(r, 0, 0));
        PQclear(r);
        return v;
    }
    PGconn *m_conn;
};

// The minimal Oracle-compatible functions the server cases call, in schema
// hisdb ahead of pg_catalog, as the hospital database has them.
inline const char *pgLibraryStandIns()
{
    // Dates travel as text in 'YYYY-MM-DD HH24:MI:SS'. ora_sysdate returns the session setting
    // hisdb.fixed_now when it is set and not empty, else the local time; that is how the tests pin
    // the clock. Day fractions are rounded to whole seconds, so sysdate + 1/24 adds 3600 seconds,
    // and text minus text gives days (36 hours is 1.5). ora_concat and ora_trim turn an empty
    // result into NULL, greatest/least give NULL when any argument is NULL, and text comparisons
    // use the C collation. ora_nextval creates its sequence on first use, and dual is filled only
    // when empty.
    return R"SQL(
create schema if not exists hisdb;
create or replace function hisdb.to_number(v text) returns numeric language plpgsql immutable as $$
begin
  return v::numeric;
exception when invalid_text_representation then
  raise exception 'ORA-01722: invalid number';
end $$;
create or replace function hisdb.ora_sysdate() returns text language sql stable as $$
  select coalesce(nullif(current_setting('hisdb.fixed_now', true), ''), to_char(localtimestamp, 'YYYY-MM-DD HH24:MI:SS')) $$;
create or replace function hisdb.ora_date_add(a text, b numeric) returns text language sql immutable as $$
  select to_char(a::timestamp + make_interval(secs => round(b * 86400)), 'YYYY-MM-DD HH24:MI:SS') $$;
create or replace function hisdb.ora_date_add(a numeric, b text) returns text language sql immutable as $$
  select hisdb.ora_date_add(b, a) $$;
create or replace function hisdb.ora_date_add(a numeric, b numeric) returns numeric language sql immutable as $$
  select a + b $$;
create or replace function hisdb.ora_date_sub(a text, b numeric) returns text language sql immutable as $$
  select to_char(a::timestamp - make_interval(secs => round(b * 86400)), 'YYYY-MM-DD HH24:MI:SS') $$;
create or replace function hisdb.ora_date_sub(a text, b text) returns numeric language sql immutable as $$
  select extract(epoch from (a::timestamp - b::timestamp)) / 86400 $$;
create or replace function hisdb.ora_date_sub(a numeric, b numeric) returns numeric language sql immutable as $$
  select a - b $$;
create or replace function hisdb.trunc(a text) returns text language sql immutable as $$
  select to_char(date_trunc('day', a::timestamp), 'YYYY-MM-DD HH24:MI:SS') $$;
create or replace function hisdb.to_date(a text, f text) returns text language sql immutable as $$
  select to_char(to_timestamp(a, f), 'YYYY-MM-DD HH24:MI:SS') $$;
create or replace function hisdb.ora_concat(variadic a text[]) returns text language sql immutable as $$
  select nullif(array_to_string(a, ''), '') $$;
create or replace function hisdb.nvl(a text, b text) returns text language sql immutable as $$
  select coalesce(a, b) $$;
create or replace function hisdb.nvl(a numeric, b numeric) returns numeric language sql immutable as $$
  select coalesce(a, b) $$;
create or replace function hisdb.ora_nextval(n text) returns bigint language plpgsql as $$
begin
  execute format('create sequence if not exists %I', lower(n));
  return nextval(lower(n));
end $$;
create or replace function hisdb.to_char(a numeric) returns text language sql immutable as $$
  select trim_scale(a)::text $$;
create or replace function hisdb.to_char(a text) returns text language sql immutable as $$ select a $$;
create or replace function hisdb.to_char(a text, f text) returns text language sql immutable as $$
  select pg_catalog.to_char(a::timestamp, f) $$;
create or replace function hisdb.wm_concat_step(a text, b text) returns text language sql immutable as $$
  select case when b is null then a when a is null then b else a || ',' || b end $$;
create or replace aggregate hisdb.wm_concat(text) (sfunc = hisdb.wm_concat_step, stype = text);
create or replace function hisdb.ora_currval(n text) returns bigint language sql as $$ select currval(lower(n)) $$;
create or replace function hisdb.ora_trim(s text) returns text language sql immutable as $$
  select nullif(pg_catalog.btrim(s, ' '), '') $$;
create or replace function hisdb.ora_greatest(variadic v numeric[]) returns numeric language sql immutable as $$
  select case when array_position(v, null) is null then (select max(x) from unnest(v) x) end $$;
create or replace function hisdb.ora_greatest(variadic v text[]) returns text language sql immutable as $$
  select case when array_position(v, null) is null then (select max(x collate "C") from unnest(v) x) end $$;
create or replace function hisdb.ora_least(variadic v numeric[]) returns numeric language sql immutable as $$
  select case when array_position(v, null) is null then (select min(x) from unnest(v) x) end $$;
create or replace function hisdb.ora_least(variadic v text[]) returns text language sql immutable as $$
  select case when array_position(v, null) is null then (select min(x collate "C") from unnest(v) x) end $$;
create table if not exists public.dual (dummy text);
insert into public.dual select 'X' where not exists (select 1 from public.dual);
)SQL";
}

// Table DDL written once: SQLite's "integer" is the server's "bigint".
inline QString serverDdl(QString ddl)
{
    // Plain text replacement that needs the leading blank: 'ID integer primary key' becomes 'ID
    // bigint primary key' and 'YPJE00 real' becomes 'YPJE00 numeric'. A type name that follows
    // anything other than a space is not rewritten.
    return ddl.replace(QStringLiteral(" integer"), QStringLiteral(" bigint")).replace(QStringLiteral(" real"), QStringLiteral(" numeric"));
}

// The server half of a two-engine case: one throwaway database per object, one libpq connection to
// it, and a PgColumnTypes that reads that database's catalog for the translator. open() must
// succeed before exec, ddl or run are called.
class PgSide {
public:
    // Opens a fresh server database with the stand-ins; false (and why) when
    // it cannot.
    bool open(QString *why)
    {
        // An empty URI means the shared cluster could not hand out a database, and its problem()
        // text becomes the reason. m_uri is stored before the check so the destructor knows
        // whether there is a database to drop.
        PgCluster &pg = PgCluster::shared();
        m_uri = pg.createDatabase();
        if (m_uri.isEmpty()) {
            *why = pg.problem();
            return false;
        }
        m_conn = PQconnectdb(m_uri.toUtf8().constData());
        // A failed connect still leaves m_conn set, so the destructor finishes it.
        if (PQstatus(m_conn) != CONNECTION_OK) {
            *why = QString::fromUtf8(PQerrorMessage(m_conn));
            return false;
        }
        const QString db = QString::fromUtf8(PQdb(m_conn));
        exec(pgLibraryStandIns());
        exec(QStringLiteral("alter database \"%1\" set search_path = hisdb, public, pg_catalog").arg(db).toUtf8());
        exec("set search_path = hisdb, public, pg_catalog");
        // Created last, after the path is set; run() hands it to the translator for every
        // statement.
        m_types = std::make_unique<PgColumnTypes>(m_conn);
        return true;
    }
    // The connection is closed before the database is dropped, because the server refuses to drop
    // a database that still has a session.
    ~PgSide()
    {
        if (m_conn)
            PQfinish(m_conn);
        if (!m_uri.isEmpty())
            PgCluster::shared().dropDatabase(m_uri);
    }

    // Runs one or more statements as a single simple query, and either success status is accepted.
    // On failure the message is recorded as a test failure together with the SQL and also
    // returned, but the caller keeps going.
    QString exec(const QByteArray &sql)
    {
        PGresult *r = PQexec(m_conn, sql.constData());
        QString err;
        if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
            err = QString::fromUtf8(PQresultErrorMessage(r));
        PQclear(r);
        EXPECT_TRUE(err.isEmpty()) << err.toStdString() << "\n" << sql.constData();
        return err;
    }

    // Tables and rows (SQLite DDL; integer becomes bigint) in schema public.
    void ddl(const QString &sqliteDdl)
    {
        // SET LOCAL inside the transaction puts new tables in public rather than in hisdb, which
        // is first on the session's path, and the path reverts at COMMIT. The DDL's own semicolons
        // separate its statements within the same simple query.
        exec("begin; set local search_path = public, pg_catalog; " + serverDdl(sqliteDdl).toUtf8() + "; commit");
    }

    // Translates for the server and runs; rows as text, or "ERROR: ...".
    QString run(const QString &oracleSql, const oradb::Params &params = {}, QString *serverSql = nullptr)
    {
        oradb::Translation t;
        try {
            t = oradb::translateOracle(oracleSql, oradb::Dialect::Postgres, m_types.get());
        } catch (const oradb::DbError &e) {
            return QStringLiteral("ERROR: ") + e.message();
        }
        if (serverSql)
            *serverSql = QString::fromUtf8(t.sql);
        std::vector<QByteArray> values;
        std::vector<const char *> ptrs;
        // t.binds lists bind names in placeholder order, so a name used twice is filled twice.
        // Names match case-insensitively and the last matching param wins: {{"W","3"}} fills both
        // :w and :W with "3".
        for (const QString &b : t.binds) {
            QVariant v;
            for (const auto &p : params)
                if (p.first.compare(b, Qt::CaseInsensitive) == 0)
                    v = p.second;
            // A missing param and an empty value both give an empty string. It is sent as a null
            // pointer, which libpq passes as SQL NULL, matching Oracle's rule that empty text is
            // NULL.
            const QString s = v.toString();
            values.push_back(s.toUtf8());
            ptrs.push_back(s.isEmpty() ? nullptr : values.back().constData());
        }
        // Pointers are taken again after the loop because push_back can move the QByteArrays to
        // new storage, leaving earlier constData() pointers dangling. Only entries that are not
        // NULL are refreshed.
        for (size_t k = 0; k < ptrs.size(); ++k)
            if (ptrs[k])
                ptrs[k] = values[k].constData();
        // With no parameter types given and text format used, the server infers each parameter's
        // type from the translated SQL, and results come back as text.
        PGresult *r = PQexecParams(m_conn, t.sql.constData(), static_cast<int>(ptrs.size()), nullptr, ptrs.data(),
                                   nullptr, nullptr, 0);
        QString out;
        if (PQresultStatus(r) == PGRES_TUPLES_OK) {
            QStringList rows;
            for (int i = 0; i < PQntuples(r); ++i) {
                QStringList cells;
                for (int j = 0; j < PQnfields(r); ++j) {
                    if (PQgetisnull(r, i, j)) {
                        cells << QStringLiteral("<null>");
                        continue;
                    }
                    QString v = QString::fromUtf8(PQgetvalue(r, i, j));
                    // 1700 is the OID of the server's numeric type. Only values with a decimal
                    // point are trimmed: '2.500' becomes '2.5' and '3.000' becomes '3', while
                    // '100' is left alone.
                    if (PQftype(r, j) == 1700 && v.contains(QLatin1Char('.'))) {  // numeric
                        while (v.endsWith(QLatin1Char('0')))
                            v.chop(1);
                        if (v.endsWith(QLatin1Char('.')))
                            v.chop(1);
                    }
                    cells << v;
                }
                rows << cells.join(QLatin1Char('|'));
            }
            out = rows.join(QLatin1Char(';'));
        } else if (PQresultStatus(r) == PGRES_COMMAND_OK) {
            // For a changing statement the text is the affected-row count, e.g. '1' for an update
            // of one row. Statements without a count give an empty string.
            out = QString::fromUtf8(PQcmdTuples(r));
        } else {
            out = QStringLiteral("ERROR: ") + QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
        }
        PQclear(r);
        return out;
    }

    PGconn *conn() const { return m_conn; }

private:
    QString m_uri;
    PGconn *m_conn = nullptr;
    std::unique_ptr<PgColumnTypes> m_types;
};

// The SQLite side: the adapter on a temporary file.
class SqliteSide {
public:
    // attachSqlite works on the handle of the fixture's temporary file; every statement on this
    // side goes through the adapter object.
    SqliteSide() { conn = oradb::attachSqlite(db.db()); }
    QString run(const QString &oracleSql, const oradb::Params &params = {})
    {
        try {
            // rowsText renders the rows in the same '|' and ';' form that PgSide::run produces.
            return rowsText(conn->select(oracleSql, params));
        } catch (const oradb::DbError &e) {
            return QStringLiteral("ERROR: ") + e.message();
        }
    }
    // Declared before conn, so it is built first and destroyed last, after the adapter that uses
    // its handle.
    TempDb db;
    std::unique_ptr<oradb::Connection> conn;
};


// One case of a two-engine table. expected: the rows, or "ERROR: " plus a
// part of the message. serverToo: false when the case needs a library
// function the server stand-ins above do not have.
struct EngineCase {
    // The Oracle statement, run unchanged on both engines.
    const char *sql;
    const char *expected;
    // Bind values by name, empty by default.
    oradb::Params params = {};
    bool serverToo = true;
};

// An expected value starting with 'ERROR: ' matches by part: the result must start with the same
// prefix and contain the rest. So 'ERROR: ORA-01722' accepts any error text that mentions
// ORA-01722. Anything else must match exactly, including an empty string for no rows.
inline void expectResult(const QString &got, const char *expected)
{
    const QString want = QString::fromUtf8(expected);
    if (want.startsWith(QLatin1String("ERROR: ")))
        EXPECT_TRUE(got.startsWith(QLatin1String("ERROR: ")) && got.contains(want.mid(7))) << got.toStdString();
    else
        EXPECT_EQ(got.toStdString(), want.toStdString());
}
