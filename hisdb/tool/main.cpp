// hisdb: create, seed and inspect a hospital database: a file (the embedded
// engine) or a server database named by its URI ("postgresql://...").
//
//   hisdb create DB
//   hisdb seed DB [--fixture] [--prescriptions N] [--days D] [--seed S] [--today yyyy-MM-dd]
//   hisdb info DB
//   hisdb sql DB "statement"      (Oracle SQL, translated for the engine)
#include "HisDatabase.h"
#include "OraConnection.h"
#include "OraTranslator.h"
#include "hisdb/hisdb.h"
#include "hisdb/seed.h"
#include "hisdb/server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>
#include <sqlite3.h>

namespace {

// Shared stdout stream, built on first use and flushed by main before it returns.
QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

// Writes the command summary to stderr and returns 2, which callers return directly so that bad
// usage gets a different exit code from a failed operation (1).
int usage()
{
    err() << "usage:\n"
             "  hisdb create DB\n"
             "  hisdb seed DB [--fixture] [--prescriptions N] [--days D] [--seed S] [--today yyyy-MM-dd]\n"
             "  hisdb info DB\n"
             "  hisdb sql DB \"statement\"\n"
             "DB is a database file or a server URI (postgresql://USER@HOST:PORT/NAME or\n"
             "postgresql://USER@/NAME?host=SOCKETDIR&port=PORT)\n";
    err().flush();
    return 2;
}

// Opens an embedded-engine file, creating it only when create is set; on failure it prints the
// error and returns null, so callers just return 1.
sqlite3 *openFile(const QString &path, bool create)
{
    QString error;
    hisdb::OpenOptions options;
    options.create = create;
    sqlite3 *db = hisdb::open(path, &error, options);
    if (!db) {
        err() << "hisdb: " << error << "\n";
        err().flush();
    }
    return db;
}

// A server database with the hospital schema (created when asked to).
PGconn *openServerDb(const QString &uri, bool create)
{
    QString error;
    PGconn *conn = hisdb::openServer(uri, &error);
    // The schema check runs only on a live connection. A missing schema is an error unless create
    // is set, in which case it is built. Either failure closes the connection, so null is the only
    // failure signal.
    if (conn && !hisdb::hasServerSchema(conn)) {
        if (!create) {
            error = QStringLiteral("%1 has no hospital schema (hisdb create it first)").arg(uri);
            hisdb::closeServer(conn);
            conn = nullptr;
        } else if (!hisdb::createServerSchema(conn, &error)) {
            hisdb::closeServer(conn);
            conn = nullptr;
        }
    }
    // Covers both a failed connect, with error set by openServer, and the schema failures above.
    if (!conn) {
        err() << "hisdb: " << error << "\n";
        err().flush();
    }
    return conn;
}

// Parses the options, then seeds either engine. --fixture selects the fixed data set and leaves
// the generator options unused. Returns 0, 1 when seeding fails, or 2 from usage.
int seed(const QString &path, const QStringList &args)
{
    bool fixture = false;
    hisdb::SeedOptions options;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // Moves i past the option's value, so the loop resumes at the next option. A missing value
        // sets ok false and yields an empty string.
        auto next = [&](bool *ok) -> QString {
            if (i + 1 >= args.size()) {
                *ok = false;
                return {};
            }
            return args[++i];
        };
        bool ok = true;
        if (a == QLatin1String("--fixture")) {
            fixture = true;
        } else if (a == QLatin1String("--prescriptions")) {
            // toInt overwrites next's ok, but an empty string also fails to parse, so a missing
            // value still leaves ok false. "--prescriptions 0" parses and is then rejected by the
            // range check.
            options.prescriptionsPerDay = next(&ok).toInt(&ok);
        } else if (a == QLatin1String("--days")) {
            options.daysOfHistory = next(&ok).toInt(&ok);
        } else if (a == QLatin1String("--seed")) {
            options.randomSeed = next(&ok).toUInt(&ok);
        } else if (a == QLatin1String("--today")) {
            options.today = QDate::fromString(next(&ok), Qt::ISODate);
            // An empty or malformed date gives an invalid QDate, so the option fails even when a
            // value was given.
            ok = ok && options.today.isValid();
        } else {
            ok = false;
        }
        // Checked after each option, so "--days -3" is reported as the bad option "--days".
        if (!ok || options.prescriptionsPerDay < 1 || options.daysOfHistory < 0) {
            err() << "hisdb seed: bad option " << a << "\n";
            return usage();
        }
    }
    QElapsedTimer timer;
    QString error;
    bool ok;
    // Both branches open with create set, so a fresh target is prepared before seeding. The timer
    // starts after opening, so the reported time covers seeding only.
    if (hisdb::isServerUri(path)) {
        PGconn *conn = openServerDb(path, true);
        if (!conn)
            return 1;
        timer.start();
        ok = fixture ? hisdb::seedFixture(conn, &error) : hisdb::seedDemo(conn, options, &error);
        // Closed before ok is tested, so the connection is released on both outcomes.
        hisdb::closeServer(conn);
    } else {
        sqlite3 *db = openFile(path, true);
        if (!db)
            return 1;
        timer.start();
        ok = fixture ? hisdb::seedFixture(db, &error) : hisdb::seedDemo(db, options, &error);
        hisdb::close(db);
    }
    if (!ok) {
        err() << "hisdb seed: " << error << "\n";
        return 1;
    }
    out() << (fixture ? "fixture" : "demo hospital") << " seeded into " << path << " in " << timer.elapsed() << " ms\n";
    return 0;
}

