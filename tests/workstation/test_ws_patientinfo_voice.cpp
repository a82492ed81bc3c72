// Voice announcements through the real speech program Speak, copied into
// the test's host folder: what it was given, what is left behind and what
// the interface log says, for each way the program can behave.
#include "WorkstationFixture.h"

#include "common/Codec.h"
#include "workstation/WorkstationInterfaces.h"
#include "workstation/WorkstationVoice.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace wstest;

namespace {

// Every case starts with JK_TIMEOUT=10 in Login.ini; the announcement table rewrites the file with
// its own timeout.
class Voice : public WorkstationTest {
protected:
    void SetUp() override
    {
        WorkstationTest::SetUp();
        env->writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\nJK_TIMEOUT=10\r\n");
    }
    void installSpeak()
    {
        const QString program = qEnvironmentVariable("MZPY_BIN_DIR") + QStringLiteral("/Speak");
        ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
        ASSERT_TRUE(QFile::copy(program, env->hostDir() + QStringLiteral("Speak")));
    }
    // Writes standins/Speak.ini, whose "mode=" line chooses how Speak behaves; an empty text
    // leaves it at its normal run.
    void behave(const QByteArray &ini)
    {
        QDir().mkpath(env->hostDir() + QStringLiteral("standins"));
        env->writeFile(QStringLiteral("standins/Speak.ini"), ini);
    }
    // Reads standins/Speak.calls.jsonl line by line and keeps the objects whose "event" matches. A
    // missing file gives an empty list, and blank lines parse to empty objects that do not match.
    QList<QJsonObject> records(const char *event)
    {
        QList<QJsonObject> out;
        QFile f(env->hostDir() + QStringLiteral("standins/Speak.calls.jsonl"));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n')) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                if (o.value(QStringLiteral("event")).toString() == QLatin1String(event))
                    out << o;
            }
        return out;
    }
    // Walks Log and its subfolders, keeps only the .log files whose path contains "语音播报", and
    // joins their contents after decoding them from GBK.
    QString voiceLog()
    {
        QString text;
        QDirIterator it(env->hostDir() + QStringLiteral("Log"), {QStringLiteral("*.log")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.contains(QStringLiteral("语音播报")))
                continue;
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                text += mzpy::fromGbk(f.readAll());
        }
        return text;
    }
    // True if either exchange file is still in the host folder; every case of the table expects
    // false, including the one that starts with stale files.
    bool leftover() const
    {
        return QFile::exists(env->hostDir() + QStringLiteral("MZPYInPutFile.txt"))
            || QFile::exists(env->hostDir() + QStringLiteral("MZPYOutPutFile.txt"));
    }
};

