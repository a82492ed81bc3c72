// Reading through the host's connection. Every statement is finalized as soon
// as its rows are read, and nothing here begins, commits or rolls back: the
// caller's transaction state is left exactly as it was.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

struct sqlite3;

namespace frpt {

// One result row: column name (upper case) -> text value (NULL reads as "").
using Row = QHash<QString, QString>;

class Db {
public:
    explicit Db(sqlite3 *db) : m_db(db) {}

    // Runs one select with positional text binds (?1, ?2, ...). False with an
    // error text on failure.
    bool select(const char *sql, const QStringList &binds, QVector<Row> *rows);
    // First row, or an empty row (found() false) when there is none.
    Row first(const char *sql, const QStringList &binds, bool *found = nullptr);
    QString value(const char *sql, const QStringList &binds);

    QString error() const { return m_error; }

private:
    sqlite3 *m_db;
    QString m_error;
};

}  // namespace frpt
