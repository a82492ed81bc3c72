// The module's host side from the inside: the data module's query
// operations, the start-up check, the session lookups, the workstation
// configuration, the base form and the function rights.
#include "DLL_MZPY_KTRB.h"
#include "HostParamsBuilder.h"
#include "MessageSink.h"
#include "TestEnv.h"

#include "common/Env.h"
#include "common/FunctionRights.h"
#include "common/Ini.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "host/ModuleState.h"
#include "host/WorkstationConfig.h"
#include "host/uBaseDLLForm.h"
#include "host/uDLLDM.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace mzpy;

// A function form of the tests.
class TfrmTestForm : public TBaseDLLForm {
    Q_OBJECT
public:
    TfrmTestForm()
    {
        auto *layout = new QVBoxLayout(pnlBaseFormContainer);
        edtInput = new QLineEdit(pnlBaseFormContainer);
        edtInput->setObjectName(QStringLiteral("edtInput"));
        edtReadOnly = new QLineEdit(pnlBaseFormContainer);
        edtReadOnly->setObjectName(QStringLiteral("edtReadOnly"));
        edtReadOnly->setReadOnly(true);
        tabs = new QTabWidget(pnlBaseFormContainer);
        // The tab widget's own name differs from its member name; the pages are addressed by their
        // object names tsFirst and tsSecond.
        tabs->setObjectName(QStringLiteral("pgcMain"));
        tsFirst = new QWidget;
        tsFirst->setObjectName(QStringLiteral("tsFirst"));
        tsSecond = new QWidget;
        tsSecond->setObjectName(QStringLiteral("tsSecond"));
        tabs->addTab(tsFirst, QStringLiteral("一"));
        tabs->addTab(tsSecond, QStringLiteral("二"));
        grid = new QTableView(pnlBaseFormContainer);
        grid->setObjectName(QStringLiteral("grdList"));
        model = new QStandardItemModel(0, 2, grid);
        // ColumnNameRole gives each grid column a field name. A right naming BRXM00 reaches column
        // 1 through it.
        model->setHeaderData(0, Qt::Horizontal, QStringLiteral("CFLSH0"), ColumnNameRole);
        model->setHeaderData(1, Qt::Horizontal, QStringLiteral("BRXM00"), ColumnNameRole);
        grid->setModel(model);
        // Column 1 starts hidden, so a visible-only right on BRXM00 can be seen making it shown.
        grid->setColumnHidden(1, true);
        actSave = new QAction(QStringLiteral("保存"), this);
        actSave->setObjectName(QStringLiteral("actSave"));
        qryList = new TQuery(this, QStringLiteral("qryList"));
        layout->addWidget(edtInput);
        layout->addWidget(edtReadOnly);
        layout->addWidget(tabs);
        layout->addWidget(grid);
    }
    QLineEdit *edtInput, *edtReadOnly;
    QTabWidget *tabs;
    QWidget *tsFirst, *tsSecond;
    QTableView *grid;
    QStandardItemModel *model;
    QAction *actSave;
    TQuery *qryList;
};

// A second, empty form class. It lets a form of another class open on another page, and its rights
// must not reach TfrmTestForm.
class TfrmOtherForm : public TBaseDLLForm {
    Q_OBJECT
};

// A function form whose close handler writes what it did to a shared log,
// asks its question when it has one, and refuses the close when told to.
class TfrmClosingForm : public TBaseDLLForm {
    Q_OBJECT
public:
    // Shared by every instance, so tests clear it before the closes they want to observe.
    static QStringList log;
    QString question;
    bool refuse = false;

protected:
    // The base handler runs first. The entry then starts with FormKey, the key passed when the
    // form was opened, so the log shows which instance closed and in what order.
    void closeEvent(QCloseEvent *event) override
    {
        TBaseDLLForm::closeEvent(event);
        QString entry = FormKey;
        if (!question.isEmpty())
            entry += AskYes(question) ? QStringLiteral(" yes") : QStringLiteral(" no");
        if (refuse) {
            event->ignore();
            entry += QStringLiteral(" refused");
        }
        log << entry;
    }
};
QStringList TfrmClosingForm::log;

