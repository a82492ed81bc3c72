// The host's database connection as a stand-in library receives it
// (HisDatabase.h): the embedded sqlite3* or a HisServerDatabase record. The
// library learns the engine from the handle and runs its statements through
// this reader and writer on either.
//
// Statements are written once, with positional binds ?1, ?2 ... (or bare ?),
// in SQL both engines take. Nothing here begins, commits or rolls back on its
// own, except a unit of work the library asks for (beginUnit/endUnit), which
// nests in the caller's transaction when one is open.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

struct sqlite3;
struct pg_conn;

namespace standin {

struct DbRows {
    QStringList columns;                // as the statement names them
    QVector<QVector<QVariant>> rows;    // null, qlonglong, double, QString or QByteArray
};

class HostDb {
public:
    explicit HostDb(void *handle);

    bool isValid() const { return m_sqlite || m_pg; }
    bool isServer() const { return m_pg != nullptr; }
    sqlite3 *embedded() const { return m_sqlite; }
    pg_conn *server() const { return m_pg; }

    // Runs one statement. Binds: null binds NULL, integers bind numbers,
    // anything else its text (on the server an empty text binds NULL, as
    // Oracle takes it). Inside the caller's transaction on the server a
    // failing statement undoes only itself. False with error() on failure.
    bool run(const QString &sql, const QVariantList &binds = {}, DbRows *rows = nullptr);
    // The first value of the first row; null when there is none or on failure.
    QVariant value(const QString &sql, const QVariantList &binds = {});
    // The next number of a sequence of the hospital database (0 on failure).
    qint64 nextval(const QString &sequence);

    // A unit of work that is kept whole or not at all: a savepoint inside
    // the caller's transaction, else a transaction of its own.
    bool beginUnit();
    void endUnit(bool keep);

    QString error() const { return m_error; }
    // The last failure broke a constraint (a unique key another writer took).
    bool constraintBroken() const { return m_constraint; }

    // The SQL with ?N / ? binds written as $N for the server.
    static QByteArray serverText(const QString &sql);

private:
    bool control(const char *sql);  // a transaction command, run as it stands

    sqlite3 *m_sqlite = nullptr;
    pg_conn *m_pg = nullptr;
    QString m_error;
    bool m_ownTransaction = false;
    bool m_constraint = false;
};

}  // namespace standin
