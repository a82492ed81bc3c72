// The module's connection to the hospital database.
//
// Forms speak Oracle SQL; an adapter runs it on the connection the host
// handed over. Only this interface is visible to the rest of the module, so
// a server database can be added later without touching a form.
#pragma once

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QVector>
#include <memory>
#include <stdexcept>

struct sqlite3;

namespace oradb {

// A database error: the message the database gave, ready to show.
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString &message, int code = 0, const QString &state = QString())
        : std::runtime_error(message.toStdString()), m_message(message), m_code(code), m_state(state) {}
    QString message() const { return m_message; }
    int code() const { return m_code; }
    // The server's SQLSTATE ("23505", "40P01", ...); empty on the embedded engine.
    QString state() const { return m_state; }

private:
    QString m_message;
    int m_code;
    QString m_state;
};

// Named bind values (name without the colon, matched ignoring letter case).
// Values are passed as text the way the forms pass them; an empty or null
// text binds NULL, as Oracle treats '' as NULL.
using Params = QVector<QPair<QString, QVariant>>;

// The type of a result column as the schema declares it. Computed: the
// database declares none (an expression, a literal, rownum); its values
// tell, read over all rows.
enum class ColumnType { Computed, Text, Number, Other };

// The type a declared column type names: numbers for INT, NUM, DEC, REAL,
// FLOA, DOUB; text for CHAR, CLOB, TEXT, DATE; other for BLOB, RAW;
// Computed for an empty declaration.
ColumnType declaredType(const QString &declared);

// The rows of one statement. Values are null QVariant, qlonglong, double,
// QString or QByteArray (blobs).
struct ResultSet {
    QStringList columns;                 // names as the statement gives them
    QVector<ColumnType> types;           // per column; empty when built by hand
    QVector<QVector<QVariant>> rows;
    int columnIndex(const QString &name) const;  // ignoring letter case; -1 if none
    // The declared type of a column (Computed when unknown).
    ColumnType columnType(int column) const
    {
        return column >= 0 && column < types.size() ? types[column] : ColumnType::Computed;
    }
};

class Connection {
public:
    virtual ~Connection() = default;

    // Runs one statement and returns its rows (none for DML). Oracle's
    // transaction model: a changing statement opens a transaction that stays
    // open until "commit" or "rollback" (also accepted as statement text).
    virtual ResultSet select(const QString &sql, const Params &params = {}) = 0;

    // Runs one statement (DML, "commit", "Rollback", a PL/SQL block that only
    // calls a procedure, ...) and returns the number of rows changed.
    virtual int execute(const QString &sql, const Params &params = {}) = 0;

    // Calls a stored procedure with named inputs; returns its named outputs.
    virtual QVariantMap callProcedure(const QString &name, const Params &inputs) = 0;

    virtual void commit() = 0;
    virtual void rollback() = 0;
    virtual bool inTransaction() const = 0;

    // The declared type of a column of a table or view of the schema
    // (Computed when there is no such column). The translator asks it where
    // a comparison's meaning depends on whether a column holds text or
    // numbers. Answers are kept per connection.
    virtual ColumnType columnType(const QString &table, const QString &column) = 0;

    // The raw handle the host passed: the sqlite3* itself, or the address of
    // its HisServerDatabase record (HisDatabase.h) for the server.
    virtual void *nativeHandle() const = 0;
};

// Attaches to a connection the host opened. The connection is not owned.
std::unique_ptr<Connection> attachSqlite(sqlite3 *handle);

// Attaches to the host's server connection: record is the host's
// HisServerDatabase (HisDatabase.h), which must outlive the connection. The
// libpq connection is used as it is; the adapter prepares statements under
// names of its own and leaves the connection outside pipeline mode between
// calls, so the host can go on using it.
std::unique_ptr<Connection> attachPostgres(void *record);

// Attaches to a handle as hosts pass it (HisDatabase.h): an sqlite3* or a
// HisServerDatabase record.
std::unique_ptr<Connection> attach(void *handle);

// A value as the forms read it as text: numbers as Oracle prints them
// ("2" not "2.0", "0.5"), null as empty text.
QString valueText(const QVariant &value);

}  // namespace oradb
