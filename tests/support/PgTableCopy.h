// Copies tables (or the rows of views) of an embedded hospital database into
// a server database, as tables with the server's column types (integer →
// bigint, numeric/real → numeric, blob → bytea, else text), so a test can
// run one party on both engines over the same rows.
#pragma once

#include <QString>
#include <QStringList>
#include <libpq-fe.h>
#include <sqlite3.h>

inline bool copyTablesToServer(sqlite3 *from, PGconn *to, const QStringList &tables, QString *error)
{
    // Tables are copied in order. The first failure sets *error and returns false, and tables
    // already created stay on the server.
    for (const QString &table : tables) {
        sqlite3_stmt *st = nullptr;
        const QByteArray select = "select * from " + table.toUtf8();
        // The name is spliced in as is, so a view works the same as a table.
        if (sqlite3_prepare_v2(from, select.constData(), -1, &st, nullptr) != SQLITE_OK) {
            *error = table + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(from));
            sqlite3_finalize(st);
            return false;
        }
        const int cols = sqlite3_column_count(st);
        QStringList defs, marks;
        for (int c = 0; c < cols; ++c) {
            // The order of tests matters. For example, "BIGINT" becomes bigint, "DECIMAL(10,2)"
            // becomes numeric and "VARCHAR(20)" becomes text. An expression column with no
            // declared type also becomes text.
            const QString decl = QString::fromUtf8(sqlite3_column_decltype(st, c)).toUpper();
            const char *type = decl.contains(QLatin1String("INT")) ? "bigint"
                               : decl.contains(QLatin1String("BLOB")) ? "bytea"
                               : decl.contains(QLatin1String("NUM")) || decl.contains(QLatin1String("REAL"))
                                       || decl.contains(QLatin1String("DEC")) || decl.contains(QLatin1String("FLOA"))
                                   ? "numeric"
                                   : "text";
            defs << QString::fromUtf8(sqlite3_column_name(st, c)) + QLatin1Char(' ') + QLatin1String(type);
            marks << QStringLiteral("$%1").arg(c + 1);
        }
        const QByteArray create = QStringLiteral("create table %1(%2)").arg(table, defs.join(QStringLiteral(", "))).toUtf8();
        PGresult *r = PQexec(to, create.constData());
        const bool created = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!created)
            *error = QString::fromUtf8(PQresultErrorMessage(r));
        PQclear(r);
        const QByteArray insert = QStringLiteral("insert into %1 values (%2)").arg(table, marks.join(QLatin1Char(','))).toUtf8();
        // When the create failed, no rows are read. The statement is finalised and false returned
        // below.
        while (created && sqlite3_step(st) == SQLITE_ROW) {
            std::vector<QByteArray> values(cols);
            std::vector<const char *> ptrs(cols, nullptr);
            std::vector<int> lengths(cols, 0), formats(cols, 0);
            // A NULL column keeps a null pointer, which libpq sends as SQL NULL. A BLOB is sent in
            // binary format (1) so bytea receives raw bytes. Everything else goes as text for the
            // server to convert to the column's type.
            for (int c = 0; c < cols; ++c) {
                if (sqlite3_column_type(st, c) == SQLITE_NULL)
                    continue;
                if (sqlite3_column_type(st, c) == SQLITE_BLOB) {
                    values[c] = QByteArray(static_cast<const char *>(sqlite3_column_blob(st, c)), sqlite3_column_bytes(st, c));
                    formats[c] = 1;
                } else {
                    values[c] = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st, c)), sqlite3_column_bytes(st, c));
                }
                ptrs[c] = values[c].constData();
                lengths[c] = int(values[c].size());
            }
            r = PQexecParams(to, insert.constData(), cols, nullptr, ptrs.data(), lengths.data(), formats.data(), 0);
            const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            if (!ok)
                *error = table + QStringLiteral(": ") + QString::fromUtf8(PQresultErrorMessage(r));
            PQclear(r);
            if (!ok) {
                sqlite3_finalize(st);
                return false;
            }
        }
        sqlite3_finalize(st);
        if (!created)
            return false;
    }
    return true;
}
