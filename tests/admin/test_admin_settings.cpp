// The window settings and printer setup dialogs, through their menu
// actions: the session's values (Config()) change at once, an open
// workstation follows, and Login.ini is written in one replace.
#include "AdminFixture.h"

#include "admin/InstalledPrinters.h"
#include "common/Codec.h"
#include "common/Ini.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

using namespace admintest;
using namespace wstest;

namespace {
QString ini(const QByteArray &bytes, const char *key)
{
    for (const QByteArray &line : bytes.split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.toLower().startsWith(QByteArray(key).toLower() + "="))
            return mzpy::fromGbk(l.mid(int(strlen(key)) + 1));
    }
    return QStringLiteral("<none>");
}
}  // namespace

class AdminSettings : public AdminTest {
protected:
    void TearDown() override
    {
        // The printer list set by a case is cleared here. The table tests call TearDown between
        // cases, so this also keeps one case's list out of the next.
        mzpy::setInstalledPrintersFunction(nullptr);
        AdminTest::TearDown();
    }
    // Runs a dialog action; act() works on the dialog once it shows.
    template <class T>
    int runDialog(const char *action, std::function<void(T *)> act)
    {
        int shown = 0;
        // The callback is registered before the action runs, so it is in place when the dialog
        // appears. Afterwards, shown tells whether the dialog appeared at all.
        whenShown<T>([&](T *d) {
            ++shown;
            act(d);
        });
        ShowDLLNormalForm(qApp, &page, env->db(), action, "", host.params());
        return shown;
    }
    static void choose(mzpy::TExpandComboBox *c, const QString &value)
    {
        // The index comes from Values, the stored window numbers, not the shown names. A number
        // that is not listed gives -1 and clears the box. activated is emitted by hand because
        // setCurrentIndex alone does not emit it.
        c->setCurrentIndex(c->Values.indexOf(value));
        emit c->activated(c->currentIndex());
    }
};

TEST_F(AdminSettings, WindowSettingsMoveAnOpenWorkstationToTheChosenWindows)
{
    mzpy::TfrmPY_MZPYXT *w = open(QString(), QString());  // a workstation without a window
    ASSERT_TRUE(w);
    // With the timer stopped, the workstation's window watch runs only when the test calls
    // WindowTick.
    w->tmrWindow->stop();
    EXPECT_TRUE(w->edtCKMC->text().isEmpty());
    const int shown = runDialog<mzpy::TFrmCKSZ>("ACT_PY_CKSZ00", [](mzpy::TFrmCKSZ *d) {
        EXPECT_EQ(d->objectName(), QStringLiteral("FrmCKSZ"));
        EXPECT_EQ(d->cmbPYCK->currentIndex(), 0);  // the empty entry
        EXPECT_EQ(d->cmbPYCK->Values, (QStringList{"", "1", "2"}));
        choose(d->cmbPYCK, QStringLiteral("1"));
        // After dispensing window 1 is chosen, only the issuing windows linked to it are offered.
        EXPECT_EQ(d->cmbFYCK->Values, (QStringList{"", "3", "4"}));  // the windows linked to 01
        choose(d->cmbFYCK, QStringLiteral("3"));
        EXPECT_EQ(d->lblPYZT->text(), QStringLiteral("停止工作"));
        d->btnOK->click();
    });
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(count(QStringLiteral("窗口设置成功")), 1);
    EXPECT_EQ(mzpy::Config().CKBH_PY + "/" + mzpy::Config().CKBH_FY, QStringLiteral("1/3"));
    // The session keeps window numbers (1/3) and window names (01/03) separately.
    EXPECT_EQ(mzpy::Config().CKMC_PY + "/" + mzpy::Config().CKMC_FY, QStringLiteral("01/03"));
    const QByteArray file = env->readFile(QStringLiteral("Login.ini"));
    EXPECT_EQ(ini(file, "CKBH_PY") + "," + ini(file, "CKBH_FY") + "," + ini(file, "CKLX"), "1,3,1");
    // the workstation's window watch follows
    w->WindowTick();
    EXPECT_EQ(w->edtCKMC->text(), QStringLiteral("03"));
    EXPECT_FALSE(listed(w->mdlDP).isEmpty());
    // the empty entries clear both windows, and the workstation empties its lists
    runDialog<mzpy::TFrmCKSZ>("ACT_PY_CKSZ00", [](mzpy::TFrmCKSZ *d) {
        EXPECT_EQ(d->cmbFYCK->currentText(), QStringLiteral("03"));
        choose(d->cmbPYCK, QString());
        choose(d->cmbFYCK, QString());
        d->btnOK->click();
    });
    EXPECT_EQ(ini(env->readFile(QStringLiteral("Login.ini")), "CKBH_PY"), QString());
    w->WindowTick();
    EXPECT_TRUE(w->edtCKMC->text().isEmpty());
    EXPECT_TRUE(listed(w->mdlDP).isEmpty());
}

