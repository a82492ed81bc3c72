// The decoction fee on the query list of the herbal pharmacy, with the card
// read through the real reader library and the fee paid through the real
// one-card account library on the module's connection: booking, payment and
// stock deduction stand or fall together.
#include "WorkstationFixture.h"

#include "common/OutsideLibrary.h"
#include "host/ModuleState.h"
#include "host/TransactionRule.h"
#include "workstation/UnitPY_ZYDJS.h"

#include <QAction>
#include <QSpinBox>

using namespace mzpy;
using namespace wstest;

class WsDecoctionFee : public WorkstationTest {
protected:
    TfrmPY_MZPYXT *openHerbal()
    {
        // Links both the card-reader and the one-card account libraries into the host folder
        // before the form opens.
        for (const char *lib : {"ICK_DLL.so", "HisKpwYkt.so"})
            QFile::link(qEnvironmentVariable("MZPY_BIN_DIR") + QLatin1Char('/') + QLatin1String(lib),
                        env->hostDir() + QLatin1String(lib));
        host.department(102, QStringLiteral("门诊中药房"))
            .loginSetting(QStringLiteral("ICK"), QStringLiteral("COM"), QStringLiteral("1"))
            .loginSetting(QStringLiteral("ICK"), QStringLiteral("BRKL"), QStringLiteral("SLE4442"))
            .loginSetting(QStringLiteral("ICK"), QStringLiteral("CWXSFS"), QStringLiteral("0"));
        TfrmPY_MZPYXT *f = open(QStringLiteral("5"), QStringLiteral("6"));
        if (f)
            f->cmbRQLX->setCurrentIndex(1);  // by queue date
        return f;
    }
    void readCard(TfrmPY_MZPYXT *f, int patient)
    {
        env->writeFile(QStringLiteral("standins/ICK_DLL.ini"),
                       QStringLiteral("card_type=SLE4442\ncard_data1=C%1\ncard_data2=N%1\n").arg(patient).toLatin1());
        f->btnDK->click();
        // A fatal assertion here returns only from this helper; the caller's next lines still run.
        ASSERT_EQ(f->cardPatient, patient) << prompts->texts().join("|").toStdString();
    }
    // Runs a fee command on prescription nn; the dose dialog (charges only)
    // is answered with OK, or cancelled when `cancel`.
    void fee(TfrmPY_MZPYXT *f, int nn, const QString &operation, bool cancel = false, bool dialog = true)
    {
        f->selectRow(f->grdCX, rowOf(f->mdlCX, nn));
        prompts->queueAnswer(mrYes);
        // The dose dialog is answered only for a charge, and not when the caller says it will not
        // appear, as in the repeated charge.
        if (operation == QLatin1String("1") && dialog)
            whenShown<TfrmPY_ZYDJS>([cancel](TfrmPY_ZYDJS *d) { (cancel ? d->btnCancel : d->btnOK)->click(); });
        (operation == QLatin1String("1") ? f->herbalActions[0] : f->herbalActions[1])->trigger();
    }
    // A null DJSFZT reads as '0', the state the failed cases expect.
    QString feeState(int nn) { return scalar("select ifnull(DJSFZT,'0') from YF_MZCF00 where CFLSH0='" + serial(nn) + "'"); }
    double balance(int patient) { return scalar(QStringLiteral("select ZHYE00 from SF_BRZHXX where BRID00=%1").arg(patient)).toDouble(); }
    // Counts one-card payment ledger rows; callers compare the count before and after a charge.
    int ledger() { return scalar(QStringLiteral("select count(*) from SF_YKTZF0")).toInt(); }
    int deductions(int nn) { return scalar("select count(*) from YF_KJJL00 where CFLSH0='" + serial(nn) + "'").toInt(); }
    bool shown(const char *text) const
    {
        for (const auto &e : prompts->entries)
            if (e.text.contains(QString::fromUtf8(text)) || e.detail.contains(QString::fromUtf8(text)))
                return true;
        return false;
    }
};

