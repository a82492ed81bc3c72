/*
 * Builds and runs the filter dialog for a grid. Each row frame picks one visible grid column, an
 * operator, a value and a relation to the next row. The dialog loads its rows from the form's
 * stored conditions for this form and grid, or else from the default template, or else starts with
 * one blank row. On OK it replaces the active conditions and the form's stored conditions for this
 * form and grid, then applies them to the grid's query. A row added to `rows` is never freed;
 * deleting one only flags it `removed` and hides it, so every step reads `shownRows()`. Template
 * combo items hold positions in `FilterTemplates().items`, so the combo must be refilled after
 * that list changes.
 */
#include "ufrmDBGridFilter.h"

#include "Codec.h"
#include "FormWidgets.h"
#include "Prompts.h"
#include "QueryTableModel.h"
#include "Session.h"
#include "TInputEditBDE.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace mzpy {

namespace {
// Turns a UTF-8 literal into a QString; every Chinese caption and message in this file goes
// through it.
QString S(const char *utf8) { return QString::fromUtf8(utf8); }
}  // namespace

// ---------------------------------------------------------------- row frame

TframeDBGridFilter::TframeDBGridFilter(QWidget *parent) : QFrame(parent)
{
    // The title strip sits above the row's controls; RefreshLayout shows it only on the first
    // shown row.
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    pnlTitle = new QWidget(this);
    auto *t = new QHBoxLayout(pnlTitle);
    t->setContentsMargins(40, 0, 60, 0);
    for (const char *h : {"列名", "运算符", "列值", "关系符"})
        t->addWidget(new QLabel(S(h), pnlTitle), 1);
    v->addWidget(pnlTitle);
    auto *h = new QHBoxLayout;
    lblNo = new QLabel(this);
    lblNo->setObjectName(QStringLiteral("lblNo"));
    lblNo->setFixedWidth(22);
    lblGroup = new QLabel(this);
    lblGroup->setObjectName(QStringLiteral("lblGroup"));
    lblGroup->setFixedWidth(16);
    cbbFieldName = new QComboBox(this);
    cbbFieldName->setObjectName(QStringLiteral("cbbFieldName"));
    cbbOperType = new QComboBox(this);
    cbbOperType->setObjectName(QStringLiteral("cbbOperType"));
    cbbOperType->addItems(FilterOperators());
    cbbFieldValue = new QLineEdit(this);
    cbbFieldValue->setObjectName(QStringLiteral("cbbFieldValue"));
    // The lookup field and `cbbFieldValue` hold the same text; SetUpValueBox makes only one of
    // them visible at a time.
    edtFieldValue = new TInputEditBDE(this);
    edtFieldValue->setObjectName(QStringLiteral("edtFieldValue"));
    edtFieldValue->setToolTip(S("按空格键(Space)弹出输入窗口"));
    // The lookup starts out as a plain text box; eventFilter sets this flag again on every key
    // press.
    edtFieldValue->ActAsEdit = true;
    // The list size, match mode and search field come from the session's input-assist settings.
    edtFieldValue->QueryOption.RecordNumber = Session().inputAssist.listRows;
    edtFieldValue->PPFX = Session().inputAssist.matchMode;
    edtFieldValue->InputFieldIndex = Session().inputAssist.searchField;
    edtFieldValue->installEventFilter(this);
    // Hidden until SetUpValueBox finds a lookup definition for the chosen column.
    edtFieldValue->hide();
    cbbRelaType = new QComboBox(this);
    cbbRelaType->setObjectName(QStringLiteral("cbbRelaType"));
    cbbRelaType->addItems(FilterRelations());
    btnDelete = new QToolButton(this);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btnDelete->setText(QStringLiteral("-"));
    btnDelete->setToolTip(S("删除本过虑项"));
    btnAdd = new QToolButton(this);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnAdd->setText(QStringLiteral("+"));
    btnAdd->setToolTip(S("新增过虑项 (Alt+N)"));
    h->addWidget(lblNo);
    h->addWidget(lblGroup);
    h->addWidget(cbbFieldName, 1);
    h->addWidget(cbbOperType, 1);
    h->addWidget(cbbFieldValue, 1);
    h->addWidget(edtFieldValue, 1);
    h->addWidget(cbbRelaType, 1);
    h->addWidget(btnDelete);
    h->addWidget(btnAdd);
    v->addLayout(h);
    connect(cbbOperType, &QComboBox::currentTextChanged, this, [this](const QString &op) {
        // The empty and not-empty operators need no value, so both value boxes are disabled while
        // one of them is chosen.
        const bool value = op != S("为空") && op != S("不为空");
        cbbFieldValue->setEnabled(value);
        edtFieldValue->setEnabled(value);
    });
    // the value text is the text of whichever box was edited last, in both
    connect(cbbFieldValue, &QLineEdit::textChanged, this, [this](const QString &t) {
        // The check breaks the echo: when the other box's handler runs, the texts already match,
        // so the two handlers stop instead of setting each other's text in a loop.
        if (edtFieldValue->text() != t)
            edtFieldValue->setText(t);
    });
    connect(edtFieldValue, &QLineEdit::textChanged, this, [this](const QString &t) {
        if (cbbFieldValue->text() != t)
            cbbFieldValue->setText(t);
    });
    // Picking another column decides again which value box is shown, and may load that column's
    // lookup definition.
    connect(cbbFieldName, &QComboBox::currentIndexChanged, this, [this] { SetUpValueBox(); });
}

