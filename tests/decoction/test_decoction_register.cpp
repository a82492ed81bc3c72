// The herbal decoction register over prescriptions of its own day: which
// prescriptions it lists, the period the pickers give, red rows, footers,
// the refresh and the report requests.
#include "DecoctionFixture.h"

#include "common/Session.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QMenu>
#include <QTimeEdit>
#include <QToolButton>

using namespace dctest;

namespace {

// Zero-pads n to four digits after a fixed prefix, so rx(33) ends in "0033"; the helpers below
// recover n by reading the last four characters as a number.
QString rx(int n)
{
    return QStringLiteral("202503010000%1").arg(n, 4, 10, QLatin1Char('0'));
}

// Seeds eight prescriptions on one day, one per listing rule, plus the fee item and the decoction
// records those rules depend on.
class Register : public DecoctionTest {
protected:
    void SetUp() override
    {
        DecoctionTest::SetUp();
        // number, drug class, decoction doses, fee state, issue time, refund of
        struct P {
            int n;
            const char *ypdl;
            int doses;
            const char *fee;
            const char *time;
            int refundOf;
        } ps[] = {
            {1, "2", 3, "1", "09:00:00", 0},  // charged
            {2, "2", 3, "2", "10:00:00", 0},  // fee refunded: red
            {3, "2", 2, "1", "11:00:00", 0},  // prescription refunded: red
            {4, "1", 3, "1", "11:30:00", 0},  // western: not listed
            {5, "2", 0, "0", "12:30:00", 0},  // no doses, but a decoction fee item
            {6, "2", 0, "0", "13:30:00", 0},  // no doses, no fee item: not listed
            {7, "2", 3, "0", "20:00:00", 0},  // fee not charged
            {33, "2", 2, "1", "12:00:00", 3}, // the refund of 3 itself: not listed
        };
        // Each entry gives a header row, whose issue time fills both time columns, and one detail
        // row, whose usage name ends in the number; a refund points BCCFH0 at the serial it
        // refunds and carries a total of -20 instead of 20.
        for (const P &p : ps) {
            env->exec(QStringLiteral("insert into YF_MZCF00(CFLSH0,GHID00,BRID00,BRXM00,XB0000,YFBMBH,JZRQ00,JZSJ00,FYRQ00,"
                                     "FYSJ00,CFZT00,YPDLBH,ZYTS00,ZYDJS0,DJSFZT,BCCFH0,CFZJE0) values('%1',%2,%3,'患者%4','男',"
                                     "102,'20250301','%5','20250301','%5','2','%6',7,%7,'%8',%9,%10)")
                          .arg(rx(p.n))
                          .arg(7000 + p.n)
                          .arg(100000 + p.n)
                          .arg(p.n)
                          .arg(QLatin1String(p.time), QLatin1String(p.ypdl))
                          .arg(p.doses)
                          .arg(QLatin1String(p.fee))
                          .arg(p.refundOf ? QLatin1Char('\'') + rx(p.refundOf) + QLatin1Char('\'') : QStringLiteral("null"))
                          .arg(p.refundOf ? -20 : 20));
            env->exec(QStringLiteral("insert into YF_MZCFMX(CFID00,CFLSH0,YPMC00,YPYFMC) values(%1,'%2','当归','煎服%3')")
                          .arg(900000 + p.n)
                          .arg(rx(p.n))
                          .arg(p.n));
        }
        // The only fee item is linked to prescription 5 through its serial, patient 100005 and
        // register 7005, which is what lists prescription 5 despite zero doses while 6 stays out.
        env->exec(QStringLiteral("insert into YJ_YW0000(YJDJH0,BRID00,YZCFID,FJDJBZ,ZYGHID,MZZYBZ) values(990005,100005,'%1','7',7005,'0')")
                      .arg(rx(5)));
        // the decoction's progress; an inpatient record of the same number is not joined
        env->exec(QStringLiteral("insert into YF_JYXXB0(JYDH00,CFLSH0,MZZYBZ,BRXM00,LYRQ00,JPRQSJ,JYRQSJ,EJRQSJ,JYCZY1,SYRQSJ,SYCZY1) "
                                 "values(901,'%1','0','患者1','20250301','2025-03-01 09:15:00','2025-03-01 09:40:00',"
                                 "'2025-03-01 09:40:00','周煎','2025-03-01 09:45:00','王送')")
                      .arg(rx(1)));
        // Record 902 for prescription 2 carries MZZYBZ '1', so row 1 later shows no soak time.
        env->exec(QStringLiteral("insert into YF_JYXXB0(JYDH00,CFLSH0,MZZYBZ,BRXM00,LYRQ00) values(902,'%1','1','患者2','20250301')")
                      .arg(rx(2)));
    }
    mzpy::TfrmPY_ZYDJDJ *open()
    {
        return openForm<mzpy::TfrmPY_ZYDJDJ>("ACT_PY_ZYDJDJ");
    }
    // Sets all four pickers from yyyyMMdd dates and HH:mm:ss times; each call sets every picker,
    // so nothing from an earlier case remains.
    static void pick(mzpy::TfrmPY_ZYDJDJ *f, const char *d1, const char *t1, const char *d2, const char *t2)
    {
        f->dtpKSRQ->setDate(QDate::fromString(QLatin1String(d1), QStringLiteral("yyyyMMdd")));
        f->dtpKSSJ->setTime(QTime::fromString(QLatin1String(t1), QStringLiteral("HH:mm:ss")));
        f->dtpJSRQ->setDate(QDate::fromString(QLatin1String(d2), QStringLiteral("yyyyMMdd")));
        f->dtpJSSJ->setTime(QTime::fromString(QLatin1String(t2), QStringLiteral("HH:mm:ss")));
    }
    static QStringList listed(mzpy::TfrmPY_ZYDJDJ *f)
    {
        QStringList out;
        // The row's serial is cut to its last four characters and read as a number, turning "0033"
        // into "33".
        for (int r = 0; r < f->mdlZYDJ->rowCount(); ++r)
            out << QString::number(f->mdlZYDJ->text(r, QStringLiteral("CFLSH0")).right(4).toInt());
        return out;
    }
    // Only the foreground brush of column 1 is checked, and only an exact Qt::red counts.
    static QStringList red(mzpy::TfrmPY_ZYDJDJ *f)
    {
        QStringList out;
        for (int r = 0; r < f->mdlZYDJ->rowCount(); ++r)
            if (f->mdlZYDJ->index(r, 1).data(Qt::ForegroundRole).value<QBrush>().color() == Qt::red)
                out << QString::number(f->mdlZYDJ->text(r, QStringLiteral("CFLSH0")).right(4).toInt());
        return out;
    }
    static QString cell(mzpy::TfrmPY_ZYDJDJ *f, int row, const char *field)
    {
        // The column is found by field name and its display text returned, so coded columns read
        // as their shown names.
        return f->mdlZYDJ->index(row, f->mdlZYDJ->columnOf(QLatin1String(field))).data().toString();
    }
};

// Before any query the list is empty; both date pickers open on the day the fixture treats as
// today, with the state filter on its first entry and the hidden button still hidden.
TEST_F(Register, OpensOnTodayWithAllStatesAndAnEmptyList)
{
    mzpy::TfrmPY_ZYDJDJ *f = open();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->dtpKSRQ->date(), QDate(2025, 3, 5));
    EXPECT_EQ(f->dtpJSRQ->date(), QDate(2025, 3, 5));
    EXPECT_EQ(f->cmbZT->currentText(), QStringLiteral("_|全部"));
    EXPECT_EQ(f->mdlZYDJ->rowCount(), 0);
    QStringList captions;
    for (int c = 0; c < f->mdlZYDJ->columnCount(); ++c)
        captions << f->mdlZYDJ->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(captions.join(QLatin1Char(',')),
              QStringLiteral("发药时间,姓名,性别,剂数,取药凭证号,用药方法,浸泡时间,头煎机煎时间,二煎时间,煎药人员,送药时间,"
                             "送药人员,药房接药人员,代煎费,处方"));
    EXPECT_EQ(f->actDY->text(), QStringLiteral("打　　印"));
    EXPECT_TRUE(f->btnGL->isHidden());
}