// A dialog form that holds what the user chose.
class TfrmChoiceDialog : public TBaseDLLForm {
    Q_OBJECT
public:
    TfrmChoiceDialog()
    {
        auto *layout = new QVBoxLayout(pnlBaseFormContainer);
        edtChoice = new QLineEdit(pnlBaseFormContainer);
        edtChoice->setObjectName(QStringLiteral("edtChoice"));
        btnOK = new QPushButton(QStringLiteral("确定"), pnlBaseFormContainer);
        btnOK->setObjectName(QStringLiteral("btnOK"));
        layout->addWidget(edtChoice);
        layout->addWidget(btnOK);
        connect(btnOK, &QPushButton::clicked, this, [this] { setModalResultAndClose(mrOk); });
    }
    QLineEdit *edtChoice;
    QPushButton *btnOK;
};

namespace {

class HostModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host folder must be set before the module starts, because the workstation
        // configuration is read from there. The recording prompt service captures prompts instead
        // of showing boxes.
        setHostDir(env.hostDir());
        prompts = std::make_shared<RecordingPromptService>();
        setPromptService(prompts);
    }
    void TearDown() override
    {
        OperateDllNormalForm(0, 2, "");
        setPromptService(nullptr);
        setHostDir(QString());
    }
    // Starts the module (an action that does not exist only runs the start-up).
    void start()
    {
        // An action that names no form still creates the data module and runs the start-up.
        ShowDLLNormalForm(qApp, &page, env.db(), "ACT_PY_NONE", "", host.params());
        ASSERT_NE(DLLDM(), nullptr);
        // Clears whatever the start-up recorded, so each test counts only its own prompts.
        prompts->clear();
    }

    TestEnv env{false};
    HostParamsBuilder host;
    std::shared_ptr<RecordingPromptService> prompts;
    QWidget page;
};

// ------------------------------------------------------------ data module

TEST_F(HostModule, ValueLookupsHaveTheirFallbacks)
{
    start();
    TDLLDM *dm = DLLDM();
    env.exec("create table T_VAL (ID integer, NAME text)");
    env.exec("insert into T_VAL values (1,'甲'),(2,'乙')");
    // DbValue returns the first column of the first row as text.
    EXPECT_EQ(dm->DbValue("select NAME from T_VAL where ID=2"), QStringLiteral("乙"));
    // No row gives an empty string, not an error.
    EXPECT_EQ(dm->DbValue("select NAME from T_VAL where ID=9"), QString());
    EXPECT_EQ(dm->DbValue("select NAME from T_NOWHERE"), QStringLiteral("-1"));
    // "from dual" is accepted on this database, and 4/2 comes back as "2".
    EXPECT_EQ(dm->DbValue("select 4/2 from dual"), QStringLiteral("2"));
    EXPECT_EQ(dm->DbValueParams("select NAME from T_VAL where ID=:ID", {{"ID", "1"}}), QStringLiteral("甲"));
    // The parameter form returns an empty string on failure, not the "-1" of DbValue.
    EXPECT_EQ(dm->DbValueParams("select NAME from T_NOWHERE where ID=:ID", {{"ID", "1"}}), QString());
    // The shared query is left closed after the lookups.
    EXPECT_FALSE(dm->qryGeneral->active());
    EXPECT_TRUE(prompts->entries.isEmpty());
}

TEST_F(HostModule, FailingStatementsPromptAndAbandonTheCommand)
{
    start();
    TDLLDM *dm = DLLDM();
    // A failed DbExec records an error prompt and then throws SilentAbort, which abandons the
    // whole user command.
    EXPECT_THROW(dm->DbExec("update T_NOWHERE set A=1", false), SilentAbort);
    ASSERT_EQ(prompts->entries.size(), 1);
    EXPECT_TRUE(prompts->entries[0].text.startsWith(QStringLiteral("执行语句错误！错误信息")));
    EXPECT_EQ(prompts->entries[0].icon, icError);
    TQuery q;
    // DbOpen fails the same way, with the query error prompt instead of the statement one.
    EXPECT_THROW(dm->DbOpen(&q, "select * from T_NOWHERE"), SilentAbort);
    EXPECT_TRUE(prompts->entries.last().text.startsWith(QStringLiteral("查询语句错误！错误信息")));
    // RunGuarded catches the abort and returns false.
    EXPECT_FALSE(RunGuarded([&] { dm->DbExecText("delete T_NOWHERE where 1=1"); }));
}