void TframeDBGridFilter::SetUpValueBox()
{
    // With no column chosen the field name is empty, so no query runs and the plain box is shown.
    const QString field = fieldName();
    QString name;
    if (!field.isEmpty()) {
        TQuery q(nullptr, QStringLiteral("qryZDZDDZ"));
        q.params = {{QStringLiteral("ZDM000"), field}, {QStringLiteral("XZ"), Session().departmentNature.trimmed()}};
        // Wrapping both sides in commas makes this an exact item match. For example, SYXT00 "1,3"
        // becomes ",1,3,", which contains ",3," for department nature "3" but not ",13,". A NULL
        // SYXT00 applies to every department nature; ascending order puts NULLs last in Oracle, so
        // a specific row comes before the catch-all one.
        DLLDM()->DbOpen(&q, QStringLiteral("select * from XT_ZDZDDZ where ZDM000 = :ZDM000 and SFYX00 = '1' and "
                                           "(instrb(','||SYXT00||',',','||:XZ||',')>0 or SYXT00 is null) order by SYXT00 "));
        name = q.isEmpty() ? QString() : q.text(QStringLiteral("ZDBMC0")).trimmed();
    }
    cbbFieldValue->setVisible(name.isEmpty());
    edtFieldValue->setVisible(!name.isEmpty());
    // `m_loadedDefinition` remembers the last loaded definition, so moving between columns that
    // share one skips the reload. Visibility has already been set above before this return.
    if (name.isEmpty() || name == m_loadedDefinition)
        return;
    TQuery def(nullptr, QStringLiteral("qrySRF"));
    def.params = {{QStringLiteral("ZDBMC0"), name}};
    DLLDM()->DbOpen(&def, QStringLiteral("select SRFID0,ZDBMC0,SRZDB0,SRBM00,SRMC00,SRPYM0,SRWBM0,GLTJ00 from VW_BM_SRF000 "
                                         "where ZDBMC0 = :ZDBMC0"));
    // With no definition row the lookup stays visible with its earlier QueryOption, and the name
    // is not recorded, so the next choice tries again.
    if (def.isEmpty())
        return;
    TQuery cols(nullptr, QStringLiteral("qrySRFMX"));
    cols.params = {{QStringLiteral("SRFID0"), def.text(QStringLiteral("SRFID0"))}};
    DLLDM()->DbOpen(&cols, QStringLiteral("select ZDM000,XXBT00,XXKD00,SFKJ00,XH0000 from BM_SRFMX0 where SRFID0 = :SRFID0 "
                                          "order by XH0000"));
    // The table, code, name, pinyin and wubi columns and the extra condition all come from the
    // definition row.
    TQueryOption &o = edtFieldValue->QueryOption;
    o.TableName = def.text(QStringLiteral("SRZDB0"));
    o.InputFieldBM = def.text(QStringLiteral("SRBM00"));
    o.InputFieldMC = def.text(QStringLiteral("SRMC00"));
    o.InputFieldPYM = def.text(QStringLiteral("SRPYM0"));
    o.InputFieldWBM = def.text(QStringLiteral("SRWBM0"));
    o.FilterStr = def.text(QStringLiteral("GLTJ00"));
    // FieldList gets four entries per column, taken in XH0000 order. For example, three detail
    // rows give 12 entries and FieldNumber 3.
    o.FieldList.clear();
    for (int r = 0; r < cols.recordCount(); ++r) {
        cols.setRecNo(r);
        o.FieldList << cols.text(QStringLiteral("ZDM000")) << cols.text(QStringLiteral("XXBT00"))
                    << cols.text(QStringLiteral("XXKD00")) << cols.text(QStringLiteral("SFKJ00"));
    }
    o.FieldNumber = cols.recordCount();
    m_loadedDefinition = name;
}

