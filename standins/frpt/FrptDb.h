// Reading through the host's connection, the embedded engine's or the
// server's (the handle tells which). Every statement is finished as soon as
// its rows are read, and nothing here begins, commits or rolls back: the
// caller's transaction state is left exactly as it was.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include "HostDb.h"

namespace frpt {

// One result row: column name (upper case) -> text value (NULL reads as "").
using Row = QHash<QString, QString>;

class Db {
public:
    explicit Db(void *handle) : m_db(handle) {}

    // Runs one select with positional text binds (?1, ?2, ...). False with an
    // error text on failure.
    bool select(const char *sql, const QStringList &binds, QVector<Row> *rows);
    // First row, or an empty row (found() false) when there is none.
    Row first(const char *sql, const QStringList &binds, bool *found = nullptr);
    QString value(const char *sql, const QStringList &binds);

    QString error() const { return m_db.error(); }

private:
    standin::HostDb m_db;
};

}  // namespace frpt
