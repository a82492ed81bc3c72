/*
 * Builds the window staff maintenance form and opens it with its data. The constructor creates
 * every page, grid and lookup at once and wires each control to a handler. Nearly every handler
 * runs inside Guard under the name of the control that fired it. FormCreate runs after
 * construction because it needs those widgets: it reads the system parameters, points the employee
 * lookup at its table and filter, fills the category list, and then loads all four pages in one
 * guarded block. The menu action opens the form embedded, and ExecuteModal opens the same form
 * class through OpenDialogForm.
 */
#include "UnitPY_CKRYWH.h"

#include "AdminRowsModel.h"
#include "common/FormWidgets.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TInputEditBDE.h"
#include "common/TextHelpers.h"
#include "host/UnitDLL_Action_MZPY_KTRB.h"
#include "host/uDLLDM.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace mzpy {

namespace {
// Decodes a literal as UTF-8 so the Chinese captions come out right. Field names are plain ASCII
// and go through fromLatin1 instead.
QString S(const char *utf8) { return QString::fromUtf8(utf8); }

// Builds one grid column description. The value of check is stored unchanged; the grids below pass
// 1 or 2 only for the columns they edit by toggling (NX, SFYX00, RYZT00, HDZT00) and 0 for every
// other column.
AdminColumn col(const char *field, const char *caption, bool readOnly = false, int check = 0)
{
    AdminColumn c;
    c.field = QString::fromLatin1(field);
    c.caption = S(caption);
    c.readOnly = readOnly;
    c.check = check;
    return c;
}

// Creates a table view over the model with single-cell selection. Editing starts on a double
// click, the edit key or any typed key. Rows are 22 pixels high and the row header is hidden.
// Columns that the model marks hidden are hidden only here, so a column hidden later (CKLXMC in
// FormCreate) has to go through setColumnHidden on the view. Grids that need whole-row selection
// switch it on after this call.
QTableView *grid(QWidget *parent, const char *name, AdminRowsModel *model)
{
    auto *v = new QTableView(parent);
    v->setObjectName(QString::fromLatin1(name));
    v->setModel(model);
    v->setSelectionBehavior(QAbstractItemView::SelectItems);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                       | QAbstractItemView::AnyKeyPressed);
    v->verticalHeader()->setDefaultSectionSize(22);
    v->verticalHeader()->hide();
    v->setWordWrap(false);
    for (int i = 0; i < model->columns().size(); ++i)
        v->setColumnHidden(i, model->columns()[i].hidden);
    return v;
}

// Maps stored codes to the captions shown for them. A repeated key keeps the last caption, because
// QHash::insert replaces the earlier value.
QHash<QString, QString> names(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    QHash<QString, QString> h;
    for (const auto &p : pairs)
        h.insert(QString::fromLatin1(p.first), S(p.second));
    return h;
}

// Shared by grdCK and grdFYRY. The value maps are attached by position: 2 is FLAG00, 5 is ZT0000
// and 9 is ZKCKBZ. Inserting a column before these positions would attach the maps to the wrong
// fields. Example: a FLAG00 value of "2" is shown as 配药.
QVector<AdminColumn> windowColumns()
{
    QVector<AdminColumn> c{col("CKMC00", "窗口名称"),
                           col("JQMC00", "机器名称", true),
                           col("FLAG00", "标志", true),
                           col("FYR000", "发药人工号"),
                           col("ZWXM00", "发药人", true),
                           col("ZT0000", "状态", true),
                           col("CKLXMC", "窗口类型"),
                           col("YPDLMC", "处方类别"),
                           col("CFDGSM", "处方单格式"),
                           col("ZKCKBZ", "专科窗口"),
                           col("CKXXDZ", "窗口详细地址"),
                           col("CKBH00", "窗口编号", true),
                           col("GZRQSJ", "打开时间", true),
                           col("TCRQSJ", "关闭时间", true)};
    c[2].names = names({{"2", "配药"}, {"3", "发药"}, {"K", "审方"}});
    c[5].names = names({{"0", "工作中"}, {"2", "停止工作"}});
    c[9].names = names({{"0", "普通"}, {"1", "专科"}, {"2", "普专"}});
    return c;
}
}  // namespace