bool TframeDBGridFilter::eventFilter(QObject *watched, QEvent *event)
{
    // The lookup acts as a text box until the space bar asks for its list.
    if (watched == edtFieldValue && event->type() == QEvent::KeyPress)
        edtFieldValue->ActAsEdit = static_cast<QKeyEvent *>(event)->key() != Qt::Key_Space;
    // The base result is returned, so the key still reaches the field.
    return QFrame::eventFilter(watched, event);
}

QString TframeDBGridFilter::fieldName() const
{
    // AddRow stores the field name as Qt::UserRole data and the header caption as the item text.
    // With no current item this is an empty string.
    return cbbFieldName->currentData().toString();
}

FilterType TframeDBGridFilter::fieldType() const
{
    // AddRow stores the FilterType at Qt::UserRole + 1. With no current item toInt gives 0.
    return static_cast<FilterType>(cbbFieldName->currentData(Qt::UserRole + 1).toInt());
}

// ------------------------------------------------------------------- dialog

bool ShowGridFilter(TBaseDLLForm *form, QTableView *grid)
{
    // Returns false, without a dialog, when the form or grid is missing or the grid has no active
    // query.
    if (!form || !grid)
        return false;
    // The template list is made ready for the session department before the dialog reads
    // FilterTemplates().
    FilterTemplates().EnsureDepartment(Session().departmentId);
    TQuery *query = QueryOfGrid(grid);
    if (!query || !query->active())
        return false;
    // The factory hands the form and grid to the dialog's constructor, and the dialog is opened
    // modally.
    FormClass cls{&TfrmDBGridFilter::staticMetaObject,
                  [form, grid] { return static_cast<TBaseDLLForm *>(new TfrmDBGridFilter(form, grid)); }};
    TBaseDLLForm *d = OpenDialogForm(cls, true, QString(), QString(), nullptr);
    // True only when the dialog closed with mrOk, which happens only through DoOK.
    return d && d->ModalResult == mrOk;
}