TEST_F(HostModule, ExecWithCommitIsVisibleToAnotherConnection)
{
    start();
    env.exec("create table T_C (ID integer)");
    // The false argument leaves the insert in an open transaction, so the second connection still
    // counts 0.
    DLLDM()->DbExec("insert into T_C values (1)", false);
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(env.dbPath().toUtf8().constData(), &other), SQLITE_OK);
    // A separate raw SQLite connection, so it sees only committed data.
    auto count = [&] {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(other, "select count(*) from T_C", -1, &st, nullptr);
        sqlite3_step(st);
        const int n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return n;
    };
    EXPECT_EQ(count(), 0);  // pending until commit
    // Committing also publishes the earlier uncommitted insert: both rows, 2.
    DLLDM()->DbExec("insert into T_C values (2)", true);
    EXPECT_EQ(count(), 2);
    sqlite3_close(other);
}

TEST_F(HostModule, CodeComboAndNextRowValue)
{
    start();
    TDLLDM *dm = DLLDM();
    env.exec("create table T_CODE (BH text, MC text)");
    env.exec("insert into T_CODE values ('01','一号'),('02','二号')");
    TExpandComboBox combo;
    combo.addItem("keep");
    // An empty table name makes FillCodeCombo return false and leave the existing item untouched.
    EXPECT_FALSE(dm->FillCodeCombo(&combo, "", "MC", "BH", "", "", false, "", "", 0));
    EXPECT_EQ(combo.count(), 1);
    // An "all" entry with value "%" is put first, and index 1 selects the first real code. Values
    // become "%", "01", "02", and the current item is code 01.
    EXPECT_TRUE(dm->FillCodeCombo(&combo, "T_CODE", "MC", "BH", "and BH<>'99'", "BH", true, "全部", "%", 1));
    ASSERT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.Values, (QStringList{"%", "01", "02"}));
    EXPECT_EQ(combo.currentText(), QStringLiteral("一号"));
    EXPECT_EQ(combo.currentValue(), QStringLiteral("01"));

    TQuery q;
    dm->DbOpen(&q, "select BH from T_CODE order by BH");
    q.last();
    // On the last row ("02") there is no next row, so the query moves back to the previous one. It
    // returns "01" and leaves recNo at 1.
    EXPECT_EQ(TDLLDM::NextRowValue(&q, "BH"), QStringLiteral("01"));
    EXPECT_EQ(q.recNo(), 1);
    q.first();
    // From the first row it moves forward and returns "02".
    EXPECT_EQ(TDLLDM::NextRowValue(&q, "BH"), QStringLiteral("02"));
    dm->DbOpen(&q, "select BH from T_CODE where BH='01'");
    // With a single row there is no neighbour, so the result is "-1".
    EXPECT_EQ(TDLLDM::NextRowValue(&q, "BH"), QStringLiteral("-1"));
}

// --------------------------------------------------------- start-up check

TEST_F(HostModule, StartupCheckWithOtherBuildValues)
{
    start();
    // Each case sets the program's database version, the file version, and the optional rows of
    // the two version tables.
    struct Case {
        const char *program;
        const char *fileVersion;
        const char *system;      // XT_DBMS00.DBBB00, nullptr = no row
        const char *registered;  // XT_YYXT00.XTBB00, nullptr = no row
        bool passes;
        const char *prompt;      // start of the error prompt
    };
    const Case cases[] = {
        {"CSBB", "", nullptr, nullptr, true, nullptr},
        {"tybb", "", nullptr, nullptr, true, nullptr},
        {"5.1", "", "5.1", nullptr, true, nullptr},
        {"5.2", "", "5.1", nullptr, false, "程序的数据库版本<5.2>超出系统的数据库版本<5.1>，"},
        {"6.0", "", "5.1", nullptr, false, "程序数据库版本错误，模块无法运行，请联系管理员！\r\n程序数据库版本为：6.0，系统数据库版本为：5.1"},
        {"4.9;5.0", "", "5.1", nullptr, true, nullptr},
        {"4.9;5.3", "", "5.1", nullptr, false, "程序的数据库版本<5.3>超出系统的数据库版本<5.1>"},
        {"4.9;3.0", "", "5.1", nullptr, false, "程序数据库版本错误"},
        {"5.1", "", "-1", nullptr, false, "本软件已升级增加系统数据库版本的控制\r\n请联系管理员！\r\n"},
        {"5.1", "1.2.3.4", "5.1", "1.2.3", true, nullptr},
        {"5.1", "1.2.3.4", "5.1", "", true, nullptr},
        {"5.1", "1.2.3.4", "5.1", "1.2.4", false, "当前模块所属文件<"},
    };
    for (const Case &c : cases) {
        // Both tables are emptied every time, so nullptr really means no row.
        env.exec("delete from XT_DBMS00; delete from XT_YYXT00");
        if (c.system)
            env.exec(QStringLiteral("insert into XT_DBMS00 (SJKYH0, DBBB00) values ('his', '%1')").arg(c.system));
        if (c.registered)
            env.exec(QStringLiteral("insert into XT_YYXT00 (XTDM00, XTBB00) values ('R', '%1')").arg(c.registered));
        prompts->clear();
        // Exactly one error prompt is recorded when the check fails, and none when it passes.
        EXPECT_EQ(StartupCheck(c.program, c.fileVersion), c.passes) << c.program;
        if (c.prompt) {
            ASSERT_EQ(prompts->entries.size(), 1) << c.program;
            EXPECT_TRUE(prompts->entries[0].text.startsWith(QString::fromUtf8(c.prompt)))
                << prompts->entries[0].text.toStdString();
            EXPECT_EQ(prompts->entries[0].icon, icError);
        } else {
            EXPECT_TRUE(prompts->entries.isEmpty()) << c.program;
        }
    }
}

