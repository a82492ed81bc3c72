/*
 * Keeps grid layouts per operator: the visibility, visual position and width of each column. They
 * are held in memory and in the layout tables, and applied to a form's table views.
 * CreateLayoutManager builds the single module-wide manager and loads every layout for this
 * module, operator and system code. Apply matches stored columns to grid columns by field name and
 * occurrence; Save captures a grid's header into its item and may store it; Reset deletes a stored
 * layout after asking. Hidden columns keep their last shown width in a dynamic property on the
 * grid, so a save records that width rather than the 0 Qt reports.
 */
#include "GridLayouts.h"

#include "Log.h"
#include "Prompts.h"
#include "Session.h"
#include "host/ModuleState.h"
#include "host/uBaseDLLForm.h"
#include "host/uDLLDM.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QHeaderView>
#include <QTableView>
#include <memory>

namespace mzpy {

namespace {
// Owns the manager. FreeLayoutManager and a second CreateLayoutManager both destroy the old one,
// so a pointer taken earlier from LayoutManager must not outlive those calls.
std::unique_ptr<TgtBGSZManager> &manager()
{
    static std::unique_ptr<TgtBGSZManager> m;
    return m;
}

QString S(const char *utf8) { return QString::fromUtf8(utf8); }

// Name of the dynamic property on each grid. Its map goes from the logical column number, as text,
// to the width the column had before it was hidden.
const char *const kHiddenWidths = "mzpyHiddenWidths";

// The width a column had when last shown: Qt reports 0 for a hidden one.
int shownWidth(QTableView *grid, int logical)
{
    QHeaderView *h = grid->horizontalHeader();
    if (!h->isSectionHidden(logical))
        return h->sectionSize(logical);
    const QVariantMap widths = grid->property(kHiddenWidths).toMap();
    const int kept = widths.value(QString::number(logical)).toInt();
    // Falls back to the header's default size when a hidden column never had a width kept.
    return kept > 0 ? kept : h->defaultSectionSize();
}

// Hides or shows one column and keeps the width map in step. Hiding records the current size if
// the column was still shown, and a positive width replaces it, so Apply can hide a column at its
// saved width. Showing takes the kept width out of the map and uses it only when no width is given
// and Qt left the section at 0.
void setHidden(QTableView *grid, int logical, bool hidden, int width = 0)
{
    QHeaderView *h = grid->horizontalHeader();
    QVariantMap widths = grid->property(kHiddenWidths).toMap();
    if (hidden) {
        // Hiding a column that is already hidden keeps the earlier width instead of recording 0.
        if (!h->isSectionHidden(logical))
            widths.insert(QString::number(logical), h->sectionSize(logical));
        if (width > 0)
            widths.insert(QString::number(logical), width);
        grid->setProperty(kHiddenWidths, widths);
        grid->setColumnHidden(logical, true);
        return;
    }
    // take removes the entry, so the next hide records the width anew.
    const int kept = widths.take(QString::number(logical)).toInt();
    grid->setProperty(kHiddenWidths, widths);
    grid->setColumnHidden(logical, false);
    if (width > 0)
        grid->setColumnWidth(logical, width);
    else if (h->sectionSize(logical) == 0)
        grid->setColumnWidth(logical, kept > 0 ? kept : h->defaultSectionSize());
}

// The layout key columns, bound.
oradb::Params keyParams(const QString &form, const QString &grid, int operatorId)
{
    // The five key columns of one layout row. kKey is the matching where clause, so both must name
    // the same binds.
    return {{QStringLiteral("MKDLL0"), ModuleFileName()},
            {QStringLiteral("CTNAME"), form},
            {QStringLiteral("GDNAME"), grid},
            {QStringLiteral("YGBH00"), QString::number(operatorId)},
            {QStringLiteral("XTDM00"), Session().systemCode}};
}
const char *const kKey = "MKDLL0 = :MKDLL0 and CTNAME = :CTNAME and GDNAME = :GDNAME and YGBH00 = :YGBH00 and XTDM00 = "
                         ":XTDM00";
}  // namespace

TgtBGSZManager *LayoutManager()
{
    return manager().get();
}

void CreateLayoutManager(int operatorId)
{
    // Replaces any manager already there, then loads. A failed load leaves an empty list, not a
    // null manager.
    manager() = std::make_unique<TgtBGSZManager>();
    manager()->Load(operatorId);
}

void FreeLayoutManager()
{
    manager().reset();
}

QString GridFieldName(QTableView *grid, int logicalColumn)
{
    QAbstractItemModel *m = grid ? grid->model() : nullptr;
    // A null grid or model gives an empty name, which Save treats as a column without a field.
    return m ? m->headerData(logicalColumn, Qt::Horizontal, ColumnNameRole).toString().trimmed() : QString();
}

int GridColumnByFieldOrMinus1(QTableView *grid, const QString &field)
{
    if (!grid || !grid->model())
        return -1;
    // Searches in model order, not visual order. The first logical column whose name matches wins,
    // with letter case and outer spaces ignored.
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        if (GridFieldName(grid, c).compare(field.trimmed(), Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

int GridColumnByField(QTableView *grid, const QString &field)
{
    // No match maps to column 0, which cannot be told apart from a real first column; the Minus1
    // form keeps the difference.
    return qMax(0, GridColumnByFieldOrMinus1(grid, field));
}

void GridShowColumn(QTableView *grid, const QString &field, bool visible)
{
    const int c = GridColumnByFieldOrMinus1(grid, field);
    // An unknown field changes nothing.
    if (c >= 0)
        setHidden(grid, c, !visible);
}

// ------------------------------------------------------------------ manager

void TgtBGSZManager::Load(int operatorId)
{
    // Cleared and bound to the operator before the query, so even a failed load leaves the manager
    // storing under this operator.
    m_list.clear();
    m_operator = operatorId;
    try {
        const oradb::ResultSet rs = Db().select(
            QStringLiteral("select * from VW_XT_BGSZJY where MKDLL0 = :MKDLL0 and YGBH00 = :YGBH00 and XTDM00 = :XTDM00 "
                           "order by BGSZID"),
            {{QStringLiteral("MKDLL0"), ModuleFileName()},
             {QStringLiteral("YGBH00"), QString::number(operatorId)},
             {QStringLiteral("XTDM00"), Session().systemCode}});
        // Columns are looked up by name in the result. A column the view lacks reads as an empty
        // string, which toInt turns into 0.
        auto at = [&rs](const QVector<QVariant> &row, const char *f) {
            const int c = rs.columnIndex(QString::fromLatin1(f));
            return c < 0 ? QString() : oradb::valueText(row[c]);
        };
        for (const auto &row : rs.rows) {
            TgtBGSZMasterItem item;
            item.BGSZID = at(row, "BGSZID");
            item.CTNAME = at(row, "CTNAME");
            item.GDNAME = at(row, "GDNAME");
            item.GDTYPE = at(row, "GDTYPE").toInt();
            item.MKNBMC = at(row, "MKNBMC");
            // One detail query per layout. Store always writes BDINDX and BDCLDX as 0, so layouts
            // stored here come back ordered by CLINDX.
            const oradb::ResultSet cols = Db().select(
                QStringLiteral("select * from XT_BGSZMX where BGSZID = :BGSZID order by BDINDX,BDCLDX,CLINDX,MXID00"),
                {{QStringLiteral("BGSZID"), item.BGSZID}});
            for (const auto &c : cols.rows) {
                auto v = [&cols, &c](const char *f) {
                    const int i = cols.columnIndex(QString::fromLatin1(f));
                    return i < 0 ? QString() : oradb::valueText(c[i]);
                };
                TgtBGSZDetailItem d;
                d.CLFDNM = v("CLFDNM");
                // Only the text "1" means shown; null or any other value loads the column as
                // hidden.
                d.SFXS00 = v("SFXS00") == QLatin1String("1");
                d.CLINDX = v("CLINDX").toInt();
                d.CLCPNM = v("CLCPNM");
                d.CLWDTH = v("CLWDTH").toInt();
                item.columns.append(d);
            }
            m_list.append(item);
        }
    } catch (const oradb::DbError &e) {
        // Any failure discards what was read so far, leaving no remembered layouts rather than
        // some of them.
        m_list.clear();
        WriteLog(QStringLiteral("读取表格设置失败: ") + e.message());
    }
}

const TgtBGSZMasterItem *TgtBGSZManager::Find(const QString &form, const QString &grid) const
{
    // Returns the first match in load order. The pointer points into m_list and stays valid only
    // until that list changes.
    for (const TgtBGSZMasterItem &i : m_list)
        if (i.CTNAME.compare(form, Qt::CaseInsensitive) == 0 && i.GDNAME.compare(grid, Qt::CaseInsensitive) == 0)
            return &i;
    return nullptr;
}

bool TgtBGSZManager::HasLayout(QWidget *form, QTableView *grid) const
{
    return form && grid && Find(form->objectName(), grid->objectName());
}

void TgtBGSZManager::Apply(QWidget *form)
{
    // Skips searching the children when no layout names this form.
    bool any = false;
    for (const TgtBGSZMasterItem &i : m_list)
        any = any || i.CTNAME.compare(form->objectName(), Qt::CaseInsensitive) == 0;
    if (!any)
        return;
    // Every table view below the form, at any depth, is matched by its own objectName.
    for (QTableView *grid : form->findChildren<QTableView *>()) {
        const TgtBGSZMasterItem *item = Find(form->objectName(), grid->objectName());
        if (!item || !grid->model())
            continue;
        // The k-th record of a field goes to the k-th column of that field.
        QHash<QString, QList<int>> byField;
        // Names are upper-cased here and in the lookup, so matching ignores case. Example: grid
        // columns A, B, A give A -> [0, 2]. The first stored A record sets column 0, the second
        // sets column 2, and a third A record is skipped.
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            byField[GridFieldName(grid, c).toUpper()].append(c);
        QHash<QString, int> used;
        QVector<QPair<int, int>> moves;  // (position, logical)
        for (const TgtBGSZDetailItem &d : item->columns) {
            const QString key = d.CLFDNM.trimmed().toUpper();
            const int n = used.value(key);
            const QList<int> columns = byField.value(key);
            if (key.isEmpty() || n >= columns.size())
                continue;  // a field the grid no longer shows
            used[key] = n + 1;
            const int logical = columns[n];
            // Visibility and width are set at once. Moves are collected and made only after every
            // record has been handled.
            setHidden(grid, logical, !d.SFXS00, d.CLWDTH);
            moves.append({d.CLINDX, logical});
        }
        // Moves run in ascending target position; a position outside the header's count is
        // skipped.
        std::sort(moves.begin(), moves.end());
        QHeaderView *h = grid->horizontalHeader();
        for (const auto &m : moves)
            if (m.first >= 0 && m.first < h->count())
                h->moveSection(h->visualIndex(m.second), m.first);
    }
}

// Captures the grid's current header into the item for this form and grid. A missing item is
// created marked new (state 1); an existing one is marked changed (state 2). With storeNow false
// only memory changes. Otherwise the item is stored, and on failure every item still marked 1 is
// dropped from the list, not only this one. Null arguments or a missing model return false.
bool TgtBGSZManager::Save(TBaseDLLForm *form, QTableView *grid, bool storeNow)
{
    if (!form || !grid || !grid->model())
        return false;
    TgtBGSZMasterItem *item = nullptr;
    for (TgtBGSZMasterItem &i : m_list)
        if (i.CTNAME.compare(form->objectName(), Qt::CaseInsensitive) == 0
            && i.GDNAME.compare(grid->objectName(), Qt::CaseInsensitive) == 0) {
            item = &i;
            break;
        }
    if (item) {
        item->state = 2;
    } else {
        TgtBGSZMasterItem fresh;
        fresh.CTNAME = form->objectName();
        fresh.GDNAME = grid->objectName();
        fresh.GDTYPE = 1;
        fresh.MKNBMC = form->FormKey;
        fresh.state = 1;
        m_list.append(fresh);
        item = &m_list.last();
    }
    // every column with a field, one record each (two columns of one field too)
    item->columns.clear();
    QHeaderView *h = grid->horizontalHeader();
    for (int c = 0; c < grid->model()->columnCount(); ++c) {
        const QString field = GridFieldName(grid, c);
        if (field.isEmpty())
            continue;
        TgtBGSZDetailItem d;
        d.CLFDNM = field;
        d.SFXS00 = !h->isSectionHidden(c);
        // CLINDX is the visual position, and CLWDTH is the shown or kept width, so a hidden column
        // is saved with the width it will reopen at.
        d.CLINDX = h->visualIndex(c);
        d.CLCPNM = grid->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        d.CLWDTH = shownWidth(grid, c);
        item->columns.append(d);
    }
    if (!storeNow)
        return true;
    if (Store(*item))
        return true;
    for (int i = m_list.size() - 1; i >= 0; --i)
        if (m_list[i].state == 1)
            m_list.removeAt(i);
    return false;
}

// One layout in one transaction. Rows are found by their key rather than by
// the id held in memory: a layout another computer stored meanwhile is
// updated, not doubled, and one it reset is stored anew.
bool TgtBGSZManager::Store(TgtBGSZMasterItem &item)
{
    // The key uses m_operator, the operator of the last Load, and not the id held in the item.
    const oradb::Params key = keyParams(item.CTNAME, item.GDNAME, m_operator);
    const QString where = QString::fromLatin1(kKey);
    try {
        // State 3 deletes the details first, through the layout ids found by key, and then the
        // master rows.
        if (item.state == 3) {
            Db().execute(QStringLiteral("delete from XT_BGSZMX where BGSZID in (select BGSZID from XT_BGSZJY where ") + where
                             + QStringLiteral(")"),
                         key);
            Db().execute(QStringLiteral("delete from XT_BGSZJY where ") + where, key);
        } else {
            oradb::Params p = key;
            p.append({QStringLiteral("XGR000"), QString::number(m_operator)});
            // Updates first. When no row has the key, the guarded insert adds one with a new
            // sequence id, department -1 and BGSZLB 0. The not exists guard keeps a row stored
            // meanwhile by another computer from being doubled.
            const int updated = Db().execute(
                QStringLiteral("update XT_BGSZJY set BZ0000 = null, XGR000 = :XGR000, XGRQSJ = "
                               "to_char(sysdate,'yyyymmddhh24:mi:ss') where ")
                    + where,
                p);
            if (updated == 0) {
                p = key;
                p.append({QStringLiteral("GDTYPE"), QString::number(item.GDTYPE)});
                p.append({QStringLiteral("MKNBMC"), item.MKNBMC});
                Db().execute(QStringLiteral("insert into XT_BGSZJY(BGSZID,MKDLL0,CTNAME,GDNAME,GDTYPE,YGBH00,BMBH00,BGSZLB,"
                                            "XTDM00,MKNBMC,BZ0000) select SQ_XT_BGSZJY_BGSZID.nextval, :MKDLL0, :CTNAME, "
                                            ":GDNAME, :GDTYPE, :YGBH00, -1, 0, :XTDM00, :MKNBMC, null from dual where not "
                                            "exists (select 1 from XT_BGSZJY where ")
                                 + where + QStringLiteral(")"),
                             p);
            }
            // The id is read again by key, lowest BGSZID first, and replaces the one in memory.
            // The details are then replaced wholesale under that id.
            const oradb::ResultSet id = Db().select(
                QStringLiteral("select BGSZID from XT_BGSZJY where ") + where + QStringLiteral(" order by BGSZID"), key);
            item.BGSZID = id.rows.isEmpty() ? QString() : oradb::valueText(id.rows[0][0]);
            const oradb::Params idp{{QStringLiteral("BGSZID"), item.BGSZID}};
            Db().execute(QStringLiteral(" delete XT_BGSZMX where BGSZID = :BGSZID "), idp);
            for (const TgtBGSZDetailItem &d : item.columns)
                Db().execute(QStringLiteral("insert into XT_BGSZMX(MXID00,BGSZID,CLFDNM,SFXS00,CLINDX,CLCPNM,CLWDTH,BDINDX,"
                                            "BDCLDX)  values(SQ_XT_BGSZMX_MXID00.nextval,:BGSZID,:CLFDNM,:SFXS00,:CLINDX,"
                                            ":CLCPNM,:CLWDTH,0,0)"),
                             {{QStringLiteral("BGSZID"), item.BGSZID},
                              {QStringLiteral("CLFDNM"), d.CLFDNM},
                              {QStringLiteral("SFXS00"), d.SFXS00 ? QStringLiteral("1") : QStringLiteral("0")},
                              {QStringLiteral("CLINDX"), QString::number(d.CLINDX)},
                              {QStringLiteral("CLCPNM"), d.CLCPNM},
                              {QStringLiteral("CLWDTH"), QString::number(d.CLWDTH)}});
        }
        Db().execute(QStringLiteral("Commit"));
        return true;
    } catch (const oradb::DbError &e) {
        try {
            // A failing rollback is swallowed, so the original error is the one logged and shown.
            Db().execute(QStringLiteral("RollBack"));
        } catch (const oradb::DbError &) {
        }
        WriteLog(S("保存模板出错: ") + e.message());
        ShowErrorDetail(S("保存模板出错"), S("错误信息") + e.message());
        return false;
    }
}

bool TgtBGSZManager::Reset(TBaseDLLForm *form, QTableView *grid)
{
    // The names are read without null checks, so form and grid must both be non-null.
    int at = -1;
    for (int i = 0; i < m_list.size(); ++i)
        if (m_list[i].CTNAME.compare(form->objectName(), Qt::CaseInsensitive) == 0
            && m_list[i].GDNAME.compare(grid->objectName(), Qt::CaseInsensitive) == 0) {
            at = i;
            break;
        }
    if (at < 0)
        return false;
    // Nothing changes when the user declines.
    if (!AskYes(S("确定要删除当前表格设置的记忆信息，还原回表格的初始设置吗？\n（包括表格列的顺序、是否可见、宽度等信息）")))
        return false;
    // The item leaves memory only after the delete is committed; a failed store leaves it in the
    // list, marked 3.
    m_list[at].state = 3;
    if (!Store(m_list[at]))
        return false;
    m_list.removeAt(at);
    // Only the stored record and the list entry go. The open grid keeps its current header, so the
    // message asks for the form to be reopened.
    ShowInfo(S("还原初始设置成功，需要重新打开表格对应窗体模块才生效"));
    return true;
}

}  // namespace mzpy
