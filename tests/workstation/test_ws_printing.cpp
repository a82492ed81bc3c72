// Printing from the workstation's group walk: the label requests go to the
// real report library in the host folder, after the walk's commit, with the
// parameter texts of the report kinds; a missing or failing library never
// undoes the dispensing.
#include "WorkstationFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>

using namespace mzpy;
using namespace wstest;

using Workstation = WorkstationTest;

namespace {

// The report library's call records: the arrival lines, as (kind, params).
QStringList reportCalls(TestEnv &env)
{
    QStringList calls;
    QFile f(env.hostDir() + QStringLiteral("standins/DLL_MZPY_FRPT.calls.jsonl"));
    if (!f.open(QIODevice::ReadOnly))
        return calls;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(QStringLiteral("event")).toString() == QLatin1String("call"))
            calls << QString::number(o.value(QStringLiteral("kind")).toInt()) + QLatin1Char(':')
                         + o.value(QStringLiteral("params")).toString();
    }
    return calls;
}

int pdfCount(TestEnv &env)
{
    int n = 0;
    QDirIterator it(env.hostDir() + QStringLiteral("Print"), {QStringLiteral("*.pdf")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

void linkReportLibrary(TestEnv &env)
{
    const QString lib = qEnvironmentVariable("MZPY_BIN_DIR") + QStringLiteral("/DLL_MZPY_FRPT.so");
    ASSERT_TRUE(QFile::exists(lib)) << lib.toStdString();
    ASSERT_TRUE(QFile::link(lib, env.hostDir() + QStringLiteral("DLL_MZPY_FRPT.so")));
}

}  // namespace

TEST_F(Workstation, DispensingPrintsTheDrugLabelsAfterTheCommit)
{
    const struct {
        const char *name;
        const char *ini;       // standins/DLL_MZPY_FRPT.ini, null: no library in the host folder
        int calls, pdfs;
        bool errorShown;
    } cases[] = {
        {"prints", "", 2, 2, false},
        {"library missing", nullptr, 0, 0, false},
        {"library fails", "[General]\nmode=error\nerror_text=printer jammed\n", 2, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        host.sysParam(QStringLiteral("MZPY_PYCFDYFYBQ"), QStringLiteral("M"));  // a drug label per prescription
        if (c.ini) {
            linkReportLibrary(*env);
            QDir().mkpath(env->hostDir() + QStringLiteral("standins"));
            env->writeFile(QStringLiteral("standins/DLL_MZPY_FRPT.ini"), c.ini);
        }
        TfrmPY_MZPYXT *f = open();
        ASSERT_TRUE(f);
        f->selectRow(f->grdDP, rowOf(f->mdlDP, 5));
        f->btnYP->click();
        // the group is dispensed whatever the printing did
        EXPECT_EQ(state(5), "2");
        EXPECT_EQ(state(6), "2");
        EXPECT_FALSE(Db().inTransaction());
        const QStringList labels{"2:P|" + serial(5) + "|3", "2:P|" + serial(6) + "|3"};
        EXPECT_EQ(reportCalls(*env), c.calls ? labels : QStringList());
        EXPECT_EQ(pdfCount(*env), c.pdfs);
        EXPECT_EQ(count(QStringLiteral("printer jammed")), c.errorShown ? 2 : 0) << prompts->texts().join("|").toStdString();
    }
}
