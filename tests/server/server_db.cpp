#include "server_db.h"

#include "hisdb/server_routines.h"

#include <QRegularExpression>
#include <QVector>
#include <sqlite3.h>

namespace servertest {

PgConn::PgConn(const QString &uri) : m_conn(PQconnectdb(uri.toUtf8().constData()))
{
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
    for (int i = 0; i < values.size(); ++i)
        pointers.append(binds[i].isNull() || (values[i].isEmpty() && !keepEmpty) ? nullptr : values[i].constData());
    PGresult *r = PQexecParams(m_conn, sql.toUtf8().constData(), pointers.size(), nullptr, pointers.data(), nullptr, nullptr, 0);
    Answer a;
    const ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
        a.ok = true;
        if (st == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0))
            a.text = QString::fromUtf8(PQgetvalue(r, 0, 0));
    } else {
        a.error = QString::fromUtf8(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY));
    }
    PQclear(r);
    return a;
}

QString PgConn::exec(const QString &script) const
{
    PGresult *r = PQexec(m_conn, script.toUtf8().constData());
    const ExecStatusType st = PQresultStatus(r);
    const QString e = (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY)
                          ? QString()
                          : QString::fromUtf8(PQresultErrorMessage(r));
    PQclear(r);
    return e;
}

QString createLibraryDatabase(QString *problem)
{
    PgCluster &pg = PgCluster::shared();
    const QString uri = pg.createDatabase(QStringLiteral("routines"));
    if (uri.isEmpty()) {
        *problem = pg.problem();
        return {};
    }
    PgConn c(uri);
    if (!c.connected()) {
        *problem = c.error();
        return {};
    }
    QString e = c.exec(QStringLiteral("do $$ begin execute format('alter database %I set search_path = hisdb, public, pg_catalog', "
                                      "current_database()); end $$"));
    for (const QString &script : hisdb::server::functionLibraryScripts())
        if (e.isEmpty())
            e = c.exec(script);
    if (!e.isEmpty()) {
        *problem = e;
        return {};
    }
    return uri;
}

QString createFromTemplate(const QString &templateUri, const QString &fixedNow, QString *problem)
{
    PgCluster &pg = PgCluster::shared();
    static int counter = 0;
    const QString templateName = templateUri.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('/'), -1);
    const QString name = QStringLiteral("%1_c%2").arg(templateName).arg(++counter);
    PgConn admin(pg.uri());
    QString e = admin.exec(QStringLiteral("create database \"%1\" template \"%2\"").arg(name, templateName));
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

namespace {

QVector<QStringList> sqliteRows(sqlite3 *db, const QString &sql)
{
    QVector<QStringList> rows;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
        return rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        QStringList row;
        for (int c = 0; c < sqlite3_column_count(st); ++c)
        {
            QString value;  // null for NULL, empty but not null for ''
            if (sqlite3_column_type(st, c) != SQLITE_NULL) {
                value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, c)));
                if (value.isNull())
                    value = QStringLiteral("");
            }
            row << value;
        }
        rows.append(row);
    }
    sqlite3_finalize(st);
    return rows;
}

QString serverType(const QString &declared)
{
    const QString t = declared.toLower();
    if (t.contains(QLatin1String("int")))
        return QStringLiteral("bigint");
    if (t.contains(QLatin1String("real")) || t.contains(QLatin1String("num")) || t.contains(QLatin1String("dec"))
        || t.contains(QLatin1String("floa")) || t.contains(QLatin1String("doub")))
        return QStringLiteral("numeric");
    if (t.contains(QLatin1String("blob")))
        return QStringLiteral("bytea");
    return QStringLiteral("text");
}

}  // namespace

