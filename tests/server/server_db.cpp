/*
 * Wraps a libpq connection for the server tests and builds the hospital fixture databases they run
 * against. PgConn runs either one statement with text binds, reduced to its first value or its
 * primary error message, or a whole script, reduced to an error text. fixtureTemplate creates the
 * hospital database with its schema and seed data once per process and caches the outcome.
 * createFromTemplate clones that database under a new numbered name and sets the search path and
 * fixed clock on the clone.
 */
#include "server_db.h"

#include "hisdb/seed.h"
#include "hisdb/server.h"

#include <QVector>

namespace servertest {

PgConn::PgConn(const QString &uri) : m_conn(PQconnectdb(uri.toUtf8().constData()))
{
    // An empty processor drops every server notice, so none is printed to the test output.
    PQsetNoticeProcessor(m_conn, [](void *, const char *) {}, nullptr);  // "does not exist, skipping" and the like
}

PgConn::~PgConn() { PQfinish(m_conn); }

bool PgConn::connected() const { return PQstatus(m_conn) == CONNECTION_OK; }

QString PgConn::error() const { return QString::fromUtf8(PQerrorMessage(m_conn)); }

Answer PgConn::query(const QString &sql, const QStringList &binds, bool keepEmpty) const
{
    QVector<QByteArray> values;
    QVector<const char *> pointers;
    for (const QString &b : binds)
        values.append(b.isNull() ? QByteArray() : b.toUtf8());
    // A bind goes out as SQL NULL when its QString is null, or when it is empty and keepEmpty is
    // false; "" becomes NULL but keeps its text with keepEmpty.
    for (int i = 0; i < values.size(); ++i)
        pointers.append(binds[i].isNull() || (values[i].isEmpty() && !keepEmpty) ? nullptr : values[i].constData());
    // No parameter types are passed, so the server infers each bind's type from where it is used,
    // and text result format is asked for.
    PGresult *r = PQexecParams(m_conn, sql.toUtf8().constData(), pointers.size(), nullptr, pointers.data(), nullptr, nullptr, 0);
    Answer a;
    const ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
        a.ok = true;
        // Only row 0, column 0 is read: no row or a NULL leaves text as "".
        if (st == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0))
            a.text = QString::fromUtf8(PQgetvalue(r, 0, 0));
    } else {
        // Only the primary message is kept, without severity prefix or detail lines.
        a.error = QString::fromUtf8(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY));
    }
    PQclear(r);
    return a;
}

QString PgConn::exec(const QString &script) const
{
    // PQexec may run several semicolon-separated statements and reports the status of the last
    // one, or of the one that failed.
    PGresult *r = PQexec(m_conn, script.toUtf8().constData());
    const ExecStatusType st = PQresultStatus(r);
    // An empty script counts as success, as does any statement that returns no rows.
    const QString e = (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY)
                          ? QString()
                          : QString::fromUtf8(PQresultErrorMessage(r));
    PQclear(r);
    return e;
}

QString fixtureTemplate(QString *problem)
{
    // The outcome is cached in statics, so a failure is not retried on later calls; they get ""
    // and the same message.
    static QString uri, why;
    static bool made = false;
    if (!made) {
        made = true;
        uri = PgCluster::shared().createDatabase(QStringLiteral("hospital"));
        why = PgCluster::shared().problem();
        PGconn *c = uri.isEmpty() ? nullptr : hisdb::openServer(uri, &why);
        // The short-circuit order stops at the first failing step, which leaves its message in
        // why.
        if (!c || !hisdb::createServerSchema(c, &why) || !hisdb::seedFixture(c, &why))
            uri.clear();
        if (c)
            hisdb::closeServer(c);
    }
    *problem = why;
    return uri;
}

QString createFromTemplate(const QString &templateUri, const QString &fixedNow, QString *problem)
{
    PgCluster &pg = PgCluster::shared();
    static int counter = 0;
    // The database name is the last path segment before any query string: "…/hospital_1?x=y" gives
    // "hospital_1", and the first copy is "hospital_1_c1".
    const QString templateName = templateUri.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('/'), -1);
    const QString name = QStringLiteral("%1_c%2").arg(templateName).arg(++counter);
    PgConn admin(pg.uri());
    QString e = admin.exec(QStringLiteral("create database \"%1\" template \"%2\"").arg(name, templateName));
    // Settings are applied only after the create succeeded; either error is returned through
    // problem.
    if (e.isEmpty())
        e = admin.exec(QStringLiteral("alter database \"%1\" set search_path = hisdb, public, pg_catalog; "
                                      "alter database \"%1\" set hisdb.fixed_now = '%2'")
                           .arg(name, fixedNow));
    if (!e.isEmpty()) {
        *problem = e;
        return {};
    }
    return pg.uri(name);
}

}  // namespace servertest