// Each case queries and then checks the period the form recorded, as start date, start time, end
// date and end time joined by "|", together with the prescriptions listed.
TEST_F(Register, PeriodsTable)
{
    struct Case {
        const char *name;
        const char *d1, *t1, *d2, *t2;
        const char *period;  // SD|ST|ED|ET
        const char *rows;
    } cases[] = {
        {"whole day", "20250301", "00:00:00", "20250301", "23:59:59", "20250301|00:00:00|20250301|23:59:59", "1,2,3,5,7"},
        {"later start time on one day: exchanged", "20250301", "12:00:00", "20250301", "10:30:00",
         "20250301|10:30:00|20250301|12:00:00", "3"},
        {"end date before start: as chosen, empty", "20250302", "00:00:00", "20250301", "23:59:59",
         "20250302|00:00:00|20250301|23:59:59", ""},
        {"later start time over two days: not exchanged", "20250301", "09:30:00", "20250302", "08:00:00",
         "20250301|09:30:00|20250302|08:00:00", "2,3,5,7"},
    };
    mzpy::TfrmPY_ZYDJDJ *f = open();
    ASSERT_TRUE(f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pick(f, c.d1, c.t1, c.d2, c.t2);
        f->btnCX->click();
        const auto &p = f->QueriedPeriod();
        EXPECT_EQ(QStringList({p.sd, p.st, p.ed, p.et}).join(QLatin1Char('|')), QString::fromLatin1(c.period));
        // On one day, 12:00 to 10:30 is swapped to 10:30 to 12:00, which keeps prescription 3 at
        // 11:00 and drops 2 at 10:00; over two days, 09:30 stays the start although it is later
        // than 08:00, which drops 1 at 09:00; an end date before the start is queried as chosen
        // and lists nothing.
        EXPECT_EQ(listed(f).join(QLatin1Char(',')), QString::fromLatin1(c.rows));
    }
}

