// Running the built shell as a process on a copy of the demo hospital: the
// hospital, its host configuration and Login.ini are written once by a first
// start of the shell, and each test works on a copy of them.
#pragma once

#include "hisdb/hisdb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

namespace shelltest {

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

struct ShellRun {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
    std::string all() const
    {
        return ("exit " + QString::number(exitCode) + "\nstdout:\n" + out + "\nstderr:\n" + err).toStdString();
    }
};

// One statement's first value, on a connection of the test's own.
inline QString value(const QString &dbPath, const QString &sql)
{
    QString error;
    hisdb::OpenOptions options;
    options.create = false;
    options.ensureSchema = false;
    sqlite3 *db = hisdb::open(dbPath, &error, options);
    if (!db)
        return QStringLiteral("<%1>").arg(error);
    sqlite3_stmt *st = nullptr;
    QString result;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    else
        result = QStringLiteral("<%1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_finalize(st);
    hisdb::close(db);
    return result;
}

// Runs one statement on a connection of the test's own, waiting for the
// write lock as a station would; the error text, or empty.
inline QString execSql(const QString &dbPath, const QString &sql)
{
    QString error;
    hisdb::OpenOptions options;
    options.create = false;
    options.ensureSchema = false;
    sqlite3 *db = hisdb::open(dbPath, &error, options);
    if (!db)
        return error.isEmpty() ? QStringLiteral("cannot open") : error;
    sqlite3_busy_timeout(db, 10000);
    char *message = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK)
        error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    hisdb::close(db);
    return error;
}

// The rows the shell printed for a "sql" step with one column named
// column: the values under each such heading, in order.
inline QStringList printedValues(const QString &out, const QString &column)
{
    QStringList values;
    const QStringList lines = out.split(QLatin1Char('\n'));
    for (int i = 0; i + 1 < lines.size(); ++i)
        if (lines.at(i) == column)
            values << lines.at(i + 1);
    return values;
}

// Starts the built shell in dir, offscreen; env entries are NAME=VALUE.
inline void startShell(QProcess &process, const QString &dir, const QStringList &args, const QStringList &env = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("MZPY_HOST_DIR"));
    environment.remove(QStringLiteral("MZPY_SCRIPT_CYCLES_TIMEOUT_S"));
    for (const QString &e : env)
        environment.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(dir);
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/shell"), args);
}

// Waits for a started shell (killed after ms) and collects what it wrote.
inline ShellRun finishShell(QProcess &process, int ms = 120000)
{
    ShellRun result;
    if (!process.waitForFinished(ms)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "shell did not finish";
    }
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

class DemoHospitalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_seed = new QTemporaryDir;
        ASSERT_TRUE(s_seed->isValid());
        const QString dir = s_seed->path();
        const ShellRun r = runIn(dir, {"--operate", "0,8,abc", "--quit"});
        ASSERT_EQ(r.exitCode, 0) << r.all();
        QByteArray config = fileBytes(dir + QStringLiteral("/shell.ini"));
        ASSERT_TRUE(config.contains("\nMachineName=\n"));
        config.replace("\nMachineName=\n", "\nMachineName=PY-SCRIPT\n");
        ASSERT_TRUE(writeFile(dir + QStringLiteral("/shell.ini"), config));
    }
    static void TearDownTestSuite()
    {
        delete s_seed;
        s_seed = nullptr;
    }

    void SetUp() override { fresh(); }

    // A new folder with a copy of the prepared hospital.
    void fresh()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_dir->isValid());
        const QString from = s_seed->path();
        QDir().mkpath(path("host"));
        for (const char *name : {"hospital.db", "shell.ini", "host/Login.ini"})
            ASSERT_TRUE(QFile::copy(from + QLatin1Char('/') + QLatin1String(name), path(QLatin1String(name)))) << name;
    }

    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString path(const char *name) const { return path(QString::fromUtf8(name)); }
    QString db() const { return path(QStringLiteral("hospital.db")); }

    // Adds a system parameter to the host configuration.
    void setSysParam(const QByteArray &key, const QByteArray &value)
    {
        QByteArray config = fileBytes(path("shell.ini"));
        const int at = config.indexOf("[SysParams1]");
        ASSERT_GE(at, 0);
        const int lineEnd = config.indexOf('\n', at);
        config.insert(lineEnd + 1, key + '=' + value + '\n');
        ASSERT_TRUE(writeFile(path("shell.ini"), config));
    }

    // The arguments that run the shell on this test's copy with a script
    // (written to scriptName), its prompts file and --quit.
    QStringList scriptArgs(const QStringList &lines, const QString &scriptName = QStringLiteral("script.txt"),
                           const QString &config = QStringLiteral("shell.ini"),
                           const QString &prompts = QStringLiteral("prompts.txt"))
    {
        writeFile(path(scriptName), lines.join(QLatin1Char('\n')).toUtf8() + '\n');
        return {"--db", db(), "--config", path(config), "--host-dir", path("host"), "--script", path(scriptName),
                "--prompts", path(prompts), "--quit"};
    }

    // Runs the shell on this test's copy with the script and --quit.
    ShellRun runScript(const QStringList &lines, const QStringList &more = {}, const QStringList &env = {})
    {
        return runIn(m_dir->path(), scriptArgs(lines) + more, env);
    }

    static ShellRun runIn(const QString &dir, QStringList args, const QStringList &env = {})
    {
        if (!args.contains(QStringLiteral("--db")))
            args << QStringLiteral("--db") << dir + QStringLiteral("/hospital.db") << QStringLiteral("--config")
                 << dir + QStringLiteral("/shell.ini") << QStringLiteral("--host-dir") << dir + QStringLiteral("/host");
        QProcess process;
        startShell(process, dir, args, env);
        return finishShell(process);
    }

    static inline QTemporaryDir *s_seed = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
};

}  // namespace shelltest
