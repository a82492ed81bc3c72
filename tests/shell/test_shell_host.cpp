// The host shell in-process: configuration file and host parameter record,
// database opening, command line, and the main window's handling of pages
// and host messages with a protocol-following module library.
#include "HisHostMessage.h"
#include "HostConfig.h"
#include "HostDatabase.h"
#include "MainWindow.h"
#include "ModuleHost.h"
#include "ScriptRunner.h"
#include "ShellOptions.h"
#include "UnattendedPrompts.h"
#include "hisdb/hisdb.h"
#include "hisdb/seed.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTableWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QVBoxLayout>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringEncoder>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace shell;

namespace {

// Encodes a string as GBK bytes. The host record's text fields are compared against this, because
// the tests expect the record's operator and department names and user option values to hold GBK
// bytes, not UTF-8.
QByteArray gbk(const QString &s) { return QStringEncoder("GBK").encode(s); }

// Gives an empty array when the file cannot be opened, so a missing file and an empty file compare
// the same; the tests use it to check that files were left byte for byte as before.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening a QFile with WriteOnly alone truncates it, so the bytes replace the whole content; the
// example-config test depends on this when it overwrites the example with a one-line file.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

// ---------------------------------------------------------------------------
// Configuration and the host parameter record

TEST(HostConfigTest, ExampleConfigReadsCleanlyIntoTheRecord)
{
    // The second argument is only the name used in problem messages, which start with "name:line:"
    // as the faulty-lines test shows.
    const HostConfig config = parseHostConfig(exampleHostConfig(), QStringLiteral("example.ini"));
    EXPECT_TRUE(config.problems.isEmpty()) << config.problems.join('\n').toStdString();
    EXPECT_EQ(config.operatorId, 1001);
    EXPECT_EQ(config.departmentName, QStringLiteral("门诊西药房"));
    EXPECT_FALSE(config.machineName.isEmpty());  // blank in the file: the host name
    EXPECT_EQ(config.printMode(), QStringLiteral("P"));

    // The record turns the parsed configuration into the C structure handed to the module;
    // params() points into it, and its strings hold GBK text while the parsed configuration holds
    // QStrings.
    HostParamsRecord record(config);
    const HisHostParams *p = record.params();
    EXPECT_EQ(p->operatorId, 1001);
    EXPECT_EQ(QByteArray(p->operatorName), gbk(QStringLiteral("张明")));
    EXPECT_EQ(QByteArray(p->departmentName), gbk(QStringLiteral("门诊西药房")));
    ASSERT_NE(p->paramSet, nullptr);
    // The example file has two entries under [SysParams1]; index 0 is the first one in file order.
    ASSERT_EQ(p->paramSet->sysParams1Count, 2);
    EXPECT_STREQ(p->paramSet->sysParams1[0].name, "YF_WZTCAJK");
    EXPECT_STREQ(p->paramSet->sysParams1[0].value, "N;N");
    EXPECT_EQ(QByteArray(p->paramSet->userOptions[2].value), gbk(QStringLiteral("拼音码")));
    // Login settings come from sections named "Login/<section>"; the stored section name drops the
    // "Login/" prefix, and a text value is tagged with HIS_VT_TEXT.
    ASSERT_NE(p->loginSettings, nullptr);
    EXPECT_STREQ(p->loginSettings->items[0].section, "PRINTER");
    EXPECT_STREQ(p->loginSettings->items[0].key, "PRINTMODE");
    EXPECT_EQ(p->loginSettings->items[0].value.kind, HIS_VT_TEXT);
    EXPECT_STREQ(p->loginSettings->items[0].value.text, "P");
}

// The demo runs the example configuration on the demo hospital. The
// workstation preselects the checker by the operator's "name|card" among the
// pharmacy staff, so the operator must be the seeded pharmacist, name and card.
TEST(HostConfigTest, ExampleOperatorIsTheDemoHospitalsPharmacist)
{
    // The operator in the example file must exist in the seeded hospital with the same name, card
    // number and department. Otherwise the workstation's checker preselection would find nothing.
    const HostConfig config = parseHostConfig(exampleHostConfig(), QStringLiteral("example.ini"));
    QTemporaryDir dir;
    QString err;
    // Opened with hisdb's default options, unlike the harness helpers, which turn create and
    // ensureSchema off; seedDemo then fills the new file.
    sqlite3 *db = hisdb::open(dir.filePath(QStringLiteral("demo.db")), &err);
    ASSERT_NE(db, nullptr) << err.toStdString();
    // Only the staff rows matter here, so the seed is kept small: 20 prescriptions a day and no
    // earlier days.
    hisdb::SeedOptions small;
    small.prescriptionsPerDay = 20;
    small.daysOfHistory = 0;
    ASSERT_TRUE(hisdb::seedDemo(db, small, &err)) << err.toStdString();
    // Binds the operator id to the single parameter and returns the first column of the first row.
    // It gives an empty string when preparing fails or no row comes back, so a missing person
    // shows up as a mismatch rather than a crash.
    auto value = [db](const char *sql, int id) {
        sqlite3_stmt *st = nullptr;
        QString result;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(st, 1, id);
            if (sqlite3_step(st) == SQLITE_ROW)
                result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
        return result;
    };
    // Builds "name|card" in SQL so that it can be compared with the same concatenation of the
    // configuration's operatorName and operatorCardNo.
    EXPECT_EQ(value("select ZWXM00||'|'||XKH000 from VW_PY_PYXTRY where YGBH00 = ?", config.operatorId),
              config.operatorName + QLatin1Char('|') + config.operatorCardNo);
    EXPECT_EQ(value("select BMBH00 from VW_PY_PYXTRY where YGBH00 = ?", config.operatorId),
              QString::number(config.departmentId));
    // count(*) must be exactly "1": the operator appears once in the second view, neither missing
    // nor duplicated.
    EXPECT_EQ(value("select count(*) from VW_PY_CKHDRY where YGBH00 = ?", config.operatorId), "1");
    hisdb::close(db);
}

TEST(HostConfigTest, ValuesArriveExactlyAsWrittenInTableOrder)
{
    // Every value below is valid, so the problem list must stay empty. The values carry
    // semicolons, commas, backslashes, pipes, an extra '=', an empty value and a repeated key, and
    // the test expects all of them to pass through unchanged.
    const QByteArray text = QStringLiteral(
                                "[Operator]\nId=7\nName= 李 四 \n"
                                "[Host]\nMachineName=PY-01\nReportContext=5\n"
                                "[SysParams1]\n"
                                "XT_SQLPLUSSECURLEVEL=1;drop,delete\n"
                                "YF_WZTCAJK=Y;N\n"
                                "XT_PATH=D:\\His\\Report\n"
                                "YJ_Medicalinfo=http://h/p?a=1|4|tok=x\n"
                                "EMPTY=\n"
                                "YF_WZTCAJK=N;N\n"
                                "[SysParams2]\nEMPTY=Y\n"
                                "[UserOptions]\nFZSRF0=五笔码\n"
                                "[Rights]\nTfrmPY_MZPYXT.btnFY=1,0\nTfrmPY_MZPYXT.btnPY=N,Y\n"
                                "[Login/ICK]\nCOM=1;2\n[Login/PRINTER]\nPRINTMODE=V\n")
                                .toUtf8();
    const HostConfig config = parseHostConfig(text, QStringLiteral("t.ini"));
    ASSERT_TRUE(config.problems.isEmpty()) << config.problems.join('\n').toStdString();
    EXPECT_EQ(config.printMode(), QStringLiteral("V"));

    HostParamsRecord record(config);
    const HisHostParams *p = record.params();
    // The name written as " 李 四 " arrives trimmed at both ends while keeping its inner space.
    EXPECT_EQ(QByteArray(p->operatorName), gbk(QStringLiteral("李 四")));
    EXPECT_STREQ(p->machineName, "PY-01");
    EXPECT_EQ(p->reportContext, 5);

    const HisHostParamSet *set = p->paramSet;
    // Entries are expected in file order, including the empty value and the repeated YF_WZTCAJK
    // key. Nothing is merged or sorted.
    const std::vector<std::pair<const char *, const char *>> expected = {
        {"XT_SQLPLUSSECURLEVEL", "1;drop,delete"},
        {"YF_WZTCAJK", "Y;N"},
        {"XT_PATH", "D:\\His\\Report"},
        {"YJ_Medicalinfo", "http://h/p?a=1|4|tok=x"},
        {"EMPTY", ""},
        {"YF_WZTCAJK", "N;N"},  // duplicates kept: the first one wins in the module's lookup
    };
    ASSERT_EQ(set->sysParams1Count, int(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_STREQ(set->sysParams1[i].name, expected[i].first) << i;
        EXPECT_STREQ(set->sysParams1[i].value, expected[i].second) << i;
    }
    ASSERT_EQ(set->sysParams2Count, 1);
    EXPECT_STREQ(set->sysParams2[0].value, "Y");
    EXPECT_EQ(QByteArray(set->userOptions[0].value), gbk(QStringLiteral("五笔码")));

    // A rights key is "FormClass.Control" and its value is "visible,enabled". "1,0" gives visible
    // 1 and enabled 0, and "N,Y" gives visible 0 and enabled 1, so digits and Y/N letters are both
    // accepted.
    ASSERT_EQ(set->rightsCount, 2);
    EXPECT_STREQ(set->rights[0].formClassName, "TfrmPY_MZPYXT");
    EXPECT_STREQ(set->rights[0].controlName, "btnFY");
    EXPECT_EQ(set->rights[0].visible, 1);
    EXPECT_EQ(set->rights[0].enabled, 0);
    EXPECT_STREQ(set->rights[1].controlName, "btnPY");
    EXPECT_EQ(set->rights[1].visible, 0);
    EXPECT_EQ(set->rights[1].enabled, 1);
    // Text fields that the file cannot set are empty strings, not null pointers.
    EXPECT_STREQ(set->rights[0].text1, "");

    // Two login sections, ICK and PRINTER, give two items. The value "1;2" is kept as one text
    // value and is not split at the semicolon.
    ASSERT_EQ(p->loginSettings->count, 2);
    EXPECT_STREQ(p->loginSettings->items[0].section, "ICK");
    EXPECT_STREQ(p->loginSettings->items[0].value.text, "1;2");
}

// An empty input still yields non-null paramSet and loginSettings tables with zero counts and
// empty strings, so the module can read them without null checks. The print mode falls back to
// "P".
TEST(HostConfigTest, EmptyConfigGivesAUsableRecordWithEmptyTables)
{
    const HostConfig config = parseHostConfig(QByteArray(), QStringLiteral("empty.ini"));
    EXPECT_TRUE(config.problems.isEmpty());
    HostParamsRecord record(config);
    const HisHostParams *p = record.params();
    EXPECT_STREQ(p->operatorName, "");
    EXPECT_STREQ(p->systemCode, "");
    EXPECT_EQ(p->paramSet->sysParams1Count, 0);
    EXPECT_EQ(p->paramSet->rightsCount, 0);
    EXPECT_EQ(p->loginSettings->count, 0);
    EXPECT_EQ(config.printMode(), QStringLiteral("P"));
}

TEST(HostConfigTest, FaultyLinesAreReportedWithTheirLineAndSkipped)
{
    const QByteArray text = QStringLiteral(
                                "Id=1\n"                       // 1: outside any section
                                "[Operator]\n"                 // 2
                                "Id=abc\n"                     // 3: not an integer
                                "just some words\n"            // 4: no '='
                                "Name=王五\n"                  // 5: fine
                                "[Department\n"                // 6: unclosed
                                "Id=99\n"                      // 7: ignored with its section
                                "[Nonsense]\n"                 // 8: unknown section
                                "A=B\n"                        // 9: ignored
                                "[Rights]\n"                   // 10
                                "NoDot=1,1\n"                  // 11: no control name
                                "F.C=1\n"                      // 12: one flag only
                                "F.D=1,0\n"                    // 13: fine
                                "[Host]\n"                     // 14
                                "Colour=red\n"                 // 15: unknown key
                                "[Login/PRINTER]\n"            // 16
                                "PRINTMODE=v\n")               // 17: fine, but not a print mode
                                .toUtf8();
    const HostConfig config = parseHostConfig(text, QStringLiteral("bad.ini"));
    // The problems are expected in line order, each starting with "file:line:"; only this prefix
    // is checked, not the wording that follows.
    const QStringList lines = {"bad.ini:1:", "bad.ini:3:", "bad.ini:4:", "bad.ini:6:", "bad.ini:8:",
                               "bad.ini:11:", "bad.ini:12:", "bad.ini:15:"};
    ASSERT_EQ(config.problems.size(), lines.size()) << config.problems.join('\n').toStdString();
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(config.problems.at(i).startsWith(lines.at(i))) << config.problems.at(i).toStdString();
    EXPECT_EQ(config.operatorId, 0);
    EXPECT_EQ(config.operatorName, QStringLiteral("王五"));
    EXPECT_EQ(config.departmentId, 0);
    // Only F.D survives: "NoDot" lacks a control name and "F.C" has only one flag, so both are
    // dropped after being reported.
    ASSERT_EQ(config.rights.size(), 1);
    EXPECT_EQ(config.rights.at(0).controlName, QStringLiteral("D"));
    EXPECT_EQ(config.printMode(), QStringLiteral("P"));  // exact comparison: lower-case v is not a mode
}

// A GBK-encoded file produces exactly one problem that mentions UTF-8, yet its text is still
// decoded, so the operator name reads correctly.
TEST(HostConfigTest, GbkFileIsReportedAndStillRead)
{
    const QByteArray text = gbk(QStringLiteral("[Operator]\nName=张三\n"));
    const HostConfig config = parseHostConfig(text, QStringLiteral("gbk.ini"));
    ASSERT_EQ(config.problems.size(), 1);
    EXPECT_TRUE(config.problems.at(0).contains(QStringLiteral("UTF-8")));
    EXPECT_EQ(config.operatorName, QStringLiteral("张三"));
}

// Loading a missing file reports one problem and does not create the file. The example writer
// creates the missing "sub" folder, but it refuses to replace an existing file and leaves that
// file's bytes as they were.
TEST(HostConfigTest, MissingFileReadsDefaultsAndExampleNeverReplacesAFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/shell.ini"));
    const HostConfig missing = loadHostConfig(path);
    EXPECT_EQ(missing.problems.size(), 1);
    EXPECT_FALSE(QFile::exists(path));

    QString error;
    ASSERT_TRUE(writeExampleHostConfig(path, &error)) << error.toStdString();
    EXPECT_EQ(fileBytes(path), exampleHostConfig());
    writeBytes(path, "[Operator]\nId=5\n");
    EXPECT_FALSE(writeExampleHostConfig(path, &error));
    EXPECT_EQ(fileBytes(path), QByteArray("[Operator]\nId=5\n"));
}

// ---------------------------------------------------------------------------
// Command line

TEST(ShellOptionsTest, OperateSpecifications)
{
    // One --operate specification with its expected outcome. The handle, operation and text fields
    // are checked only when ok is true.
    struct Case {
        const char *spec;
        bool ok;
        quintptr handle;
        int op;
        const char *text;
    };
    // The format is "handle,operation[,text]". The text keeps every comma after the second one,
    // the operation may be written in hex, and a missing or empty text gives "". A non-numeric
    // handle or operation, or fewer than two fields, is an error.
    const Case cases[] = {
        {"0,8,abc", true, 0, 8, "abc"},
        {"0,8", true, 0, 8, ""},
        {"0,8,", true, 0, 8, ""},
        {"12345,2,a,b", true, 12345, 2, "a,b"},
        {"0,0x108,x", true, 0, 0x108, "x"},
        {"x,8,abc", false, 0, 0, ""},
        {"0,y,abc", false, 0, 0, ""},
        {"0", false, 0, 0, ""},
    };
    for (const Case &c : cases) {
        OperateRequest r;
        QString error;
        EXPECT_EQ(parseOperate(QString::fromUtf8(c.spec), &r, &error), c.ok) << c.spec;
        if (!c.ok) {
            EXPECT_FALSE(error.isEmpty()) << c.spec;
            continue;
        }
        EXPECT_EQ(r.handle, c.handle) << c.spec;
        EXPECT_EQ(r.operation, c.op) << c.spec;
        EXPECT_EQ(r.text, QString::fromUtf8(c.text)) << c.spec;
    }
}

// --action and --operate may each be given several times and are kept in command-line order.
// Action names are stored exactly as written, with no case change, and relative paths become
// absolute against the current directory.
TEST(ShellOptionsTest, RepeatableOptionsKeepTheirOrder)
{
    ShellOptions o;
    QString error;
    ASSERT_TRUE(parseShellOptions({"shell", "--action", "ACT_PY_MZPYXT", "--operate", "0,8,a", "--action",
                                   "act_py_unknown", "--operate", "0,2,", "--db", "x.db", "--script", "s.txt", "--quit"},
                                  &o, &error))
        << error.toStdString();
    EXPECT_EQ(o.actions, QStringList({"ACT_PY_MZPYXT", "act_py_unknown"}));
    ASSERT_EQ(o.operations.size(), 2);
    EXPECT_EQ(o.operations.at(0).text, QStringLiteral("a"));
    EXPECT_EQ(o.operations.at(1).operation, 2);
    EXPECT_TRUE(QDir::isAbsolutePath(o.dbPath));
    EXPECT_EQ(o.scriptPath, QDir::current().absoluteFilePath(QStringLiteral("s.txt")));
    EXPECT_TRUE(o.quit);

    // With no arguments, the database and configuration default to demo/hospital.db and
    // demo/shell.ini under the current directory; there is no host folder, no script and no
    // --quit.
    ShellOptions defaults;
    ASSERT_TRUE(parseShellOptions({"shell"}, &defaults, &error));
    EXPECT_EQ(defaults.dbPath, QDir::current().absoluteFilePath(QStringLiteral("demo/hospital.db")));
    EXPECT_EQ(defaults.configPath, QDir::current().absoluteFilePath(QStringLiteral("demo/shell.ini")));
    EXPECT_TRUE(defaults.hostDir.isEmpty());
    EXPECT_TRUE(defaults.scriptPath.isEmpty());
    EXPECT_FALSE(defaults.quit);

    EXPECT_FALSE(parseShellOptions({"shell", "--operate", "zero,8,a"}, &o, &error));
    EXPECT_FALSE(parseShellOptions({"shell", "--no-such-option"}, &o, &error));
}

// A script is checked whole before it runs: each line's step and arguments.
TEST(ShellScriptTextTest, StepsAndTheirArguments)
{
    // The expected step name and argument for one script line. For action and click, both hold the
    // target. For wait, answer, operate, expect-prompt and sql, the name is empty and the argument
    // is the rest of the line.
    struct Case {
        const char *line;
        bool ok;
        const char *name;
        const char *argument;
    };
    // For "type", spaces before the text are dropped, inner spaces are kept, and a backslash
    // followed by n stays as two characters. "set" may have no value, while "type" may not. The
    // failing cases are an unknown step, a missing target or text, an unknown key, a negative or
    // non-numeric row, a negative or non-numeric wait, "cycles 0" and a bad operate specification.
    const Case cases[] = {
        {"action ACT_PY_MZPYXT", true, "ACT_PY_MZPYXT", "ACT_PY_MZPYXT"},
        {"click frmX/grdDP", true, "frmX/grdDP", "frmX/grdDP"},
        {"type edtLSH  12 34\\n", true, "edtLSH", "12 34\\n"},
        {"set edtLSH", true, "edtLSH", ""},
        {"set cmbTJR 张 明", true, "cmbTJR", "张 明"},
        {"key grdDP Ctrl+P", true, "grdDP", "Ctrl+P"},
        {"key grdDP Enter", true, "grdDP", "Enter"},
        {"key grdDP Escape", true, "grdDP", "Escape"},
        {"select grdDP 0", true, "grdDP", "0"},
        {"wait 1.5", true, "", "1.5"},
        {"answer 退回原因", true, "", "退回原因"},
        {"operate 0,8,abc", true, "", "0,8,abc"},
        {"expect-prompt 是否启用窗口？", true, "", "是否启用窗口？"},
        {"sql select 1 from dual", true, "", "select 1 from dual"},
        {"jump grdDP", false, "", ""},
        {"click", false, "", ""},
        {"type edtLSH", false, "", ""},
        {"key grdDP NoSuchKey", false, "", ""},
        {"select grdDP -1", false, "", ""},
        {"select grdDP x", false, "", ""},
        {"wait soon", false, "", ""},
        {"wait -1", false, "", ""},
        {"cycles 0", false, "", ""},
        {"operate zero,8,abc", false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ScriptStep step;
        QString error;
        // The number 7 passed in must come back unchanged, both in step.line and in any error
        // message.
        const bool ok = parseScriptLine(QString::fromUtf8(c.line), 7, &step, &error);
        EXPECT_EQ(ok, c.ok) << error.toStdString();
        if (!ok) {
            // The message names the line and the step as written.
            EXPECT_TRUE(error.contains(QStringLiteral("第 7 行 \"%1\"").arg(QString::fromUtf8(c.line))))
                << error.toStdString();
            continue;
        }
        EXPECT_EQ(step.name, QString::fromUtf8(c.name));
        EXPECT_EQ(step.argument, QString::fromUtf8(c.argument));
        EXPECT_EQ(step.line, 7);
    }
}

TEST(ShellScriptTextTest, CommentsAndBlankLinesAreSkippedAndLinesKeepTheirNumbers)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# open it\r\n\r\naction ACT_PY_MZPYXT\r\n   # indented comment\n  wait 0.2  \n");
    f.close();
    QList<ScriptStep> steps;
    QString error;
    ASSERT_TRUE(readScript(path, &steps, &error)) << error.toStdString();
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps.at(0).line, 3);
    // The stored step text carries no trailing carriage return, and the argument "0.2" has its
    // surrounding spaces trimmed.
    EXPECT_EQ(steps.at(0).text, QStringLiteral("action ACT_PY_MZPYXT"));
    EXPECT_EQ(steps.at(1).line, 5);
    EXPECT_EQ(steps.at(1).argument, QStringLiteral("0.2"));
    EXPECT_FALSE(readScript(dir.filePath(QStringLiteral("none.txt")), &steps, &error));
}

// ---------------------------------------------------------------------------
// Database

namespace {

// The journal mode and sync level of a connection: a commit the pharmacist
// saw succeed must survive a power cut (WAL synced on every commit).
QString durability(sqlite3 *db)
{
    QString out;
    for (const char *pragma : {"pragma journal_mode", "pragma synchronous"}) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, pragma, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            out += QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))) + QLatin1Char(' ');
        sqlite3_finalize(st);
    }
    return out.trimmed();
}

}  // namespace

