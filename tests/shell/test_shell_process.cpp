// The built shell run as a process, unattended and offscreen, with the real
// module: what a reviewer's command line gets.
#include "hisdb/hisdb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Exact single line expected in the messages file after `--operate 0,8,abc`; the `abc` from the
// third field of that argument comes back inside `DllOperateParm`.
const QString kVersionReply = QStringLiteral(
    "GETDLLFILEVERSION@<DllDBVerNo>CSBB</DllDBVerNo><DllFileVerNo></DllFileVerNo><DllFileSysId>R</DllFileSysId>"
    "<DllOperateParm>abc</DllOperateParm>");

// Returns an empty array when the file cannot be opened, so a file the shell never wrote compares
// as empty instead of aborting the test.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList fileLines(const QString &path)
{
    // Decodes as UTF-8 and drops empty pieces, so a trailing newline or blank line adds no entry;
    // a missing file gives an empty list.
    return QString::fromUtf8(fileBytes(path)).split('\n', Qt::SkipEmptyParts);
}

// Joins lines back into one string so a whole file can be compared in one `EXPECT_EQ` and printed
// whole in failure output.
std::string text(const QStringList &lines) { return lines.join('\n').toStdString(); }

struct ShellRun {
    // Stays -1 only if `run` never fills it in; every shown path through `run` overwrites it.
    int exitCode = -1;
    bool crashed = false;
    QString stderrText;
};

class ShellProcessTest : public ::testing::Test {
protected:
    // An invalid temporary folder stops the test here, before any path built from it is used.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Runs the shell with --db, --config and --host-dir in the test folder
    // (unless given) and --quit.
    ShellRun run(QStringList args)
    {
        // Only exact flag entries count, so a caller that passes its own `--db`, `--config` or
        // `--host-dir` keeps its value and the default is not added a second time.
        if (!args.contains(QStringLiteral("--db")))
            args << QStringLiteral("--db") << path(QStringLiteral("hospital.db"));
        if (!args.contains(QStringLiteral("--config")))
            args << QStringLiteral("--config") << path(QStringLiteral("shell.ini"));
        if (!args.contains(QStringLiteral("--host-dir")))
            args << QStringLiteral("--host-dir") << path(QStringLiteral("host"));
        // `--quit` is always added last, whatever the caller passed, so every run ends on its own.
        args << QStringLiteral("--quit");
        QProcess process;
        // Starts from the test runner's environment, forces the offscreen platform so no display
        // is needed, and removes both `MZPY_` variables so values set where the tests run cannot
        // reach the shell.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("MZPY_HOST_DIR"));
        env.remove(QStringLiteral("MZPY_PROMPTS_FILE"));
        process.setProcessEnvironment(env);
        // The test folder is the working directory, so relative paths the shell resolves stay
        // inside it.
        process.setWorkingDirectory(m_dir.path());
        // The shell executable is expected to sit next to the test executable.
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/shell"), args);
        ShellRun result;
        // Waits up to 120000 ms (two minutes); on timeout the process is killed and a failure
        // recorded, but the result is still filled in, so `crashed` normally reads true and
        // callers' `ASSERT_FALSE` stops them.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "shell did not finish";
        }
        // Crash is judged from the exit status, since the exit code is only meaningful after a
        // normal exit.
        result.crashed = process.exitStatus() != QProcess::NormalExit;
        result.exitCode = process.exitCode();
        // Only standard error is kept; standard output is not read.
        result.stderrText = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // Each test gets a fresh folder, removed with the fixture, so no file carries over between
    // tests.
    QTemporaryDir m_dir;
};

TEST_F(ShellProcessTest, UnknownActionPromptsAndAsksToCloseItsPage)
{
    const ShellRun r = run({"--action", "act_py_unknown", "--messages", path("m.txt"), "--prompts", path("p.txt")});
    ASSERT_FALSE(r.crashed) << r.stderrText.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.stderrText.toStdString();
    // The first message answers the action; the ones after it come from the
    // close-all when the shell exits.
    const QStringList lines = fileLines(path("m.txt"));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first().toStdString(), "CLOSEMAINFORMACTIVEPAGEEX@DLL_MZPY_KTRB.so,None,act_py_unknown");
    // Exactly one close request: the close-all at exit must not repeat the request for this
    // action's page.
    EXPECT_EQ(lines.filter(QStringLiteral("CLOSEMAINFORMACTIVEPAGEEX@")).size(), 1) << text(lines);
    const QString prompts = QString::fromUtf8(fileBytes(path("p.txt")));
    EXPECT_TRUE(prompts.contains(QStringLiteral("DLL_MZPY_KTRB.so找不到菜单对应的功能模块")))
        << prompts.toStdString();
}

TEST_F(ShellProcessTest, VersionOperationRepliesExactly)
{
    const ShellRun r = run({"--operate", "0,8,abc", "--messages", path("m.txt")});
    ASSERT_FALSE(r.crashed) << r.stderrText.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.stderrText.toStdString();
    EXPECT_EQ(text(fileLines(path("m.txt"))), kVersionReply.toStdString());
}

