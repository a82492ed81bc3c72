// The trace-code scan window (the real DLL_ZSM.so linked into the host
// folder) from the workstation: which prescriptions it is given, what a scan
// stores, which codes it turns away, when ">>已配" and "∨发药" open it, and
// that neither a missing nor a failing library stops the step.
#include "WorkstationFixture.h"

#include "common/Codec.h"
#include "hisdb/hisdb.h"

#include <QDialog>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <atomic>
#include <sqlite3.h>
#include <thread>

using namespace mzpy;
using namespace wstest;

namespace {

QString binDir() { return qEnvironmentVariable("MZPY_BIN_DIR"); }

// The scan window as the test sees it while the library waits in it.
struct ScanWindow {
    QDialog *dialog;
    QLineEdit *edit() const { return dialog->findChild<QLineEdit *>(QStringLiteral("edtZSM")); }
    QString status() const { return dialog->findChild<QLabel *>(QStringLiteral("lblStatus"))->text(); }
    QTableWidget *lines() const { return dialog->findChild<QTableWidget *>(QStringLiteral("grdLines")); }
    QListWidget *codes() const { return dialog->findChild<QListWidget *>(QStringLiteral("lstZSM")); }
    // Scans one code as a scanner does: the digits, then Enter.
    QString scan(const QString &code) const
    {
        QTest::keyClicks(edit(), code);
        QTest::keyClick(edit(), Qt::Key_Return);
        return status();
    }
    void click(const char *name) const { dialog->findChild<QPushButton *>(QLatin1String(name))->click(); }
    int lineOf(const QString &serial, const QString &drugName) const
    {
        for (int r = 0; r < lines()->rowCount(); ++r)
            if (lines()->item(r, 0)->text() == serial && lines()->item(r, 1)->text() == drugName)
                return r;
        return -1;
    }
};

// Runs drive() on the scan window once it shows; drive() closes it.
void whenScanWindow(std::function<void(const ScanWindow &)> drive, bool *shown = nullptr)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, drive, shown, tries] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w);
                d && d->isVisible() && d->objectName() == QLatin1String("frmMZFYSM")) {
                timer->stop();
                timer->deleteLater();
                if (shown)
                    *shown = true;
                ScanWindow window{d};
                drive(window);
                if (d->isVisible())
                    window.click("btnOK");
                return;
            }
        if (++*tries > 1000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

class TraceScan : public WorkstationTest {
protected:
    void linkLibrary(const QString &built = QStringLiteral("DLL_ZSM.so"))
    {
        QFile::remove(env->hostDir() + QStringLiteral("DLL_ZSM.so"));
        ASSERT_TRUE(QFile::link(binDir() + QLatin1Char('/') + built, env->hostDir() + QStringLiteral("DLL_ZSM.so")));
    }
    void settings(const QByteArray &ini) { env->writeFile(QStringLiteral("standins/DLL_ZSM.ini"), ini); }
    void dict(const QString &code, const QString &value)
    {
        env->exec(QStringLiteral("delete from BM_TYZD00 where ZDMC00='医保追溯码配置' and BH0000='%1'").arg(code));
        env->exec(QStringLiteral("insert into BM_TYZD00(ZDMC00,BH0000,MC0000) values ('医保追溯码配置','%1','%2')")
                      .arg(code, value));
    }
    // The calls the library received (arrival records).
    QList<QJsonObject> calls(const char *event = "call") const
    {
        QList<QJsonObject> out;
        QFile f(env->hostDir() + QStringLiteral("standins/DLL_ZSM.calls.jsonl"));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n')) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                if (o.value(QStringLiteral("event")).toString() == QLatin1String(event))
                    out << o;
            }
        return out;
    }
    QString arg(const QJsonObject &call, const char *name) const
    {
        return call.value(QStringLiteral("args")).toObject().value(QLatin1String(name)).toVariant().toString();
    }
    QString dayLog() const
    {
        QFile f(env->hostDir() + QStringLiteral("Log/20250305.log"));
        return f.open(QIODevice::ReadOnly) ? fromGbk(f.readAll()) : QString();
    }
    // The prompts of the scan window's call (the step's own notices aside).
    QList<RecordingPromptService::Entry> tracePrompts() const
    {
        QList<RecordingPromptService::Entry> out;
        for (const auto &e : prompts->entries)
            if (e.text.contains(QStringLiteral("DLL_ZSM")) || e.text.contains(QStringLiteral("扫码")))
                out << e;
        return out;
    }
    int validCodes() { return scalar(QStringLiteral("select count(*) from YF_MZZSM0 where ZT0000='1'")).toInt(); }
    QString traceCode(const QString &drug, int n) const
    {
        return QStringLiteral("86%1").arg(drug.toInt(), 5, 10, QLatin1Char('0')) + QStringLiteral("%1").arg(n, 13, 10, QLatin1Char('0'));
    }
    // Prescriptions 22 and 23 (today, queue number 13, windows 1 -> 3,
    // dispensed) and 15 moved into their group make a patient entry of three;
    // yesterday's 35 (dispensed, never issued) takes the same queue number.
    // Every line counts in dose units (one code), but 22's first line is two
    // packs (two codes).
    void threePrescriptionGroup()
    {
        env->exec(QStringLiteral("update YF_CFDL00 set FYDLXH=13 where CFLSH0 in ('%1','%2')").arg(serial(15), serial(35)));
        env->exec(QStringLiteral("update YF_MZCFMX set CFDW00 = JLDW00 where CFLSH0 in ('%1','%2','%3')")
                      .arg(serial(22), serial(23), serial(15)));
        env->exec(QStringLiteral("update YF_MZCFMX set YPZSL0 = 2, CFDW00 = (select BZDW00 from BM_YD0000 d where "
                                 "d.YPNM00 = YF_MZCFMX.YPNM00) where CFID00 = 221"));
    }
    QString drugOf(int cfid) { return scalar(QStringLiteral("select YPNM00 from YF_MZCFMX where CFID00=%1").arg(cfid)); }
    QString nameOf(int cfid) { return scalar(QStringLiteral("select YPMC00 from YF_MZCFMX where CFID00=%1").arg(cfid)); }
    TfrmPY_MZPYXT *openFromYesterday()
    {
        TfrmPY_MZPYXT *f = open();
        if (!f)
            return nullptr;
        f->dtpStart->setDate(QDate(2025, 3, 4));
        f->RefreshDF();
        return f;
    }
};

