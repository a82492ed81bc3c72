// The module open on the fixture hospital (the workstation as its form),
// with the card-reader stand-in linked into the host folder and the card
// settings a test gives; reads go through the module's card object.
#pragma once

#include "../workstation/WorkstationFixture.h"

#include "cards/InsuranceExchange.h"
#include "cards/TgtICKParam.h"
#include "common/Codec.h"
#include "common/OutsideLibrary.h"
#include "common/Session.h"
#include "host/ModuleState.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

namespace cardtest {

struct Setting {
    const char *section, *key, *value;
};

class CardsTest : public wstest::WorkstationTest {
protected:
    void SetUp() override
    {
        WorkstationTest::SetUp();
        mzpy::InsuranceExchange::setTiming(30, 20, 100);
    }
    void TearDown() override
    {
        for (QProcess *p : programs) {
            p->kill();
            p->waitForFinished(3000);
            delete p;
        }
        programs.clear();
        // a read a test left running ends before the next test's host folder
        wait([] { return !mzpy::OutsideLibraryBusy(QStringLiteral("ICK_DLL.dll")); });
        mzpy::InsuranceExchange::setTiming(600, 200, 100);
        WorkstationTest::TearDown();
    }

    // Links a built stand-in into the host folder under `as`.
    void link(const QString &built, const QString &as)
    {
        QFile::remove(env->hostDir() + as);
        const QString from = qEnvironmentVariable("MZPY_BIN_DIR") + QLatin1Char('/') + built;
        ASSERT_TRUE(QFile::link(from, env->hostDir() + as)) << from.toStdString();
    }

    // Opens the module with the card settings; the card-reader library is
    // in the host folder unless a test removes it.
    void start(const QList<Setting> &settings, const QByteArray &loginIni = QByteArray())
    {
        link(QStringLiteral("ICK_DLL.so"), QStringLiteral("ICK_DLL.so"));
        configure(settings);
        if (!loginIni.isEmpty())
            env->writeFile(QStringLiteral("Login.ini"), loginIni);
        ASSERT_NE(open(), nullptr);
        if (!loginIni.isEmpty())
            env->writeFile(QStringLiteral("Login.ini"), loginIni);
        // a new hospital: the e-card switches are read again
        card().ForgetElectronicSwitches();
    }
    void configure(const QList<Setting> &settings)
    {
        for (const Setting &s : settings)
            host.loginSetting(QString::fromLatin1(s.section), QString::fromLatin1(s.key), QString::fromUtf8(s.value));
    }
    // New settings for the open module (the host's next form opening).
    void reload()
    {
        mzpy::Module().hostParams = host.params();
        card().LoadCardParams();
    }
    static mzpy::TgtICKParam &card() { return *mzpy::Module().cardParams; }

    // What lies on the reader.
    void reader(const QByteArray &ini) { env->writeFile(QStringLiteral("standins/ICK_DLL.ini"), ini); }

    bool read(mzpy::CardHolder *holder, const QString &readType = QStringLiteral("1"))
    {
        mzpy::CardReadOptions o;
        o.readType = readType;
        o.noElectronic = QStringLiteral("1");
        return card().ReadPatientCard(QStringLiteral("1"), o, holder);
    }

    QStringList shown() const { return prompts->texts(); }

    // The stand-in's call records of one kind ("call"/"return").
    QList<QJsonObject> records(const QString &name, const QString &event) const
    {
        QList<QJsonObject> out;
        QFile f(env->hostDir() + QStringLiteral("standins/") + name + QStringLiteral(".calls.jsonl"));
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value(QStringLiteral("event")).toString() == event)
                out << o;
        }
        return out;
    }

    // The day logs and interface logs, decoded.
    QString logs() const
    {
        QString all;
        QDirIterator it(env->hostDir() + QStringLiteral("Log"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                all += mzpy::fromGbk(f.readAll());
        }
        return all;
    }

    // Starts the insurance program under a name of this test only; returns
    // that name (the YBEXE setting).
    QString startProgram(const QString &name = QStringLiteral("YBJK"), const QString &exchange = QString())
    {
        static int n = 0;
        const QString unique = QStringLiteral("ybjk_%1_%2").arg(QCoreApplication::applicationPid()).arg(++n);
        const QString path = env->hostDir() + unique;
        QFile::link(qEnvironmentVariable("MZPY_BIN_DIR") + QStringLiteral("/YBJK"), path);
        auto *p = new QProcess;
        QStringList args{QStringLiteral("--dir"), env->hostDir(), QStringLiteral("--name"), name};
        if (!exchange.isEmpty())
            args << QStringLiteral("--exchange") << exchange;
        p->start(path, args);
        EXPECT_TRUE(p->waitForStarted(5000));
        programs << p;
        wait([&] { return mzpy::InsuranceExchange::ProgramRunning(unique + QStringLiteral(".EXE")); });
        return unique;
    }

    static bool wait(const std::function<bool()> &condition)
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

    QList<QProcess *> programs;
};

}  // namespace cardtest
