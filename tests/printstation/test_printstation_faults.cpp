// The print station when things go wrong after, or around, the mark: a
// document that fails, a report library that hangs, a database another
// connection holds, a station stopped with documents unprinted; and the
// packaging-machine and CA branches through installed seams.
//
// Cycles run one at a time (the refresh interval is an hour, each cycle is
// started by the test as the timer would start it).
#include "PrintStationFixture.h"

#include <QDate>
#include <QTemporaryDir>
#include <QTimer>
#include <sqlite3.h>

using namespace wstest;
using namespace pstest;

namespace {

const QByteArray kManual = "CKBH_PY_SXMS=3600\r\n";

QString kind1(const QString &sn)
{
    return QStringLiteral("1:P|%1||Y").arg(sn);
}
QString kind3(const QString &sn)
{
    return QStringLiteral("3:P|%1").arg(sn);
}
QStringList fullSet(const QStringList &serials)
{
    QStringList calls;
    for (const QString &sn : serials)
        calls << kind1(sn) << kind3(sn);
    return calls;
}
QStringList pdfsOf(const QStringList &serials)
{
    QStringList names;
    for (const QString &sn : serials)
        names << sn + QStringLiteral("_K1.pdf") << sn + QStringLiteral("_K3.pdf");
    names.sort();
    return names;
}

class PrintStationFaults : public PrintStation {};

// A document failing after the mark: the mark stays, the failure is shown in
// red and logged; the next cycle prints exactly that document, once.
TEST_F(PrintStationFaults, DocumentFailingAfterTheMarkIsRetriedOnce)
{
    struct Case {
        const char *name;
        const char *behaviour;  // for the first prescription only
        int kind;               // the document that fails
    } cases[] = {
        {"first document refused", "mode=refuse\nkinds=1\n", 1},
        {"later document refused", "mode=refuse\nkinds=3\n", 3},
        {"library raises an error", "mode=error\nerror_text=printer jammed\nkinds=3\n", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        linkReportLibrary();
        mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"), kManual);
        ASSERT_TRUE(s);
        const QStringList serials = queued(s);
        ASSERT_GE(serials.size(), 2);
        const QString sn = serials.first();
        const QString failing = c.kind == 1 ? kind1(sn) : kind3(sn);
        reportBehaviour(QByteArray(c.behaviour) + "serials=" + sn.toLatin1() + "\n");
        const int before = printCount(sn);

        cycle(s);
        for (const QString &each : serials)
            EXPECT_EQ(entryState(each), QStringLiteral("1")) << each.toStdString();
        EXPECT_EQ(reportCalls(), fullSet(serials));
        QStringList printed = pdfsOf(serials);
        printed.removeAll(sn + QStringLiteral("_K%1.pdf").arg(c.kind));
        EXPECT_EQ(pdfNames(), printed);
        EXPECT_EQ(logLinesWith(s, QStringLiteral("处方[%1]报表%2未打印").arg(sn).arg(c.kind)), 1);
        EXPECT_TRUE(s->memLog->document()->toHtml().contains(QStringLiteral("color:#ff0000")));
        EXPECT_TRUE(interfaceLog(QStringLiteral("报表打印日志")).contains(sn));
        EXPECT_EQ(journalOpen(), QStringList{sn + QStringLiteral(":%1").arg(c.kind)});
        ASSERT_EQ(s->retries().size(), 1);
        EXPECT_EQ(printCount(sn), before + (c.kind == 1 ? 0 : 1));  // counted with the prescription (kind 1)

        reportBehaviour("");
        cycle(s);
        EXPECT_EQ(reportCalls(), fullSet(serials) << failing);
        EXPECT_EQ(pdfNames(), pdfsOf(serials));
        EXPECT_TRUE(s->retries().isEmpty());
        EXPECT_TRUE(journalOpen().isEmpty());
        EXPECT_EQ(QFileInfo(journalPath()).size(), 0);  // compacted once all is settled
        EXPECT_EQ(printCount(sn), before + 1);

        cycle(s);
        EXPECT_EQ(reportCalls(), fullSet(serials) << failing);
        EXPECT_TRUE(prompts->entries.isEmpty());
    }
}

// A report library that is there but cannot serve (not a library, or without
// the export): it shows only at the first request, after the first row's mark.
// That row's documents wait as retries, the cycle ends with one log line, and
// the following cycles mark nothing until the library works again; then the
// row's documents print first, once, and the queue goes on.
TEST_F(PrintStationFaults, BrokenLibraryHoldsTheQueueAfterOneMark)
{
    struct Case {
        const char *name;
        const char *outcome;  // as logged
    } cases[] = {
        {"not a library", "加载失败"},
        {"no export", "不存在"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const QString lib = env->hostDir() + QStringLiteral("DLL_MZPY_FRPT.so");
        if (QLatin1String(c.name) == QLatin1String("not a library"))
            env->writeFile(QStringLiteral("DLL_MZPY_FRPT.so"), "not a shared library\n");
        else
            ASSERT_TRUE(QFile::link(qEnvironmentVariable("MZPY_BIN_DIR") + QStringLiteral("/OutsideProbeNoReport.so"), lib));
        mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"), kManual);
        ASSERT_TRUE(s);
        const QStringList serials = queued(s);
        ASSERT_GE(serials.size(), 2);
        const QString sn = serials.first();

        cycle(s);
        cycle(s);
        EXPECT_EQ(entryState(sn), QStringLiteral("1"));
        for (const QString &each : serials.mid(1))
            EXPECT_EQ(entryState(each), QStringLiteral("0")) << each.toStdString();
        EXPECT_EQ(logLinesWith(s, QStringLiteral("--- 打印处方:")), 1);
        EXPECT_EQ(logLinesWith(s, QStringLiteral("处方[%1]报表1未打印(%2)").arg(sn, QString::fromUtf8(c.outcome))), 1)
            << s->memLog->toPlainText().toStdString();
        EXPECT_EQ(logLinesWith(s, QStringLiteral("处方[%1]报表1补打未成功").arg(sn)), 1);
        EXPECT_EQ(journalOpen(), (QStringList{sn + QStringLiteral(":1"), sn + QStringLiteral(":3")}));
        EXPECT_TRUE(reportCalls().isEmpty());

        ASSERT_TRUE(QFile::remove(lib));
        linkReportLibrary();
        cycle(s);
        EXPECT_EQ(reportCalls(), fullSet(serials));
        EXPECT_EQ(pdfNames(), pdfsOf(serials));
        EXPECT_TRUE(journalOpen().isEmpty());
        EXPECT_TRUE(prompts->entries.isEmpty());
    }
}

// 打印 by hand: a document that fails after the mark shows the library's
// error and is retried by the next cycle like the cycle's own.
TEST_F(PrintStationFaults, ManualPrintFailureIsRetriedByTheNextCycle)
{
    linkReportLibrary();
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"), kManual);
    ASSERT_TRUE(s);
    ASSERT_FALSE(queued(s).isEmpty());
    s->grdDL->selectRow(0);
    const QString sn = queued(s).first();
    reportBehaviour("mode=error\nerror_text=printer jammed\nserials=" + sn.toLatin1() + "\n");
    s->btnDY->click();
    EXPECT_EQ(entryState(sn), QStringLiteral("1"));
    EXPECT_EQ(count(QStringLiteral("printer jammed")), 1);
    EXPECT_EQ(journalOpen(), QStringList{sn + QStringLiteral(":0")});
    const QString kind0 = QStringLiteral("0:P|%1||Y").arg(sn);
    reportBehaviour("");
    prompts->entries.clear();
    cycle(s);
    const QStringList calls = reportCalls();
    EXPECT_EQ(calls.count(kind0), 2);  // the failed request and its retry
    EXPECT_EQ(pdfNames().filter(sn + QStringLiteral("_K0")).size(), 1);
    EXPECT_TRUE(journalOpen().isEmpty());
    EXPECT_TRUE(prompts->entries.isEmpty());
}

// A report request that hangs past FRPT_TIMEOUT: the mark stays, the cycle
// ends at that row. The late answer settles the document when it printed;
// when it did not, the document waits for the next retry. The next cycle
// prints what is left of that prescription before going on with the queue.
TEST_F(PrintStationFaults, HangingLibraryEndsTheCycleAndItsLateAnswerSettles)
{
    for (const bool latePrints : {true, false}) {
        SCOPED_TRACE(latePrints ? "late answer: printed" : "late answer: not printed");
        TearDown();
        SetUp();
        linkReportLibrary();
        mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"), kManual + "FRPT_TIMEOUT=1\r\n");
        ASSERT_TRUE(s);
        const QStringList serials = queued(s);
        ASSERT_GE(serials.size(), 2);
        const QString sn = serials.first();
        reportBehaviour("mode=hang\nhang_ms=1200\nkinds=1\nserials=" + sn.toLatin1() + "\n");
        // a file where the day's print folder goes: the library cannot write its PDF
        const QString dayFolder =
            QStringLiteral("Print/") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
        if (!latePrints)
            env->writeFile(dayFolder, "in the way\n");
        const int before = printCount(sn);

        cycle(s);
        EXPECT_EQ(entryState(sn), QStringLiteral("1"));
        for (const QString &each : serials.mid(1))
            EXPECT_EQ(entryState(each), QStringLiteral("0")) << each.toStdString();
        EXPECT_EQ(reportCalls(), QStringList{kind1(sn)});
        EXPECT_EQ(logLinesWith(s, QStringLiteral("超时")), 1);
        EXPECT_EQ(journalOpen(), (QStringList{sn + QStringLiteral(":1"), sn + QStringLiteral(":3")}));

        // the library's late answer
        QElapsedTimer t;
        t.start();
        while (logLinesWith(s, QStringLiteral("超时后返回")) == 0 && t.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (latePrints) {
            EXPECT_EQ(logLinesWith(s, QStringLiteral("处方[%1]报表1超时后返回：已打印").arg(sn)), 1);
            EXPECT_EQ(journalOpen(), QStringList{sn + QStringLiteral(":3")});
            EXPECT_EQ(printCount(sn), before + 1);
        } else {
            EXPECT_EQ(logLinesWith(s, QStringLiteral("处方[%1]报表1超时后返回：未打印").arg(sn)), 1);
            EXPECT_EQ(journalOpen(), (QStringList{sn + QStringLiteral(":1"), sn + QStringLiteral(":3")}));
            EXPECT_EQ(printCount(sn), before);
            ASSERT_TRUE(QFile::remove(env->hostDir() + dayFolder));
        }

        reportBehaviour("");
        cycle(s);
        for (const QString &each : serials)
            EXPECT_EQ(entryState(each), QStringLiteral("1")) << each.toStdString();
        QStringList expected{kind1(sn)};
        if (!latePrints)
            expected << kind1(sn);
        EXPECT_EQ(reportCalls(), expected << kind3(sn) << fullSet(serials.mid(1)));
        EXPECT_EQ(pdfNames(), pdfsOf(serials));
        EXPECT_TRUE(journalOpen().isEmpty());
        EXPECT_EQ(printCount(sn), before + 1);
        EXPECT_TRUE(prompts->entries.isEmpty());
    }
}

// Another connection holds the write lock: the first mark gives up after the
// (short) busy timeout, the cycle ends there with one log line and nothing
// marked or printed; once the lock is gone the next cycle prints everything.
TEST_F(PrintStationFaults, DatabaseHeldByAnotherConnectionEndsTheCycleOnce)
{
    linkReportLibrary();
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"), kManual);
    ASSERT_TRUE(s);
    const QStringList serials = queued(s);
    ASSERT_FALSE(serials.isEmpty());
    sqlite3_busy_timeout(env->db(), 50);
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(env->dbPath().toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);

    cycle(s);
    EXPECT_EQ(logLinesWith(s, QStringLiteral("数据库被其他连接占用")), 1);
    EXPECT_EQ(logLinesWith(s, QStringLiteral("--- 打印处方:")), 1);
    EXPECT_TRUE(reportCalls().isEmpty());
    EXPECT_TRUE(journalOpen().isEmpty());
    ASSERT_EQ(sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    for (const QString &each : serials)
        EXPECT_EQ(entryState(each), QStringLiteral("0")) << each.toStdString();

    cycle(s);
    for (const QString &each : serials)
        EXPECT_EQ(entryState(each), QStringLiteral("1")) << each.toStdString();
    EXPECT_EQ(reportCalls(), fullSet(serials));
    EXPECT_EQ(pdfNames(), pdfsOf(serials));
    EXPECT_TRUE(prompts->entries.isEmpty());
}

// Closing with documents unprinted names them; they stay in the journal and
// the next station of the window prints exactly them, once, before it marks
// anything.
TEST_F(PrintStationFaults, UnprintedAtClosingPrintAtTheNextOpening)
{
    linkReportLibrary();
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"), kManual);
    ASSERT_TRUE(s);
    const QStringList serials = queued(s);
    ASSERT_GE(serials.size(), 2);
    const QString sn = serials.first();
    reportBehaviour("mode=refuse\nkinds=3\nserials=" + sn.toLatin1() + "\n");
    cycle(s);
    s->close();
    QApplication::processEvents();
    EXPECT_EQ(count(QStringLiteral("处方[%1]报表3").arg(sn)), 1);
    EXPECT_EQ(journalOpen(), QStringList{sn + QStringLiteral(":3")});
    EXPECT_EQ(window("ZT0000"), QStringLiteral("2"));

    reportBehaviour("");
    prompts->entries.clear();
    s = openStation(QStringLiteral("1"), kManual);
    ASSERT_TRUE(s);
    EXPECT_TRUE(queued(s).isEmpty());
    cycle(s);
    EXPECT_EQ(reportCalls(), fullSet(serials) << kind3(sn));
    EXPECT_EQ(pdfNames(), pdfsOf(serials));
    EXPECT_TRUE(journalOpen().isEmpty());
    cycle(s);
    EXPECT_EQ(reportCalls(), fullSet(serials) << kind3(sn));
    EXPECT_TRUE(prompts->entries.isEmpty());
}

// A station killed between marking and printing left its journal behind,
// its last line cut short. The next opening prints what a marked
// prescription still owes, drops what was never marked (the cycle plans it
// again), leaves another window's entries alone, and reads the cut line as
// absent.
TEST_F(PrintStationFaults, JournalOfAKilledStationIsPrintedOnce)
{
    linkReportLibrary();
    const QString marked = serial(1), unmarked = serial(2), torn = serial(3);
    env->exec(QStringLiteral("update YF_CFDL00 set ZT0000='1', DYRQ00='20250305', DYSJ00='10:29:00' where CFLSH0='%1'")
                  .arg(marked));
    auto plan = [](const char *w, const QString &sn, int kind, const QString &params) {
        return QStringLiteral("{\"e\":\"plan\",\"w\":\"%1\",\"s\":\"%2\",\"k\":%3,\"p\":\"%4\"}\n")
            .arg(QLatin1String(w), sn)
            .arg(kind)
            .arg(params)
            .toUtf8();
    };
    QDir().mkpath(env->hostDir() + QStringLiteral("Print"));
    env->writeFile(QStringLiteral("Print/pending.jsonl"),
                   plan("1", marked, 1, QStringLiteral("P|%1||Y").arg(marked))
                       + plan("1", marked, 3, QStringLiteral("P|%1").arg(marked))
                       + plan("1", unmarked, 1, QStringLiteral("P|%1||Y").arg(unmarked))
                       + plan("2", serial(4), 1, QStringLiteral("P|%1||Y").arg(serial(4)))
                       + plan("1", torn, 1, QStringLiteral("P|%1||Y").arg(torn)).left(40));
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"), kManual);
    ASSERT_TRUE(s);
    const QStringList serials = queued(s);
    EXPECT_FALSE(serials.contains(marked));
    ASSERT_TRUE(serials.contains(unmarked));
    ASSERT_TRUE(serials.contains(torn));
    EXPECT_EQ(s->retries().size(), 2);

    cycle(s);
    EXPECT_EQ(reportCalls(), QStringList{kind1(marked)} << kind3(marked) << fullSet(serials));
    EXPECT_EQ(pdfNames(), pdfsOf(QStringList{marked} << serials));
    // what is left is the other window's
    EXPECT_EQ(journalOpen(), QStringList{serial(4) + QStringLiteral(":1")});
    cycle(s);
    EXPECT_EQ(reportCalls(), QStringList{kind1(marked)} << kind3(marked) << fullSet(serials));
}

// Another station (its own connection) marks the second prescription while
// the cycle processes its first events: that mark is refused and rolled back,
// its planned documents are dropped from the journal, the others print once.
TEST_F(PrintStationFaults, RefusalByAnotherConnectionMidCycle)
{
    linkReportLibrary();
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"), kManual);
    ASSERT_TRUE(s);
    const QStringList serials = queued(s);
    ASSERT_GE(serials.size(), 3);
    const QString taken = serials[1];
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(env->dbPath().toUtf8().constData(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 2000);
    bool done = false;
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(s->property("printCycleRunning").toBool());
        const QByteArray sql = QStringLiteral("update YF_CFDL00 set ZT0000='1', DYRQ00='20250305', DYSJ00='10:30:00' "
                                              "where CFLSH0='%1'")
                                   .arg(taken)
                                   .toUtf8();
        done = sqlite3_exec(other, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    });
    cycle(s);
    sqlite3_close(other);
    ASSERT_TRUE(done);
    QStringList printed = serials;
    printed.removeAll(taken);
    EXPECT_EQ(reportCalls(), fullSet(printed));
    EXPECT_EQ(pdfNames(), pdfsOf(printed));
    for (const QString &sn : serials)
        EXPECT_EQ(entryState(sn), QStringLiteral("1")) << sn.toStdString();
    EXPECT_EQ(logLinesWith(s, QStringLiteral("◆提示:[") + taken + QStringLiteral("]")), 1);
    EXPECT_TRUE(journalOpen().isEmpty());
    EXPECT_TRUE(s->retries().isEmpty());
    EXPECT_TRUE(prompts->entries.isEmpty());
}

// The journal keeps only what is open: settled entries go at the next
// compaction, also while one entry stays open all along; a line cut short
// does not swallow the next one written.
TEST(PrintJournal, StaysSmallAndSurvivesACutLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Print/pending.jsonl"));
    mzpy::PrintJournal journal(path);
    const mzpy::JournalEntry stuck{QStringLiteral("1"), QStringLiteral("S0"), 3, QStringLiteral("P|S0"), false};
    ASSERT_TRUE(journal.plan({stuck}));
    for (int i = 1; i <= 300; ++i) {
        const mzpy::JournalEntry e{QStringLiteral("1"), QStringLiteral("S%1").arg(i), 1,
                                   QStringLiteral("P|S%1||Y").arg(i), true};
        ASSERT_TRUE(journal.plan({e}));
        journal.settle(e);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_LT(f.readAll().count('\n'), 300);
    f.close();
    ASSERT_EQ(journal.open().size(), 1);
    EXPECT_EQ(journal.open().first(), stuck);
    EXPECT_EQ(journal.open().first().params, QStringLiteral("P|S0"));

    // killed mid-write: half a line, then a station writes on
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("{\"e\":\"plan\",\"w\":\"1\",\"s\":\"S9");
    f.close();
    mzpy::PrintJournal next(path);
    const mzpy::JournalEntry later{QStringLiteral("1"), QStringLiteral("S7"), 0, QStringLiteral("P|S7||Y"), false};
    ASSERT_TRUE(next.plan({later}));
    EXPECT_EQ(next.open(), (QVector<mzpy::JournalEntry>{stuck, later}));
    next.adopt(1);
    next.settle(stuck);
    next.settle(later);
    EXPECT_TRUE(next.open().isEmpty());
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

// ---------------------------------------------------------------- branch A

// Packaging-machine mode: a queue row goes to the machine, and only when the
// machine accepts it (or 直接打印(包药机) is checked) is its whole print group
// marked and printed with the row's flags; a group of several ends the cycle.
TEST_F(PrintStationFaults, PackagingMachineGroupOfThree)
{
    struct Case {
        const char *name;
        const char *answer;  // the machine's answer; null: the real client with no machine address
        bool direct;         // 直接打印(包药机) checked
        bool prints;
    } cases[] = {
        {"accepted", "1", false, true},
        {"not accepted", "0", false, false},
        {"not accepted, printed directly", "0", true, true},
        {"no machine address", nullptr, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        linkReportLibrary();
        host.sysParam(QStringLiteral("MZPY_SYBYJYF"), QStringLiteral("101"))
            .sysParam(QStringLiteral("YS_GJFZGGQYPZL"), QStringLiteral("Y"));
        // prescription 03 joins the group of 01 and 02 (one patient, one queue number)
        env->exec(QStringLiteral("update YF_CFDL00 set BRID00='100001', FYDLXH=1 where CFLSH0='%1'").arg(serial(3)));
        env->exec(QStringLiteral("update YF_MZCF00 set CHECK0='Y' where CFLSH0='%1'").arg(serial(1)));
        QStringList machine;
        if (c.answer) {
            const QString answer = QString::fromLatin1(c.answer);
            mzpy::wsif::StationParties().getPreint = [&machine, answer](const QString &presNo, const QString &win) {
                machine << presNo + QLatin1Char(',') + win;
                return answer;
            };
        }
        mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"), kManual);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->chkBYJ->isVisibleTo(s));
        s->chkBYJ->setChecked(c.direct);
        const QStringList serials = queued(s);
        ASSERT_EQ(serials.mid(0, 3), (QStringList{serial(1), serial(2), serial(3)}));
        const QStringList rest = serials.mid(3);
        ASSERT_FALSE(rest.isEmpty());

        cycle(s);
        QStringList expected;
        if (c.prints) {
            // the check flag of the row that brought the group: kind 8 for all three
            for (int nn = 1; nn <= 3; ++nn)
                expected << QStringLiteral("8:P|%1").arg(serial(nn)) << QStringLiteral("0:P|%1||Y").arg(serial(nn));
        }
        EXPECT_EQ(reportCalls(), expected);
        for (int nn = 1; nn <= 3; ++nn)
            EXPECT_EQ(entryState(serial(nn)), c.prints ? QStringLiteral("1") : QStringLiteral("0")) << nn;
        for (const QString &sn : rest)
            EXPECT_EQ(entryState(sn), QStringLiteral("0")) << sn.toStdString();
        if (c.prints) {
            // the group ended the cycle at its first row
            EXPECT_EQ(logLinesWith(s, QStringLiteral("--- 打印处方:")), 1);
            if (c.answer && QLatin1String(c.answer) == QLatin1String("1")) {
                EXPECT_EQ(machine, QStringList{serial(1) + QStringLiteral(",03")});
            }
        } else {
            // every row asked, none printed
            EXPECT_EQ(logLinesWith(s, QStringLiteral("--- 打印处方:")), serials.size());
        }
        if (c.answer) {
            EXPECT_EQ(machine.size(), logLinesWith(s, QStringLiteral("----- 开始调用")));
            EXPECT_EQ(logLinesWith(s, QStringLiteral(",结果=") + QString::fromLatin1(c.answer)), machine.size());
            EXPECT_TRUE(interfaceLog(QStringLiteral("推送摆药机日志"))
                            .contains(QStringLiteral("处方号:%1;返回值:%2").arg(serial(1), QLatin1String(c.answer))));
        } else {
            // no request can be made: asked once, the other rows wait without asking
            EXPECT_EQ(logLinesWith(s, QStringLiteral("----- 开始调用")), 1);
            EXPECT_EQ(logLinesWith(s, QStringLiteral("包药机服务地址未设置")), 1);
            EXPECT_EQ(logLinesWith(s, QStringLiteral("包药机服务无法连接,本轮其余处方不再推送")), 1);
            EXPECT_TRUE(interfaceLog(QStringLiteral("包药机")).contains(QStringLiteral("GetPreint:包药机服务地址未设置")));
        }
        if (c.prints) {
            cycle(s);
            for (const QString &sn : rest)
                EXPECT_EQ(entryState(sn), QStringLiteral("1")) << sn.toStdString();
        }
        EXPECT_TRUE(prompts->entries.isEmpty());
    }
}

// ---------------------------------------------------------------- CA signature

// With CA signing required nothing is dispensed unsigned: nobody signed in
// (the CA unit absent) warns and marks nothing; a signature refused for one
// prescription ends the cycle there, after the ones signed before it.
TEST_F(PrintStationFaults, CaSignatureRefused)
{
    linkReportLibrary();
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"), kManual);
    ASSERT_TRUE(s);
    const QStringList serials = queued(s);
    ASSERT_GE(serials.size(), 3);
    host.sysParam(QStringLiteral("YF_WZTCAJK"), QStringLiteral("Y;N"));
    host.params();

    cycle(s);
    EXPECT_EQ(count(QStringLiteral("CA认证不成功无法签名,请重新认证！")), 1);
    for (const QString &sn : serials)
        EXPECT_EQ(entryState(sn), QStringLiteral("0")) << sn.toStdString();
    EXPECT_TRUE(reportCalls().isEmpty());

    prompts->entries.clear();
    QString status = QStringLiteral("1");
    QStringList signs, managerSigns;
    const QString refused = serials[1];
    auto &ca = mzpy::wsif::StationParties();
    ca.caStatus = [&status] { return status; };
    ca.caSign = [&](const QString &id, const QString &) {
        signs << id;
        if (id == refused)
            status = QStringLiteral("0");
    };
    ca.caManagerPresent = [] { return true; };
    ca.caLoginMade = [] { return true; };
    ca.caManagerSign = [&](const QString &sn, const QString &flag) { managerSigns << sn + QLatin1Char(',') + flag; };

    cycle(s);
    // the window's signers (1001 and 1002 on window 1) each sign the first;
    // the first signature of the second is refused
    EXPECT_EQ(signs, (QStringList{serials[0], serials[0], refused}));
    EXPECT_EQ(managerSigns, QStringList{serials[0] + QStringLiteral(",0")});
    EXPECT_EQ(entryState(serials[0]), QStringLiteral("1"));
    for (const QString &sn : serials.mid(1))
        EXPECT_EQ(entryState(sn), QStringLiteral("0")) << sn.toStdString();
    EXPECT_EQ(reportCalls(), fullSet({serials[0]}));
    EXPECT_EQ(logLinesWith(s, QStringLiteral("CA签名失败")), 1);
    EXPECT_TRUE(prompts->entries.isEmpty());
}

// ---------------------------------------------------------------- decoction

// A 代煎 prescription of a decoction department is sent to the decoction
// service after its mark was committed; an error the service raises is logged
// (no box on the unattended station) and the prescription still prints.
TEST_F(PrintStationFaults, DecoctionSendAfterTheMark)
{
    linkReportLibrary();
    host.sysParam(QStringLiteral("YF_QYJYSJKYF"), QStringLiteral("101"));
    env->exec(QStringLiteral("update YF_MZCF00 set PYLBBH='6' where CFLSH0 in ('%1','%2')").arg(serial(1), serial(2)));
    QStringList sends;
    mzpy::wsif::StationParties().decoctSendByCF = [&](const QString &dept, const QString &sn, const QString &a,
                                                      const QString &b, const QString &c) -> bool {
        EXPECT_FALSE(mzpy::WriteTransactionOpen());
        sends << QStringList{dept, sn, a, b, c, entryState(sn)}.join(QLatin1Char('|'));
        if (sn == serial(2))
            throw std::runtime_error("decoction service refused");
        return true;
    };
    mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"), kManual);
    ASSERT_TRUE(s);
    const QStringList serials = queued(s);
    cycle(s);
    EXPECT_EQ(sends, (QStringList{QStringLiteral("101|%1|0|0|0|1").arg(serial(1)),
                                  QStringLiteral("101|%1|0|0|0|1").arg(serial(2))}));
    for (const QString &sn : serials)
        EXPECT_EQ(entryState(sn), QStringLiteral("1")) << sn.toStdString();
    EXPECT_EQ(reportCalls(), fullSet(serials));
    EXPECT_EQ(logLinesWith(s, QStringLiteral("处方[%1]代煎发送出错:decoction service refused").arg(serial(2))), 1);
    EXPECT_TRUE(prompts->entries.isEmpty());

    // without the decoction library: the unattended cycle logs it (no box)
    // and leaves a line for a manual resend; the prescription stays dispensed
    TearDown();
    SetUp();
    linkReportLibrary();
    host.sysParam(QStringLiteral("YF_QYJYSJKYF"), QStringLiteral("101"));
    env->exec(QStringLiteral("update YF_MZCF00 set PYLBBH='6' where CFLSH0='%1'").arg(serial(1)));
    s = openStation(QStringLiteral("1"), kManual);
    ASSERT_TRUE(s);
    cycle(s);
    EXPECT_TRUE(interfaceLog(QStringLiteral("接口未送达")).contains(QStringLiteral("101,%1,0,0,0,").arg(serial(1))));
    EXPECT_EQ(logLinesWith(s, QStringLiteral("代煎发送未成功")), 1);
    EXPECT_TRUE(prompts->entries.isEmpty());
    EXPECT_EQ(entryState(serial(1)), QStringLiteral("1"));
}

}  // namespace
