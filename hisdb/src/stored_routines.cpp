// The hospital database's own stored procedures (SP_...) and functions
// (SF_...), registered on every connection.
//
// Procedures follow the calling convention of include/HisDatabase.h. They
// re-read the state they are about to change inside their savepoint (the
// caller's BEGIN IMMEDIATE serialises writers), so two stations reaching one
// prescription at once never both succeed. A move the state does not allow
// is a refusal: PZXCGBZ "0" with a message in PTSXX00, and nothing written.
#include "hisdb/hisdb.h"
#include "routine_support.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamWriter>
#include <cmath>
#include <sqlite3.h>

namespace hisdb {

using namespace routines;

namespace {

// ------------------------------------------------------------------ helpers
QString stateName(const QString &state)
{
    // Turns a queue state code into the label used in refusal messages. A code outside "0" to "4"
    // comes back as it stands, so a message still shows something for it. "4" is the printed form
    // of waiting to dispense, which is why the dispensing moves accept both "1" and "4".
    if (state == QLatin1String("0"))
        return QStringLiteral("待打印");
    if (state == QLatin1String("1"))
        return QStringLiteral("待配药");
    if (state == QLatin1String("4"))
        return QStringLiteral("待配药(已打印)");
    if (state == QLatin1String("2"))
        return QStringLiteral("已配药待发");
    if (state == QLatin1String("3"))
        return QStringLiteral("已发药");
    return state;
}

// Marks success and sets both message outputs to null, so a caller never reads a message left over
// from a refusal. Procedures whose registered parameters lack PXXXX00 remove that key again right
// after this call.
void succeed(Outputs &out)
{
    out.insert(QStringLiteral("PZXCGBZ"), QStringLiteral("1"));
    out.insert(QStringLiteral("PTSXX00"), QVariant());
    out.insert(QStringLiteral("PXXXX00"), QVariant());
}

// The same text goes into the short message (PTSXX00) and the detail message (PXXXX00). Callers
// return right after this, before any write, which keeps the rule that a refusal writes nothing.
void refuse(Outputs &out, const QString &message)
{
    out.insert(QStringLiteral("PZXCGBZ"), QStringLiteral("0"));
    out.insert(QStringLiteral("PTSXX00"), message);
    out.insert(QStringLiteral("PXXXX00"), message);
}

// A serial number passed as text or as a number ("PCFLSH0 number").
QString serialOf(const Inputs &in, const QString &name)
{
    // The text is trimmed before use, so " 12345 " and "12345" name the same serial.
    const QString t = in.text(name).trimmed();
    bool isNumber = false;
    const double d = t.toDouble(&isNumber);
    // Only text that parses as a number and holds an exponent (an "e" or "E") is re-rendered
    // through argText of the parsed double. Any other text, numeric or not, is returned trimmed
    // but otherwise as given.
    if (isNumber && t.contains(QLatin1Char('e'), Qt::CaseInsensitive))
        return argText(QVariant(d));
    return t;
}

double decoctionFeePerDose(const Sql &sql)
{
    bool ok = false;
    // VALUE0 is read as text and then parsed, so a stored value that is not a number fails the
    // parse instead of becoming 0.
    const double fee = sql.value("select VALUE0 from XT_XTCS00 where NAME00 = 'PY_DJFDJ0'").toString().toDouble(&ok);
    // The value falls back to 5.0 when the setting is missing, does not parse, or is zero or
    // below. For example, "8.5" gives 8.5, while "0" or "abc" gives 5.0.
    return ok && fee > 0 ? fee : 5.0;
}

// ------------------------------------------------------------------ SP_PY_MZPFYCZ
// Moves a queue entry, by POPFLAG:
//   "1" print mark: state "0" -> "1" with print date/time (dispenser :=
//       PPFR000 when given); a later state without print date gets the
//       print date and keeps its state; anything else is refused (a second
//       print station finds the entry already printed).
//   "2" dispensed: "1"/"4" -> "2", dispensed date/time, checker := PFHRBH0,
//       dispenser := operator when none is recorded, next call order.
//   "3" back to waiting: "2" -> "1", dispensed date/time and checker cleared.
//   "4" issued: "2" -> "3", issue date/time, issuer := operator, card-read
//       flag from PDKFYBZ, prescription CFZT00 "2" with its issue date.
//   "5" undo issue: "3" -> "2", issue data cleared, CFZT00 back to "1".
//   "6" dispensed and issued: "1"/"4" -> "3" with the data of "2" and "4".
// A prescription returned to the doctor (THBZ00 "1") is not issued.
void spMzpfycz(const Sql &sql, const Inputs &in, Outputs &out)
{
    // An empty or unknown flag falls through every branch to the refusal for an invalid operation
    // type at the end.
    const QString op = in.text(QStringLiteral("POPFLAG")).trimmed();
    const QString serial = serialOf(in, QStringLiteral("PCFLSH0"));
    // The empty serial is refused before any read, so an empty key never reaches the queue lookup.
    if (serial.isEmpty())
        return refuse(out, QStringLiteral("处方号不能为空"));
    // The ifnull turns a missing print date into '', so the printed test below is a plain
    // emptiness check. It also makes a null return flag count as not returned.
    const auto rows = sql.rows("select ZT0000, ifnull(DYRQ00, ''), ifnull(THBZ00, '0'), FYCKBH, PHRQ00 from YF_CFDL00 where CFLSH0 = ?",
                               {serial});
    if (rows.isEmpty())
        return refuse(out, QStringLiteral("处方[%1]不在取药队列中").arg(serial));
    // The state is read once here. The move lambda binds this same value as its guard, so every
    // update only applies while the entry is still in the state that the branch checked.
    const QString state = rows[0][0].toString();
    const bool printed = !rows[0][1].toString().isEmpty();
    const bool returned = rows[0][2].toString() == QLatin1String("1");
    const QVariant window = rows[0][3], queueDate = rows[0][4];
    const QString today = nowDate(), now = nowTime();
    // The operator, checker and dispenser come through in.integer. The dispenser is tested for
    // null further down, where null means it was not given.
    const QVariant operatorId = in.integer(QStringLiteral("PCZY000"));
    const QVariant checker = in.integer(QStringLiteral("PFHRBH0"));
    const QVariant dispenser = in.integer(QStringLiteral("PPFR000"));
    // Only a trimmed "1" marks the issue as card-read. Empty, missing or any other text stores
    // "0".
    const QString cardFlag = in.text(QStringLiteral("PDKFYBZ")).trimmed() == QLatin1String("1") ? QStringLiteral("1") : QStringLiteral("0");

    auto notAllowed = [&](const QString &what) {
        // The message names the serial, the raw state code, its label and the refused action, so a
        // station can see why it was turned away.
        refuse(out, QStringLiteral("处方[%1]当前状态为[%2]%3，不能%4").arg(serial, state, stateName(state), what));
    };
    // moves the entry from the state read above; the state guard in the
    // update makes a concurrent move visible as a refusal too
    auto move = [&](const char *update, QVariantList binds) {
        // Serial and state are appended last. Every update passed to move must therefore end in
        // "where CFLSH0 = ? and ZT0000 = ?", with its own placeholders before those two.
        binds.append(serial);
        binds.append(state);
        // A count other than 1 means another transaction moved or removed the entry after it was
        // read. That case throws a Failure instead of returning a refusal.
        if (sql.exec(update, binds) != 1)
            throw Failure{QStringLiteral("处方[%1]的状态已被其他操作改变").arg(serial)};
    };
    auto markDispensed = [&]() {
        // The call order counts per issuing window and queue date. With orders 3 and 7 already on
        // that window and day, the next is 8, and with none yet it is 1. It is computed before the
        // move because the move binds it.
        const qlonglong order =
            sql.value("select ifnull(max(JHXH00), 0) + 1 from YF_CFDL00 where FYCKBH = ? and PHRQ00 = ?", {window, queueDate}).toLongLong();
        // FHR001 always takes the given checker, even when that is null. PFR000 keeps any recorded
        // dispenser, and the operator only fills it when none is recorded.
        sql.exec("update YF_MZCF00 set FHR001 = ?, PFR000 = ifnull(PFR000, ?) where CFLSH0 = ?", {checker, operatorId, serial});
        return order;
    };
    auto markIssued = [&]() {
        // CFZT00 '2' on the prescription is the issued mark that spReturn tests, together with
        // queue state "3", to refuse a return.
        sql.exec("update YF_MZCF00 set FYR000 = ?, CFZT00 = '2', FYRQ00 = ?, FYSJ00 = ? where CFLSH0 = ?",
                 {operatorId, today, now, serial});
    };

    if (op == QLatin1String("1")) {
        // Only a fresh entry changes state on printing. The print date and time are set in the
        // same guarded update.
        if (state == QLatin1String("0")) {
            move("update YF_CFDL00 set ZT0000 = '1', DYRQ00 = ?, DYSJ00 = ? where CFLSH0 = ? and ZT0000 = ?", {today, now});
            // The dispenser is written only on this first print. A later print mark never changes
            // who dispenses.
            if (!dispenser.isNull())
                sql.exec("update YF_MZCF00 set PFR000 = ? where CFLSH0 = ?", {dispenser, serial});
        } else if (!printed) {
            // This covers an entry already past "0" that has no print date. Only the date and time
            // are added, and the state in the guard stays the same.
            move("update YF_CFDL00 set DYRQ00 = ?, DYSJ00 = ? where CFLSH0 = ? and ZT0000 = ?", {today, now});
        } else {
            // An entry already printed is refused, which is how a second print station learns
            // another one got there first.
            return refuse(out, QStringLiteral("处方[%1]已打印，当前状态为[%2]%3").arg(serial, state, stateName(state)));
        }
    } else if (op == QLatin1String("2")) {
        // An entry in "0" (not printed yet) cannot be dispensed; it must be print-marked first.
        if (state != QLatin1String("1") && state != QLatin1String("4"))
            return notAllowed(QStringLiteral("配药"));
        const qlonglong order = markDispensed();
        move("update YF_CFDL00 set ZT0000 = '2', PYRQ00 = ?, PYSJ00 = ?, JHXH00 = ? where CFLSH0 = ? and ZT0000 = ?",
             {today, now, order});
    } else if (op == QLatin1String("3")) {
        if (state != QLatin1String("2"))
            return notAllowed(QStringLiteral("撤销配药"));
        // The binds are empty because move supplies the serial and state. The call order is
        // cleared too, so a later dispense draws a new order after the current maximum.
        move("update YF_CFDL00 set ZT0000 = '1', PYRQ00 = null, PYSJ00 = null, JHXH00 = null where CFLSH0 = ? and ZT0000 = ?", {});
        // The checker is cleared but PFR000 is kept. A new dispense then keeps the recorded
        // dispenser through the ifnull in markDispensed.
        sql.exec("update YF_MZCF00 set FHR001 = null where CFLSH0 = ?", {serial});
    } else if (op == QLatin1String("4")) {
        if (state != QLatin1String("2"))
            return notAllowed(QStringLiteral("发药"));
        // The return flag is tested only after the state test. A returned entry in a state other
        // than "2" gets the state message instead.
        if (returned)
            return refuse(out, QStringLiteral("处方[%1]已退回医生，不能发药").arg(serial));
        move("update YF_CFDL00 set ZT0000 = '3', FYRQ00 = ?, FYSJ00 = ?, DKFYBZ = ? where CFLSH0 = ? and ZT0000 = ?",
             {today, now, cardFlag});
        // markIssued runs after move because move throws when the guard matches nothing. The
        // prescription row is then only stamped once the queue entry really moved.
        markIssued();
    } else if (op == QLatin1String("5")) {
        if (state != QLatin1String("3"))
            return notAllowed(QStringLiteral("撤销发药"));
        // Undoing an issue also resets DKFYBZ to '0', so a later issue records the card flag
        // afresh.
        move("update YF_CFDL00 set ZT0000 = '2', FYRQ00 = null, FYSJ00 = null, DKFYBZ = '0' where CFLSH0 = ? and ZT0000 = ?", {});
        // The prescription goes back to CFZT00 '1', the paid state that spQueueNumber also
        // requires, and its issuer and issue time are cleared.
        sql.exec("update YF_MZCF00 set FYR000 = null, CFZT00 = '1', FYRQ00 = null, FYSJ00 = null where CFLSH0 = ?", {serial});
    } else if (op == QLatin1String("6")) {
        // Dispensing and issuing together needs the same starting states as dispensing alone, and
        // the same return check as issuing alone.
        if (state != QLatin1String("1") && state != QLatin1String("4"))
            return notAllowed(QStringLiteral("配药发药"));
        if (returned)
            return refuse(out, QStringLiteral("处方[%1]已退回医生，不能发药").arg(serial));
        const qlonglong order = markDispensed();
        // One guarded update writes both the dispensing and issue stamps, with the same date and
        // time in each, so the entry goes from "1" or "4" to "3" without passing through "2".
        move("update YF_CFDL00 set ZT0000 = '3', PYRQ00 = ?, PYSJ00 = ?, JHXH00 = ?, FYRQ00 = ?, FYSJ00 = ?, DKFYBZ = ? "
             "where CFLSH0 = ? and ZT0000 = ?",
             {today, now, order, today, now, cardFlag});
        markIssued();
    } else {
        // The trimmed flag is echoed back in the message, so an empty flag shows as empty
        // brackets.
        return refuse(out, QStringLiteral("处方[%1]：操作类型[%2]无效").arg(serial, op));
    }
    // Only reached by a branch that neither refused nor threw.
    succeed(out);
}

// ------------------------------------------------------------------ SP_PY_YF_RCMZPYZT_SJCS00
// One more failed light attempt: the prescription's retry count, inserted at 1.
void spRetryCount(const Sql &sql, const Inputs &in, Outputs &)
{
    // This procedure's registration lists only PCFLSH0, so there is no output to refuse through.
    // An empty serial throws instead.
    const QString serial = serialOf(in, QStringLiteral("PCFLSH0"));
    if (serial.isEmpty())
        throw Failure{QStringLiteral("处方号不能为空")};
    // The upsert needs a unique constraint or index on CFLSH0 for its on-conflict target. The
    // first call stores 1, and each later call adds 1, so a third call leaves 3.
    sql.exec("insert into YF_RCMZPYZT(CFLSH0, SJCS00) values (?, 1) on conflict(CFLSH0) do update set SJCS00 = SJCS00 + 1", {serial});
}

// ------------------------------------------------------------------ SP_YF_YZYPSQ_THCZ
// Return to the doctor. PTHSFLX "2": the whole prescription (PYPQLPC is the
// serial) is marked returned with the reason on YF_MZCF00, YS_CFXXB0 and its
// queue entry. "0": one line (PYPQLPC is CFID00) on YF_MZCFMX and the
// doctor's line YS_CFMXB0. An issued prescription is not returned; a
// prescription or line already returned is refused.
void spReturn(const Sql &sql, const Inputs &in, Outputs &out)
{
    // Which column PYPQLPC names depends on PTHSFLX: the prescription serial for "2", and the
    // line's CFID00 for "0".
    const QString key = serialOf(in, QStringLiteral("PYPQLPC"));
    const QString kind = in.text(QStringLiteral("PTHSFLX")).trimmed();
    // The reason is stored exactly as passed, null included.
    const QVariant reason = in.value(QStringLiteral("PTHYY00"));
    QString serial = key;
    // For a single line, the serial is taken from that line, so the issued check below always runs
    // against the whole prescription.
    if (kind == QLatin1String("0")) {
        const auto line = sql.rows("select CFLSH0, ifnull(THBZ00, '0'), YPMC00 from YF_MZCFMX where CFID00 = ?", {key});
        if (line.isEmpty())
            return refuse(out, QStringLiteral("处方明细[%1]不存在").arg(key));
        serial = line[0][0].toString();
        // A line already returned is refused with its drug name (YPMC00) instead of its id.
        if (line[0][1].toString() == QLatin1String("1"))
            return refuse(out, QStringLiteral("药品[%1]已退回").arg(line[0][2].toString()));
    } else if (kind != QLatin1String("2")) {
        return refuse(out, QStringLiteral("退回类型[%1]无效").arg(kind));
    }
    // The left join lets a prescription without a queue entry pass; its queue state then reads ''.
    const auto rx = sql.rows("select ifnull(c.CFZT00, ''), ifnull(c.THBZ00, '0'), ifnull(q.ZT0000, '') "
                             "from YF_MZCF00 c left join YF_CFDL00 q on q.CFLSH0 = c.CFLSH0 where c.CFLSH0 = ?",
                             {serial});
    if (rx.isEmpty())
        return refuse(out, QStringLiteral("处方[%1]不存在").arg(serial));
    // Either mark counts as issued: CFZT00 '2' on the prescription or state "3" on the queue
    // entry.
    if (rx[0][0].toString() == QLatin1String("2") || rx[0][2].toString() == QLatin1String("3"))
        return refuse(out, QStringLiteral("处方[%1]已发药，不能退回").arg(serial));
    if (kind == QLatin1String("2")) {
        if (rx[0][1].toString() == QLatin1String("1"))
            return refuse(out, QStringLiteral("处方[%1]已退回").arg(serial));
        // The reason goes to both the pharmacy's prescription and the doctor's copy, so both sides
        // show the same return.
        sql.exec("update YF_MZCF00 set THBZ00 = '1', THYY00 = ? where CFLSH0 = ?", {reason, serial});
        sql.exec("update YS_CFXXB0 set THBZ00 = '1', THYY00 = ? where CFLSH0 = ?", {reason, serial});
        // The queue entry only gets the flag, with no reason. That flag is what spMzpfycz and
        // spDirectIssue read to block issuing.
        sql.exec("update YF_CFDL00 set THBZ00 = '1' where CFLSH0 = ?", {serial});
    } else {
        // A line return leaves the queue entry's flag unset, so the rest of the prescription can
        // still be issued. The write-off JSON also leaves such lines out.
        sql.exec("update YF_MZCFMX set THBZ00 = '1', THYY00 = ? where CFID00 = ?", {reason, key});
        sql.exec("update YS_CFMXB0 set THBZ00 = '1', THYY00 = ? where CFID00 = ?", {reason, key});
    }
    succeed(out);
}

// ------------------------------------------------------------------ SP_PY_PYDJSF
// The decoction fee. "1" charge: PZYDJS0 doses at the fee per dose
// (XT_XTCS00 PY_DJFDJ0) as a decoction item (YJ_YW0000, FJDJBZ '7') with its
// unsettled charge (SF_FYMX00, JZDH00 0); the prescription records the doses
// and fee state "1". "2" refund: only of a charged, unsettled fee; the item
// and its charge are removed, fee state "2".
void spDecoctionFee(const Sql &sql, const Inputs &in, Outputs &out)
{
    const QString op = in.text(QStringLiteral("POPFLAG")).trimmed();
    const QString serial = serialOf(in, QStringLiteral("PCFLSH0"));
    // DJSFZT '0' is never charged and '2' is refunded. A missing serial, empty included, finds no
    // row and is refused.
    const auto rx = sql.rows("select ifnull(DJSFZT, '0'), BRID00, GHID00, ifnull(THBZ00, '0') from YF_MZCF00 where CFLSH0 = ?", {serial});
    if (rx.isEmpty())
        return refuse(out, QStringLiteral("处方[%1]不存在").arg(serial));
    const QString feeState = rx[0][0].toString();
    const QVariant patient = rx[0][1], registration = rx[0][2];
    const QVariant operatorId = in.integer(QStringLiteral("PCZY000"));
    if (op == QLatin1String("1")) {
        // Only state '1' blocks a new charge, so a refunded fee (state '2') can be charged again.
        if (feeState == QLatin1String("1"))
            return refuse(out, QStringLiteral("处方[%1]已收代煎费").arg(serial));
        if (rx[0][3].toString() == QLatin1String("1"))
            return refuse(out, QStringLiteral("处方[%1]已退回医生").arg(serial));
        const QVariant doses = in.integer(QStringLiteral("PZYDJS0"));
        // The doses must be a whole number above 0. A missing value or one that is not a number
        // gives null and is refused.
        if (doses.isNull() || doses.toLongLong() <= 0)
            return refuse(out, QStringLiteral("代煎剂数必须大于0"));
        const double price = decoctionFeePerDose(sql);
        // The amount is rounded to cents. For example, 5.0 × 3 doses gives 15.00, and 3.333 × 3
        // gives round(999.9) / 100 = 10.00.
        const double amount = std::round(price * doses.toLongLong() * 100.0) / 100.0;
        // One sequence number links the item to its charge. The charge row stores it as YJDJH0.
        const qint64 item = sql.nextval("SQ_YJ_YW0000_YJDJH0");
        // YZCFID holds the serial and FJDJBZ '7' marks the decoction item. The refund, the settled
        // check and SF_PY_GetSFSDJF all find the fee by this pair.
        sql.exec("insert into YJ_YW0000(YJDJH0, BRID00, YZCFID, FJDJBZ, ZYGHID, MZZYBZ, XMMC00, SL0000, JE0000, KDRQ00) "
                 "values (?, ?, ?, '7', ?, '0', '中药代煎费', ?, ?, ?)",
                 {item, patient, serial, registration, doses, amount, nowDate()});
        // JZDH00 0 marks the charge as unsettled. spOneCardPayment later replaces it with a
        // settlement number, and that is what blocks a refund.
        sql.exec("insert into SF_FYMX00(FYID00, JZDH00, YJDJH0, BRID00, CFLSH0, XMMC00, SL0000, DJ0000, JE0000, SFRQ00, CZY000) "
                 "values (?, 0, ?, ?, ?, '中药代煎费', ?, ?, ?, ?, ?)",
                 {sql.nextval("SQ_SF_FYMX00_FYID00"), item, patient, serial, doses, price, amount, nowDate(), operatorId});
        sql.exec("update YF_MZCF00 set ZYDJS0 = ?, DJSFZT = '1' where CFLSH0 = ?", {doses, serial});
    } else if (op == QLatin1String("2")) {
        if (feeState != QLatin1String("1"))
            return refuse(out, QStringLiteral("处方[%1]未收代煎费").arg(serial));
        // A single settled charge among the prescription's decoction charges is enough to block
        // the refund.
        const qlonglong settled = sql.value("select count(*) from SF_FYMX00 f join YJ_YW0000 y on y.YJDJH0 = f.YJDJH0 "
                                            "where y.YZCFID = ? and y.FJDJBZ = '7' and ifnull(f.JZDH00, 0) <> 0",
                                            {serial})
                                      .toLongLong();
        if (settled > 0)
            return refuse(out, QStringLiteral("代煎费用已结算，不能退费"));
        // The charges are deleted before the items because the subquery finds charges through
        // their items. In the other order, it would find nothing and leave the charges behind.
        sql.exec("delete from SF_FYMX00 where YJDJH0 in (select YJDJH0 from YJ_YW0000 where YZCFID = ? and FJDJBZ = '7')", {serial});
        sql.exec("delete from YJ_YW0000 where YZCFID = ? and FJDJBZ = '7'", {serial});
        // Doses back to 0 and state '2' make spStockDeduction's next call give back the stock.
        sql.exec("update YF_MZCF00 set ZYDJS0 = 0, DJSFZT = '2' where CFLSH0 = ?", {serial});
    } else {
        return refuse(out, QStringLiteral("操作类型[%1]无效").arg(op));
    }
    succeed(out);
    // PXXXX00 is not among this procedure's registered parameters, so succeed's entry for it is
    // removed.
    out.remove(QStringLiteral("PXXXX00"));
}

// ------------------------------------------------------------------ SP_YF_MZCF00_KJYF00
// Stock deduction of the decoction service item: one deduction record per
// call, for the doses now charged (negative after a refund, giving back the
// last deduction). PDJH000 returns the record number.
void spStockDeduction(const Sql &sql, const Inputs &in, Outputs &out)
{
    const QString serial = serialOf(in, QStringLiteral("PCFLSH0"));
    // A prescription without doses reads as 0 through the ifnull.
    const auto rx = sql.rows("select ifnull(DJSFZT, '0'), ifnull(ZYDJS0, 0) from YF_MZCF00 where CFLSH0 = ?", {serial});
    if (rx.isEmpty())
        return refuse(out, QStringLiteral("处方[%1]不存在").arg(serial));
    double quantity = 0;
    // While the fee is charged, each call records the full doses again. Two calls while charged
    // leave two records of the same quantity.
    if (rx[0][0].toString() == QLatin1String("1")) {
        quantity = rx[0][1].toDouble();
    } else {
        // Otherwise the record gives back the net of every deduction so far, so the records sum to
        // zero. Records of 3 and 3 give −6, and a further call gives 0.
        const double net = sql.value("select ifnull(sum(SL0000), 0) from YF_KJJL00 where CFLSH0 = ?", {serial}).toDouble();
        quantity = -net;
    }
    const qint64 doc = sql.nextval("SQ_YF_KJJL00_DJH000");
    sql.exec("insert into YF_KJJL00(DJH000, CFLSH0, SL0000, CZY000, CZYKS0, CZRQSJ) values (?, ?, ?, ?, ?, ?)",
             {doc, serial, quantity, in.integer(QStringLiteral("PCZY000")), in.integer(QStringLiteral("PCZYKS0")), nowText()});
    // KJBZ00 is '1' only for a positive quantity; a zero or negative record sets it to '0'.
    sql.exec("update YF_MZCF00 set KJBZ00 = ? where CFLSH0 = ?", {quantity > 0 ? QStringLiteral("1") : QStringLiteral("0"), serial});
    succeed(out);
    out.insert(QStringLiteral("PDJH000"), doc);
}

// ------------------------------------------------------------------ SP_PY_SCPHDL
// Queues a paid prescription that has no queue entry: a new queue number
// of the issuing window for today, state "0". Windows given as 0 are chosen:
// the issuing window of the prescription's pharmacy with the fewest waiting
// entries today (working windows first), and a dispensing window linked to it.
void spQueueNumber(const Sql &sql, const Inputs &in, Outputs &out)
{
    // This procedure answers through AS_YHMSG0 and AS_SYSMSG instead of PZXCGBZ. An empty user
    // message after the call means the entry was made.
    const QString serial = serialOf(in, QStringLiteral("AS_CFLSH0"));
    auto refuseMsg = [&](const QString &m) {
        out.insert(QStringLiteral("AS_YHMSG0"), m);
        out.insert(QStringLiteral("AS_SYSMSG"), QVariant());
    };
    // The column order matters: r[0] to r[8] are used by position below, with r[5] to r[7] copied
    // into the queue row.
    const auto rx = sql.rows("select CFZT00, YFBMBH, BRID00, BRXM00, GHH000, CFDGS0, CFZJE0, PYLBBH, ifnull(THBZ00, '0') "
                             "from YF_MZCF00 where CFLSH0 = ?",
                             {serial});
    if (rx.isEmpty())
        return refuseMsg(QStringLiteral("处方[%1]不存在").arg(serial));
    const QVariantList &r = rx[0];
    // Only a prescription in CFZT00 '1' is queued. An issued one ('2'), or one in any other state,
    // is refused.
    if (r[0].toString() != QLatin1String("1"))
        return refuseMsg(QStringLiteral("处方[%1]不是已收费状态").arg(serial));
    if (r[8].toString() == QLatin1String("1"))
        return refuseMsg(QStringLiteral("处方[%1]已退回医生").arg(serial));
    // A prescription has at most one queue entry. A second call for it is refused instead of
    // taking a new number.
    if (sql.value("select count(*) from YF_CFDL00 where CFLSH0 = ?", {serial}).toLongLong() > 0)
        return refuseMsg(QStringLiteral("处方[%1]已在取药队列中").arg(serial));
    const QVariant pharmacy = r[1];
    const QString today = nowDate();
    // Both windows arrive as integers. Null and 0 both mean "choose one" further down.
    QVariant issuing = in.integer(QStringLiteral("AD_FYCKBH"));
    QVariant dispensing = in.integer(QStringLiteral("AD_PYCKBH"));
    // A window of another pharmacy counts as none given: a station of one
    // pharmacy numbering another pharmacy's prescription must not put it on
    // its own windows, where no list of either pharmacy would show it.
    auto ownWindow = [&](QVariant &window) {
        // A window whose department differs from the prescription's pharmacy is dropped, and so is
        // a window missing from BM_CKBM00, whose lookup reads as empty. 0 and null are left for
        // the choice below.
        if (!window.isNull() && window.toLongLong() != 0
            && sql.value("select BMBH00 from BM_CKBM00 where CKBH00 = ?", {window}).toString() != pharmacy.toString())
            window = QVariant();
    };
    ownWindow(issuing);
    ownWindow(dispensing);
    if (issuing.isNull() || issuing.toLongLong() == 0) {
        // The choice is among issuing windows (FLAG00 '3'). Windows with ZT0000 '0' come first,
        // then fewest entries today still waiting (states 0, 1, 4 and 2, not issued 3), then
        // lowest number. For example, windows 11 with 5 waiting and 12 with 2 waiting give 12,
        // ahead of any window whose ZT0000 is not '0'.
        issuing = sql.value("select c.CKBH00 from BM_CKBM00 c where c.BMBH00 = ? and c.FLAG00 = '3' "
                            "order by case when c.ZT0000 = '0' then 0 else 1 end, "
                            "(select count(*) from YF_CFDL00 q where q.FYCKBH = c.CKBH00 and q.PHRQ00 = ? and q.ZT0000 in ('0','1','4','2')), c.CKBH00 "
                            "limit 1",
                            {pharmacy, today});
        if (issuing.isNull())
            return refuseMsg(QStringLiteral("药房[%1]没有发药窗口").arg(argText(pharmacy)));
    }
    if (dispensing.isNull() || dispensing.toLongLong() == 0) {
        // This is a dispensing window (FLAG00 '2') linked to the issuing window through BM_CKDY00,
        // where DCKBH0 is the issuing side and SCKBH0 the dispensing side. A null SFYX00 counts as
        // valid. The lookup runs even when the issuing window was given.
        dispensing = sql.value("select c.CKBH00 from BM_CKDY00 d join BM_CKBM00 c on c.CKBH00 = d.SCKBH0 "
                               "where d.DCKBH0 = ? and ifnull(d.SFYX00, '1') = '1' and c.FLAG00 = '2' "
                               "order by case when c.ZT0000 = '0' then 0 else 1 end, c.CKBH00 limit 1",
                               {issuing});
        if (dispensing.isNull())
            dispensing = sql.value("select CKBH00 from BM_CKBM00 where BMBH00 = ? and FLAG00 = '2' "
                                   "order by case when ZT0000 = '0' then 0 else 1 end, CKBH00 limit 1",
                                   {pharmacy});
        if (dispensing.isNull())
            return refuseMsg(QStringLiteral("药房[%1]没有配药窗口").arg(argText(pharmacy)));
    }
    // Queue numbers count per issuing window and day. With 1 to 14 taken on that window today, the
    // next is 15, and the first of a day is 1.
    const qlonglong number =
        sql.value("select ifnull(max(FYDLXH), 0) + 1 from YF_CFDL00 where FYCKBH = ? and PHRQ00 = ?", {issuing, today}).toLongLong();
    // The entry starts in state '0', not returned, with the prescription's total (CFZJE0) stored
    // as YPJE00 and the creation time.
    sql.exec("insert into YF_CFDL00(CFLSH0, YFBMBH, BRID00, BRXM00, GHH000, PYCKBH, FYCKBH, FYDLXH, PHRQ00, ZT0000, THBZ00, "
             "CFDGS0, YPJE00, PYLBBH, CJRQSJ) values (?, ?, ?, ?, ?, ?, ?, ?, ?, '0', '0', ?, ?, ?, ?)",
             {serial, pharmacy, r[2], r[3], r[4], dispensing, issuing, number, today, r[5], r[6], r[7], nowText()});
    // The prescription is marked with SFKSLY 'Y' once its queue entry exists.
    sql.exec("update YF_MZCF00 set SFKSLY = 'Y' where CFLSH0 = ?", {serial});
    // Success clears both message outputs, which is how the caller tells the entry was made.
    out.insert(QStringLiteral("AS_YHMSG0"), QVariant());
    out.insert(QStringLiteral("AS_SYSMSG"), QVariant());
}

// ------------------------------------------------------------------ SP_YF_MZCFFY
// Direct issue of a queued prescription: from "0", "1", "4" or "2" straight
// to "3", recording print, dispensing (dispenser PPFR000 or the operator,
// checker PFHRBH0) and issue data. An issued entry is refused.
void spDirectIssue(const Sql &sql, const Inputs &in, Outputs &out)
{
    const QString serial = serialOf(in, QStringLiteral("PCFLSH0"));
    const auto rows = sql.rows("select ZT0000, FYCKBH, PHRQ00, ifnull(THBZ00, '0') from YF_CFDL00 where CFLSH0 = ?", {serial});
    if (rows.isEmpty())
        return refuse(out, QStringLiteral("处方[%1]不在取药队列中").arg(serial));
    const QString state = rows[0][0].toString();
    // Only an issued entry is refused here. Any other state, printed or not, goes straight to "3".
    if (state == QLatin1String("3"))
        return refuse(out, QStringLiteral("处方[%1]已发药").arg(serial));
    if (rows[0][3].toString() == QLatin1String("1"))
        return refuse(out, QStringLiteral("处方[%1]已退回医生，不能发药").arg(serial));
    const QString today = nowDate(), now = nowTime();
    const QVariant operatorId = in.integer(QStringLiteral("PCZY000"));
    QVariant dispenser = in.integer(QStringLiteral("PPFR000"));
    // The operator stands in for a dispenser who was not given, so PFR000 is filled even on a
    // direct issue.
    if (dispenser.isNull())
        dispenser = operatorId;
    // The call order is computed even for an entry that already has one. The ifnull in the update
    // then keeps the existing order and discards this one.
    const qlonglong order = sql.value("select ifnull(max(JHXH00), 0) + 1 from YF_CFDL00 where FYCKBH = ? and PHRQ00 = ?",
                                      {rows[0][1], rows[0][2]})
                                .toLongLong();
    // Each ifnull keeps print and dispense stamps already recorded. The issue stamps are always
    // overwritten. The guard on the state read above turns a concurrent move into a thrown
    // Failure, as move does in spMzpfycz.
    if (sql.exec("update YF_CFDL00 set ZT0000 = '3', DYRQ00 = ifnull(DYRQ00, ?), DYSJ00 = ifnull(DYSJ00, ?), "
                 "PYRQ00 = ifnull(PYRQ00, ?), PYSJ00 = ifnull(PYSJ00, ?), JHXH00 = ifnull(JHXH00, ?), FYRQ00 = ?, FYSJ00 = ? "
                 "where CFLSH0 = ? and ZT0000 = ?",
                 {today, now, today, now, order, today, now, serial, state})
        != 1)
        throw Failure{QStringLiteral("处方[%1]的状态已被其他操作改变").arg(serial)};
    // The two ifnulls work opposite ways. A recorded dispenser wins over the given one, but a
    // given checker replaces the recorded one, and a null checker keeps it.
    sql.exec("update YF_MZCF00 set PFR000 = ifnull(PFR000, ?), FHR001 = ifnull(?, FHR001), FYR000 = ?, CFZT00 = '2', "
             "FYRQ00 = ?, FYSJ00 = ? where CFLSH0 = ?",
             {dispenser, in.integer(QStringLiteral("PFHRBH0")), operatorId, today, now, serial});
    succeed(out);
}

// ------------------------------------------------------------------ SP_YF_ZYDJBQ_PRINT
// Registers a decoction label for a decoction record; PID0000 returns its id.
void spDecoctionLabel(const Sql &sql, const Inputs &in, Outputs &out)
{
    const QVariant record = in.integer(QStringLiteral("PJYDH00"));
    // A missing record number and an unknown one get the same refusal. argText renders the null
    // record in the message.
    if (record.isNull() || sql.value("select count(*) from YF_JYXXB0 where JYDH00 = ?", {record}).toLongLong() == 0) {
        refuse(out, QStringLiteral("煎药记录[%1]不存在").arg(argText(record)));
        // PXXXX00 is not in this procedure's registered parameters, so the key set by refuse is
        // dropped again.
        out.remove(QStringLiteral("PXXXX00"));
        return;
    }
    // The label id comes from a sequence and is returned in PID0000.
    const qint64 id = sql.nextval("SQ_YF_ZYDJBQ_BQID00");
    sql.exec("insert into YF_ZYDJBQ(BQID00, JYDH00, CZY000, CZYKS0, CJRQSJ) values (?, ?, ?, ?, ?)",
             {id, record, in.integer(QStringLiteral("PCZY000")), in.integer(QStringLiteral("PCZYKS0")), nowText()});
    succeed(out);
    out.remove(QStringLiteral("PXXXX00"));
    out.insert(QStringLiteral("PID0000"), id);
}

// ------------------------------------------------------------------ SP_IC_ICKRK0
// Old-card registration (positional): card, internal number, state, patient,
// card type, card face number, issuer code, operator. The card is entered in
// the registry so that the next read finds it; a card already there is an error.
void spCardRegistration(const Sql &sql, const Inputs &in, Outputs &)
{
    // This procedure registers no message outputs, so every rejection here throws instead of
    // refusing.
    const QString card = in.text(QStringLiteral("PICKH00")).trimmed();
    if (card.isEmpty())
        throw Failure{QStringLiteral("卡号不能为空")};
    QString internal = in.text(QStringLiteral("PICKNBH")).trimmed();
    // Without an internal number, the card number itself is used, so "1001" with no internal
    // number is stored as ("1001", "1001").
    if (internal.isEmpty())
        internal = card;
    // The duplicate check is on the pair. The same card number with a different internal number is
    // entered as a new row.
    if (sql.value("select count(*) from IC_YHXX00 where ICKH00 = ? and ICKNBH = ?", {card, internal}).toLongLong() > 0)
        throw Failure{QStringLiteral("卡号[%1]已入库").arg(card)};
    // An empty state stores 0. Text that is not an integer also stores 0, because QString::toInt
    // returns 0 when it fails.
    const QString state = in.text(QStringLiteral("PZT0000")).trimmed();
    sql.exec("insert into IC_YHXX00(ICKH00, ICKNBH, YGBH00, BRID00, KMH000, ZT0000, KLDH00, SFDM00, FKRQ00, CZY000) "
             "values (?, ?, null, ?, ?, ?, ?, ?, ?, ?)",
             {card, internal, in.integer(QStringLiteral("PBRID00")), in.value(QStringLiteral("PKMH000")),
              state.isEmpty() ? QVariant(0) : QVariant(state.toInt()), in.value(QStringLiteral("PKLDH00")),
              in.value(QStringLiteral("PSFDM00")), nowDate(), in.integer(QStringLiteral("PCZY000"))});
}

// ------------------------------------------------------------------ SP_SF_YKTZF0
// A payment from the patient's one-card account, reckoned in cents (balance
// and amount rounded to cents first): the account must hold the amount, and
// the patient's unsettled charges, newest first, must add up to it exactly.
// Those charges get one new settlement number, the balance drops and a
// ledger row records the payment. Otherwise a refusal with the reason and
// nothing written. The caller commits (the payment belongs to its
// transaction).
void spOneCardPayment(const Sql &sql, const Inputs &in, Outputs &out)
{
    const QVariant patient = in.integer(QStringLiteral("PBRID00"));
    // The amount is taken in whole cents, so "12.3" becomes 1230. Text that is not a number parses
    // as 0 and is refused as an invalid amount.
    const qint64 amount = std::llround(in.text(QStringLiteral("PJE0000")).toDouble() * 100.0);
    if (patient.isNull() || amount <= 0)
        return refuse(out, QStringLiteral("支付金额无效"));
    const auto account = sql.rows("select ifnull(YBSBK0, '0'), ifnull(ZHYE00, 0) from SF_BRZHXX where BRID00 = ?", {patient});
    // The account must exist and carry YBSBK0 '1'. A null flag reads as '0' and is refused.
    if (account.isEmpty() || account[0][0].toString() != QLatin1String("1"))
        return refuse(out, QStringLiteral("病人[%1]没有一卡通账户").arg(patient.toString()));
    // The balance is rounded to cents like the amount, so the comparison and the new balance use
    // whole cents only.
    const qint64 balance = std::llround(account[0][1].toDouble() * 100.0);
    if (balance < amount)
        return refuse(out, QStringLiteral("账户余额不足: 余额%1元, 应付%2元").arg(balance / 100.0, 0, 'f', 2).arg(amount / 100.0, 0, 'f', 2));
    const auto charges = sql.rows("select FYID00, ifnull(JE0000, 0) from SF_FYMX00 where BRID00 = ? and ifnull(JZDH00, 0) = 0 "
                                  "order by FYID00 desc",
                                  {patient});
    QVariantList paid;
    qint64 sum = 0;
    // Charges are taken newest first until the running sum reaches the amount, and then the sum
    // must match exactly. With unsettled 30.00, 20.00 and 10.00, paying 50.00 takes the first two.
    // Paying 40.00 reaches 50.00 and is refused.
    for (const auto &c : charges) {
        if (sum >= amount)
            break;
        sum += std::llround(c[1].toDouble() * 100.0);
        paid << c[0];
    }
    // No charges at all gives a sum of 0, which never equals a positive amount, so that payment is
    // refused too.
    if (sum != amount)
        return refuse(out, QStringLiteral("未结算费用%1元与支付金额%2元不符").arg(sum / 100.0, 0, 'f', 2).arg(amount / 100.0, 0, 'f', 2));
    // All the charges paid get this one settlement number, which also goes on the ledger row.
    // JZDH00 no longer 0 is what blocks a decoction refund.
    const qint64 settlement = sql.nextval("SQ_SF_JZDH00");
    for (const QVariant &id : paid)
        sql.exec("update SF_FYMX00 set JZDH00 = ? where FYID00 = ?", {settlement, id});
    // The new balance is worked out in cents and only turned back into yuan at the end, so no
    // float drift builds up in the stored balance.
    const double after = (balance - amount) / 100.0;
    sql.exec("update SF_BRZHXX set ZHYE00 = ? where BRID00 = ?", {after, patient});
    const qint64 id = sql.nextval("SQ_SF_YKTZF0");
    sql.exec("insert into SF_YKTZF0(JYLSH0, BRID00, ICKH00, JE0000, ZHYE00, JZDH00, CZY000, CZYKS0, JYRQSJ) "
             "values (?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {id, patient, in.value(QStringLiteral("PICKH00")), amount / 100.0, after, settlement,
              in.integer(QStringLiteral("PCZY000")), in.integer(QStringLiteral("PCZYKS0")), nowDate() + QLatin1Char(' ') + nowTime()});
    succeed(out);
    out.remove(QStringLiteral("PXXXX00"));
    // Both outputs are text: the ledger number, and the balance with exactly two decimals, e.g.
    // "88.50".
    out.insert(QStringLiteral("PJYLSH0"), QString::number(id));
    out.insert(QStringLiteral("PZHYE00"), QString::number(after, 'f', 2));
}

// ------------------------------------------------------------------ functions
QString text(const QVector<QVariant> &args, int i) { return i < args.size() ? argText(args[i]).trimmed() : QString(); }

// An empty result becomes SQL NULL instead of '', so callers testing for null see "nothing found".
QVariant orNull(const QString &s) { return s.isEmpty() ? QVariant() : QVariant(s); }

// The JSON is compact, with no whitespace. A QJsonObject's members come out in key order, not
// insertion order.
QString jsonText(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// One JSON string, escaped as JSON wants it.
QString jsonString(const QString &s)
{
    // The string is wrapped in a one-element array so QJsonDocument does the escaping. The
    // brackets are then cut off, leaving the quoted string, e.g. x becomes "x" with its quotes.
    const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

// A number as JSON: null stays null; fixed decimals when asked.
QString jsonNumber(const QVariant &v, int decimals = -1)
{
    // Both null and blank text become JSON null, so an empty numeric column never yields invalid
    // JSON.
    if (v.isNull() || v.toString().trimmed().isEmpty())
        return QStringLiteral("null");
    // With fixed decimals, 12.5 with 2 gives "12.50", so an amount has one spelling whether it was
    // stored as 12.5 or 12.50.
    if (decimals >= 0)
        return QString::number(v.toDouble(), 'f', decimals);
    return argText(v);
}

QString jsonTextOrNull(const QVariant &v)
{
    // Null becomes an unquoted null, and any other value a quoted, escaped string, even one that
    // holds a number.
    return v.isNull() ? QStringLiteral("null") : jsonString(v.toString());
}

// The canonical text of a prescription that CA signatures cover: compact
// JSON with its members in a fixed order (an object from QJsonObject would
// sort them), the lines by CFID00. Empty when there is no such prescription.
QString caPrescriptionText(const Sql &sql, const QString &serial)
{
    // Without a head row the text is empty, which SF_CA_CFYW00 turns into null.
    const auto head = sql.rows("select CFLSH0, BRID00, BRXM00, KDKS00, KDYS00, JZRQ00, CFZJE0 from YF_MZCF00 where CFLSH0 = ?", {serial});
    if (head.isEmpty())
        return QString();
    const QVariantList &h = head[0];
    // Every value is inserted by a single multi-argument arg call, so a % sign inside the data is
    // not read as another placeholder. Any change to the member order or format changes the text
    // already signed.
    QString out = QStringLiteral("{\"CFLSH0\":%1,\"BRID00\":%2,\"BRXM00\":%3,\"KDKS00\":%4,\"KDYS00\":%5,\"JZRQ00\":%6,\"CFZJE0\":%7,\"lines\":[")
                      .arg(jsonTextOrNull(h[0]), jsonNumber(h[1]), jsonTextOrNull(h[2]), jsonTextOrNull(h[3]), jsonTextOrNull(h[4]),
                           jsonTextOrNull(h[5]), jsonNumber(h[6], 2));
    // The lines are ordered by CFID00 so the same prescription always gives the same text. A
    // prescription without lines gives "lines":[].
    const auto lines = sql.rows("select YPNM00, YPMC00, YPGG00, YPZSL0, CFDW00, YFSMMC, JE0000 from YF_MZCFMX where CFLSH0 = ? order by CFID00",
                                {serial});
    QStringList items;
    for (const auto &l : lines)
        items << QStringLiteral("{\"YPNM00\":%1,\"YPMC00\":%2,\"YPGG00\":%3,\"YPZSL0\":%4,\"CFDW00\":%5,\"YFSMMC\":%6,\"JE0000\":%7}")
                     .arg(jsonNumber(l[0]), jsonTextOrNull(l[1]), jsonTextOrNull(l[2]), jsonNumber(l[3]), jsonTextOrNull(l[4]),
                          jsonTextOrNull(l[5]), jsonNumber(l[6], 2));
    return out + items.join(QLatin1Char(',')) + QStringLiteral("]}");
}

// Each function below takes its arguments through text(), which trims them. A missing argument
// reads as empty.
void registerFunctions(sqlite3 *db)
{
    // vital signs of the prescription's registration
    registerFunction(db, "SF_PY_GETMZBRTZXX", 1, [](const Sql &sql, const QVector<QVariant> &a) -> QVariant {
        // Only the latest measurement by CLRQSJ for the prescription's registration is used.
        const auto rows = sql.rows("select t.TW0000, t.MB0000, t.XY0000, t.SG0000, t.TZ0000 from YS_BRTZXX t "
                                   "join YF_MZCF00 c on c.GHID00 = t.GHID00 where c.CFLSH0 = ? order by t.CLRQSJ desc limit 1",
                                   {text(a, 0)});
        if (rows.isEmpty())
            return QVariant();
        static const char *const labels[][2] = {{"体温:", "℃"}, {"脉搏:", "次/分"}, {"血压:", "mmHg"}, {"身高:", "cm"}, {"体重:", "kg"}};
        QStringList parts;
        // Empty measurements are skipped. A 36.5 temperature with nothing else gives "体温:36.5℃".
        // With no values at all the result is null.
        for (int i = 0; i < 5; ++i)
            if (!rows[0][i].toString().isEmpty())
                parts << QString::fromUtf8(labels[i][0]) + rows[0][i].toString() + QString::fromUtf8(labels[i][1]);
        return orNull(parts.join(QLatin1Char(' ')));
    });
    // decoction fee: kind 1 the fee state ("1" charged), kind 2 the doses
    // decocted, kind 3 the unsettled amount to pay from the one-card account
    registerFunction(db, "SF_PY_GetSFSDJF", 2, [](const Sql &sql, const QVector<QVariant> &a) -> QVariant {
        const QString kind = text(a, 0), serial = text(a, 1);
        const auto rows = sql.rows("select ifnull(DJSFZT, '0'), ifnull(ZYDJS0, 0) from YF_MZCF00 where CFLSH0 = ?", {serial});
        // An unknown prescription answers "0" whatever the kind.
        if (rows.isEmpty())
            return QStringLiteral("0");
        if (kind == QLatin1String("1"))
            return rows[0][0].toString() == QLatin1String("1") ? QStringLiteral("1") : QStringLiteral("0");
        // The doses are rendered through argText. A prescription with none yet reads 0 through the
        // ifnull.
        if (kind == QLatin1String("2"))
            return argText(rows[0][1]);
        if (kind == QLatin1String("3")) {
            // Only unsettled decoction charges count, so after a one-card payment this reads 0.
            const double amount = sql.value("select ifnull(sum(f.JE0000), 0) from SF_FYMX00 f join YJ_YW0000 y on y.YJDJH0 = f.YJDJH0 "
                                            "where y.YZCFID = ? and y.FJDJBZ = '7' and ifnull(f.JZDH00, 0) = 0",
                                            {serial})
                                      .toDouble();
            // The sum is rounded to cents, so small float errors in the summed charges do not
            // reach the caller.
            return argText(QVariant(std::round(amount * 100.0) / 100.0));
        }
        // Any kind other than 1, 2 or 3 answers "0".
        return QStringLiteral("0");
    });
    // pharmacy kind of a department: "1" herbal, "2" western
    registerFunction(db, "SF_PY_GetYFLB", 1, [](const Sql &sql, const QVector<QVariant> &a) -> QVariant {
        // Null when the department is unknown.
        return sql.value("select YFLB00 from BM_BMBM00 where BMBH00 = ?", {text(a, 0)});
    });
    // dispensing category name of a prescription
    registerFunction(db, "SF_PY_PYLBMC", 1, [](const Sql &sql, const QVector<QVariant> &a) -> QVariant {
        // ?1 binds the one argument twice. The prescription's own category wins, and the queue
        // entry's is used only when that is null.
        return sql.value("select l.PYLBMC from BM_PYLB00 l where l.PYLBBH = "
                         "ifnull((select PYLBBH from YF_MZCF00 where CFLSH0 = ?1), (select PYLBBH from YF_CFDL00 where CFLSH0 = ?1))",
                         {text(a, 0)});
    });
    // allergy text of a patient for a kind ('0' drugs, '1' food, '2' other)
    registerFunction(db, "SF_XT_BRGMJL_DZBL", 4, [](const Sql &sql, const QVector<QVariant> &a) -> QVariant {
        // The kind comes from the third argument and the patient from the second. An empty kind
        // means drugs ('0').
        QString kind = text(a, 2);
        if (kind.isEmpty())
            kind = QStringLiteral("0");
        // A null SFYX00 counts as valid. The order by JLID00 keeps the listing stable.
        const auto rows = sql.rows("select GMYW00, GMFY00 from XT_BRGMJL where BRID00 = ? and GMLB00 = ? and ifnull(SFYX00, '1') = '1' "
                                   "order by JLID00",
                                   {text(a, 1), kind});
        QStringList parts;
        for (const auto &r : rows)
            parts << (r[1].toString().isEmpty() ? r[0].toString() : QStringLiteral("%1(%2)").arg(r[0].toString(), r[1].toString()));
        return orNull(parts.join(QStringLiteral("，")));
    });
    // message of a common-interface answer row
    registerFunction(db, "SF_BM_GETTYJKFH", 1, [](const Sql &sql, const QVector<QVariant> &a) -> QVariant {
        // Null when no answer row has that SID000.
        return sql.value("select MSG000 from JK_WZTJK0 where SID000 = ?", {text(a, 0)});
    });
    // CA: the canonical text of a prescription, the text a signature covers
    registerFunction(db, "SF_CA_CFYW00", 1, [](const Sql &sql, const QVector<QVariant> &a) -> QVariant {
        return orNull(caPrescriptionText(sql, text(a, 0)));
    });
    // CA: texts of the signing requests (JSON the CA service takes as DATA00)
    registerFunction(db, "SF_CA_POSTHS", 3, [](const Sql &sql, const QVector<QVariant> &a) -> QVariant {
        // The second argument is the serial; the first (vendor) and third (flag) go into the
        // request as they are.
        const QString serial = text(a, 1);
        const auto rx = sql.rows("select BRID00, BRXM00, CFZJE0, SRRQ00 from YF_MZCF00 where CFLSH0 = ?", {serial});
        QJsonObject o{{QStringLiteral("vendor"), text(a, 0)}, {QStringLiteral("bizSn"), serial}, {QStringLiteral("flag"), text(a, 2)}};
        // The patient fields are added only when the prescription exists. Otherwise the request
        // still goes out, with an empty content.
        if (!rx.isEmpty()) {
            o.insert(QStringLiteral("patientId"), argText(rx[0][0]));
            o.insert(QStringLiteral("patientName"), rx[0][1].toString());
            o.insert(QStringLiteral("amount"), argText(rx[0][2]));
            o.insert(QStringLiteral("date"), rx[0][3].toString());
        }
        o.insert(QStringLiteral("content"), caPrescriptionText(sql, serial));
        return jsonText(o);
    });
    registerFunction(db, "SF_CA_POSTXX", 5, [](const Sql &sql, const QVector<QVariant> &a) -> QVariant {
        const QString request = text(a, 4);
        // A staff member without an OPENID gives an empty openId, not an error.
        const QString openId = sql.value("select OPENID from BM_SZZSXX where YGBH00 = ?", {text(a, 1)}).toString();
        return jsonText({{QStringLiteral("vendor"), text(a, 0)}, {QStringLiteral("openId"), openId}, {QStringLiteral("staffId"), text(a, 1)},
                         {QStringLiteral("bizSn"), text(a, 2)}, {QStringLiteral("flag"), text(a, 3)},
                         {QStringLiteral("sid"), request.section(QLatin1Char('|'), 0, 0)},
                         {QStringLiteral("hash"), request.section(QLatin1Char('|'), 1)}});
    });
    // Built from the arguments alone, with no table read.
    registerFunction(db, "SF_CA_ZDQMSC2", 3, [](const Sql &, const QVector<QVariant> &a) -> QVariant {
        return jsonText({{QStringLiteral("vendor"), text(a, 0)}, {QStringLiteral("staffId"), text(a, 1)}, {QStringLiteral("openId"), text(a, 2)}});
    });
    // The fourth argument is both the business number and the serial whose canonical text is
    // signed.
    registerFunction(db, "SF_YF_CAJHJK", 5, [](const Sql &sql, const QVector<QVariant> &a) -> QVariant {
        return jsonText({{QStringLiteral("vendor"), text(a, 0)}, {QStringLiteral("staffId"), text(a, 1)}, {QStringLiteral("scene"), text(a, 2)},
                         {QStringLiteral("bizSn"), text(a, 3)}, {QStringLiteral("flag"), text(a, 4)},
                         {QStringLiteral("content"), caPrescriptionText(sql, text(a, 3))}});
    });
    // CA service address per vendor and scene: dictionary "CA认证接口配置",
    // code "CA_URL_" + scene, else CA_URL + "/vendor/scene?sys=his" (a query
    // already, so the caller's "&requestId=" adds a parameter)
    registerFunction(db, "SF_YF_CAURL0", 2, [](const Sql &sql, const QVector<QVariant> &a) -> QVariant {
        // The code match ignores case, so "ca_url_sign" finds CA_URL_SIGN. Names are trimmed.
        const char *const byCode = "select trim(MC0000) from BM_TYZD00 where ZDMC00 = 'CA认证接口配置' and upper(BH0000) = upper(?)";
        const QString url = sql.value(byCode, {QStringLiteral("CA_URL_") + text(a, 1)}).toString();
        // A scene-specific address wins as given, with nothing appended.
        if (!url.isEmpty())
            return url;
        QString base = sql.value(byCode, {QStringLiteral("CA_URL")}).toString();
        // Trailing slashes are cut so the join below has exactly one slash. "X//" with vendor v
        // and scene s gives "X/v/s?sys=his". With no CA_URL at all, the result starts with "/".
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        return QStringLiteral("%1/%2/%3?sys=his").arg(base, text(a, 0), text(a, 1));
    });
    // dispensing-information push: "1" for a prescription worth pushing
    registerFunction(db, "SF_PY_JK_SFXXTS", 1, [](const Sql &sql, const QVector<QVariant> &a) -> QVariant {
        const auto rows = sql.rows("select ifnull(CFZJE0, 0), ifnull(THBZ00, '0') from YF_MZCF00 where CFLSH0 = ?", {text(a, 0)});
        // "1" only for an existing prescription that is not returned and whose total, with null
        // read as 0, is not negative.
        return (!rows.isEmpty() && rows[0][0].toDouble() >= 0 && rows[0][1].toString() != QLatin1String("1")) ? QStringLiteral("1")
                                                                                                              : QStringLiteral("0");
    });
    registerFunction(db, "SF_PY_JK_ZYXXTS", 1, [](const Sql &sql, const QVector<QVariant> &a) -> QVariant {
        // The window name comes from BM_CKBM00 and the pharmacy name from BM_BMBM00. Either reads
        // empty when missing, thanks to the left join and the subquery.
        const auto rows = sql.rows("select q.BRXM00, c.CKMC00, q.FYDLXH, (select d.BMMC00 from BM_BMBM00 d where d.BMBH00 = q.YFBMBH) "
                                   "from YF_CFDL00 q left join BM_CKBM00 c on c.CKBH00 = q.FYCKBH where q.CFLSH0 = ?",
                                   {text(a, 0)});
        if (rows.isEmpty())
            return QVariant();
        // The arguments run in the template's order: patient name, pharmacy name, window name,
        // then queue number.
        return QStringLiteral("%1您好，您的处方已调配完成，请到%2%3号窗口取药，取药号%4。")
            .arg(rows[0][0].toString(), rows[0][3].toString(), rows[0][1].toString(), argText(rows[0][2]));
    });
    // print-queue priority by age: elderly (70 and over) and young children
    // (6 and under) first
    registerFunction(db, "SF_PY_SFYXBR", 1, [](const Sql &, const QVector<QVariant> &a) -> QVariant {
        bool ok = false;
        const double age = text(a, 0).toDouble(&ok);
        // An age that does not parse gets ordinary priority (1).
        if (!ok)
            return 1;
        // Lower sorts first: 75 or 6 gives 0, while 6.5 or 30 gives 1.
        return (age >= 70 || age <= 6) ? 0 : 1;
    });
    // drug write-off body for the write-off interface: the whole queue group
    // of the patient (the issued prescriptions sharing the given one's queue
    // number, issuing window and queue date), since the workstation posts
    // once per issue
    registerFunction(db, "SF_PY_YPHXJK_JSON", 2, [](const Sql &sql, const QVector<QVariant> &a) -> QVariant {
        const QString patient = text(a, 0);
        const QString serial = text(a, 1);
        // The given serial is always first, whatever its own state. The query adds only the other
        // issued members of its group.
        QStringList serials{serial};
        // "is" compares nulls as equal, so entries with a null number, window or date still form a
        // group. g.BRID00 = ? confines the group to the given patient.
        for (const auto &r : sql.rows("select g.CFLSH0 from YF_CFDL00 q join YF_CFDL00 g on g.BRID00 = q.BRID00 "
                                      "and g.FYDLXH is q.FYDLXH and g.FYCKBH is q.FYCKBH and g.PHRQ00 is q.PHRQ00 "
                                      "where q.CFLSH0 = ? and g.BRID00 = ? and g.ZT0000 = '3' and g.CFLSH0 <> q.CFLSH0 "
                                      "order by g.DLXH00",
                                      {serial, patient}))
            serials << r[0].toString();
        QJsonArray prescriptions;
        for (const QString &one : serials) {
            QJsonArray drugs;
            // Lines returned to the doctor are left out of the write-off.
            for (const auto &r : sql.rows("select YPNM00, YPMC00, YPGG00, YPZSL0, CFDW00, SCCJZW from YF_MZCFMX "
                                          "where CFLSH0 = ? and ifnull(THBZ00, '0') <> '1' order by CFID00",
                                          {one}))
                drugs.append(QJsonObject{{QStringLiteral("drugCode"), argText(r[0])}, {QStringLiteral("drugName"), r[1].toString()},
                                         {QStringLiteral("spec"), r[2].toString()}, {QStringLiteral("quantity"), argText(r[3])},
                                         {QStringLiteral("unit"), r[4].toString()}, {QStringLiteral("manufacturer"), r[5].toString()}});
            prescriptions.append(QJsonObject{{QStringLiteral("prescriptionNo"), one}, {QStringLiteral("drugs"), drugs}});
        }
        // The members come out in key order (QJsonObject sorts them). The write-off time is the
        // time of the call.
        return jsonText({{QStringLiteral("patientId"), patient}, {QStringLiteral("writeOffTime"), nowText()},
                         {QStringLiteral("prescriptions"), prescriptions}});
    });
    // medicine days of a line without its own: the herbal doses, else from
    // the total, the dose per time and the frequency
    registerFunction(db, "SF_SF_GETYYTS", 2, [](const Sql &sql, const QVector<QVariant> &a) -> QVariant {
        bool ok = false;
        // A positive herbal dose count in the second argument is the answer as it stands.
        const int doses = text(a, 1).toInt(&ok);
        if (ok && doses > 0)
            return doses;
        const auto rows = sql.rows("select m.YPZSL0, m.CSL000, ifnull(p.MTCS00, 1), ifnull(d.DJ0000, 0) from YF_MZCFMX m "
                                   "left join BM_PC0000 p on p.PCMC00 = m.PCMC00 left join BM_YD0000 d on d.YPNM00 = m.YPNM00 "
                                   "where m.CFID00 = ?",
                                   {text(a, 0)});
        // Null when the line is unknown or has no positive dose per time (CSL000), which also
        // rules out division by zero.
        if (rows.isEmpty() || rows[0][1].toDouble() <= 0)
            return QVariant();
        // The result is total ÷ (dose per time × times per day, at least 1), rounded up, with 1 as
        // the minimum. Total 42, dose 2 and 3 times give 7; total 10, dose 3 and once give 3.33,
        // so 4.
        const double days = rows[0][0].toDouble() / (rows[0][1].toDouble() * std::max(1.0, rows[0][2].toDouble()));
        return std::max<qlonglong>(1, static_cast<qlonglong>(std::ceil(days)));
    });
    registerFunction(db, "SF_SF_TYZD00", 2, [](const Sql &sql, const QVector<QVariant> &a) -> QVariant {
        // Unlike the CA lookup, the code must match exactly, case included. An empty name gives
        // null.
        const QString v = sql.value("select trim(MC0000) from BM_TYZD00 where ZDMC00 = ? and BH0000 = ?", {text(a, 0), text(a, 1)}).toString();
        return orNull(v);
    });
    // the rational-drug-use review content of a prescription (XML)
    registerFunction(db, "SF_SQSF_HLYY_ESB_Content", 3, [](const Sql &sql, const QVector<QVariant> &a) -> QVariant {
        const QString serial = text(a, 0);
        const auto rx = sql.rows("select c.BRID00, c.BRXM00, c.XB0000, c.CSRQ00, c.GHID00, c.KDKS00, c.KDYS00, c.ZZDMC0, c.SRRQ00, c.SRSJ00 "
                                 "from YF_MZCF00 c where c.CFLSH0 = ?",
                                 {serial});
        // An unknown prescription gives null, not an empty document.
        if (rx.isEmpty())
            return QVariant();
        QString xml;
        // No start of document is written, so the text has no XML declaration. QXmlStreamWriter
        // escapes the values written.
        QXmlStreamWriter w(&xml);
        w.writeStartElement(QStringLiteral("root"));
        w.writeStartElement(QStringLiteral("base_xml"));
        w.writeTextElement(QStringLiteral("source"), QStringLiteral("HIS"));
        // a.value(2) reads a missing third argument as a null QVariant instead of going out of
        // range.
        w.writeTextElement(QStringLiteral("hosp_code"), argText(a.value(2)));
        w.writeTextElement(QStringLiteral("mzzybz"), text(a, 1));
        w.writeEndElement();
        w.writeStartElement(QStringLiteral("details_xml"));
        w.writeAttribute(QStringLiteral("is_upload"), QStringLiteral("0"));
        w.writeStartElement(QStringLiteral("patient"));
        static const char *const keys[] = {"patient_id", "name", "gender", "birth", "visit_id", "dept_name", "doctor_name", "diagnosis"};
        // The first eight columns map to the patient keys by position. The ninth and tenth form
        // the prescription's date attribute.
        for (int i = 0; i < 8; ++i)
            w.writeTextElement(QString::fromLatin1(keys[i]), argText(rx[0][i]));
        w.writeEndElement();
        w.writeStartElement(QStringLiteral("prescription"));
        w.writeAttribute(QStringLiteral("id"), serial);
        w.writeAttribute(QStringLiteral("date"), rx[0][8].toString() + QLatin1Char(' ') + rx[0][9].toString());
        for (const auto &l : sql.rows("select YPNM00, YPMC00, YPGG00, YPYFMC, PCMC00, CSL000, JLDW00, YYSJ00, YPZSL0, CFDW00 "
                                      "from YF_MZCFMX where CFLSH0 = ? order by CFID00",
                                      {serial})) {
            w.writeStartElement(QStringLiteral("medicine"));
            static const char *const lk[] = {"his_code", "name", "spec", "route", "frequency", "dose", "dose_unit", "days", "total", "unit"};
            for (int i = 0; i < 10; ++i)
                w.writeTextElement(QString::fromLatin1(lk[i]), argText(l[i]));
            w.writeEndElement();
        }
        // These close prescription, details_xml and root, in that order.
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndElement();
        return xml;
    });
}

// hisdb_pid_alive(host, pid): 1 while the process runs (or runs on another
// machine, which this one cannot see), 0 when it has ended here.
void pidAlive(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    // A null host gives an empty string (sqlite3_value_text returns a null pointer for NULL),
    // which counts as this machine.
    const QString host = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_value_text(argv[0])));
    const sqlite3_int64 pid = sqlite3_value_int64(argv[1]);
    // A process on another machine cannot be checked from here, so it is reported as alive.
    if (!host.isEmpty() && host != localHostName()) {
        sqlite3_result_int(ctx, 1);
        return;
    }
    // A pid of 0 or below is reported as ended. Otherwise liveness is the presence of the pid's
    // /proc entry on this machine.
    sqlite3_result_int(ctx, pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)) ? 1 : 0);
}

}  // namespace