TEST_F(ShellProcessTest, FirstStartWritesTheExampleConfigAndCreatesTheDatabase)
{
    // The folder starts empty, so neither database nor configuration exists yet.
    const ShellRun first = run({"--operate", "0,8,abc", "--messages", path("m.txt")});
    ASSERT_FALSE(first.crashed) << first.stderrText.toStdString();
    EXPECT_EQ(first.exitCode, 0) << first.stderrText.toStdString();
    EXPECT_TRUE(first.stderrText.contains(QStringLiteral("已写入示例配置"))) << first.stderrText.toStdString();

    const QByteArray config = fileBytes(path("shell.ini"));
    // The written example must begin with a `;` comment line.
    EXPECT_TRUE(config.startsWith(';'));
    EXPECT_TRUE(config.contains("[SysParams1]"));

    QString error;
    hisdb::OpenOptions options;
    // Neither creation nor schema setup is asked for here, so `hasSchema` reports on the database
    // the shell itself left.
    options.create = false;
    options.ensureSchema = false;
    sqlite3 *db = hisdb::open(path("hospital.db"), &error, options);
    ASSERT_NE(db, nullptr) << error.toStdString();
    EXPECT_TRUE(hisdb::hasSchema(db));
    hisdb::close(db);

    // The second start reads the written example without a complaint and
    // leaves it as it is.
    const ShellRun second = run({"--operate", "0,8,abc", "--messages", path("m.txt")});
    EXPECT_EQ(second.exitCode, 0) << second.stderrText.toStdString();
    EXPECT_FALSE(second.stderrText.contains(QStringLiteral("错误"))) << second.stderrText.toStdString();
    EXPECT_FALSE(second.stderrText.contains(QStringLiteral("示例配置"))) << second.stderrText.toStdString();
    EXPECT_EQ(fileBytes(path("shell.ini")), config);
    // Two replies after two runs against the same `m.txt` show the messages file is added to
    // across runs, not replaced.
    EXPECT_EQ(text(fileLines(path("m.txt"))), text({kVersionReply, kVersionReply}));
}