// Over the whole day, 4 is western, 6 has neither doses nor a fee item and 33 is itself a refund,
// which leaves 1,2,3,5,7 in issue-time order; 2 is red for its refunded fee, and 3 because refund
// 33 points at it.
TEST_F(Register, RowsProgressRedRowsFootersAndStateFilter)
{
    mzpy::TfrmPY_ZYDJDJ *f = open();
    ASSERT_TRUE(f);
    pick(f, "20250301", "00:00:00", "20250301", "23:59:59");
    f->btnCX->click();
    ASSERT_EQ(listed(f).join(QLatin1Char(',')), QStringLiteral("1,2,3,5,7"));
    EXPECT_EQ(red(f).join(QLatin1Char(',')), QStringLiteral("2,3"));
    // Row 0 is prescription 1, joined to its outpatient decoction record 901, so the soak time and
    // both staff names come from that record.
    EXPECT_EQ(cell(f, 0, "JPRQSJ"), QStringLiteral("2025-03-01 09:15:00"));
    EXPECT_EQ(cell(f, 0, "JYCZY1"), QStringLiteral("周煎"));
    EXPECT_EQ(cell(f, 0, "SYCZY1"), QStringLiteral("王送"));
    EXPECT_EQ(cell(f, 0, "YPYFMC"), QStringLiteral("煎服1"));
    EXPECT_EQ(cell(f, 0, "DJSFMC"), QStringLiteral("收费"));
    EXPECT_EQ(cell(f, 0, "TFZT00"), QStringLiteral("正常"));
    EXPECT_EQ(cell(f, 1, "DJSFMC"), QStringLiteral("退费"));
    EXPECT_EQ(cell(f, 1, "JPRQSJ"), QString());  // its only decoction record is an inpatient one
    EXPECT_EQ(cell(f, 2, "TFZT00"), QStringLiteral("退费"));
    EXPECT_EQ(cell(f, 4, "DJSFMC"), QStringLiteral("未收"));
    EXPECT_EQ(f->FooterText(QStringLiteral("FYRQSJ")), QStringLiteral("合计:"));
    // The footer under the name column counts the listed rows: five here, and one after the filter
    // below.
    EXPECT_EQ(f->FooterText(QStringLiteral("BRXM00")), QStringLiteral("5"));
    // closing the state drop-down runs the query
    f->cmbZT->setCurrentIndex(3);
    f->cmbZT->showPopup();
    f->cmbZT->hidePopup();
    EXPECT_EQ(listed(f).join(QLatin1Char(',')), QStringLiteral("2"));
    EXPECT_EQ(red(f).join(QLatin1Char(',')), QStringLiteral("2"));
    EXPECT_EQ(f->FooterText(QStringLiteral("BRXM00")), QStringLiteral("1"));
    // Index 3 left only prescription 2, the one with a refunded fee; index 2 leaves 1 and 3, whose
    // fee states are both charged even though 3's prescription was refunded.
    f->cmbZT->setCurrentIndex(2);
    f->chkZT->click();  // the hidden check box queries too
    EXPECT_EQ(listed(f).join(QLatin1Char(',')), QStringLiteral("1,3"));
    // None of these queries raises a prompt.
    EXPECT_TRUE(prompts->entries.isEmpty());
}

