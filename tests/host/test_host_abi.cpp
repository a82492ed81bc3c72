// Drives the module the way a host does: the library is loaded from the
// build folder and reached only through the public headers.
#include "DLL_MZPY_KTRB.h"
#include "HisDatabase.h"
#include "HisHostMessage.h"
#include "HostParamsBuilder.h"
#include "MessageSink.h"
#include "PgCluster.h"
#include "TestEnv.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLibrary>
#include <QPlainTextEdit>
#include <QTimer>
#include <gtest/gtest.h>
#include <libpq-fe.h>

namespace {

// The person at the screen: reads each modal box the module shows (the
// texts of its labels and text panes) and closes it as the window's close
// button would. A host loaded with the library sees the module's own boxes.
class ScreenReader : public QObject {
public:
    ScreenReader()
    {
        connect(&m_timer, &QTimer::timeout, this, &ScreenReader::look);
        m_timer.start(5);
    }
    QStringList seen;  // one entry per box, its texts joined by new lines

private:
    void look()
    {
        QWidget *box = QApplication::activeModalWidget();
        if (!box || !box->isVisible())
            return;
        QStringList texts;
        for (QLabel *l : box->findChildren<QLabel *>())
            if (!l->text().isEmpty())
                texts << l->text();
        for (QPlainTextEdit *e : box->findChildren<QPlainTextEdit *>())
            if (!e->toPlainText().isEmpty())
                texts << e->toPlainText();
        seen << texts.join(QLatin1Char('\n'));
        if (auto *dialog = qobject_cast<QDialog *>(box))
            dialog->reject();
        else
            box->close();
    }
    QTimer m_timer;
};

struct LoadedModule {
    QLibrary lib;
    ShowDLLNormalFormProc show = nullptr;
    OperateDllNormalFormProc operate = nullptr;

    bool load()
    {
        lib.setFileName(qEnvironmentVariable("MZPY_BIN_DIR") + QStringLiteral("/DLL_MZPY_KTRB.so"));
        if (!lib.load())
            return false;
        show = reinterpret_cast<ShowDLLNormalFormProc>(lib.resolve("ShowDLLNormalForm"));
        operate = reinterpret_cast<OperateDllNormalFormProc>(lib.resolve("OperateDllNormalForm"));
        return show && operate;
    }
};

class HostAbi : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("MZPY_HOST_DIR", env.hostDir().toUtf8());
        // Set as the demo shell once set it for unattended runs: the library
        // must not take it as leave to answer its prompts unseen.
        qputenv("MZPY_PROMPTS_FILE", promptsFile().toUtf8());
        ASSERT_TRUE(module.load()) << module.lib.errorString().toStdString();
    }
    void TearDown() override
    {
        module.operate(0, 2, "");  // close all before the next test
        qunsetenv("MZPY_PROMPTS_FILE");
    }
    QString promptsFile() const { return env.hostDir() + QStringLiteral("prompts.txt"); }
    QString prompts() const { return reader.seen.join(QLatin1Char('\n')); }

    TestEnv env;
    LoadedModule module;
    HostParamsBuilder host;
    ScreenReader reader;
};

TEST_F(HostAbi, VersionReplyIsExactAndCountsBytesWithoutTheZero)
{
    MessageSink sink;
    module.operate(0, 8, "abc");
    module.operate(0, 0x108, "x");   // only the lowest byte counts
    module.operate(0, 3, "ignored"); // other operations do nothing
    ASSERT_EQ(sink.messages.size(), 2);
    const QString expected = QStringLiteral(
        "GETDLLFILEVERSION@<DllDBVerNo>CSBB</DllDBVerNo><DllFileVerNo></DllFileVerNo>"
        "<DllFileSysId>R</DllFileSysId><DllOperateParm>abc</DllOperateParm>");
    EXPECT_EQ(sink.messages[0], expected);
    EXPECT_TRUE(sink.messages[1].endsWith(QStringLiteral("<DllOperateParm>x</DllOperateParm>")));
    const HisCopyData &cd = sink.records[0];
    EXPECT_EQ(cd.cbData, uint32_t(expected.size()));
    EXPECT_EQ(cd.dwData, uintptr_t(expected.size()));
}

TEST_F(HostAbi, WithoutAMainWindowNothingIsSentAndNothingFails)
{
    module.operate(0, 8, "abc");
    EXPECT_EQ(module.show(qApp, nullptr, env.db(), "ACT_PY_UNKNOWN", "", host.params()), 0);
}

TEST_F(HostAbi, UnknownActionInAnyCaseIsReportedAndThePageClosed)
{
    MessageSink sink;
    QWidget page;
    EXPECT_EQ(module.show(qApp, &page, env.db(), "act_py_unknown", "hint", host.params()), 0);
    ASSERT_FALSE(sink.messages.isEmpty());
    EXPECT_EQ(sink.messages.last(), QStringLiteral("CLOSEMAINFORMACTIVEPAGEEX@DLL_MZPY_KTRB.so,None,act_py_unknown"));
    EXPECT_TRUE(prompts().contains(QStringLiteral("DLL_MZPY_KTRB.so找不到菜单对应的功能模块"))) << prompts().toStdString();
}

