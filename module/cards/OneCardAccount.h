// The one-card account library HisKpwYkt.dll (HisKpwYkt.so in the host
// folder). It is given the module's database connection and works on it, so
// its calls run to completion on the window's thread and are never cut off.
#pragma once

#include <QString>

namespace mzpy {

// The default balance of a patient's account: the library's answer (0 =
// success, `balance` set). A missing library shows "未找到HisKpwYkt.dll..."
// and answers -1; one that cannot be loaded raises its error.
int OneCardQueryBalance(const QString &cardNo, const QString &patientId, double *balance);

// Pays `amount` from the patient's account inside the caller's transaction
// (the one outside call the transaction rule admits, by its permit). 0 =
// paid; otherwise `text` and `detail` are the library's two messages.
int OneCardPay(const QString &patientId, double amount, QString *text, QString *detail);

}  // namespace mzpy