// A static object, so it registers the action ACT_PY_CKRYWH when the module loads. Each run of the
// action opens a new embedded form with no parent and empty strings.
static MenuActionRegistration reg("ACT_PY_CKRYWH", "窗口人员维护", [] {
    OpenEmbeddedForm(formClass<TfrmPY_CKRYWH>(), nullptr, QString(), QString());
});

// Opens the same form class as the menu action, through OpenDialogForm instead of
// OpenEmbeddedForm.
void TfrmPY_CKRYWH::ExecuteModal()
{
    OpenDialogForm(formClass<TfrmPY_CKRYWH>(), true, QString(), QString(), nullptr);
}

// Builds the widgets only. No data is read until FormCreate.
TfrmPY_CKRYWH::TfrmPY_CKRYWH()
{
    setWindowTitle(S("窗口人员维护"));
    build();
}

void TfrmPY_CKRYWH::build()
{
    // The layout sits in pnlBaseFormContainer, which the base form provides.
    auto *root = new QVBoxLayout(pnlBaseFormContainer);
    root->setContentsMargins(2, 2, 2, 2);
    pgcCKRYWH = new QTabWidget(pnlBaseFormContainer);
    pgcCKRYWH->setObjectName(QStringLiteral("pgcCKRYWH"));
    root->addWidget(pgcCKRYWH);
    auto page = [this](const char *name, const char *caption) {
        auto *w = new QWidget;
        w->setObjectName(QString::fromLatin1(name));
        pgcCKRYWH->addTab(w, S(caption));
        return w;
    };
    tsCKWH = page("tsCKWH", "窗口维护");
    tsZKCK = page("tsZKCK", "专科窗口维护");
    tsPYRY = page("tsPYRY", "配药窗口人员");
    tsFYRY = page("tsFYRY", "发药人员维护");
    tsPYRYWH = page("tsPYRYWH", "配药窗口人员维护");
    // Index 4 is tsPYRYWH, the fifth page added. Changing the order of the page() calls changes
    // which tab gets hidden.
    pgcCKRYWH->setTabVisible(4, false);
    buildWindowPage();
    buildIssuingPage();
    buildStaffPage();
    buildSpecialistPage();
    resize(1100, 640);
    // Every switch to 发药人员维护 calls LoadIssuing, the same call that page's cancel and refresh
    // buttons make.
    connect(pgcCKRYWH, &QTabWidget::currentChanged, this, [this](int) {
        if (pgcCKRYWH->currentWidget() == tsFYRY)
            Guard(QStringLiteral("tsFYRY"), [this] { LoadIssuing(); });
    });
}

