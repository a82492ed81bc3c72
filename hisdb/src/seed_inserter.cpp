/*
 * Loads seed rows into either a server database over libpq or an embedded SQLite database, inside
 * one transaction that begin opens and finish commits or rolls back. On the server path, row only
 * buffers each table's rows as COPY text. Those rows are sent in bulk when the table's column list
 * changes, before exec or value, and at finish. On the embedded path, each row is inserted at once
 * through a prepared statement cached per table and column list. Errors gather in m_error, and
 * finish rolls back if one was recorded.
 */
#include "seed_inserter.h"

#include "hisdb/hisdb.h"
#include "hisdb/server.h"
#include "routine_support.h"

#include <libpq-fe.h>
#include <sqlite3.h>

namespace hisdb {

namespace {

// A value in COPY's text format.
void appendCopyValue(QByteArray &out, const QVariant &v)
{
    // \N is COPY's marker for a null field.
    if (v.isNull()) {
        out += "\\N";
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        out += QByteArray::number(v.toLongLong());
        return;
    case QMetaType::Double:
        // as the embedded engine shows a stored number: 15, 0.5, 12.35
        out += QByteArray::number(v.toDouble(), 'g', 15);
        return;
    default:
        break;
    }
    // Other types go out as UTF-8 text. Backslash, tab, newline and carriage return are escaped so
    // that a value like "a<tab>b" stays one field and does not split the row.
    const QByteArray t = v.toString().toUtf8();
    for (char c : t) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
}

}  // namespace

// Only the embedded path fills this cache.
Inserter::~Inserter()
{
    for (sqlite3_stmt *st : std::as_const(m_cache))
        sqlite3_finalize(st);
}

bool Inserter::run(const QString &sql)
{
    QString err;
    const bool good = m_pg ? execServer(m_pg, sql, &err) : execScript(m_db, sql, &err);
    // Only the first failure message is kept, so later follow-on errors don't hide the cause.
    if (!good && m_error.isEmpty())
        m_error = err;
    return good;
}

bool Inserter::begin(const std::vector<const char *> &tables)
{
    // On the embedded engine, "begin immediate" takes the write lock before any delete runs.
    if (!run(m_pg ? QStringLiteral("begin") : QStringLiteral("begin immediate")))
        return false;
    QString sql;
    for (const char *t : tables)
        sql += QStringLiteral("delete from %1;").arg(QLatin1String(t));
    // emptied tables number their rows from 1 again, as the embedded engine does
    QString err;
    // run stores its own errors; err only carries a failure from the identity resync.
    if (!run(sql) || (m_pg && !resyncServerIdentities(m_pg, &err))) {
        if (m_error.isEmpty())
            m_error = err;
        run(QStringLiteral("rollback"));
        return false;
    }
    return true;
}

bool Inserter::finish(QString *error)
{
    // Buffered COPY data must reach the server before identities are resynced and the transaction
    // commits.
    flush();
    // ids written by the seed: the server's identity columns continue after them
    if (ok() && m_pg) {
        QString err;
        if (!resyncServerIdentities(m_pg, &err))
            m_error = err;
    }
    if (!ok() || !run(QStringLiteral("commit"))) {
        if (error)
            *error = m_error;
        // The rollback bypasses run so that its outcome cannot replace the error already reported.
        QString ignored;
        m_pg ? execServer(m_pg, QStringLiteral("rollback"), &ignored) : execScript(m_db, QStringLiteral("rollback"), &ignored);
        return false;
    }
    return true;
}

void Inserter::row(const char *table, const char *columns, Values values)
{
    if (!ok())
        return;
    if (m_pg) {
        const QString t = QString::fromLatin1(table);
        auto it = m_pending.find(t);
        if (it == m_pending.end()) {
            it = m_pending.insert(t, Pending{QString::fromLatin1(columns), {}, 0});
            // m_order keeps tables in first-use order, and flush sends them in that order.
            m_order << t;
        } else if (it->columns != QLatin1String(columns)) {
            // A COPY has one column list, so rows already buffered are sent under the old columns
            // first.
            flushTable(t, *it);
            it->columns = QString::fromLatin1(columns);
        }
        bool first = true;
        // Fields are joined by tabs and the row ends in a newline, e.g. (1, null, "x") becomes
        // "1<tab>\N<tab>x" plus newline.
        for (const QVariant &v : values) {
            if (!first)
                it->data += '\t';
            first = false;
            appendCopyValue(it->data, v);
        }
        it->data += '\n';
        ++it->rows;
        return;
    }
    // The key includes the columns, so one table inserted with two column lists gets two
    // statements.
    const QString key = QString::fromLatin1(table) + QLatin1Char('|') + QString::fromLatin1(columns);
    sqlite3_stmt *st = m_cache.value(key);
    if (!st) {
        QString marks;
        // One placeholder per value, e.g. three values give "?,?,?".
        for (size_t i = 0; i < values.size(); ++i)
            marks += i ? QStringLiteral(",?") : QStringLiteral("?");
        const QByteArray sql =
            QStringLiteral("insert into %1(%2) values(%3)").arg(QLatin1String(table), QLatin1String(columns), marks).toUtf8();
        if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &st, nullptr) != SQLITE_OK) {
            m_error = QStringLiteral("%1: %2").arg(QString::fromUtf8(sql), QString::fromUtf8(sqlite3_errmsg(m_db)));
            return;
        }
        m_cache.insert(key, st);
    }
    int i = 1;
    for (const QVariant &v : values)
        routines::bindValue(st, i++, v);
    if (sqlite3_step(st) != SQLITE_DONE)
        m_error = QStringLiteral("insert into %1: %2").arg(QLatin1String(table), QString::fromUtf8(sqlite3_errmsg(m_db)));
    // The reset lets the cached statement be stepped again for the next row, even after a failed
    // step.
    sqlite3_reset(st);
}