TEST_F(ShellProcessTest, MalformedConfigIsReportedAndLeftAlone)
{
    const QByteArray bad = QByteArray("[Operator\nId=x\nnot a line\n[Login/PRINTER]\nPRINTMODE=V\n") + QByteArray(1, '\xff');
    {
        QFile f(path("bad.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bad);
    }
    const ShellRun r = run({"--config", path("bad.ini"), "--action", "ACT_PY_MZPYXT", "--operate", "0,8,abc",
                       "--messages", path("m.txt"), "--prompts", path("p.txt")});
    ASSERT_FALSE(r.crashed) << r.stderrText.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.stderrText.toStdString();
    EXPECT_TRUE(r.stderrText.contains(path("bad.ini") + QStringLiteral(":1:"))) << r.stderrText.toStdString();
    EXPECT_TRUE(r.stderrText.contains(path("bad.ini") + QStringLiteral(":3:"))) << r.stderrText.toStdString();
    // Byte-for-byte equal: the shell reports the faults but does not rewrite the file.
    EXPECT_EQ(fileBytes(path("bad.ini")), bad);
    // `contains` rather than an exact match, since the action may add other messages beside the
    // reply.
    EXPECT_TRUE(fileLines(path("m.txt")).contains(kVersionReply)) << text(fileLines(path("m.txt")));
}

TEST_F(ShellProcessTest, DatabaseWithoutTheSchemaIsReportedAndLeftAlone)
{
    const QString dbPath = path("other.db");
    {
        sqlite3 *db = nullptr;
        // A plain SQLite file with an unrelated table, so it opens fine but lacks the hospital
        // schema.
        ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "create table T(a)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Snapshot taken to prove afterwards that the shell left the file untouched.
    const QByteArray before = fileBytes(dbPath);
    const ShellRun r = run({"--db", dbPath, "--action", "ACT_PY_MZPYXT", "--operate", "0,8,abc", "--messages",
                       path("m.txt")});
    ASSERT_FALSE(r.crashed) << r.stderrText.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.stderrText.toStdString();
    EXPECT_TRUE(r.stderrText.contains(QStringLiteral("没有医院数据库结构"))) << r.stderrText.toStdString();
    EXPECT_TRUE(r.stderrText.contains(QStringLiteral("没有可用的医院数据库，不能打开 ACT_PY_MZPYXT")))
        << r.stderrText.toStdString();
    EXPECT_EQ(fileBytes(dbPath), before);
    // The module is still there for what needs no database.
    EXPECT_EQ(text(fileLines(path("m.txt"))), kVersionReply.toStdString());
}

// Quitting closes the workstation as its user would: it asks whether to stop
// the issuing window this computer holds. With --prompts the shell answers
// with the default button (yes) and the window is stopped; without it the
// module shows its own box, which the unattended run closes unanswered, and
// the window stays working.
TEST_F(ShellProcessTest, QuittingAsksToStopTheWindowThisComputerHolds)
{
    struct Case {
        bool recordPrompts;
        const char *windowState;
    };
    // Each case uses its own temporary folder instead of `m_dir`, so each starts from a first run.
    for (const Case c : {Case{true, "2"}, Case{false, "0"}}) {
        SCOPED_TRACE(c.recordPrompts ? "--prompts" : "no --prompts");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString db = dir.filePath(QStringLiteral("hospital.db"));
        const QString config = dir.filePath(QStringLiteral("shell.ini"));
        const QString hostDir = dir.filePath(QStringLiteral("host"));
        // The first start writes the demo hospital, the configuration and
        // the workstation's Login.ini; this computer gets a fixed name.
        ShellRun r = run({"--db", db, "--config", config, "--host-dir", hostDir, "--operate", "0,8,abc"});
        ASSERT_EQ(r.exitCode, 0) << r.stderrText.toStdString();
        QByteArray configText = fileBytes(config);
        // The written example must have an empty `MachineName` line; filling it with `PY-QUIT`
        // makes it match the `JQMC00` value set below.
        ASSERT_TRUE(configText.contains("\nMachineName=\n"));
        configText.replace("\nMachineName=\n", "\nMachineName=PY-QUIT\n");
        {
            QFile f(config);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(configText);
        }
        const QString login = QString::fromLatin1(fileBytes(hostDir + QStringLiteral("/Login.ini")));
        // Takes the text after `CKBH_FY=` up to the first carriage return and trims it; a missing
        // key leaves it empty and the next assert stops the case.
        const QString window = login.section(QStringLiteral("CKBH_FY="), 1).section(QLatin1Char('\r'), 0, 0).trimmed();
        ASSERT_FALSE(window.isEmpty()) << login.toStdString();
        QString error;
        hisdb::OpenOptions options;
        options.create = false;
        // Opened before the shell runs, and read again after it, so the check sees what the shell
        // committed.
        sqlite3 *handle = hisdb::open(db, &error, options);
        ASSERT_NE(handle, nullptr) << error.toStdString();
        // Returns an empty string when the statement fails to prepare or finds no row.
        auto windowState = [&] {
            sqlite3_stmt *st = nullptr;
            QString state;
            const QByteArray sql = "select ZT0000 from BM_CKBM00 where CKBH00=" + window.toLatin1();
            if (sqlite3_prepare_v2(handle, sql.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                state = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            sqlite3_finalize(st);
            return state;
        };
        // Puts the window in state `0` and assigns it to `PY-QUIT`, so the configured machine
        // holds it when the shell quits.
        const QByteArray hold = "update BM_CKBM00 set ZT0000='0', JQMC00='PY-QUIT' where CKBH00=" + window.toLatin1();
        ASSERT_EQ(sqlite3_exec(handle, hold.constData(), nullptr, nullptr, nullptr), SQLITE_OK);

        QStringList args{"--db", db, "--config", config, "--host-dir", hostDir, "--action", "ACT_PY_MZPYXT"};
        const QString prompts = dir.filePath(QStringLiteral("p.txt"));
        if (c.recordPrompts)
            args << QStringLiteral("--prompts") << prompts;
        r = run(args);
        ASSERT_FALSE(r.crashed) << r.stderrText.toStdString();
        EXPECT_EQ(r.exitCode, 0) << r.stderrText.toStdString();
        // The expected state for each case comes from the table above: `2` when prompts are
        // recorded, `0` when the box is left unanswered.
        EXPECT_EQ(windowState(), QString::fromLatin1(c.windowState));
        if (c.recordPrompts) {
            // The prompt record is tab-separated fields on one line.
            EXPECT_TRUE(fileLines(prompts).contains(QStringLiteral("message\t提示\t是否自动关闭发药窗口？\t6")))
                << text(fileLines(prompts));
        } else {
            EXPECT_TRUE(r.stderrText.contains(QStringLiteral("关闭模态窗口"))) << r.stderrText.toStdString();
        }
        hisdb::close(handle);
    }
}

TEST_F(ShellProcessTest, ScreenshotOfTheMainWindowIsWritten)
{
    // `shots` does not exist beforehand, so the shell has to create the folder to write the image.
    const ShellRun r = run({"--screenshot", path("shots/main.png")});
    ASSERT_FALSE(r.crashed) << r.stderrText.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.stderrText.toStdString();
    const QImage image(path("shots/main.png"));
    ASSERT_FALSE(image.isNull());
    // Only lower bounds are checked, so any window of at least 800 by 470 passes.
    EXPECT_GE(image.width(), 800);
    EXPECT_GE(image.height(), 470);
}

TEST_F(ShellProcessTest, BadCommandLineEndsWithAMessage)
{
    // A first field that is not a number must end the run with exit code 2, and the error text
    // must quote the bad argument.
    const ShellRun r = run({"--operate", "zero,8,abc"});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.stderrText.contains(QStringLiteral("--operate zero,8,abc"))) << r.stderrText.toStdString();
}

}  // namespace
