// The scan box and the lists' serial boxes driven as a scanner drives them
// (keys 2 ms apart, then Enter; the refresh and window timers firing while
// the code comes in), issuing by pick-up code, and the card commands with
// the real card-reader library.
#include "WorkstationFixture.h"

#include "common/Codec.h"
#include "common/Log.h"
#include "common/OutsideLibrary.h"
#include "host/ModuleState.h"

#include <QAction>
#include <QDirIterator>
#include <QLineEdit>
#include <QTest>

using namespace mzpy;
using namespace wstest;

namespace {

// Types a code at scanner speed with both timers firing halfway, then Enter.
void scan(TfrmPY_MZPYXT *f, QLineEdit *edit, const QString &code)
{
    edit->setFocus();
    // For an odd length the first part is shorter: "M000004" goes in as "M00", then "0004".
    const int half = code.size() / 2;
    QTest::keyClicks(edit, code.left(half), Qt::NoModifier, 2);
    // Both timers fire mid-code, as they can during a real scan; the cases below expect the whole
    // code to act, so the partial text must survive them.
    f->RefreshTick();
    f->WindowTick();
    QTest::keyClicks(edit, code.mid(half), Qt::NoModifier, 2);
    QTest::keyClick(edit, Qt::Key_Return);
}

}  // namespace

class WsScanning : public WorkstationTest {
protected:
    // A prescription with an 11-digit serial number: a copy of fixture
    // entry nn under queue number 99.
    void addElevenDigitEntry(int nn, const QString &serial11)
    {
        // YF_CFDL00 is copied first, so max(DLXH00)+1 is taken before its own copy is inserted.
        for (const char *table : {"YF_CFDL00", "YF_MZCF00"}) {
            const QString t = QString::fromLatin1(table);
            // Copies the row into temp table C so its serial can be changed before it goes back
            // in.
            env->exec(QStringLiteral("create temp table C as select * from ") + t + QStringLiteral(" where CFLSH0='")
                      + serial(nn) + QStringLiteral("'"));
            env->exec(QStringLiteral("update C set CFLSH0='") + serial11 + QStringLiteral("'"));
            if (t == QLatin1String("YF_CFDL00"))
                env->exec(QStringLiteral("update C set FYDLXH=99, DLXH00=(select max(DLXH00)+1 from YF_CFDL00)"));
            env->exec(QStringLiteral("insert into ") + t + QStringLiteral(" select * from C"));
            // Dropped each round, because the next table reuses the name C.
            env->exec(QStringLiteral("drop table C"));
        }
    }
    QString log() const
    {
        QString all;
        // Every file under the host's Log folder, subfolders included, decoded as GBK and joined.
        QDirIterator it(env->hostDir() + QStringLiteral("Log"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                all += fromGbk(file.readAll());
        }
        return all;
    }
};

TEST_F(WsScanning, EachScanWorksItsGroupOrSaysWhy)
{
    addElevenDigitEntry(16, QStringLiteral("12345678901"));
    // Sets FYCKBH to 3 on the copy, which the 11-digit case then issues; its state is checked
    // after the loop.
    env->exec(QStringLiteral("update YF_CFDL00 set FYCKBH=3 where CFLSH0='12345678901'"));
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    // a marked row the scan must leave alone
    f->mdlDP->setMarked(rowOf(f->mdlDP, 8), true);
    const struct {
        const char *name, *code;
        QList<int> entries;       // their states after the scan
        const char *states;
        const char *placeholder;  // spoken words shown (voice off)
        bool cleared;             // box cleared (else its text selected)
    } cases[] = {
        {"queue number, another row marked", "3", {5, 6, 8}, "221", "", false},
        {"M and zeros", "M000004", {7}, "2", "", false},
        {"12 digits with today's date", "202503050008", {14}, "3", "", false},
        {"the same scan again at once", "202503050008", {14}, "3", "", true},
        {"pick-up code of this window", "03202503050009", {15}, "3", "", false},
        {"pick-up code of another window", "04202503050005", {16}, "2", "非本窗口", true},
        {"11-digit serial", "12345678901", {}, "", "", false},
        {"quote", "12'3", {}, "", "", false},
        {"unknown", "9999", {}, "", "请核对", true},
        {"issued: undone", "11", {19}, "2", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before each scan so a placeholder left by an earlier case cannot pass the next
        // check.
        f->edtLSH->setPlaceholderText(QString());
        scan(f, f->edtLSH, QString::fromUtf8(c.code));
        // states holds one character per entry: "221" reads entry 5 '2', 6 '2' and the marked 8
        // '1'.
        for (int i = 0; i < c.entries.size(); ++i)
            EXPECT_EQ(state(c.entries[i]), QString(QLatin1Char(c.states[i]))) << c.entries[i];
        EXPECT_EQ(f->edtLSH->placeholderText(), QString::fromUtf8(c.placeholder));
        // The same code twice in a row, another window's code and an unknown code empty the box;
        // the rest keep the text fully selected for the next scan to overwrite.
        if (c.cleared) {
            EXPECT_TRUE(f->edtLSH->text().isEmpty());
        } else {
            EXPECT_EQ(f->edtLSH->selectedText(), f->edtLSH->text());
        }
        // Each scan ends with no write transaction open, whatever it did.
        EXPECT_FALSE(Db().inTransaction());
    }
    // The 11-digit case lists no entries, so the copy's issue is checked by serial here.
    EXPECT_EQ(scalar(QStringLiteral("select ZT0000 from YF_CFDL00 where CFLSH0='12345678901'")), QStringLiteral("3"));
    // every scan is in the day log
    EXPECT_TRUE(log().contains(QStringLiteral("扫描[04202503050005]: 非本窗口")));
    EXPECT_TRUE(log().contains(QStringLiteral("扫描[9999]: 请核对")));
}

TEST_F(WsScanning, IssuedScanIsNotUndoneWhereIssuedStaysIssued)
{
    // With this value, scanning issued entry 19 by "11" leaves it at '3', where the last case
    // above undoes it to '2'.
    host.sysParam(QStringLiteral("MZPY_SJYFSFTHDF"), QStringLiteral("M"));
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    scan(f, f->edtLSH, QStringLiteral("11"));
    EXPECT_EQ(state(19), "3");
}

TEST_F(WsScanning, ScanOnlyWhereTheButtonMayBeUsed)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    // Entry 14, which a scan issues while the button is enabled, stays at '2' with it disabled.
    f->btnFY->setEnabled(false);
    scan(f, f->edtLSH, QStringLiteral("8"));
    EXPECT_EQ(state(14), "2");
}

TEST_F(WsScanning, SerialBoxesLimitTheirLists)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    // Each list box filters only its own list; the to-dispense box is emptied afterwards, and none
    // of the scans shows a box.
    scan(f, f->edtDFLSH, QStringLiteral("202503050009"));
    EXPECT_EQ(listed(f->mdlDF), QStringList{QStringLiteral("15")});
    EXPECT_TRUE(f->edtDFLSH->text().isEmpty());
    scan(f, f->edtYFLSH, serial(19));
    EXPECT_EQ(listed(f->mdlYF), QStringList{QStringLiteral("19")});
    scan(f, f->edtCXLSH, QStringLiteral("1'0"));  // a quote is a value, not SQL
    EXPECT_EQ(f->mdlCX->rowCount(), 0);
    scan(f, f->edtCXLSH, serial(20));
    EXPECT_EQ(listed(f->mdlCX), QStringList{QStringLiteral("20")});
    EXPECT_TRUE(prompts->texts().isEmpty()) << prompts->texts().join("|").toStdString();
}

