/*
 * Runs SQL against either engine behind a host database handle. The constructor keeps exactly one
 * of m_pg or m_sqlite. run prepares, binds and steps the statement on that engine and converts
 * every result cell to null, qlonglong, double, QString or QByteArray. Each run resets m_error and
 * m_constraint and then sets them again on failure. value and nextval are built on run, and
 * beginUnit/endUnit pair up through control to open and close a transaction or a savepoint.
 */
#include "HostDb.h"

#include "HisDatabase.h"

#include <cstdlib>
#include <libpq-fe.h>
#include <sqlite3.h>

namespace standin {

namespace {

// Type oids of the server's built-in number and byte types.
constexpr Oid kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701, kNumeric = 1700;

// A SQL NULL becomes an invalid QVariant. Integer types are parsed from text. Numeric and float
// values without a '.' and of at most 18 characters come back as integers, so "42" gives 42 but
// "42.50" gives 42.5. Every type not listed is returned as UTF-8 text.
QVariant serverValue(const PGresult *r, int row, int col)
{
    if (PQgetisnull(r, row, col))
        return QVariant();
    const char *p = PQgetvalue(r, row, col);
    const int n = PQgetlength(r, row, col);
    switch (PQftype(r, col)) {
    case kInt2:
    case kInt4:
    case kInt8:
        return QVariant(static_cast<qlonglong>(std::strtoll(p, nullptr, 10)));
    case kNumeric:
    case kFloat4:
    case kFloat8: {
        const double d = std::strtod(p, nullptr);
        if (!QByteArray(p, n).contains('.') && n <= 18)
            return QVariant(static_cast<qlonglong>(std::strtoll(p, nullptr, 10)));
        return QVariant(d);
    }
    case kBytea: {
        size_t len = 0;
        // Bytea arrives escaped in text format. The unescaped copy is freed with PQfreemem once it
        // has been copied into the QByteArray.
        unsigned char *bytes = PQunescapeBytea(reinterpret_cast<const unsigned char *>(p), &len);
        QByteArray b(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(len));
        PQfreemem(bytes);
        return QVariant(b);
    }
    default:
        return QVariant(QString::fromUtf8(p, n));
    }
}

// 17 significant digits let a double survive the trip through text, so 0.1 is sent as
// 0.10000000000000001. Byte arrays pass through unchanged, and everything else uses its string
// form in UTF-8.
QByteArray bindText(const QVariant &v)
{
    if (v.typeId() == QMetaType::Double)
        return QByteArray::number(v.toDouble(), 'g', 17);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return v.toString().toUtf8();
}

}  // namespace

// If the handle yields a server record, its connection is used; otherwise the embedded handle is
// taken. A handle giving neither leaves isValid false.
HostDb::HostDb(void *handle)
{
    if (const HisServerDatabase *d = HisDatabaseServer(handle))
        m_pg = d->conn;
    else
        m_sqlite = HisDatabaseEmbedded(handle);
}

// Scans the SQL byte by byte. Text inside single or double quotes is copied unchanged, so a '?'
// inside a literal is left alone. Numbered binds keep their number, and a bare '?' takes one more
// than the highest number seen so far: "?, ?3, ?" becomes "$1, $3, $4".
QByteArray HostDb::serverText(const QString &sql)
{
    const QByteArray in = sql.toUtf8();
    QByteArray out;
    out.reserve(in.size() + 8);
    int next = 0;
    char quote = 0;
    for (int i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (quote) {
            out += c;
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
            continue;
        }
        if (c != '?') {
            out += c;
            continue;
        }
        int j = i + 1;
        while (j < in.size() && in[j] >= '0' && in[j] <= '9')
            ++j;
        const int number = j > i + 1 ? in.mid(i + 1, j - i - 1).toInt() : ++next;
        if (number > next)
            next = number;
        out += '$' + QByteArray::number(number);
        i = j - 1;
    }
    return out;
}

bool HostDb::run(const QString &sql, const QVariantList &binds, DbRows *rows)
{
    m_error.clear();
    m_constraint = false;
    if (rows) {
        rows->columns.clear();
        rows->rows.clear();
    }
    if (m_sqlite) {
        sqlite3_stmt *st = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_sqlite, text.constData(), int(text.size()), &st, nullptr) != SQLITE_OK) {
            m_error = QString::fromUtf8(sqlite3_errmsg(m_sqlite));
            sqlite3_finalize(st);
            return false;
        }
        // Bind positions start at 1. Text is bound with SQLITE_TRANSIENT because t is destroyed at
        // the end of this block, so sqlite must keep its own copy.
        for (int i = 0; i < binds.size(); ++i) {
            const QVariant &v = binds[i];
            if (v.isNull())
                sqlite3_bind_null(st, i + 1);
            else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
                sqlite3_bind_int64(st, i + 1, v.toLongLong());
            else if (v.typeId() == QMetaType::Double)
                sqlite3_bind_double(st, i + 1, v.toDouble());
            else {
                const QByteArray t = bindText(v);
                sqlite3_bind_text(st, i + 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
            }
        }
        // Column names are read right after prepare, so callers get them even when the statement
        // returns no rows.
        const int cols = sqlite3_column_count(st);
        if (rows)
            for (int c = 0; c < cols; ++c)
                rows->columns << QString::fromUtf8(sqlite3_column_name(st, c));
        int rc;
        // When no DbRows is given, the statement is still stepped to completion, so writes take
        // effect.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (!rows)
                continue;
            QVector<QVariant> row;
            for (int c = 0; c < cols; ++c) {
                switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER:
                    row << QVariant(static_cast<qlonglong>(sqlite3_column_int64(st, c)));
                    break;
                case SQLITE_FLOAT:
                    row << QVariant(sqlite3_column_double(st, c));
                    break;
                case SQLITE_BLOB:
                    row << QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(st, c)),
                                               sqlite3_column_bytes(st, c)));
                    break;
                case SQLITE_NULL:
                    row << QVariant();
                    break;
                default:
                    row << QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, c))));
                }
            }
            rows->rows << row;
        }
        if (rc != SQLITE_DONE) {
            m_error = QString::fromUtf8(sqlite3_errmsg(m_sqlite));
            // Masking the extended code down to its low byte gives the primary sqlite code, so
            // every kind of constraint failure counts.
            m_constraint = (sqlite3_extended_errcode(m_sqlite) & 0xff) == SQLITE_CONSTRAINT;
        }
        sqlite3_finalize(st);
        return rc == SQLITE_DONE;
    }
    if (!m_pg) {
        m_error = QStringLiteral("没有数据库连接");
        return false;
    }
    // Inside the caller's transaction a failing statement must not abort
    // it: the statement runs in a savepoint of its own.
    const bool nested = PQtransactionStatus(m_pg) == PQTRANS_INTRANS;
    if (nested)
        PQclear(PQexec(m_pg, "SAVEPOINT standin_statement"));
    // These arrays stay alive until PQexecParams returns. A null pointer entry binds NULL.
    std::vector<QByteArray> values(size_t(binds.size()));
    std::vector<const char *> pointers(size_t(binds.size()), nullptr);
    std::vector<int> lengths(size_t(binds.size()), 0), formats(size_t(binds.size()), 0);
    for (int i = 0; i < binds.size(); ++i) {
        if (binds[i].isNull())
            continue;
        values[i] = bindText(binds[i]);
        if (values[i].isEmpty())
            continue;  // the hospital's server takes '' as NULL, as Oracle does
        pointers[i] = values[i].constData();
        lengths[i] = int(values[i].size());
        // Byte arrays are sent in binary format (1); all other values are sent as text (0).
        formats[i] = binds[i].typeId() == QMetaType::QByteArray ? 1 : 0;
    }
    const QByteArray text = serverText(sql);
    // With no parameter types given, the server infers each type from context. The final 0 asks
    // for results in text format, which serverValue expects.
    PGresult *r = PQexecParams(m_pg, text.constData(), binds.size(), nullptr, pointers.data(), lengths.data(),
                               formats.data(), 0);
    const ExecStatusType status = PQresultStatus(r);
    const bool ok = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
    if (!ok) {
        const char *primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        m_constraint = state && state[0] == '2' && state[1] == '3';  // integrity constraint violation
        m_error = QString::fromUtf8(primary ? primary : PQerrorMessage(m_pg)).trimmed();
    } else if (rows) {
        for (int c = 0; c < PQnfields(r); ++c)
            rows->columns << QString::fromUtf8(PQfname(r, c));
        for (int row = 0; row < PQntuples(r); ++row) {
            QVector<QVariant> values;
            for (int c = 0; c < PQnfields(r); ++c)
                values << serverValue(r, row, c);
            rows->rows << values;
        }
    }
    PQclear(r);
    if (nested)
        PQclear(PQexec(m_pg, ok ? "RELEASE SAVEPOINT standin_statement"
                                : "ROLLBACK TO SAVEPOINT standin_statement; RELEASE SAVEPOINT standin_statement"));
    return ok;
}