// ------------------------------------------------------------ session

TEST_F(HostModule, ParameterLookups)
{
    // Of the two rows per name, MZPY_A's empty value gives way to "Y", while YF_WZTCAJK keeps
    // "Y;N" over "N;N".
    host.sysParam("MZPY_A", "", 1).sysParam("MZPY_A", "Y", 2)
        .sysParam("YF_WZTCAJK", "Y;N", 1).sysParam("YF_WZTCAJK", "N;N", 2)
        .userOption("RTNRUM", "abc").userOption("IPTDRT", "Y").userOption("FZSRF0", "五笔码")
        .loginSetting("printer", "printmode", "v");
    start();
    EXPECT_EQ(GetSysParam("MZPY_A", "d"), QStringLiteral("Y"));
    // Names are trimmed and matched without regard to case.
    EXPECT_EQ(GetSysParam("  yf_wztcajk  ", "d"), QStringLiteral("Y;N"));
    EXPECT_EQ(GetSysParam("MISSING", "d"), QStringLiteral("d"));
    EXPECT_EQ(GetUserOption("iptdrt", ""), QStringLiteral("Y"));
    // A missing key, or one of blanks only, gives "0" for the login setting.
    EXPECT_EQ(GetLoginSettingText("ICK", "NOKEY"), QStringLiteral("0"));
    EXPECT_EQ(GetLoginSettingText("ICK", "  "), QStringLiteral("0"));
    EXPECT_EQ(GetLoginSettingText("PRINTER", "PRINTMODE"), QStringLiteral("v"));
    const SessionContext &s = Session();
    EXPECT_EQ(s.printMode, QStringLiteral("P"));  // exact comparison: "v" is not "V"
    // RTNRUM "abc" is not a number, and listRows comes out as 100.
    EXPECT_EQ(s.inputAssist.listRows, 100);
    EXPECT_EQ(s.inputAssist.matchMode, pvXHPP);
    EXPECT_EQ(s.inputAssist.searchField, svWBM);
    EXPECT_EQ(s.operatorName, QStringLiteral("张药师"));
    EXPECT_EQ(s.machineName, QStringLiteral("PC-TEST"));
}

TEST_F(HostModule, SessionReadsTheDepartmentAndPrintModes)
{
    // The department row must exist before start, because the session reads it when the module
    // starts.
    env.exec("insert into BM_BMBM00 (BMBH00, BMMC00, BMXZ00, YYID00) values (201, '门诊西药房', 'YF', '1001')");
    host.loginSetting("PRINTER", "PRINTMODE", "V");
    start();
    EXPECT_EQ(Session().departmentNature, QStringLiteral("YF"));
    EXPECT_EQ(Session().departmentHospitalId, QStringLiteral("1001"));
    EXPECT_EQ(Session().printMode, QStringLiteral("V"));
}

