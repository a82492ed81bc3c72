/*
 * Shows a grid's columns as a two-column checklist in a dialog form and applies the ticks to the
 * grid on OK. ShowColumnChooser opens the form through OpenDialogForm. FormCreate makes one
 * checkable entry per model column, sizes the list, and enables saving only when an owner form is
 * given; reset also needs a layout that the layout manager already holds. DoOK shows or hides only
 * the columns whose state changed and can save the layout. DoReset restores the layout through the
 * manager, then closes this form and the owner form.
 */
#include "ufrmEhColumnSet.h"

#include "FormWidgets.h"
#include "GridLayouts.h"
#include "Prompts.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>

namespace mzpy {

namespace {
QString S(const char *utf8) { return QString::fromUtf8(utf8); }
}  // namespace

void ShowColumnChooser(QTableView *grid, TBaseDLLForm *owner)
{
    // Without a grid or a model there is nothing to list, so the form is never opened.
    if (!grid || !grid->model())
        return;
    // The factory captures the grid and the owner so the form is built with them whenever
    // OpenDialogForm asks for it.
    FormClass cls{&TfrmEhColumnSet::staticMetaObject,
                  [grid, owner] { return static_cast<TBaseDLLForm *>(new TfrmEhColumnSet(grid, owner)); }};
    OpenDialogForm(cls, true, QString(), QString(), nullptr);
}

TfrmEhColumnSet::TfrmEhColumnSet(QTableView *grid, TBaseDLLForm *owner) : m_grid(grid), m_owner(owner)
{
    setWindowTitle(S("选择列"));
    auto *root = new QVBoxLayout(pnlBaseFormContainer);
    clbColumns = new QListWidget(pnlBaseFormContainer);
    clbColumns->setObjectName(QStringLiteral("clbColumns"));
    // Two columns: entries run down the first column and on in the second,
    // each column half the list wide (more than fit scroll sideways).
    clbColumns->setViewMode(QListView::ListMode);
    clbColumns->setFlow(QListView::TopToBottom);
    clbColumns->setWrapping(true);
    clbColumns->setResizeMode(QListView::Adjust);
    clbColumns->setUniformItemSizes(true);
    clbColumns->setMinimumSize(360, 120);
    // Resize events of the viewport drive fitColumns, so each cell stays half the current viewport
    // wide.
    clbColumns->viewport()->installEventFilter(this);
    root->addWidget(clbColumns, 1);
    chkAll = checkBox(pnlBaseFormContainer, "chkAll", "全选", false);
    btnReset = button(pnlBaseFormContainer, "btnReset", "还原初始设置");
    chkSave = checkBox(pnlBaseFormContainer, "chkSave", "保存当前设置", false);
    btnOK = button(pnlBaseFormContainer, "btnOK", "确定(&Q)");
    btnCancel = button(pnlBaseFormContainer, "btnCancel", "取消(&C)");
    auto *row1 = new QHBoxLayout;
    row1->addWidget(chkAll);
    row1->addWidget(btnReset);
    row1->addWidget(chkSave);
    row1->addStretch();
    root->addLayout(row1);
    auto *row2 = new QHBoxLayout;
    row2->addStretch();
    row2->addWidget(btnOK);
    row2->addWidget(btnCancel);
    root->addLayout(row2);
    // The box only pushes its own state onto every entry; ticking entries by hand does not change
    // the box.
    connect(chkAll, &QCheckBox::clicked, this, [this](bool on) {
        for (int i = 0; i < clbColumns->count(); ++i)
            clbColumns->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    });
    connect(btnOK, &QPushButton::clicked, this, [this] { Guard(QStringLiteral("btnOK"), [this] { DoOK(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { close(); });
    connect(btnReset, &QPushButton::clicked, this, [this] { Guard(QStringLiteral("btnReset"), [this] { DoReset(); }); });
}

void TfrmEhColumnSet::FormCreate()
{
    TBaseDLLForm::FormCreate();
    if (!m_grid)
        return;
    QAbstractItemModel *m = m_grid->model();
    // Entry i stands for model column i, and DoOK relies on that index match.
    for (int c = 0; c < m->columnCount(); ++c) {
        auto *item = new QListWidgetItem(m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), clbColumns);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(m_grid->isColumnHidden(c) ? Qt::Unchecked : Qt::Checked);
    }
    // as tall as half the entries, within the screen (a longer list scrolls
    // sideways, a column at a time)
    const int rows = (clbColumns->count() + 1) / 2;
    const int rowHeight = RowHeight();
    const int frame = 2 * clbColumns->frameWidth() + 4;
    int cap = 520;
    if (const QScreen *screen = this->screen())
        cap = qMax(200, screen->availableGeometry().height() * 2 / 3);
    const int height = qMax(120, rows * rowHeight + frame);
    // when the two columns fit, no room goes to a sideways scroll bar
    clbColumns->setHorizontalScrollBarPolicy(height <= cap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // If the list is taller than the cap, wrapping moves the remaining entries into further
    // columns to the right.
    clbColumns->setFixedHeight(qMin(cap, height));
    fitColumns();
    // Saving stores the layout under the owner form, so the box is hidden when there is no owner.
    chkSave->setVisible(m_owner != nullptr);
    btnReset->setEnabled(m_owner && LayoutManager() && LayoutManager()->HasLayout(m_owner, m_grid));
}

int TfrmEhColumnSet::RowHeight() const
{
    // The font height plus 6 pixels; both the list height and the cell size use it.
    return clbColumns->fontMetrics().height() + 6;
}

void TfrmEhColumnSet::fitColumns()
{
    // Example: a viewport 402 wide gives cells (402-2)/2 = 200 wide. A cell is never narrower than
    // 60.
    const int width = qMax(60, (clbColumns->viewport()->width() - 2) / 2);
    clbColumns->setGridSize(QSize(width, RowHeight()));
}

bool TfrmEhColumnSet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == clbColumns->viewport() && event->type() == QEvent::Resize)
        fitColumns();
    return TBaseDLLForm::eventFilter(watched, event);
}

void TfrmEhColumnSet::DoOK()
{
    if (!m_grid)
        return;
    bool any = false;
    for (int i = 0; i < clbColumns->count(); ++i)
        any = any || clbColumns->item(i)->checkState() == Qt::Checked;
    // If no column is ticked, the user must confirm before every column is hidden.
    if (!any && !ConfirmOkWarning(S("您未选择一个列，继续吗？"), 1))
        return;
    // The loop is bounded by both counts, in case the model's column count changed after the list
    // was filled.
    for (int i = 0; i < clbColumns->count() && i < m_grid->model()->columnCount(); ++i) {
        const QString field = GridFieldName(m_grid, i);
        const bool show = clbColumns->item(i)->checkState() == Qt::Checked;
        // A column already in the wanted state is left untouched.
        if (show == !m_grid->isColumnHidden(i))
            continue;
        // A column whose field name maps back to this same index goes through GridShowColumn.
        // Otherwise it is hidden directly, and a column that reappears with zero width gets the
        // header's default width so that it can be seen again.
        if (!field.isEmpty() && GridColumnByFieldOrMinus1(m_grid, field) == i) {
            GridShowColumn(m_grid, field, show);
        } else {
            m_grid->setColumnHidden(i, !show);
            if (show && m_grid->columnWidth(i) == 0)
                m_grid->setColumnWidth(i, m_grid->horizontalHeader()->defaultSectionSize());
        }
    }
    // isVisibleTo checks that the box was offered, which happens only when there is an owner.
    if (chkSave->isVisibleTo(this) && chkSave->isChecked() && m_owner && LayoutManager())
        LayoutManager()->Save(m_owner, m_grid, true);
    setModalResultAndClose(mrOk);
}

void TfrmEhColumnSet::DoReset()
{
    if (!m_owner || !m_grid || !LayoutManager())
        return;
    // If the reset fails, both forms stay open.
    if (!LayoutManager()->Reset(m_owner, m_grid))
        return;
    // The owner is kept in a local guard before this form closes, so it can still be reached
    // afterwards and is skipped if it has been destroyed meanwhile.
    QPointer<TBaseDLLForm> owner = m_owner;
    setModalResultAndClose(mrOk);
    if (owner)
        owner->close();
}

void TfrmEhColumnSet::keyPressEvent(QKeyEvent *event)
{
    // Escape closes the form without applying the ticks.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    TBaseDLLForm::keyPressEvent(event);
}

}  // namespace mzpy
