/*
 * Runs a private PostgreSQL server for the tests. It finds the initdb and pg_ctl binaries, makes a
 * temporary folder marked with the test binary's pid, and runs both tools through runuser as
 * "postgres" when the process is root. It then connects to template1 and creates orafce there. The
 * whole start runs in the constructor of the singleton from shared(). Any failing step leaves
 * m_running false with m_problem set, and stop() removes the folder. createDatabase and
 * dropDatabase each open a short connection to the "postgres" database and exchange URIs built by
 * uri().
 */
#include "PgCluster.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

// MZPY_PG_BINDIR is tried first, then versions 17 down to 13. The first folder holding both initdb
// and pg_ctl wins. An empty result means installed() is false.
QString findBinDir()
{
    const QString env = qEnvironmentVariable("MZPY_PG_BINDIR");
    QStringList candidates;
    if (!env.isEmpty())
        candidates << env;
    for (int v = 17; v >= 13; --v)
        candidates << QStringLiteral("/usr/lib/postgresql/%1/bin").arg(v);
    for (const QString &dir : candidates) {
        if (QFileInfo::exists(dir + QStringLiteral("/initdb")) && QFileInfo::exists(dir + QStringLiteral("/pg_ctl")))
            return dir;
    }
    return {};
}

bool runningAsRoot() { return ::geteuid() == 0; }

// Stops clusters whose test binary was killed before it could stop them.
void reapStale(const QString &binDir)
{
    // A folder is reaped only when its owner.pid is readable and names no live process. Its server
    // is then sent SIGQUIT and the folder deleted.
    const QDir tmp(QDir::tempPath());
    for (const QString &name : tmp.entryList({QStringLiteral("mzpy-pg-*")}, QDir::Dirs)) {
        const QString dir = tmp.filePath(name);
        QFile owner(dir + QStringLiteral("/owner.pid"));
        if (!owner.open(QIODevice::ReadOnly))
            continue;
        const qint64 pid = owner.readAll().trimmed().toLongLong();
        owner.close();
        // Signal 0 delivers nothing; it only tests whether the process exists.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0)
            continue;  // its test binary still runs
        QFile pidFile(dir + QStringLiteral("/data/postmaster.pid"));
        if (pidFile.open(QIODevice::ReadOnly)) {
            // The first line of postmaster.pid is the server's pid.
            const qint64 server = pidFile.readLine().trimmed().toLongLong();
            if (server > 0)
                ::kill(static_cast<pid_t>(server), SIGQUIT);
        }
        QDir(dir).removeRecursively();
    }
    Q_UNUSED(binDir);
}

}  // namespace

// A function-local static, built on first call and destroyed at normal exit, when the destructor
// calls stop().
PgCluster &PgCluster::shared()
{
    static PgCluster cluster;
    return cluster;
}

PgCluster::PgCluster()
{
    m_binDir = findBinDir();
    if (m_binDir.isEmpty()) {
        m_problem = QStringLiteral("no initdb/pg_ctl under /usr/lib/postgresql/*/bin (install postgresql-15 and postgresql-15-orafce)");
        return;
    }
    start();
}

PgCluster::~PgCluster() { stop(); }

