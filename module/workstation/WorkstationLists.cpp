// The workstation's lists: their rebuilds (to-dispense, dispensed, issued,
// query, detail), the refresh timer, rows, marks and footers.
#include "UnitPY_MZPYXT.h"

#include "WorkstationInterfaces.h"
#include "WorkstationSql.h"
#include "WsListModel.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/WorkstationConfig.h"
#include "host/uDLLDM.h"
#include "common/Env.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>

namespace mzpy {

using namespace ws;

// Gives the earlier of the two date pickers as yyyyMMdd, so a range entered backwards still forms
// a valid between clause. For example, a start on day 5 and an end on day 3 gives day 3 here and
// day 5 from rangeEnd.
QString TfrmPY_MZPYXT::rangeStart() const
{
    return qMin(dtpStart->date(), dtpEnd->date()).toString(QStringLiteral("yyyyMMdd"));
}

// Gives the later picker date as yyyyMMdd. Together with rangeStart it bounds the three list
// rebuilds and the waiting list pushed to an "XW" queue screen.
QString TfrmPY_MZPYXT::rangeEnd() const
{
    return qMax(dtpStart->date(), dtpEnd->date()).toString(QStringLiteral("yyyyMMdd"));
}

// Builds the window condition of the list queries. CKBH_FY is pasted in unquoted, which is why
// every caller first returns when it is not all digits. With chkFBC checked, the condition covers
// every row whose pharmacy department A.YFBMBH is tied to this window in BM_CKBM00. Either form
// ends with a space, so categoryFilter can follow it directly.
QString TfrmPY_MZPYXT::windowFilter(bool blankBefore) const
{
    // Only called with an all-digits window number.
    if (chkFBC->isChecked())
        return (blankBefore ? QStringLiteral(" ") : QString())
             + QStringLiteral("and exists (select 1 from BM_CKBM00 where CKBH00 = ") + CKBH_FY
             + QStringLiteral(" and BMBH00 = A.YFBMBH ) ");
    return QStringLiteral("and FYCKBH = ") + CKBH_FY + QStringLiteral(" ");
}

// Each unchecked category box excludes its PYLBBH codes, and with all three boxes checked the text
// is empty so every category shows. For example, only chkQCF unchecked gives " and a.PYLBBH not in
// ('4','5') ".
QString TfrmPY_MZPYXT::categoryFilter() const
{
    QString f;
    if (!chkZCY->isChecked())
        f += QStringLiteral(" and a.PYLBBH not in ('2') ");
    if (!chkQCF->isChecked())
        f += QStringLiteral(" and a.PYLBBH not in ('4','5') ");
    if (!chkDJ->isChecked())
        f += QStringLiteral(" and a.PYLBBH not in ('6') ");
    return f;
}

// Returns the row to read: -1 for an empty list, otherwise the current row. It falls back to 0
// when there is no valid current index or the index lies past the end, as after a rebuild shrinks
// the list.
int TfrmPY_MZPYXT::currentRow(QTableView *view) const
{
    const int rows = view->model()->rowCount();
    if (rows == 0)
        return -1;
    const QModelIndex i = view->currentIndex();
    return i.isValid() && i.row() < rows ? i.row() : 0;
}

// Ignores out-of-range rows, so callers may pass 0 for an empty list. The current index goes on
// the first column that is not hidden. If every column is hidden, column ends at columnCount and
// the index given is invalid.
void TfrmPY_MZPYXT::selectRow(QTableView *view, int row)
{
    if (row < 0 || row >= view->model()->rowCount())
        return;
    int column = 0;
    while (column < view->model()->columnCount() && view->isColumnHidden(column))
        ++column;
    view->setCurrentIndex(view->model()->index(row, column));
}

// Leaves the selection unchanged when no row holds the value in that field.
void TfrmPY_MZPYXT::selectSerial(QTableView *view, WsListModel *model, const QString &field, const QString &value)
{
    const int row = model->findRow(field, value);
    if (row >= 0)
        selectRow(view, row);
}

// Re-reads all five footers from their models, so it belongs after any list has changed.
void TfrmPY_MZPYXT::updateFooters()
{
    lblDPFooter->setText(mdlDP->footerText());
    lblDFFooter->setText(mdlDF->footerText());
    lblYFFooter->setText(mdlYF->footerText());
    lblCXFooter->setText(mdlCX->footerText());
    lblMXFooter->setText(mdlMX->footerText());
}

// Rebuilds the to-dispense list. The current row's CFLSH0 is read before the reopen so the same
// prescription can be selected again afterwards. If it has left the list, or nothing was current,
// the first row is taken.
void TfrmPY_MZPYXT::RefreshDP()
{
    if (!IsDigits(CKBH_FY))
        return;
    applyBasketColumns();
    const QString remembered = mdlDP->text(currentRow(grdDP), QStringLiteral("CFLSH0"));
    // State '1' rows always show, while state '4' rows show only while DYSJ00 is later than the
    // current time bound as HH:mm:ss. Rows with a negative YPJE00 are left out. The order is by
    // FYDLXH.
    const QString sql = QStringLiteral("select 'N' NX, A.* from (select * from VW_PY_FYCFDL A where YPJE00 >= 0 ")
                      + QStringLiteral("and PHRQ00 between '") + rangeStart() + QStringLiteral("' and '") + rangeEnd()
                      + QStringLiteral("' ") + windowFilter(true) + categoryFilter()
                      + QStringLiteral("   and ((ZT0000 = '4' and DYSJ00 > :DYSJ00) or (ZT0000 = '1')) order by "
                                       "FYDLXH) A ");
    qryDP->clearFilter();  // a rebuild shows the whole list
    DLLDM()->DbReopenParams(qryDP, sql, {{QStringLiteral("DYSJ00"), now().toString(QStringLiteral("HH:mm:ss"))}});
    setFieldVisible(grdDP, mdlDP, QStringLiteral("CFLSH0"), false);
    if (!remembered.isEmpty())
        selectSerial(grdDP, mdlDP, QStringLiteral("CFLSH0"), remembered);
    if (!grdDP->currentIndex().isValid())
        selectRow(grdDP, 0);
}

// Rebuilds the dispensed list: ZT0000 '2' and THBZ00 not '1', newest JHXH00 first. A caller's
// criterion replaces the date range and comes with its own bound params; an empty one uses the
// picker range. The first row is always selected here, and the trace-scan button is enabled only
// while the list has rows.
void TfrmPY_MZPYXT::RefreshDF(const QString &given, const oradb::Params &params)
{
    if (!IsDigits(CKBH_FY))
        return;
    applyBasketColumns();
    const QString criterion = given.isEmpty()
                                ? QStringLiteral("and PHRQ00 between '") + rangeStart() + QStringLiteral("' and '")
                                      + rangeEnd() + QStringLiteral("' ")
                                : given;
    const QString sql = QStringLiteral("select 'N' NX, A.* from (select * from VW_PY_FYCFDL A where 1=1 ") + criterion
                      + windowFilter(false) + categoryFilter()
                      + QStringLiteral("   and ZT0000 = '2' and THBZ00<>'1' order by JHXH00 desc ) A ");
    qryDF->clearFilter();  // a rebuild shows the whole list
    DLLDM()->DbReopenParams(qryDF, sql, params);
    selectRow(grdDF, 0);
    btnZSM->setEnabled(mdlDF->rowCount() > 0);
}

// Rebuilds the issued list (ZT0000 '3') by FYDLXH descending. The criterion rule is the same as in
// RefreshDF, and the first row is selected.
void TfrmPY_MZPYXT::RefreshYF(const QString &criterion, const oradb::Params &params)
{
    if (!IsDigits(CKBH_FY))
        return;
    applyBasketColumns();
    const QString sql = QStringLiteral("select 'N' NX, A.* from (select * from VW_PY_FYCFDL A where 1=1 ")
                      + (criterion.isEmpty() ? QStringLiteral("and PHRQ00 between '") + rangeStart() + QStringLiteral("' and '")
                                                   + rangeEnd() + QStringLiteral("' ")
                                             : criterion)
                      + windowFilter(false) + categoryFilter()
                      + QStringLiteral("   and ZT0000 = '3' order by FYDLXH desc ) A ");
    qryYF->clearFilter();  // a rebuild shows the whole list
    DLLDM()->DbReopenParams(qryYF, sql, params);
    selectRow(grdYF, 0);
}

// Rebuilds the query list. cmbRQLX picks the date column the range applies to, clamped to 0..4 so
// an unset combo (-1) uses SRRQ00. Types 1 and 3 (PHRQ00, DLFYRQ) read VW_PY_CFCX01 and the others
// VW_PY_CFCX00. Unlike the other lists, the window and the card patient are bound parameters.
void TfrmPY_MZPYXT::RefreshCX(const QString &given, const oradb::Params &givenParams)
{
    static const char *const columns[] = {"SRRQ00", "PHRQ00", "JZRQ00", "DLFYRQ", "FYRQ00"};
    const int type = qBound(0, cmbRQLX->currentIndex(), 4);
    const QString column = QString::fromLatin1(columns[type]);
    const QString view = (type == 1 || type == 3) ? QStringLiteral("VW_PY_CFCX01") : QStringLiteral("VW_PY_CFCX00");
    oradb::Params params = givenParams;
    QString windowPart;
    // With chkCXFBC unchecked the query is limited to this window. An empty window number gives "1
    // =2", an empty list, rather than every window's rows.
    if (!chkCXFBC->isChecked()) {
        if (!CKBH_FY.isEmpty()) {
            windowPart = QStringLiteral(" and FYCKBH = :FYCKBH ");
            params.append({QStringLiteral("FYCKBH"), CKBH_FY});
        } else {
            windowPart = QStringLiteral(" and 1 =2 ");
        }
    }
    const QString from = qMin(dtpCXStart->date(), dtpCXEnd->date()).toString(QStringLiteral("yyyyMMdd"));
    const QString to = qMax(dtpCXStart->date(), dtpCXEnd->date()).toString(QStringLiteral("yyyyMMdd"));
    const QString criterion = !given.isEmpty() ? given
                                               : QStringLiteral("and ") + column + QStringLiteral(" between '") + from
                                                     + QStringLiteral("' and '") + to + QStringLiteral("' ");
    QString cardPart;
    // A card patient above 0 narrows the query to that BRID00, bound as CARDBRID.
    if (cardPatient > 0) {
        cardPart = QStringLiteral(" and BRID00=:CARDBRID ");
        params.append({QStringLiteral("CARDBRID"), qint64(cardPatient)});
    }
    const QString sql = QStringLiteral("select 'N' NX, A.* from (select * from ") + view
                      + QStringLiteral(" A where 1=1 ") + windowPart + QStringLiteral(" and A.YFBMBH = ")
                      + QString::number(Session().departmentId) + QStringLiteral(" ") + criterion + cardPart
                      + QStringLiteral(" order by nvl(fydlxh,0) desc,nvl(jzrqsj,'00') desc,srrq00 desc,srsj00 desc) A ");
    // m_cxDetached is true only across the reopen and the first selection. It is false again
    // before the detail list is loaded below.
    m_cxDetached = true;
    qryCX->clearFilter();  // a rebuild shows the whole list
    // The query list is fetched in pages of 200, keyed on CFLSH0.
    DLLDM()->DbReopenParamsPaged(qryCX, sql, params, QStringLiteral("CFLSH0"), 200);
    selectRow(grdCX, 0);
    m_cxDetached = false;
    // The detail list follows the query: a query that finds nothing leaves
    // no lines of an earlier prescription to return.
    const int row = currentRow(grdCX);
    if (row >= 0)
        LoadMX(mdlCX->text(row, QStringLiteral("CFLSH0")));
    else
        qryMX->close();
}

// Loads the detail lines of one prescription by CFID00. With sHJQYMXSFXSZBY "1", only lines whose
// SFZBY0 is 'N' are kept.
void TfrmPY_MZPYXT::LoadMX(const QString &serial)
{
    const QString sql = sHJQYMXSFXSZBY == QLatin1String("1")
                          ? QStringLiteral("select * from VW_PY_MZCFMX where CFLSH0 = :CFLSH0 and SFZBY0 = 'N' order by "
                                           "CFID00")
                          : QStringLiteral("select * from VW_PY_MZCFMX where CFLSH0 = :CFLSH0 order by CFID00");
    DLLDM()->DbReopenParams(qryMX, sql, {{QStringLiteral("CFLSH0"), serial}});
    selectRow(grdMX, 0);
}

// Closes all five queries and clears the patient name panel. The allergy and vital-sign boxes keep
// their text.
void TfrmPY_MZPYXT::clearLists()
{
    for (TQuery *q : {qryDP, qryDF, qryYF, qryCX, qryMX})
        q->close();
    pnlBRXM->clear();
}

// Rebuilds in the order to-dispense, dispensed, issued, each with its default date criterion. The
// query and detail lists are not reopened.
void TfrmPY_MZPYXT::rebuildThree()
{
    RefreshDP();
    RefreshDF();
    RefreshYF();
}

void TfrmPY_MZPYXT::RefreshAll()
{
    // Only the query list's filter is cleared here; that list itself is not reopened.
    qryCX->clearFilter();  // "刷新" shows every list whole
    rebuildThree();
}

// Timer handler. It does nothing while m_timerDetached is set or the auto-refresh box chkZSX is
// unchecked, and it rebuilds only the to-dispense and dispensed lists.
void TfrmPY_MZPYXT::RefreshTick()
{
    if (m_timerDetached || !chkZSX->isChecked())
        return;
    // the timer keeps the marks of rows still waiting; every other rebuild starts afresh
    mdlDP->keepMarksOnce = true;
    RefreshDP();
    mdlDP->keepMarksOnce = false;
    // the timer never moves the pharmacist off the dispensed row chosen for issuing
    const QString chosen = mdlDF->text(currentRow(grdDF), QStringLiteral("CFLSH0"));
    // RefreshDF selects row 0. If the chosen serial has gone, the selection stays there.
    RefreshDF();
    if (!chosen.isEmpty())
        selectSerial(grdDF, mdlDF, QStringLiteral("CFLSH0"), chosen);
}

// list is 1-based: 1 to-dispense, 2 dispensed, 3 issued, 4 query, 5 detail. For the first three
// lists the clicked prescription's lines are loaded and the detail tab is shown. For all lists the
// patient id is kept in shownPatient and the name goes to the panel.
void TfrmPY_MZPYXT::rowClicked(int list, int row)
{
    WsListModel *models[] = {mdlDP, mdlDF, mdlYF, mdlCX, mdlMX};
    WsListModel *m = models[list - 1];
    if (row < 0 || row >= m->rowCount())
        return;
    if (list <= 3) {
        LoadMX(m->text(row, QStringLiteral("CFLSH0")));
        pgcCX->setCurrentWidget(tsMX);
    }
    shownPatient = m->text(row, QStringLiteral("BRID00"));
    pnlBRXM->setText(m->text(row, QStringLiteral("BRXM00")));
    // Both boxes are emptied before the lookups so the previous patient's text is not left on
    // screen while they run. A failing lookup returns "", leaving the box empty.
    wsif::ShowInBox(edtGMS, QString());
    wsif::ShowInBox(edtTZXX, QString());
    wsif::ShowInBox(edtGMS, wsif::AllergyHistory(shownPatient, m->text(row, QStringLiteral("GHH000"))));
    wsif::ShowInBox(edtTZXX, wsif::VitalSigns(m->text(row, QStringLiteral("CFLSH0"))));
}

// chkZSX is unchecked under a signal blocker, so its handlers do not fire, while the mark is
// handled. Restore's destructor sets the box again, also silently, on every way out of the
// function.
void TfrmPY_MZPYXT::markChanged(int row, bool marked)
{
    const bool wasAuto = chkZSX->isChecked();
    {
        const QSignalBlocker block(chkZSX);
        chkZSX->setChecked(false);
    }
    struct Restore {
        QCheckBox *box;
        bool value;
        ~Restore()
        {
            const QSignalBlocker block(box);
            box->setChecked(value);
        }
    } restore{chkZSX, wasAuto || true};
    if (marked)
        selectRow(grdDP, row);
    // MZPY_DPCKGXKGXXZ starting with '1' turns the rule on, and the text from index 2 is a comma
    // list of departments. For example, "1,12,15" at department 15 unmarks, with a prompt, any
    // marked row whose PYLBMC is not "代煎"; department 20 is unaffected.
    const QString rule = GetSysParam(QStringLiteral("MZPY_DPCKGXKGXXZ"), QStringLiteral("0"));
    if (marked && rule.startsWith(QLatin1Char('1'))
        && InCommaList(rule.mid(2), QString::number(Session().departmentId))
        && mdlDP->text(row, QStringLiteral("PYLBMC")) != S("代煎")) {
        ShowInfo(S("只能勾选类别为\"代煎\"的处方！"));
        mdlDP->setMarked(row, false);
    }
}

// Returns the CFLSH0 of every row matching the group's FYDLXH, PHRQ00 and FYCKBH, each compared
// trimmed. The rows come straight from the database, so a filter on the list does not narrow them.
// The result is empty when the list was never opened or a needed column is absent.
QStringList TfrmPY_MZPYXT::serialsOfQueueGroup(const Tpyxx &group)
{
    // The list's own query runs again (another station may have moved rows
    // since it was read); a queue number alone would also take another day's
    // or another window's group of that number.
    QStringList serials;
    if (qryDF->sql.isEmpty())
        return serials;
    const oradb::ResultSet rows = DLLDM()->connection().select(qryDF->sql, qryDF->params);
    const int cFYDLXH = rows.columnIndex(QStringLiteral("FYDLXH"));
    const int cPHRQ00 = rows.columnIndex(QStringLiteral("PHRQ00"));
    const int cFYCKBH = rows.columnIndex(QStringLiteral("FYCKBH"));
    const int cCFLSH0 = rows.columnIndex(QStringLiteral("CFLSH0"));
    if (cFYDLXH < 0 || cPHRQ00 < 0 || cFYCKBH < 0 || cCFLSH0 < 0)
        return serials;
    auto same = [](const QVariant &v, const QString &text) { return oradb::valueText(v).trimmed() == text.trimmed(); };
    for (const QVector<QVariant> &row : rows.rows)
        if (same(row[cFYDLXH], group.FYDLXH) && same(row[cPHRQ00], group.PHRQ00) && same(row[cFYCKBH], group.FYCKBH))
            serials << oradb::valueText(row[cCFLSH0]);
    return serials;
}

// With sYPFYJDSZ "1" focus returns to the to-dispense grid; otherwise it goes to the serial entry
// box.
void TfrmPY_MZPYXT::focusAfterOperation()
{
    if (sYPFYJDSZ == QLatin1String("1"))
        grdDP->setFocus();
    else
        edtLSH->setFocus();
}

}  // namespace mzpy