// The toolbar holds the edit buttons, the category combo and the exit button. Below it, grdCK sits
// over grdKS on the left and the correspondence group is on the right.
void TfrmPY_CKRYWH::buildWindowPage()
{
    auto *layout = new QVBoxLayout(tsCKWH);
    auto *bar = new QHBoxLayout;
    btnAdd = button(tsCKWH, "btnAdd", "新增");
    btnDelete = button(tsCKWH, "btnDelete", "删除");
    btnEdit = button(tsCKWH, "btnEdit", "修改");
    btnSave = button(tsCKWH, "btnSave", "保存");
    btnCancel = button(tsCKWH, "btnCancel", "取消");
    btnQY = button(tsCKWH, "btnQY", "启用");
    btnQC = button(tsCKWH, "btnQC", "清除");
    btnTZ = button(tsCKWH, "btnTZ", "停止");
    btnRefresh = button(tsCKWH, "btnRefresh", "刷新");
    for (QPushButton *b : {btnAdd, btnDelete, btnEdit, btnSave, btnCancel, btnQY, btnQC, btnTZ, btnRefresh})
        bar->addWidget(b);
    bar->addWidget(new QLabel(S(" 窗口类别 "), tsCKWH));
    cmbCKLB = new QComboBox(tsCKWH);
    cmbCKLB->setObjectName(QStringLiteral("cmbCKLB"));
    bar->addWidget(cmbCKLB);
    btnExit = button(tsCKWH, "btnExit", "退出");
    bar->addWidget(btnExit);
    bar->addStretch();
    layout->addLayout(bar);

    auto *split = new QSplitter(Qt::Horizontal, tsCKWH);
    auto *left = new QSplitter(Qt::Vertical, split);
    mdlCK = new AdminRowsModel(windowColumns(), this);
    grdCK = grid(left, "grdCK", mdlCK);
    mdlKS = new AdminRowsModel({col("RN", "行号", true), col("BMBH00", "科室编号", true), col("BMMC00", "科室名称", true)},
                               this);
    grdKS = grid(left, "grdKS", mdlKS);
    grpCKDY = new QGroupBox(S("窗口对应"), split);
    grpCKDY->setObjectName(QStringLiteral("grpCKDY"));
    auto *right = new QVBoxLayout(grpCKDY);
    auto *rbar = new QHBoxLayout;
    rbar->addWidget(new QLabel(S(" 窗口类别 "), grpCKDY));
    cmbDYLB = new QComboBox(grpCKDY);
    cmbDYLB->setObjectName(QStringLiteral("cmbDYLB"));
    // The user never changes this combo, because it is disabled; FormCreate picks its entry by
    // index. Index 3 is "3|发药".
    cmbDYLB->addItems({S("全部"), S("1|收费"), S("2|配药"), S("3|发药")});
    cmbDYLB->setEnabled(false);
    rbar->addWidget(cmbDYLB);
    rbar->addStretch();
    right->addLayout(rbar);
    // The only editable columns are NX and SFYX00, and both write through onToggle instead of
    // through a text edit.
    mdlCKDY = new AdminRowsModel({col("NX", "选择", false, 2), col("DCKBH0", "窗口编号", true),
                                  col("CKMC00", "窗口名称", true), col("FLAGMC", "标志名称", true),
                                  col("ZTMC00", "状态", true), col("SFYX00", "有效", false, 1)},
                                 this);
    grdCKDY = grid(grpCKDY, "grdCKDY", mdlCKDY);
    right->addWidget(grdCKDY);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    // A popup list owned by the form. It stays hidden until a pick opens, and its key events go
    // through this form's eventFilter.
    lstPick = new QListWidget(this);
    lstPick->setObjectName(QStringLiteral("lstPick"));
    lstPick->setWindowFlags(Qt::Popup);
    lstPick->installEventFilter(this);
    lstPick->hide();

    // Returns whether the write succeeded. ok is set only when the handler returns, so the model
    // receives false in any other case. NX goes to ToggleLink; every other toggle field, here only
    // SFYX00, goes to SetLinkValid.
    mdlCKDY->onToggle = [this](int row, const QString &field, const QString &value) {
        bool ok = false;
        Guard(QStringLiteral("grdCKDY"), [&] {
            ok = field == QLatin1String("NX") ? ToggleLink(row, value) : SetLinkValid(row, value);
        });
        return ok;
    };
    // "有效" only on a linked row: an unlinked one has nothing to update.
    mdlCKDY->cellReadOnly = [this](int row, const QString &field) {
        // The test is an exact match on "Y", so any other NX text, empty included, locks the cell.
        return field == QLatin1String("SFYX00") && mdlCKDY->text(row, QStringLiteral("NX")) != QLatin1String("Y");
    };
    // Key events on the window grid reach eventFilter.
    grdCK->installEventFilter(this);

    // Each handler runs inside Guard under the name of its control. Exit calls close() directly,
    // without Guard.
    connect(btnAdd, &QPushButton::clicked, this, [this] { Guard(QStringLiteral("btnAdd"), [this] { DoAdd(); }); });
    connect(btnEdit, &QPushButton::clicked, this, [this] { Guard(QStringLiteral("btnEdit"), [this] { DoEdit(); }); });
    connect(btnSave, &QPushButton::clicked, this, [this] { Guard(QStringLiteral("btnSave"), [this] { DoSave(); }); });
    connect(btnCancel, &QPushButton::clicked, this,
            [this] { Guard(QStringLiteral("btnCancel"), [this] { DoCancel(); }); });
    connect(btnDelete, &QPushButton::clicked, this,
            [this] { Guard(QStringLiteral("btnDelete"), [this] { DoDelete(); }); });
    connect(btnTZ, &QPushButton::clicked, this, [this] { Guard(QStringLiteral("btnTZ"), [this] { DoStop(); }); });
    connect(btnQC, &QPushButton::clicked, this, [this] { Guard(QStringLiteral("btnQC"), [this] { DoClear(); }); });
    connect(btnRefresh, &QPushButton::clicked, this, [this] {
        Guard(QStringLiteral("btnRefresh"), [this] { LoadWindows(); });
    });
    connect(cmbCKLB, &QComboBox::activated, this,
            [this] { Guard(QStringLiteral("cmbCKLB"), [this] { CategoryChanged(); }); });
    connect(btnExit, &QPushButton::clicked, this, [this] { close(); });
    // setCurrentIndex fires this signal too, so selectRow also triggers WindowRowChanged.
    connect(grdCK->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { Guard(QStringLiteral("grdCK"), [this] { WindowRowChanged(); }); });
    // The pick list opens only in edit mode and only for the four listed fields; clicks on other
    // cells fall through to normal editing. The field is looked up in the model by the view column
    // index, so the view's column order must match the model's.
    connect(grdCK, &QTableView::clicked, this, [this](const QModelIndex &index) {
        const QString field = mdlCK->columns()[index.column()].field;
        if (editMode && (field == QLatin1String("YPDLMC") || field == QLatin1String("CFDGSM")
                         || field == QLatin1String("CKLXMC") || field == QLatin1String("FYR000")))
            Guard(QStringLiteral("grdCK"), [this, field] { OpenPick(field); });
    });
    // When pickField is FYR000, checking an item unchecks all the others; unchecking an item
    // leaves the others as they are. For the other fields several items can stay checked.
    connect(lstPick, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // one issuing employee at a time
        if (pickField == QLatin1String("FYR000") && item->checkState() == Qt::Checked)
            for (int i = 0; i < lstPick->count(); ++i)
                if (lstPick->item(i) != item)
                    lstPick->item(i)->setCheckState(Qt::Unchecked);
    });
}