void registerStoredRoutines(sqlite3 *db)
{
    // This is a scalar SQL function of two arguments with no user data. It is registered directly
    // with SQLite instead of through registerFunction, because it needs no Sql access.
    sqlite3_create_function_v2(db, "hisdb_pid_alive", 2, SQLITE_UTF8, nullptr, pidAlive, nullptr, nullptr, nullptr);

    // Each procedure is registered with its name, its parameter names, and the handler that reads
    // them through Inputs and writes Outputs.
    registerProcedure(db, {"SP_PY_MZPFYCZ",
                           {QStringLiteral("POPFLAG"), QStringLiteral("PCFLSH0"), QStringLiteral("PFHRBH0"), QStringLiteral("PCZY000"),
                            QStringLiteral("PCZYKS0"), QStringLiteral("PCOMMIT"), QStringLiteral("PZXCGBZ"), QStringLiteral("PTSXX00"),
                            QStringLiteral("PXXXX00"), QStringLiteral("PDKFYBZ"), QStringLiteral("PPFR000")},
                           spMzpfycz});
    registerProcedure(db, {"SP_PY_YF_RCMZPYZT_SJCS00", {QStringLiteral("PCFLSH0")}, spRetryCount, QString()});
    registerProcedure(db, {"SP_YF_YZYPSQ_THCZ",
                           {QStringLiteral("PYPQLPC"), QStringLiteral("PCZY000"), QStringLiteral("PCZYKS0"), QStringLiteral("PCOMMIT"),
                            QStringLiteral("PZXCGBZ"), QStringLiteral("PTSXX00"), QStringLiteral("PXXXX00"), QStringLiteral("PTHYY00"),
                            QStringLiteral("PTHSFLX")},
                           spReturn});
    registerProcedure(db, {"SP_PY_PYDJSF",
                           {QStringLiteral("POPFLAG"), QStringLiteral("PCFLSH0"), QStringLiteral("PZYDJS0"), QStringLiteral("PCZY000"),
                            QStringLiteral("PCZYKS0"), QStringLiteral("PCOMMIT"), QStringLiteral("PZXCGBZ"), QStringLiteral("PTSXX00"),
                            QStringLiteral("PKFBZ00")},
                           spDecoctionFee});
    registerProcedure(db, {"SP_YF_MZCF00_KJYF00",
                           {QStringLiteral("PCFLSH0"), QStringLiteral("PDJH000"), QStringLiteral("PCZY000"), QStringLiteral("PCZYKS0"),
                            QStringLiteral("PCOMMIT"), QStringLiteral("PZXCGBZ"), QStringLiteral("PTSXX00"), QStringLiteral("PXXXX00")},
                           spStockDeduction});
    // Unlike the others, this procedure uses AS_ names and gives AS_YHMSG0 as the last member of
    // its Procedure.
    Procedure queue{"SP_PY_SCPHDL",
                    {QStringLiteral("AS_CFLSH0"), QStringLiteral("AD_SFCKBH"), QStringLiteral("AD_PYCKBH"), QStringLiteral("AD_FYCKBH"),
                     QStringLiteral("AS_YHMSG0"), QStringLiteral("AS_SYSMSG"), QStringLiteral("AD_YFYYPH")},
                    spQueueNumber, QString(), QStringLiteral("AS_YHMSG0")};
    registerProcedure(db, queue);
    registerProcedure(db, {"SP_YF_MZCFFY",
                           {QStringLiteral("PCFLSH0"), QStringLiteral("PFHRBH0"), QStringLiteral("PPFR000"), QStringLiteral("PFLAG00"),
                            QStringLiteral("PCZY000"), QStringLiteral("PCZYKS0"), QStringLiteral("PCOMMIT"), QStringLiteral("PZXCGBZ"),
                            QStringLiteral("PTSXX00"), QStringLiteral("PXXXX00")},
                           spDirectIssue});
    registerProcedure(db, {"SP_YF_ZYDJBQ_PRINT",
                           {QStringLiteral("PID0000"), QStringLiteral("PJYDH00"), QStringLiteral("PCZY000"), QStringLiteral("PCZYKS0"),
                            QStringLiteral("PCOMMIT"), QStringLiteral("PZXCGBZ"), QStringLiteral("PTSXX00")},
                           spDecoctionLabel});
    registerProcedure(db, {"SP_SF_YKTZF0",
                           {QStringLiteral("PBRID00"), QStringLiteral("PICKH00"), QStringLiteral("PJE0000"), QStringLiteral("PCZY000"),
                            QStringLiteral("PCZYKS0"), QStringLiteral("PZXCGBZ"), QStringLiteral("PTSXX00"), QStringLiteral("PJYLSH0"),
                            QStringLiteral("PZHYE00")},
                           spOneCardPayment});
    registerProcedure(db, {"SP_IC_ICKRK0",
                           {QStringLiteral("PICKH00"), QStringLiteral("PICKNBH"), QStringLiteral("PZT0000"), QStringLiteral("PBRID00"),
                            QStringLiteral("PKLDH00"), QStringLiteral("PKMH000"), QStringLiteral("PSFDM00"), QStringLiteral("PCZY000")},
                           spCardRegistration, QString()});
    // The SF_ functions are registered after every procedure.
    registerFunctions(db);
}

}  // namespace hisdb
