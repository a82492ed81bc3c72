/*
 * Opens the hospital database for the host, either a SQLite file or a PostgreSQL server named by
 * URI, and reports into a HostDatabase: the connection, notes for the log pane, or an error. For
 * files, openHostDatabase creates and seeds a missing one. An existing file is first probed
 * read-only and opened only when it carries the schema register table. Every successful open ends
 * with registerHostSession. writeDemoLoginIni can then derive a Login.ini from the department's
 * window table, and closeHostDatabase releases whichever connection is set.
 */
#include "HostDatabase.h"
#include "HostConfig.h"

#include "hisdb/hisdb.h"
#include "hisdb/seed.h"
#include "hisdb/server.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <sqlite3.h>

namespace shell {

namespace {

// Looks into an existing file without changing it (read-only, no journal
// mode switch): 1 = hospital database, 0 = a database without the hospital
// schema, -1 = not readable as a database (message in error).
int probeHospitalDatabase(const QString &path, QString *error)
{
    sqlite3 *db = nullptr;
    const QByteArray name = QFile::encodeName(path);
    // SQLITE_OPEN_READONLY without SQLITE_OPEN_CREATE turns a missing file into an error instead
    // of creating it. sqlite3_open_v2 may hand back a handle even on failure, hence the close,
    // which accepts null.
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        *error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("cannot open");
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt *st = nullptr;
    int result = -1;
    // The name is compared upper-cased, so the register table counts in any letter case. SQLite
    // opens lazily, so a file that is not a database typically fails at this prepare rather than
    // at open.
    if (sqlite3_prepare_v2(db,
                           "select count(*) from sqlite_master where type='table' and upper(name)='HISDB_SCHEMA'",
                           -1, &st, nullptr)
            == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW) {
        result = sqlite3_column_int(st, 0) > 0 ? 1 : 0;
    } else {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
    }
    // Finalizing a null statement is a no-op, so this runs on both paths.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return result;
}

// The program name recorded with every session on either backend.
const QString kHostProgram = QStringLiteral("appKPWHis.exe");

// The session view shows which machine runs the host on this database.
void registerHostSession(HostDatabase &result, const QString &terminal)
{
    // An empty terminal falls back to the local host name. The server connection wins when both
    // are set. A failed registration only adds a note; the connection stays in use.
    QString err;
    const QString machine = terminal.isEmpty() ? hisdb::localHostName() : terminal;
    const bool ok = result.server ? hisdb::registerSession(result.server, machine, kHostProgram, &err)
                                  : hisdb::registerSession(result.db, machine, kHostProgram, &err);
    if (!ok)
        result.notes << QStringLiteral("会话登记失败: %1").arg(err);
}

// The hospital's server database.
HostDatabase openServerDatabase(const QString &uri, const QString &terminal)
{
    // Two probes decide: to_regclass yields "t" when the register table exists, and the count
    // yields "0" for a database without public tables. With the register, the database is
    // connected as it is. With no tables, the schema is created and seeded and created is set.
    // Anything else is refused and closed untouched; an answer other than "t" or "0" counts as
    // false.
    HostDatabase result;
    QString err;
    PGconn *conn = hisdb::openServer(uri, &err);
    if (!conn) {
        result.error = QStringLiteral("无法连接数据库服务器 %1: %2").arg(uri, err);
        return result;
    }
    const bool hospital = hisdb::serverValue(conn, QStringLiteral("select to_regclass('public.hisdb_schema') is not null"))
                          == QLatin1String("t");
    const bool empty = hisdb::serverValue(conn, QStringLiteral("select count(*) from pg_catalog.pg_tables where schemaname = 'public'"))
                       == QLatin1String("0");
    if (!hospital && !empty) {
        result.error = QStringLiteral("数据库 %1 没有医院数据库结构，未作任何改动").arg(uri);
        hisdb::closeServer(conn);
        return result;
    }
    // Schema creation runs only when hasServerSchema reports it missing. On failure the connection
    // is closed so result carries no server pointer.
    if (!hisdb::hasServerSchema(conn) && !hisdb::createServerSchema(conn, &err)) {
        result.error = QStringLiteral("数据库 %1 的医院数据库结构无法建立: %2").arg(uri, err);
        hisdb::closeServer(conn);
        return result;
    }
    result.server = conn;
    // handle() returns this record when db is null, so the module receives it in place of a
    // sqlite3 handle.
    result.record = std::make_shared<HisServerDatabase>(HisServerDatabaseFor(conn));
    if (empty) {
        result.created = true;
        result.notes << QStringLiteral("数据库 %1 是空的，已建立医院数据库结构").arg(uri);
        if (hisdb::seedDemo(conn, hisdb::SeedOptions(), &err))
            result.notes << QStringLiteral("已写入演示医院的数据");
        else
            result.notes << QStringLiteral("演示医院的数据没有写入 (%1)，数据库只有表结构").arg(err);
    } else {
        result.notes << QStringLiteral("已连接数据库 %1").arg(uri);
    }
    registerHostSession(result, terminal);
    return result;
}

}  // namespace

// A server URI is recognised before any file-system check, so the path is never treated as a file
// name in that case.
HostDatabase openHostDatabase(const QString &path, const QString &terminal)
{
    if (hisdb::isServerUri(path))
        return openServerDatabase(path, terminal);
    HostDatabase result;
    const QFileInfo info(path);
    QString err;

    if (!info.exists()) {
        // Creates the missing parent folders, e.g. for "data/his.db" the folder "data", before the
        // file itself is created.
        if (!QDir().mkpath(info.absolutePath())) {
            result.error = QStringLiteral("无法建立数据库文件夹 %1").arg(info.absolutePath());
            return result;
        }
        result.db = hisdb::open(path, &err);
        if (!result.db) {
            result.error = QStringLiteral("无法建立数据库 %1: %2").arg(path, err);
            return result;
        }
        result.created = true;
        result.notes << QStringLiteral("数据库 %1 不存在，已新建并建立医院数据库结构").arg(path);
        if (hisdb::seedDemo(result.db, hisdb::SeedOptions(), &err))
            result.notes << QStringLiteral("已写入演示医院的数据");
        else
            result.notes << QStringLiteral("演示医院的数据没有写入 (%1)，数据库只有表结构").arg(err);
        registerHostSession(result, terminal);
        return result;
    }

    // A folder at the path is reported without probing it.
    if (info.isDir()) {
        result.error = QStringLiteral("数据库路径 %1 是一个文件夹").arg(path);
        return result;
    }
    // -1 (not a database) and 0 (no register table) both leave the file unchanged and end here
    // with an error.
    const int probe = probeHospitalDatabase(path, &err);
    if (probe < 0) {
        result.error = QStringLiteral("%1 不是可用的数据库文件: %2").arg(path, err);
        return result;
    }
    if (probe == 0) {
        result.error = QStringLiteral("%1 没有医院数据库结构，未作任何改动；请换一个数据库文件，"
                                      "或删除它让宿主新建演示数据库")
                           .arg(path);
        return result;
    }
    // Opened with creation off, after the probe has confirmed the register table.
    hisdb::OpenOptions options;
    options.create = false;
    result.db = hisdb::open(path, &err, options);
    if (!result.db) {
        result.error = QStringLiteral("数据库 %1 无法打开: %2").arg(path, err);
        return result;
    }
    result.notes << QStringLiteral("已打开数据库 %1").arg(path);
    registerHostSession(result, terminal);
    return result;
}

// Returns an empty string without writing when there is no connection, when the folder is missing,
// when a "login.ini" in any letter case already exists, or when the department lacks a window of
// either flag. A non-empty result is either a success note or a write error.
QString writeDemoLoginIni(const HostDatabase &database, int departmentId, const QString &hostDir)
{
    const QDir dir(hostDir);
    sqlite3 *db = database.db;
    if ((!db && !database.server) || !dir.exists()
        || !dir.entryList(QDir::Files).filter(QRegularExpression(QStringLiteral("^login\\.ini$"),
                                                                 QRegularExpression::CaseInsensitiveOption)).isEmpty())
        return QString();
    // Yields the lowest CKBH00 of the department for the given FLAG00 value, or empty when there
    // is none. SQLITE_STATIC fits because flag is always a string literal.
    auto firstWindow = [&](const char *flag) {
        if (database.server)
            return hisdb::serverValue(database.server,
                                      QStringLiteral("select CKBH00 from BM_CKBM00 where BMBH00 = $1::bigint and FLAG00 = $2 order by CKBH00"),
                                      {QString::number(departmentId), QString::fromLatin1(flag)});
        sqlite3_stmt *st = nullptr;
        QString result;
        if (sqlite3_prepare_v2(db, "select CKBH00 from BM_CKBM00 where BMBH00=? and FLAG00=? order by CKBH00",
                               -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(st, 1, departmentId);
            sqlite3_bind_text(st, 2, flag, -1, SQLITE_STATIC);
            if (sqlite3_step(st) == SQLITE_ROW)
                result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
        return result;
    };
    const QString py = firstWindow("2");
    const QString fy = firstWindow("3");
    if (py.isEmpty() || fy.isEmpty())
        return QString();
    QFile f(dir.filePath(QStringLiteral("Login.ini")));
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("无法写入 %1").arg(f.fileName());
    // CRLF line ends and GBK encoding. The key number is unpadded while the printer name is padded
    // to two digits: n = 1 gives "Print_BZDYJ1=...01" and n = 16 gives "...16".
    QString ini = QStringLiteral("[MZPY]\r\nCKLX=3\r\nCKBH_PY=%1\r\nCKBH_FY=%2\r\nCKBH_PY_SXMS=3\r\nJYDY_SXMS=3\r\n").arg(py, fy);
    // the decoction room's packing machines, each with its label printer
    for (int n = 1; n <= 16; ++n)
        ini += QStringLiteral("Print_BZDYJ%1=煎药标签打印机%2\r\n").arg(n).arg(n, 2, 10, QLatin1Char('0'));
    f.write(toGbk(ini));
    return QStringLiteral("已为演示医院写入 %1 (配药窗口 %2, 发药窗口 %3)").arg(f.fileName(), py, fy);
}

// Both pointers are reset, so a second call does nothing. The file connection's session is removed
// explicitly before closing.
void closeHostDatabase(HostDatabase &database)
{
    if (database.server)
        hisdb::closeServer(database.server);  // its session goes with it
    database.server = nullptr;
    if (database.db) {
        hisdb::unregisterSession(database.db);
        hisdb::close(database.db);
    }
    database.db = nullptr;
}

}  // namespace shell
