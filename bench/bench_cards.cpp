// Cards and scanning on the demo day (10,000 prescriptions today): a card
// read through the real reader library loaded for the call, beside the same
// read with the library kept loaded (a second handle held open, so the
// loader's load and free only count references); and issuing a dispensed
// group by its pick-up code beside "∨发药" on the same group (each iteration
// undoes the issue untimed first).
#include "BenchSupport.h"
#include "DLL_MZPY_KTRB.h"
#include "HostParamsBuilder.h"

#include "cards/TgtICKParam.h"
#include "common/Env.h"
#include "common/Prompts.h"
#include "hisdb/hisdb.h"
#include "hisdb/seed.h"
#include "host/ModuleState.h"
#include "host/uBaseDLLForm.h"
#include "host/uDLLDM.h"
#include "workstation/UnitPY_MZPYXT.h"
#include "workstation/WsListModel.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlite3.h>

using namespace mzpy;
using namespace bench;

namespace {

// The workstation, found in main by scanning LiveForms and keeping the first match. The globals
// here are all filled in main before any benchmark runs.
TfrmPY_MZPYXT *g_form = nullptr;
// g_hostDir ends in a slash so file names are appended directly. g_today is the fixed "now" as
// yyyyMMdd, the form PHRQ00 is compared against. g_code is the pick-up code built in main from the
// window, the day and the group.
QString g_hostDir, g_window, g_today, g_group, g_code, g_patient;

// One read through the module's card parameters on port "1". It fails when the call returns false
// or when the holder's patient is not g_patient, whose card data main wrote into the reader's ini
// file.
void readOnce(benchmark::State &state)
{
    CardReadOptions options;
    CardHolder holder;
    if (!Module().cardParams->ReadPatientCard(QStringLiteral("1"), options, &holder) || holder.patientId != g_patient)
        state.SkipWithError("card not read");
}

// With per_call 1, each read loads and frees the library. With 0, a second handle on the same
// ICK_DLL.so is opened first, so the loader's reference count never reaches zero during the reads.
void BM_CardRead(benchmark::State &state)
{
    void *kept = nullptr;
    if (state.range(0) == 0)
        kept = dlopen(QFile::encodeName(g_hostDir + QStringLiteral("ICK_DLL.so")).constData(), RTLD_NOW);
    for (auto _ : state)
        readOnce(state);
    // The extra handle is dropped after the loop, so the library is no longer held once this run
    // ends.
    if (kept)
        dlclose(kept);
}

// The group back to dispensed (untimed), then the list the button works on.
void undoIssue()
{
    // GroupOperation with "5" on the group, day and window returns it to dispensed. RefreshDF then
    // reloads the list before the next timed issue.
    g_form->GroupOperation(QStringLiteral("5"), g_group, g_today, g_window);
    g_form->RefreshDF();
}

// The undo, and for DoIssue the row selection, run with timing paused, so only the issue itself is
// measured.
void BM_Issue(benchmark::State &state)
{
    const bool byCode = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        undoIssue();
        if (!byCode)
            g_form->selectRow(g_form->grdDF, g_form->mdlDF->findRow(QStringLiteral("FYDLXH"), g_group));
        state.ResumeTiming();
        if (byCode) {
            g_form->edtQYTM->setText(g_code);
            g_form->IssueByPickupCode();
        } else {
            g_form->DoIssue();
        }
    }
    // After the loop, every row of the group at this window and day must have ZT0000 '3'. A count
    // other than "0" reports the benchmark as failed.
    if (one(QStringLiteral("select count(*) from YF_CFDL00 where FYCKBH=") + g_window + QStringLiteral(" and PHRQ00='") + g_today
            + QStringLiteral("' and FYDLXH=") + g_group + QStringLiteral(" and ZT0000<>'3'"))
        != QLatin1String("0"))
        state.SkipWithError("group not issued");
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    QDateTime fixed;
    if (!bench::openDemoDay(dir, &fixed))
        return 1;
    g_today = fixed.toString(QStringLiteral("yyyyMMdd"));
    // a dispensed group of one prescription at the busiest issuing window
    g_window = one(QStringLiteral("select FYCKBH from YF_CFDL00 where PHRQ00='") + g_today
                   + QStringLiteral("' group by FYCKBH order by count(*) desc limit 1"));
    const QString dept = one(QStringLiteral("select BMBH00 from BM_CKBM00 where CKBH00=") + g_window);
    const QString pyWindow = one(QStringLiteral("select PYCKBH from YF_CFDL00 where FYCKBH=") + g_window + QStringLiteral(" limit 1"));
    // With count(*)=1, min and max are the same row. The group is a single prescription whose
    // ZT0000 is '2'.
    g_group = one(QStringLiteral("select FYDLXH from YF_CFDL00 where FYCKBH=") + g_window + QStringLiteral(" and PHRQ00='") + g_today
                  + QStringLiteral("' group by FYDLXH having count(*)=1 and min(ZT0000)='2' and max(ZT0000)='2' limit 1"));
    // The window's name is padded to two characters with '0', followed by the day and the group as
    // four digits. For example, name "3" and group 17 give "03" + g_today + "0017".
    g_code = one(QStringLiteral("select lpad(CKMC00,2,'0') from BM_CKBM00 where CKBH00=") + g_window) + g_today
           + QStringLiteral("%1").arg(g_group.toInt(), 4, 10, QLatin1Char('0'));
    // The patient's card type matches the card_type in the reader's ini and the BRKL login setting
    // below.
    g_patient = one(QStringLiteral("select BRID00 from IC_YHXX00 where ZT0000=1 and KLDH00='SLE4442' limit 1"));
    // card and internal go into the reader's ini as card_data1 and card_data2, so a read yields
    // this patient.
    const QString card = one(QStringLiteral("select ICKH00 from IC_YHXX00 where BRID00=") + g_patient + QStringLiteral(" limit 1"));
    const QString internal = one(QStringLiteral("select ICKNBH from IC_YHXX00 where BRID00=") + g_patient + QStringLiteral(" limit 1"));
    std::printf("window %s, group %s, pick-up code %s, card %s of patient %s\n", qPrintable(g_window), qPrintable(g_group),
                qPrintable(g_code), qPrintable(card), qPrintable(g_patient));

