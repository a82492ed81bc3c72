// The CA login forms driven as a pharmacist would: the dispensing-window
// list, the PIN dialog's buttons, and the workstation's scan login that
// runs only while no CA login was made.
#include "CaFixture.h"

#include "ca/UnitCAlogin.h"
#include "common/TInputEditBDE.h"
#include "workstation/WorkstationInterfaces.h"

#include <QStandardItemModel>

using namespace catest;

namespace {
QString S(const char *utf8) { return QString::fromUtf8(utf8); }

// Answers the PIN dialogs as they come: a PIN and 确定, or 取消 for "".
struct PinAnswers {
    QStringList pins;
    QTimer timer;
    explicit PinAnswers(QStringList p) : pins(std::move(p))
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto *d = qobject_cast<mzpy::TfrmCAlogin *>(QApplication::activeModalWidget());
            // a dialog whose PIN field is empty waits for an answer (a failed
            // login clears it and stays open)
            if (!d || !d->edtCAPassword->text().isEmpty() || d->property("cancelling").toBool())
                return;
            // out of answers: cancel, so a test never waits for a person
            const QString pin = pins.isEmpty() ? QString() : pins.takeFirst();
            if (pin.isEmpty()) {
                d->setProperty("cancelling", true);
                QMetaObject::invokeMethod(d->btnCancel, "click", Qt::QueuedConnection);
            } else {
                d->edtCAPassword->setText(pin);
                QMetaObject::invokeMethod(d->btnOK, "click", Qt::QueuedConnection);
            }
        });
        timer.start();
    }
};

QStringList flags(mzpy::TfrmPY_CAlogin *f)
{
    QStringList out;
    for (int r = 0; r < f->model->rowCount(); ++r)
        out << f->model->item(r, 3)->data(Qt::UserRole).toString();
    return out;
}
}  // namespace

// Mode "1": the button says 密码验证 and opens the PIN dialog at once. A
// cancelled dialog leaves its row unchecked with the flag "0"; the form
// closes with OK after the last row passed.
TEST_F(CaTest, DispensingWindowLoginWithPins)
{
    host.sysParam(QStringLiteral("MZPY_CASFMMDL"), QStringLiteral("1"));
    startModule();
    mzpy::TfrmPY_CAlogin form;
    form.FillList();
    EXPECT_EQ(form.btnYZ->text(), S("密码验证(&E)"));
    QStringList cards;
    for (int r = 0; r < form.model->rowCount(); ++r)
        cards << form.model->item(r, 2)->text();
    cards.sort();
    EXPECT_EQ(cards, (QStringList{QStringLiteral("K1001"), QStringLiteral("K1002")}));

    PinAnswers answers({QStringLiteral("123456"), QString(), QStringLiteral("000000"), QStringLiteral("123456")});
    form.grdRY->setCurrentIndex(form.model->index(0, 0));
    form.CheckCurrentRow();  // passes, moves on to row 1
    EXPECT_EQ(flags(&form), (QStringList{QStringLiteral("1"), QStringLiteral("0")}));
    EXPECT_EQ(form.grdRY->currentIndex().row(), 1);
    form.CheckCurrentRow();  // cancelled
    EXPECT_EQ(flags(&form), (QStringList{QStringLiteral("1"), QStringLiteral("0")}));
    EXPECT_EQ(mzpy::CaStatusFlag(), QStringLiteral("0"));
    EXPECT_EQ(form.result(), 0);
    // a wrong PIN keeps the dialog open (PIN cleared); the right one passes
    form.CheckCurrentRow();
    EXPECT_EQ(flags(&form), (QStringList{QStringLiteral("1"), QStringLiteral("1")}));
    EXPECT_EQ(count(S("CA认证失败，还有4次重试机会！")), 1);
    EXPECT_EQ(form.result(), int(QDialog::Accepted));
    EXPECT_FALSE(mzpy::CaTokenOfCard(QStringLiteral("K1001")).isEmpty());
    EXPECT_FALSE(mzpy::CaTokenOfCard(QStringLiteral("K1002")).isEmpty());
}

// Mode "0": a QR login that fails (the person cancels it) opens the PIN dialog
// for the row, with the person's name in its user field.
TEST_F(CaTest, FailedQrLoginFallsBackToThePin)
{
    startModule();
    mzpy::TfrmPY_CAlogin form;
    form.FillList();
    EXPECT_EQ(form.btnYZ->text(), S("二维码验证(&E)"));
    QString shownName, shownCard;
    QTimer peek;
    peek.setInterval(10);
    QObject::connect(&peek, &QTimer::timeout, [&] {
        QWidget *w = QApplication::activeModalWidget();
        if (auto *d = qobject_cast<mzpy::TfrmCAlogin *>(w)) {
            shownName = d->edtCAUser->text();
            shownCard = d->CardNo();
        } else if (w && w->objectName() == QLatin1String("frmCAScanLogin")) {
            // nobody scans: the person gives up the QR login
            if (auto *b = w->findChild<QPushButton *>(QStringLiteral("btnCancel")))
                QMetaObject::invokeMethod(b, "click", Qt::QueuedConnection);
        }
    });
    peek.start();
    PinAnswers answers({QStringLiteral("123456")});
    form.grdRY->setCurrentIndex(form.model->index(0, 0));
    form.CheckCurrentRow();
    EXPECT_EQ(shownName, form.model->item(0, 0)->text());
    EXPECT_EQ(shownCard, form.model->item(0, 2)->text());
    EXPECT_EQ(flags(&form).value(0), QStringLiteral("1"));
}

// The workstation's scan login runs only while no CA login was made.
TEST_F(CaTest, WorkstationScansOnlyWithTheFlagUnset)
{
    startModule();
    caDict(QStringLiteral("CA_CJBM"), QStringLiteral("YWX"));
    mzpy::CaLoginFlag() = true;
    mzpy::wsif::CaScanLogin(QStringLiteral("1001"));
    EXPECT_TRUE(records(QStringLiteral("HisService")).isEmpty());
    EXPECT_TRUE(prompts->entries.isEmpty());
    EXPECT_NE(mzpy::CaManagerObject(false), nullptr);
}
