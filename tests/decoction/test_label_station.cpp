// The receive-decoction label station: one cycle over today's records
// through the real label library, a label counted only when it came out,
// two stations on one record, the interval field and closing mid-cycle.
#include "DecoctionFixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

using namespace dctest;

namespace {

// Each label test links the real label library and seeds seven decoction records, each differing
// in one listing or printing condition.
class LabelStation : public DecoctionTest {
protected:
    void SetUp() override
    {
        DecoctionTest::SetUp();
        linkLibrary("DLL_YF_FRPT");
        // record, inpatient, handover date, machine code, printed
        struct R {
            int j;
            const char *mzzy;
            const char *date;
            const char *code;
            int printed;
        } rs[] = {
            {11, "0", "20250305", "'BZJ007'", 0}, {12, "1", "20250305", "'BZJ012'", 0},
            {13, "0", "20250305", "'BZJ017'", 0}, {14, "0", "20250305", "'BZJ0A1'", 0},
            {15, "0", "20250305", "'BZJ002'", 1}, {16, "0", "20250305", "null", 0},
            {17, "0", "20250304", "'BZJ005'", 0},
        };
        // Record j gets serial "C" plus j and handover time 09:j:00; the machine code is spliced
        // in with its quotes, so a null stays SQL null, and DYCS00 holds how often the record was
        // printed.
        for (const R &r : rs)
            env->exec(QStringLiteral("insert into YF_JYXXB0(JYDH00,CFLSH0,MZZYBZ,BRXM00,BQMC00,CH0000,LYRQ00,LYSJ00,ZYDJS0,"
                                     "ZYSFJJ,YYRQ00,YPYFMC,YPYFSM,BZJHM0,DYCS00) values(%1,'C%1','%2','病人%1','中医科',"
                                     "'3床','%3','09:%1:00',5,'否','%3','煎服','饭后温服',%4,%5)")
                          .arg(r.j)
                          .arg(QLatin1String(r.mzzy), QLatin1String(r.date), QLatin1String(r.code))
                          .arg(r.printed));
    }
    mzpy::TfrmPY_JYDY00 *open(const QByteArray &extra = QByteArray())
    {
        // Printers are configured for machines 7 and 12 only, and the extra lines follow them in
        // Login.ini.
        auto *s = openForm<mzpy::TfrmPY_JYDY00>(
            "ACT_PY_JSJYDY", "Print_BZDYJ7=煎药标签打印机07\r\nPrint_BZDYJ12=煎药标签打印机12\r\n" + extra);
        if (s)
            s->tmrJY->stop();  // the tests run the cycles themselves
        return s;
    }
    static void cycle(mzpy::TfrmPY_JYDY00 *s)
    {
        // Tick runs inside Guard under the timer's name, and the timer is stopped again
        // afterwards, so the test alone decides when the next cycle runs.
        s->Guard(QStringLiteral("tmrJY"), [s] { s->Tick(); });
        s->tmrJY->stop();
    }
    // A null count reads as 0, so a record never printed and one printed zero times look the same.
    int printed(int j) { return scalar(QStringLiteral("select ifnull(DYCS00,0) from YF_JYXXB0 where JYDH00=%1").arg(j)).toInt(); }
    int labels(int j) { return scalar(QStringLiteral("select count(*) from YF_ZYDJBQ where JYDH00=%1").arg(j)).toInt(); }
    // max(BQID00) is read as text so that the newest label id can be spliced into the expected
    // parameters.
    QString labelId(int j) { return scalar(QStringLiteral("select max(BQID00) from YF_ZYDJBQ where JYDH00=%1").arg(j)); }
    static QStringList listed(mzpy::TfrmPY_JYDY00 *s)
    {
        QStringList out;
        for (int r = 0; r < s->mdlJYDY->rowCount(); ++r)
            out << s->mdlJYDY->text(r, QStringLiteral("JYDH00"));
        return out;
    }
    static int logLines(mzpy::TfrmPY_JYDY00 *s, const QString &text)
    {
        int n = 0;
        // Counts the lines of the log page that contain the text, so a repeated message counts
        // more than once.
        for (const QString &line : s->memRZ->toPlainText().split(QLatin1Char('\n')))
            n += line.contains(text) ? 1 : 0;
        return n;
    }
};

// Listed are today's unprinted records that have a machine code: 15 was printed, 16 has no code
// and 17 is another day, while 14, with a malformed code, is still listed.
TEST_F(LabelStation, OneCycleLabelsTodaysRecordsOnTheirMachinesPrinters)
{
    mzpy::TfrmPY_JYDY00 *s = open();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->pgcRZ->currentWidget(), s->tsRZ);
    EXPECT_EQ(s->edtSXJG->text(), QStringLiteral("3"));
    EXPECT_EQ(listed(s), QStringList({QStringLiteral("11"), QStringLiteral("12"), QStringLiteral("13"), QStringLiteral("14")}));
    cycle(s);
    // Each request is kind 13 with P, the label id, 0, the inpatient flag and the printer: BZJ007
    // reads as machine 7 and gets the Print_BZDYJ7 printer, 12 is inpatient with flag 1, and
    // machine 17 has no setting, so its printer is empty and this is logged.
    EXPECT_EQ(calls("DLL_YF_FRPT"),
              QStringList({QStringLiteral("13:P|%1|0|0|煎药标签打印机07").arg(labelId(11)),
                           QStringLiteral("13:P|%1|0|1|煎药标签打印机12").arg(labelId(12)),
                           QStringLiteral("13:P|%1|0|0|").arg(labelId(13))}));
    for (int j : {11, 12, 13}) {
        EXPECT_EQ(printed(j), 1) << j;
        EXPECT_EQ(labels(j), 1) << j;
    }
    // a malformed machine code is left for the next cycle, untouched
    EXPECT_EQ(printed(14), 0);
    EXPECT_EQ(labels(14), 0);
    EXPECT_EQ(logLines(s, QStringLiteral("╳包装机号不正确:[14]")), 1);
    EXPECT_EQ(logLines(s, QStringLiteral("包装机[17]没有配置打印机，标签送默认打印机")), 1);
    EXPECT_EQ(logLines(s, QStringLiteral("----- 开始打印 ")), 1);
    EXPECT_EQ(logLines(s, QStringLiteral("----- 结束打印 ")), 1);
    // Exactly one cycle ran to its end, and the tool panel is enabled again.
    EXPECT_EQ(s->printCycles(), 1);
    EXPECT_FALSE(s->printCycleRunning());
    EXPECT_TRUE(s->pnlTool->isEnabled());
    EXPECT_TRUE(prompts->entries.isEmpty());
    // printed records leave the list; the next cycle prints nothing again
    cycle(s);
    EXPECT_EQ(listed(s), QStringList({QStringLiteral("14")}));
    // The second cycle reloads, leaving only 14, and sends no request, which keeps the total at
    // three.
    EXPECT_EQ(calls("DLL_YF_FRPT").size(), 3);
    // the label PDFs, one per record, each under its printer
    QStringList pdfs;
    QDirIterator it(env->hostDir() + QStringLiteral("Print"), {QStringLiteral("*.pdf")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        pdfs << it.next();
    EXPECT_EQ(pdfs.size(), 3);
}

TEST_F(LabelStation, ALabelTheLibraryDidNotPrintIsUndoneAndPrintedNextCycle)
{
    behaviour("DLL_YF_FRPT", "mode=refuse\nparams_contain=打印机07\n");
    mzpy::TfrmPY_JYDY00 *s = open();
    ASSERT_TRUE(s);
    cycle(s);
    EXPECT_EQ(printed(11), 0);
    EXPECT_EQ(labels(11), 0);
    EXPECT_EQ(printed(12), 1);
    EXPECT_EQ(logLines(s, QStringLiteral("╳打印失败:[11]")), 1);
    behaviour("DLL_YF_FRPT", "");
    cycle(s);
    EXPECT_EQ(printed(11), 1);
    EXPECT_EQ(labels(11), 1);
    EXPECT_EQ(calls("DLL_YF_FRPT").filter(QStringLiteral("打印机07")).size(), 2);
    EXPECT_TRUE(prompts->entries.isEmpty());
}

TEST_F(LabelStation, WithoutTheLibraryNothingIsCounted)
{
    // Without the library link, no record is counted or labelled, and the cycle ends with a log
    // line instead of a prompt.
    QFile::remove(env->hostDir() + QStringLiteral("DLL_YF_FRPT.so"));
    mzpy::TfrmPY_JYDY00 *s = open();
    ASSERT_TRUE(s);
    cycle(s);
    for (int j : {11, 12, 13}) {
        EXPECT_EQ(printed(j), 0) << j;
        EXPECT_EQ(labels(j), 0) << j;
    }
    EXPECT_EQ(logLines(s, QStringLiteral("不可用，本轮打印结束")), 1);
    EXPECT_TRUE(prompts->entries.isEmpty());
}

TEST_F(LabelStation, ARecordGoneAfterLoadingIsARefusalLoggedOnTheLogPage)
{
    mzpy::TfrmPY_JYDY00 *s = open();
    ASSERT_TRUE(s);
    // With no page current, logging the refusal brings the log page back to the front.
    s->pgcRZ->setCurrentIndex(-1);
    // Record 11 is deleted after the list was loaded, so registering its label is refused and
    // logged while the cycle goes on to 12.
    env->exec(QStringLiteral("delete from YF_JYXXB0 where JYDH00=11"));
    s->Guard(QStringLiteral("tmrJY"), [s] { s->PrintCycle(); });
    EXPECT_EQ(logLines(s, QStringLiteral("╳标签登记未成功:[11]煎药记录[11]不存在")), 1);
    EXPECT_EQ(s->pgcRZ->currentWidget(), s->tsRZ);
    EXPECT_EQ(labels(11), 0);
    EXPECT_EQ(printed(12), 1);
    EXPECT_TRUE(prompts->entries.isEmpty());
}

TEST_F(LabelStation, ARecordAnotherStationClaimedIsNotPrintedTwice)
{
    mzpy::TfrmPY_JYDY00 *s = open();
    ASSERT_TRUE(s);
    // the other station counts record 11 after this one loaded its list
    env->exec(QStringLiteral("update YF_JYXXB0 set DYCS00=1 where JYDH00=11"));
    s->Guard(QStringLiteral("tmrJY"), [s] { s->PrintCycle(); });
    EXPECT_EQ(labels(11), 0);  // the label registered here was rolled back with the claim
    // The count stays at the other station's 1 and no request goes to printer 07, while record 12
    // prints as usual.
    EXPECT_EQ(printed(11), 1);
    EXPECT_EQ(calls("DLL_YF_FRPT").filter(QStringLiteral("打印机07")).size(), 0);
    EXPECT_EQ(printed(12), 1);
}

TEST_F(LabelStation, IntervalTable)
{
    struct Case {
        const char *typed;
        const char *field;     // afterwards
        const char *prompt;    // or null
        int timerSeconds;
        const char *saved;     // JYDY_SXMS in Login.ini afterwards, or null
    } cases[] = {
        {"", "4", nullptr, 4, nullptr},
        {"abc", "4", nullptr, 4, nullptr},
        {"0", "4", "请刷新间隔必须大于0", 4, nullptr},
        {"00", "4", "请刷新间隔必须大于0", 4, nullptr},
        {"99999", "4", "刷新间隔不能大于3600秒", 4, nullptr},
        {" 5 ", " 5 ", "[刷新间隔]设置成功", 5, "5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case starts from a fresh setup, so Login.ini again holds 4 and the timer its
        // opening interval.
        TearDown();
        SetUp();
        mzpy::TfrmPY_JYDY00 *s = open("JYDY_SXMS=4\r\n");
        ASSERT_TRUE(s);
        s->edtSXJG->setText(QString::fromLatin1(c.typed));
        s->btnSD->click();
        // Empty or non-numeric text, zero and values over 3600 all restore 4, the last three with
        // a prompt; " 5 " is accepted, left in the field as typed, set as 5000 ms and saved
        // trimmed as 5.
        EXPECT_EQ(s->edtSXJG->text(), QString::fromLatin1(c.field));
        if (c.prompt)
            EXPECT_EQ(count(QString::fromUtf8(c.prompt)), 1);
        else
            EXPECT_TRUE(prompts->entries.isEmpty());
        EXPECT_EQ(s->tmrJY->interval(), c.timerSeconds * 1000);
        const QString ini = mzpy::fromGbk(env->readFile(QStringLiteral("Login.ini")));
        EXPECT_EQ(ini.contains(QStringLiteral("JYDY_SXMS=5")), c.saved != nullptr) << ini.toStdString();
    }
    // a setting that is not a positive whole number opens as 3 seconds
    for (const char *setting : {"x", "0", "-2"}) {
        TearDown();
        SetUp();
        mzpy::TfrmPY_JYDY00 *s = open(QByteArray("JYDY_SXMS=") + setting + "\r\n");
        ASSERT_TRUE(s);
        EXPECT_EQ(s->interval(), 3) << setting;
    }
}

// With auto print off, a tick neither reloads nor prints; moving record 13's handover time to
// 08:00 shows this, since only the refresh button brings 13 to the top of the list.
TEST_F(LabelStation, UncheckedAutoPrintLoadsAndPrintsNothingOnTicksButRefreshLoads)
{
    mzpy::TfrmPY_JYDY00 *s = open();
    ASSERT_TRUE(s);
    s->chkZDDY->setChecked(false);
    env->exec(QStringLiteral("update YF_JYXXB0 set LYSJ00='08:00:00' where JYDH00=13"));
    cycle(s);
    EXPECT_TRUE(calls("DLL_YF_FRPT").isEmpty());
    EXPECT_EQ(s->printCycles(), 0);
    EXPECT_EQ(listed(s).first(), QStringLiteral("11"));  // not reloaded
    s->btnSX->click();
    EXPECT_EQ(listed(s).first(), QStringLiteral("13"));
}

TEST_F(LabelStation, AClosingDuringTheCycleWaitsForTheRowAtHand)
{
    behaviour("DLL_YF_FRPT", "delay_ms=150\n");
    mzpy::TfrmPY_JYDY00 *s = open();
    ASSERT_TRUE(s);
    QPointer<mzpy::TfrmPY_JYDY00> alive(s);
    // the close arrives while the first label is printing
    QTimer::singleShot(50, s, [s] { s->close(); });
    cycle(s);
    // Record 11 is finished and counted and 12 is never started; the form survives the processed
    // events and reports itself closed.
    EXPECT_EQ(printed(11), 1);
    EXPECT_EQ(labels(11), 1);
    EXPECT_EQ(printed(12), 0);  // the cycle stopped after the row at hand
    QApplication::processEvents();
    ASSERT_TRUE(alive);
    EXPECT_TRUE(s->IsClosed());
}

TEST_F(LabelStation, ALabelJournaledByAStoppedStationPrintsAtTheNextOpening)
{
    // a station stopped between the claim and the print: the record is
    // counted, its label registered and its request still open in the journal
    env->exec(QStringLiteral("update YF_JYXXB0 set DYCS00=1 where JYDH00=11"));
    env->exec(QStringLiteral("insert into YF_ZYDJBQ(BQID00,JYDH00,CZY000,CZYKS0) values(4711,11,1001,101)"));
    mzpy::PrintJournal journal(env->hostDir() + QStringLiteral("Print/pending.jsonl"));
    // The journal entry names label 4711 of record 11, with kind 13 and printer 07's params, as a
    // station stopped after claiming would leave it.
    ASSERT_TRUE(journal.plan({{mzpy::kLabelJournalWindow, QStringLiteral("11"), 13,
                               QStringLiteral("P|4711|0|0|煎药标签打印机07"), false}}));
    mzpy::TfrmPY_JYDY00 *s = open();
    ASSERT_TRUE(s);
    cycle(s);
    cycle(s);
    // Over two cycles the journalled request is sent once, from the journal alone since record 11
    // is already counted and so not listed, and the journal is empty afterwards.
    EXPECT_EQ(calls("DLL_YF_FRPT").filter(QStringLiteral("4711")).size(), 1);
    EXPECT_TRUE(mzpy::PrintJournal(env->hostDir() + QStringLiteral("Print/pending.jsonl")).open().isEmpty());
}

}  // namespace