// The button gives the library the group's three prescriptions in the
// dispensed list's order, not yesterday's of the same queue number; a valid
// code is stored with its line, the mode, the operator and the department,
// and "删除" withdraws it.
TEST_F(TraceScan, ButtonScansTheGroupAndStoresValidCodes)
{
    dict(QStringLiteral("YBZSMSFQY"), QStringLiteral("1"));
    linkLibrary();
    threePrescriptionGroup();
    TfrmPY_MZPYXT *f = openFromYesterday();
    ASSERT_TRUE(f);
    ASSERT_GE(rowOf(f->mdlDF, 35), 0);  // yesterday's entry of number 13 is listed
    ASSERT_FALSE(f->btnZSM->isHidden());
    QStringList group;
    for (int r = 0; r < f->mdlDF->rowCount(); ++r)
        if (f->mdlDF->text(r, QStringLiteral("FYDLXH")) == QLatin1String("13")
            && f->mdlDF->text(r, QStringLiteral("PHRQ00")) == QLatin1String("20250305"))
            group << f->mdlDF->text(r, QStringLiteral("CFLSH0"));
    ASSERT_EQ(asSet(group), asSet({serial(15), serial(22), serial(23)}));
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 22));

    const QString twoPacks = drugOf(221);
    const QString first = traceCode(twoPacks, 1), second = traceCode(twoPacks, 2);
    bool shown = false;
    QStringList statuses;
    int listed = 0;
    whenScanWindow(
        [&](const ScanWindow &w) {
            listed = w.lines()->rowCount();
            statuses << w.scan(first) << w.scan(second);
            EXPECT_EQ(w.codes()->count(), 2);
            EXPECT_EQ(w.dialog->focusWidget(), w.edit());  // the next scan goes to the box
            // withdraw the second: it may be scanned again
            w.codes()->setCurrentRow(1);
            w.click("btnDelete");
            EXPECT_EQ(w.codes()->count(), 1);
            statuses << w.scan(second);
        },
        &shown);
    f->btnZSM->click();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(prompts->entries.isEmpty()) << prompts->texts().join(QLatin1Char('|')).toStdString();
    const QList<QJsonObject> c = calls();
    ASSERT_EQ(c.size(), 1);
    EXPECT_EQ(arg(c[0], "serials"), group.join(QLatin1Char(',')));
    EXPECT_EQ(arg(c[0], "mode"), QStringLiteral("1"));
    EXPECT_EQ(arg(c[0], "version"), QStringLiteral("9.0"));
    EXPECT_EQ(arg(c[0], "none"), QString());
    EXPECT_EQ(arg(c[0], "operator"), QStringLiteral("1001"));
    EXPECT_EQ(arg(c[0], "department"), QStringLiteral("101"));
    EXPECT_EQ(arg(c[0], "db"), QStringLiteral("true"));
    const int lines = scalar(QStringLiteral("select count(*) from YF_MZCFMX where CFLSH0 in ('%1','%2','%3')")
                                 .arg(serial(15), serial(22), serial(23)))
                          .toInt();
    EXPECT_EQ(listed, lines);
    for (const QString &s : statuses)
        EXPECT_TRUE(s.startsWith(QStringLiteral("已扫描"))) << s.toStdString();

    EXPECT_EQ(scalar(QStringLiteral("select group_concat(ZSM000||'|'||CFLSH0||'|'||CFID00||'|'||YPNM00||'|'||SMLX00||'|'||"
                                    "CZY000||'|'||BMBH00||'|'||SMRQ00||'|'||SMSJ00, ';') from "
                                    "(select * from YF_MZZSM0 where ZT0000='1' order by ZSMID0)")),
              QStringList({first, second}).join(QStringLiteral("|%1|221|%2|1|1001|101|20250305|10:30:00;").arg(serial(22), twoPacks))
                  + QStringLiteral("|%1|221|%2|1|1001|101|20250305|10:30:00").arg(serial(22), twoPacks));
    EXPECT_EQ(scalar(QStringLiteral("select ZSM000||'|'||ZFCZY0||'|'||ZFRQSJ from YF_MZZSM0 where ZT0000='0'")),
              second + QStringLiteral("|1001|2025-03-05 10:30:00"));
    EXPECT_FALSE(WriteTransactionOpen());
}