// The parent folder "new" does not exist, so opening must create it as well as the file and its
// schema. On the second open, created is false.
TEST(HostDatabaseTest, MissingFileIsCreatedWithTheSchema)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new/hospital.db"));
    HostDatabase database = openHostDatabase(path);
    ASSERT_NE(database.db, nullptr) << database.error.toStdString();
    EXPECT_TRUE(database.created);
    EXPECT_TRUE(hisdb::hasSchema(database.db));
    EXPECT_EQ(durability(database.db), "wal 2");  // 2: FULL
    closeHostDatabase(database);

    HostDatabase again = openHostDatabase(path);
    ASSERT_NE(again.db, nullptr) << again.error.toStdString();
    EXPECT_FALSE(again.created);
    // journal_mode WAL is stored in the file, but synchronous is a per-connection SQLite setting.
    // Checking "wal 2" again shows that it is set on every open, not only when the file is
    // created.
    EXPECT_EQ(durability(again.db), "wal 2");
    closeHostDatabase(again);
}

// Three files that are not hospital databases: an SQLite file without the schema, plain text, and
// an empty file. SQLite would accept an empty file as a new database, yet it must be refused here
// too.
TEST(HostDatabaseTest, FilesThatAreNoHospitalDatabaseAreLeftUntouched)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.db"));
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(plain.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "create table T(a); insert into T values (1)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const QString garbage = dir.filePath(QStringLiteral("garbage.db"));
    writeBytes(garbage, QByteArray("this is not a database file, just some text\n").repeated(200));
    const QString empty = dir.filePath(QStringLiteral("empty.db"));
    writeBytes(empty, QByteArray());

    // For each file, the open must fail with an error that names the path, leave the file's bytes
    // unchanged, and leave no "-wal" file behind. This means nothing may be written, and the
    // journal mode may not be switched, before the file has been accepted.
    for (const QString &path : {plain, garbage, empty}) {
        const QByteArray before = fileBytes(path);
        HostDatabase database = openHostDatabase(path);
        EXPECT_EQ(database.db, nullptr) << path.toStdString();
        EXPECT_FALSE(database.error.isEmpty()) << path.toStdString();
        EXPECT_TRUE(database.error.contains(path)) << database.error.toStdString();
        EXPECT_EQ(fileBytes(path), before) << path.toStdString();
        EXPECT_FALSE(QFile::exists(path + "-wal")) << path.toStdString();
    }
    HostDatabase folder = openHostDatabase(dir.path());
    EXPECT_EQ(folder.db, nullptr);
    EXPECT_FALSE(folder.error.isEmpty());
}

