// The workstation's list models: each under Qt's model tester while the
// workstation rebuilds it (one reset per rebuild), and the query list read in
// pages over a real query on the fixture hospital with extra prescriptions:
// the first page, the next pages without duplicates while another station
// changes the range, the footer counting the whole range, select-all, a
// rebuild starting again at the first page, the view fetching as it scrolls,
// and a page that cannot be read.
#include "WorkstationFixture.h"

#include "common/Codec.h"

#include <QAbstractItemModelTester>
#include <QScrollBar>
#include <QSignalSpy>
#include <sqlite3.h>

using namespace mzpy;
using namespace wstest;

namespace {

// Collects what Qt's model tester reports (it warns under "qt.modeltest").
class ModelTesterLog {
public:
    ModelTesterLog()
    {
        s_failures.clear();
        m_previous = qInstallMessageHandler(&ModelTesterLog::handle);
    }
    ~ModelTesterLog() { qInstallMessageHandler(m_previous); }
    const QStringList &failures() const { return s_failures; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type != QtDebugMsg && context.category && QByteArray(context.category) == "qt.modeltest")
            s_failures << message;
    }
    static inline QStringList s_failures;
    QtMessageHandler m_previous = nullptr;
};

QStringList serialsOf(const WsListModel &model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.text(r, QStringLiteral("CFLSH0"));
    return out;
}

bool unique(const QStringList &list)
{
    return QSet<QString>(list.begin(), list.end()).size() == list.size();
}

}  // namespace

// ------------------------------------------------- every list, model tester

using ListModels = WorkstationTest;

TEST_F(ListModels, EveryWorkstationListPassesTheModelTesterAndARebuildIsOneReset)
{
    ModelTesterLog log;
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    f->tmrRefresh->stop();
    f->tmrWindow->stop();
    WsListModel *models[] = {f->mdlDP, f->mdlDF, f->mdlYF, f->mdlCX, f->mdlMX};
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    std::vector<std::unique_ptr<QSignalSpy>> resets;
    for (WsListModel *m : models) {
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            m, QAbstractItemModelTester::FailureReportingMode::Warning));
        resets.push_back(std::make_unique<QSignalSpy>(m, &QAbstractItemModel::modelReset));
    }
    auto resetCounts = [&] {
        QVector<int> n;
        for (auto &spy : resets) {
            n << spy->count();
            spy->clear();
        }
        return n;
    };

    struct Case {
        const char *rebuild;
        std::function<void()> run;
        QVector<int> resets;  // to-dispense, dispensed, issued, query, detail
    };
    const Case cases[] = {
        {"刷新", [&] { f->RefreshAll(); }, {1, 1, 1, 0, 0}},
        {"the refresh timer", [&] { f->RefreshTick(); }, {1, 1, 0, 0, 0}},
        {"查询 (the detail follows its first row)", [&] { f->btnQuery->click(); }, {0, 0, 0, 1, 1}},
        {"a detail load", [&] { f->LoadMX(serial(7)); }, {0, 0, 0, 0, 1}},
        {"the query list read in pages",
         [&] {
             DLLDM()->DbReopenParamsPaged(f->qryCX, f->qryCX->sql, f->qryCX->params, QStringLiteral("CFLSH0"), 2);
         },
         {0, 0, 0, 1, 0}},
        {"its next pages",
         [&] {
             f->qryCX->fetchAll();
             EXPECT_GT(f->mdlCX->rowCount(), 2);  // more than one page
             EXPECT_EQ(f->mdlCX->rowCount(), f->qryCX->totalCount());
         },
         {0, 0, 0, 0, 0}},
        {"marks ticked, all and none",
         [&] {
             f->mdlDP->setData(f->mdlDP->index(0, 0), Qt::Checked, Qt::CheckStateRole);
             f->mdlCX->setAllMarked(true);
             f->mdlCX->setAllMarked(false);
         },
         {0, 0, 0, 0, 0}},
        {"the window cleared by the watch", [&] {
             Config().CKBH_FY.clear();
             f->WindowTick();
         }, {}},
    };
    for (const Case &c : cases) {
        resetCounts();
        c.run();
        const QVector<int> got = resetCounts();
        if (!c.resets.isEmpty()) {
            EXPECT_EQ(got, c.resets) << c.rebuild;
        }
        EXPECT_TRUE(log.failures().isEmpty()) << c.rebuild << ": " << log.failures().join("\n").toStdString();
    }
    EXPECT_FALSE(Db().inTransaction());
}

