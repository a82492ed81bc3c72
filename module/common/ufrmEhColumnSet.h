// The column chooser "选择列": tick the visible columns of a grid, save the
// layout for the operator, or go back to the designed layout.
#pragma once

#include "host/uBaseDLLForm.h"

#include <QPointer>

class QCheckBox;
class QListWidget;
class QPushButton;
class QTableView;

namespace mzpy {

class TfrmEhColumnSet : public TBaseDLLForm {
    Q_OBJECT
public:
    TfrmEhColumnSet(QTableView *grid, TBaseDLLForm *owner);
    void FormCreate() override;

    QListWidget *clbColumns;  // one entry per grid column, in the grid's logical order, in two columns
    QCheckBox *chkAll;        // "全选"
    QPushButton *btnReset;    // "还原初始设置"
    QCheckBox *chkSave;       // "保存当前设置"
    QPushButton *btnOK;       // "确定(&Q)"
    QPushButton *btnCancel;   // "取消(&C)"

    void DoOK();
    void DoReset();
    int RowHeight() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitColumns();
    QPointer<QTableView> m_grid;
    QPointer<TBaseDLLForm> m_owner;
};

}  // namespace mzpy
