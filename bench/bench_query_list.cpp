// The workstation's query list over a wide date range of the demo hospital
// (every prescription of the western pharmacy in the year up to today): the
// whole range read at once, as the list was built before paging, against
// the first page of a paged read (the keys of the whole range, then one page
// of rows), the next page as the view scrolls, and every page one after
// another. Each runs through the form's own query, model and view (qryCX,
// mdlCX, grdCX) with a repaint, so the figures are what the pharmacist waits
// for:
//   build/bin/bench_query_list --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "BenchSupport.h"
#include "DLL_MZPY_KTRB.h"
#include "HostParamsBuilder.h"

#include "common/Env.h"
#include "common/Prompts.h"
#include "hisdb/hisdb.h"
#include "hisdb/seed.h"
#include "host/uBaseDLLForm.h"
#include "host/uDLLDM.h"
#include "workstation/UnitPY_MZPYXT.h"
#include "workstation/WsListModel.h"

#include <QApplication>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace mzpy;
using namespace bench;

namespace {

TfrmPY_MZPYXT *g_form = nullptr;
QString g_sql;

void show()
{
    g_form->grdCX->viewport()->repaint();
}

void reopenWhole()
{
    g_form->qryCX->setPaging(QString(), 0);
    DLLDM()->DbReopenParams(g_form->qryCX, g_sql, {});
}

void reopenPaged(int pageSize)
{
    DLLDM()->DbReopenParamsPaged(g_form->qryCX, g_sql, {}, QStringLiteral("CFLSH0"), pageSize);
}

void counters(benchmark::State &state)
{
    state.counters["rows"] = g_form->mdlCX->rowCount();
    state.counters["range"] = g_form->qryCX->totalCount();
}

// Before paging: every row of the range is read and the list shows them all.
void BM_QueryList_WholeRange(benchmark::State &state)
{
    for (auto _ : state) {
        reopenWhole();
        show();
    }
    counters(state);
}

// The keys of the range and the first page of rows.
void BM_QueryList_FirstPage(benchmark::State &state)
{
    for (auto _ : state) {
        reopenPaged(int(state.range(0)));
        show();
    }
    counters(state);
}

// One more page, as the view asks for it at the bottom of the list.
void BM_QueryList_NextPage(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        reopenPaged(int(state.range(0)));
        show();
        state.ResumeTiming();
        g_form->mdlCX->fetchMore(QModelIndex());
        show();
    }
    counters(state);
}

// Scrolling through the whole range: the first page and every further one.
void BM_QueryList_EveryPage(benchmark::State &state)
{
    for (auto _ : state) {
        reopenPaged(int(state.range(0)));
        while (g_form->mdlCX->canFetchMore(QModelIndex()))
            g_form->mdlCX->fetchMore(QModelIndex());
        show();
    }
    counters(state);
}

// The key read alone (the part of the first page that grows with the range).
void BM_QueryList_KeysOnly(benchmark::State &state)
{
    const QString keys = QStringLiteral("select TQPAGE.CFLSH0 from (") + g_sql + QStringLiteral(") TQPAGE");
    int rows = 0;
    for (auto _ : state)
        rows = Db().select(keys).rows.size();
    state.counters["range"] = rows;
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
    const QString today = fixed.toString(QStringLiteral("yyyyMMdd"));
    const QString yearAgo = fixed.date().addYears(-1).toString(QStringLiteral("yyyyMMdd"));
    const QString dept = QStringLiteral("101");
    const QString window = one(QStringLiteral("select CKBH00 from BM_CKBM00 where BMBH00=") + dept
                               + QStringLiteral(" and FLAG00='3' order by CKBH00 limit 1"));
    const QString pyWindow = one(QStringLiteral("select CKBH00 from BM_CKBM00 where BMBH00=") + dept
                                 + QStringLiteral(" and FLAG00='2' order by CKBH00 limit 1"));
    // the query page's text for "开单日期" over the year, every window of the pharmacy
    g_sql = QStringLiteral("select 'N' NX, A.* from (select * from VW_PY_CFCX00 A where 1=1  and A.YFBMBH = ") + dept
          + QStringLiteral(" and SRRQ00 between '") + yearAgo + QStringLiteral("' and '") + today
          + QStringLiteral("'  order by nvl(fydlxh,0) desc,nvl(jzrqsj,'00') desc,srrq00 desc,srsj00 desc) A ");
    std::printf("query list of pharmacy %s from %s to %s: %s prescriptions\n", qPrintable(dept), qPrintable(yearAgo),
                qPrintable(today),
                qPrintable(one(QStringLiteral("select count(*) from YF_MZCF00 where YFBMBH=") + dept
                               + QStringLiteral(" and SRRQ00 between '") + yearAgo + QStringLiteral("' and '") + today
                               + QStringLiteral("'"))));

    setHostDir(dir.path() + QStringLiteral("/"));
    QFile ini(dir.filePath(QStringLiteral("Login.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write("[MZPY]\r\nCKBH_PY=" + pyWindow.toLatin1() + "\r\nCKBH_FY=" + window.toLatin1() + "\r\n");
    ini.close();
    setPromptService(std::make_shared<RecordingPromptService>());
    HostParamsBuilder host;
    host.operatorInfo(1001, QStringLiteral("K1001"), QStringLiteral("药师")).department(dept.toInt(), QStringLiteral("药房")).machine(QStringLiteral("BENCH"));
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
    g_form->tmrRefresh->stop();
    g_form->tmrWindow->stop();
    g_form->pgcCX->setCurrentWidget(g_form->tsCX);
    QCoreApplication::processEvents();

    BENCHMARK(BM_QueryList_WholeRange)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_QueryList_KeysOnly)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_QueryList_FirstPage)->Arg(100)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_QueryList_NextPage)->Arg(200)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_QueryList_EveryPage)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    OperateDllNormalForm(0, 2, "");
    hisdb::close(g_db);
    return 0;
}
