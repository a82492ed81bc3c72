/*
 * Keeps the state behind the write-transaction rule: the installed handler and a count of live
 * payment permits. Each check asks the data module's connection whether a transaction is open.
 * ruleBroken writes the log line, then calls the handler if one is set. EndCommandTransaction also
 * rolls back before reporting.
 */
#include "TransactionRule.h"

#include "uDLLDM.h"
#include "common/Log.h"

namespace mzpy {

namespace {

TransactionRuleHandler &handler()
{
    static TransactionRuleHandler h;
    return h;
}

void ruleBroken(const QString &what)
{
    WriteLog(QStringLiteral("事务规则: ") + what);
    if (handler())
        handler()(what);
}

}  // namespace

bool WriteTransactionOpen()
{
    TDLLDM *dm = DLLDM();
    return dm && dm->attached() && dm->connection().inTransaction();
}

void CheckNoWriteTransaction(const QString &where)
{
    if (WriteTransactionOpen())
        ruleBroken(where + QStringLiteral(" 开始时写事务未结束"));
}

namespace {
// A count rather than a flag, so nested permits work: with two alive, destroying one still leaves
// payment admitted.
int g_paymentPermits = 0;
}  // namespace

OneCardPaymentPermit::OneCardPaymentPermit() { ++g_paymentPermits; }
OneCardPaymentPermit::~OneCardPaymentPermit() { --g_paymentPermits; }

void EnterOutsideCall(const QString &party)
{
    if (g_paymentPermits > 0 && party == kOneCardPaymentParty)
        return;
    CheckNoWriteTransaction(QStringLiteral("外部调用 ") + party);
}

bool EndCommandTransaction(const QString &command)
{
    if (!WriteTransactionOpen())
        return false;
    // A failing rollback is swallowed so the broken rule is still reported and true still
    // returned.
    try {
        DLLDM()->connection().rollback();
    } catch (const std::exception &) {
    }
    ruleBroken(QStringLiteral("命令 ") + command + QStringLiteral(" 结束时写事务未结束，已回滚"));
    return true;
}

TransactionRuleHandler setTransactionRuleHandler(TransactionRuleHandler h)
{
    TransactionRuleHandler previous = std::move(handler());
    handler() = std::move(h);
    return previous;
}

}  // namespace mzpy
