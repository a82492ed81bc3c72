// The one-card account library HisKpwYkt: the balance from SF_BRZHXX and
// payments through SP_SF_YKTZF0, both on the connection the module gives it
// (so a payment is part of the module's open transaction). Texts are
// NUL-terminated GBK. standins/HisKpwYkt.ini: mode (refuse: every payment is
// refused with refuse_text; error: answers 99), delay_ms (capped at 10 s; a
// library given the connection is never cut off, so it must end by itself).
#include "../cardkit/StandinKit.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QStringEncoder>
#include <cstring>
#include "HostDb.h"

namespace {

const QString kName = QStringLiteral("HisKpwYkt");

QString gbk(const char *text)
{
    return text ? QStringDecoder("GBK").decode(QByteArray(text)) : QString();
}

// Copies the GBK form of the text, cut to capacity − 1 bytes, then a NUL. A buffer of capacity 10
// gets at most 9 text bytes. A null buffer or a capacity of 0 or less is left untouched.
void put(char *buffer, int capacity, const QString &text)
{
    if (!buffer || capacity <= 0)
        return;
    const QByteArray bytes = QByteArray(QStringEncoder("GBK").encode(text)).left(capacity - 1);
    memcpy(buffer, bytes.constData(), size_t(bytes.size()));
    buffer[bytes.size()] = '\0';
}

// Returns the query's single value as text, or an empty string when it is null. The second bind is
// added only when the SQL has more than one '?', so "... where BRID00 = ?" gets just the patient,
// while the card check binds card and patient.
QString one(standin::HostDb &db, const char *sql, const QString &a, const QString &b = QString())
{
    QVariantList binds{a};
    if (QByteArray(sql).count('?') > 1)
        binds << b;
    const QVariant v = db.value(QString::fromUtf8(sql), binds);
    return v.isNull() ? QString() : v.toString();
}

// Applies the configured delay before any output is written. delay_ms=30000 sleeps 10000. Mode
// hang then adds another 10 s.
QHash<QString, QString> behaviour(const QString &host)
{
    const QHash<QString, QString> ini = standin::readSettings(host, kName);
    standin::sleepMs(qMin<qint64>(standin::msSetting(ini, "delay_ms", 0), 10000));
    if (ini.value(QStringLiteral("mode")) == QLatin1String("hang"))
        standin::sleepMs(10000);
    return ini;
}

}  // namespace

// Answers 0 with the balance only when the card belongs to the patient and the patient's SF_BRZHXX
// row has YBSBK0 = '1'. It answers 2 for a card mismatch, 3 for no account and 99 in mode error.
extern "C" __attribute__((visibility("default"))) int His_mst_querydefaultbalanc(
    const char *, const char *, const char *, unsigned char, intptr_t, void *connection, const char *connectionText,
    double operatorId, double departmentId, const char *card, double patientId, double *out8, double *balance, char *text1,
    int capacity1, char *text2, int capacity2)
{
    const QString host = standin::libraryHostDir(reinterpret_cast<const void *>(&His_mst_querydefaultbalanc));
    // The patient id arrives as a double and is truncated for binding: 12345.0 becomes "12345".
    const QString patient = QString::number(qint64(patientId));
    standin::CallRecord record(host, kName, QStringLiteral("His_mst_querydefaultbalanc"),
                               {{QStringLiteral("card"), gbk(card)}, {QStringLiteral("patient"), patient},
                                {QStringLiteral("connection"), gbk(connectionText)}, {QStringLiteral("operator"), operatorId},
                                {QStringLiteral("department"), departmentId}});
    const QHash<QString, QString> ini = behaviour(host);
    // The same message goes to both text buffers. The recorded balance is whatever has been
    // written by then, which is 0 on every failing path.
    auto answer = [&](int code, const QString &message) {
        put(text1, capacity1, message);
        put(text2, capacity2, message);
        record.returned({{QStringLiteral("result"), code}, {QStringLiteral("balance"), balance ? *balance : 0},
                         {QStringLiteral("message"), message}});
        return code;
    };
    // Outputs are zeroed first, so every early return leaves a balance of 0.
    if (out8)
        *out8 = 0;
    if (balance)
        *balance = 0;
    if (ini.value(QStringLiteral("mode")) == QLatin1String("error"))
        return answer(99, QStringLiteral("一卡通服务不可用"));
    standin::HostDb db(connection);  // the embedded engine's or the server's
    // A count of 0 answers 2. Because one() returns empty text on a null value and empty text
    // reads as 0, a null result is also treated as a mismatch.
    if (one(db, "select count(*) from IC_YHXX00 where ICKH00 = ? and BRID00 = ?", gbk(card), patient).toInt() == 0)
        return answer(2, QStringLiteral("卡号与病人不符"));
    // coalesce turns a null flag into '0'. A patient with no SF_BRZHXX row gives empty text. Both
    // differ from "1" and answer 3.
    if (one(db, "select coalesce(YBSBK0, '0') from SF_BRZHXX where BRID00 = ?", patient) != QLatin1String("1"))
        return answer(3, QStringLiteral("病人没有一卡通账户"));
    if (balance)
        *balance = one(db, "select coalesce(ZHYE00, 0) from SF_BRZHXX where BRID00 = ?", patient).toDouble();
    return answer(0, QString());
}