// ------------------------------------------------------ the paged query list

namespace {

constexpr int kPage = 10;

// The query page's text for "开单日期" over yesterday and today, every window of
// pharmacy 101, ordered as the page orders it.
const QString kQueryListSql = QStringLiteral(
    "select 'N' NX, A.* from (select * from VW_PY_CFCX00 A where 1=1  and A.YFBMBH = 101 "
    "and SRRQ00 between '20250304' and '20250305'  "
    "order by nvl(fydlxh,0) desc,nvl(jzrqsj,'00') desc,srrq00 desc,srsj00 desc) A ");

class PagedQueryList : public WorkstationTest {
protected:
    void SetUp() override
    {
        WorkstationTest::SetUp();
        form = open();
        ASSERT_TRUE(form);  // the module and its connection
        form->tmrRefresh->stop();
        form->tmrWindow->stop();
        // 40 more prescriptions of the pharmacy written today: 30 queued with
        // queue numbers above the fixture's, 10 never queued (they sort last)
        env->exec(QStringLiteral(
            "create temp table cpm as select * from YF_MZCF00 where 0;"
            "insert into cpm select m.* from YF_MZCF00 m, (with recursive n(i) as (select 1 union all select i+1 "
            "  from n where i < 40) select i from n) where m.CFLSH0 = '1000000000000019';"
            "update cpm set CFLSH0 = '20250305900000' || printf('%02d', rowid), SRSJ00 = printf('09:%02d:00', rowid);"
            "insert into YF_MZCF00 select * from cpm;"
            "create temp table cpq as select * from YF_CFDL00 where 0;"
            "insert into cpq select q.* from YF_CFDL00 q, (select CFLSH0 from cpm where rowid <= 30) c "
            "  where q.CFLSH0 = '1000000000000019';"
            "update cpq set DLXH00 = null, FYDLXH = 100 + rowid, CFLSH0 = '20250305900000' || printf('%02d', rowid);"
            "insert into YF_CFDL00 select * from cpq;"
            "drop table cpm; drop table cpq;"));
        whole = rangeNow();
        ASSERT_GT(whole.size(), 4 * kPage);
        query = std::make_unique<TQuery>();
        model = std::make_unique<WsListModel>(
            query.get(), 4,
            QVector<WsColumn>{{QStringLiteral("NX"), QStringLiteral("选"), false, 1},
                              {QStringLiteral("FYDLXH"), QStringLiteral("流水号")},
                              {QStringLiteral("BRXM00"), QStringLiteral("姓名")},
                              {QStringLiteral("CFLSH0"), QStringLiteral("处方号")}});
    }
    void TearDown() override
    {
        model.reset();
        query.reset();
        if (other)
            sqlite3_close(other);
        WorkstationTest::TearDown();
    }
    // The whole range as it stands, read at once.
    QStringList rangeNow()
    {
        QStringList out;
        for (const auto &row : Db().select(QStringLiteral("select CFLSH0 from (") + kQueryListSql + QStringLiteral(")")).rows)
            out << oradb::valueText(row[0]);
        return out;
    }
    void openPaged() { DLLDM()->DbReopenParamsPaged(query.get(), kQueryListSql, {}, QStringLiteral("CFLSH0"), kPage); }
    // Another station: its own connection to the database file.
    void otherStation(const QString &sql)
    {
        if (!other) {
            ASSERT_EQ(sqlite3_open(env->dbPath().toUtf8().constData(), &other), SQLITE_OK);
            sqlite3_busy_timeout(other, 5000);
        }
        char *error = nullptr;
        ASSERT_EQ(sqlite3_exec(other, sql.toUtf8().constData(), nullptr, nullptr, &error), SQLITE_OK) << error;
    }
    static QString footer(int count) { return QStringLiteral("合计: %1 张").arg(count); }