QString copyHospital(sqlite3 *from, const PgConn &to)
{
    const auto tables = sqliteRows(from, QStringLiteral("select name, sql from sqlite_master where type = 'table' and name not like 'sqlite%' "
                                                        "order by name"));
    QString ddl;
    QStringList identities;
    for (const QStringList &t : tables) {
        const QString &name = t[0];
        QStringList columns, keys;
        const auto info = sqliteRows(from, QStringLiteral("select name, type, dflt_value, pk from pragma_table_info('%1') order by cid").arg(name));
        // an integer primary key of one column numbers new rows itself, as SQLite's rowid does
        int keyColumns = 0;
        for (const QStringList &c : info)
            keyColumns += c[3].toInt() > 0 ? 1 : 0;
        bool autoincrement = false;
        for (const QStringList &c : info)
            autoincrement = autoincrement || (keyColumns == 1 && c[3] == QLatin1String("1") && c[1].compare(QLatin1String("integer"), Qt::CaseInsensitive) == 0);
        for (const QStringList &c : info) {
            QString col = c[0] + QLatin1Char(' ') + serverType(c[1]);
            const QString dflt = c[2];
            if (autoincrement && c[3] == QLatin1String("1")) {
                col += QStringLiteral(" generated by default as identity");
                identities << name + QLatin1Char('|') + c[0];
            } else if (QRegularExpression(QStringLiteral("^('[^']*'|-?[0-9.]+)$")).match(dflt).hasMatch()) {
                col += QStringLiteral(" default ") + dflt;
            } else if (dflt.contains(QLatin1String("'now'"))) {
                col += QStringLiteral(" default pg_catalog.to_char(localtimestamp, 'YYYY-MM-DD HH24:MI:SS')");
            }
            columns << col;
            if (c[3].toInt() > 0)
                keys << c[0];
        }
        if (!keys.isEmpty())
            columns << QStringLiteral("primary key (%1)").arg(keys.join(QLatin1Char(',')));
        ddl += QStringLiteral("create table %1 (%2);\n").arg(name, columns.join(QStringLiteral(", ")));
        for (const QStringList &ix : sqliteRows(from, QStringLiteral("select name from pragma_index_list('%1') where \"unique\" = 1 and origin <> 'pk'").arg(name))) {
            QStringList cols;
            for (const QStringList &c : sqliteRows(from, QStringLiteral("select name from pragma_index_info('%1') order by seqno").arg(ix[0])))
                cols << c[0];
            ddl += QStringLiteral("create unique index %1_%2 on %3(%4);\n").arg(name, QString::number(qHash(ix[0]) % 100000), name, cols.join(QLatin1Char(',')));
        }
    }
    if (const QString e = to.exec(ddl); !e.isEmpty())
        return e;
    if (const QString e = to.exec(QStringLiteral("begin")); !e.isEmpty())
        return e;
    for (const QStringList &t : tables) {
        const auto info = sqliteRows(from, QStringLiteral("select name from pragma_table_info('%1') order by cid").arg(t[0]));
        const auto types = sqliteRows(from, QStringLiteral("select type from pragma_table_info('%1') order by cid").arg(t[0]));
        QStringList names, params;
        for (int i = 0; i < info.size(); ++i) {
            names << info[i][0];
            // an empty text stays empty; in a number column it is NULL
            params << (serverType(types[i][0]) == QLatin1String("text") ? QStringLiteral("$%1").arg(i + 1)
                                                                         : QStringLiteral("nullif($%1, '')::%2").arg(i + 1).arg(serverType(types[i][0])));
        }
        const QString insert = QStringLiteral("insert into %1 (%2) overriding system value values (%3)")
                                   .arg(t[0], names.join(QLatin1Char(',')), params.join(QLatin1Char(',')));
        for (const QStringList &row : sqliteRows(from, QStringLiteral("select * from %1").arg(t[0]))) {
            const Answer a = to.query(insert, row, true);
            if (!a.ok)
                return t[0] + QStringLiteral(": ") + a.error;
        }
    }
    QString tail;
    for (const QString &id : identities) {
        const QStringList p = id.split(QLatin1Char('|'));
        tail += QStringLiteral("select setval(pg_get_serial_sequence('%1', '%2'), coalesce((select max(%2) from %1), 0) + 1, false);\n")
                    .arg(p[0].toLower(), p[1].toLower());
    }
    for (const QStringList &s : sqliteRows(from, QStringLiteral("select NAME, VALUE from HISDB_SEQUENCE")))
        tail += QStringLiteral("create sequence %1; select setval('%1', %2);\n").arg(s[0].toLower(), s[1]);
    tail += QStringLiteral("commit;\n");
    if (const QString e = to.exec(tail); !e.isEmpty())
        return e;
    for (const QString &script : hisdb::server::routineScripts())
        if (const QString e = to.exec(script); !e.isEmpty())
            return e;
    return {};
}

}  // namespace servertest