TEST_F(AdminSettings, WindowSettingsTable)
{
    struct Case {
        const char *name;
        const char *before;       // SQL run before
        const char *py, *fy;      // chosen window numbers
        bool loginIni;            // a Login.ini exists
        const char *prompt;       // the prompt expected
        const char *fyAfter;      // session issuing window afterwards
    } cases[] = {
        {"two windows of one name", "update BM_CKBM00 set CKMC00='01' where CKBH00=2", "2", "4", true, "窗口设置成功", "4"},
        {"issuing window not linked to the dispensing one", "delete from BM_CKDY00 where SCKBH0=2 and DCKBH0=4", "2",
         "4", true, "窗口设置成功", ""},
        {"held window", "update BM_CKBM00 set ZT0000='0', JQMC00='PC9' where CKBH00=1", "1", "3", true,
         "注意：该配药窗口已被\"PC9\"电脑打开！", "3"},
        {"no Login.ini", nullptr, "1", "3", false, "窗口设置成功", "3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh environment; SCOPED_TRACE names the case in any failure.
        TearDown();
        SetUp();
        if (c.before)
            env->exec(QString::fromUtf8(c.before));
        env->writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\n");
        // the first start loads the module; then Login.ini goes (or stays)
        ShowDLLNormalForm(qApp, &page, env->db(), "ACT_PY_CKRYWH", "", host.params());
        if (!c.loginIni)
            QFile::remove(env->hostDir() + QStringLiteral("Login.ini"));
        runDialog<mzpy::TFrmCKSZ>("ACT_PY_CKSZ00", [&](mzpy::TFrmCKSZ *d) {
            choose(d->cmbPYCK, QString::fromLatin1(c.py));
            choose(d->cmbFYCK, QString::fromLatin1(c.fy));
            d->btnOK->click();
        });
        // Deleting the 2→4 link removes 4 from the issuing list. choose() then sets index -1, and
        // CKBH_FY ends empty even though the prompt reports success.
        EXPECT_EQ(count(QString::fromUtf8(c.prompt)), 1) << lastPrompt().toStdString();
        EXPECT_EQ(mzpy::Config().CKBH_FY, QString::fromLatin1(c.fyAfter));
        EXPECT_EQ(QFile::exists(env->hostDir() + QStringLiteral("Login.ini")), c.loginIni);
    }
}

TEST_F(AdminSettings, PrinterSetupTable)
{
    struct Case {
        const char *name;
        QStringList printers;
        const char *loginIni;          // content; null: a folder of that name
        bool fr3;                      // the decoction label report is installed
        const char *label;             // chosen label printer
        const char *prompt;
        const char *note;              // the note shown, or ""
        const char *written;           // Print_CFBQ in the file afterwards
    } cases[] = {
        {"installed printers", {"门诊A4", "标签机"}, "[MZPY]\r\nPrint_MR=门诊A4\r\n", true, "标签机", "打印机设置成功", "",
         "标签机"},
        {"the empty label entry", {"门诊A4", "标签机"}, "[MZPY]\r\nPrint_CFBQ=标签机\r\n", false, "", "打印机设置成功", "",
         ""},
        {"a configured printer no longer installed", {"门诊A4"}, "[MZPY]\r\nPrint_CF=旧打印机\r\n", false, "",
         "打印机设置成功", "以下打印机本机未安装，确定后将被清空：旧打印机", ""},
        {"no printers", {}, "[MZPY]\r\n", false, "", "打印机设置成功", "本机没有找到打印机", ""},
        {"a name GBK cannot hold", {"Drucker ½ \xF0\x9F\x96\xA8"}, "[MZPY]\r\n", false, "",
         "打印机名称含有无法保存的字符：", "", "<none>"},
        {"Login.ini that cannot be written", {"门诊A4"}, nullptr, false, "", "设置已生效，但无法写入Login.ini：", "",
         "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The list is copied so that the lambda owns its own copy, independent of the case table.
        const QStringList printers = c.printers;
        mzpy::setInstalledPrintersFunction([printers] { return printers; });
        // A null loginIni still writes the default file here. After the module loads it is
        // replaced by a folder named Login.ini, which makes the write fail.
        env->writeFile(QStringLiteral("Login.ini"), mzpy::toGbk(QString::fromUtf8(c.loginIni ? c.loginIni : "[MZPY]\r\n")));
        if (c.fr3) {
            QDir(env->hostDir()).mkpath(QStringLiteral("FR3/YF"));
            env->writeFile(QStringLiteral("FR3/YF/住院中药煎药标签.fr3"), "x");
        }
        ShowDLLNormalForm(qApp, &page, env->db(), "ACT_PY_CKRYWH", "", host.params());
        if (!c.loginIni) {
            QFile::remove(env->hostDir() + QStringLiteral("Login.ini"));
            QDir(env->hostDir()).mkdir(QStringLiteral("Login.ini"));
        }
        int shown = runDialog<mzpy::TfrmPY_SetupPrinters>("ACT_PY_DYJSZ0", [&](mzpy::TfrmPY_SetupPrinters *d) {
            EXPECT_EQ(d->grpBZJ1->isVisibleTo(d), c.fr3);
            EXPECT_EQ(d->lblNote->text(), QString::fromUtf8(c.note));
            QComboBox *label = d->lists.value(QStringLiteral("Print_CFBQ"));
            // The label list has one more entry than there are printers, for its empty entry; the
            // Print_CF list holds exactly the printers.
            EXPECT_EQ(label->count(), printers.size() + 1);
            EXPECT_EQ(d->lists.value(QStringLiteral("Print_CF"))->count(), printers.size());
            label->setCurrentIndex(label->findText(QString::fromUtf8(c.label)));
            // When any printer exists, Print_CFJSPY gets the first one; the session check below
            // then expects printers.value(0).
            if (!printers.isEmpty())
                d->lists.value(QStringLiteral("Print_CFJSPY"))->setCurrentIndex(0);
            d->btnOK->click();
            // When OK leaves the dialog open after an error prompt, Exit closes it so the action
            // can finish.
            if (d->isVisible())
                d->btnExit->click();
        });
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(count(QString::fromUtf8(c.prompt)), 1) << lastPrompt().toStdString();
        if (c.loginIni) {
            const QByteArray file = env->readFile(QStringLiteral("Login.ini"));
            EXPECT_EQ(ini(file, "Print_CFBQ"), QString::fromUtf8(c.written));
            if (QString::fromUtf8(c.written) != QStringLiteral("<none>")) {
                EXPECT_EQ(mzpy::Config().Print_CFBQ, QString::fromUtf8(c.written));
                // The key's lower-case p is the spelling that is expected in the written file.
                EXPECT_TRUE(file.contains("print_CFJSPY=")) << file.constData();
                EXPECT_EQ(ini(file, "Print_BZDYJ16"), QString());
                EXPECT_EQ(mzpy::Config().Print_CFJSPY, printers.value(0));
            }
        }
    }
}

TEST_F(AdminSettings, LoginIniSeveralKeysInOneReplace)
{
    // The file name and the section are in a different case from the ones asked for; both are
    // matched without regard to case.
    env->writeFile(QStringLiteral("LOGIN.INI"), "; comment\r\n[mzpy]\r\nckbh_py=9\r\n[Other]\r\nA=1\r\n");
    mzpy::setHostDir(env->hostDir());
    QString error;
    EXPECT_EQ(mzpy::WriteLoginIniValues(QStringLiteral("MZPY"),
                                        {{QStringLiteral("CKBH_PY"), QStringLiteral("2")},
                                         {QStringLiteral("CKBH_FY"), QStringLiteral("6")}},
                                        &error),
              mzpy::IniWrite::Written);
    // The existing key keeps its spelling and place, the new key goes at the end of that section
    // before [Other], and the comment and the other section stay as they were.
    EXPECT_EQ(env->readFile(QStringLiteral("LOGIN.INI")),
              QByteArray("; comment\r\n[mzpy]\r\nckbh_py=2\r\nCKBH_FY=6\r\n[Other]\r\nA=1\r\n"));
    QFile::remove(env->hostDir() + QStringLiteral("LOGIN.INI"));
    // A missing file gives NoFile, and the write does not create one.
    EXPECT_EQ(mzpy::WriteLoginIniValues(QStringLiteral("MZPY"), {{QStringLiteral("A"), QStringLiteral("1")}}),
              mzpy::IniWrite::NoFile);
    EXPECT_FALSE(QFile::exists(env->hostDir() + QStringLiteral("Login.ini")));
}

TEST_F(AdminSettings, InstalledPrintersFromTheEnvironment)
{
    // The names are split on '|'; an empty value gives an empty list, not one empty name.
    qputenv("MZPY_PRINTERS", "门诊A4|标签机");
    EXPECT_EQ(mzpy::InstalledPrinters(), (QStringList{"门诊A4", "标签机"}));
    qputenv("MZPY_PRINTERS", "");
    EXPECT_TRUE(mzpy::InstalledPrinters().isEmpty());
    // The variable is removed so it cannot change the printer list seen by later tests.
    qunsetenv("MZPY_PRINTERS");
}
