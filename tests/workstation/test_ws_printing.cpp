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

std::string joined(const QStringList &list)
{
    return list.join(QStringLiteral(" ; ")).toStdString();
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
        EXPECT_EQ(joined(reportCalls(*env)), joined(c.calls ? labels : QStringList()));
        EXPECT_EQ(pdfCount(*env), c.pdfs);
        EXPECT_EQ(count(QStringLiteral("printer jammed")), c.errorShown ? 2 : 0) << prompts->texts().join("|").toStdString();
    }
}

namespace {

// Opens the query list on today's dispensing date and marks the rows of the serials.
void queryAndMark(TfrmPY_MZPYXT *f, const QList<int> &marked)
{
    f->cmbRQLX->setCurrentIndex(1);  // 摆药日期
    f->btnQuery->click();
    for (int nn : marked) {
        const int row = rowOf(f->mdlCX, nn);
        ASSERT_GE(row, 0) << nn;
        f->mdlCX->setMarked(row, true);
    }
}

}  // namespace

TEST_F(Workstation, QueryMenuPrintsOnlyIssuedPrescriptionsAndCountsRealPrints)
{
    linkReportLibrary(*env);
    QDir().mkpath(env->hostDir() + QStringLiteral("standins"));
    env->writeFile(QStringLiteral("standins/DLL_MZPY_FRPT.ini"), "[General]\npdf=N\npreview_close_ms=50\n");
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    // the print counts of 19 and 21 above what they were at the start
    auto prints = [this] {
        return scalar("select sum(ifnull(DYCS00,0))||'/'||sum(ifnull(CFBDCS,0)) from YF_MZCF00 where CFLSH0 in ('"
                      + serial(19) + "','" + serial(21) + "')");
    };
    const QString before = prints();
    auto counters = [&] {
        const QStringList now = prints().split('/'), was = before.split('/');
        return QString::number(now[0].toInt() - was[0].toInt()) + '/' + QString::number(now[1].toInt() - was[1].toInt());
    };

    // one marked prescription not issued: nothing prints at all, and it is named
    queryAndMark(f, {19, 5, 21});
    f->actDYCF->trigger();
    EXPECT_EQ(count(QStringLiteral("\"") + serial(5) + QStringLiteral("\"号处方未发药，不允许打印!")), 1)
        << prompts->texts().join("|").toStdString();
    EXPECT_TRUE(reportCalls(*env).isEmpty());

    // in the query list's order (newest queue number first)
    const struct {
        const char *name;
        QAction *TfrmPY_MZPYXT::*action;
        QStringList calls;
        const char *countersAfter;
    } cases[] = {
        {"打印处方", &TfrmPY_MZPYXT::actDYCF, {"1:P|" + serial(21), "1:P|" + serial(19)}, "2/2"},
        {"打印药签", &TfrmPY_MZPYXT::actDYYQ, {"2:P|" + serial(21) + "|3", "2:P|" + serial(19) + "|3"}, "2/2"},
        {"打印二维码", &TfrmPY_MZPYXT::actEWM, {"11:P|" + serial(21) + "|西药|2", "11:P|" + serial(19) + "|西药|2"}, "2/2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(env->hostDir() + QStringLiteral("standins/DLL_MZPY_FRPT.calls.jsonl"));
        prompts->clear();
        queryAndMark(f, {19, 21});
        (f->*c.action)->trigger();
        EXPECT_EQ(joined(prompts->texts()), "是否打印勾选？");
        EXPECT_EQ(joined(reportCalls(*env)), joined(c.calls));
        EXPECT_EQ(counters(), c.countersAfter);
        EXPECT_FALSE(Db().inTransaction());
    }
    // the preview never counts
    QFile::remove(env->hostDir() + QStringLiteral("standins/DLL_MZPY_FRPT.calls.jsonl"));
    queryAndMark(f, {19});
    f->herbalActions[4]->trigger();
    EXPECT_EQ(joined(reportCalls(*env)), joined({"1:V|" + serial(19)}));
    EXPECT_EQ(counters(), "2/2");
}

TEST_F(Workstation, FullComponentSendingOnlyInItsDepartment)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    queryAndMark(f, {19});
    Config().QCFYFBMBH = QStringLiteral("102");
    prompts->clear();
    f->herbalActions[3]->trigger();
    EXPECT_TRUE(prompts->entries.isEmpty());
    Config().QCFYFBMBH = QStringLiteral("101");
    prompts->queueAnswer(mrNo);
    f->herbalActions[3]->trigger();
    EXPECT_EQ(prompts->texts(), QStringList{QStringLiteral("是否向全成分接口发送勾选的处方？")});
}
