// A host folder with the real HisService.so, a PeerServer on a thread of its
// own, HisService.ini pointing at it, short limits (JK_TIMEOUT 1 s, the
// platform's answer 400 ms), and readers for the call records and the logs.
#pragma once

#include "PeerServer.h"
#include "TestEnv.h"

#include "common/Codec.h"
#include "common/Env.h"
#include "common/OutsideLibrary.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "host/TransactionRule.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// Lets gtest print QString values in assertion messages as quoted text.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace iftest {

// The folder of the built libraries comes from MZPY_BIN_DIR, and installLibrary joins it to the
// file name with a '/'.
inline QString binDir() { return qEnvironmentVariable("MZPY_BIN_DIR"); }

// Reads the JSON lines of a record file.
inline QList<QJsonObject> jsonLines(const QString &path)
{
    QList<QJsonObject> out;
    QFile f(path);
    // A missing or unreadable file gives an empty list, so a party that was never called reads as
    // zero records.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

// The [key, value] pairs of a recorded request as "key=value" texts.
inline QStringList pairsOf(const QJsonObject &record)
{
    QStringList out;
    for (const QJsonValue &p : record.value(QStringLiteral("pairs")).toArray())
        out << p.toArray().at(0).toString() + QLatin1Char('=') + p.toArray().at(1).toString();
    return out;
}

// Polls (processing events) until done() or two seconds.
inline bool waitUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(2000);
    while (!done()) {
        // done() is checked before the deadline, so a condition that already holds returns true at
        // once. Otherwise the loop gives up about 2000 ms after the call and returns false.
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}

class PeersTest : public ::testing::Test {
protected:
    // The flag is only stored here. SetUp hands it to TestEnv, so derived fixtures choose it
    // through this constructor.
    explicit PeersTest(bool fixtureDb = false) : m_fixtureDb(fixtureDb) {}

    void SetUp() override
    {
        env = std::make_unique<TestEnv>(m_fixtureDb);
        // The folder is published both through setHostDir and through MZPY_HOST_DIR, and TearDown
        // clears both.
        mzpy::setHostDir(env->hostDir());
        qputenv("MZPY_HOST_DIR", QFile::encodeName(env->hostDir()));
        prompts = std::make_shared<mzpy::RecordingPromptService>();
        mzpy::setPromptService(prompts);
        // Any breach of the transaction rule becomes a nonfatal failure of the running test,
        // carrying the rule's description.
        mzpy::setTransactionRuleHandler(
            [](const QString &what) { ADD_FAILURE() << "transaction rule broken: " << what.toStdString(); });
        // The peer server starts before platform(), because the ini written there takes its url
        // from peers->url. A fatal assertion on port 0 ends SetUp early.
        peers = std::make_unique<hispeers::PeerThread>(env->hostDir());
        ASSERT_NE(peers->port(), 0);
        installLibrary();
        env->writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\nJK_TIMEOUT=1\r\n");
        // An empty extra writes only the default address and limits.
        platform(QString());
    }
    void TearDown() override
    {
        // A call left running ends before the next test's folder.
        QDeadlineTimer deadline(5000);
        // Waits up to 5 s for a library call that is still running, processing events meanwhile.
        // This keeps the peers and the folder in place until the call ends.
        while (mzpy::OutsideLibraryBusy(QStringLiteral("HisService.dll")) && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        QCoreApplication::processEvents();
        // The peers go before the folder is deleted, and the global hooks are cleared in between
        // so the next test starts unset.
        peers.reset();
        mzpy::setTransactionRuleHandler(nullptr);
        mzpy::setPromptService(nullptr);
        mzpy::setHostDir(QString());
        qunsetenv("MZPY_HOST_DIR");
        env.reset();
    }

    QString host(const QString &name) const { return env->hostDir() + name; }
    void installLibrary(const QString &built = QStringLiteral("HisService.so"))
    {
        // The old copy is removed first because QFile::copy does not overwrite an existing file.
        QFile::remove(host(QStringLiteral("HisService.so")));
        ASSERT_TRUE(QFile::copy(binDir() + QLatin1Char('/') + built, host(QStringLiteral("HisService.so"))));
    }
    // standins/HisService.ini: the peers' /his with short limits, plus `extra` lines.
    void platform(const QString &extra, const QString &url = QString())
    {
        // A non-empty url replaces the peers' address, for example to point the platform somewhere
        // else.
        const QString address = url.isEmpty() ? peers->url(QStringLiteral("/his")) : url;
        env->writeFile(QStringLiteral("standins/HisService.ini"),
                       (QStringLiteral("url=") + address + QStringLiteral("\ntimeout_ms=400\nconnect_timeout_ms=300\n")
                        + extra)
                           .toUtf8());
    }
    void party(const QString &name, const QString &ini)
    {
        env->writeFile(QStringLiteral("standins/") + name + QStringLiteral(".ini"), ini.toUtf8());
    }
    QList<QJsonObject> calls(const QString &party) const
    {
        // The party "queue" reads standins/queue.calls.jsonl.
        return jsonLines(host(QStringLiteral("standins/") + party + QStringLiteral(".calls.jsonl")));
    }
    // Every line of the log files under Log/<folder>/ (GBK).
    QStringList logLines(const QString &folder) const
    {
        QStringList out;
        QDirIterator it(host(QStringLiteral("Log/") + folder), {QStringLiteral("*.log")}, QDir::Files,
                        QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        // Sorting by path fixes the order in which several log files are concatenated.
        files.sort();
        for (const QString &file : files) {
            QFile f(file);
            if (f.open(QIODevice::ReadOnly))
                for (const QString &line : mzpy::fromGbk(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
                    out << line;
        }
        return out;
    }
    QStringList undelivered() const { return logLines(QStringLiteral("接口未送达")); }
    QStringList promptTexts() const
    {
        QStringList out;
        // Texts come in the order the recording service stored them.
        for (const auto &e : prompts->entries)
            out << e.text;
        return out;
    }

    std::unique_ptr<TestEnv> env;
    std::shared_ptr<mzpy::RecordingPromptService> prompts;
    // Owned here and reset in TearDown before env, so the server stops before its host folder
    // goes.
    std::unique_ptr<hispeers::PeerThread> peers;

private:
    bool m_fixtureDb;
};

}  // namespace iftest