// Every code the window turns away is a red status line, the box keeps the
// focus, and nothing is stored.
TEST_F(TraceScan, BadCodesArePromptedAndNothingIsStored)
{
    dict(QStringLiteral("YBZSMSFQY"), QStringLiteral("1"));
    linkLibrary();
    threePrescriptionGroup();
    // a drug on none of the three prescriptions, and a pack already handed
    // out with prescription 14 (by another station: another connection)
    const QString foreignDrug = scalar(
        QStringLiteral("select min(YPNM00) from BM_YD0000 where ZSMBSM is not null and YPNM00 not in "
                       "(select YPNM00 from YF_MZCFMX where CFLSH0 in ('%1','%2','%3'))")
            .arg(serial(15), serial(22), serial(23)));
    ASSERT_FALSE(foreignDrug.isEmpty());
    const QString oneCode = drugOf(231);  // 23's first line takes one code
    const QString taken = traceCode(oneCode, 77);
    env->exec(QStringLiteral("insert into YF_MZZSM0(ZSM000,CFLSH0,CFID00,YPNM00,SMLX00,CZY000,ZT0000) values "
                             "('%1','%2',141,%3,'1',1002,'1')")
                  .arg(taken, serial(14), oneCode));
    TfrmPY_MZPYXT *f = openFromYesterday();
    ASSERT_TRUE(f);
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 23));

    const QString valid = traceCode(oneCode, 1);
    struct Case {
        const char *name;
        QString code, prompt;
    } cases[] = {
        {"19 digits", valid.left(19), QStringLiteral("追溯码格式不正确(应为20位数字)")},
        {"letters", valid.left(18) + QStringLiteral("AB"), QStringLiteral("追溯码格式不正确(应为20位数字)")},
        {"the same pack again", valid, QStringLiteral("追溯码已扫描")},
        {"another prescription's pack", taken, QStringLiteral("追溯码已用于处方[%1]").arg(serial(14))},
        {"another drug", traceCode(foreignDrug, 5), QStringLiteral("追溯码与本处方药品不符")},
        {"one pack too many", traceCode(oneCode, 2), QStringLiteral("该药品追溯码已扫够")},
    };
    bool shown = false;
    whenScanWindow(
        [&](const ScanWindow &w) {
            ASSERT_TRUE(w.scan(valid).startsWith(QStringLiteral("已扫描")));
            ASSERT_EQ(validCodes(), 2);
            for (const Case &c : cases) {
                SCOPED_TRACE(c.name);
                EXPECT_EQ(w.scan(c.code), c.prompt);
                EXPECT_EQ(w.edit()->text(), QString());
                EXPECT_EQ(w.dialog->focusWidget(), w.edit());
                EXPECT_EQ(validCodes(), 2);
            }
            // the red line is the window's own: no box was shown
            EXPECT_EQ(QApplication::activeModalWidget(), w.dialog);
        },
        &shown);
    f->btnZSM->click();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(prompts->entries.isEmpty()) << prompts->texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from YF_MZZSM0 where CFLSH0='%1'").arg(serial(23))),
              QStringLiteral("1"));
}