TfrmDBGridFilter::TfrmDBGridFilter(TBaseDLLForm *form, QTableView *grid)
    : m_form(form), m_grid(grid), m_formName(form->objectName()), m_gridName(grid->objectName())
{
    setWindowTitle(S("数据过滤设置"));
    auto *root = new QVBoxLayout(pnlBaseFormContainer);
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(S("自定义过滤模板"), pnlBaseFormContainer));
    cbbTemplate = new QComboBox(pnlBaseFormContainer);
    cbbTemplate->setObjectName(QStringLiteral("cbbTemplate"));
    cbbTemplate->setMinimumWidth(200);
    top->addWidget(cbbTemplate, 1);
    btnSaveTemplate = new QToolButton(pnlBaseFormContainer);
    btnSaveTemplate->setObjectName(QStringLiteral("btnSaveTemplate"));
    btnSaveTemplate->setText(S("存"));
    btnSaveTemplate->setToolTip(S("保存为模板"));
    btnDeleteTemplate = new QToolButton(pnlBaseFormContainer);
    btnDeleteTemplate->setObjectName(QStringLiteral("btnDeleteTemplate"));
    btnDeleteTemplate->setText(S("删"));
    btnDeleteTemplate->setToolTip(S("删除本模板"));
    top->addWidget(btnSaveTemplate);
    top->addWidget(btnDeleteTemplate);
    root->addLayout(top);
    sbxRows = new QScrollArea(pnlBaseFormContainer);
    sbxRows->setObjectName(QStringLiteral("sbxRows"));
    sbxRows->setWidgetResizable(true);
    // The inner widget holds the row frames. The stretch added next stays last, because AddRow
    // inserts each frame before it.
    auto *inner = new QWidget;
    m_rowsLayout = new QVBoxLayout(inner);
    m_rowsLayout->addStretch();
    sbxRows->setWidget(inner);
    sbxRows->setMinimumSize(640, 220);
    root->addWidget(sbxRows, 1);
    auto *bottom = new QHBoxLayout;
    btnRestore = button(pnlBaseFormContainer, "btnRestore", "还原(&Z)");
    chkDefault = checkBox(pnlBaseFormContainer, "chkDefault", "同时设为默认过滤条件", false);
    chkTemplate = checkBox(pnlBaseFormContainer, "chkTemplate", "同时存为模板", false);
    btnOK = button(pnlBaseFormContainer, "btnOK", "确定(&Q)");
    btnCancel = button(pnlBaseFormContainer, "btnCancel", "取消(&C)");
    bottom->addWidget(btnRestore);
    bottom->addWidget(chkDefault);
    bottom->addWidget(chkTemplate);
    bottom->addStretch();
    bottom->addWidget(btnOK);
    bottom->addWidget(btnCancel);
    root->addLayout(bottom);

    connect(btnOK, &QPushButton::clicked, this, [this] { Guard(QStringLiteral("btnOK"), [this] { DoOK(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { setModalResultAndClose(mrCancel); });
    connect(btnRestore, &QPushButton::clicked, this,
            [this] { Guard(QStringLiteral("btnRestore"), [this] { DoRestore(); }); });
    connect(btnSaveTemplate, &QToolButton::clicked, this,
            [this] { Guard(QStringLiteral("btnSaveTemplate"), [this] { DoSaveTemplate(); }); });
    connect(btnDeleteTemplate, &QToolButton::clicked, this,
            [this] { Guard(QStringLiteral("btnDeleteTemplate"), [this] { DoDeleteTemplate(); }); });
    // `activated` fires only on a user choice, so clearing the selection in fillTemplates loads no
    // template.
    connect(cbbTemplate, &QComboBox::activated, this,
            [this](int i) { Guard(QStringLiteral("cbbTemplate"), [this, i] { ChooseTemplate(i); }); });
    connect(chkTemplate, &QCheckBox::clicked, this, [this](bool on) {
        // With a template selected, saving as a template overwrites it, so checking the box asks
        // first; answering no unchecks it.
        if (on && cbbTemplate->currentIndex() >= 0 && !AskYes(S("确定要对当前模板进行重置吗？"), 1))
            chkTemplate->setChecked(false);
    });
    connect(chkDefault, &QCheckBox::clicked, this, [this](bool on) {
        // Only one default exists per form and grid, so checking this box when one already exists
        // asks before it is replaced.
        if (on && defaultIndex() >= 0 && !AskYes(S("之前已设置了默认过滤条件，确定要重新设置吗？"), 1))
            chkDefault->setChecked(false);
    });
}

void TfrmDBGridFilter::FormCreate()
{
    TBaseDLLForm::FormCreate();
    // 3. the form's conditions for this grid
    if (m_form && m_form->FilterConditions)
        for (const TFilterItem &c : *m_form->FilterConditions)
            if (c.formName.compare(m_formName, Qt::CaseInsensitive) == 0
                && c.gridName.compare(m_gridName, Qt::CaseInsensitive) == 0)
                AddRow(&c);
    // 4. else the default filter
    if (shownRows().isEmpty()) {
        const int d = defaultIndex();
        if (d >= 0)
            for (const TFilterTpDetailItem &r : FilterTemplates().items[d].rows) {
                TFilterItem c{m_formName, m_gridName, r.MXZDID, r.MXZDMC, r.YXF000, r.ZDZ000, r.GXF000};
                AddRow(&c);
            }
    }
    // 5.
    if (shownRows().isEmpty())
        AddRow();
    fillTemplates();
    // At least one row is shown here, because AddRow without a source never returns null.
    shownRows().last()->cbbFieldName->setFocus();
}

QList<TframeDBGridFilter *> TfrmDBGridFilter::shownRows() const
{
    // `rows` keeps every frame in the order it was added, including removed ones; only those not
    // flagged are returned.
    QList<TframeDBGridFilter *> out;
    for (TframeDBGridFilter *r : rows)
        if (!r->removed)
            out.append(r);
    return out;
}

TframeDBGridFilter *TfrmDBGridFilter::AddRow(const TFilterItem *from)
{
    TQuery *query = QueryOfGrid(m_grid);
    // a stored condition whose column the grid no longer shows is skipped
    auto *row = new TframeDBGridFilter(sbxRows->widget());
    // `m_made` numbers the frames for their object names. When a row is discarded below, it is
    // decremented so the next row reuses that number.
    row->setObjectName(QStringLiteral("frameDBGridFilter%1").arg(++m_made));
    QHeaderView *h = m_grid->horizontalHeader();
    // Columns are listed in on-screen order. Hidden columns and columns without a field name are
    // skipped. A field the query lacks is treated as text.
    for (int visual = 0; visual < h->count(); ++visual) {
        const int c = h->logicalIndex(visual);
        if (m_grid->isColumnHidden(c))
            continue;
        const QString field = m_grid->model()->headerData(c, Qt::Horizontal, ColumnNameRole).toString();
        if (field.isEmpty())
            continue;
        const int column = query ? query->data().columnIndex(field) : -1;
        const FilterType type = column < 0 ? FilterType::Text : ColumnFilterType(*query, column);
        row->cbbFieldName->addItem(m_grid->model()->headerData(c, Qt::Horizontal).toString(), field);
        row->cbbFieldName->setItemData(row->cbbFieldName->count() - 1, int(type), Qt::UserRole + 1);
    }
    // A new row starts with no column; Validate refuses to continue until one is chosen.
    row->cbbFieldName->setCurrentIndex(-1);
    if (from) {
        // A stored condition is matched by header caption, not by field name, so changing a
        // caption drops the condition.
        const int at = row->cbbFieldName->findText(from->caption);
        if (at < 0) {
            delete row;
            --m_made;
            return nullptr;
        }
        // Setting the index runs SetUpValueBox, so the right value box for this column is chosen
        // before the value is filled in.
        row->cbbFieldName->setCurrentIndex(at);
        // An operator or relation the combos do not list falls back to their first entry.
        row->cbbOperType->setCurrentIndex(qMax(0, row->cbbOperType->findText(from->op)));
        row->cbbRelaType->setCurrentIndex(qMax(0, row->cbbRelaType->findText(from->relation)));
        // The value goes into the plain box; its textChanged handler copies it into the lookup.
        row->cbbFieldValue->setText(from->value.trimmed());
    }
    m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, row);
    row->show();
    rows.append(row);
    // Each row's + button appends a blank row at the end; RefreshLayout shows + only on the last
    // row.
    connect(row->btnAdd, &QToolButton::clicked, this, [this] {
        if (TframeDBGridFilter *r = AddRow())
            r->cbbFieldName->setFocus();
    });
    connect(row->btnDelete, &QToolButton::clicked, this, [this, row] { DeleteRow(row); });
    // A relation change moves the group brackets, so the layout is redrawn.
    connect(row->cbbRelaType, &QComboBox::currentIndexChanged, this, [this] { RefreshLayout(); });
    RefreshLayout();
    return row;
}

void TfrmDBGridFilter::DeleteRow(TframeDBGridFilter *row)
{
    const QList<TframeDBGridFilter *> shown = shownRows();
    // The first shown row and the only remaining row are never removed.
    if (shown.size() <= 1 || shown.first() == row)
        return;
    // The frame is flagged and hidden, not freed, so it stays in `rows` along with its
    // connections.
    row->removed = true;
    row->hide();
    RefreshLayout();
}

void TfrmDBGridFilter::RefreshLayout()
{
    const QList<TframeDBGridFilter *> shown = shownRows();
    const int n = shown.size();
    // A row whose relation is "或者" is bracketed together with the next row. For example, with four
    // rows whose first and third relations are "或者" and the second is any other relation, the
    // marks are ┐ ┘ ┐ ┘, which makes two pairs. A middle row with "或者" on both sides gets ︱. The
    // last row's own relation is never read.
    auto orRel = [&](int i) { return shown[i]->cbbRelaType->currentText() == S("或者"); };
    for (int i = 0; i < n; ++i) {
        TframeDBGridFilter *r = shown[i];
        r->lblNo->setText(QString::number(i + 1));
        r->pnlTitle->setVisible(i == 0);
        r->btnDelete->setEnabled(i != 0);
        r->btnAdd->setVisible(i == n - 1);
        QString mark;
        if (n > 1) {
            if (i == 0)
                mark = orRel(0) ? S("┐") : QString();
            else if (i == n - 1)
                mark = orRel(i - 1) ? S("┘") : QString();
            else if (orRel(i - 1) && orRel(i))
                mark = S("︱");
            else if (orRel(i - 1))
                mark = S("┘");
            else if (orRel(i))
                mark = S("┐");
        }
        r->lblGroup->setText(mark);
    }
}

bool TfrmDBGridFilter::Validate()
{
    const QList<TframeDBGridFilter *> shown = shownRows();
    for (int i = 0; i < shown.size(); ++i) {
        TframeDBGridFilter *r = shown[i];
        const QString no = QString::number(i + 1);
        // Rows are checked in shown order and checking stops at the first failure. A missing
        // column always stops; an empty value only asks for confirmation.
        if (r->cbbFieldName->currentIndex() < 0) {
            ShowInfo(S("第 ") + no + S(" 过滤项的<列名>不能为空"));
            r->cbbFieldName->setFocus();
            return false;
        }
        if (r->cbbFieldValue->text().trimmed().isEmpty()
            && !ConfirmOk(S("第 ") + no + S(" 过滤项的<列值>为空，确定继续吗？"), 1)) {
            r->cbbFieldValue->setFocus();
            return false;
        }
    }
    return true;
}

QVector<TFilterTpDetailItem> TfrmDBGridFilter::detailRows() const
{
    QVector<TFilterTpDetailItem> out;
    int n = 0;
    for (TframeDBGridFilter *r : shownRows()) {
        TFilterTpDetailItem d;
        // Detail rows are numbered from 1 in shown order. The caption is saved too, because AddRow
        // matches stored rows by caption.
        d.MXXH00 = ++n;
        d.MXZDID = r->fieldName();
        d.MXZDMC = r->cbbFieldName->currentText();
        d.YXF000 = r->cbbOperType->currentText();
        d.ZDZ000 = r->cbbFieldValue->text().trimmed();
        d.GXF000 = r->cbbRelaType->currentText();
        out.append(d);
    }
    return out;
}

QList<int> TfrmDBGridFilter::templateIndexes() const
{
    QList<int> out;
    const auto &items = FilterTemplates().items;
    for (int i = 0; i < items.size(); ++i)
        if (items[i].MBLB00 == 1 && items[i].CTNAME.compare(m_formName, Qt::CaseInsensitive) == 0
            && items[i].GDNAME.compare(m_gridName, Qt::CaseInsensitive) == 0)
            out.append(i);
    return out;
}

int TfrmDBGridFilter::defaultIndex() const
{
    const auto &items = FilterTemplates().items;
    for (int i = 0; i < items.size(); ++i)
        if (items[i].MBLB00 == 0 && items[i].CTNAME.compare(m_formName, Qt::CaseInsensitive) == 0
            && items[i].GDNAME.compare(m_gridName, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void TfrmDBGridFilter::fillTemplates()
{
    cbbTemplate->clear();
    for (int i : templateIndexes())
        cbbTemplate->addItem(FilterTemplates().items[i].MBMC00, i);
    // With no selection left, the next save creates a new template instead of updating one.
    cbbTemplate->setCurrentIndex(-1);
}

void TfrmDBGridFilter::ChooseTemplate(int index)
{
    if (index < 0)
        return;
    // The combo's item data is the template's position in `items`.
    const int at = cbbTemplate->itemData(index).toInt();
    // Every current row is hidden before the template's rows are added. If none of the template's
    // captions match, one blank row is added.
    for (TframeDBGridFilter *r : rows) {
        r->removed = true;
        r->hide();
    }
    for (const TFilterTpDetailItem &d : FilterTemplates().items[at].rows) {
        TFilterItem c{m_formName, m_gridName, d.MXZDID, d.MXZDMC, d.YXF000, d.ZDZ000, d.GXF000};
        AddRow(&c);
    }
    if (shownRows().isEmpty())
        AddRow();
    RefreshLayout();
}

bool TfrmDBGridFilter::DoSaveTemplate()
{
    if (shownRows().isEmpty()) {
        ShowInfo(S("没有过滤项，不能保存为模板"));
        return false;
    }
    if (!Validate())
        return false;
    TFilterTpMasterList &list = FilterTemplates();
    const bool fresh = cbbTemplate->currentIndex() < 0;
    TFilterTpMasterItem item;
    int at = -1;
    if (fresh) {
        const QString name = InputText(S("请输入模板名称"), S("输入"), QString()).trimmed();
        if (name.isEmpty())
            return false;
        // The limit counts GBK bytes: ten Chinese characters make 20 bytes and pass, while eleven
        // make 22 and are refused.
        if (toGbk(name).size() > 20) {
            ShowInfo(S("模板名称不能大于20个字符长度！"));
            return false;
        }
        item.MBMC00 = name;
        // A new template gets its id from the Oracle sequence before Store inserts it.
        item.MBID00 = DLLDM()->DbValue(QStringLiteral("select SQ_XT_GLMB00_MBID00.nextVal NewId from dual"));
        item.pending = TFilterTpMasterItem::Insert;
    } else {
        if (!ConfirmOk(S("确定要修改当前模板吗？"), 1))
            return false;
        at = cbbTemplate->currentData().toInt();
        item = list.items[at];
        QString name = InputText(S("要修改新的模板名称吗？"), S("输入"), item.MBMC00).trimmed();
        // An empty answer keeps the current name.
        if (name.isEmpty())
            name = item.MBMC00;
        if (toGbk(name).size() > 20) {
            ShowInfo(S("模板名称不能大于20个字符长度！"));
            return false;
        }
        item.MBMC00 = name;
        item.pending = TFilterTpMasterItem::Update;
    }
    item.MBLB00 = 1;
    item.BMBH00 = list.department;
    item.CTNAME = m_formName;
    item.GDNAME = m_gridName;
    item.rows = detailRows();
    // The in-memory list changes only after Store succeeds, so on a failed store it still matches
    // what was stored before.
    if (!list.Store(item))
        return false;
    if (at >= 0)
        list.items[at] = item;
    else
        list.items.append(item);
    // Refilling clears the selection, so even after an update the next save asks for a new name.
    fillTemplates();
    return true;
}

bool TfrmDBGridFilter::saveDefault()
{
    if (shownRows().isEmpty()) {
        ShowInfo(S("没有过滤项，不能保存为默认过滤条件"));
        return false;
    }
    if (!Validate())
        return false;
    TFilterTpMasterList &list = FilterTemplates();
    const int at = defaultIndex();
    TFilterTpMasterItem item;
    if (at >= 0) {
        item = list.items[at];
        // An existing default for this form and grid is updated in place. Defaults never appear in
        // the template combo, so it is not refilled.
        item.pending = TFilterTpMasterItem::Update;
    } else {
        item.MBID00 = DLLDM()->DbValue(QStringLiteral("select SQ_XT_GLMB00_MBID00.nextVal NewId from dual"));
        item.pending = TFilterTpMasterItem::Insert;
    }
    item.MBLB00 = 0;
    item.MBMC00 = S("默认查询条件");
    item.BMBH00 = list.department;
    item.CTNAME = m_formName;
    item.GDNAME = m_gridName;
    item.rows = detailRows();
    if (!list.Store(item))
        return false;
    if (at >= 0)
        list.items[at] = item;
    else
        list.items.append(item);
    return true;
}

void TfrmDBGridFilter::DoDeleteTemplate()
{
    if (cbbTemplate->currentIndex() < 0) {
        ShowInfo(S("请选择要删除的模板"));
        return;
    }
    if (!ConfirmOk(S("确定要删除该过滤模板吗？"), 1))
        return;
    TFilterTpMasterList &list = FilterTemplates();
    const int at = cbbTemplate->currentData().toInt();
    TFilterTpMasterItem item = list.items[at];
    item.pending = TFilterTpMasterItem::Delete;
    if (!list.Store(item))
        return;
    // Removing the item shifts the positions of later items, so the combo is rebuilt to match.
    list.items.removeAt(at);
    fillTemplates();
}

void TfrmDBGridFilter::DoOK()
{
    if (!Validate())
        return;
    // The results of both saves are ignored; the filter is applied whether or not either save
    // succeeds.
    if (chkTemplate->isChecked())
        DoSaveTemplate();
    if (chkDefault->isChecked())
        saveDefault();
    QVector<TMyFilterItem> active;
    for (TframeDBGridFilter *r : shownRows())
        active.append({r->fieldName(), r->cbbOperType->currentText(), r->cbbFieldValue->text().trimmed(),
                       r->cbbRelaType->currentText(), r->fieldType()});
    // The active conditions carry each row's field type, taken from the column the row chose.
    ActiveFilterConditions() = active;
    // the form keeps its conditions for this grid
    if (m_form && m_form->FilterConditions) {
        TFilterItemList &list = *m_form->FilterConditions;
        // Walking backwards keeps removeAt from skipping the entry after each one removed.
        for (int i = list.size() - 1; i >= 0; --i)
            if (list[i].formName.compare(m_formName, Qt::CaseInsensitive) == 0
                && list[i].gridName.compare(m_gridName, Qt::CaseInsensitive) == 0)
                list.removeAt(i);
        for (TframeDBGridFilter *r : shownRows())
            list.append({m_formName, m_gridName, r->fieldName(), r->cbbFieldName->currentText(),
                         r->cbbOperType->currentText(), r->cbbFieldValue->text().trimmed(),
                         r->cbbRelaType->currentText()});
    }
    // The filter is applied after the stored conditions have been replaced.
    ApplyGridFilter(QueryOfGrid(m_grid));
    setModalResultAndClose(mrOk);
}

void TfrmDBGridFilter::DoRestore()
{
    // The grid's filter is cleared, but the form's stored conditions stay as they were. The close
    // result is mrCancel, so ShowGridFilter returns false.
    ClearGridFilter(m_grid.data());
    setModalResultAndClose(mrCancel);
}

void TfrmDBGridFilter::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        setModalResultAndClose(mrCancel);
        return;
    }
    // Alt+N matches the add button's tooltip; focus moves to the new row's column box.
    if (event->key() == Qt::Key_N && (event->modifiers() & Qt::AltModifier)) {
        if (TframeDBGridFilter *r = AddRow())
            r->cbbFieldName->setFocus();
        return;
    }
    TBaseDLLForm::keyPressEvent(event);
}

}  // namespace mzpy