TEST_F(WsDecoctionFee, ChargedAndPaidFromTheCardOrNotAtAll)
{
    const struct {
        const char *name;
        int nn, patient;
        const char *setup;     // SQL before the read, statements separated by "|"
        const char *account;   // HisKpwYkt.ini
        bool cancel;
        const char *state;     // DJSFZT after
        double balanceAfter;
        int paid;              // ledger rows added
        const char *prompt;    // shown (text or detail), "" = none
    } cases[] = {
        {"paid from the card", 26, 100005, "", "", false, "1", 75.0, 1, ""},
        {"charged twice", 26, 100005, "", "", false, "1", 75.0, 0, "已收费，不需该操作"},
        {"balance too low: booked, not paid", 25, 100003, "", "", false, "1", 19.99, 0, ""},
        {"20.00 against 19.99995", 25, 100003, "update SF_BRZHXX set ZHYE00=19.99995 where BRID00=100003|"
                                               "update YF_MZCF00 set ZYTS00=4 where CFLSH0='1000000000000025'",
         "", false, "1", 0.0, 1, ""},
        {"payment refused", 26, 100005, "", "mode=refuse\nrefuse_text=账户已冻结\n", false, "0", 100.0, 0, "账户已冻结"},
        {"deduction fails", 26, 100005,
         "create trigger KJ_FAIL before insert on YF_KJJL00 begin select raise(abort, '库存不足'); end", "", false, "0", 100.0, 0,
         "提示："},
        {"dose dialog cancelled", 26, 100005, "", "", true, "0", 100.0, 0, ""},
    };
    TfrmPY_MZPYXT *f = nullptr;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The repeated charge runs on the form and data left by the case before it, so it skips
        // the reset and the reopen.
        const bool again = QByteArray(c.name) == "charged twice";  // on the case before
        if (f && !again) {
            // TearDown() then SetUp() gives each other case a fresh database; the first case uses
            // the one the fixture already built.
            TearDown();  // a fresh hospital for each case
            SetUp();
        }
        // Each "|"-separated statement runs before the read, e.g. the trigger that makes every
        // stock-deduction insert abort.
        for (const QString &sql : QString::fromUtf8(c.setup).split(QLatin1Char('|'), Qt::SkipEmptyParts))
            env->exec(sql);
        // The account file is rewritten for every case; only the refused case puts a mode in it.
        env->writeFile(QStringLiteral("standins/HisKpwYkt.ini"), c.account);
        if (!again)
            f = openHerbal();
        ASSERT_TRUE(f);
        readCard(f, c.patient);
        prompts->clear();
        const int before = ledger();
        // Worked numbers: paying from the card takes 100.0 to 75.0; 19.99 stays put with the
        // charge booked unpaid; 19.99995 pays in the 20.00 case and ends within 0.00001 of 0.0.
        fee(f, c.nn, QStringLiteral("1"), c.cancel, !again);
        EXPECT_EQ(feeState(c.nn), QString::fromLatin1(c.state));
        EXPECT_NEAR(balance(c.patient), c.balanceAfter, 0.00001);
        EXPECT_EQ(ledger() - before, c.paid);
        // Stock is deducted exactly when the charge stands, so a failed payment or deduction
        // leaves neither.
        EXPECT_EQ(deductions(c.nn) > 0, QByteArray(c.state) == "1");
        if (*c.prompt) {
            EXPECT_TRUE(shown(c.prompt)) << prompts->texts().join("|").toStdString();
        }
        // cardBalance is only compared when a payment went through.
        if (c.paid) {
            EXPECT_NEAR(f->cardBalance, c.balanceAfter, 0.0001);
        }
        EXPECT_FALSE(Db().inTransaction());
    }
}

TEST_F(WsDecoctionFee, RefundsOnlyWhatIsNotSettled)
{
    TfrmPY_MZPYXT *f = openHerbal();
    ASSERT_TRUE(f);
    // charged, unsettled: refunded
    readCard(f, 100007);
    fee(f, 28, QStringLiteral("2"));
    EXPECT_EQ(feeState(28), "2");
    // paid from the card: the procedure refuses, and says so
    readCard(f, 100005);
    fee(f, 26, QStringLiteral("1"));
    // The refund below needs this charge to have been paid first.
    ASSERT_EQ(feeState(26), "1") << prompts->texts().join("|").toStdString();
    prompts->clear();
    fee(f, 26, QStringLiteral("2"));
    EXPECT_EQ(feeState(26), "1");
    EXPECT_TRUE(shown("提示：代煎费用已结算")) << prompts->texts().join("|").toStdString();
    // with the settlement checked first, the refund is turned away before
    host.sysParam(QStringLiteral("MZPY_SFCXFPTDJF"), QStringLiteral("1"));
    // The form is already open, so the new parameter is copied into the running module's host
    // parameters by hand.
    Module().hostParams = host.params();
    prompts->clear();
    fee(f, 26, QStringLiteral("2"));
    EXPECT_TRUE(shown("代煎费用已结算，如需退费，请至收费处冲销发票后操作")) << prompts->texts().join("|").toStdString();
    // another patient's row
    prompts->clear();
    // The row belongs to 100005; with another card patient, the refund is refused before any other
    // box.
    f->cardPatient = 100001;
    fee(f, 26, QStringLiteral("2"));
    EXPECT_EQ(prompts->texts(), QStringList{QStringLiteral("请读卡再操作！")});
}

TEST_F(WsDecoctionFee, PermitAdmitsThePaymentAndNoOtherCall)
{
    TfrmPY_MZPYXT *f = openHerbal();
    ASSERT_TRUE(f);
    QStringList broken;
    const auto previous = setTransactionRuleHandler([&](const QString &what) { broken << what; });
    // An update that changes nothing still opens a write transaction, which the next line
    // requires.
    Db().execute(QStringLiteral("update XT_XTCS00 set VALUE0=VALUE0 where NAME00='IC_BBH'"));
    ASSERT_TRUE(Db().inTransaction());
    {
        // The permit lasts for this scope only: the payment party passes, and a different party
        // name is still reported.
        OneCardPaymentPermit permit;
        EnterOutsideCall(kOneCardPaymentParty);
        EXPECT_TRUE(broken.isEmpty()) << broken.join("|").toStdString();
        EnterOutsideCall(QStringLiteral("一卡通余额"));
        EXPECT_EQ(broken.size(), 1);
    }
    // Outside the scope, the same payment-party call is reported again.
    EnterOutsideCall(kOneCardPaymentParty);
    EXPECT_EQ(broken.size(), 2);
    // Rolls back the open transaction and restores the previous handler.
    Db().rollback();
    setTransactionRuleHandler(previous);
}