TEST_F(HostAbi, PromptsAreShownToThePersonAtTheScreenWhateverTheEnvironmentSays)
{
    // Two prompts: the data module's error, then the unknown action's.
    QWidget page;
    EXPECT_EQ(module.show(qApp, &page, nullptr, "ACT_PY_MZPYXT", "", host.params()), 0);
    EXPECT_EQ(module.show(qApp, &page, env.db(), "ACT_PY_UNKNOWN", "", host.params()), 0);
    ASSERT_EQ(reader.seen.size(), 2) << prompts().toStdString();
    EXPECT_TRUE(reader.seen[0].contains(QStringLiteral("◆ 创建DLL的数据模块出错!"))) << reader.seen[0].toStdString();
    EXPECT_TRUE(reader.seen[1].contains(QStringLiteral("找不到菜单对应的功能模块"))) << reader.seen[1].toStdString();
    EXPECT_FALSE(QFile::exists(promptsFile()));
}

TEST_F(HostAbi, MissingDatabaseHandleClosesThePageWithTheDataModuleError)
{
    MessageSink sink;
    QWidget page;
    EXPECT_EQ(module.show(qApp, &page, nullptr, "ACT_PY_MZPYXT", "", host.params()), 0);
    EXPECT_TRUE(prompts().contains(QStringLiteral("◆ 创建DLL的数据模块出错!")));
    ASSERT_FALSE(sink.messages.isEmpty());
    EXPECT_EQ(sink.messages.last(), QStringLiteral("CLOSEMAINFORMACTIVEPAGEEX@DLL_MZPY_KTRB.so,None,ACT_PY_MZPYXT"));
}

TEST_F(HostAbi, RecordWithNullMembersAndEmptyTablesIsHarmless)
{
    HisHostParams empty{};
    HisHostParamSet emptySet{};
    MessageSink sink;
    EXPECT_EQ(module.show(qApp, nullptr, env.db(), "ACT_PY_NONE", nullptr, &empty), 0);
    module.operate(0, 2, "");
    empty.paramSet = &emptySet;
    EXPECT_EQ(module.show(qApp, nullptr, env.db(), nullptr, nullptr, &empty), 0);
    module.operate(0, 2, "");
    EXPECT_EQ(module.show(qApp, nullptr, env.db(), "X", "", nullptr), 0);
    EXPECT_EQ(sink.messages.filter(QStringLiteral("CLOSEMAINFORMACTIVEPAGEEX@")).size(), 3);
}

TEST_F(HostAbi, CloseAllThenStartAgainAndUnload)
{
    MessageSink sink;
    EXPECT_EQ(module.show(qApp, nullptr, env.db(), "ACT_PY_NONE", "", host.params()), 0);
    module.operate(0, 2, "");
    module.operate(12345, 2, "");  // a handle of no form: nothing
    EXPECT_EQ(module.show(qApp, nullptr, env.db(), "ACT_PY_NONE", "", host.params()), 0);
    module.operate(0, 2, "");
    EXPECT_EQ(sink.messages.filter(QStringLiteral("CLOSEMAINFORMACTIVEPAGEEX@")).size(), 2);
    EXPECT_TRUE(module.lib.unload());
    ASSERT_TRUE(module.load());
    module.operate(0, 8, "again");
    EXPECT_TRUE(sink.messages.last().endsWith(QStringLiteral("<DllOperateParm>again</DllOperateParm>")));
}

// A host on the hospital's server passes a HisServerDatabase record. The
// module attaches to it; on a database without the hospital's schema the
// first read fails and the person sees the server's own message. A record
// whose connection is gone is the data module's error.
TEST_F(HostAbi, ServerHandleIsAttachedAndItsErrorsReachThePerson)
{
    MZPY_REQUIRE_PG();
    const QString uri = PgCluster::shared().createDatabase();
    ASSERT_FALSE(uri.isEmpty());
    PGconn *conn = PQconnectdb(uri.toUtf8().constData());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    HisServerDatabase server = HisServerDatabaseFor(conn);
    MessageSink sink;
    QWidget page;
    EXPECT_EQ(module.show(qApp, &page, &server, "ACT_PY_MZPYXT", "", host.params()), 0);
    EXPECT_FALSE(prompts().contains(QStringLiteral("创建DLL的数据模块出错"))) << prompts().toStdString();
    EXPECT_TRUE(prompts().contains(QStringLiteral("does not exist"))) << prompts().toStdString();
    module.operate(0, 2, "");
    EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << "the module never closes the host's connection";
    EXPECT_EQ(PQtransactionStatus(conn), PQTRANS_IDLE);

    PQfinish(conn);
    HisServerDatabase gone = HisServerDatabaseFor(nullptr);
    reader.seen.clear();
    EXPECT_EQ(module.show(qApp, &page, &gone, "ACT_PY_MZPYXT", "", host.params()), 0);
    EXPECT_TRUE(prompts().contains(QStringLiteral("◆ 创建DLL的数据模块出错!"))) << prompts().toStdString();
    PgCluster::shared().dropDatabase(uri);
}

}  // namespace