void Inserter::flushTable(const QString &table, Pending &p)
{
    // Tables with no buffered rows are skipped, as is everything once an error has been recorded.
    if (!p.rows || !ok())
        return;
    const QByteArray copy = QStringLiteral("copy %1(%2) from stdin").arg(table, p.columns).toUtf8();
    PGresult *r = PQexec(m_pg, copy.constData());
    const bool started = PQresultStatus(r) == PGRES_COPY_IN;
    if (!started)
        m_error = QStringLiteral("%1: %2").arg(QString::fromUtf8(copy), QString::fromUtf8(PQresultErrorMessage(r)).trimmed());
    PQclear(r);
    if (started) {
        if (PQputCopyData(m_pg, p.data.constData(), p.data.size()) != 1 || PQputCopyEnd(m_pg, nullptr) != 1)
            m_error = QStringLiteral("%1: %2").arg(QString::fromUtf8(copy), QString::fromUtf8(PQerrorMessage(m_pg)).trimmed());
        // Results are drained until none remain, so the connection can take the next command.
        while (PGresult *done = PQgetResult(m_pg)) {
            if (PQresultStatus(done) != PGRES_COMMAND_OK && m_error.isEmpty())
                m_error = QStringLiteral("%1: %2").arg(QString::fromUtf8(copy), QString::fromUtf8(PQresultErrorMessage(done)).trimmed());
            PQclear(done);
        }
    }
    // The buffer is emptied even when the COPY failed.
    p.data.clear();
    p.rows = 0;
}

void Inserter::flush()
{
    // The embedded path has nothing buffered, because row inserts immediately.
    if (!m_pg)
        return;
    for (const QString &t : std::as_const(m_order))
        flushTable(t, m_pending[t]);
}

void Inserter::exec(const QString &sql)
{
    if (!ok())
        return;
    // Flushing first lets the statement see every row added so far.
    flush();
    run(sql);
}

QString Inserter::value(const QString &sql)
{
    if (!ok())
        return {};
    flush();
    if (m_pg) {
        bool good = false;
        QString err;
        const QString v = serverValue(m_pg, sql, {}, &good, &err);
        if (!good)
            m_error = err;
        return v;
    }
    sqlite3_stmt *st = nullptr;
    QString v;
    if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
    } else if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
        v = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    return v;
}

}  // namespace hisdb