// Reuses the window columns, read-only except FYR000. Example: CKMC00 is editable on the window
// page but read-only here.
void TfrmPY_CKRYWH::buildIssuingPage()
{
    auto *layout = new QVBoxLayout(tsFYRY);
    auto *bar = new QHBoxLayout;
    btnFYEdit = button(tsFYRY, "btnFYEdit", "修改");
    btnFYSave = button(tsFYRY, "btnFYSave", "保存");
    btnFYCancel = button(tsFYRY, "btnFYCancel", "取消");
    btnFYRefresh = button(tsFYRY, "btnFYRefresh", "刷新");
    btnFYExit = button(tsFYRY, "btnFYExit", "退出");
    for (QPushButton *b : {btnFYEdit, btnFYSave, btnFYCancel, btnFYRefresh, btnFYExit})
        bar->addWidget(b);
    bar->addStretch();
    layout->addLayout(bar);
    QVector<AdminColumn> columns = windowColumns();
    for (AdminColumn &c : columns)
        c.readOnly = c.field != QLatin1String("FYR000");
    mdlFYRY = new AdminRowsModel(columns, this);
    grdFYRY = grid(tsFYRY, "grdFYRY", mdlFYRY);
    grdFYRY->installEventFilter(this);
    layout->addWidget(grdFYRY, 1);
    // The employee lookup over "发药人工号" (its table is set up on opening).
    edtFYRLookup = new TInputEditBDE(this);
    edtFYRLookup->setObjectName(QStringLiteral("edtFYRLookup"));
    // The list holds four entries per column. FieldNumber matches the column count: 16 entries
    // give 4 here, and the window lookup's 12 entries give 3.
    edtFYRLookup->QueryOption.FieldList
        = QStringList{QStringLiteral("YGBH00"), S("员工编码"), QStringLiteral("70"), S("是"),
                      QStringLiteral("ZWXM00"), S("姓名"),     QStringLiteral("80"), S("是"),
                      QStringLiteral("PYSM00"), S("拼音首码"), QStringLiteral("60"), S("是"),
                      QStringLiteral("WBSM00"), S("五笔首码"), QStringLiteral("60"), S("是")};
    edtFYRLookup->QueryOption.FieldNumber = 4;
    edtFYRLookup->QueryOption.InputFieldBM = QStringLiteral("YGBH00");
    edtFYRLookup->QueryOption.InputFieldMC = QStringLiteral("ZWXM00");
    edtFYRLookup->QueryOption.InputFieldPYM = QStringLiteral("PYSM00");
    edtFYRLookup->QueryOption.InputFieldWBM = QStringLiteral("WBSM00");
    // Starts hidden. Its key events go through eventFilter, and Enter in it calls
    // EmployeeLookupDone.
    edtFYRLookup->hide();
    edtFYRLookup->installEventFilter(this);
    connect(edtFYRLookup, &QLineEdit::returnPressed, this,
            [this] { Guard(QStringLiteral("edtFYRLookup"), [this] { EmployeeLookupDone(); }); });
    // Entering edit mode is not guarded. Cancel simply reloads the page.
    connect(btnFYEdit, &QPushButton::clicked, this, [this] { SetIssuingEdit(true); });
    connect(btnFYSave, &QPushButton::clicked, this,
            [this] { Guard(QStringLiteral("btnFYSave"), [this] { DoIssuingSave(); }); });
    connect(btnFYCancel, &QPushButton::clicked, this,
            [this] { Guard(QStringLiteral("btnFYCancel"), [this] { LoadIssuing(); }); });
    connect(btnFYRefresh, &QPushButton::clicked, this,
            [this] { Guard(QStringLiteral("btnFYRefresh"), [this] { LoadIssuing(); }); });
    connect(btnFYExit, &QPushButton::clicked, this, [this] { close(); });
}