// Lists the public base tables with their row counts. The table names come back uppercased and are
// spliced unquoted into the count queries.
int serverInfo(const QString &uri)
{
    PGconn *conn = openServerDb(uri, false);
    if (!conn)
        return 1;
    hisdb::ServerResult tables, size;
    QString error;
    if (!hisdb::serverQuery(conn,
                            QStringLiteral("select upper(table_name) from information_schema.tables where table_schema = 'public' "
                                           "and table_type = 'BASE TABLE' order by 1"),
                            &tables, &error)
        || !hisdb::serverQuery(conn,
                               QStringLiteral("select pg_database_size(current_database()) / 1024, (select count(*) from "
                                              "information_schema.views where table_schema = 'public')"),
                               &size, &error)) {
        err() << "hisdb info: " << error << "\n";
        hisdb::closeServer(conn);
        return 1;
    }
    // The size is integer-divided on the server, so 8,400,000 bytes shows as 8203 KiB.
    out() << uri << " (" << size.rows[0][0] << " KiB): " << tables.rows.size() << " tables, " << size.rows[0][1] << " views\n";
    for (const QStringList &t : tables.rows)
        out() << t[0].leftJustified(16) << '\t'
              << hisdb::serverValue(conn, QStringLiteral("select count(*) from %1").arg(t[0])) << '\n';
    hisdb::closeServer(conn);
    return 0;
}

