// Page "窗口维护" (windows, their pick lists, served departments and
// correspondence) and page "发药人员维护" of the window staff form.
#include "UnitPY_CKRYWH.h"

#include "AdminRowsModel.h"
#include "AdminSql.h"
#include "common/Log.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TInputEditBDE.h"
#include "common/TextHelpers.h"
#include "host/uDLLDM.h"

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

namespace mzpy {

namespace {
// Keeps the window staff form's window grid, served-department list, correspondence list and
// issuing-staff grid in step with the database. LoadWindows reads the department's windows for the
// current category and reselects the previous row by CKBH00. WindowRowChanged then refreshes the
// dependent lists and the state buttons for that row. Edits run through SetEditMode and DoSave,
// which inserts new rows and updates changed columns inside WriteCommitted; delete, stop and clear
// each rewrite one window and reload. eventFilter opens the pick lists and the employee lookup,
// which write their choice back into the row remembered in m_pickRow or m_lookupRow.
QString S(const char *utf8) { return QString::fromUtf8(utf8); }
// The session department as decimal text. It is bound as BMBH00 in the window queries and spliced
// directly into the staff pick SQL.
QString dept() { return QString::number(Session().departmentId); }

// A list read for the form; a failing query leaves it empty without a message.
oradb::ResultSet readList(const QString &sql, const oradb::Params &params)
{
    // Only oradb::DbError is caught. The empty ResultSet makes a model load no rows, so the user
    // sees an empty grid and the reason goes to the log.
    try {
        return Db().select(sql, params);
    } catch (const oradb::DbError &e) {
        WriteLog(QStringLiteral("窗口人员维护: ") + e.message());
        return oradb::ResultSet();
    }
}

// Numbers the department's windows of one FLAG00 with rownum as RN and outer-joins BM_YGBM00 on
// FYR000, so a window without FYR000 still appears, with ZWXM00 null. LoadWindows passes the
// current category and LoadIssuing passes '3'.
const char *const kWindowList = "select b.zwxm00,c.* from (select rownum RN, A.* from VW_BM_CKBM00 A where BMBH00 = "
                                ":BMBH00 and FLAG00 = :FLAG00  )c ,BM_YGBM00 b  where c.fyr000 = b.ygbh00(+) ";

// The columns a window save writes: what the grid edits. The number, the
// machine, the state and the times belong to the stations.
const char *const kWritable[] = {"CKMC00", "FYR000", "CKLXID", "YPDLBH", "CFDGS0", "ZKCKBZ", "CKXXDZ"};

// Cells in these columns are not typed into. eventFilter swallows their keys except navigation and
// opens a pick list or the employee lookup on Space.
bool isPickField(const QString &f)
{
    return f == QLatin1String("YPDLMC") || f == QLatin1String("CFDGSM") || f == QLatin1String("CKLXMC")
           || f == QLatin1String("FYR000");
}
}  // namespace

// ------------------------------------------------------------------ windows

void TfrmPY_CKRYWH::LoadWindows()
{
    // Read before load replaces the rows. It is empty when there is no row or the row is new and
    // unsaved, and then row 0 is selected.
    const QString keep = mdlCK->text(currentRow(grdCK), QStringLiteral("CKBH00"));
    mdlCK->load(readList(QString::fromLatin1(kWindowList),
                         {{QStringLiteral("BMBH00"), dept()}, {QStringLiteral("FLAG00"), category()}}));
    // findRow gives -1 for a window that is no longer listed, which also falls back to row 0.
    const int row = keep.isEmpty() ? -1 : mdlCK->findRow(QStringLiteral("CKBH00"), keep);
    selectRow(grdCK, row >= 0 ? row : 0);
    WindowRowChanged();
}

void TfrmPY_CKRYWH::WindowRowChanged()
{
    const int row = currentRow(grdCK);
    const QString w = mdlCK->text(row, QStringLiteral("CKBH00"));
    // A row without CKBH00 (no row, or a window not yet saved) clears the served-department list
    // instead of querying.
    mdlKS->load(w.isEmpty() ? oradb::ResultSet()
                            : readList(QStringLiteral("select rownum RN,A.* from (select b.*,c.ckbh00 from  VW_PY_KDKS00 "
                                                      "b,VW_PY_ZKFYCK c where c.bmbh00=b.bmbh00)A where ckbh00=:ckbh00"),
                                       {{QStringLiteral("ckbh00"), w}}));
    LoadCorrespondence();
    const QString zt = mdlCK->text(row, QStringLiteral("ZT0000"));
    // ZT0000 '2' shows btnQY and '0' shows btnTZ. btnQY is left disabled here. With no row all
    // three buttons are hidden, because row >= 0 fails.
    btnQY->setVisible(row >= 0 && zt == QLatin1String("2"));
    btnQY->setEnabled(false);
    btnTZ->setVisible(row >= 0 && zt == QLatin1String("0"));
    // btnQC appears only while JQMC00 is non-empty; DoClear and DoStop both empty JQMC00.
    btnQC->setVisible(row >= 0 && !mdlCK->text(row, QStringLiteral("JQMC00")).isEmpty());
}

void TfrmPY_CKRYWH::SetEditMode(bool on)
{
    editMode = on;
    // While editing, the buttons that add, delete or reload rows and the category combo are
    // locked, so a reload cannot drop unsaved rows.
    mdlCK->editing = on;
    for (QWidget *w : {static_cast<QWidget *>(btnAdd), static_cast<QWidget *>(btnDelete),
                       static_cast<QWidget *>(btnEdit), static_cast<QWidget *>(btnRefresh),
                       static_cast<QWidget *>(cmbCKLB)})
        w->setEnabled(!on);
    btnSave->setEnabled(on);
    btnCancel->setEnabled(on);
    // Repaints the visible cells after the model's editing flag changes.
    grdCK->viewport()->update();
}

void TfrmPY_CKRYWH::DoAdd()
{
    // A new row carries the session department, operator and category, state '0' and ZKCKBZ '0',
    // but no CKBH00. DoSave inserts it with the sequence value, and the reload afterwards shows
    // the number.
    const int row = mdlCK->appendRow({{QStringLiteral("RN"), QStringLiteral("0")},
                                      {QStringLiteral("BMBH00"), dept()},
                                      {QStringLiteral("CJR000"), QString::number(Session().operatorId)},
                                      {QStringLiteral("FLAG00"), category()},
                                      {QStringLiteral("ZT0000"), QStringLiteral("0")},
                                      {QStringLiteral("ZKCKBZ"), QStringLiteral("0")}});
    SetEditMode(true);
    // The cursor starts at CKMC00 because DoSave refuses a numbered row without a name and drops a
    // row with neither a name nor a number.
    grdCK->setCurrentIndex(mdlCK->index(row, mdlCK->columnOf(QStringLiteral("CKMC00"))));
    grdCK->setFocus();
}

void TfrmPY_CKRYWH::DoEdit()
{
    SetEditMode(true);
    // qMax turns no selection (-1) into row 0. The bound check skips the cursor move on an empty
    // grid.
    const int row = qMax(0, currentRow(grdCK));
    if (row < mdlCK->rowCount())
        grdCK->setCurrentIndex(mdlCK->index(row, mdlCK->columnOf(QStringLiteral("CKMC00"))));
    grdCK->setFocus();
}

void TfrmPY_CKRYWH::DoCancel()
{
    btnCancel->setFocus();
    SetEditMode(false);
    // Reloading refills the model from the database and so discards every unsaved row and edit.
    LoadWindows();
}

void TfrmPY_CKRYWH::DoSave()
{
    // 1. a pending cell edit is posted when the current cell moves
    const QModelIndex cur = grdCK->currentIndex();
    // Clearing and restoring the current index moves the cell. This commits an open editor into
    // the model before any row is read.
    grdCK->setCurrentIndex(QModelIndex());
    grdCK->setCurrentIndex(cur);
    // The number to reselect after the reload. A new row has none, so the IsDigits check below
    // skips reselecting it.
    const QString keep = mdlCK->text(cur.row(), QStringLiteral("CKBH00"));
    // 2. empty rows go; a named number without a name stops the save
    for (int r = 0; r < mdlCK->rowCount();) {
        const QString name = mdlCK->text(r, QStringLiteral("CKMC00")).trimmed();
        const QString number = mdlCK->text(r, QStringLiteral("CKBH00")).trimmed();
        if (name.isEmpty() && number.isEmpty()) {
            // r is not advanced after a removal, because the next row has shifted into index r.
            mdlCK->removeRowAt(r);
            continue;
        }
        if (name.isEmpty()) {
            // The save stops before any write. Edit mode stays on, but the blank rows already
            // removed stay gone from the model.
            ShowInfo(S("窗口名称为空，操作终止"));
            return;
        }
        ++r;
    }
    // 3. new rows inserted, changed rows updated in the columns changed
    const WriteResult result = WriteCommitted(
        [this] {
            for (int r = 0; r < mdlCK->rowCount(); ++r) {
                auto v = [&](const char *f) { return mdlCK->text(r, QString::fromLatin1(f)); };
                // New rows insert every listed column from the model. CKBH00 comes from
                // SQ_BM_CKBM00_CKBH00, and a null ZKCKBZ is stored as '0'.
                if (mdlCK->isNew(r)) {
                    oradb::Params p;
                    for (const char *f : {"JQBH00", "BMBH00", "CKMC00", "MRXSP0", "DQXSP0", "FLAG00", "ZT0000", "BZ0000",
                                          "CFDGS0", "YPDLBH", "CKLXID", "DLQSH0", "JHCKBH", "CKXXDZ", "CJR000", "ZKCKBZ",
                                          "JQMC00", "FYR000"})
                        p.append({QString::fromLatin1(f), v(f)});
                    Db().execute(QStringLiteral(
                                     "insert into BM_CKBM00 (    CKBH00, JQBH00, BMBH00, CKMC00, MRXSP0, DQXSP0, FLAG00, "
                                     "ZT0000,    BZ0000, CFDGS0, YPDLBH, CKLXID, DLQSH0, JHCKBH, CKXXDZ, CJR000,     "
                                     "ZKCKBZ, JQMC00,FYR000)values (    SQ_BM_CKBM00_CKBH00.nextval, :JQBH00, :BMBH00, "
                                     ":CKMC00, :MRXSP0, :DQXSP0, :FLAG00, :ZT0000,    :BZ0000, :CFDGS0, :YPDLBH, :CKLXID, "
                                     ":DLQSH0, :JHCKBH, :CKXXDZ, :CJR000,    nvl(:ZKCKBZ,'0'), :JQMC00,:FYR000 )"),
                                 p);
                    continue;
                }
                // Only columns in both kWritable and changedFields are set. For example, a row
                // whose CKMC00 and FYR000 changed gives "update BM_CKBM00 set CKMC00 = :CKMC00,
                // FYR000 = :FYR000 where CKBH00 = :OLD_CKBH00".
                const QSet<QString> changed = mdlCK->changedFields(r);
                QStringList sets;
                oradb::Params p;
                for (const char *f : kWritable) {
                    const QString field = QString::fromLatin1(f);
                    if (!changed.contains(field))
                        continue;
                    sets << (field == QLatin1String("ZKCKBZ") ? QStringLiteral("ZKCKBZ = nvl(:ZKCKBZ,'0')")
                                                              : field + QStringLiteral(" = :") + field);
                    p.append({field, v(f)});
                }
                // A row with no change in a kWritable column issues no statement.
                if (sets.isEmpty())
                    continue;
                // The key is the loaded CKBH00 from original(), so the update still finds the
                // stored row if the number cell was edited.
                p.append({QStringLiteral("OLD_CKBH00"), mdlCK->original(r, QStringLiteral("CKBH00"))});
                mustHit(Db().execute(QStringLiteral("update BM_CKBM00 set ") + sets.join(QStringLiteral(", "))
                                         + QStringLiteral(" where     CKBH00 = :OLD_CKBH00"),
                                     p));
            }
        },
        S("提示"));
    // Only Failed keeps the edited rows for another try. Any other result leaves edit mode and
    // reloads from the database.
    if (result == WriteResult::Failed)
        return;  // 4. edit mode stays
    SetEditMode(false);
    LoadWindows();
    // Only a window that already had a number is looked up again.
    if (IsDigits(keep))
        selectRow(grdCK, mdlCK->findRow(QStringLiteral("CKBH00"), keep));
    if (currentRow(grdCK) >= 0)
        grdCK->setCurrentIndex(mdlCK->index(currentRow(grdCK), 0));
    WindowRowChanged();
}

void TfrmPY_CKRYWH::DoDelete()
{
    // Delete is ignored during edit mode, because the reload afterwards would lose the unsaved
    // rows.
    if (editMode)
        return;
    const QString w = mdlCK->text(currentRow(grdCK), QStringLiteral("CKBH00"));
    if (w.isEmpty())
        return;
    const oradb::Params p{{QStringLiteral("CKBH00"), w}};
    // Staff assigned in YF_PYCKRY block the delete. The count is compared as text, so any result
    // other than "0" refuses.
    if (DLLDM()->DbValueParams(QStringLiteral("select count(1) from YF_PYCKRY where PYCKBH = :CKBH00"), p)
        != QLatin1String("0")) {
        ShowInfo(S("该记录有关联记录不可删除"));
        return;
    }
    // A window a station works at, or with prescriptions still on their way,
    // would leave the station or the queue pointing at nothing.
    const QString holder = DLLDM()->DbValueParams(QStringLiteral("select JQMC00 from BM_CKBM00 where CKBH00 = :CKBH00"), p);
    if (!holder.isEmpty()) {
        ShowInfo(S("该窗口已被\"") + holder + S("\"电脑打开，不可删除！"));
        return;
    }
    // Counts prescriptions naming the window as PYCKBH or FYCKBH whose ZT0000 is not '3' and whose
    // THBZ00 is not '1'. nvl makes a null THBZ00 count as '0'.
    const char *unfinished = "select count(*) from YF_CFDL00 where (PYCKBH = :CKBH00 or FYCKBH = :CKBH00) and ZT0000 <> '3' "
                             "and nvl(THBZ00, '0') <> '1'";
    if (DLLDM()->DbValueParams(QString::fromLatin1(unfinished), p) != QLatin1String("0")) {
        ShowInfo(S("该窗口还有未完成的处方，不可删除！"));
        return;
    }
    if (AskYesNo(S("是否删除该记录？")) == mrNo)
        return;
    // The checks again under the write lock: another computer may have
    // assigned staff or opened the window meanwhile.
    const QString guarded = QStringLiteral("delete from BM_CKBM00 where CKBH00 = :CKBH00 and JQMC00 is null and not exists "
                                           "(select 1 from YF_PYCKRY where PYCKBH = :CKBH00) and not exists (")
                            + QString::fromLatin1(unfinished).replace(QStringLiteral("count(*)"), QStringLiteral("1"))
                            + QStringLiteral(")");
    // The guarded delete and both dependent deletes run in one WriteCommitted call. The BM_CKDY00
    // links are removed whether the window is the source or the target.
    WriteCommitted(
        [&] {
            mustHit(Db().execute(guarded, p));
            Db().execute(QStringLiteral("delete from BM_CKDY00 where SCKBH0 = :CKBH00 or DCKBH0 = :CKBH00"), p);
            Db().execute(QStringLiteral("delete from YF_ZKFYCK where FYCKBH = :CKBH00"), p);
        },
        S("提示"));
    // The reload runs whatever the outcome. Once the window is gone, LoadWindows falls back to row
    // 0.
    LoadWindows();
}

void TfrmPY_CKRYWH::DoStop()
{
    const QString w = mdlCK->text(currentRow(grdCK), QStringLiteral("CKBH00"));
    if (w.isEmpty())
        return;
    // Every category sets ZT0000 '2' and empties JQMC00; after the reload this shows btnQY and
    // hides btnQC. Category "K" also sets ISAUTO '1', clears IP0000 and CZY000, and only touches
    // FLAG00 'K' rows.
    const QString sql = category() != QLatin1String("K")
                            ? QStringLiteral("update BM_CKBM00 set ZT0000='2',JQMC00=null where CKBH00=:CKBH00")
                            : QStringLiteral("update BM_CKBM00 set ZT0000='2',JQMC00=null,ISAUTO='1',IP0000=null,CZY000="
                                             "null where CKBH00=:CKBH00 and FLAG00 ='K'");
    WriteCommitted([&] { mustHit(Db().execute(sql, {{QStringLiteral("CKBH00"), w}})); }, S("提示"));
    LoadWindows();
    selectRow(grdCK, mdlCK->findRow(QStringLiteral("CKBH00"), w));
}

void TfrmPY_CKRYWH::DoClear()
{
    const QString w = mdlCK->text(currentRow(grdCK), QStringLiteral("CKBH00"));
    if (w.isEmpty())
        return;
    WriteCommitted(
        [&] {
            // Empties JQBH00 and JQMC00 to release the window from the computer holding it. After
            // that, DoDelete's holder check no longer refuses the window.
            mustHit(Db().execute(QStringLiteral("update BM_CKBM00 set JQBH00=null,JQMC00=null where CKBH00=:CKBH00"),
                                 {{QStringLiteral("CKBH00"), w}}));
        },
        S("错误"));
    LoadWindows();
    selectRow(grdCK, mdlCK->findRow(QStringLiteral("CKBH00"), w));
}

void TfrmPY_CKRYWH::CategoryChanged()
{
    // The correspondence list is cleared first, and LoadWindows refills it through
    // WindowRowChanged.
    mdlCKDY->clear();
    // Categories whose text contains 配药 preselect entry 3 of cmbDYLB; all others preselect entry
    // 0.
    cmbDYLB->setCurrentIndex(cmbCKLB->currentText().contains(S("配药")) ? 3 : 0);
    LoadWindows();
}

// ------------------------------------------------------------ correspondence

void TfrmPY_CKRYWH::LoadCorrespondence()
{
    const QString w = mdlCK->text(currentRow(grdCK), QStringLiteral("CKBH00"));
    // Correspondence is listed only for categories whose text contains 配药, and only for saved
    // windows.
    if (!cmbCKLB->currentText().contains(S("配药")) || w.isEmpty()) {
        mdlCKDY->clear();
        return;
    }
    oradb::Params p{{QStringLiteral("SCKBH0"), w}, {QStringLiteral("BMBH00"), dept()}};
    QString f;
    // A cmbDYLB entry of the form code|name limits the candidates to FLAG00 = code. An entry
    // without '|' lists FLAG00 1, 2 and 3.
    if (cmbDYLB->currentText().contains(QLatin1Char('|'))) {
        f = QStringLiteral("and FLAG00 = :FLAG00 ");
        p.append({QStringLiteral("FLAG00"), cmbDYLB->currentText().section(QLatin1Char('|'), 0, 0)});
    }
    // Unions the existing links (NX 'Y', with their SFYX00) with the department's windows not yet
    // linked from this one (NX 'N', SFYX00 '0'). Ordering by NX desc puts the linked windows
    // first.
    mdlCKDY->load(readList(
        QStringLiteral("select * from (select 'Y' NX, SCKBH0, CKMC00, DCKBH0, FLAGMC, ZTMC00, SFYX00 from VW_BM_CKDY00 "
                       "where SCKBH0 = :SCKBH0 union select 'N' NX, :SCKBH0 SCKBH0, CKMC00, CKBH00 DCKBH0, FLAGMC, "
                       "ZTMC00, '0' SFYX00  from VW_BM_CKBM00 A  where BMBH00 = :BMBH00 and FLAG00 in ('1', '2','3') ")
            + f
            + QStringLiteral("   and not exists (select 1 from BM_CKDY00 where SCKBH0 = :SCKBH0 and DCKBH0 = A.CKBH00) "
                             ") order by NX desc, DCKBH0"),
        p));
}

// Value "Y" links the row's SCKBH0 to its DCKBH0, and any other value unlinks them. Returns true
// only when the write succeeded and the row's SFYX00 was updated in the model.
bool TfrmPY_CKRYWH::ToggleLink(int row, const QString &value)
{
    const oradb::Params p{{QStringLiteral("S"), mdlCKDY->text(row, QStringLiteral("SCKBH0"))},
                          {QStringLiteral("D"), mdlCKDY->text(row, QStringLiteral("DCKBH0"))},
                          {QStringLiteral("CJR000"), QString::number(Session().operatorId)}};
    const bool link = value == QLatin1String("Y");
    const WriteResult r = WriteCommitted(
        [&] {
            // The insert is conditional, so linking a pair that is already linked adds no
            // duplicate row.
            if (link)
                Db().execute(QStringLiteral("insert into BM_CKDY00 (SCKBH0, DCKBH0, CJR000) select :S, :D, :CJR000 from "
                                            "dual  where not exists (select 1 from BM_CKDY00 where SCKBH0 = :S and DCKBH0 "
                                            "= :D) "),
                             p);
            else
                mustHit(Db().execute(QStringLiteral("delete from BM_CKDY00 where SCKBH0 = :S and DCKBH0 = :D "), p));
        },
        S("提交"));
    if (r == WriteResult::Conflict) {
        // On a conflict the list is reloaded, so the grid shows the links as they are stored.
        LoadCorrespondence();
        return false;
    }
    if (r != WriteResult::Ok)
        return false;
    mdlCKDY->setStored(row, QStringLiteral("SFYX00"), link ? QStringLiteral("1") : QStringLiteral("0"));
    return true;
}

bool TfrmPY_CKRYWH::SetLinkValid(int row, const QString &value)
{
    // Writes value into SFYX00 of an existing link. Returns true only on Ok, and reloads the list
    // on Conflict.
    const oradb::Params p{{QStringLiteral("V"), value},
                          {QStringLiteral("S"), mdlCKDY->text(row, QStringLiteral("SCKBH0"))},
                          {QStringLiteral("D"), mdlCKDY->text(row, QStringLiteral("DCKBH0"))}};
    const WriteResult r = WriteCommitted(
        [&] {
            mustHit(Db().execute(
                QStringLiteral("update BM_CKDY00 set SFYX00 = :V where SCKBH0 = :S and DCKBH0 = :D "), p));
        },
        S("提交"));
    if (r == WriteResult::Conflict)
        LoadCorrespondence();
    return r == WriteResult::Ok;
}

// ---------------------------------------------------------------- pick lists

void TfrmPY_CKRYWH::OpenPick(const QString &field)
{
    // The pick serves whichever grid the current tab shows. m_pickGrid and m_pickRow stay set
    // until ClosePick writes the choice back.
    m_pickGrid = pgcCKRYWH->currentWidget() == tsFYRY ? grdFYRY : grdCK;
    m_pickRow = currentRow(m_pickGrid);
    if (m_pickRow < 0)
        return;
    // On the window grid, FYR000 can be picked only for categories whose text contains 发药.
    if (field == QLatin1String("FYR000") && m_pickGrid == grdCK && !cmbCKLB->currentText().contains(S("发药")))
        return;
    // A non-empty pickField marks the list as open; ClosePick and the Hide handler test it.
    pickField = field;
    RefillPick(field);
    auto *model = static_cast<AdminRowsModel *>(m_pickGrid->model());
    // Places the list just below the cell, at least 200 wide and 220 high.
    const QRect cell = m_pickGrid->visualRect(model->index(m_pickRow, model->columnOf(field)));
    lstPick->move(m_pickGrid->viewport()->mapToGlobal(cell.bottomLeft()));
    lstPick->resize(qMax(cell.width(), 200), 220);
    lstPick->show();
    lstPick->setFocus();
}

void TfrmPY_CKRYWH::RefillPick(const QString &field)
{
    lstPick->clear();
    auto *model = static_cast<AdminRowsModel *>(m_pickGrid->model());
    QString sql, current;
    // byMembership decides how the current value ticks items. Drug classes and prescription
    // formats hold comma lists, matched code by code; window type and staff hold one code, ticked
    // when it occurs anywhere in the current text.
    bool byMembership = true;
    if (field == QLatin1String("YPDLMC")) {
        sql = QStringLiteral("select YPDLBH, YPDLMC from VW_BM_YPDLBH where 1=1 ");
        current = model->text(m_pickRow, QStringLiteral("YPDLBH"));
    } else if (field == QLatin1String("CFDGSM")) {
        sql = QStringLiteral("select GSLB00, GSLBMC from VW_BM_CFDGS0 where 1=1 ");
        current = model->text(m_pickRow, QStringLiteral("CFDGS0"));
    } else if (field == QLatin1String("CKLXMC")) {
        sql = QStringLiteral("select CKLXID, CKLXMC from VW_BM_PYCKLX where 1=1 ");
        current = model->text(m_pickRow, QStringLiteral("CKLXID"));
        byMembership = false;
    } else {
        // m_allPharmacies switches the staff list from the session department's BM_YGBM00 rows to
        // VW_BM_YGBMYFYK.
        sql = m_allPharmacies ? QStringLiteral("select YGBH00, ZWXM00 from VW_BM_YGBMYFYK where 1=1")
                              : QStringLiteral("select YGBH00, ZWXM00 from BM_YGBM00 where 1=1 and BMBH00=") + dept();
        current = model->text(m_pickRow, QStringLiteral("FYR000"));
        byMembership = false;
    }
    for (const auto &row : readList(sql, {}).rows) {
        const QString code = oradb::valueText(row.value(0));
        // Items read code|name, and the code is also kept in UserRole for ClosePick.
        auto *item = new QListWidgetItem(code + QLatin1Char('|') + oradb::valueText(row.value(1)), lstPick);
        item->setData(Qt::UserRole, code);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        const bool ticked = byMembership ? InCommaList(current, code) : (!code.isEmpty() && current.contains(code));
        item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
    if (lstPick->count() > 0)
        lstPick->setCurrentRow(0);
}

void TfrmPY_CKRYWH::ClosePick()
{
    // Runs once per opening. pickField is cleared before the list is hidden, so the Hide event
    // caught in eventFilter does not call ClosePick again.
    if (pickField.isEmpty())
        return;
    const QString field = pickField;
    pickField.clear();
    lstPick->hide();
    auto *model = static_cast<AdminRowsModel *>(m_pickGrid->model());
    QStringList codes, names;
    for (int i = 0; i < lstPick->count(); ++i) {
        QListWidgetItem *item = lstPick->item(i);
        if (item->checkState() != Qt::Checked)
            continue;
        codes << item->data(Qt::UserRole).toString();
        // section(..., 1) takes the text after the first '|', which is the name.
        names << item->text().section(QLatin1Char('|'), 1);
    }
    const int row = m_pickRow;
    // Comma-list fields join the ticked codes with ','; for example, ticking 01 and 03 gives
    // YPDLBH "01,03". The single-code fields join the codes with no separator. Names are always
    // comma-joined, and unticking everything writes empty values.
    if (field == QLatin1String("YPDLMC")) {
        model->setText(row, QStringLiteral("YPDLBH"), codes.join(QLatin1Char(',')));
        model->setText(row, QStringLiteral("YPDLMC"), names.join(QLatin1Char(',')));
    } else if (field == QLatin1String("CFDGSM")) {
        model->setText(row, QStringLiteral("CFDGS0"), codes.join(QLatin1Char(',')));
        model->setText(row, QStringLiteral("CFDGSM"), names.join(QLatin1Char(',')));
    } else if (field == QLatin1String("CKLXMC")) {
        model->setText(row, QStringLiteral("CKLXID"), codes.join(QString()));
        model->setText(row, QStringLiteral("CKLXMC"), names.join(QLatin1Char(',')));
    } else {
        model->setText(row, QStringLiteral("FYR000"), codes.join(QString()));
        model->setText(row, QStringLiteral("ZWXM00"), names.join(QLatin1Char(',')));
    }
    m_pickGrid->setFocus();
}

// ----------------------------------------------------------- issuing staff

void TfrmPY_CKRYWH::LoadIssuing()
{
    // Issuing staff are kept on the category '3' windows. The selected window is restored by
    // number as in LoadWindows, and edit mode is left.
    const QString keep = mdlFYRY->text(currentRow(grdFYRY), QStringLiteral("CKBH00"));
    mdlFYRY->load(readList(QString::fromLatin1(kWindowList),
                           {{QStringLiteral("BMBH00"), dept()}, {QStringLiteral("FLAG00"), QStringLiteral("3")}}));
    const int row = keep.isEmpty() ? -1 : mdlFYRY->findRow(QStringLiteral("CKBH00"), keep);
    selectRow(grdFYRY, row >= 0 ? row : 0);
    SetIssuingEdit(false);
}

void TfrmPY_CKRYWH::SetIssuingEdit(bool on)
{
    issuingEditMode = on;
    mdlFYRY->editing = on;
    btnFYEdit->setEnabled(!on);
    btnFYRefresh->setEnabled(!on);
    btnFYSave->setEnabled(on);
    btnFYCancel->setEnabled(on);
    // Entering edit mode puts the cursor on FYR000, the only column DoIssuingSave writes.
    if (on && currentRow(grdFYRY) >= 0)
        grdFYRY->setCurrentIndex(mdlFYRY->index(currentRow(grdFYRY), mdlFYRY->columnOf(QStringLiteral("FYR000"))));
}

void TfrmPY_CKRYWH::DoIssuingSave()
{
    const int cur = currentRow(grdFYRY);
    const QString w = mdlFYRY->text(cur, QStringLiteral("CKBH00"));
    // The save needs a current window row; without any category '3' window there is nothing to
    // assign to.
    if (w.isEmpty()) {
        ShowInfo(S("请先维护发药窗口！"));
        return;
    }
    const WriteResult r = WriteCommitted(
        [this] {
            for (int row = 0; row < mdlFYRY->rowCount(); ++row) {
                // Only rows whose FYR000 changed are written, each as its own update keyed on
                // CKBH00.
                if (!mdlFYRY->changedFields(row).contains(QStringLiteral("FYR000")))
                    continue;
                mustHit(Db().execute(QStringLiteral("update BM_CKBM00 set FYR000=:FYR000  where CKBH00=:CKBH00"),
                                     {{QStringLiteral("FYR000"), mdlFYRY->text(row, QStringLiteral("FYR000"))},
                                      {QStringLiteral("CKBH00"), mdlFYRY->text(row, QStringLiteral("CKBH00"))}}));
            }
        },
        S("保存失败！"));
    // On failure, edit mode and the edits stay. Otherwise LoadIssuing reloads and leaves edit
    // mode.
    if (r == WriteResult::Failed)
        return;
    LoadIssuing();
}

void TfrmPY_CKRYWH::OpenEmployeeLookup()
{
    const int row = currentRow(grdFYRY);
    // Works only in issuing edit mode with a row selected. m_lookupRow tells EmployeeLookupDone
    // which row to fill, and -1 means no lookup is open.
    if (row < 0 || !issuingEditMode)
        return;
    m_lookupRow = row;
    edtFYRLookup->clear();
    edtFYRLookup->Values.clear();
    placeOver(edtFYRLookup, grdFYRY, row, QStringLiteral("FYR000"));
    // Passing an empty string starts the lookup's list with no filter.
    edtFYRLookup->OpenList(QString());  // opened by the space: the list starts unfiltered
}

void TfrmPY_CKRYWH::EmployeeLookupDone()
{
    const QStringList values = edtFYRLookup->Values;
    const int row = m_lookupRow;
    m_lookupRow = -1;
    edtFYRLookup->hide();
    // Values[0] goes to FYR000 and Values[1] to ZWXM00. An empty first value leaves the row
    // unchanged, and the bound check guards against a reload that shortened the grid.
    if (row >= 0 && row < mdlFYRY->rowCount() && !values.value(0).isEmpty()) {
        mdlFYRY->setText(row, QStringLiteral("FYR000"), values.value(0));
        mdlFYRY->setText(row, QStringLiteral("ZWXM00"), values.value(1));
    }
    grdFYRY->setFocus();
    if (row >= 0 && row < mdlFYRY->rowCount())
        grdFYRY->setCurrentIndex(mdlFYRY->index(row, 3));  // the fourth column
}

// ---------------------------------------------------------------- keys

bool TfrmPY_CKRYWH::eventFilter(QObject *watched, QEvent *event)
{
    // For lstPick, hiding it while a pick is open commits the ticks through ClosePick. Return,
    // Enter and Escape close it the same way, so Escape does not cancel the ticks.
    if (watched == lstPick) {
        if (event->type() == QEvent::Hide && !pickField.isEmpty()) {
            Guard(QStringLiteral("lstPick"), [this] { ClosePick(); });
        } else if (event->type() == QEvent::KeyPress) {
            auto *k = static_cast<QKeyEvent *>(event);
            if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || k->key() == Qt::Key_Escape) {
                Guard(QStringLiteral("lstPick"), [this] { ClosePick(); });
                return true;
            }
            if (k->key() == Qt::Key_Space && lstPick->currentItem()) {
                QListWidgetItem *item = lstPick->currentItem();
                item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
                // Space toggles the current item and re-emits itemClicked, so handlers connected
                // to clicks also see keyboard toggles.
                emit lstPick->itemClicked(item);
                return true;
            }
        }
        return false;
    }
    if (event->type() == QEvent::KeyPress && (watched == grdCK || watched == grdFYRY)) {
        auto *k = static_cast<QKeyEvent *>(event);
        auto *grid = static_cast<QTableView *>(watched);
        auto *model = static_cast<AdminRowsModel *>(grid->model());
        // Outside their edit mode the grids get their keys unfiltered.
        const bool editing = grid == grdCK ? editMode : issuingEditMode;
        if (!editing)
            return false;
        const QModelIndex cur = grid->currentIndex();
        const QString field = cur.isValid() ? model->columns()[cur.column()].field : QString();
        // In pick cells, Space opens the employee lookup on the staff grid and the pick list on
        // the window grid, and is swallowed either way. Navigation keys go on to the Enter and
        // Down handling below.
        if (isPickField(field)) {
            if (k->key() == Qt::Key_Space && grid == grdFYRY)
                Guard(QStringLiteral("grdFYRY"), [this] { OpenEmployeeLookup(); });
            else if (k->key() == Qt::Key_Space)
                Guard(QStringLiteral("grdCK"), [this, field] { OpenPick(field); });
            else if (k->key() != Qt::Key_Left && k->key() != Qt::Key_Right && k->key() != Qt::Key_Up
                     && k->key() != Qt::Key_Down && k->key() != Qt::Key_Tab)
                return true;  // other keys do not type into these cells
            if (k->key() == Qt::Key_Space)
                return true;
        }
        // Enter and Down row handling applies only to the window grid.
        if (grid != grdCK || !cur.isValid())
            return false;
        // Moving on from an unnamed row does nothing, so Enter and Down never append a row after
        // an unnamed one.
        const bool named = !model->text(cur.row(), QStringLiteral("CKMC00")).trimmed().isEmpty();
        auto nextRow = [&] {
            if (!named)
                return;
            // On the last row, moving on appends a new window through DoAdd. Otherwise the cursor
            // goes to CKMC00 of the next row.
            if (cur.row() + 1 >= model->rowCount())
                Guard(QStringLiteral("grdCK"), [this] { DoAdd(); });
            else
                grid->setCurrentIndex(model->index(cur.row() + 1, model->columnOf(QStringLiteral("CKMC00"))));
        };
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            // Enter moves right to the next visible editable column. Past the last one, it moves
            // on the way Down does.
            for (int c = cur.column() + 1; c < model->columnCount(); ++c)
                if (!grid->isColumnHidden(c) && (model->flags(model->index(cur.row(), c)) & Qt::ItemIsEditable)) {
                    grid->setCurrentIndex(model->index(cur.row(), c));
                    return true;
                }
            nextRow();
            return true;
        }
        // (an open cell editor takes its keys itself: these reach the grid only between edits)
        if (k->key() == Qt::Key_Down) {
            nextRow();
            return true;
        }
        return false;
    }
    // On the staff grid, Delete and '.' are always swallowed. In RYZT00, any key with text other
    // than Space and Tab rewrites the flag. In CKMC00, Backspace removes the window, and a letter,
    // digit or space opens the window lookup seeded with that character in lowercase.
    if (event->type() == QEvent::KeyPress && watched == grdRY) {
        auto *k = static_cast<QKeyEvent *>(event);
        const QModelIndex cur = grdRY->currentIndex();
        if (k->key() == Qt::Key_Delete || k->key() == Qt::Key_Period)
            return true;
        if (cur.isValid() && mdlRY->columns()[cur.column()].field == QLatin1String("RYZT00")) {
            // the space toggles the box; any other key writes the flag again as it stands
            const QString t = k->text();
            if (t.isEmpty() || k->key() == Qt::Key_Space || k->key() == Qt::Key_Tab)
                return false;
            Guard(QStringLiteral("grdRY"), [this, cur] { RewriteValidFlag(cur.row()); });
            return true;
        }
        if (!cur.isValid() || mdlRY->columns()[cur.column()].field != QLatin1String("CKMC00"))
            return false;
        if (k->key() == Qt::Key_Backspace) {
            Guard(QStringLiteral("grdRY"), [this, cur] { RemoveWindow(cur.row()); });
            return true;
        }
        const QString t = k->text();
        if (t.size() == 1 && (t[0].isLetterOrNumber() || t[0] == QLatin1Char(' '))) {
            Guard(QStringLiteral("grdRY"), [this, t] { OpenWindowLookup(t.toLower()); });
            return true;
        }
        // Any other key in the CKMC00 column is swallowed, except the navigation keys.
        return k->key() != Qt::Key_Up && k->key() != Qt::Key_Down && k->key() != Qt::Key_Left
               && k->key() != Qt::Key_Right && k->key() != Qt::Key_Tab;
    }
    if (event->type() == QEvent::FocusOut && (watched == edtCKLookup || watched == edtFYRLookup)) {
        // leaving a lookup (not for its own list) puts it away unchosen
        auto *lookup = static_cast<TInputEditBDE *>(watched);
        // A lookup that loses focus to anything other than its own open list or a popup is hidden
        // without a choice. Setting m_lookupRow to -1 keeps EmployeeLookupDone from writing.
        if (!(lookup->listWindow() && lookup->listWindow()->isVisible())
            && static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason) {
            lookup->hide();
            m_lookupRow = -1;
        }
        return false;
    }
    // Other objects and events go to the base form's filter.
    return TBaseDLLForm::eventFilter(watched, event);
}

}  // namespace mzpy