TEST_F(HostModule, DictionaryAndAllergyLookups)
{
    start();
    env.exec("insert into BM_TYZD00 (ZDMC00, BH0000, MC0000) values ('测试类', '01', '  名称  '), ('测试类', '02', '')");
    // The code is trimmed before lookup, and the stored name is returned trimmed.
    EXPECT_EQ(GetDictName("测试类", " 01 ", "x"), QStringLiteral("名称"));
    // A missing code returns the default exactly as given, spaces included.
    EXPECT_EQ(GetDictName("测试类", "99", "  x  "), QStringLiteral("  x  "));
    // An empty stored name falls back to the default, which is then trimmed.
    EXPECT_EQ(GetDictName("测试类", "02", "  x  "), QStringLiteral("x"));
    // The quote does not break the query, and the unknown code gives the default.
    EXPECT_EQ(GetDictName("测试类", "0'1", "d"), QStringLiteral("d"));  // bound, not pasted
    // Patient 0 gives an empty text with no prompt.
    EXPECT_EQ(GetAllergyText(0, ""), QString());
    EXPECT_TRUE(prompts->entries.isEmpty());
}

// A plain test with the full fixture. It repeats the fixture's set-up and tear-down by hand.
TEST(HostModuleFixture, AllergyTextHasThreeLinesInKindOrder)
{
    TestEnv env;  // the fixture hospital: patient 100005 is allergic to penicillin
    HostParamsBuilder host;
    QWidget page;
    setHostDir(env.hostDir());
    auto prompts = std::make_shared<RecordingPromptService>();
    setPromptService(prompts);
    ShowDLLNormalForm(qApp, &page, env.db(), "ACT_PY_NONE", "", host.params());
    // The allergy text holds its three kinds as lines separated by CRLF.
    const QStringList lines = GetAllergyText(100005, "").split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("药物过敏史:")) && lines[0].contains(QStringLiteral("青霉素")))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("食物过敏史:未发现"));
    EXPECT_EQ(lines[2], QStringLiteral("其他过敏史:未发现"));
    OperateDllNormalForm(0, 2, "");
    setPromptService(nullptr);
    setHostDir(QString());
}

// ------------------------------------------------- workstation configuration

TEST_F(HostModule, WorkstationConfigurationDefaultsAndNormalisation)
{
    struct Case {
        QByteArray ini;
        QString sxms;
        bool printBq;
        QString jydy;
    };
    // Case 1: "12a" is not numeric, so the default "5" is used, and lower-case "y" reads as false.
    // Case 2: the section and key match without regard to case, and "007" is kept as written. Case
    // 3: with no section, all three defaults apply.
    const Case cases[] = {
        {"[MZPY]\r\nCKBH_PY_SXMS=12a\r\nPrint_BQ=y\r\n", "5", false, "3"},
        {"[mzpy]\r\nckbh_py_sxms=007\r\nJYDY_SXMS=9\r\n", "007", true, "9"},
        {"no section at all\r\n=\r\n;comment\r\n", "5", true, "3"},
    };
    for (const Case &c : cases) {
        env.writeFile("login.ini", c.ini);  // the writers' spelling; read as Login.ini
        start();
        EXPECT_EQ(Config().CKBH_PY_SXMS, c.sxms);
        EXPECT_EQ(Config().Print_BQ, c.printBq);
        EXPECT_EQ(Config().JYDY_SXMS, c.jydy);
        // Closing everything makes the next start read the file again.
        OperateDllNormalForm(0, 2, "");
    }
}

TEST_F(HostModule, PackagingAddressAndReturnReasons)
{
    env.writeFile("Login.ini", "[MZPY]\r\nIRON_IP=10.0.0.9\r\nCKBH_PY=3\r\n");
    // The row with LBBZ00 '1' is left out, and the others are ordered by XSXH00. The reason with
    // XSXH00 1 therefore comes before the one with XSXH00 2.
    env.exec("insert into BM_TYZD00 (ZDMC00, BH0000, MC0000, LBBZ00, XSXH00) values "
             "('门诊审方退回原因','2','剂量不对','0',2), ('门诊审方退回原因','1','重复用药','0',1), "
             "('门诊审方退回原因','3','停用','1',3)");
    host.sysParam("MZPY_IRONJKIP", "192.168.1.5");
    start();
    EXPECT_EQ(Config().IRON_IP, QStringLiteral("192.168.1.5"));
    EXPECT_EQ(Config().CKBH_PY, QStringLiteral("3"));
    EXPECT_EQ(Config().returnReasons, QStringLiteral("重复用药|剂量不对"));
    OperateDllNormalForm(0, 2, "");
    start();  // loaded again after close-all, same text
    EXPECT_EQ(Config().returnReasons, QStringLiteral("重复用药|剂量不对"));
}