// Refuse and error modes answer before the database is touched. Otherwise the payment succeeds
// only when SP_SF_YKTZF0 reports PZXCGBZ = "1", and code 9 carries the procedure's reason or the
// database error.
extern "C" __attribute__((visibility("default"))) int His_mst_pay(
    const char *, const char *, const char *, unsigned char, intptr_t, void *connection, const char *connectionText,
    double operatorId, double departmentId, const char *card, double patientId, double amount, const char *, char *text,
    int capacity, char *message1, int capacity1, char *message2, int capacity2)
{
    const QString host = standin::libraryHostDir(reinterpret_cast<const void *>(&His_mst_pay));
    const QString patient = QString::number(qint64(patientId));
    standin::CallRecord record(host, kName, QStringLiteral("His_mst_pay"),
                               {{QStringLiteral("patient"), patient}, {QStringLiteral("amount"), amount},
                                {QStringLiteral("connection"), gbk(connectionText)}});
    const QHash<QString, QString> ini = behaviour(host);
    // text is always cleared, message1 gets the short detail and message2 the reason shown for the
    // outcome.
    auto answer = [&](int code, const QString &detail, const QString &reason) {
        put(text, capacity, QString());
        put(message1, capacity1, detail);
        put(message2, capacity2, reason);
        record.returned({{QStringLiteral("result"), code}, {QStringLiteral("reason"), reason}});
        return code;
    };
    if (ini.value(QStringLiteral("mode")) == QLatin1String("refuse"))
        return answer(9, QStringLiteral("一卡通拒绝支付"), ini.value(QStringLiteral("refuse_text"), QStringLiteral("支付被拒绝")));
    if (ini.value(QStringLiteral("mode")) == QLatin1String("error"))
        return answer(99, QStringLiteral("一卡通服务不可用"), QStringLiteral("一卡通服务不可用"));
    // The amount is sent with four decimals (12.5 becomes "12.5000"). Operator and department are
    // truncated to whole numbers.
    QJsonObject in{{QStringLiteral("PBRID00"), patient}, {QStringLiteral("PICKH00"), gbk(card)},
                   {QStringLiteral("PJE0000"), QString::number(amount, 'f', 4)},
                   {QStringLiteral("PCZY000"), QString::number(qint64(operatorId))},
                   {QStringLiteral("PCZYKS0"), QString::number(qint64(departmentId))}};
    standin::HostDb db(connection);  // the embedded engine's or the server's
    QString flag, reason;
    standin::DbRows rows;
    const QString json = QString::fromUtf8(QJsonDocument(in).toJson(QJsonDocument::Compact));
    // the server's procedures take json; the embedded ones read the text
    if (db.run(db.isServer() ? QStringLiteral("select SP_SF_YKTZF0(?1::json)") : QStringLiteral("select SP_SF_YKTZF0(?1)"),
               {json}, &rows)
        && !rows.rows.isEmpty()) {
        // The first column of the first row is read as JSON and its "out" object is taken.
        // Unparseable text yields an empty object, so flag stays empty and the call answers 9 with
        // an empty reason.
        const QJsonObject out = QJsonDocument::fromJson(rows.rows.first().value(0).toString().toUtf8())
                                    .object()
                                    .value(QStringLiteral("out"))
                                    .toObject();
        flag = out.value(QStringLiteral("PZXCGBZ")).toString();
        reason = out.value(QStringLiteral("PTSXX00")).toString();
    } else {
        // A failed statement or an empty result keeps flag empty, so the database error becomes
        // the reason for code 9.
        reason = db.error();
    }
    // Only the exact text "1" counts as paid; "0", "true" or a missing key all answer 9.
    if (flag != QLatin1String("1"))
        return answer(9, QStringLiteral("一卡通支付失败"), reason);
    return answer(0, QString(), QString());
}