    TfrmPY_MZPYXT *form = nullptr;
    QStringList whole;
    std::unique_ptr<TQuery> query;
    std::unique_ptr<WsListModel> model;
    sqlite3 *other = nullptr;
};

}  // namespace

TEST_F(PagedQueryList, FirstPageThenTheNextWithoutDuplicatesAndTheFooterCountsTheWholeRange)
{
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    openPaged();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(serialsOf(*model), whole.mid(0, kPage));
    EXPECT_EQ(model->footerText(), footer(whole.size()));
    EXPECT_TRUE(model->canFetchMore(QModelIndex()));

    model->fetchMore(QModelIndex());
    EXPECT_EQ(serialsOf(*model), whole.mid(0, 2 * kPage));
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), kPage);
    EXPECT_EQ(inserted[0][2].toInt(), 2 * kPage - 1);

    while (model->canFetchMore(QModelIndex()))
        model->fetchMore(QModelIndex());
    EXPECT_EQ(serialsOf(*model), whole);  // the order of the statement read at once, every row once
    EXPECT_EQ(model->footerText(), footer(whole.size()));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_FALSE(Db().inTransaction());
}

TEST_F(PagedQueryList, OtherStationsChangingTheRangeBetweenPagesLeaveNoDuplicateAndNoGap)
{
    openPaged();
    const QStringList atOpen = query->keys();
    ASSERT_EQ(atOpen, whole);
    QSignalSpy footerChanges(model.get(), &WsListModel::footerChanged);
    // Meanwhile, on another station: a new prescription queued at the top;
    // the whole second page and one row further down leave the range; a row
    // of the unread part that was never queued is queued (it now sorts first);
    // a row already listed leaves too.
    otherStation(QStringLiteral(
        "insert into YF_MZCF00 (CFLSH0, YFBMBH, BRXM00, SRRQ00, SRSJ00) values ('2025030599999999', 101, '新病人', "
        "'20250305', '10:29:00');"
        "insert into YF_CFDL00 (CFLSH0, YFBMBH, FYDLXH, ZT0000, PHRQ00, FYCKBH) values ('2025030599999999', 101, 999, '1', "
        "'20250305', 3);"));
    QStringList gone = atOpen.mid(kPage, kPage) << atOpen[3 * kPage + 2] << atOpen[1];
    otherStation(QStringLiteral("update YF_MZCF00 set SRRQ00 = '20240101' where CFLSH0 in ('") + gone.join("','")
                 + QStringLiteral("')"));
    const QString queuedNow = atOpen.last();
    otherStation(QStringLiteral("insert into YF_CFDL00 (CFLSH0, YFBMBH, FYDLXH, ZT0000, PHRQ00, FYCKBH) values ('")
                 + queuedNow + QStringLiteral("', 101, 1000, '1', '20250305', 3)"));
    ASSERT_EQ(rangeNow().first(), queuedNow);

    model->fetchMore(QModelIndex());  // the second page has left: the third comes instead
    EXPECT_EQ(serialsOf(*model), atOpen.mid(0, kPage) + atOpen.mid(2 * kPage, kPage));
    while (model->canFetchMore(QModelIndex()))
        model->fetchMore(QModelIndex());

    // every row of the range at the open that is still in it, in the order of
    // the open, once; the row already listed stays as it was read
    QStringList expected = atOpen;
    for (const QString &s : gone)
        if (s != atOpen[1])
            expected.removeOne(s);
    const QStringList shown = serialsOf(*model);
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(unique(shown));
    EXPECT_FALSE(shown.contains(QStringLiteral("2025030599999999")));
    EXPECT_EQ(shown.last(), queuedNow);
    EXPECT_EQ(model->footerText(), footer(expected.size()));
    EXPECT_GE(footerChanges.count(), 1);

    // the next rebuild lists the range as it now stands
    query->open();
    while (model->canFetchMore(QModelIndex()))
        model->fetchMore(QModelIndex());
    EXPECT_EQ(serialsOf(*model), rangeNow());
    EXPECT_EQ(serialsOf(*model).first(), queuedNow);
}