// ---------------------------------------------------------------------------
// Main window with the protocol module

class ShellWindowTest : public ::testing::Test {
protected:
    // The protocol module is loaded once for the whole suite. A second QLibrary on the same file
    // lets tests resolve the module's test-only exports, such as TestLastAction, which report what
    // the module last received.
    static void SetUpTestSuite()
    {
        s_module = new ModuleHost;
        QString error;
        ASSERT_TRUE(s_module->load(QCoreApplication::applicationDirPath() + "/shell-protocol-module", &error))
            << error.toStdString();
        s_library = new QLibrary(s_module->fileName());
        ASSERT_TRUE(s_library->load());
    }

    // Each test gets its own database, parsed example configuration, parameter record and window.
    // The window receives the record's params pointer, and each host message it gets is written as
    // one line to m.txt.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QString error;
        m_database.db = hisdb::open(m_dir.filePath(QStringLiteral("hospital.db")), &error);
        ASSERT_NE(m_database.db, nullptr) << error.toStdString();
        m_config = parseHostConfig(exampleHostConfig(), QStringLiteral("example.ini"));
        m_record = std::make_unique<HostParamsRecord>(m_config);
        m_window = std::make_unique<MainWindow>(s_module, m_database.db, m_record->params(), m_config);
        m_window->setMessagesFile(m_dir.filePath(QStringLiteral("m.txt")));
        m_window->show();
    }

    // Forms are shut down first and the window is destroyed next. Deferred deletions are then
    // delivered, and only after that is the database closed, so nothing destroyed later can still
    // be using the connection. The members are declared so that the window is destroyed before the
    // record whose params it holds.
    void TearDown() override
    {
        m_window->shutDown();
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        closeHostDatabase(m_database);
    }

    // Casts the resolved export to the given function type; QLibrary::resolve gives null when the
    // library has no such symbol.
    template <typename T>
    T resolve(const char *name)
    {
        return reinterpret_cast<T>(s_library->resolve(name));
    }

    // Each non-empty line of the messages file, decoded as UTF-8; the list is empty when the file
    // does not exist yet.
    QStringList messages() const
    {
        return QString::fromUtf8(fileBytes(m_dir.filePath(QStringLiteral("m.txt")))).split('\n', Qt::SkipEmptyParts);
    }

    // Runs pending events and then delivers deferred deletions explicitly, because the test is not
    // inside an event loop that would process them. Closed forms and pages are really gone only
    // after this call.
    void flush()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Sends a host message the way the module does: GBK bytes in a copy-data
    // event to the object named by the application property.
    static void sendHostMessage(const QString &text)
    {
        // Finds the receiver through the application property, in the same way the module does;
        // the module test checks that this property holds the main window.
        QObject *main = qApp->property(HIS_MAIN_WINDOW_PROPERTY).value<QObject *>();
        ASSERT_NE(main, nullptr);
        const QByteArray bytes = gbk(text);
        // The first two fields both get the byte count, and no terminating NUL is counted. The
        // bytes stay alive until sendEvent returns, because delivery is synchronous.
        HisCopyData data{uintptr_t(bytes.size()), uint32_t(bytes.size()), bytes.constData()};
        HisCopyDataEvent event(data);
        QCoreApplication::sendEvent(main, &event);
        // The window must report 1 even for malformed messages, since the tests send those through
        // this same helper.
        EXPECT_EQ(event.result, 1);
    }

    static ModuleHost *s_module;
    static QLibrary *s_library;
    QTemporaryDir m_dir;
    HostDatabase m_database;
    HostConfig m_config;
    std::unique_ptr<HostParamsRecord> m_record;
    std::unique_ptr<MainWindow> m_window;
};