TEST_F(HostModule, MissingLoginIniReadsDefaultsAndIsNeverCreated)
{
    start();
    EXPECT_EQ(Config().CKBH_PY_SXMS, QStringLiteral("5"));
    EXPECT_TRUE(Config().Print_BQ);
    EXPECT_EQ(Config().MZCFDY_LOG, QStringLiteral("N"));
    // Writing a key when the file is absent creates no file under either spelling.
    WriteLoginIni("MZPY", "CKBH_PY", "7");
    EXPECT_FALSE(QFile::exists(env.hostDir() + "Login.ini"));
    EXPECT_FALSE(QFile::exists(env.hostDir() + "login.ini"));
}

// --------------------------------------------------------------- forms

TEST_F(HostModule, EmbeddedFormOpensOnceAndKeepsItsWorkingArea)
{
    // The sink records each message the module sends to the host.
    MessageSink sink;
    start();
    page.resize(600, 400);
    TBaseDLLForm *f = OpenEmbeddedForm(formClass<TfrmTestForm>(), &page, "", "");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->OpenMode, 1);
    EXPECT_EQ(f->parentWidget(), &page);
    const SessionContext &s = Session();
    // The working area takes the session's minimum size less its margins, whatever size the page
    // has.
    EXPECT_EQ(f->pnlBaseFormContainer->width(), s.minWidth - s.marginH);
    EXPECT_EQ(f->pnlBaseFormContainer->height(), s.minHeight - s.marginV);
    ASSERT_FALSE(sink.messages.isEmpty());
    // The host is told the page's and the form's window ids.
    EXPECT_EQ(sink.messages.last(), QStringLiteral("NEWDLLCONTAINERFORM@DLL_MZPY_KTRB.so,TfrmTestForm,%1,%2")
                                        .arg(page.winId()).arg(f->winId()));
    const int sent = sink.messages.size();
    // Opening the same class and key again returns the open form and sends nothing.
    EXPECT_EQ(OpenEmbeddedForm(formClass<TfrmTestForm>(), &page, "", ""), f);
    EXPECT_EQ(sink.messages.size(), sent);

    // A dialog of the same class and key closes the embedded one first.
    QPointer<TBaseDLLForm> embedded(f);
    // A dialog of the same class and key closes the embedded form. Sending the posted
    // deferred-delete events then frees it.
    TBaseDLLForm *dlg = OpenDialogForm(formClass<TfrmTestForm>(), false, "", "", &page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(embedded.isNull());
    EXPECT_EQ(dlg->OpenMode, 2);
    EXPECT_TRUE(sink.messages.contains(QStringLiteral("CLOSEMAINFORMACTIVEPAGE@DLL_MZPY_KTRB.so,TfrmTestForm,%1").arg(page.winId())));
}

TEST_F(HostModule, NoContainerMeansNoForm)
{
    // Starting without a page: opening an embedded form then has nowhere to go.
    ShowDLLNormalForm(qApp, nullptr, env.db(), "ACT_PY_NONE", "", host.params());
    prompts->clear();
    EXPECT_EQ(OpenEmbeddedForm(formClass<TfrmTestForm>(), nullptr, "", ""), nullptr);
    ASSERT_EQ(prompts->entries.size(), 1);
    EXPECT_EQ(prompts->entries[0].text, QStringLiteral("找不到存放窗口的面板"));
}

TEST_F(HostModule, CloseByHandleAndCloseAll)
{
    MessageSink sink;
    start();
    QWidget page2;
    TBaseDLLForm *a = OpenEmbeddedForm(formClass<TfrmTestForm>(), &page, "", "");
    TBaseDLLForm *b = OpenEmbeddedForm(formClass<TfrmOtherForm>(), &page2, "", "");
    QPointer<TBaseDLLForm> pa(a), pb(b);
    // A form's window id closes that form alone.
    OperateDllNormalForm(uintptr_t(b->winId()), 2, "");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pb.isNull());
    EXPECT_FALSE(pa.isNull());
    EXPECT_NE(DLLDM(), nullptr);  // closing one form leaves the module started
    OperateDllNormalForm(0, 2, "");
    // Close-all frees its forms without waiting for the event loop, and it also stops the module.
    EXPECT_TRUE(pa.isNull());
    EXPECT_EQ(DLLDM(), nullptr);
    EXPECT_EQ(Module().actionForm, nullptr);
}

