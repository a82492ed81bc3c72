// What the base form does to a function form's own controls: the input
// security check before a query opens, and the grid colours of the
// preparation pass.
#include "HostParamsBuilder.h"
#include "TestEnv.h"

#include "DLL_MZPY_KTRB.h"
#include "common/Env.h"
#include "common/Prompts.h"
#include "host/uBaseDLLForm.h"
#include "host/uDLLDM.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace mzpy;

// A form with the kinds of input a query form has: dates, a number, a combo
// the user may type into, a plain edit; and grids that chose their colours
// (or their alternation) or left both to the pass.
class TfrmPreparedForm : public TBaseDLLForm {
    Q_OBJECT
public:
    TfrmPreparedForm()
    {
        auto *layout = new QVBoxLayout(pnlBaseFormContainer);
        dtpStart = new QDateEdit(pnlBaseFormContainer);
        dtpStart->setObjectName(QStringLiteral("dtpStart"));
        dtpStart->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        dtpStart->setDate(QDate(2024, 3, 5));
        spnDays = new QSpinBox(pnlBaseFormContainer);
        spnDays->setObjectName(QStringLiteral("spnDays"));
        spnDays->setRange(-30, 30);
        spnDays->setValue(-7);
        cmbKind = new QComboBox(pnlBaseFormContainer);
        cmbKind->setObjectName(QStringLiteral("cmbKind"));
        cmbKind->setEditable(true);
        cmbKind->addItems({QStringLiteral("0-全部"), QStringLiteral("1-西药")});
        edtInput = new QLineEdit(pnlBaseFormContainer);
        edtInput->setObjectName(QStringLiteral("edtInput"));
        qryList = new TQuery(this, QStringLiteral("qryList"));

        // Own colours, as the workstation's four lists have them.
        grdOwn = new QTableView(pnlBaseFormContainer);
        grdOwn->setObjectName(QStringLiteral("grdOwn"));
        grdOwn->setAlternatingRowColors(true);
        QPalette p = grdOwn->palette();
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::AlternateBase, QColor(218, 244, 204));
        grdOwn->setPalette(p);
        // No row style of its own: the general one.
        grdPlain = new QTableView(pnlBaseFormContainer);
        grdPlain->setObjectName(QStringLiteral("grdPlain"));
        // Its own style is none: no alternation (the workstation's detail list).
        grdNone = new QTableView(pnlBaseFormContainer);
        grdNone->setObjectName(QStringLiteral("grdNone"));
        grdNone->setProperty("customRowStyle", true);
        // Alternating rows in whatever colours the system gives.
        grdGeneral = new QTableView(pnlBaseFormContainer);
        grdGeneral->setObjectName(QStringLiteral("grdGeneral"));
        grdGeneral->setAlternatingRowColors(true);
        for (QWidget *w : std::initializer_list<QWidget *>{dtpStart, spnDays, cmbKind, edtInput, grdOwn, grdPlain, grdNone, grdGeneral})
            layout->addWidget(w);
    }
    QDateEdit *dtpStart;
    QSpinBox *spnDays;
    QComboBox *cmbKind;
    QLineEdit *edtInput;
    TQuery *qryList;
    QTableView *grdOwn, *grdPlain, *grdNone, *grdGeneral;
};

namespace {

class FormPreparation : public ::testing::Test {
protected:
    void SetUp() override
    {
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
    TfrmPreparedForm *open()
    {
        ShowDLLNormalForm(qApp, &page, env.db(), "ACT_PY_NONE", "", host.params());
        prompts->clear();
        return static_cast<TfrmPreparedForm *>(OpenEmbeddedForm(formClass<TfrmPreparedForm>(), &page, "", ""));
    }

    TestEnv env{false};
    HostParamsBuilder host;
    std::shared_ptr<RecordingPromptService> prompts;
    QWidget page;
};

// The check is about what the user typed into the form's own edits; the
// editors inside date, number and combo boxes only show a value ("2024-03-05",
// "-7") and must not stop every query (the refresh timer's included).
TEST_F(FormPreparation, SecurityCheckReadsOnlyTheFormsOwnEdits)
{
    host.sysParam("XT_SQLPLUSSECURLEVEL", "1;-");
    TfrmPreparedForm *f = open();
    ASSERT_NE(f, nullptr);
    const QLineEdit *dateEditor = f->dtpStart->findChild<QLineEdit *>();
    ASSERT_NE(dateEditor, nullptr);
    ASSERT_TRUE(dateEditor->text().contains('-'));  // the word really stands in the date
    ASSERT_TRUE(f->spnDays->text().contains('-'));
    ASSERT_TRUE(f->cmbKind->currentText().contains('-'));

    const struct {
        const char *edtInput;
        bool opens;
    } cases[] = {
        {"", true},        // only the date, the number and the combo hold "-"
        {"a-b", false},    // the plain edit still fails
        {"ab", true},
    };
    for (const auto &c : cases) {
        f->edtInput->setText(QString::fromUtf8(c.edtInput));
        f->qryList->close();
        f->qryList->setSql("select 1 from dual");
        prompts->clear();
        bool opened = false;
        RunGuarded([&] {
            f->qryList->open();
            opened = true;
        });
        EXPECT_EQ(opened, c.opens) << c.edtInput;
        EXPECT_EQ(f->qryList->active(), c.opens) << c.edtInput;
        if (c.opens) {
            EXPECT_TRUE(prompts->entries.isEmpty()) << c.edtInput;
        } else {
            ASSERT_EQ(prompts->entries.size(), 1);
            EXPECT_EQ(prompts->entries[0].text, QStringLiteral("编辑框中含有非法字符"));
        }
    }
}

// A grid without a row style of its own alternates the general colours; a
// form's own style stands, its colours and whether rows alternate.
TEST_F(FormPreparation, GridsKeepTheColoursTheirFormChose)
{
    // Colours as the platform stores them (BGR): single red, double blue.
    host.sysParam("XT_CXGRIDSINGLECOLOR", "255").sysParam("XT_CXGRIDDOUBLECOLOR", "16711680");
    TfrmPreparedForm *f = open();
    ASSERT_NE(f, nullptr);
    const QColor red(255, 0, 0), blue(0, 0, 255), white(Qt::white), green(218, 244, 204);
    const struct {
        QTableView *grid;
        bool alternates;
        QColor base, alternate;
    } cases[] = {
        {f->grdOwn, true, white, green},
        {f->grdPlain, true, blue, red},
        {f->grdGeneral, true, blue, red},
    };
    EXPECT_FALSE(f->grdNone->alternatingRowColors());
    EXPECT_NE(f->grdNone->palette().color(QPalette::Base), blue);
    for (const auto &c : cases) {
        const QString name = c.grid->objectName();
        EXPECT_EQ(c.grid->alternatingRowColors(), c.alternates) << name.toStdString();
        EXPECT_EQ(c.grid->palette().color(QPalette::Base).name().toStdString(), c.base.name().toStdString())
            << name.toStdString();
        EXPECT_EQ(c.grid->palette().color(QPalette::AlternateBase).name().toStdString(), c.alternate.name().toStdString())
            << name.toStdString();
    }
}

}  // namespace

#include "test_form_preparation.moc"