ModuleHost *ShellWindowTest::s_module = nullptr;
QLibrary *ShellWindowTest::s_library = nullptr;

// The runner in-process on plain widgets: a step that opens a modal dialog
// does not return until it closes, and the next steps act on it from the
// dialog's loop; a step whose command processes events is not overtaken;
// a list row is clicked as a mouse clicks it; a disabled button ends the run.
TEST_F(ShellWindowTest, ScriptGoesOnInsideTheDialogAStepOpens)
{
    // A page of plain widgets added as a tab, so the runner can find each widget by object name.
    // The busy flag is true only while btnBusy's handler is processing events.
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    QStringList log;
    bool busy = false;
    auto addButton = [&](const char *name, std::function<void()> onClick) {
        auto *b = new QPushButton(QString::fromLatin1(name), page);
        b->setObjectName(QString::fromLatin1(name));
        layout->addWidget(b);
        QObject::connect(b, &QPushButton::clicked, page, onClick);
        return b;
    };
    // Processes events for 150 ms. If the runner took its next step from inside this loop, the
    // probe would log busy=1; the expected log shows busy=0, after "busy end".
    addButton("btnBusy", [&] {
        log << QStringLiteral("busy start");
        busy = true;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 150)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        busy = false;
        log << QStringLiteral("busy end");
    });
    addButton("btnProbe", [&] { log << QStringLiteral("probe busy=%1").arg(busy); });
    // exec() blocks the click step. The "set edtName" and "click btnOk" steps must run from inside
    // this dialog's loop, and accept gives result 1, which the log records as "after dialog: hello
    // 1".
    addButton("btnOpen", [&] {
        QDialog dialog(page);
        dialog.setObjectName(QStringLiteral("dlgName"));
        auto *edit = new QLineEdit(&dialog);
        edit->setObjectName(QStringLiteral("edtName"));
        auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
        ok->setObjectName(QStringLiteral("btnOk"));
        auto *dl = new QVBoxLayout(&dialog);
        dl->addWidget(edit);
        dl->addWidget(ok);
        QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
        const int result = dialog.exec();
        log << QStringLiteral("after dialog: %1 %2").arg(edit->text()).arg(result);
    });
    // Step 7 clicks this disabled button, which ends the run with code 3. The final probe (step 8)
    // therefore never runs, and the log has no second probe entry.
    addButton("btnOff", [&] { log << QStringLiteral("disabled button ran"); })->setEnabled(false);
    // "select grdList 2" must emit clicked with row 2 and leave focus on the table, just as a
    // mouse click would.
    auto *list = new QTableWidget(3, 2, page);
    list->setObjectName(QStringLiteral("grdList"));
    layout->addWidget(list);
    QObject::connect(list, &QTableWidget::clicked, page,
                     [&](const QModelIndex &index) { log << QStringLiteral("clicked row %1").arg(index.row()); });
    m_window->pages()->addTab(page, QStringLiteral("test"));
    m_window->pages()->setCurrentWidget(page);

    QList<ScriptStep> steps;
    int line = 0;
    for (const char *text : {"click btnBusy", "click btnProbe", "click btnOpen", "set edtName hello", "click btnOk",
                             "select grdList 2", "click btnOff", "click btnProbe"}) {
        ScriptStep step;
        QString error;
        ASSERT_TRUE(parseScriptLine(QString::fromUtf8(text), ++line, &step, &error)) << error.toStdString();
        steps << step;
    }
    // The finished handler stores the exit code and quits the local loop. The 30-second single
    // shot ends a hung run, which then shows up as code -1.
    auto *runner = new ScriptRunner(m_window.get(), m_database.db, nullptr, steps);
    int code = -1;
    QEventLoop loop;
    runner->setFinishedHandler([&](int c) {
        code = c;
        loop.quit();
    });
    runner->start();
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    // Code 3 is what a step that cannot be carried out ends with, as the cycles test also expects;
    // a completed run gives 0.
    EXPECT_EQ(code, 3);
    EXPECT_EQ(log.join(QStringLiteral(" | ")).toStdString(),
              "busy start | busy end | probe busy=0 | after dialog: hello 1 | clicked row 2");
    EXPECT_TRUE(m_window->logPane()->toPlainText().contains(QStringLiteral("第 7 行 \"click btnOff\" 无法执行")));
    // The list clicked last has the focus, as after a mouse click.
    EXPECT_EQ(QApplication::focusWidget(), list);
    // Once finished, the runner must be idle, with no step still waiting on a loop or timer.
    EXPECT_TRUE(runner->idle());
    // removeTab does not delete the page, so the page is deleted explicitly together with all its
    // widgets.
    m_window->pages()->removeTab(m_window->pages()->indexOf(page));
    delete page;
}