TEST_F(HostModule, CloseAllClosesEachFormAsTheUserWouldAndFreesEveryOne)
{
    MessageSink sink;
    start();
    TfrmClosingForm::log.clear();
    struct Setup {
        const char *key;
        const char *question;
        bool refuse;
    };
    const Setup setups[] = {
        {"plain", "", false},
        {"refusing", "", true},
        {"asking", "保存修改吗？", false},
        {"closedBefore", "", false},  // the user closed it; its deferred deletion has not run yet
    };
    QList<QPointer<TBaseDLLForm>> forms;
    std::vector<std::unique_ptr<QWidget>> pages;
    for (const Setup &c : setups) {
        pages.push_back(std::make_unique<QWidget>());
        auto *f = static_cast<TfrmClosingForm *>(
            OpenEmbeddedForm(formClass<TfrmClosingForm>(), pages.back().get(), c.key, ""));
        ASSERT_NE(f, nullptr);
        f->question = QString::fromUtf8(c.question);
        f->refuse = c.refuse;
        forms << f;
    }
    // A form the user closed drops out of LiveForms at once, before its deferred deletion. The log
    // is cleared so that its entry does not count.
    ASSERT_TRUE(forms.last()->close());
    EXPECT_EQ(LiveForms().size(), 3);  // a closed form is no longer open
    TfrmClosingForm::log.clear();

    OperateDllNormalForm(0, 2, "");
    // Last to first, each close handler once; the question took the prompt
    // service's answer (the recording service: the default button, Yes).
    EXPECT_EQ(TfrmClosingForm::log, (QStringList{"asking yes", "refusing refused", "plain"}));
    ASSERT_EQ(prompts->texts(), QStringList{QStringLiteral("保存修改吗？")});
    for (const auto &f : forms)
        EXPECT_TRUE(f.isNull());
    // Every form is freed, and each page received exactly one page-close message, the user-closed
    // form's included.
    EXPECT_TRUE(FormsNotFreed().isEmpty());
    // Each form told the host once that its page can go.
    for (const auto &page : pages)
        EXPECT_EQ(sink.messages.count(QStringLiteral("CLOSEMAINFORMACTIVEPAGE@DLL_MZPY_KTRB.so,TfrmClosingForm,%1")
                                          .arg(page->winId())),
                  1);
}

TEST_F(HostModule, ModalDialogIsReadableUntilTheCommandThatOpenedItEnds)
{
    start();
    // Answers the next choice dialog with a text, from inside its modal run.
    auto answerNext = [](const QString &text) {
        // The zero-time timer fires inside the next dialog's modal loop and answers it from there.
        QTimer::singleShot(0, [text] {
            for (TBaseDLLForm *f : LiveForms())
                if (auto *d = qobject_cast<TfrmChoiceDialog *>(f); d && d->isVisible()) {
                    d->edtChoice->setText(text);
                    d->btnOK->click();
                }
        });
    };
    QPointer<TBaseDLLForm> first, second;
    QString firstChoice, secondChoice;
    int firstResult = -1;
    bool firstAliveAfterSecondRun = false;
    // One user command run by the event loop, as a button's would be: two
    // modal dialogs in a row, the first read after the second ran.
    QEventLoop commandLoop;
    // The command runs from the event loop as a button's would, so deferred deletions wait until
    // it returns.
    QTimer::singleShot(0, [&] {
        answerNext(QStringLiteral("甲"));
        first = OpenDialogForm(formClass<TfrmChoiceDialog>(), true, "first", "", &page);
        answerNext(QStringLiteral("乙"));
        second = OpenDialogForm(formClass<TfrmChoiceDialog>(), true, "second", "", &page);
        // The first dialog must still exist after the second dialog's modal run.
        firstAliveAfterSecondRun = !first.isNull();
        if (first) {
            firstResult = first->ModalResult;
            firstChoice = static_cast<TfrmChoiceDialog *>(first.data())->edtChoice->text();
            EXPECT_TRUE(first->IsClosed());
            EXPECT_FALSE(first->isVisible());
        }
        if (second)
            secondChoice = static_cast<TfrmChoiceDialog *>(second.data())->edtChoice->text();
        // Closed dialogs are not counted as open, even though they have not been freed yet.
        EXPECT_TRUE(LiveForms().isEmpty());  // closed: neither counts as open
        commandLoop.quit();
    });
    commandLoop.exec();
    EXPECT_TRUE(firstAliveAfterSecondRun);
    EXPECT_EQ(firstResult, mrOk);
    EXPECT_EQ(firstChoice, QStringLiteral("甲"));
    EXPECT_EQ(secondChoice, QStringLiteral("乙"));
    // The command is over: both are freed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
}