// The keyword, refresh, status and workload-order controls all reload through LoadStaff.
void TfrmPY_CKRYWH::buildStaffPage()
{
    auto *layout = new QVBoxLayout(tsPYRY);
    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(S("关键字"), tsPYRY));
    edtGJZ = new QLineEdit(tsPYRY);
    edtGJZ->setObjectName(QStringLiteral("edtGJZ"));
    bar->addWidget(edtGJZ);
    btnRYSX = button(tsPYRY, "btnRYSX", "刷新");
    bar->addWidget(btnRYSX);
    bar->addWidget(new QLabel(S("人员状态"), tsPYRY));
    cmbRYZT = new QComboBox(tsPYRY);
    cmbRYZT->setObjectName(QStringLiteral("cmbRYZT"));
    // The entries are in the order 全部, 无效, 有效, and FormCreate selects index 0.
    cmbRYZT->addItems({S("全部"), S("无效"), S("有效")});
    bar->addWidget(cmbRYZT);
    chkGZL = checkBox(tsPYRY, "chkGZL", "按工作量排序", false);
    bar->addWidget(chkGZL);
    bar->addStretch();
    layout->addLayout(bar);
    // RYZT00 and HDZT00 are the toggled columns. Both go to WriteStaffFlag with their own field
    // name.
    mdlRY = new AdminRowsModel({col("YGBH00", "编号", true), col("XKH000", "登录号", true),
                                col("ZWXM00", "姓名", true), col("RYZT00", "有效", false, 1), col("XB0000", "性别", true),
                                col("PYCKBH", "窗口|编号", true), col("CKMC00", "窗口|名称", true),
                                col("ZHPYSJ", "上次分配时间", true), col("PYGZLS", "待配工作量", true),
                                col("CFS000", "待配处方数", true), col("HDZT00", "核对状态", false, 1)},
                               this);
    grdRY = grid(tsPYRY, "grdRY", mdlRY);
    grdRY->installEventFilter(this);
    layout->addWidget(grdRY, 1);
    // "有效" only for an employee at a window: the flag belongs to the assignment.
    mdlRY->cellReadOnly = [this](int row, const QString &field) {
        return field == QLatin1String("RYZT00") && mdlRY->text(row, QStringLiteral("PYCKBH")).isEmpty();
    };
    mdlRY->onToggle = [this](int row, const QString &field, const QString &value) {
        bool ok = false;
        // rewrite keeps its default of false here.
        Guard(QStringLiteral("grdRY"), [&] { ok = WriteStaffFlag(row, field, value); });
        return ok;
    };
    // The window lookup over "名称": the department's dispensing windows by
    // name, number or pinyin (limited to the department when opened).
    edtCKLookup = new TInputEditBDE(this);
    edtCKLookup->setObjectName(QStringLiteral("edtCKLookup"));
    edtCKLookup->QueryOption.TableName = QStringLiteral("VW_PY_PYCK00");
    edtCKLookup->QueryOption.FieldList
        = QStringList{QStringLiteral("CKMC00"), S("窗口名称"), QStringLiteral("100"), S("是"),
                      QStringLiteral("CKBH00"), S("窗口编号"), QStringLiteral("60"), S("是"),
                      QStringLiteral("PYSM00"), S("拼音"), QStringLiteral("60"), S("是")};
    edtCKLookup->QueryOption.FieldNumber = 3;
    edtCKLookup->QueryOption.InputFieldBM = QStringLiteral("CKBH00");
    edtCKLookup->QueryOption.InputFieldMC = QStringLiteral("CKMC00");
    edtCKLookup->QueryOption.InputFieldPYM = QStringLiteral("PYSM00");
    edtCKLookup->QueryOption.InputFieldWBM = QStringLiteral("PYSM00");  // the view has no wubi column
    edtCKLookup->hide();
    edtCKLookup->installEventFilter(this);
    connect(edtCKLookup, &QLineEdit::returnPressed, this,
            [this] { Guard(QStringLiteral("edtCKLookup"), [this] { WindowLookupDone(); }); });
    // textEdited ignores setText, so only typing reloads the list, once for each keystroke.
    connect(edtGJZ, &QLineEdit::textEdited, this, [this] { Guard(QStringLiteral("edtGJZ"), [this] { LoadStaff(); }); });
    connect(btnRYSX, &QPushButton::clicked, this, [this] { Guard(QStringLiteral("btnRYSX"), [this] { LoadStaff(); }); });
    connect(cmbRYZT, &QComboBox::activated, this, [this] { Guard(QStringLiteral("cmbRYZT"), [this] { LoadStaff(); }); });
    // toggled also fires on setChecked, so checking the box from code reloads the list too.
    connect(chkGZL, &QCheckBox::toggled, this, [this] { Guard(QStringLiteral("chkGZL"), [this] { LoadStaff(); }); });
}

