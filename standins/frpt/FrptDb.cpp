#include "FrptDb.h"

#include <sqlite3.h>

namespace frpt {

bool Db::select(const char *sql, const QStringList &binds, QVector<Row> *rows)
{
    rows->clear();
    if (!m_db) {
        m_error = QStringLiteral("没有数据库连接");
        return false;
    }
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) {
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(st);
        return false;
    }
    for (int i = 0; i < binds.size(); ++i) {
        const QByteArray utf8 = binds.at(i).toUtf8();
        sqlite3_bind_text(st, i + 1, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }
    const int columns = sqlite3_column_count(st);
    QStringList names;
    for (int c = 0; c < columns; ++c)
        names << QString::fromUtf8(sqlite3_column_name(st, c)).toUpper();
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        Row row;
        for (int c = 0; c < columns; ++c) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
            row.insert(names.at(c), text ? QString::fromUtf8(text) : QString());
        }
        rows->append(row);
    }
    if (rc != SQLITE_DONE) {
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(st);
        return false;
    }
    sqlite3_finalize(st);
    return true;
}

Row Db::first(const char *sql, const QStringList &binds, bool *found)
{
    QVector<Row> rows;
    const bool ok = select(sql, binds, &rows) && !rows.isEmpty();
    if (found)
        *found = ok;
    return ok ? rows.first() : Row();
}

QString Db::value(const char *sql, const QStringList &binds)
{
    QVector<Row> rows;
    if (!select(sql, binds, &rows) || rows.isEmpty() || rows.first().isEmpty())
        return QString();
    // the only column of the statement
    return rows.first().begin().value();
}

}  // namespace frpt