// Two stations scanning one pack at once: the database keeps one valid row
// per code, whichever connection wins; a withdrawn code may be handed out
// again.
TEST_F(TraceScan, TwoConnectionsRacingOneCodeKeepOneRow)
{
    const QString path = env->dbPath();
    std::atomic<int> stored{0};
    auto station = [&](int operatorId) {
        QString error;
        sqlite3 *db = hisdb::open(path, &error);
        ASSERT_TRUE(db) << error.toStdString();
        sqlite3_stmt *st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "insert into YF_MZZSM0(ZSM000,CFLSH0,CFID00,SMLX00,CZY000,ZT0000) "
                                     "values (?1,'1000000000000022',221,'1',?2,'1')",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        for (int n = 0; n < 200; ++n) {
            const QByteArray code = QStringLiteral("86050010000000%1").arg(n, 6, 10, QLatin1Char('0')).toLatin1();
            sqlite3_bind_text(st, 1, code.constData(), code.size(), SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 2, operatorId);
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_DONE)
                ++stored;
            else
                EXPECT_EQ(sqlite3_extended_errcode(db), SQLITE_CONSTRAINT_UNIQUE) << sqlite3_errmsg(db);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        hisdb::close(db);
    };
    std::thread a(station, 1001), b(station, 1003);
    a.join();
    b.join();
    EXPECT_EQ(stored.load(), 200);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from YF_MZZSM0 where ZT0000='1'")), QStringLiteral("200"));
    EXPECT_EQ(scalar(QStringLiteral("select count(distinct ZSM000) from YF_MZZSM0")), QStringLiteral("200"));
    env->exec(QStringLiteral("update YF_MZZSM0 set ZT0000='0' where ZSM000='86050010000000000007'"));
    env->exec(QStringLiteral("insert into YF_MZZSM0(ZSM000,CFLSH0,ZT0000) values ('86050010000000000007','%1','1')")
                  .arg(serial(23)));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from YF_MZZSM0 where ZSM000='86050010000000000007'")),
              QStringLiteral("2"));
}

// After ">>已配": whether the window is asked for and with which mode, by the
// button, the check box and its state.
struct ModeCase {
    const char *name;
    const char *button, *box, *ticked;
    const char *mode;  // nullptr: no call
    const char *outcome;
};
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class DispenseMode : public TraceScan, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DispenseMode, AsksTheWindowAsTheControlsSay)
{
    const ModeCase &c = GetParam();
    dict(QStringLiteral("YBZSMSFQY"), QLatin1String(c.button));
    dict(QStringLiteral("YF_SFZZSM"), QLatin1String(c.box));
    extraLoginIni = QByteArray("ZSMXX=") + c.ticked + "\r\n";
    linkLibrary();
    settings("autoclose=1\n");
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    f->selectRow(f->grdDP, rowOf(f->mdlDP, 5));
    f->btnYP->click();
    EXPECT_EQ(state(5), "2");
    EXPECT_EQ(state(6), "2");
    EXPECT_TRUE(tracePrompts().isEmpty()) << prompts->texts().join(QLatin1Char('|')).toStdString();
    const QList<QJsonObject> c1 = calls();
    if (!c.mode) {
        EXPECT_TRUE(c1.isEmpty());
        return;
    }
    ASSERT_EQ(c1.size(), 1);
    EXPECT_EQ(arg(c1[0], "mode"), QStringLiteral("<SCAN_MZFY>%1</SCAN_MZFY>").arg(QLatin1String(c.mode)));
    EXPECT_EQ(asSet(arg(c1[0], "serials").split(QLatin1Char(','))), asSet({serial(5), serial(6)}));
    const QList<QJsonObject> r = calls("return");
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].value(QStringLiteral("answer")).toObject().value(QStringLiteral("outcome")).toString(),
              QString::fromLatin1(c.outcome));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DispenseMode,
    ::testing::Values(ModeCase{"switches off", "0", "0", "1", "MZPY_PY", "not shown"},
                      ModeCase{"button and ticked box", "1", "1", "1", "0", "shown"},
                      ModeCase{"button and unticked box", "1", "1", "0", nullptr, nullptr},
                      ModeCase{"unticked box alone", "0", "1", "0", "MZPY_PY", "shown"},
                      ModeCase{"ticked box alone", "0", "1", "1", "0", "shown"},
                      ModeCase{"button alone", "1", "0", "0", "MZPY_PY", "shown"}));