// The left side lists the ordering departments with a keyword filter. The right side shows the
// linked issuing windows above the candidate windows.
void TfrmPY_CKRYWH::buildSpecialistPage()
{
    auto *layout = new QHBoxLayout(tsZKCK);
    auto *grpKS = new QGroupBox(S("开单科室部门"), tsZKCK);
    grpKS->setObjectName(QStringLiteral("grpKDKS"));
    auto *left = new QVBoxLayout(grpKS);
    auto *kbar = new QHBoxLayout;
    kbar->addWidget(new QLabel(S("关键字 "), grpKS));
    edtKSGJZ = new QLineEdit(grpKS);
    edtKSGJZ->setObjectName(QStringLiteral("edtKSGJZ"));
    kbar->addWidget(edtKSGJZ);
    left->addLayout(kbar);
    mdlKDKS = new AdminRowsModel({col("RN", "行号", true), col("BMBH00", "科室编号", true), col("BMMC00", "科室名称", true)},
                                 this);
    grdKDKS = grid(grpKS, "grdKDKS", mdlKDKS);
    // This grid switches to whole-row selection after grid() and uses a pale yellow highlight with
    // black text.
    grdKDKS->setSelectionBehavior(QAbstractItemView::SelectRows);
    QPalette pal = grdKDKS->palette();
    pal.setColor(QPalette::Highlight, QColor(255, 255, 204));
    pal.setColor(QPalette::HighlightedText, Qt::black);
    grdKDKS->setPalette(pal);
    left->addWidget(grdKDKS, 1);
    layout->addWidget(grpKS, 2);

    pgcZK = new QTabWidget(tsZKCK);
    pgcZK->setObjectName(QStringLiteral("pgcZK"));
    auto *tsFYCKWH = new QWidget;
    tsFYCKWH->setObjectName(QStringLiteral("tsFYCKWH"));
    pgcZK->addTab(tsFYCKWH, S("发药窗口维护"));
    auto *right = new QVBoxLayout(tsFYCKWH);
    // The lambda returns a fresh column list on each call, so the two grids do not share columns.
    // MRXSP0 and DQXSP0 are marked hidden before grid() runs, so grid() hides them.
    auto windowCols = [] {
        QVector<AdminColumn> c{col("CKBH00", "窗口编号", true), col("CKMC00", "窗口名称", true),
                               col("MRXSP0", "默认显示屏", true), col("DQXSP0", "当前显示屏", true),
                               col("YPDLMC", "处方类别", true)};
        c[2].hidden = c[3].hidden = true;
        return c;
    };
    auto *grpFYCK = new QGroupBox(S("发药窗口"), tsFYCKWH);
    grpFYCK->setObjectName(QStringLiteral("grpFYCK"));
    auto *g1 = new QVBoxLayout(grpFYCK);
    mdlZKCK = new AdminRowsModel(windowCols(), this);
    grdZKCK = grid(grpFYCK, "grdZKCK", mdlZKCK);
    grdZKCK->setSelectionBehavior(QAbstractItemView::SelectRows);
    g1->addWidget(grdZKCK);
    right->addWidget(grpFYCK, 1);
    auto *grpDXCK = new QGroupBox(S("待选窗口"), tsFYCKWH);
    grpDXCK->setObjectName(QStringLiteral("grpDXCK"));
    auto *g2 = new QVBoxLayout(grpDXCK);
    auto *tbar = new QHBoxLayout;
    btnJoin = button(grpDXCK, "btnJoin", "加入");
    btnRemove = button(grpDXCK, "btnRemove", "去除");
    tbar->addWidget(btnJoin);
    tbar->addWidget(btnRemove);
    tbar->addStretch();
    g2->addLayout(tbar);
    mdlDXCK = new AdminRowsModel(windowCols(), this);
    grdDXCK = grid(grpDXCK, "grdDXCK", mdlDXCK);
    grdDXCK->setSelectionBehavior(QAbstractItemView::SelectRows);
    g2->addWidget(grdDXCK);
    right->addWidget(grpDXCK, 1);
    layout->addWidget(pgcZK, 3);

    connect(edtKSGJZ, &QLineEdit::textEdited, this,
            [this] { Guard(QStringLiteral("edtKSGJZ"), [this] { LoadDepartments(); }); });
    connect(grdKDKS->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { Guard(QStringLiteral("grdKDKS"), [this] { DepartmentRowChanged(); }); });
    // A double click does the same as the buttons: on a candidate window it joins, on a linked
    // window it removes.
    connect(btnJoin, &QPushButton::clicked, this, [this] { Guard(QStringLiteral("btnJoin"), [this] { LinkWindow(true); }); });
    connect(btnRemove, &QPushButton::clicked, this,
            [this] { Guard(QStringLiteral("btnRemove"), [this] { LinkWindow(false); }); });
    connect(grdDXCK, &QTableView::doubleClicked, this,
            [this] { Guard(QStringLiteral("grdDXCK"), [this] { LinkWindow(true); }); });
    connect(grdZKCK, &QTableView::doubleClicked, this,
            [this] { Guard(QStringLiteral("grdZKCK"), [this] { LinkWindow(false); }); });
}