// "set" on each kind of control, as a user sets it: the signals a user's
// change gives are sent (a typed text is an edit).
TEST_F(ShellWindowTest, SetWorksOnEachKindOfControl)
{
    // One control of each kind that "set" handles. The signals a user's change would emit,
    // textEdited and activated, are recorded so the test can check that they fire.
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto named = [&](QWidget *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        layout->addWidget(w);
    };
    // Selected by visible text: "set cmbText 摆药日期" must move the combo to index 1.
    auto *byText = new QComboBox(page);
    byText->addItems({QStringLiteral("开单日期"), QStringLiteral("摆药日期")});
    named(byText, "cmbText");
    // The second item's data is "1002", which is also the end of its text. The later step "05"
    // matches the start of the third item's text, so the final index and the last activated index
    // are both 2.
    auto *byCode = new QComboBox(page);
    byCode->addItem(QStringLiteral("张明|K1001"), QStringLiteral("1001"));
    byCode->addItem(QStringLiteral("李强|K1002"), QStringLiteral("1002"));
    byCode->addItem(QStringLiteral("05 发药窗口"));
    named(byCode, "cmbCode");
    auto *check = new QCheckBox(QStringLiteral("非本窗"), page);
    named(check, "chkA");
    auto *edit = new QLineEdit(QStringLiteral("old"), page);
    named(edit, "edtA");
    QStringList edits;
    // Both edits must emit textEdited: first with the new text, then with an empty string for the
    // "set edtA" step that has no value, giving "新的|".
    QObject::connect(edit, &QLineEdit::textEdited, page, [&](const QString &t) { edits << t; });
    // "set pgcA 明细" must select the tab captioned "明细(&M)", so the parenthesised mnemonic need not
    // be written in the script.
    auto *tabs = new QTabWidget(page);
    tabs->addTab(new QWidget, QStringLiteral("查询"));
    tabs->addTab(new QWidget, QStringLiteral("明细(&M)"));
    named(tabs, "pgcA");
    // "中药=1" checks only the second item; the first item stays unchecked.
    auto *list = new QListWidget(page);
    for (const char *caption : {"西药", "中药"}) {
        auto *item = new QListWidgetItem(QString::fromUtf8(caption), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    named(list, "lstA");
    int activated = -1;
    QObject::connect(byCode, &QComboBox::activated, page, [&](int i) { activated = i; });
    m_window->pages()->addTab(page, QStringLiteral("set"));
    m_window->pages()->setCurrentWidget(page);

    QList<ScriptStep> steps;
    int line = 0;
    for (const char *text : {"set cmbText 摆药日期", "set cmbCode 1002", "set chkA 1", "set edtA 新的", "set pgcA 明细",
                             "set lstA 中药=1", "set cmbCode 05", "set edtA"}) {
        ScriptStep step;
        QString error;
        ASSERT_TRUE(parseScriptLine(QString::fromUtf8(text), ++line, &step, &error)) << error.toStdString();
        steps << step;
    }
    auto *runner = new ScriptRunner(m_window.get(), m_database.db, nullptr, steps);
    int code = -1;
    QEventLoop loop;
    runner->setFinishedHandler([&](int c) {
        code = c;
        loop.quit();
    });
    runner->start();
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(code, 0) << m_window->logPane()->toPlainText().toStdString();
    EXPECT_EQ(byText->currentIndex(), 1);
    EXPECT_EQ(byCode->currentIndex(), 2);
    EXPECT_EQ(activated, 2);
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(edit->text(), QString());
    EXPECT_EQ(edits.join(QLatin1Char('|')), QStringLiteral("新的|"));
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
    delete runner;
    m_window->pages()->removeTab(m_window->pages()->indexOf(page));
    delete page;
}

namespace {

// An unattended station as the shell sees it: a form that counts its
// cycles, each of which processes events (as the print cycle does between
// rows) with its timer off, and starts the next one an interval later.
class FakeStation : public QWidget {
    Q_OBJECT
    static constexpr int kIntervalMs = 100;
    // Exposed as properties, so the station's cycle count and running state can be read from the
    // form without knowing its class.
    Q_PROPERTY(int printCycles READ printCycles)
    Q_PROPERTY(bool printCycleRunning READ printCycleRunning)
public:
    // The first cycle starts one interval after construction.
    FakeStation(int cycleMs, QWidget *parent) : QWidget(parent), m_cycleMs(cycleMs)
    {
        connect(&m_timer, &QTimer::timeout, this, &FakeStation::cycle);
        m_timer.start(kIntervalMs);
    }
    int printCycles() const { return m_cycles; }
    bool printCycleRunning() const { return m_running; }

private:
    // The timer is stopped for the length of the cycle, so no timeout can re-enter while events
    // are being processed. It restarts only after the count has gone up, so with 40 ms cycles one
    // full period lasts about 140 ms.
    void cycle()
    {
        m_timer.stop();
        m_running = true;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < m_cycleMs)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
        m_running = false;
        ++m_cycles;
        m_timer.start(kIntervalMs);
    }

    int m_cycleMs;
    int m_cycles = 0;
    bool m_running = false;
    QTimer m_timer;
};

}  // namespace

// "cycles N" waits for the station's cycles; no step starts inside one, and
// the bound ends the run only once the cycle under way has finished.
TEST_F(ShellWindowTest, CyclesWaitsForTheStationAndNeverCutsACycle)
{
    // The first case, 40 ms cycles with a 30 s bound, must finish with code 0. The second case,
    // 150 ms cycles with a 0.05 s bound, must fail with code 3, and only after the cycle under way
    // has ended.
    struct Case {
        const char *what;
        int cycleMs;
        const char *bound;
        int code;
    };
    const Case cases[] = {{"two cycles", 40, "30", 0}, {"bound reached mid-cycle", 150, "0.05", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The bound for "cycles" is read from this variable in seconds. It is set only around this
        // in-process run and removed afterwards; the harness also strips it from the shells it
        // starts.
        qputenv("MZPY_SCRIPT_CYCLES_TIMEOUT_S", c.bound);
        auto *page = new QWidget;
        auto *station = new FakeStation(c.cycleMs, page);
        QStringList log;
        auto *probe = new QPushButton(QStringLiteral("probe"), page);
        probe->setObjectName(QStringLiteral("btnProbe"));
        probe->move(0, 40);
        QObject::connect(probe, &QPushButton::clicked, page, [&] {
            log << QStringLiteral("cycles=%1 running=%2").arg(station->printCycles()).arg(station->printCycleRunning());
        });
        m_window->pages()->addTab(page, QStringLiteral("station"));
        m_window->pages()->setCurrentWidget(page);

        QList<ScriptStep> steps;
        int line = 0;
        // The waits end at any point of the station's period, inside a
        // cycle too: the probes after them must still find it idle.
        for (const char *text : {"click btnProbe", "cycles 2", "click btnProbe", "wait 0.05", "click btnProbe",
                                 "wait 0.05", "click btnProbe", "wait 0.05", "click btnProbe"}) {
            ScriptStep step;
            QString error;
            ASSERT_TRUE(parseScriptLine(QString::fromUtf8(text), ++line, &step, &error)) << error.toStdString();
            steps << step;
        }
        auto *runner = new ScriptRunner(m_window.get(), m_database.db, nullptr, steps);
        int code = -1;
        bool runningAtEnd = true;
        QEventLoop loop;
        // The station state is captured at the moment the run finishes, to show that the run never
        // ends inside a cycle.
        runner->setFinishedHandler([&](int finished) {
            code = finished;
            runningAtEnd = station->printCycleRunning();
            loop.quit();
        });
        runner->start();
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        qunsetenv("MZPY_SCRIPT_CYCLES_TIMEOUT_S");
        EXPECT_EQ(code, c.code);
        EXPECT_FALSE(runningAtEnd);
        // Every probe that ran must have found the station idle, so no click step started inside a
        // cycle.
        for (const QString &l : log)
            EXPECT_TRUE(l.endsWith(QStringLiteral("running=0"))) << l.toStdString();
        if (c.code == 0) {
            ASSERT_EQ(log.size(), 5);
            // Extracts N from "cycles=N running=R": the text after the first '=' and before the
            // next space. For example, "cycles=3 running=0" gives 3.
            const int before = log.at(0).section(QLatin1Char('='), 1, 1).section(QLatin1Char(' '), 0, 0).toInt();
            const int after = log.at(1).section(QLatin1Char('='), 1, 1).section(QLatin1Char(' '), 0, 0).toInt();
            EXPECT_GE(after - before, 2) << log.join(QStringLiteral(" | ")).toStdString();
        } else {
            EXPECT_EQ(log.size(), 1);
            EXPECT_TRUE(m_window->logPane()->toPlainText().contains(QStringLiteral("第 2 行 \"cycles 2\" 无法执行")));
        }
        delete runner;
        m_window->pages()->removeTab(m_window->pages()->indexOf(page));
        delete page;
    }
}

TEST_F(ShellWindowTest, PromptFileNeedsTheModulesPromptService)
{
    // The protocol module has the two exports and nothing else: --prompts
    // cannot hand it an answerer, and the shell says so instead of failing.
    const QString path = m_dir.filePath(QStringLiteral("p.txt"));
    // The protocol module has no prompt service, so installing must fail with an error that names
    // the path, and the prompts file must not be created.
    QString error;
    EXPECT_FALSE(installPromptFile(*s_module, path, &error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(ShellWindowTest, ModuleReceivesTheHostsObjectsAndGbkTexts)
{
    // The application property must point to this window, which is the object the module sends
    // host messages to.
    ASSERT_EQ(qApp->property(HIS_MAIN_WINDOW_PROPERTY).value<QObject *>(), m_window.get());
    ASSERT_TRUE(m_window->runAction(QStringLiteral("ACT_PY_MZPYXT")));
    // The module's test exports report what it last received: the action exactly as given, the
    // page hint as GBK bytes, and the very same params pointer, database handle and application
    // object, with no copies.
    EXPECT_EQ(QByteArray(resolve<const char *(*)()>("TestLastAction")()), QByteArray("ACT_PY_MZPYXT"));
    EXPECT_EQ(QByteArray(resolve<const char *(*)()>("TestLastHint")()), gbk(QStringLiteral("门诊配药")));
    EXPECT_EQ(resolve<const HisHostParams *(*)()>("TestLastParams")(), m_record->params());
    EXPECT_EQ(resolve<void *(*)()>("TestLastDb")(), static_cast<void *>(m_database.db));
    EXPECT_EQ(resolve<void *(*)()>("TestLastApp")(), static_cast<void *>(qApp));
}

TEST_F(ShellWindowTest, EmbeddedFormLivesOnItsPageUntilTheTabIsClosed)
{
    QTabWidget *tabs = m_window->pages();
    ASSERT_TRUE(m_window->runAction(QStringLiteral("ACT_PY_MZPYXT")));
    ASSERT_EQ(tabs->count(), 1);
    QWidget *page = tabs->widget(0);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("门诊配药"));
    // Forms are listed as window ids; QWidget::find turns an id back into the widget, so the form
    // is expected to be a widget in this process.
    const QList<quintptr> forms = m_window->formsOfPage(page);
    ASSERT_EQ(forms.size(), 1);
    QWidget *form = QWidget::find(WId(forms.first()));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->objectName(), QStringLiteral("TfrmPY_MZPYXT"));
    EXPECT_EQ(form->parentWidget(), page);

    // The form follows its page when the window is resized.
    m_window->resize(1500, 1000);
    // The resize reaches the form only after pending layout and resize events have been processed.
    flush();
    EXPECT_EQ(form->size(), page->size());

    // The same menu entry again: the module brings its form forward on the
    // same page; no second page.
    ASSERT_TRUE(m_window->runAction(QStringLiteral("act_py_mzpyxt")));
    flush();
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_EQ(m_window->formsOfPage(page), forms);

    // Closing the tab asks the module to close the form; its destruction
    // message closes the page.
    QPointer<QWidget> formGuard(form);
    // Emitting the signal acts like the tab's close button. The module closes the form, and the
    // form's destruction message then removes the page.
    emit tabs->tabCloseRequested(0);
    flush();
    EXPECT_TRUE(formGuard.isNull());
    EXPECT_EQ(tabs->count(), 0);

    const QStringList lines = messages();
    // The messages file holds exactly two lines: the container-form message sent when the form
    // opened and the close message sent when it went away.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("NEWDLLCONTAINERFORM@DLL_MZPY_KTRB.so,TfrmPY_MZPYXT,")));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("CLOSEMAINFORMACTIVEPAGE@DLL_MZPY_KTRB.so,TfrmPY_MZPYXT,")));
}

TEST_F(ShellWindowTest, PagesWithoutAFormDoNotStay)
{
    QTabWidget *tabs = m_window->pages();

    // A dialog form reports the page as its container; the page goes when
    // the dialog is done.
    int tabsWhileModal = -1;
    // The timer fires inside the module's modal exec. At that point the dialog's page exists, so
    // the count is 1, and rejecting the dialog lets runAction return.
    QTimer::singleShot(50, [&]() {
        tabsWhileModal = tabs->count();
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    EXPECT_TRUE(m_window->runAction(QStringLiteral("ACT_PY_CKSZ00")));
    flush();
    EXPECT_EQ(tabsWhileModal, 1);
    EXPECT_EQ(tabs->count(), 0);

    // A function that ran without opening a form.
    EXPECT_TRUE(m_window->runAction(QStringLiteral("ACT_PY_PYDY00")));
    flush();
    EXPECT_EQ(tabs->count(), 0);

    // An unknown action: the module asks to close the page it was given.
    EXPECT_FALSE(m_window->runAction(QStringLiteral("act_py_unknown")));
    flush();
    EXPECT_EQ(tabs->count(), 0);
    EXPECT_EQ(messages().last(), QStringLiteral("CLOSEMAINFORMACTIVEPAGEEX@DLL_MZPY_KTRB.so,None,act_py_unknown"));

    // EX never closes a page that holds a form.
    ASSERT_TRUE(m_window->runAction(QStringLiteral("ACT_PY_MZPYXT")));
    // Unlike the unknown-action case, the page now holds the workstation's form, so this EX close
    // message must leave the tab in place.
    sendHostMessage(QStringLiteral("CLOSEMAINFORMACTIVEPAGEEX@DLL_MZPY_KTRB.so,None,ACT_PY_MZPYXT"));
    flush();
    EXPECT_EQ(tabs->count(), 1);
}

TEST_F(ShellWindowTest, OpenByActionRunsTheModuleAfterItsCallWithTheParameter)
{
    QTabWidget *tabs = m_window->pages();
    // The page appears only after flush: the module's open request is handled after runAction has
    // returned. The parameter passed on is checked as the module's last hint.
    EXPECT_TRUE(m_window->runAction(QStringLiteral("ACT_TEST_OPEN")));
    EXPECT_EQ(tabs->count(), 0);
    flush();
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("门诊配药"));
    EXPECT_EQ(m_window->formsOfPage(tabs->widget(0)).size(), 1);
    EXPECT_EQ(QByteArray(resolve<const char *(*)()>("TestLastHint")()), QByteArray("<CFLSH0>42</CFLSH0>"));

    // An action no module of this host knows is only logged.
    sendHostMessage(QStringLiteral("OPENDLLFORMBYACTION@ACT_XX_OTHER,abc"));
    flush();
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_TRUE(m_window->logPane()->toPlainText().contains(QStringLiteral("ACT_XX_OTHER")));
}

TEST_F(ShellWindowTest, BrowserRequestsShowTheAddressOnAPage)
{
    QTabWidget *tabs = m_window->pages();
    const QString address = QStringLiteral("http://127.0.0.1/p?patient_index_id=1001&staff=88&dept=12&sys=his");
    // The address contains no comma, and the title follows the last comma; the new tab takes that
    // title, and its address field shows the address.
    sendHostMessage(QStringLiteral("OPENCHROMEBROWSER@") + address + QStringLiteral(",360患者视图"));
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("360患者视图"));
    EXPECT_EQ(tabs->widget(0)->findChild<QLineEdit *>(QStringLiteral("edtBrowserAddress"))->text(), address);

    // The embedded browser function: close, open with the tagged address,
    // retitle.
    const QString prefix = QStringLiteral("DLL_MZPY_KTRB.so,None,ACT_GGMK_WEBBROWSER");
    // No browser page exists yet, so this close finds nothing. The open then takes the address
    // from between the URLSTR tags, and the caption keeps its own comma, so everything after the
    // prefix's three fields is the title.
    sendHostMessage(QStringLiteral("CLOSEDLLACTIVEFORM@") + prefix);
    sendHostMessage(QStringLiteral("OPENDLLFORMBYACTION@ACT_GGMK_WEBBROWSER,<URLSTR>http://h/clini/5?sysCode=S01</URLSTR>"));
    sendHostMessage(QStringLiteral("CHANGEACTIVEPAGECAPTION@") + prefix + QStringLiteral(",360患者视图,二"));
    ASSERT_EQ(tabs->count(), 2);
    QWidget *page = m_window->pageForAction(QStringLiteral("ACT_GGMK_WEBBROWSER"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(tabs->tabText(tabs->indexOf(page)), QStringLiteral("360患者视图,二"));
    EXPECT_EQ(page->findChild<QLineEdit *>(QStringLiteral("edtBrowserAddress"))->text(),
              QStringLiteral("http://h/clini/5?sysCode=S01"));

    // Asking again closes the page opened before.
    sendHostMessage(QStringLiteral("CLOSEDLLACTIVEFORM@") + prefix);
    // The second close request removes the earlier browser page once events have run, and the
    // action no longer maps to any page.
    flush();
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_EQ(m_window->pageForAction(QStringLiteral("ACT_GGMK_WEBBROWSER")), nullptr);

    // Every message is one UTF-8 line of the messages file, decoded from GBK.
    const QStringList lines = messages();
    // Five lines for the five messages sent: the browser messages add none of their own, and each
    // GBK message is logged as it arrived.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.at(0), QStringLiteral("OPENCHROMEBROWSER@") + address + QStringLiteral(",360患者视图"));
}

TEST_F(ShellWindowTest, VersionAndInterfaceMessagesAreLogged)
{
    // The protocol module ignores operate calls, so nothing is expected from this one.
    m_window->operate(0, 8, QStringLiteral("abc"));  // the protocol module ignores it
    sendHostMessage(QStringLiteral("GETDLLFILEVERSION@<DllDBVerNo>CSBB</DllDBVerNo><DllFileVerNo></DllFileVerNo>"
                                   "<DllFileSysId>R</DllFileSysId><DllOperateParm>abc</DllOperateParm>"));
    // The reply is built from the tagged fields, in the order database version, file version,
    // system and parameter. The empty file version is kept as an empty field.
    EXPECT_EQ(m_window->lastVersionReply(), QStringLiteral("数据库版本 CSBB, 文件版本 , 系统 R, 参数 abc"));
    sendHostMessage(QStringLiteral("WRITEINTERFACEQCFKL@2024000123,"));
    EXPECT_TRUE(m_window->logPane()->toPlainText().contains(QStringLiteral("2024000123")));
    // A message without '@' and a container message with too few fields are only logged; neither
    // opens a page.
    sendHostMessage(QStringLiteral("no at sign"));
    sendHostMessage(QStringLiteral("NEWDLLCONTAINERFORM@x"));  // too few fields: logged, nothing opened
    EXPECT_EQ(m_window->pages()->count(), 0);
}

TEST_F(ShellWindowTest, ShutDownClosesEveryFormAndStopsReceiving)
{
    ASSERT_TRUE(m_window->runAction(QStringLiteral("ACT_PY_MZPYXT")));
    const quintptr form = m_window->formsOfPage(m_window->pages()->widget(0)).first();
    // TearDown calls shutDown again after this test, so a second call must be harmless.
    m_window->shutDown();
    flush();
    EXPECT_EQ(QWidget::find(WId(form)), nullptr);
    EXPECT_EQ(m_window->pages()->count(), 0);
    // The application property is cleared, so a module can no longer find the window to send it
    // messages.
    EXPECT_FALSE(qApp->property(HIS_MAIN_WINDOW_PROPERTY).isValid());
}

#include "test_shell_host.moc"
