// Pages "配药窗口人员" (the dispensing staff and their windows) and
// "专科窗口维护" (ordering departments linked to issuing windows) of the
// window staff form.
#include "UnitPY_CKRYWH.h"

#include "AdminRowsModel.h"
#include "AdminSql.h"
#include "CaSeam.h"
#include "common/Log.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TInputEditBDE.h"
#include "host/uDLLDM.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>

namespace mzpy {

namespace {
QString S(const char *utf8) { return QString::fromUtf8(utf8); }
QString dept() { return QString::number(Session().departmentId); }

// A database error is logged and gives an empty result, so the list shows empty instead of raising
// a prompt.
oradb::ResultSet readList(const QString &sql, const oradb::Params &params)
{
    try {
        return Db().select(sql, params);
    } catch (const oradb::DbError &e) {
        WriteLog(QStringLiteral("窗口人员维护: ") + e.message());
        return oradb::ResultSet();
    }
}
}  // namespace

// ------------------------------------------------------------------ staff

void TfrmPY_CKRYWH::LoadStaff()
{
    // The keyword is trimmed and lower-cased; an empty keyword adds no filter.
    const QString k = edtGJZ->text().trimmed().toLower();
    oradb::Params p;
    QString sql;
    if (m_allPharmacies) {
        // The constant condition keeps a where clause in both branches, so each later "and" clause
        // attaches the same way.
        sql = QStringLiteral("select * from VW_PY_BMCKRY where (1=:P1) ");
        p.append({QStringLiteral("P1"), QStringLiteral("1")});
    } else {
        sql = QStringLiteral("select * from VW_PY_BMCKRY where BMBH00 = :BMBH00 ");
        p.append({QStringLiteral("BMBH00"), dept()});
    }
    // The keyword is bound: a quote or a percent sign in it is only text to find.
    if (!k.isEmpty()) {
        sql += QStringLiteral("and (PYSM00 like '%' || :K || '%' or ZWXM00 like '%' || :K || '%' or XKH000 like '%' || "
                              ":K || '%') ");
        p.append({QStringLiteral("K"), k});
    }
    if (cmbRYZT->currentIndex() > 0) {
        sql += QStringLiteral("and RYZT00 = :RYZT00 ");
        // Index 0 applies no status filter, index 1 filters on "0" and any higher index on "1".
        p.append({QStringLiteral("RYZT00"), cmbRYZT->currentIndex() == 1 ? QStringLiteral("0") : QStringLiteral("1")});
    }
    sql += QStringLiteral(" and CZBZ00='1'");
    if (m_allPharmacies)
        sql += QStringLiteral(" and BMXZ00 in('2','3','6') ");
    // Both orders put valid staff first (ryzt00 desc) and group rows by window; chkGZL only
    // changes the keys after that.
    sql += chkGZL->isChecked() ? QStringLiteral(" order by ryzt00 desc,PYCKBH,PYGZLS,ZHPYSJ")
                               : QStringLiteral(" order by ryzt00 desc,PYCKBH,XKH000");
    mdlRY->load(readList(sql, p));
    selectRow(grdRY, 0);
}

bool TfrmPY_CKRYWH::WriteStaffFlag(int row, const QString &field, const QString &value, bool rewrite)
{
    const QString e = mdlRY->text(row, QStringLiteral("YGBH00"));
    const QString w = mdlRY->text(row, QStringLiteral("PYCKBH"));
    // Without a window there is no YF_PYCKRY row to update, so the change is refused.
    if (w.isEmpty())
        return false;
    // The CA gate applies only when a user sets the valid flag to "1"; a rewrite skips it.
    if (!rewrite && field == QLatin1String("RYZT00") && value == QLatin1String("1")
        && !CaAllowsValid(e, mdlRY->text(row, QStringLiteral("ZWXM00"))))
        return false;
    const WriteResult r = WriteCommitted(
        [&] {
            // The field name is part of the statement text, while the value and keys are bound. If
            // no row is updated, mustHit turns the write into a Conflict.
            mustHit(Db().execute(QStringLiteral("update YF_PYCKRY set ") + field
                                     + QStringLiteral(" = :V where YGBH00 = :YGBH00 and PYCKBH = :PYCKBH "),
                                 {{QStringLiteral("V"), value},
                                  {QStringLiteral("YGBH00"), e},
                                  {QStringLiteral("PYCKBH"), w}}));
        },
        S("出错"));
    // On a conflict the list is reloaded; the return value decides whether the toggle sticks.
    if (r == WriteResult::Conflict)
        LoadStaff();
    return r == WriteResult::Ok;
}

void TfrmPY_CKRYWH::AssignWindow(int row, const QString &window, const QString &name)
{
    const QString e = mdlRY->text(row, QStringLiteral("YGBH00"));
    if (e.isEmpty() || window.isEmpty())
        return;
    // One dispensing window at a time: every earlier assignment goes.
    const WriteResult r = WriteCommitted(
        [&] {
            const oradb::Params p{{QStringLiteral("W"), window}, {QStringLiteral("E"), e}};
            // The delete and insert commit together, so the employee ends with exactly this one
            // window.
            Db().execute(QStringLiteral("delete from YF_PYCKRY where YGBH00 = :E"), p);
            Db().execute(QStringLiteral("insert into YF_PYCKRY (PYCKBH, YGBH00) select :W, :E from dual where not exists "
                                        "(select 1 from YF_PYCKRY where PYCKBH = :W and YGBH00 = :E)"),
                         p);
        },
        S("出错"));
    // On failure or conflict the row is left as it was, and unlike RemoveWindow no reload follows.
    if (r != WriteResult::Ok)
        return;
    // setStored records the new values as the database's, so none counts as pending, and the row
    // shows as valid.
    mdlRY->setStored(row, QStringLiteral("PYCKBH"), window);
    mdlRY->setStored(row, QStringLiteral("CKMC00"), name);
    mdlRY->setStored(row, QStringLiteral("RYZT00"), QStringLiteral("1"));
}

void TfrmPY_CKRYWH::RemoveWindow(int row)
{
    const QString e = mdlRY->text(row, QStringLiteral("YGBH00"));
    const QString w = mdlRY->text(row, QStringLiteral("PYCKBH"));
    if (e.isEmpty() || w.isEmpty())
        return;
    const WriteResult r = WriteCommitted(
        [&] {
            // If the assignment was already gone, mustHit makes this a Conflict, which reloads the
            // list below.
            mustHit(Db().execute(QStringLiteral("delete from YF_PYCKRY where YGBH00 = :YGBH00 and PYCKBH = :PYCKBH "),
                                 {{QStringLiteral("YGBH00"), e}, {QStringLiteral("PYCKBH"), w}}));
        },
        S("出错"));
    if (r == WriteResult::Conflict) {
        LoadStaff();
        return;
    }
    if (r != WriteResult::Ok)
        return;
    mdlRY->setStored(row, QStringLiteral("PYCKBH"), QString());
    mdlRY->setStored(row, QStringLiteral("CKMC00"), QString());
    mdlRY->setStored(row, QStringLiteral("RYZT00"), QStringLiteral("0"));
}

void TfrmPY_CKRYWH::RewriteValidFlag(int row)
{
    // An out-of-range row is ignored; a row with no window has nothing to rewrite, so the list is
    // reloaded instead.
    if (row < 0 || row >= mdlRY->rowCount())
        return;
    if (mdlRY->text(row, QStringLiteral("PYCKBH")).isEmpty()) {
        LoadStaff();
        return;
    }
    // Writes the model's current value back with rewrite set, so the CA gate is skipped.
    WriteStaffFlag(row, QStringLiteral("RYZT00"), mdlRY->text(row, QStringLiteral("RYZT00")), true);
}

void TfrmPY_CKRYWH::placeOver(QWidget *editor, QTableView *grid, int row, const QString &field)
{
    // The grid's model is taken to be an AdminRowsModel.
    auto *model = static_cast<AdminRowsModel *>(grid->model());
    const QRect cell = grid->visualRect(model->index(row, model->columnOf(field)));
    const QPoint at = grid->viewport()->mapTo(this, cell.topLeft());
    // The editor is at least 160 by 22 so it stays usable over a narrow cell.
    editor->setGeometry(at.x(), at.y(), qMax(cell.width(), 160), qMax(cell.height(), 22));
    editor->show();
    editor->raise();
    editor->setFocus();
}

void TfrmPY_CKRYWH::OpenWindowLookup(const QString &typed)
{
    const int row = currentRow(grdRY);
    if (row < 0)
        return;
    // The row is remembered because focus moves to the editor; WindowLookupDone consumes it and
    // resets it to -1.
    m_lookupRow = row;
    edtCKLookup->clear();
    edtCKLookup->Values.clear();
    // the department's dispensing windows (the number is ours, not typed)
    edtCKLookup->QueryOption.FilterStr = QStringLiteral("BMBH00 = ") + dept() + QLatin1Char(' ');
    placeOver(edtCKLookup, grdRY, row, QStringLiteral("CKMC00"));
    edtCKLookup->OpenList(typed);
}

void TfrmPY_CKRYWH::WindowLookupDone()
{
    // Enter (a pick, or Esc from the list) returns to the grid; a picked
    // window is the employee's window from now on.
    const QStringList values = edtCKLookup->Values;
    const int row = m_lookupRow;
    m_lookupRow = -1;
    edtCKLookup->hide();
    grdRY->setFocus();
    // Values[1] is the window number and Values[0] its name; with fewer than two values or an
    // empty number, nothing is written.
    if (row >= 0 && values.size() >= 2 && !values.value(1).isEmpty())
        AssignWindow(row, values.value(1), values.value(0));
}

// ------------------------------------------------------- specialist windows

void TfrmPY_CKRYWH::LoadDepartments()
{
    const QString k = edtKSGJZ->text().trimmed().toLower();
    QString f;
    oradb::Params p;
    if (!k.isEmpty()) {
        f = QStringLiteral("and (PYSM00 like '%' || :K || '%' or BMMC00 like '%' || :K || '%') ");
        p.append({QStringLiteral("K"), k});
    }
    // rownum RN numbers the rows in the order the view returns them.
    mdlKDKS->load(readList(QStringLiteral("select rownum RN, A.* from (select * from VW_PY_KDKS00 where 1=1 ") + f
                               + QStringLiteral(") A "),
                           p));
    selectRow(grdKDKS, 0);
    // Refreshes the two window lists for the department now selected.
    DepartmentRowChanged();
}

void TfrmPY_CKRYWH::DepartmentRowChanged()
{
    const QString d = mdlKDKS->text(currentRow(grdKDKS), QStringLiteral("BMBH00"));
    // With no department selected, both window lists are emptied.
    if (d.isEmpty()) {
        mdlZKCK->clear();
        mdlDXCK->clear();
        return;
    }
    const oradb::Params p{{QStringLiteral("BMBH00"), d}};
    mdlZKCK->load(readList(QStringLiteral("select * from VW_PY_ZKFYCK where BMBH00 = :BMBH00"), p));
    // mdlDXCK gets the issuing windows not yet linked to the department; mdlZKCK gets those
    // linked.
    mdlDXCK->load(readList(QStringLiteral("select * from VW_PY_FYCK00 A where not exists (select 1 from YF_ZKFYCK where "
                                          "BMBH00 = :BMBH00 and FYCKBH = A.CKBH00) "),
                           p));
    selectRow(grdZKCK, 0);
    selectRow(grdDXCK, 0);
}

void TfrmPY_CKRYWH::LinkWindow(bool join)
{
    // Joining moves a window from the unlinked list to the linked one, and unlinking moves it
    // back.
    QTableView *source = join ? grdDXCK : grdZKCK;
    auto *model = join ? mdlDXCK : mdlZKCK;
    const QString d = mdlKDKS->text(currentRow(grdKDKS), QStringLiteral("BMBH00"));
    const int row = currentRow(source);
    if (d.isEmpty() || row < 0 || model->rowCount() == 0)
        return;
    const QString w = model->text(row, QStringLiteral("CKBH00"));
    // the neighbour the cursor moves to: next row, else the previous one
    QString neighbour = QStringLiteral("-1");
    if (model->rowCount() > 1)
        neighbour = model->text(row + 1 < model->rowCount() ? row + 1 : row - 1, QStringLiteral("CKBH00"));
    const oradb::Params p{{QStringLiteral("D"), d}, {QStringLiteral("W"), w}};
    const WriteResult r = WriteCommitted(
        [&] {
            // The join is guarded by not exists, so linking twice does nothing, while the unlink
            // must remove a row.
            if (join)
                Db().execute(QStringLiteral("insert into YF_ZKFYCK (BMBH00, FYCKBH) select :D, :W from dual where not "
                                            "exists (select 1 from YF_ZKFYCK where BMBH00 = :D and FYCKBH = :W)"),
                             p);
            else
                mustHit(Db().execute(QStringLiteral("delete from YF_ZKFYCK where BMBH00 = :D and FYCKBH = :W "), p));
        },
        S("提交"));
    // Both lists are reloaded whatever the result, so they also refresh after a conflict or
    // failure.
    DepartmentRowChanged();
    // The neighbour is looked up in the reloaded source list.
    if (r == WriteResult::Ok)
        selectRow(source, model->findRow(QStringLiteral("CKBH00"), neighbour));
}

}  // namespace mzpy