// Reads the setting that decides whether the K category is offered. No row gives false. With one
// row the text is trimmed, empty text counts as "0", and any other value gives true; for example "
// 1 " becomes "1" and gives true. More than one row gives true. A DbError from the query
// propagates, and FormCreate catches it.
bool TfrmPY_CKRYWH::reviewCategoryOn()
{
    const oradb::ResultSet rs = Db().select(
        QStringLiteral("select MC0000 from BM_TYZD00 where ZDMC00 = :ZDMC00 and BZ0000 = :BZ0000"),
        {{QStringLiteral("ZDMC00"), S("事前审方-事前审方系统")}, {QStringLiteral("BZ0000"), S("是否启用审方系统")}});
    if (rs.rows.isEmpty())
        return false;
    if (rs.rows.size() == 1) {
        QString v = oradb::valueText(rs.rows[0][0]).trimmed();
        if (v.isEmpty())
            v = QStringLiteral("0");
        return v != QLatin1String("0");
    }
    return true;
}

// Uses the view when m_allPharmacies is set and BM_YGBM00 otherwise.
QString TfrmPY_CKRYWH::employeeTable() const
{
    return m_allPharmacies ? QStringLiteral("VW_BM_YGBMYFYK") : QStringLiteral("BM_YGBM00");
}