TEST_F(Voice, AnnouncementsTable)
{
    struct Case {
        const char *name;
        bool box;              // "语音" checked
        bool program;          // Speak in the host folder
        const char *ini;       // Speak.ini
        const char *timeout;   // JK_TIMEOUT
        bool stale;            // files of an earlier announcement lie there
        int calls;             // Speak's call records
        const char *log;       // in the interface log, or null: nothing there
        const char *notLog;    // never in it
    } cases[] = {
        {"box off", false, true, "", "10", false, 0, nullptr, nullptr},
        {"spoken", true, true, "", "10", false, 1, nullptr, nullptr},
        {"program missing", true, false, "", "10", false, 0, "语音程序无法启动", nullptr},
        {"program hangs", true, true, "mode=hang\n", "0.3", false, 1, "语音播报超时:请发药", nullptr},
        {"program fails without answering", true, true, "mode=error\n", "10", false, 1, "语音程序异常结束:请发药",
         "超时"},
        {"program answers garbage", true, true, "mode=garbage\n", "10", false, 1, "语音程序回答异常", nullptr},
        {"files of an earlier announcement", true, true, "", "10", true, 1, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Overwrites the SetUp's Login.ini with this case's timeout; the hang case uses "0.3" so
        // the wait ends quickly.
        env->writeFile(QStringLiteral("Login.ini"), QByteArray("[MZPY]\r\nJK_TIMEOUT=") + c.timeout + "\r\n");
        if (c.program)
            installSpeak();
        // Called even for an empty ini, so Speak.ini always exists.
        behave(c.ini);
        if (c.stale) {
            env->writeFile(QStringLiteral("MZPYInPutFile.txt"), "old\r\n");
            env->writeFile(QStringLiteral("MZPYOutPutFile.txt"), "OK old");
        }
        mzpy::wsif::Speak(QStringLiteral("请发药"), c.box);
        const QList<QJsonObject> calls = records("call");
        ASSERT_EQ(calls.size(), c.calls);
        if (c.calls) {
            EXPECT_EQ(calls.first().value(QStringLiteral("text")).toString(), QStringLiteral("请发药"));
            // Speak is given the exchange files by relative name, plus -s.
            EXPECT_EQ(calls.first().value(QStringLiteral("args")).toArray().toVariantList(),
                      QVariantList({QStringLiteral("-f"), QStringLiteral("MZPYInPutFile.txt"), QStringLiteral("-o"),
                                    QStringLiteral("MZPYOutPutFile.txt"), QStringLiteral("-s")}));
        }
        EXPECT_FALSE(leftover());
        const QString log = voiceLog();
        if (c.log)
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.log))) << log.toStdString();
        else
            EXPECT_TRUE(log.isEmpty()) << log.toStdString();
        if (c.notLog)
            EXPECT_FALSE(log.contains(QString::fromUtf8(c.notLog))) << log.toStdString();
        if (QLatin1String(c.ini) == QLatin1String("mode=hang\n")) {
            // the hanging program was ended: its process is gone
            const qint64 pid = calls.first().value(QStringLiteral("id")).toString().section(QLatin1Char('-'), 0, 0).toLongLong();
            ASSERT_GT(pid, 0);
            // Under Linux /proc, a missing cmdline entry means the process no longer exists.
            EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1/cmdline").arg(pid)));
        }
        // Only a normal run leaves a "return" record and Speak.wav.
        if (QLatin1String(c.name) == QLatin1String("spoken")) {
            EXPECT_EQ(records("return").size(), 1);
            EXPECT_TRUE(QFile::exists(env->hostDir() + QStringLiteral("Speak.wav")));
        }
        // No case, whether failing or not, raises a prompt; failures show only in the log.
        EXPECT_TRUE(prompts->entries.isEmpty());
    }
}

TEST(SpokenDigits, DigitsAsTheWindowReadsThem)
{
    EXPECT_EQ(mzpy::SpokenDigits(QStringLiteral("105")), QStringLiteral("一零伍"));
    EXPECT_EQ(mzpy::SpokenDigits(QStringLiteral("0123456789")), QStringLiteral("零一二三四伍六七八九"));
    // 5 is read as 伍, and a character that is not a digit becomes a space, so "1a5" gives "一 伍".
    EXPECT_EQ(mzpy::SpokenDigits(QStringLiteral("1a5")), QStringLiteral("一 伍"));
}

// The program alone: a GBK text in gives a wave file.
TEST_F(Voice, TheProgramAloneTurnsGbkTextIntoAWave)
{
    installSpeak();
    // The input is GBK text ending in CR LF.
    env->writeFile(QStringLiteral("in.txt"), mzpy::toGbk(QStringLiteral("请发药\r\n")));
    QProcess p;
    p.setWorkingDirectory(env->hostDir());
    p.start(env->hostDir() + QStringLiteral("Speak"), {QStringLiteral("-f"), QStringLiteral("in.txt"), QStringLiteral("-o"),
                                                       QStringLiteral("out.txt")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    // The answer begins with "OK Speak.wav ", and the wave file begins with the RIFF header.
    EXPECT_TRUE(mzpy::fromGbk(env->readFile(QStringLiteral("out.txt"))).startsWith(QStringLiteral("OK Speak.wav ")));
    EXPECT_EQ(env->readFile(QStringLiteral("Speak.wav")).left(4), QByteArray("RIFF"));
    EXPECT_EQ(records("call").first().value(QStringLiteral("text")).toString(), QStringLiteral("请发药"));
    // An argument Speak does not accept, -x, ends with exit code 2.
    p.start(env->hostDir() + QStringLiteral("Speak"), {QStringLiteral("-x")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 2);
}

}  // namespace
