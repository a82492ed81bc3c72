// The decoction forms opened on the fixture hospital, with the report
// stand-ins linked into the test's host folder and what they recorded read
// back. The tests insert their own decoction records and prescriptions.
#pragma once

#include "../workstation/WorkstationFixture.h"

#include "common/Codec.h"
#include "decoction/DecoctionListModel.h"
#include "decoction/UnitPY_JYDY00.h"
#include "decoction/UnitPY_ZYDJDJ.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>

namespace dctest {

using namespace wstest;

// Base fixture for the decoction tests: it runs the workstation setup and then empties the
// decoction-record table YF_JYXXB0, so every test sees only the records it inserts itself.
class DecoctionTest : public WorkstationTest {
protected:
    void SetUp() override
    {
        WorkstationTest::SetUp();
        env->exec(QStringLiteral("delete from YF_JYXXB0"));
    }
    template <class T>
    T *openForm(const char *action, const QByteArray &ini = QByteArray())
    {
        // Login.ini is rewritten on every opening as a GBK-encoded [MZPY] section followed by the
        // given lines, so settings from an earlier opening do not carry over.
        env->writeFile(QStringLiteral("Login.ini"), mzpy::toGbk(QStringLiteral("[MZPY]\r\n") + QString::fromUtf8(ini)));
        ShowDLLNormalForm(qApp, &page, env->db(), action, "", host.params());
        // The first live form of type T that is not closed is returned; when none is found, a
        // non-fatal failure is recorded and nullptr comes back, which is why callers assert on the
        // result.
        for (mzpy::TBaseDLLForm *f : mzpy::LiveForms())
            if (auto *form = qobject_cast<T *>(f); form && !form->IsClosed())
                return form;
        ADD_FAILURE() << "the form did not open";
        return nullptr;
    }
    void linkLibrary(const char *name)
    {
        const QString lib = qEnvironmentVariable("MZPY_BIN_DIR") + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".so");
        ASSERT_TRUE(QFile::exists(lib)) << lib.toStdString();
        // The library built under MZPY_BIN_DIR is symlinked into the host folder under the same
        // name; the test fails if the built file is absent or the link cannot be made.
        ASSERT_TRUE(QFile::link(lib, env->hostDir() + QLatin1String(name) + QStringLiteral(".so")));
    }
    void behaviour(const char *library, const QByteArray &ini)
    {
        QDir().mkpath(env->hostDir() + QStringLiteral("standins"));
        env->writeFile(QStringLiteral("standins/") + QLatin1String(library) + QStringLiteral(".ini"), ini);
    }
    // The library's arrival records as "kind:params".
    QStringList calls(const char *library)
    {
        QStringList out;
        QFile f(env->hostDir() + QStringLiteral("standins/") + QLatin1String(library) + QStringLiteral(".calls.jsonl"));
        if (!f.open(QIODevice::ReadOnly))
            return out;
        // Only lines whose event is "call" are kept, each as kind, colon and params, e.g. kind 13
        // with params "P|4711|0|0|x" gives "13:P|4711|0|0|x"; an empty trailing line parses to an
        // empty object and is skipped, and a missing file gives an empty list.
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value(QStringLiteral("event")).toString() == QLatin1String("call"))
                out << QString::number(o.value(QStringLiteral("kind")).toInt()) + QLatin1Char(':')
                           + o.value(QStringLiteral("params")).toString();
        }
        return out;
    }
    QString dayLog()
    {
        QString text;
        // Every readable *.log under Log is decoded from GBK and joined in iteration order; files
        // that cannot be opened are skipped.
        QDirIterator it(env->hostDir() + QStringLiteral("Log"), {QStringLiteral("*.log")}, QDir::Files);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                text += mzpy::fromGbk(f.readAll());
        }
        return text;
    }
};

}  // namespace dctest
