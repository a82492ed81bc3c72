// The window staff form's dispensing staff list on the demo day, and the
// remembered grid layouts of the workstation:
//   - the staff list as the pharmacist waits for it (the form's query, its
//     model and a repaint of grdRY) against plain sqlite3 running the same
//     SELECT and reading every cell as text;
//   - creating the workstation with five remembered layouts (one per list)
//     against none, and applying the five layouts alone.
//   build/bin/bench_admin --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// The first lines printed give the medians side by side and their ratio.
#include "BenchSupport.h"
#include "DLL_MZPY_KTRB.h"
#include "HostParamsBuilder.h"

#include "admin/AdminRowsModel.h"
#include "admin/UnitPY_CKRYWH.h"
#include "common/GridLayouts.h"
#include "common/Prompts.h"
#include "host/uBaseDLLForm.h"
#include "workstation/UnitPY_MZPYXT.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QPointer>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <ctime>
#include <functional>
#include <vector>

using namespace mzpy;
using namespace bench;

namespace {

TfrmPY_CKRYWH *g_staff = nullptr;
QWidget *g_page = nullptr;
HostParamsBuilder *g_host = nullptr;

// The statement the form runs, as SQLite runs it after the adapter (Oracle's
// NULL order spelled out).
const char *const kRawStaff
    = "select * from VW_PY_BMCKRY where BMBH00 = ?1 and CZBZ00='1' order by ryzt00 desc nulls first, PYCKBH asc "
      "nulls last, XKH000 asc nulls last";

void staffForm()
{
    g_staff->LoadStaff();
    g_staff->grdRY->viewport()->repaint();
}

int staffRaw()
{
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(g_db, kRawStaff, -1, &st, nullptr);
    sqlite3_bind_int(st, 1, 101);
    int rows = 0;
    const int cols = sqlite3_column_count(st);
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < cols; ++c) {
            const unsigned char *t = sqlite3_column_text(st, c);
            bytes += t ? static_cast<size_t>(sqlite3_column_bytes(st, c)) : 0;
        }
        ++rows;
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(bytes);
    return rows;
}

void BM_StaffList_Form(benchmark::State &state)
{
    for (auto _ : state)
        staffForm();
    state.counters["rows"] = g_staff->mdlRY->rowCount();
}

void BM_StaffList_RawSqlite(benchmark::State &state)
{
    int rows = 0;
    for (auto _ : state)
        rows = staffRaw();
    state.counters["rows"] = rows;
}

// The workstation as the menu opens it, then closed again.
TfrmPY_MZPYXT *openWorkstation()
{
    ShowDLLNormalForm(qApp, g_page, g_db, "ACT_PY_MZPYXT", "", g_host->params());
    for (TBaseDLLForm *f : LiveForms())
        if (auto *w = qobject_cast<TfrmPY_MZPYXT *>(f))
            return w;
    return nullptr;
}