TEST_F(HostModule, InputSecurityCheck)
{
    struct Case {
        const char *level;
        const char *editText;
        bool readOnlyEdit;  // the word is in the read-only box instead
        bool blocked;
    };
    // Level 1 blocks the listed words, separated by commas or spaces, and a quoted phrase counts
    // as one entry. The match ignores case. Read-only edits are not checked, and levels 0 and 2
    // block nothing.
    const Case cases[] = {
        {"1;drop,delete", "x DROP y", false, true},
        {"1;\"drop table\" truncate", "a Drop Table b", false, true},
        {"1;drop,delete", "x DROP y", true, false},
        {"0", "x DROP y", false, false},
        {"2;drop", "x DROP y", false, false},
    };
    for (const Case &c : cases) {
        HostParamsBuilder h;
        h.sysParam("XT_SQLPLUSSECURLEVEL", c.level);
        ShowDLLNormalForm(qApp, &page, env.db(), "ACT_PY_NONE", "", h.params());
        prompts->clear();
        auto *f = static_cast<TfrmTestForm *>(OpenEmbeddedForm(formClass<TfrmTestForm>(), &page, "", ""));
        (c.readOnlyEdit ? f->edtReadOnly : f->edtInput)->setText(c.editText);
        f->qryList->setSql("select 1 from dual");
        bool opened = false;
        RunGuarded([&] { f->qryList->open(); opened = true; });
        EXPECT_EQ(opened, !c.blocked) << c.level;
        if (c.blocked) {
            ASSERT_EQ(prompts->entries.size(), 1);
            EXPECT_EQ(prompts->entries[0].text, QStringLiteral("编辑框中含有非法字符"));
            // A blocked query is never opened.
            EXPECT_FALSE(f->qryList->active());
        } else {
            EXPECT_TRUE(prompts->entries.isEmpty()) << c.level;
        }
        OperateDllNormalForm(0, 2, "");
    }
}

TEST_F(HostModule, FunctionRightsByNameKindAndOrder)
{
    // Arguments are form, control, visible, enabled. The form and control names match without
    // regard to case, and a column is addressed by its field name. Of two rows for the same
    // control, the last one applies. An unknown control is ignored, and a right of TfrmOtherForm
    // does not touch this form.
    host.right("tfrmtestform", "EDTINPUT", false, true)
        .right("TfrmTestForm", "tsSecond", false, true)
        .right("TfrmTestForm", "BRXM00", true, false)     // a grid column: visible only
        .right("TfrmTestForm", "actSave", true, false)
        .right("TfrmTestForm", "edtReadOnly", true, false)
        .right("TfrmTestForm", "edtReadOnly", true, true)  // the last row wins
        .right("TfrmTestForm", "nothingLikeThis", false, false)
        .right("TfrmOtherForm", "edtReadOnly", false, false);
    start();
    auto *f = static_cast<TfrmTestForm *>(OpenEmbeddedForm(formClass<TfrmTestForm>(), &page, "", ""));
    EXPECT_TRUE(f->edtInput->isHidden());
    // A right on a tab page hides that page's tab and leaves the other tab alone.
    EXPECT_FALSE(f->tabs->isTabVisible(1));
    EXPECT_TRUE(f->tabs->isTabVisible(0));
    // The visible-only right shows the column that the constructor hid.
    EXPECT_FALSE(f->grid->isColumnHidden(1));
    EXPECT_TRUE(f->actSave->isVisible());
    // The action stays visible but is disabled.
    EXPECT_FALSE(f->actSave->isEnabled());
    EXPECT_TRUE(f->edtReadOnly->isEnabled());
    EXPECT_FALSE(f->edtReadOnly->isHidden());
}

}  // namespace

#include "test_host_module.moc"
