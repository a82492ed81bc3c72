// The fixture hospital on the throwaway server cluster for the routine
// tests, a fresh copy per test, and plain libpq connections to it.
#pragma once

#include "PgCluster.h"

#include <QString>
#include <QStringList>
#include <libpq-fe.h>
#include <ostream>

QT_BEGIN_NAMESPACE
// readable QString values in test failure messages
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace servertest {

// One answer of a statement: its first value as text ("" for NULL or no
// row), or the error the server raised.
struct Answer {
    bool ok = false;
    QString text;
    QString error;
};

class PgConn {
public:
    explicit PgConn(const QString &uri);
    ~PgConn();
    PgConn(const PgConn &) = delete;
    PgConn &operator=(const PgConn &) = delete;
    bool connected() const;
    QString error() const;
    // Runs one statement with text binds ($1..$n); an empty bind is NULL,
    // as in Oracle, unless keepEmpty.
    Answer query(const QString &sql, const QStringList &binds = {}, bool keepEmpty = false) const;
    // Runs a script of statements (no binds); the error text when it fails.
    QString exec(const QString &script) const;
    PGconn *handle() const { return m_conn; }

private:
    PGconn *m_conn = nullptr;
};

// The fixture hospital on the server (createServerSchema, seedFixture), made
// once per test binary as a template; "" and a message in problem when it
// cannot be made.
QString fixtureTemplate(QString *problem);

// A fresh database made from a template database (search_path and the
// fixed clock set on it, since a copy does not take them over).
QString createFromTemplate(const QString &templateUri, const QString &fixedNow, QString *problem);

}  // namespace servertest