void closeWorkstation(TfrmPY_MZPYXT *w)
{
    QPointer<TfrmPY_MZPYXT> gone = w;
    w->close();
    for (int i = 0; i < 10 && gone; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Layouts on (the five saved ones) or off, read into the session's manager.
void useLayouts(bool on)
{
    exec(QStringLiteral("delete from XT_BGSZMX; delete from XT_BGSZJY;"));
    if (on)
        exec(QStringLiteral("insert into XT_BGSZJY select * from BK_BGSZJY; insert into XT_BGSZMX select * from "
                            "BK_BGSZMX;"));
    CreateLayoutManager(1001);
}

void BM_CreateWorkstation(benchmark::State &state)
{
    useLayouts(state.range(0) > 0);
    for (auto _ : state) {
        TfrmPY_MZPYXT *w = openWorkstation();
        if (!w) {
            state.SkipWithError("no workstation");
            return;
        }
        state.PauseTiming();
        closeWorkstation(w);
        state.ResumeTiming();
    }
    state.counters["layouts"] = double(state.range(0));
}

void BM_ApplyFiveLayouts(benchmark::State &state)
{
    useLayouts(true);
    TfrmPY_MZPYXT *w = openWorkstation();
    if (!w) {
        state.SkipWithError("no workstation");
        return;
    }
    for (auto _ : state)
        LayoutManager()->Apply(w);
    closeWorkstation(w);
}

// Medians of wall time and of this thread's CPU time (on a shared build
// machine the CPU time is the steadier of the two).
struct Medians {
    double wall = 0, cpu = 0;
};

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

Medians medianMs(int runs, const std::function<void()> &f)
{
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        const double c0 = threadCpuMs();
        clock.start();
        f();
        wall.push_back(clock.nsecsElapsed() / 1e6);
        cpu.push_back(threadCpuMs() - c0);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

// Saves a layout for each of the workstation's five lists (a column hidden,
// one made wider) and keeps a copy of the rows to put back per benchmark.
bool saveFiveLayouts()
{
    TfrmPY_MZPYXT *w = openWorkstation();
    if (!w)
        return false;
    for (QTableView *grid : {w->grdDP, w->grdDF, w->grdYF, w->grdCX, w->grdMX}) {
        grid->setColumnHidden(1, true);
        grid->setColumnWidth(2, 140);
        grid->horizontalHeader()->moveSection(3, 0);
        if (!LayoutManager()->Save(w, grid, true))
            return false;
    }
    closeWorkstation(w);
    exec(QStringLiteral("drop table if exists BK_BGSZJY; drop table if exists BK_BGSZMX; create table BK_BGSZJY as "
                        "select * from XT_BGSZJY; create table BK_BGSZMX as select * from XT_BGSZMX;"));
    return one(QStringLiteral("select count(*) from BK_BGSZJY")) == QLatin1String("5");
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
    const QString dept = QStringLiteral("101");
    const QString window = one(QStringLiteral("select CKBH00 from BM_CKBM00 where BMBH00=") + dept
                               + QStringLiteral(" and FLAG00='3' order by CKBH00 limit 1"));
    const QString pyWindow = one(QStringLiteral("select CKBH00 from BM_CKBM00 where BMBH00=") + dept
                                 + QStringLiteral(" and FLAG00='2' order by CKBH00 limit 1"));
    setHostDir(dir.path() + QStringLiteral("/"));
    QFile ini(dir.filePath(QStringLiteral("Login.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write("[MZPY]\r\nCKBH_PY=" + pyWindow.toLatin1() + "\r\nCKBH_FY=" + window.toLatin1() + "\r\n");
    ini.close();
    setPromptService(std::make_shared<RecordingPromptService>());
    HostParamsBuilder host;
    host.operatorInfo(1001, QStringLiteral("K1001"), QStringLiteral("药师"))
        .department(dept.toInt(), QStringLiteral("药房"))
        .machine(QStringLiteral("BENCH"));
    g_host = &host;
    QWidget page;
    page.resize(1400, 900);
    page.show();
    g_page = &page;
    ShowDLLNormalForm(&app, &page, g_db, "ACT_PY_CKRYWH", "", host.params());
    for (TBaseDLLForm *f : LiveForms())
        g_staff = g_staff ? g_staff : qobject_cast<TfrmPY_CKRYWH *>(f);
    if (!g_staff) {
        std::fprintf(stderr, "no window staff form\n");
        return 1;
    }
    g_staff->pgcCKRYWH->setCurrentWidget(g_staff->tsPYRY);
    QCoreApplication::processEvents();
    if (!saveFiveLayouts()) {
        std::fprintf(stderr, "the five layouts were not saved\n");
        return 1;
    }

    // side by side, medians of 200 runs each, alternating warm-up first
    staffForm();
    staffRaw();
    const Medians form = medianMs(200, staffForm);
    const Medians raw = medianMs(200, [] { staffRaw(); });
    std::printf("staff list (%d employees): form %.3f ms (cpu %.3f), raw sqlite3 %.3f ms (cpu %.3f), ratio %.2f "
                "(cpu %.2f)\n",
                g_staff->mdlRY->rowCount(), form.wall, form.cpu, raw.wall, raw.cpu, form.wall / raw.wall,
                form.cpu / raw.cpu);
    useLayouts(false);
    const Medians none = medianMs(15, [] { closeWorkstation(openWorkstation()); });
    useLayouts(true);
    const Medians five = medianMs(15, [] { closeWorkstation(openWorkstation()); });
    std::printf("workstation open+close: no layouts %.2f ms (cpu %.2f), five layouts %.2f ms (cpu %.2f), ratio %.3f "
                "(cpu %.3f)\n",
                none.wall, none.cpu, five.wall, five.cpu, five.wall / none.wall, five.cpu / none.cpu);
    std::fflush(stdout);

    BENCHMARK(BM_StaffList_Form)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_StaffList_RawSqlite)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_CreateWorkstation)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_ApplyFiveLayouts)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    OperateDllNormalForm(0, 2, "");
    hisdb::close(g_db);
    return 0;
}