QVariant HostDb::value(const QString &sql, const QVariantList &binds)
{
    DbRows rows;
    if (!run(sql, binds, &rows) || rows.rows.isEmpty() || rows.rows.first().isEmpty())
        return QVariant();
    return rows.rows.first().first();
}

qint64 HostDb::nextval(const QString &sequence)
{
    // the embedded database keeps its sequences behind a function of its own
    const QVariant v = value(m_pg ? QStringLiteral("select nextval(?1)") : QStringLiteral("select ora_nextval(?1)"),
                             {sequence});
    // A null result converts to 0, so any failure reads as 0.
    return v.toLongLong();
}

bool HostDb::control(const char *sql)
{
    if (m_sqlite) {
        if (sqlite3_exec(m_sqlite, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
            return true;
        m_error = QString::fromUtf8(sqlite3_errmsg(m_sqlite));
        return false;
    }
    if (!m_pg)
        return false;
    PGresult *r = PQexec(m_pg, sql);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok)
        m_error = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
    PQclear(r);
    return ok;
}

bool HostDb::beginUnit()
{
    m_error.clear();
    // A transaction of its own is started only on the server when the connection is idle. The
    // embedded engine always uses the savepoint, as does a server already inside a transaction.
    m_ownTransaction = m_pg && PQtransactionStatus(m_pg) == PQTRANS_IDLE;
    return control(m_ownTransaction ? "BEGIN" : "SAVEPOINT standin_unit");
}

void HostDb::endUnit(bool keep)
{
    // The error from the work itself is saved so that it takes precedence over any error from the
    // commit or rollback commands. If the work had none, an error from ending the unit stays
    // visible.
    const QString error = m_error;
    if (m_ownTransaction) {
        control(keep ? "COMMIT" : "ROLLBACK");
    } else {
        if (!keep)
            control("ROLLBACK TO standin_unit");
        control("RELEASE standin_unit");
    }
    m_ownTransaction = false;
    if (!error.isEmpty())
        m_error = error;
}

}  // namespace standin
