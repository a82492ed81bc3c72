// Remembered grid layouts: per operator, screen and grid, which columns
// show, where and how wide (tables XT_BGSZJY / XT_BGSZMX). The manager is
// created and loaded with the session and freed at close-all, so the next
// load reads the tables afresh. Every grid of this module is a table view
// (GDTYPE 1) whose model names its columns under ColumnNameRole; a layout
// column is matched to the grid by field name and occurrence, so two
// columns showing one field keep a record each.
#pragma once

#include <QList>
#include <QString>
#include <QVector>

class QTableView;
class QWidget;

namespace mzpy {

class TBaseDLLForm;

struct TgtBGSZDetailItem {
    QString CLFDNM;   // field
    bool SFXS00 = true;
    int CLINDX = 0;   // visual position
    QString CLCPNM;   // caption
    int CLWDTH = 0;
};

struct TgtBGSZMasterItem {
    QString BGSZID;
    QString CTNAME;   // form name
    QString GDNAME;   // grid name
    int GDTYPE = 1;
    QString MKNBMC;
    int state = 0;    // 0 loaded, 1 new, 2 changed, 3 to be deleted
    QVector<TgtBGSZDetailItem> columns;
};

class TgtBGSZManager {
public:
    // The stored layouts of this module, operator and system; errors leave none.
    void Load(int operatorId);
    // Applies the layouts of a form to its grids; errors are ignored.
    void Apply(QWidget *form);
    bool Save(TBaseDLLForm *form, QTableView *grid, bool storeNow);
    bool Reset(TBaseDLLForm *form, QTableView *grid);
    bool HasLayout(QWidget *form, QTableView *grid) const;
    const TgtBGSZMasterItem *Find(const QString &form, const QString &grid) const;
    int operatorId() const { return m_operator; }

private:
    bool Store(TgtBGSZMasterItem &item);
    QList<TgtBGSZMasterItem> m_list;
    int m_operator = -1;
};

// The session's manager; null before the session load and after close-all.
TgtBGSZManager *LayoutManager();
void CreateLayoutManager(int operatorId);
void FreeLayoutManager();

// The field name of a grid column (the model's ColumnNameRole), trimmed.
QString GridFieldName(QTableView *grid, int logicalColumn);
// Position of the first column showing the field (letter case ignored): 0 / -1 when none.
int GridColumnByField(QTableView *grid, const QString &field);
int GridColumnByFieldOrMinus1(QTableView *grid, const QString &field);
void GridShowColumn(QTableView *grid, const QString &field, bool visible);

// The column chooser "选择列" for a grid of a form (owner may be null).
void ShowColumnChooser(QTableView *grid, TBaseDLLForm *owner);

}  // namespace mzpy
