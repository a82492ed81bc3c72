// What the pharmacist scans or types: the "流水号" scan box that dispenses,
// issues or undoes by scan, the serial boxes of the lists, and issuing by
// pick-up code. Every scanned or typed text is bound into its statement.
#include "UnitPY_MZPYXT.h"

#include "AfterCommit.h"
#include "WorkstationInterfaces.h"
#include "WorkstationSql.h"
#include "WsListModel.h"
#include "common/Log.h"
#include "common/Prompts.h"
#include "common/TextHelpers.h"
#include "host/uDLLDM.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

namespace mzpy {

using namespace ws;

namespace {

// True only for a non-empty text made wholly of ASCII 0-9; signs, spaces and other Unicode digits
// fail, so a passing text of fewer than five characters converts by toLongLong to exactly its
// value.
bool allDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// The date comes from the database server in its "YYYYMMDD" form, not from the workstation clock,
// so the date stripped from scanned codes is the server's.
QString today()
{
    return DLLDM()->DbValue(QStringLiteral("select to_char(sysdate,'YYYYMMDD') from dual "));
}

// The last 12 characters of a long text, today's date and leading zeros
// removed (and every "M" when asked).
QString normalised(QString text, bool withoutM)
{
    // A text of 12 or more characters keeps only its last 12; e.g. a 15-character scan loses its
    // first three.
    if (text.size() > 11)
        text = text.right(12);
    // Every occurrence of the server's date is removed, not only a leading one.
    const QString date = today();
    if (!date.isEmpty())
        text.remove(date);
    if (withoutM)
        text.remove(QLatin1Char('M'));
    // Only leading zeros go: e.g. "00120M" with withoutM becomes "00120" and then "120"; inner and
    // trailing zeros stay, and a text of zeros alone ends empty.
    int zeros = 0;
    while (zeros < text.size() && text.at(zeros) == QLatin1Char('0'))
        ++zeros;
    return text.mid(zeros);
}

// The serial-box criterion of a list: a queue number within the range, or a
// serial number; the value bound.
QString serialCriterion(const QString &text, const QString &dateColumn, const QString &from, const QString &to,
                        oradb::Params *params)
{
    // Fewer than five characters reads as a queue number, bound as an integer and matched together
    // with the date range on the given column; e.g. "37" binds SFYDLXH = 37 with SFROM and STO.
    if (text.size() < 5) {
        params->append({QStringLiteral("SFYDLXH"), text.toLongLong()});
        params->append({QStringLiteral("SFROM"), from});
        params->append({QStringLiteral("STO"), to});
        return QStringLiteral(" and FYDLXH = :SFYDLXH and ") + dateColumn + QStringLiteral(" between :SFROM and :STO ");
    }
    // Five or more characters are bound unchanged as the serial text.
    params->append({QStringLiteral("SCFLSH0"), text});
    return QStringLiteral("and CFLSH0 = :SCFLSH0 ");
}

}  // namespace

void TfrmPY_MZPYXT::connectScanning()
{
    // Wires a box's Enter key to a member function run under Guard, labelled with the box's object
    // name.
    auto enter = [this](QLineEdit *edit, void (TfrmPY_MZPYXT::*method)()) {
        connect(edit, &QLineEdit::returnPressed, this,
                [this, edit, method] { Guard(edit->objectName(), [this, method] { (this->*method)(); }); });
    };
    enter(edtLSH, &TfrmPY_MZPYXT::ScanEntered);
    enter(edtDFLSH, &TfrmPY_MZPYXT::SearchDF);
    enter(edtYFLSH, &TfrmPY_MZPYXT::SearchYF);
    enter(edtCXLSH, &TfrmPY_MZPYXT::SearchCX);
    enter(edtQYTM, &TfrmPY_MZPYXT::IssueByPickupCode);
    connect(btnDK, &QPushButton::clicked, this, [this] { Guard(QStringLiteral("btnDK"), [this] { ReadCard(); }); });
    connect(btnDZJKK, &QPushButton::clicked, this, [this] {
        Guard(QStringLiteral("btnDZJKK"), [this] {
            // The read type is set to "2" before reading; btnDK calls ReadCard without setting it.
            cardReadType = QStringLiteral("2");
            ReadCard();
        });
    });
    connect(actDKFY, &QAction::triggered, this, [this] { Guard(QStringLiteral("actDKFY"), [this] { IssueByCard(); }); });
    connect(herbalActions[0], &QAction::triggered, this,
            [this] { Guard(QStringLiteral("act1"), [this] { DecoctionFee(QStringLiteral("1")); }); });
    connect(herbalActions[1], &QAction::triggered, this,
            [this] { Guard(QStringLiteral("act2"), [this] { DecoctionFee(QStringLiteral("2")); }); });
}

// ---------------------------------------------------------------- the scan

void TfrmPY_MZPYXT::ScanEntered()
{
    // The raw text goes to the log; the trimmed copy is the one checked for repeats and
    // normalised.
    const QString scanned = edtLSH->text();
    QString text = scanned.trimmed();
    auto outcome = [&](const QString &what) { WriteLog(S("扫描[") + scanned + S("]: ") + what); };
    // Spoken words; with the voice off the box shows them instead.
    auto announce = [&](const QString &words) {
        wsif::Speak(words, chkYY->isChecked());
        if (!chkYY->isChecked())
            edtLSH->setPlaceholderText(words);
        outcome(words);
        edtLSH->clear();
    };
    // A scanner that reads one code twice must not undo the issue it just made.
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // lastIssuingScan is set only after a successful issue, so only a repeat within 2000 ms of an
    // issue is dropped; repeated dispensing or undo scans are not filtered here.
    if (!text.isEmpty() && text == lastIssuingScan && nowMs - lastIssuingScanAt < 2000) {
        outcome(S("重复扫描,已忽略"));
        edtLSH->clear();
        return;
    }
    // 2. a pick-up code of another window
    if (!chkFBC->isChecked() && text.size() == 14) {
        // Checked only for 14-character texts when chkFBC is off: "00" always passes; with window
        // name "3" a prefix "03" passes because its second character equals the one-character
        // name; "12" with name "05" is announced.
        const QString prefix = text.left(2);
        const QString name = CKMC_FY.trimmed().left(2);
        if (prefix != QLatin1String("00") && prefix != name && QString(prefix.at(1)) != name) {
            announce(S("非本窗口"));
            return;
        }
    }
    // 3.-4. the number and its key
    text = normalised(text, true);
    // After M, the server date and leading zeros are removed (and at most the last 12 characters
    // kept), fewer than five characters means a queue number, otherwise a serial.
    const bool queueNumber = text.size() < 5;
    if (!allDigits(text)) {
        // An empty result, such as a text that was only the date or zeros, is spoken; a non-digit
        // text is only logged and selected for retyping.
        if (text.isEmpty()) {
            announce(S("请核对"));
        } else {
            outcome(S("不是数字"));
            edtLSH->selectAll();
        }
        return;
    }
    // 5. in the to-dispense list: dispense exactly its group
    const int row = mdlDP->findRow(queueNumber ? QStringLiteral("FYDLXH") : QStringLiteral("CFLSH0"), text);
    // A match in the to-dispense list is dispensed here and never reaches the queue lookup below.
    if (row >= 0) {
        selectRow(grdDP, row);
        // While scanInProgress holds another scan, a different group is refused.
        if (!scanInProgress.isEmpty() && scanInProgress != text) {
            announce(S("请核对"));
            return;
        }
        // The button's enabled state serves as the dispensing permission; the same holds for btnFY
        // and btnCX below.
        if (!btnYP->isEnabled()) {
            outcome(S("无配药权限"));
            edtLSH->selectAll();
            return;
        }
        // the machine lights the prescription's box before it is dispensed
        if (packagingMode && mdlDP->text(row, QStringLiteral("WBJKBZ")).trimmed() != QLatin1String("1"))
            wsif::PackagingGetLED(mdlDP->text(row, QStringLiteral("BYJJK0")), mdlDP->text(row, QStringLiteral("CKMC00")));
        // A failing machine check returns without an outcome in the log and without touching the
        // box.
        if (!MachineChecks())
            return;
        const QString serial = mdlDP->text(row, QStringLiteral("CFLSH0"));
        // The patient is read before GroupOperation and the refreshes, which rebuild the list and
        // may move its rows.
        const wsif::ReminderPatient patient{mdlDP->text(row, QStringLiteral("BRID00")),
                                            mdlDP->text(row, QStringLiteral("BRXM00"))};
        SkinTestWarning(serial);
        // Operation "2" dispenses by the row's queue number, date and window; the after-dispensing
        // reminders ("1") follow only a completed one.
        const bool done = GroupOperation(QStringLiteral("2"), mdlDP->text(row, QStringLiteral("FYDLXH")),
                                         mdlDP->text(row, QStringLiteral("PHRQ00")), mdlDP->text(row, QStringLiteral("FYCKBH")));
        outcome(done ? S("已配") : S("配药未完成"));
        if (done)
            wsif::PendingReminders(QStringLiteral("1"), {patient});
        RefreshDP();
        RefreshDF();
        edtLSH->selectAll();
        return;
    }
    // 6. the queue entry
    const QString select =
        QStringLiteral("select a.CFLSH0, a.ZT0000, a.FYDLXH, a.PHRQ00,a.BRXM00,a.FYCKBH,(select lpad(CKMC00,2,'0') from "
                       "bm_ckbm00 where ckbh00=a.FYCKBH and rownum=1)||a.PHRQ00||lpad(to_char(a.FYDLXH),4,'0')  PresNO,"
                       "(select aa.CKMC00 from BM_CKBM00 aa where aa.CKBH00 = a.FYCKBH and rownum=1) CKMC00,sysdate DQSJ00,"
                       "a.BRID00,a.WBJKBZ from YF_CFDL00 a ");
    // The selected row also carries a pick-up-style code built from the two-digit window name,
    // queue date and four-digit queue number, plus the server time.
    oradb::ResultSet rs;
    // A queue number is looked up only on rangeEnd()'s date and this window; a serial is looked up
    // in every window, hence the window check below.
    if (queueNumber)
        rs = Db().select(select + QStringLiteral("where a.FYDLXH = :FYDLXH and a.PHRQ00 = :PHRQ00 and FYCKBH = :FYCKBH "),
                         {{QStringLiteral("FYDLXH"), text.toLongLong()},
                          {QStringLiteral("PHRQ00"), rangeEnd()},
                          {QStringLiteral("FYCKBH"), CKBH_FY}});
    else
        rs = Db().select(select + QStringLiteral("where a.CFLSH0 = :CFLSH0 "), {{QStringLiteral("CFLSH0"), text}});
    // 7. unknown
    if (rs.rows.isEmpty()) {
        announce(S("请核对"));
        return;
    }
    // A missing column gives an empty text rather than an index error.
    auto field = [&rs](const char *name) {
        const int c = rs.columnIndex(QString::fromLatin1(name));
        return c < 0 ? QString() : oradb::valueText(rs.rows[0][c]).trimmed();
    };
    // another window's prescription found by its serial
    if (!chkFBC->isChecked() && field("FYCKBH") != CKBH_FY.trimmed()) {
        announce(S("非本窗口"));
        return;
    }
    const QString state = field("ZT0000");
    const QString number = field("FYDLXH");
    const QString date = field("PHRQ00");
    // The group must be in the rebuilt list it is worked from: a group the
    // list does not show (another day, another category) is not worked.
    auto inList = [&](TQuery *q) {
        // Only rows the query already holds are compared, on queue number and date; each caller
        // refreshes the list just before.
        const oradb::ResultSet &rows = q->data();
        const int n = rows.columnIndex(QStringLiteral("FYDLXH"));
        const int d = rows.columnIndex(QStringLiteral("PHRQ00"));
        for (const auto &r : rows.rows)
            if (n >= 0 && d >= 0 && oradb::valueText(r[n]).trimmed() == number && oradb::valueText(r[d]).trimmed() == date)
                return true;
        return false;
    };
    // 8. dispensed: issue
    if (state == QLatin1String("2")) {
        if (!btnFY->isEnabled()) {
            outcome(S("无发药权限"));
            edtLSH->selectAll();
            return;
        }
        // Refreshed first so the check compares with the current to-issue list.
        RefreshDF();
        if (!inList(qryDF)) {
            announce(S("请核对"));
            return;
        }
        if (packagingMode) {
            // scanInProgress holds this scan through the packaging call and the speech, so a
            // step-5 scan of another group meanwhile is refused; it is cleared before the issue
            // itself.
            scanInProgress = text;
            edtLSH->clear();
            // the scanned prescription's own flag decides, not the list's
            // current row (which may be another patient's)
            if (field("WBJKBZ") != QLatin1String("1"))
                wsif::PackagingGetPresStatus(field("PresNO"), field("DQSJ00"), field("CKMC00"), field("BRID00"));
            // Each ASCII digit of the queue number becomes its word from this ten-entry table and
            // anything else a space; e.g. "105" is spoken as the words for 1, 0 and 5, then the
            // patient name. The <= '9' test keeps other Unicode digits out of the index.
            static const char *const digits[] = {"零", "一", "二", "三", "四", "伍", "六", "七", "八", "九"};
            QString spoken;
            for (QChar c : number)
                spoken += c.isDigit() && c.unicode() <= '9' ? S(digits[c.unicode() - '0']) : QStringLiteral(" ");
            wsif::Speak(spoken + field("BRXM00"), chkYY->isChecked());
            scanInProgress.clear();
        }
        // Operation "4" issues the group; on failure the box keeps its text and lastIssuingScan
        // keeps its old value.
        if (!GroupOperation(QStringLiteral("4"), number, date, CKBH_FY)) {
            outcome(S("发药未完成"));
            return;
        }
        lastIssuingScan = scanned.trimmed();
        lastIssuingScanAt = QDateTime::currentMSecsSinceEpoch();
        outcome(S("已发药"));
    } else if (state == QLatin1String("3") && sSJYFSFTHDF != QLatin1String("M")) {
        // 9. issued: undo the issue
        if (packagingMode && !scanInProgress.isEmpty()) {
            // An undo is refused while a packaging issue is in progress.
            announce(S("请核对"));
            return;
        }
        if (!btnCX->isEnabled()) {
            outcome(S("无撤销权限"));
            edtLSH->selectAll();
            return;
        }
        RefreshYF();
        if (!inList(qryYF)) {
            announce(S("请核对"));
            return;
        }
        // Operation "5" undoes the issue of the group, after the to-issue-back list was refreshed
        // and checked.
        if (!GroupOperation(QStringLiteral("5"), number, date, CKBH_FY)) {
            outcome(S("撤销未完成"));
            edtLSH->selectAll();
            return;
        }
        outcome(S("已撤销发药"));
    } else {
        // Reached for any state but "2" and "3", and for "3" when sSJYFSFTHDF is "M": only the
        // state is logged, but the lists are still rebuilt.
        outcome(S("状态") + state);
    }
    // 10.
    rebuildThree();
    // The early returns above skip both the rebuild and this selection.
    edtLSH->selectAll();
}

// ---------------------------------------------------------------- serial boxes

void TfrmPY_MZPYXT::SearchDF()
{
    QString text = edtDFLSH->text().trimmed();
    if (text.isEmpty())
        return;
    // Only this box is normalised, and it keeps any "M"; the normalised text is shown before the
    // search and the box cleared after.
    text = normalised(text, false);
    edtDFLSH->setText(text);
    oradb::Params params;
    RefreshDF(serialCriterion(text, QStringLiteral("PHRQ00"), rangeStart(), rangeEnd(), &params), params);
    edtDFLSH->clear();
}

void TfrmPY_MZPYXT::SearchYF()
{
    const QString text = edtYFLSH->text().trimmed();
    if (text.isEmpty())
        return;
    // This box and the query box pass the trimmed text unchanged, so a long scanned code is
    // compared whole.
    oradb::Params params;
    RefreshYF(serialCriterion(text, QStringLiteral("PHRQ00"), rangeStart(), rangeEnd(), &params), params);
    edtYFLSH->clear();
}

void TfrmPY_MZPYXT::SearchCX()
{
    const QString text = edtCXLSH->text().trimmed();
    if (text.isEmpty())
        return;
    // The date-type box picks the column; its index is clamped to 0-4, so an unset index (-1) uses
    // the first column.
    static const char *const columns[] = {"SRRQ00", "PHRQ00", "JZRQ00", "DLFYRQ", "FYRQ00"};
    const QString column = QString::fromLatin1(columns[qBound(0, cmbRQLX->currentIndex(), 4)]);
    // qMin and qMax let the two pickers be set in either order.
    const QString from = qMin(dtpCXStart->date(), dtpCXEnd->date()).toString(QStringLiteral("yyyyMMdd"));
    const QString to = qMax(dtpCXStart->date(), dtpCXEnd->date()).toString(QStringLiteral("yyyyMMdd"));
    oradb::Params params;
    RefreshCX(serialCriterion(text, column, from, to, &params), params);
    edtCXLSH->clear();
}

// ---------------------------------------------------------------- pick-up code

void TfrmPY_MZPYXT::IssueByPickupCode()
{
    const QString code = edtQYTM->text().trimmed();
    auto outcome = [&](const QString &what) { WriteLog(S("取药条形码[") + code + S("]: ") + what); };
    // window code, 8-digit queue date, 4-digit queue number: anything else
    // finds nothing (and never reaches a statement)
    const bool wellFormed = code.size() == 14 && allDigits(code.mid(2));
    // For a 14-character code the date is characters 3 to 10 and the queue number the last four,
    // e.g. "0042" binds 42; the window part is compared with each window name padded to two
    // characters with zeros.
    const QString date = code.mid(2, 8);
    const qlonglong number = code.right(4).toLongLong();
    const QString window = code.left(2);
    const oradb::Params keys{{QStringLiteral("QPHRQ00"), date}, {QStringLiteral("QFYDLXH"), number}, {QStringLiteral("QCKMC00"), window}};
    const QString entries = QStringLiteral("select X.CFLSH0 from YF_CFDL00 X where X.PHRQ00 = :QPHRQ00 and X.FYDLXH = :QFYDLXH "
                                           "and X.FYCKBH in ( select ckbh00 from bm_ckbm00 where lpad(CKMC00,2,'0') = :QCKMC00)");
    // A malformed code skips the query; a well-formed one without a match yields 0 through nvl,
    // and both end in "not found".
    const double patient = wellFormed ? DLLDM()
                                            ->DbValueParams(QStringLiteral("select nvl(MAX(BRID00),0) from YF_CFDL00 X where "
                                                                           "X.PHRQ00 = :QPHRQ00 and X.FYDLXH = :QFYDLXH and "
                                                                           "X.FYCKBH in ( select ckbh00 from bm_ckbm00 where "
                                                                           "lpad(CKMC00,2,'0') = :QCKMC00)"),
                                                            keys)
                                            .toDouble()
                                      : 0;
    // cardPatient is set even when nothing is found.
    cardPatient = patient;
    if (patient == 0) {
        outcome(S("未找到"));
        ShowInfo(S("未找到该条形码处方！"));
        edtQYTM->selectAll();
        return;
    }
    cardBalance = 0;
    // The query list is reloaded with this code's prescriptions only, reusing the same keys;
    // fetchAll makes every row available for the sorting below.
    const QString criterion = QStringLiteral(" and CFLSH0 in ( ") + entries + QStringLiteral(")");
    RefreshCX(criterion, keys);
    qryCX->fetchAll();
    QStringList ready, issued, other;
    for (int r = 0; r < mdlCX->rowCount(); ++r) {
        const QString state = mdlCX->text(r, QStringLiteral("ZT0000")).trimmed();
        const QString serial = mdlCX->text(r, QStringLiteral("CFLSH0"));
        (state == QLatin1String("2") ? ready : state == QLatin1String("3") ? issued : other) << serial;
    }
    // Nothing ready and nothing in another state means every found row is issued.
    if (ready.isEmpty() && other.isEmpty()) {
        outcome(S("已发药"));
        tmrNotice->start();
        ShowInfo(S("该取药条形码对应处方已发药,请确认"));
        edtQYTM->selectAll();
        return;
    }
    // A single prescription in another state refuses the whole code, so nothing is issued.
    if (!other.isEmpty()) {
        outcome(S("非待发药"));
        tmrNotice->start();
        ShowInfo(other.join(QLatin1Char(',')) + S("处方 非[待发药]状态，不允许发药!"));
        edtQYTM->selectAll();
        return;
    }
    // 8. the walk: every ready prescription, one transaction; a stopped
    // walk is rolled back whole
    const QString checker = checkerFromChoice();
    // Both timers stop so no list refresh or window change runs inside the transaction; Timers
    // restarts them on every return from here on.
    tmrRefresh->stop();
    tmrWindow->stop();
    struct Timers {
        TfrmPY_MZPYXT *f;
        ~Timers()
        {
            f->tmrRefresh->start();
            f->tmrWindow->start();
        }
    } timers{this};
    // Work queued on after runs only once the commit is done, and is dropped when the walk is
    // rolled back.
    AfterCommit after;
    for (const QString &serial : ready) {
        // Each ready serial gets step "4" without its own commit; the first failure rolls back the
        // earlier steps too.
        if (!ProcedureStep(QStringLiteral("4"), serial, QStringLiteral("0"), checker, after)) {
            rollbackQuietly();
            after.drop();
            outcome(S("发药未完成"));
            return;
        }
    }
    // One commit covers all ready prescriptions of the code.
    Db().execute(QStringLiteral("commit"));
    after.run();
    outcome(S("发药成功"));
    tmrNotice->start();
    ShowInfo(S("发药成功"));
    RefreshDF();
    RefreshYF();
    RefreshCX(criterion, keys);
    edtQYTM->selectAll();  // the next code replaces this one
}

// ---------------------------------------------------------------- notices

void TfrmPY_MZPYXT::CloseNotice()
{
    // The notice timer is stopped first; then each visible top-level window titled "提示" is
    // rejected when it is a dialog and closed otherwise.
    tmrNotice->stop();
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->windowTitle() != S("提示"))
            continue;
        if (auto *d = qobject_cast<QDialog *>(w))
            d->reject();
        else
            w->close();
    }
}

}  // namespace mzpy
