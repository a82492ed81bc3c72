// The embedded database has one write lock for the whole file: a write
// transaction left open, or held while a box waits for the pharmacist or an
// outside party is slow to answer, stops every other station of the pharmacy.
// So no user command, timer tick or scan ends with a write transaction open,
// and no prompt, input box, dialog or outside call starts while one is open.
//
// The rule is checked where it can break: the prompt service, the modal
// dialogs and the outside-call entry check it on entry, the command guard
// when a command ends (and rolls back what it finds). A broken rule is
// logged; tests install a handler that fails the test.
#pragma once

#include <QString>
#include <functional>

namespace mzpy {

// Whether the module connection holds an open (write) transaction.
bool WriteTransactionOpen();

// Reports a broken rule when a write transaction is open: `where` names the
// prompt, dialog or outside call about to start.
void CheckNoWriteTransaction(const QString &where);

// Every call to an outside party (library, program, HTTP service) starts here.
void EnterOutsideCall(const QString &party);

// The one outside call admitted while a write transaction is open: the
// one-card payment of the decoction fee. The account library works through
// the module's own connection and its payment is part of the fee's
// transaction (a refused payment rolls the fee back), so it must run inside
// it. Only the party named kOneCardPaymentParty gets in, and only while a
// permit lives; every other call still breaks the rule.
inline const QString kOneCardPaymentParty = QStringLiteral("一卡通支付");
class OneCardPaymentPermit {
public:
    OneCardPaymentPermit();
    ~OneCardPaymentPermit();
    OneCardPaymentPermit(const OneCardPaymentPermit &) = delete;
    OneCardPaymentPermit &operator=(const OneCardPaymentPermit &) = delete;
};

// Ends what a command left open: a transaction still open when the command
// returns is rolled back and reported. True when something was rolled back.
bool EndCommandTransaction(const QString &command);

// What a broken rule does besides the log line: nothing by default; tests
// fail. Returns the previous handler.
using TransactionRuleHandler = std::function<void(const QString &what)>;
TransactionRuleHandler setTransactionRuleHandler(TransactionRuleHandler handler);

}  // namespace mzpy