// "∨发药" opens the window before the issue: while the pharmacist scans, the
// entry is still dispensed, not issued.
TEST_F(TraceScan, IssueScansFirst)
{
    dict(QStringLiteral("YBZSMSFQY"), QStringLiteral("1"));
    linkLibrary();
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    f->selectRow(f->grdDF, rowOf(f->mdlDF, 22));
    QString whileScanning;
    bool shown = false;
    whenScanWindow([&](const ScanWindow &) { whileScanning = state(22) + state(23); }, &shown);
    f->btnFY->click();
    ASSERT_TRUE(shown);
    EXPECT_EQ(whileScanning, QStringLiteral("22"));
    EXPECT_EQ(state(22), "3");
    EXPECT_EQ(state(23), "3");
    const QList<QJsonObject> c = calls();
    ASSERT_EQ(c.size(), 1);
    EXPECT_EQ(arg(c[0], "mode"), QStringLiteral("<SCAN_MZFY>MZPY_FY</SCAN_MZFY>"));
    EXPECT_EQ(asSet(arg(c[0], "serials").split(QLatin1Char(','))), asSet({serial(22), serial(23)}));
}

// A missing library, a file without the function or a library raising an
// error is prompted (or, after ">>已配" with both switches off, only
// logged) and the step goes on.
struct FailureCase {
    const char *name;
    bool issue;             // "∨发药", else ">>已配"
    bool switchOn;
    const char *library;    // built file linked as DLL_ZSM.so; nullptr: none
    const char *ini;
    const char *prompt;     // nullptr: none
    const char *logged;     // in the day log
};
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class Failures : public TraceScan, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, NeverStopTheStep)
{
    const FailureCase &c = GetParam();
    dict(QStringLiteral("YBZSMSFQY"), QLatin1String(c.switchOn ? "1" : "0"));
    if (c.library)
        linkLibrary(QLatin1String(c.library));
    settings(c.ini);
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    if (c.issue) {
        f->selectRow(f->grdDF, rowOf(f->mdlDF, 22));
        f->btnFY->click();
        EXPECT_EQ(state(22), "3");
    } else {
        f->selectRow(f->grdDP, rowOf(f->mdlDP, 5));
        f->btnYP->click();
        EXPECT_EQ(state(5), "2");
    }
    if (c.prompt) {
        const auto shown = tracePrompts();
        ASSERT_EQ(shown.size(), 1) << prompts->texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(shown[0].text, QString::fromUtf8(c.prompt));
        if (!c.library)
            EXPECT_TRUE(shown[0].detail.contains(QStringLiteral("缺少文件DLL_ZSM.dll,请与系统管理员联系.")));
    } else {
        EXPECT_TRUE(tracePrompts().isEmpty()) << prompts->texts().join(QLatin1Char('|')).toStdString();
    }
    if (c.logged)
        EXPECT_TRUE(dayLog().contains(QString::fromUtf8(c.logged))) << dayLog().toStdString();
    EXPECT_FALSE(WriteTransactionOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Failures,
    ::testing::Values(
        FailureCase{"dispense, switches off, no library", false, false, nullptr, "", nullptr, "无法载入文件DLL_ZSM.dll"},
        FailureCase{"dispense, switch on, no library", false, true, nullptr, "", "无法载入文件DLL_ZSM.dll", nullptr},
        FailureCase{"dispense, library raises", false, false, "DLL_ZSM.so", "mode=error\n",
                    "调用门诊发药扫码窗口失败!追溯码服务连接失败(mode=error)", nullptr},
        FailureCase{"dispense, no such function", false, true, "SendDecoction.so", "",
                    "调用门诊发药扫码窗口失败!找不到函数 SCAN_MZFY", nullptr},
        FailureCase{"issue, no library", true, true, nullptr, "", "无法载入文件DLL_ZSM.dll", nullptr},
        FailureCase{"issue, library raises", true, true, "DLL_ZSM.so", "mode=error\n",
                    "调用门诊发药扫码窗口失败!追溯码服务连接失败(mode=error)", nullptr},
        FailureCase{"issue, library refuses", true, true, "DLL_ZSM.so", "mode=refuse\n", nullptr, nullptr}));

}  // namespace