// stdout and stderr are merged into output. The result is true only if the process started within
// 10 s, finished within timeoutMs and exited normally with code 0.
bool PgCluster::runAsOwner(const QString &program, const QStringList &args, QString *output, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(m_dir);
    if (runningAsRoot())
        p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + args);
    else
        p.start(program, args);
    const bool finished = p.waitForStarted(10000) && p.waitForFinished(timeoutMs);
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void PgCluster::start()
{
    reapStale(m_binDir);
    // A unique folder name from the first 10 hex digits of a random UUID.
    const QString dir = QDir::tempPath() + QStringLiteral("/mzpy-pg-")
                        + QUuid::createUuid().toString(QUuid::Id128).left(10);
    if (!QDir().mkpath(dir)) {
        m_problem = QStringLiteral("cannot create ") + dir;
        return;
    }
    m_dir = dir;
    {
        // Written first, so a later reapStale() can tell whether this binary is still alive.
        QFile owner(dir + QStringLiteral("/owner.pid"));
        if (owner.open(QIODevice::WriteOnly))
            owner.write(QByteArray::number(QCoreApplication::applicationPid()));
    }
    if (runningAsRoot()) {
        const passwd *pw = ::getpwnam("postgres");
        if (!pw) {
            m_problem = QStringLiteral("running as root and there is no \"postgres\" user to run the server");
            return;
        }
        if (::chown(dir.toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid) != 0) {
            m_problem = QStringLiteral("cannot give ") + dir + QStringLiteral(" to the postgres user");
            return;
        }
    }
    QString out;
    // Trust authentication, superuser "postgres", UTF8 and no locale. With --no-sync, initdb skips
    // flushing to disk.
    if (!runAsOwner(m_binDir + QStringLiteral("/initdb"),
                    {QStringLiteral("-D"), dir + QStringLiteral("/data"), QStringLiteral("-A"), QStringLiteral("trust"),
                     QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                     QStringLiteral("--no-locale"), QStringLiteral("--no-sync")},
                    &out)) {
        m_problem = QStringLiteral("initdb failed: ") + out;
        return;
    }
    // -k puts the socket inside the folder, and listen_addresses='' turns TCP off. That is why
    // m_port can stay 5432 beside a system server. Durability settings are off for speed.
    const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses='' -c fsync=off -c synchronous_commit=off "
                                           "-c full_page_writes=off -c max_connections=60 -c shared_buffers=16MB")
                                .arg(m_port)
                                .arg(dir);
    // -w -t 60 waits up to 60 s for the server. On failure, problem carries pg_ctl's output
    // followed by the server log.
    if (!runAsOwner(m_binDir + QStringLiteral("/pg_ctl"),
                    {QStringLiteral("-D"), dir + QStringLiteral("/data"), QStringLiteral("-o"), options, QStringLiteral("-l"),
                     dir + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                     QStringLiteral("start")},
                    &out)) {
        QFile log(dir + QStringLiteral("/server.log"));
        log.open(QIODevice::ReadOnly);
        m_problem = QStringLiteral("the server did not start: ") + out + QString::fromLocal8Bit(log.readAll());
        return;
    }
    m_running = true;
    PGconn *c = PQconnectdb(uri(QStringLiteral("template1")).toUtf8().constData());
    if (PQstatus(c) != CONNECTION_OK) {
        m_problem = QStringLiteral("cannot connect: ") + QString::fromUtf8(PQerrorMessage(c));
        m_running = false;
    } else {
        // Created in template1, so every database later made from it already has orafce.
        PGresult *r = PQexec(c, "create extension if not exists orafce");
        if (PQresultStatus(r) != PGRES_COMMAND_OK) {
            m_problem = QStringLiteral("orafce is missing (install postgresql-15-orafce): ")
                        + QString::fromUtf8(PQresultErrorMessage(r));
            m_running = false;
        }
        PQclear(r);
    }
    PQfinish(c);
    // A server that started but failed the connection or the orafce step is stopped and its folder
    // removed. m_problem is kept.
    if (!m_running)
        stop();
}

void PgCluster::stop()
{
    // Empty when start() never made a folder or stop() already ran, for example in the destructor
    // after a failed start.
    if (m_dir.isEmpty())
        return;
    // pg_ctl runs only when a postmaster.pid exists, in immediate mode with a 30 s limit. The
    // folder is removed either way.
    if (QFileInfo::exists(m_dir + QStringLiteral("/data/postmaster.pid")))
        runAsOwner(m_binDir + QStringLiteral("/pg_ctl"),
                   {QStringLiteral("-D"), m_dir + QStringLiteral("/data"), QStringLiteral("-m"), QStringLiteral("immediate"),
                    QStringLiteral("-w"), QStringLiteral("stop")},
                   nullptr, 30000);
    m_running = false;
    QDir(m_dir).removeRecursively();
    m_dir.clear();
}

QString PgCluster::uri(const QString &database) const
{
    return QStringLiteral("postgresql://postgres@/%1?host=%2&port=%3").arg(database, m_dir).arg(m_port);
}

QString PgCluster::createDatabase(const QString &prefix)
{
    if (!m_running)
        return {};
    // prefix_pid_counter, so the default prefix's third database in process 4321 is "t_4321_3".
    const QString name = QStringLiteral("%1_%2_%3").arg(prefix).arg(QCoreApplication::applicationPid()).arg(++m_counter);
    PGconn *c = PQconnectdb(uri(QStringLiteral("postgres")).toUtf8().constData());
    QString result;
    if (PQstatus(c) == CONNECTION_OK) {
        const QByteArray sql = "create database \"" + name.toUtf8() + "\" template template1";
        PGresult *r = PQexec(c, sql.constData());
        if (PQresultStatus(r) == PGRES_COMMAND_OK)
            result = uri(name);
        else
            m_problem = QString::fromUtf8(PQresultErrorMessage(r));
        PQclear(r);
    } else {
        m_problem = QString::fromUtf8(PQerrorMessage(c));
    }
    PQfinish(c);
    return result;
}

void PgCluster::dropDatabase(const QString &databaseUri)
{
    if (!m_running)
        return;
    // The name is recovered from a uri() result as the text between "@/" and '?'. With the example
    // above that is "t_4321_1". Text not in that form is ignored, and errors from the drop are not
    // reported.
    const int slash = databaseUri.indexOf(QLatin1String("@/"));
    const int q = databaseUri.indexOf(QLatin1Char('?'));
    if (slash < 0 || q < slash)
        return;
    const QString name = databaseUri.mid(slash + 2, q - slash - 2);
    PGconn *c = PQconnectdb(uri(QStringLiteral("postgres")).toUtf8().constData());
    if (PQstatus(c) == CONNECTION_OK) {
        // "with (force)" ends sessions still connected to the database. PostgreSQL accepts it from
        // version 13, the lowest version findBinDir looks for.
        const QByteArray sql = "drop database if exists \"" + name.toUtf8() + "\" with (force)";
        PQclear(PQexec(c, sql.constData()));
    }
    PQfinish(c);
}