// Server URIs go to serverInfo. A file is opened without create, so a missing file is an error
// rather than a new empty database.
int info(const QString &path)
{
    if (hisdb::isServerUri(path))
        return serverInfo(path);
    sqlite3 *db = openFile(path, false);
    if (!db)
        return 1;
    sqlite3_stmt *st = nullptr;
    QStringList tables;
    // Names starting with sqlite_ are the engine's internal tables and are left out.
    sqlite3_prepare_v2(db, "select name from sqlite_master where type = 'table' and name not like 'sqlite_%' order by name", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        tables << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    int views = 0;
    sqlite3_prepare_v2(db, "select count(*) from sqlite_master where type = 'view'", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW)
        views = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    // This is the size of the file on disk, integer-divided: 10,000 bytes shows as 9 KiB.
    out() << path << " (" << QFileInfo(path).size() / 1024 << " KiB): " << tables.size() << " tables, " << views << " views\n";
    for (const QString &t : tables) {
        // The name is double-quoted as an identifier.
        const QByteArray sql = QStringLiteral("select count(*) from \"%1\"").arg(t).toUtf8();
        // Stays -1, and is printed as such, when the count cannot be prepared or returns no row.
        qlonglong n = -1;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        out() << t.leftJustified(16) << '\t' << n << '\n';
    }
    hisdb::close(db);
    return 0;
}

// Flattens a value to one line, so the tab-separated output keeps one row per line and one cell
// per column.
QString cell(const QVariant &v)
{
    QString t = oradb::valueText(v);
    t.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return t;
}

// The statement through the module's adapter, either engine: a select's
// rows, or a change committed at once.
int runSql(void *handle, const QString &statement)
{
    // handle is either a sqlite3 pointer or a HisServerDatabase record's address; oradb::attach
    // wraps it in the adapter.
    int rc = 0;
    try {
        auto conn = oradb::attach(handle);
        // Takes the first whitespace-delimited word, lowercased: "  WITH x as ..." gives "with".
        const QString head = statement.trimmed().section(QRegularExpression(QStringLiteral("\\s")), 0, 0).toLower();
        if (head == QLatin1String("select") || head == QLatin1String("with")) {
            const oradb::ResultSet rs = conn->select(statement);
            out() << rs.columns.join(QLatin1Char('\t')) << '\n';
            for (const auto &row : rs.rows) {
                QStringList cells;
                for (const QVariant &v : row)
                    cells << cell(v);
                out() << cells.join(QLatin1Char('\t')) << '\n';
            }
            // A select changes nothing, so it ends with a rollback rather than a commit.
            conn->rollback();
        } else {
            // Any other statement is executed and committed. A DbError rolls back first and is
            // then rethrown to the outer handler, which prints the message and returns 1.
            try {
                const int n = conn->execute(statement);
                conn->commit();
                out() << n << " row(s) changed\n";
            } catch (const oradb::DbError &) {
                conn->rollback();
                throw;
            }
        }
    } catch (const oradb::DbError &e) {
        err() << "hisdb sql: " << e.message() << "\n";
        rc = 1;
    }
    return rc;
}

int sql(const QString &path, const QString &statement)
{
    if (hisdb::isServerUri(path)) {
        PGconn *conn = openServerDb(path, false);
        if (!conn)
            return 1;
        // The record lives on the stack and is passed by address, so it is valid for the whole
        // runSql call. The connection is closed only after that call returns.
        HisServerDatabase record = HisServerDatabaseFor(conn);
        const int rc = runSql(&record, statement);
        hisdb::closeServer(conn);
        return rc;
    }
    sqlite3 *db = openFile(path, false);
    if (!db)
        return 1;
    // The engine handle itself goes to attach.
    const int rc = runSql(db, statement);
    hisdb::close(db);
    return rc;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Drops the program name; every command needs at least a command and a DB.
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        return usage();
    const QString command = args[0], file = args[1];
    int rc;
    // openServerDb builds the schema only when it is missing. An existing schema is kept and still
    // reported as created.
    if (command == QLatin1String("create") && hisdb::isServerUri(file)) {
        PGconn *conn = openServerDb(file, true);
        if (!conn)
            return 1;
        hisdb::closeServer(conn);
        out() << "created the hospital schema in " << file << '\n';
        rc = 0;
    } else if (command == QLatin1String("create")) {
        // For a file, create is just an open with create set followed by a close.
        sqlite3 *db = openFile(file, true);
        if (!db)
            return 1;
        hisdb::close(db);
        out() << "created " << file << '\n';
        rc = 0;
    } else if (command == QLatin1String("seed")) {
        rc = seed(file, args.mid(2));
    } else if (command == QLatin1String("info")) {
        rc = info(file);
    } else if (command == QLatin1String("sql") && args.size() == 3) {
        rc = sql(file, args[2]);
    } else {
        rc = usage();
    }
    // Both streams are buffered statics, so they are flushed before the exit code is returned.
    out().flush();
    err().flush();
    return rc;
}
