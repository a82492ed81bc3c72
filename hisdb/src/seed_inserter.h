// Writing the seeds' rows to either engine.
//
// On the embedded engine each row goes through a cached prepared statement.
// On the server rows are gathered per table (in the order they come, so a
// table's rows keep their order) and sent with COPY; anything that reads or
// changes what was written (exec, value) sends the gathered rows first.
// SQL given to exec/value must mean the same on both engines.
#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <initializer_list>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct pg_conn;

namespace hisdb {

class Inserter {
public:
    using Values = std::initializer_list<QVariant>;

    explicit Inserter(sqlite3 *db) : m_db(db) {}
    explicit Inserter(pg_conn *conn) : m_pg(conn) {}
    ~Inserter();
    Inserter(const Inserter &) = delete;
    Inserter &operator=(const Inserter &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    bool server() const { return m_pg != nullptr; }

    // Opens the seed's transaction and empties the given tables.
    bool begin(const std::vector<const char *> &tables);
    // Sends what is gathered, commits (rolls back after an error).
    bool finish(QString *error);

    void row(const char *table, const char *columns, Values values);
    void exec(const QString &sql);
    // First column of the first row ("" when none).
    QString value(const QString &sql);

private:
    struct Pending {
        QString columns;
        QByteArray data;
        int rows = 0;
    };
    void flush();
    void flushTable(const QString &table, Pending &p);
    bool run(const QString &sql);

    sqlite3 *m_db = nullptr;
    pg_conn *m_pg = nullptr;
    QHash<QString, sqlite3_stmt *> m_cache;
    QHash<QString, Pending> m_pending;
    QStringList m_order;  // tables with gathered rows, first come first
    QString m_error;
};

}  // namespace hisdb
