/*
 * Wraps two entries of the one-card account library: reading a patient's default balance and
 * paying from the account. Each function fills an OutsideCall for the window's thread and takes
 * the shared leading arguments from common(): the module's native database handle, a text form of
 * that connection, and the operator and department. It then calls the entry through
 * CallOutsideLibrary, with a lambda that casts the function pointer to the entry's signature. The
 * lambda hands back a QVariantList of the return code and its outputs, which the function unpacks.
 * Outcomes where the library did not return go through raise(), which throws.
 */
#include "OneCardAccount.h"

#include "HisDatabase.h"
#include "common/Codec.h"
#include "common/OutsideLibrary.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "host/ModuleState.h"
#include "host/TransactionRule.h"
#include "host/uDLLDM.h"

#include <QByteArray>
#include <QFile>
#include <QVariantList>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdexcept>

namespace mzpy {

namespace {

const QString kLibrary = QStringLiteral("HisKpwYkt.dll");

// The nine arguments both calls begin with, as the library takes them.
struct Common {
    void *window = nullptr;
    void *connection = nullptr;
    QByteArray connectionText;
    double operatorId = 0, departmentId = 0;
};

Common common()
{
    Common c;
    c.connection = Db().nativeHandle();
    // the connection as text: the database file, or the server's database
    QString text;
    // A server connection is described by its database, host and port as libpq reports them.
    // Otherwise the handle is the embedded SQLite database, named by the path of its main file, or
    // by an empty path when SQLite reports none.
    if (const HisServerDatabase *server = HisDatabaseServer(c.connection)) {
        text = QStringLiteral("Database=%1;Host=%2;Port=%3")
                   .arg(QString::fromUtf8(PQdb(server->conn)), QString::fromUtf8(PQhost(server->conn)),
                        QString::fromUtf8(PQport(server->conn)));
    } else {
        const char *file = sqlite3_db_filename(HisDatabaseEmbedded(c.connection), "main");
        text = QStringLiteral("Database=") + QString::fromUtf8(file ? file : "");
    }
    // The library takes narrow text, so the description is handed over GBK-encoded.
    c.connectionText = toGbk(text);
    c.operatorId = Session().operatorId;
    c.departmentId = Session().departmentId;
    return c;
}

// Decodes a fixed library buffer up to its first NUL. For example, a 256-byte buffer holding "OK"
// followed by zeros yields "OK"; a buffer with no NUL is decoded whole.
QString text(const QByteArray &bytes)
{
    return fromGbk(bytes.left(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0')));
}

// Errors a caller cannot go on from: the library is there but unusable.
[[noreturn]] void raise(const OutsideResult &r)
{
    // An unloadable library gets the fixed copy-the-file message; every other outcome throws the
    // result's own error text.
    if (r.outcome == OutsideOutcome::LoadError)
        throw std::runtime_error(QStringLiteral("不能加载HisKpwYkt.dll请拷贝该文件到应用程序目录下！").toStdString());
    throw std::runtime_error(r.errorText.toStdString());
}

}  // namespace

int OneCardQueryBalance(const QString &cardNo, const QString &patientId, double *balance)
{
    *balance = 0;
    OutsideCall call;
    call.library = kLibrary;
    call.entry = "His_mst_querydefaultbalanc";
    call.party = QStringLiteral("一卡通余额");
    call.thread = OutsideThread::Window;  // given the connection: runs to completion
    const Common c = common();
    const QByteArray card = toGbk(cardNo);
    const double patient = patientId.toDouble();
    const OutsideResult r = CallOutsideLibrary(call, [c, card, patient](QFunctionPointer f) {
        using Fn = int (*)(const char *, const char *, const char *, unsigned char, intptr_t, void *, const char *, double,
                           double, const char *, double, double *, double *, char *, int, char *, int);
        // out8 receives an output that is not passed back; only the code and the balance leave the
        // lambda.
        double out8 = 0, value = 0;
        // The buffers are 256 bytes but announced as 255, which keeps a final NUL that text() can
        // stop at.
        QByteArray b1(256, '\0'), b2(256, '\0');
        const int code = reinterpret_cast<Fn>(f)("", "", "", 0, reinterpret_cast<intptr_t>(c.window), c.connection,
                                                 c.connectionText.constData(), c.operatorId, c.departmentId,
                                                 card.constData(), patient, &out8, &value, b1.data(), 255, b2.data(), 255);
        return QVariant(QVariantList{code, value});
    });
    // Only a missing entry whose library file is also absent is answered with the prompt and -1. A
    // missing entry while the file exists falls through to raise().
    if (r.outcome == OutsideOutcome::Missing && !QFile::exists(OutsideLibraryPath(kLibrary))) {
        ShowInfo(QStringLiteral("未找到HisKpwYkt.dll请拷贝该文件到应用程序目录下！"));
        return -1;
    }
    if (!r.returned())
        raise(r);
    const QVariantList v = r.value.toList();
    // The balance is taken only on code 0; any other code leaves the 0 set above.
    if (v.value(0).toInt() == 0)
        *balance = v.value(1).toDouble();
    return v.value(0).toInt();
}

int OneCardPay(const QString &patientId, double amount, QString *message, QString *detail)
{
    OutsideCall call;
    call.library = kLibrary;
    call.entry = "His_mst_pay";
    call.party = kOneCardPaymentParty;
    call.thread = OutsideThread::Window;
    const Common c = common();
    const double patient = patientId.toDouble();
    const OutsideResult r = CallOutsideLibrary(call, [c, patient, amount](QFunctionPointer f) {
        using Fn = int (*)(const char *, const char *, const char *, unsigned char, intptr_t, void *, const char *, double,
                           double, const char *, double, double, const char *, char *, int, char *, int, char *, int);
        QByteArray b(256, '\0'), m1(256, '\0'), m2(256, '\0');
        const int code = reinterpret_cast<Fn>(f)("", "", "", 0, reinterpret_cast<intptr_t>(c.window), c.connection,
                                                 c.connectionText.constData(), c.operatorId, c.departmentId, nullptr,
                                                 patient, amount, nullptr, b.data(), 255, m1.data(), 255, m2.data(), 255);
        return QVariant(QVariantList{code, m1, m2});
    });
    // Unlike the balance query, a missing library here throws instead of answering -1.
    if (!r.returned()) {
        if (r.outcome == OutsideOutcome::Missing)
            throw std::runtime_error(QStringLiteral("不能加载HisKpwYkt.dll请拷贝该文件到应用程序目录下！").toStdString());
        raise(r);
    }
    // Position 1 (m1) becomes `detail` and position 2 (m2) becomes `message`.
    const QVariantList v = r.value.toList();
    *detail = text(v.value(1).toByteArray());
    *message = text(v.value(2).toByteArray());
    return v.value(0).toInt();
}

}  // namespace mzpy