TEST_F(PagedQueryList, SelectAllMarksEveryRowOfTheRangeAlsoThoseNotReadYet)
{
    openPaged();
    model->setAllMarked(true);
    EXPECT_EQ(model->markedCount(), whole.size());
    EXPECT_TRUE(model->hasSelection());
    EXPECT_EQ(model->data(model->index(kPage - 1, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
    model->fetchMore(QModelIndex());
    EXPECT_EQ(model->rowCount(), 2 * kPage);
    EXPECT_EQ(model->data(model->index(2 * kPage - 1, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(model->text(2 * kPage - 1, QStringLiteral("NX")), QStringLiteral("Y"));

    // a marked row that has left the range by the time its page is read is no longer counted
    otherStation(QStringLiteral("update YF_MZCF00 set SRRQ00 = '20240101' where CFLSH0 = '") + whole[2 * kPage]
                 + QStringLiteral("'"));
    model->fetchMore(QModelIndex());
    EXPECT_EQ(model->markedCount(), whole.size() - 1);

    // unticking one row, then none at all
    model->setData(model->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_EQ(model->markedCount(), whole.size() - 2);
    model->setAllMarked(false);
    EXPECT_EQ(model->markedCount(), 0);
    EXPECT_EQ(model->data(model->index(1, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);

    // a rebuild starts without marks
    model->setAllMarked(true);
    query->open();
    EXPECT_EQ(model->markedCount(), 0);
    EXPECT_EQ(model->data(model->index(0, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

TEST_F(PagedQueryList, ARebuildStartsAgainAtTheFirstPageWithOneReset)
{
    openPaged();
    model->fetchMore(QModelIndex());
    model->fetchMore(QModelIndex());
    ASSERT_EQ(model->rowCount(), 3 * kPage);
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    DLLDM()->DbRefresh(query.get());  // a reopen keeps paging
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(serialsOf(*model), whole.mid(0, kPage));
    EXPECT_EQ(model->footerText(), footer(whole.size()));

    // the same query read at once again: every row, paging off
    query->setPaging(QString(), 0);
    DLLDM()->DbReopenParams(query.get(), kQueryListSql, {});
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(serialsOf(*model), whole);
    EXPECT_FALSE(model->canFetchMore(QModelIndex()));
}

TEST_F(PagedQueryList, TheViewReadsTheNextPagesAsItScrolls)
{
    QTableView view;
    view.resize(600, 200);
    view.setModel(model.get());
    view.show();
    openPaged();
    QCoreApplication::processEvents();
    EXPECT_LT(model->rowCount(), whole.size());
    for (int i = 0; i < 100 && model->canFetchMore(QModelIndex()); ++i) {
        view.scrollToBottom();
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(serialsOf(*model), whole);
}

TEST_F(PagedQueryList, EmptyRangeAndAmountsOfPagedLists)
{
    // an empty range: no rows, its columns known, nothing to fetch
    DLLDM()->DbReopenParamsPaged(query.get(), QString(kQueryListSql).replace("20250304", "20250306"), {},
                                 QStringLiteral("CFLSH0"), kPage);
    EXPECT_TRUE(query->active());
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_TRUE(query->hasField(QStringLiteral("FYDLXH")));
    EXPECT_FALSE(model->canFetchMore(QModelIndex()));
    EXPECT_EQ(model->footerText(), footer(0));

    // a list with amounts: the amount is the whole range's when the query
    // totals it, and not shown rather than a part sum when it does not
    const QString queue = QStringLiteral(
        "select 'N' NX, A.* from (select * from VW_PY_FYCFDL A where 1=1 and YFBMBH = 101 order by FYDLXH desc ) A ");
    const QString count = scalar(QStringLiteral("select count(*) from YF_CFDL00 where YFBMBH = 101"));
    const double sum = scalar(QStringLiteral("select sum(YPJE00) from YF_CFDL00 where YFBMBH = 101")).toDouble();
    ASSERT_GT(count.toInt(), kPage);
    query->setPaging(QStringLiteral("CFLSH0"), kPage, {QStringLiteral("YPJE00")});
    DLLDM()->DbReopenParams(query.get(), queue, {});
    EXPECT_EQ(model->rowCount(), kPage);
    EXPECT_EQ(model->footerText(), QStringLiteral("合计: %1 张  金额: %2").arg(count).arg(sum, 0, 'f', 2));
    query->setPaging(QStringLiteral("CFLSH0"), kPage);
    query->open();
    EXPECT_EQ(model->footerText(), QStringLiteral("合计: %1 张").arg(count));
}

TEST_F(PagedQueryList, APageThatCannotBeReadIsLoggedAndTheListStaysAsItIs)
{
    openPaged();
    otherStation(QStringLiteral("drop view VW_PY_CFCX01; drop view VW_PY_CFCX00;"));
    model->fetchMore(QModelIndex());  // as a view calls it: no exception may leave
    EXPECT_EQ(serialsOf(*model), whole.mid(0, kPage));
    EXPECT_FALSE(model->canFetchMore(QModelIndex()));
    EXPECT_EQ(model->footerText(), footer(whole.size()));
    const QString log = fromGbk(env->readFile(QStringLiteral("Log/20250305.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("的下一页失败"))) << log.toStdString();
    EXPECT_FALSE(Db().inTransaction());
}

TEST_F(PagedQueryList, PassesTheModelTesterThroughPagesMarksAndRebuilds)
{
    ModelTesterLog log;
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    openPaged();
    model->fetchMore(QModelIndex());
    model->setAllMarked(true);
    otherStation(QStringLiteral("update YF_MZCF00 set SRRQ00 = '20240101' where CFLSH0 in ('") + whole[whole.size() - 1]
                 + QStringLiteral("','") + whole[whole.size() - 2] + QStringLiteral("')"));
    query->fetchAll();
    EXPECT_EQ(model->rowCount(), whole.size() - 2);
    query->open();
    query->close();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_TRUE(log.failures().isEmpty()) << log.failures().join("\n").toStdString();
}

TEST_F(PagedQueryList, TheListsOwnParametersAreBoundOnEveryPage)
{
    // a page larger than a handful of keys, with the list's own parameter
    // given in another letter case and with its colon
    QString sql = kQueryListSql;
    sql.replace(QStringLiteral("A.YFBMBH = 101"), QStringLiteral("A.YFBMBH = :YFBMBH"));
    DLLDM()->DbReopenParamsPaged(query.get(), sql, {{QStringLiteral(":yfbmbh"), QStringLiteral("101")}},
                                 QStringLiteral("CFLSH0"), 25);
    EXPECT_EQ(serialsOf(*model), whole.mid(0, 25));
    query->fetchAll();
    EXPECT_EQ(serialsOf(*model), whole);

    // a parameter missing: the list is left closed, as any list whose query fails
    DLLDM()->DbReopenParamsPaged(query.get(), sql, {}, QStringLiteral("CFLSH0"), 25);
    EXPECT_FALSE(query->active());
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->footerText(), footer(0));
}