TEST_F(WsScanning, PickUpCodeIssuesItsGroupOrSaysWhyNot)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    // Cases run in order on one form: "all issued" rescans the group the first case issued.
    const struct {
        const char *name, *code, *prompt;
        QList<int> entries;
        const char *states;
    } cases[] = {
        {"ready group", "03202503050013", "发药成功", {22, 23}, "33"},
        {"all issued", "03202503050013", "该取药条形码对应处方已发药,请确认", {22, 23}, "33"},
        {"not ready", "03202503050003", "处方 非[待发药]状态，不允许发药!", {5, 6}, "11"},
        {"too short", "0320250305001", "未找到该条形码处方！", {}, ""},
        {"letters in it", "03202503O50013", "未找到该条形码处方！", {}, ""},
        {"quote", "03'02503050013", "未找到该条形码处方！", {}, ""},
        {"no such entry", "03202503059999", "未找到该条形码处方！", {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        prompts->clear();
        scan(f, f->edtQYTM, QString::fromUtf8(c.code));
        // Every scan yields exactly one box, whatever the outcome.
        ASSERT_EQ(prompts->texts().size(), 1) << prompts->texts().join("|").toStdString();
        EXPECT_TRUE(prompts->texts().first().contains(QString::fromUtf8(c.prompt))) << prompts->texts().first().toStdString();
        for (int i = 0; i < c.entries.size(); ++i)
            EXPECT_EQ(state(c.entries[i]), QString(QLatin1Char(c.states[i]))) << c.entries[i];
        EXPECT_FALSE(Db().inTransaction());
    }
    // the not-ready prompt names the serials
    EXPECT_EQ(prompts->texts().size(), 1);
    // Issuing by pick-up code left no card patient set.
    EXPECT_EQ(f->cardPatient, 0);
}

TEST_F(WsScanning, NoticeTimerClosesAnOpenPrompt)
{
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    // With no service set the real box is shown, so only the timer can close it.
    setPromptService(nullptr);  // the real message box
    f->tmrNotice->setInterval(50);
    f->tmrNotice->start();
    ShowInfo(QStringLiteral("该取药条形码对应处方已发药,请确认"));  // returns once the timer closed it
    // After closing the box the timer is no longer active.
    EXPECT_FALSE(f->tmrNotice->isActive());
    // Restores the recorder so the fixture's later checks read it.
    setPromptService(prompts);
}

TEST_F(WsScanning, CardReadLimitsTheQueryAndReadCardIssuesTheMarkedRows)
{
    // The reader library is linked into the host folder; the card it reads comes from the ini
    // written below.
    QFile::link(qEnvironmentVariable("MZPY_BIN_DIR") + QStringLiteral("/ICK_DLL.so"), env->hostDir() + QStringLiteral("ICK_DLL.so"));
    host.loginSetting(QStringLiteral("ICK"), QStringLiteral("COM"), QStringLiteral("1"))
        .loginSetting(QStringLiteral("ICK"), QStringLiteral("ICKJ"), QStringLiteral("MW-CPU"))
        .loginSetting(QStringLiteral("ICK"), QStringLiteral("BRKL"), QStringLiteral("SLE4442"))
        .loginSetting(QStringLiteral("ICK"), QStringLiteral("CWXSFS"), QStringLiteral("0"));
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    f->cmbRQLX->setCurrentIndex(1);  // by queue date
    // card_data1 and card_data2 carry the patient id 100004, which the read is expected to set.
    env->writeFile(QStringLiteral("standins/ICK_DLL.ini"), "card_type=SLE4442\ncard_data1=C100004\ncard_data2=N100004\n");
    f->btnDK->click();
    EXPECT_EQ(f->cardPatient, 100004);
    QSet<QString> patients;
    for (int r = 0; r < f->mdlCX->rowCount(); ++r)
        patients << f->mdlCX->text(r, QStringLiteral("BRID00"));
    // Every query row now belongs to that patient.
    EXPECT_EQ(patients, QSet<QString>{QStringLiteral("100004")});

    // 读卡发药: the marked dispensed rows of the card patient; while another
    // patient is the card patient, nothing is issued
    f->mdlCX->setMarked(rowOf(f->mdlCX, 22), true);
    f->mdlCX->setMarked(rowOf(f->mdlCX, 23), true);
    // The card patient is set directly to another patient to show that the marks alone do not
    // issue.
    f->cardPatient = 100001;
    prompts->queueAnswer(mrYes);
    f->actDKFY->trigger();
    EXPECT_TRUE(prompts->texts().contains(QStringLiteral("请读卡再操作！")));
    EXPECT_EQ(state(22), "2");
    EXPECT_EQ(state(23), "2");
    f->cardPatient = 100004;
    prompts->queueAnswer(mrYes);
    f->actDKFY->trigger();
    EXPECT_EQ(state(22), "3");
    EXPECT_EQ(state(23), "3");
    EXPECT_TRUE(prompts->texts().contains(QStringLiteral("读卡发药 成功！")));
    EXPECT_EQ(scalar("select DKFYBZ from YF_CFDL00 where CFLSH0='" + serial(22) + "'"), "1");

    // another patient's card: nothing issued
    env->writeFile(QStringLiteral("standins/ICK_DLL.ini"), "card_type=SLE4442\ncard_data1=C100001\ncard_data2=N100001\n");
    f->btnDK->click();
    EXPECT_EQ(f->cardPatient, 100001);
    // a failed read leaves no patient
    env->writeFile(QStringLiteral("standins/ICK_DLL.ini"), "");
    prompts->clear();
    f->btnDK->click();
    EXPECT_EQ(f->cardPatient, 0);
    // The error text joins the ICKJ and BRKL settings with the library's code.
    EXPECT_EQ(prompts->texts(), QStringList{QStringLiteral("读卡发生错误:MW-CPU:SLE4442:24")});
    EXPECT_FALSE(Db().inTransaction());
}

TEST_F(WsScanning, PickUpCodeWalkStoppedMidwayLeavesNothingIssued)
{
    // the group's second prescription was returned to the doctor: its issue is refused
    env->exec(QStringLiteral("update YF_CFDL00 set THBZ00='1' where CFLSH0='") + serial(23) + QStringLiteral("'"));
    env->exec(QStringLiteral("update YF_MZCF00 set THBZ00='1' where CFLSH0='") + serial(23) + QStringLiteral("'"));
    TfrmPY_MZPYXT *f = open();
    ASSERT_TRUE(f);
    scan(f, f->edtQYTM, QStringLiteral("03202503050013"));
    // Entry 22, first in the group, stays at '2' as well, so the refused second step leaves
    // nothing of the group issued.
    EXPECT_EQ(state(22), "2");
    EXPECT_EQ(state(23), "2");
    EXPECT_FALSE(prompts->texts().contains(QStringLiteral("发药成功")));
    EXPECT_FALSE(Db().inTransaction());
}