void TfrmPY_CKRYWH::FormCreate()
{
    TBaseDLLForm::FormCreate();
    // Must be read before employeeTable() and the filter below use it.
    m_allPharmacies = GetSysParam(QStringLiteral("MZPY_CKRYWHSFWHQX"), QStringLiteral("0")) == QLatin1String("1");
    edtFYRLookup->QueryOption.TableName = employeeTable();
    // Without the all-pharmacies flag, employees are limited to the session department. Example:
    // departmentId 12 gives " 1=1 and BMBH00=12".
    edtFYRLookup->QueryOption.FilterStr = m_allPharmacies ? QString()
                                                          : QStringLiteral(" 1=1 and BMBH00=")
                                                                + QString::number(Session().departmentId);
    // 配药 and 发药 are always offered. K is added third only when the setting is on, and a failed
    // query is swallowed so the form still opens with two categories.
    cmbCKLB->addItems({S("2|配药"), S("3|发药")});
    try {
        if (reviewCategoryOn())
            cmbCKLB->addItem(S("K|审方"));
    } catch (const oradb::DbError &) {
    }
    Guard(QStringLiteral("FormCreate"), [this] {
        // Leaves edit mode before anything loads.
        SetEditMode(false);
        cmbRYZT->setCurrentIndex(0);
        cmbCKLB->setCurrentIndex(0);
        // Index 0 is always "2|配药", so this selects 3, which is "3|发药".
        cmbDYLB->setCurrentIndex(cmbCKLB->currentText().contains(S("配药")) ? 3 : 0);
        // The CKLXMC column is shown only when InCommaList finds the department id in MZPY_SYBYJYF
        // and YS_GJFZGGQYPZL is "Y".
        const bool types
            = InCommaList(GetSysParam(QStringLiteral("MZPY_SYBYJYF"), QStringLiteral("0")),
                          QString::number(Session().departmentId))
              && GetSysParam(QStringLiteral("YS_GJFZGGQYPZL"), QStringLiteral("N")) == QLatin1String("Y");
        grdCK->setColumnHidden(mdlCK->columnOf(QStringLiteral("CKLXMC")), !types);
        pgcCKRYWH->setCurrentWidget(tsCKWH);
        pgcZK->setCurrentIndex(0);
        // All four pages are loaded once, whichever tab is shown.
        LoadWindows();
        LoadDepartments();
        LoadStaff();
        LoadIssuing();
    });
}

// Returns -1 when the grid has no current index.
int TfrmPY_CKRYWH::currentRow(QTableView *grid) const
{
    const QModelIndex i = grid->currentIndex();
    return i.isValid() ? i.row() : -1;
}

// An out-of-range row clears the current index. Otherwise the current column is kept, or column 0
// is used when there is none (column -1 becomes 0). Example: row 5 in a three-row model clears the
// current index.
void TfrmPY_CKRYWH::selectRow(QTableView *grid, int row)
{
    if (row < 0 || row >= grid->model()->rowCount()) {
        grid->setCurrentIndex(QModelIndex());
        return;
    }
    const int column = qMax(0, grid->currentIndex().column());
    grid->setCurrentIndex(grid->model()->index(row, column));
}

// Returns the text before the first "|": "2|配药" gives "2" and "K|审方" gives "K". An empty combo
// gives an empty string.
QString TfrmPY_CKRYWH::category() const
{
    return cmbCKLB->currentText().section(QLatin1Char('|'), 0, 0);
}

}  // namespace mzpy