// Refresh with no earlier query queries from the pickers; after that it reruns the last statement,
// so pickers moved to another day are ignored, while data changed since then does show.
TEST_F(Register, RefreshRerunsTheStatementOfTheLastQuery)
{
    mzpy::TfrmPY_ZYDJDJ *f = open();
    ASSERT_TRUE(f);
    // not queried yet: refresh queries
    pick(f, "20250301", "00:00:00", "20250301", "23:59:59");
    f->btnSX->click();
    EXPECT_EQ(listed(f).join(QLatin1Char(',')), QStringLiteral("1,2,3,5,7"));
    // the pickers move on, a prescription is issued: refresh keeps the period queried
    pick(f, "20250305", "00:00:00", "20250305", "23:59:59");
    // One dose makes prescription 6 qualify without a fee item, so it appears in the rerun.
    env->exec(QStringLiteral("update YF_MZCF00 set ZYDJS0=1 where CFLSH0='%1'").arg(rx(6)));
    f->btnSX->click();
    EXPECT_EQ(listed(f).join(QLatin1Char(',')), QStringLiteral("1,2,3,5,6,7"));
    EXPECT_EQ(f->QueriedPeriod().sd, QStringLiteral("20250301"));
}

TEST_F(Register, PrintRequestsKindFiveWithThePeriodAndState)
{
    linkLibrary("DLL_MZPY_FRPT");
    behaviour("DLL_MZPY_FRPT", "preview_close_ms=50\n");
    mzpy::TfrmPY_ZYDJDJ *f = open();
    ASSERT_TRUE(f);
    // an empty list prints nothing
    f->btnDY->click();
    pick(f, "20250302", "00:00:00", "20250302", "23:59:59");
    f->btnCX->click();
    f->btnDY->click();
    EXPECT_TRUE(calls("DLL_MZPY_FRPT").isEmpty());

    pick(f, "20250301", "00:00:00", "20250301", "23:59:59");
    f->btnCX->click();
    f->btnDY->click();
    f->cmbZT->setCurrentIndex(3);
    f->btnCX->click();
    f->actYL->trigger();
    f->actSJ->trigger();
    f->actDY->trigger();
    mzpy::Session().printMode = QStringLiteral("V");  // the button sends the session's mode
    f->btnDY->click();
    // Each request is kind 5 with the mode, the four period parts and the state joined by "|"; the
    // state is empty under the first entry and "2" after choosing index 3, actYL sends V, actSJ
    // sends D and actDY sends P, while the button sent P on its first click and then the session's
    // V.
    EXPECT_EQ(calls("DLL_MZPY_FRPT"),
              QStringList({QStringLiteral("5:P|20250301|00:00:00|20250301|23:59:59|"),
                           QStringLiteral("5:V|20250301|00:00:00|20250301|23:59:59|2"),
                           QStringLiteral("5:D|20250301|00:00:00|20250301|23:59:59|2"),
                           QStringLiteral("5:P|20250301|00:00:00|20250301|23:59:59|2"),
                           QStringLiteral("5:V|20250301|00:00:00|20250301|23:59:59|2")}));
    EXPECT_TRUE(prompts->entries.isEmpty()) << prompts->entries.first().text.toStdString();
    QStringList pdfs;
    QDirIterator it(env->hostDir() + QStringLiteral("Print"), {QStringLiteral("*.pdf")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        pdfs << it.next();
    // Two PDFs are written, as many as the requests sent in mode P.
    EXPECT_EQ(pdfs.size(), 2);
}

TEST_F(Register, AFailingQueryLeavesTheListEmptyAndWritesTheDayLog)
{
    mzpy::TfrmPY_ZYDJDJ *f = open();
    ASSERT_TRUE(f);
    pick(f, "20250301", "00:00:00", "20250301", "23:59:59");
    f->btnCX->click();
    ASSERT_EQ(f->mdlZYDJ->rowCount(), 5);
    // Dropping the view VW_YF_JYXXB0 makes the next query fail; the earlier five rows are cleared
    // rather than kept, no prompt is raised, and the failure goes to the day log.
    env->exec(QStringLiteral("drop view VW_YF_JYXXB0"));
    f->btnCX->click();
    EXPECT_EQ(f->mdlZYDJ->rowCount(), 0);
    EXPECT_TRUE(prompts->entries.isEmpty());
    EXPECT_TRUE(dayLog().contains(QStringLiteral("门诊中药代煎登记查询失败"))) << dayLog().toStdString();
}

}  // namespace