    g_hostDir = dir.path() + QStringLiteral("/");
    setHostDir(g_hostDir);
    qputenv("MZPY_HOST_DIR", QFile::encodeName(g_hostDir));
    // BM_CardRead's dlopen uses this same linked path in the host folder.
    QFile::link(QCoreApplication::applicationDirPath() + QStringLiteral("/ICK_DLL.so"), g_hostDir + QStringLiteral("ICK_DLL.so"));
    QDir().mkpath(g_hostDir + QStringLiteral("standins"));
    QFile reader(g_hostDir + QStringLiteral("standins/ICK_DLL.ini"));
    reader.open(QIODevice::WriteOnly);
    reader.write("card_type=SLE4442\ncard_data1=" + card.toLatin1() + "\ncard_data2=" + internal.toLatin1() + "\n");
    reader.close();
    // Login.ini gives the workstation its CKBH_PY and CKBH_FY windows, with CRLF line ends.
    QFile ini(dir.filePath(QStringLiteral("Login.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write("[MZPY]\r\nCKBH_PY=" + pyWindow.toLatin1() + "\r\nCKBH_FY=" + g_window.toLatin1() + "\r\n");
    ini.close();
    setPromptService(std::make_shared<RecordingPromptService>());
    HostParamsBuilder host;
    host.operatorInfo(1001, QStringLiteral("K1001"), QStringLiteral("药师")).department(dept.toInt(), QStringLiteral("药房")).machine(QStringLiteral("BENCH"));
    // ICK login settings: port "1" and card type SLE4442, the same port readOnce passes.
    host.loginSetting(QStringLiteral("ICK"), QStringLiteral("COM"), QStringLiteral("1"))
        .loginSetting(QStringLiteral("ICK"), QStringLiteral("BRKL"), QStringLiteral("SLE4442"))
        .loginSetting(QStringLiteral("ICK"), QStringLiteral("CWXSFS"), QStringLiteral("1"));
    QWidget page;
    page.resize(1400, 900);
    page.show();
    ShowDLLNormalForm(&app, &page, g_db, "ACT_PY_MZPYXT", "", host.params());
    for (TBaseDLLForm *f : LiveForms())
        g_form = g_form ? g_form : qobject_cast<TfrmPY_MZPYXT *>(f);
    if (!g_form) {
        std::fprintf(stderr, "no workstation\n");
        return 1;
    }
    // Both timers are stopped so their timeouts cannot fire inside a timed loop. processEvents
    // then drains anything already posted.
    g_form->tmrRefresh->stop();
    g_form->tmrWindow->stop();
    QCoreApplication::processEvents();

    // per_call 1 is registered before 0, so the unloaded case runs first.
    BENCHMARK(BM_CardRead)->ArgName("per_call")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_Issue)->ArgName("pickup_code")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    OperateDllNormalForm(0, 2, "");
    hisdb::close(g_db);
    return 0;
}
