// A temporary host folder with the probe library copied in under the names a
// test needs, its settings and call records, the interface logs, and whether
// a library is mapped into the process right now.
#pragma once

#include "TestEnv.h"
#include "common/Codec.h"
#include "common/Env.h"
#include "common/OutsideLibrary.h"
#include "common/Prompts.h"
#include "host/TransactionRule.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

class OutsideTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env = std::make_unique<TestEnv>(false);
        mzpy::setHostDir(env->hostDir());
        prompts = std::make_shared<mzpy::RecordingPromptService>();
        mzpy::setPromptService(prompts);
        mzpy::setTransactionRuleHandler(
            [](const QString &what) { ADD_FAILURE() << "transaction rule broken: " << what.toStdString(); });
    }
    void TearDown() override
    {
        // A call that a test left running ends before the next test's host folder.
        waitUntil([] { return !mzpy::OutsideLibraryBusy(QStringLiteral("Hang.dll"))
                              && !mzpy::OutsideLibraryBusy(QStringLiteral("DLL_MZPY_FRPT.dll")); });
        QCoreApplication::processEvents();
        mzpy::setTransactionRuleHandler(nullptr);
        mzpy::setPromptService(nullptr);
        mzpy::setHostDir(QString());
        env.reset();
    }

    QString host(const QString &name) const { return env->hostDir() + name; }

    // Copies a built probe into the host folder as `name` (replacing a file of that name).
    void install(const QString &name, const QString &built = QStringLiteral("OutsideProbe.so"))
    {
        QFile::remove(host(name));
        const QString from = qEnvironmentVariable("MZPY_BIN_DIR") + QLatin1Char('/') + built;
        ASSERT_TRUE(QFile::copy(from, host(name))) << from.toStdString();
    }
    // Settings of the probe installed as base + ".so".
    void behave(const QString &base, const QByteArray &ini)
    {
        env->writeFile(base + QStringLiteral(".probe.ini"), ini);
    }
    // The probe's call records: one list of tab-separated fields per line.
    QList<QStringList> calls(const QString &base) const
    {
        QList<QStringList> lines;
        QFile f(host(base + QStringLiteral(".probe.log")));
        if (!f.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.isEmpty())
                lines << mzpy::fromGbk(line).split(QLatin1Char('\t'));
        return lines;
    }
    int arrivals(const QString &base) const
    {
        int n = 0;
        for (const QStringList &c : calls(base))
            n += c.value(0) == QLatin1String("arrive") ? 1 : 0;
        return n;
    }
    // Every log file under Log/, decoded.
    QString logs() const
    {
        QString all;
        QDirIterator it(host(QStringLiteral("Log")), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                all += mzpy::fromGbk(f.readAll());
        }
        return all;
    }
    // Whether the file is loaded in this process.
    static bool mapped(const QString &path)
    {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QFile::encodeName(path));
    }
    // Runs the event loop until the condition holds (at most 20 s).
    static bool waitUntil(const std::function<bool()> &condition)
    {
        QDeadlineTimer deadline(20000);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        return true;
    }

    std::unique_ptr<TestEnv> env;
    std::shared_ptr<mzpy::RecordingPromptService> prompts;
};

// Collects broken-rule reports in place of the fixture's failing handler.
struct RuleReports {
    QStringList reports;
    mzpy::TransactionRuleHandler previous;
    RuleReports()
    {
        previous = mzpy::setTransactionRuleHandler([this](const QString &what) { reports << what; });
    }
    ~RuleReports() { mzpy::setTransactionRuleHandler(previous); }
};
