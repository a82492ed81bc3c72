/*
 * Builds and runs the outpatient dispensing main form, with five lists of prescriptions: DP on the
 * left, CX and MX in the bottom tabs, and DF and YF in the right part. Each list is a QTableView
 * bound to a WsListModel over its own TQuery, and all five share the same setup: hidden columns,
 * an event filter, a column chooser and footer updates. connectUi routes buttons, menu actions,
 * double clicks and timer ticks to the form's Do* and Refresh* methods, each through Guard.
 * FormCreate reads settings in a numbered order and fills the lists only when the issuing window
 * checks out, then starts the refresh and window timers. eventFilter records lastEnteredList,
 * which decides the list that the filter and review buttons act on.
 */
#include "UnitPY_MZPYXT.h"

#include "interfaces/DrugReview.h"

#include "UnitMZPY_HDRYSelect.h"
#include "UnitMZPY_PFRSelect.h"
#include "UnitPY_LCPS00.h"
#include "WorkstationInterfaces.h"
#include "WorkstationSql.h"
#include "WsListModel.h"
#include "common/Env.h"
#include "common/Ini.h"
#include "common/Log.h"
#include "common/FormWidgets.h"
#include "common/GridFilter.h"
#include "common/GridLayouts.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/UnitDLL_Action_MZPY_KTRB.h"
#include "host/WorkstationConfig.h"
#include "host/uDLLDM.h"
#include "interfaces/DrugReview.h"
#include "interfaces/RssLights.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>


namespace mzpy {

using namespace ws;

// A static object created at load time. Its lambda opens TfrmPY_MZPYXT through OpenEmbeddedForm
// with no parent and empty strings.
static MenuActionRegistration reg("ACT_PY_MZPYXT", "门诊配药", [] {
    OpenEmbeddedForm(formClass<TfrmPY_MZPYXT>(), nullptr, QString(), QString());
});

namespace {

// Alternate-row colour for the grids built with alternate set (DP, DF, YF, CX); grdMX keeps the
// default colours.
const QColor kAltRow(218, 244, 204);


// A maxLength of zero or less leaves the QLineEdit default limit in place.
QLineEdit *lineEdit(QWidget *parent, const char *name, int maxLength = 0, bool readOnly = false)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    if (maxLength > 0)
        e->setMaxLength(maxLength);
    e->setReadOnly(readOnly);
    return e;
}

QDateEdit *dateEdit(QWidget *parent, const char *name)
{
    auto *d = new QDateEdit(parent);
    d->setObjectName(QString::fromLatin1(name));
    d->setCalendarPopup(true);
    d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    return d;
}

// Every list gets single-row selection, no editing and fixed 22-pixel rows with no row header, so
// a row click always selects one whole record.
QTableView *grid(QWidget *parent, const char *name, bool alternate)
{
    auto *v = new QTableView(parent);
    v->setObjectName(QString::fromLatin1(name));
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    v->verticalHeader()->setDefaultSectionSize(22);
    v->verticalHeader()->hide();
    v->setWordWrap(false);
    // The lists have their own row style (the detail list none): the general
    // grid colours of the form preparation do not apply.
    v->setProperty("customRowStyle", true);
    if (alternate) {
        v->setAlternatingRowColors(true);
        QPalette p = v->palette();
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::AlternateBase, kAltRow);
        v->setPalette(p);
    }
    return v;
}

// check defaults to 0. The lists pass 1 for the NX column and 2 for SFPS00 and SFGW00. A null
// caption gives an empty caption.
WsColumn col(const char *field, const char *caption = nullptr, bool hidden = false, int check = 0, bool bold = false)
{
    WsColumn c;
    c.field = QString::fromLatin1(field);
    c.caption = caption ? S(caption) : QString();
    c.hidden = hidden;
    c.check = check;
    c.bold = bold;
    return c;
}

// Column i of the view is matched to entry i of the model's column list, so the two orders must
// agree.
void applyHidden(QTableView *view, WsListModel *model)
{
    for (int i = 0; i < model->columns().size(); ++i)
        view->setColumnHidden(i, model->columns()[i].hidden);
}







}  // namespace

// ===================================================================== layout

TfrmPY_MZPYXT::TfrmPY_MZPYXT()
{
    setWindowTitle(S("门诊配药系统"));
    buildUi();
    connectUi();
}

// The timers stop first, so no tick can reach the lists while the form is torn down.
TfrmPY_MZPYXT::~TfrmPY_MZPYXT()
{
    tmrRefresh->stop();
    tmrWindow->stop();
    // If showEvent never applied the splitter sizes, pnlRight's width carries no meaning, so the
    // value read at start is saved back unchanged.
    const int width = m_sizesApplied ? pnlRight->width() : rightWidth;
    WriteLoginIni(QStringLiteral("MZPY"), QStringLiteral("MZPYXT_LEFT"), QString::number(width));
    // ZSMXX is written only while chkZSM is visible, which readStartSettings allows only when
    // YF_SFZZSM is "1".
    if (!chkZSM->isHidden())
        WriteLoginIni(QStringLiteral("MZPY"), QStringLiteral("ZSMXX"),
                      chkZSM->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    // The model callbacks point into this form: detach them before the queries go.
    for (TQuery *q : {qryDP, qryDF, qryYF, qryCX, qryMX})
        q->onChanged = nullptr;
}


void TfrmPY_MZPYXT::buildUi()
{
    QWidget *c = pnlBaseFormContainer;
    auto *root = new QVBoxLayout(c);
    root->setContentsMargins(2, 2, 2, 2);

    // ---- toolbar
    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(S("日期"), c));
    dtpStart = dateEdit(c, "dtpStart");
    dtpEnd = dateEdit(c, "dtpEnd");
    bar->addWidget(dtpStart);
    bar->addWidget(dtpEnd);
    bar->addWidget(new QLabel(S("窗口"), c));
    edtCKMC = lineEdit(c, "edtCKMC", 0, true);
    edtCKMC->setMaximumWidth(120);
    bar->addWidget(edtCKMC);
    lblZTMC = new QLabel(S("状态名称"), c);
    lblZTMC->setObjectName(QStringLiteral("lblZTMC"));
    bar->addWidget(lblZTMC);
    // The style sheets colour the stop and start buttons and grey them out when disabled.
    btnTZ = button(c, "btnTZ", "停止");
    btnTZ->setStyleSheet(QStringLiteral("QPushButton { color: red } QPushButton:disabled { color: gray }"));
    btnQY = button(c, "btnQY", "启用");
    btnQY->setStyleSheet(QStringLiteral("QPushButton { color: green } QPushButton:disabled { color: gray }"));
    btnJZCK = button(c, "btnJZCK", "急诊窗口");
    chkYY = checkBox(c, "chkYY", "语音", false);
    btnZLJL = button(c, "btnZLJL", "诊疗记录");
    // Hidden until step 16 of FormCreate decides whether it is shown.
    btnZLJL->hide();
    pnlBRXM = new QLabel(c);
    pnlBRXM->setObjectName(QStringLiteral("pnlBRXM"));
    pnlBRXM->setMinimumWidth(100);
    pnlBRXM->setFrameShape(QFrame::Panel);
    btnTC = button(c, "btnTC", "退出");
    for (QWidget *w : std::initializer_list<QWidget *>{btnTZ, btnQY, btnJZCK, chkYY, btnZLJL, pnlBRXM})
        bar->addWidget(w);
    bar->addStretch();
    bar->addWidget(btnTC);
    root->addLayout(bar);

    // ---- main area
    splMain = new QSplitter(Qt::Horizontal, c);
    splMain->setObjectName(QStringLiteral("splMain"));
    root->addWidget(splMain, 1);

    splLeft = new QSplitter(Qt::Vertical, splMain);
    splLeft->setObjectName(QStringLiteral("splLeft"));
    auto *leftTop = new QWidget(splLeft);
    leftTop->setObjectName(QStringLiteral("pnlLeftTop"));
    auto *leftTopLayout = new QHBoxLayout(leftTop);
    leftTopLayout->setContentsMargins(0, 0, 0, 0);
    auto *dpColumn = new QVBoxLayout;
    pgcDP = new QTabWidget(leftTop);
    pgcDP->setObjectName(QStringLiteral("pgcDP"));
    auto *tsDP = new QWidget;
    tsDP->setObjectName(QStringLiteral("tsDP"));
    auto *tsDPLayout = new QVBoxLayout(tsDP);
    tsDPLayout->setContentsMargins(0, 0, 0, 0);
    grdDP = grid(tsDP, "grdDP", true);
    lblDPFooter = new QLabel(tsDP);
    lblDPFooter->setObjectName(QStringLiteral("lblDPFooter"));
    tsDPLayout->addWidget(grdDP, 1);
    tsDPLayout->addWidget(lblDPFooter);
    pgcDP->addTab(tsDP, S("待配"));
    dpColumn->addWidget(pgcDP, 1);

    auto *entry = new QHBoxLayout;
    entry->addWidget(new QLabel(S("流水号"), leftTop));
    edtLSH = lineEdit(leftTop, "edtLSH");
    entry->addWidget(edtLSH);
    entry->addWidget(new QLabel(S("审核"), leftTop));
    cmbSH = new QComboBox(leftTop);
    cmbSH->setObjectName(QStringLiteral("cmbSH"));
    cmbSH->setMaxVisibleItems(20);
    cmbSH->setMinimumWidth(110);
    entry->addWidget(cmbSH);
    btnPSS = button(leftTop, "btnPSS", "皮试史");
    // Hidden here; the current-row handler of grdDP shows it when the row needs a skin test.
    btnPSS->hide();
    entry->addWidget(btnPSS);
    lblYY = new QLabel(S("原因"), leftTop);
    lblYY->setObjectName(QStringLiteral("lblYY"));
    cmbYY = new QComboBox(leftTop);
    cmbYY->setObjectName(QStringLiteral("cmbYY"));
    cmbYY->setEditable(true);
    // The reason combo is editable, with typed text capped at 100 characters.
    cmbYY->lineEdit()->setMaxLength(100);
    btnTH = button(leftTop, "btnTH", "退 回");
    entry->addWidget(lblYY);
    entry->addWidget(cmbYY);
    entry->addWidget(btnTH);
    lblGMS = new QLabel(S("过敏史"), leftTop);
    lblGMS->setObjectName(QStringLiteral("lblGMS"));
    // The allergy and vital-sign fields are read-only and capped at 200 characters; connectUi
    // makes a double click show their full text.
    edtGMS = lineEdit(leftTop, "edtGMS", 200, true);
    lblTZXX = new QLabel(S("体征信息"), leftTop);
    lblTZXX->setObjectName(QStringLiteral("lblTZXX"));
    edtTZXX = lineEdit(leftTop, "edtTZXX", 200, true);
    entry->addWidget(lblGMS);
    entry->addWidget(edtGMS, 1);
    entry->addWidget(lblTZXX);
    entry->addWidget(edtTZXX, 1);
    dpColumn->addLayout(entry);
    leftTopLayout->addLayout(dpColumn, 1);

    auto *buttons = new QVBoxLayout;
    btnPYFY = button(leftTop, "btnPYFY", ">>>");
    btnCX = button(leftTop, "btnCX", "∧撤销");
    btnTHDD = button(leftTop, "btnTHDD", "<<退回");
    btnFY = button(leftTop, "btnFY", "∨发药");
    btnBJ = button(leftTop, "btnBJ", "补叫");
    btnYP = button(leftTop, "btnYP", ">>已配");
    btnSX = button(leftTop, "btnSX", "刷新");
    btnGL = button(leftTop, "btnGL", "过滤");
    chkZSX = checkBox(leftTop, "chkZSX", "自刷新", true);
    chkFBC = checkBox(leftTop, "chkFBC", "非本窗", false);
    btnSF = button(leftTop, "btnSF", "审方(&S)");
    btnLK = button(leftTop, "btnLK", "亮 框");
    btnDJFY = button(leftTop, "btnDJFY", "代煎发药");
    btnCASM = button(leftTop, "btnCASM", "CA扫码");
    btnZSM = button(leftTop, "btnZSM", "追溯码");
    chkZSM = checkBox(leftTop, "chkZSM", "追溯码", true);
    for (QWidget *w : std::initializer_list<QWidget *>{btnPYFY, btnCX, btnTHDD, btnFY, btnBJ, btnYP, btnSX, btnGL,
                                                       chkZSX, chkFBC, btnSF, btnLK, btnDJFY, btnCASM, btnZSM, chkZSM})
        buttons->addWidget(w);
    // These five start hidden. readStartSettings and the CA step of FormCreate show some of them,
    // depending on settings.
    for (QWidget *w : std::initializer_list<QWidget *>{btnLK, btnDJFY, btnCASM, btnZSM, chkZSM})
        w->hide();
    buttons->addStretch();
    leftTopLayout->addLayout(buttons);

    // bottom panel: query and detail
    auto *bottom = new QWidget(splLeft);
    bottom->setObjectName(QStringLiteral("pnlBottom"));
    auto *bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    auto *qbar = new QHBoxLayout;
    cmbRQLX = new QComboBox(bottom);
    cmbRQLX->setObjectName(QStringLiteral("cmbRQLX"));
    // Item order matters: FormCreate selects index 4, the last entry.
    cmbRQLX->addItems({S("开单日期"), S("摆药日期"), S("记账日期"), S("发药日期"), S("扣药日期")});
    dtpCXStart = dateEdit(bottom, "dtpCXStart");
    dtpCXEnd = dateEdit(bottom, "dtpCXEnd");
    btnDK = button(bottom, "btnDK", "读卡");
    btnDZJKK = button(bottom, "btnDZJKK", "电子健康卡");
    edtCXLSH = lineEdit(bottom, "edtCXLSH");
    btnQuery = new QToolButton(bottom);
    btnQuery->setObjectName(QStringLiteral("btnQuery"));
    btnQuery->setText(S("查询"));
    btnQuery->setPopupMode(QToolButton::MenuButtonPopup);
    pmQuery = new QMenu(btnQuery);
    pmQuery->setObjectName(QStringLiteral("pmQuery"));
    // The drop-down menu in its order: printing, the herbal items, returns.
    actDYCF = pmQuery->addAction(S("打印处方"));
    actDYCF->setObjectName(QStringLiteral("actDYCF"));
    actDYYQ = pmQuery->addAction(S("打印药签"));
    actDYYQ->setObjectName(QStringLiteral("actDYYQ"));
    // herbal items, named act1..act5 in the order 收代煎费, 退代煎费, 打印代煎单, 全成分发送, 处方预览
    const struct {
        const char *caption;
        int number;
    } herbal[] = {{"全成分发送", 4}, {"处方预览", 5}, {"收代煎费", 1}, {"退代煎费", 2}, {"打印代煎单", 3}};
    // The list is pre-filled with five nulls so the loop can assign by index; every slot is filled
    // because the numbers run from 1 to 5.
    herbalActions = QList<QAction *>{nullptr, nullptr, nullptr, nullptr, nullptr};
    for (const auto &h : herbal) {
        QAction *a = pmQuery->addAction(S(h.caption));
        a->setObjectName(QStringLiteral("act") + QString::number(h.number));
        herbalActions[h.number - 1] = a;
    }
    actCFTH = pmQuery->addAction(S("处方退回"));
    actCFTH->setObjectName(QStringLiteral("actCFTH"));
    actEWM = pmQuery->addAction(S("打印二维码"));
    actEWM->setObjectName(QStringLiteral("actEWM"));
    actDKFY = pmQuery->addAction(S("读卡发药"));
    actDKFY->setObjectName(QStringLiteral("actDKFY"));
    btnQuery->setMenu(pmQuery);
    chkCXFBC = checkBox(bottom, "chkCXFBC", "非本窗", true);
    edtQYTM = lineEdit(bottom, "edtQYTM");
    qbar->addWidget(cmbRQLX);
    qbar->addWidget(dtpCXStart);
    qbar->addWidget(dtpCXEnd);
    qbar->addWidget(btnDK);
    qbar->addWidget(btnDZJKK);
    qbar->addWidget(new QLabel(S("流水号"), bottom));
    qbar->addWidget(edtCXLSH);
    qbar->addWidget(btnQuery);
    qbar->addWidget(chkCXFBC);
    qbar->addWidget(new QLabel(S("取药条形码"), bottom));
    qbar->addWidget(edtQYTM);
    qbar->addStretch();
    bottomLayout->addLayout(qbar);
    pgcCX = new QTabWidget(bottom);
    pgcCX->setObjectName(QStringLiteral("pgcCX"));
    tsCX = new QWidget;
    tsCX->setObjectName(QStringLiteral("tsCX"));
    tsMX = new QWidget;
    tsMX->setObjectName(QStringLiteral("tsMX"));
    tsDY = new QWidget(pgcCX);  // no page yet: owned by the page control so it is freed with the form
    tsDY->hide();
    tsDY->setObjectName(QStringLiteral("tsDY"));
    auto *cxl = new QVBoxLayout(tsCX);
    cxl->setContentsMargins(0, 0, 0, 0);
    grdCX = grid(tsCX, "grdCX", true);
    lblCXFooter = new QLabel(tsCX);
    lblCXFooter->setObjectName(QStringLiteral("lblCXFooter"));
    cxl->addWidget(grdCX, 1);
    cxl->addWidget(lblCXFooter);
    auto *mxl = new QVBoxLayout(tsMX);
    mxl->setContentsMargins(0, 0, 0, 0);
    grdMX = grid(tsMX, "grdMX", false);
    lblMXFooter = new QLabel(tsMX);
    lblMXFooter->setObjectName(QStringLiteral("lblMXFooter"));
    mxl->addWidget(grdMX, 1);
    mxl->addWidget(lblMXFooter);
    pgcCX->addTab(tsCX, S("查询"));
    pgcCX->addTab(tsMX, S("明细"));
    bottomLayout->addWidget(pgcCX, 1);
    // The top half of the left splitter (DP and entry) gets 3 parts of spare height and the bottom
    // half (CX and MX) gets 2.
    splLeft->setStretchFactor(0, 3);
    splLeft->setStretchFactor(1, 2);

    // ---- right part
    pnlRight = new QWidget(splMain);
    pnlRight->setObjectName(QStringLiteral("pnlRight"));
    auto *rightLayout = new QVBoxLayout(pnlRight);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    splRight = new QSplitter(Qt::Vertical, pnlRight);
    splRight->setObjectName(QStringLiteral("splRight"));
    rightLayout->addWidget(splRight);
    pgcDF = new QTabWidget(splRight);
    pgcDF->setObjectName(QStringLiteral("pgcDF"));
    auto *tsDF = new QWidget;
    tsDF->setObjectName(QStringLiteral("tsDF"));
    auto *dfl = new QVBoxLayout(tsDF);
    dfl->setContentsMargins(0, 0, 0, 0);
    auto *dfbar = new QHBoxLayout;
    dfbar->addWidget(new QLabel(S("流水号"), tsDF));
    edtDFLSH = lineEdit(tsDF, "edtDFLSH");
    dfbar->addWidget(edtDFLSH);
    chkZCY = checkBox(tsDF, "chkZCY", "中草药", true);
    chkQCF = checkBox(tsDF, "chkQCF", "全成分", true);
    chkDJ = checkBox(tsDF, "chkDJ", "代煎", true);
    dfbar->addWidget(chkZCY);
    dfbar->addWidget(chkQCF);
    dfbar->addWidget(chkDJ);
    dfbar->addStretch();
    dfl->addLayout(dfbar);
    grdDF = grid(tsDF, "grdDF", true);
    lblDFFooter = new QLabel(tsDF);
    lblDFFooter->setObjectName(QStringLiteral("lblDFFooter"));
    dfl->addWidget(grdDF, 1);
    dfl->addWidget(lblDFFooter);
    pgcDF->addTab(tsDF, S("待发"));
    pgcYF = new QTabWidget(splRight);
    pgcYF->setObjectName(QStringLiteral("pgcYF"));
    auto *tsYF = new QWidget;
    tsYF->setObjectName(QStringLiteral("tsYF"));
    auto *yfl = new QVBoxLayout(tsYF);
    yfl->setContentsMargins(0, 0, 0, 0);
    auto *yfbar = new QHBoxLayout;
    yfbar->addWidget(new QLabel(S("流水号"), tsYF));
    edtYFLSH = lineEdit(tsYF, "edtYFLSH");
    yfbar->addWidget(edtYFLSH);
    yfbar->addStretch();
    yfl->addLayout(yfbar);
    grdYF = grid(tsYF, "grdYF", true);
    lblYFFooter = new QLabel(tsYF);
    lblYFFooter->setObjectName(QStringLiteral("lblYFFooter"));
    yfl->addWidget(grdYF, 1);
    yfl->addWidget(lblYFFooter);
    pgcYF->addTab(tsYF, S("已发药"));
    // Only the left side grows with the window. The real right width is set once in showEvent from
    // rightWidth.
    splMain->setStretchFactor(0, 1);
    splMain->setStretchFactor(1, 0);

    // ---- queries and models
    qryDP = new TQuery(this, QStringLiteral("qryDP"));
    qryDF = new TQuery(this, QStringLiteral("qryDF"));
    qryYF = new TQuery(this, QStringLiteral("qryYF"));
    qryCX = new TQuery(this, QStringLiteral("qryCX"));
    qryMX = new TQuery(this, QStringLiteral("qryMX"));
    // The second argument numbers the models 1 to 5 in the same order as the list numbers used by
    // lastEnteredList, eventFilter and rowClicked.
    mdlDP = new WsListModel(qryDP, 1,
                            {col("NX", "选", false, 1), col("FYDLXH", "流水号"), col("RCBYZT", "是否上架"),
                             col("LZH000", "篮子号"), col("PFRXM0", "配方人", true), col("BRXM00", "姓名"),
                             col("XB0000", "性别"), col("BRNL00", "年龄"), col("SFPS00", "皮试", false, 2),
                             col("SFGW00", "高危", false, 2), col("YYCWDJ", "等级"), col("ZYTS00", "剂数", false, 0, true),
                             col("PYLBMC", "类别"), col("PFRXM0", "调剂人"), col("PHRQSH", "排号日期"),
                             col("CFLSH0", "处方号", true), col("KDYS00", "医师"), col("KDKS00", "申请科室"),
                             col("BMMC00", "药房", true), col("CXBZ00", "标志", true), col("FYCKMC", "发药窗口"),
                             col("GHH000", "挂号号"), col("DYRQSJ", "打印日期"), col("BRLB00", "病人类别"),
                             col("ZZDMC0", "诊断")},
                            this);
    mdlDF = new WsListModel(qryDF, 2,
                            {col("FYDLXH", "流水号"), col("LZH000", "篮子号"), col("BRXM00", "姓名"),
                             col("XB0000", "性别"), col("BRNL00", "年龄"), col("SFGW00", "高危", false, 2),
                             col("YYCWDJ", "等级"), col("PYLBMC", "类别"), col("ZYTS00", "剂数"),
                             col("PFRXM0", "调剂人"), col("FHRXM0", "复核人"), col("PYRQ00", "配药日期"),
                             col("GHH000", "挂号号"), col("KDKS00", "申请科室"), col("KDYS00", "医师"),
                             col("BMMC00", "药房", true), col("CXBZ00", "标志", true), col("CFLSH0", "处方号"),
                             col("FYCKMC", "发药窗口")},
                            this);
    mdlYF = new WsListModel(qryYF, 3,
                            {col("FYDLXH", "流水号"), col("LZH000", "篮子号"), col("BRXM00", "姓名"),
                             col("XB0000", "性别"), col("BRNL00", "年龄"), col("PYLBMC", "类别"),
                             col("ZYTS00", "剂数"), col("PFRXM0", "调剂人"), col("FHRXM0", "复核人"),
                             col("FYRXM0", "发药人"), col("PYRQ00", "配药日期"), col("GHH000", "挂号号"),
                             col("KDKS00", "申请科室"), col("KDYS00", "医师"), col("BMMC00", "药房", true),
                             col("CXBZ00", "标志", true), col("CFLSH0", "处方号"), col("FYCKMC", "发药窗口")},
                            this);
    mdlCX = new WsListModel(qryCX, 4,
                            {col("NX", "选", false, 1), col("JZRQSJ", "记账日期"), col("SRRQGG", "开单日期"),
                             col("FYDLXH", "流水号"), col("BRXM00", "姓名"), col("XB0000", "性别"),
                             col("BRNL00", "年龄"), col("PYLBMC", "类别"), col("ZYTS00", "剂数"),
                             col("ZYDJS0", "代煎数"), col("DJSFMC", "代煎费"), col("KDKS00", "申请科室"),
                             col("KDYS00", "医师", true), col("YFBMMC", "药房"), col("CXBZ00", "标志", true),
                             col("ZTMC00", "状态"), col("FYRQSJ", "扣药时间"), col("PHRQSH", "排号日期"),
                             col("DYRQSJ", "配药打印时间"), col("PYRQSJ", "核对叫号时间"), col("LYSJ00", "发药时间"),
                             col("CFLSH0", "处方号"), col("GHH000", "挂号号"), col("FYCKMC", "发药窗口"),
                             col("PYCKMC", "配药窗口"), col("DKFYBZ", "读卡发药")},
                            this);
    mdlMX = new WsListModel(qryMX, 5,
                            {col("CFLSH0", "处方号"), col("FYDLXH", "流水号"), col("BRXM00", "姓名"),
                             col("ZDXX00", "诊断信息"), col("SFGW00", "属性"), col("YYCWDJ", "等级"),
                             col("YPMC00", "药品名称"), col("YPGG00", "规格"), col("YPYFMC", "用法"),
                             col("PSMC00", "皮试"), col("PCMC00", "频次"), col("CSL000", "次数量"),
                             col("JLDW00", "单位"), col("JJSL00", "计价数量"), col("SCCJZW", "生产厂家"),
                             col("YPZSL0", "总数量"), col("CFDW00", "单位"), col("YYSJ00", "用药时间"),
                             col("YYSJDW", "单位"), col("YFSMMC", "说明"), col("BZ0000", "备注")},
                            this);
    // Each pair gets its model, its hidden columns and the form's event filter, which tracks focus
    // and Enter. It also gets a column chooser named after the view plus "_LPZ", and a link from
    // footer changes to updateFooters.
    const QList<QPair<QTableView *, WsListModel *>> pairs{
        {grdDP, mdlDP}, {grdDF, mdlDF}, {grdYF, mdlYF}, {grdCX, mdlCX}, {grdMX, mdlMX}};
    for (const auto &p : pairs) {
        p.first->setModel(p.second);
        applyHidden(p.first, p.second);
        p.first->installEventFilter(this);
        // ActionsContextMenu builds the right-click menu from the view's actions, so actYPTH,
        // actHLYY and actLD below join the chooser in the menus of grdMX and grdDF.
        p.first->setContextMenuPolicy(Qt::ActionsContextMenu);
        auto *chooser = new QAction(S("列配置(&P)"), p.first);
        chooser->setObjectName(p.first->objectName() + QStringLiteral("_LPZ"));
        QTableView *view = p.first;
        connect(chooser, &QAction::triggered, this,
                [this, view] { Guard(QStringLiteral("列配置"), [this, view] { ShowColumnChooser(view, this); }); });
        p.first->addAction(chooser);
        connect(p.second, &WsListModel::footerChanged, this, [this] { updateFooters(); });
    }
    actYPTH = new QAction(S("药品退回(&T)"), grdMX);
    actYPTH->setObjectName(QStringLiteral("actYPTH"));
    actHLYY = new QAction(S("查看合理用药审查结果"), grdMX);
    actHLYY->setObjectName(QStringLiteral("actHLYY"));
    grdMX->addAction(actYPTH);
    grdMX->addAction(actHLYY);
    actLD = new QAction(S("亮灯(&L)"), grdDF);
    actLD->setObjectName(QStringLiteral("actLD"));
    grdDF->addAction(actLD);
    // Only the DP model reports mark changes back to the form.
    mdlDP->onMarkChanged = [this](int row, bool marked) { markChanged(row, marked); };

    // The refresh timer ticks every 20 s and the window timer every second; both are started at
    // the end of FormCreate. The 3 s notice timer is not started here.
    tmrRefresh = new QTimer(this);
    tmrRefresh->setObjectName(QStringLiteral("tmrRefresh"));
    tmrRefresh->setInterval(20000);
    tmrWindow = new QTimer(this);
    tmrWindow->setObjectName(QStringLiteral("tmrWindow"));
    tmrWindow->setInterval(1000);
    tmrNotice = new QTimer(this);
    tmrNotice->setObjectName(QStringLiteral("tmrNotice"));
    tmrNotice->setInterval(3000);
}

void TfrmPY_MZPYXT::connectUi()
{
    // Binds a button to a member function and runs it under Guard, with the button's object name
    // as the label.
    auto cmd = [this](QAbstractButton *b, void (TfrmPY_MZPYXT::*method)()) {
        connect(b, &QAbstractButton::clicked, this,
                [this, b, method] { Guard(b->objectName(), [this, method] { (this->*method)(); }); });
    };
    cmd(btnYP, &TfrmPY_MZPYXT::DoDispense);
    cmd(btnFY, &TfrmPY_MZPYXT::DoIssue);
    cmd(btnPYFY, &TfrmPY_MZPYXT::DoDispenseIssue);
    cmd(btnDJFY, &TfrmPY_MZPYXT::DoDecoction);
    cmd(btnTHDD, &TfrmPY_MZPYXT::DoBackToWaiting);
    cmd(btnCX, &TfrmPY_MZPYXT::DoUndoIssue);
    cmd(btnTH, &TfrmPY_MZPYXT::DoReturnToDoctor);
    cmd(btnBJ, &TfrmPY_MZPYXT::DoCallAgain);
    cmd(btnQY, &TfrmPY_MZPYXT::DoStart);
    cmd(btnTZ, &TfrmPY_MZPYXT::DoStop);
    cmd(btnJZCK, &TfrmPY_MZPYXT::DoEmergency);
    cmd(btnSX, &TfrmPY_MZPYXT::RefreshAll);
    connect(btnTC, &QPushButton::clicked, this, [this] { close(); });
    // cardPatient is cleared first, so a query started from the button does not reuse an earlier
    // card read.
    connect(btnQuery, &QToolButton::clicked, this, [this] {
        Guard(QStringLiteral("btnQuery"), [this] {
            cardPatient = 0;
            RefreshCX();
        });
    });
    connect(actCFTH, &QAction::triggered, this, [this] { Guard(QStringLiteral("actCFTH"), [this] { DoReturnPrescription(); }); });
    connect(actYPTH, &QAction::triggered, this, [this] { Guard(QStringLiteral("actYPTH"), [this] { DoReturnDrug(); }); });
    connect(actLD, &QAction::triggered, this, [this] {
        Guard(QStringLiteral("actLD"), [this] {
            const int row = currentRow(grdDF);
            // Nothing happens without a current DF row or while RssInterfaceOn is false. Otherwise
            // the call is logged before it runs and again with the light number it returned.
            if (row < 0 || !RssInterfaceOn())
                return;
            WriteLog(S("调用瑞驰点灯接口."));
            const QString light = wsif::RssLightNumber(mdlDF->text(row, QStringLiteral("CFLSH0")));
            WriteLog(S("调用瑞驰点灯接口结束,灯号:") + light);
        });
    });
    connect(btnGL, &QPushButton::clicked, this, [this] {
        Guard(QStringLiteral("btnGL"), [this] {
            // One set of active conditions serves the whole module: the
            // list filtered is the one entered last, the others show all.
            const QList<QTableView *> lists{grdDP, grdDF, grdYF, grdCX};
            // lastEnteredList is 0 until one of the four lists has had focus; in that case no
            // filter dialog opens. grdMX never sets it, so the detail list is never filtered here.
            if (lastEnteredList < 1 || lastEnteredList > lists.size())
                return;
            for (int i = 0; i < lists.size(); ++i)
                if (i != lastEnteredList - 1)
                    ClearGridFilter(lists[i]);
            // Footers are recomputed only when ShowGridFilter reports true.
            if (ShowGridFilter(this, lists[lastEnteredList - 1]))
                updateFooters();
        });
    });
    connect(btnPSS, &QPushButton::clicked, this, [this] {
        Guard(QStringLiteral("btnPSS"), [this] {
            // The serial is trimmed, and an empty result opens nothing.
            const QString serial = mdlDP->text(currentRow(grdDP), QStringLiteral("CFLSH0")).trimmed();
            if (!serial.isEmpty())
                TfrmPY_LCPS00::Execute(serial);
        });
    });
    // btnZSM and btnCASM share this handler. It builds a Tpyxx from the current DF row, leaving
    // its last two fields empty, and passes the serials of that queue group to TraceScan with "1".
    auto zsm = [this] {
        Guard(QStringLiteral("btnZSM"), [this] {
            const int row = currentRow(grdDF);
            if (row < 0)
                return;
            const Tpyxx g{mdlDF->text(row, QStringLiteral("FYDLXH")), mdlDF->text(row, QStringLiteral("CFLSH0")),
                          mdlDF->text(row, QStringLiteral("FYCKBH")), mdlDF->text(row, QStringLiteral("PHRQ00")),
                          QString(), QString()};
            wsif::TraceScan(serialsOfQueueGroup(g), QStringLiteral("1"));
        });
    };
    connect(btnZSM, &QPushButton::clicked, this, zsm);
    connect(btnCASM, &QPushButton::clicked, this, zsm);
    connectPrinting();
    connect(actHLYY, &QAction::triggered, this, [this] {
        Guard(QStringLiteral("actHLYY"), [this] {
            const int row = currentRow(grdMX);
            if (row >= 0)
                wsif::DrugUseFinding(mdlMX->text(row, QStringLiteral("CFLSH0")), mdlMX->text(row, QStringLiteral("YYCWXX")));
        });
    });
    connect(btnZLJL, &QPushButton::clicked, this,
            [this] { Guard(QStringLiteral("btnZLJL"), [this] { wsif::ClinicalRecord(shownPatient); }); });
    wsif::ShowFullTextOnDoubleClick(edtGMS);
    wsif::ShowFullTextOnDoubleClick(edtTZXX);
    connect(btnLK, &QPushButton::clicked, this, [this] { Guard(QStringLiteral("btnLK"), [this] { LightBox(); }); });

    // Changing a date or a herbal checkbox reloads every list. FormCreate sets the dates under
    // QSignalBlocker so the first dates do not trigger this.
    auto refreshAll = [this] { Guard(QStringLiteral("btnSX"), [this] { RefreshAll(); }); };
    connect(dtpStart, &QDateEdit::dateChanged, this, refreshAll);
    connect(dtpEnd, &QDateEdit::dateChanged, this, refreshAll);
    for (QCheckBox *c : {chkZCY, chkQCF, chkDJ})
        connect(c, &QCheckBox::toggled, this, refreshAll);
    connect(chkFBC, &QCheckBox::toggled, this, [this] { Guard(QStringLiteral("chkFBC"), [this] { rebuildThree(); }); });

    connect(tmrRefresh, &QTimer::timeout, this, [this] { Guard(QStringLiteral("tmrRefresh"), [this] { RefreshTick(); }); });
    connect(tmrWindow, &QTimer::timeout, this, [this] { Guard(QStringLiteral("tmrWindow"), [this] { WindowTick(); }); });
    connect(tmrNotice, &QTimer::timeout, this, [this] { CloseNotice(); });
    connectScanning();

    // clicks and double clicks
    const QList<QTableView *> views{grdDP, grdDF, grdYF, grdCX, grdMX};
    // Click handlers pass list numbers 1 to 5 in the same order as the models.
    for (int i = 0; i < views.size(); ++i) {
        const int list = i + 1;
        connect(views[i], &QTableView::clicked, this,
                [this, list](const QModelIndex &index) { Guard([this, list, index] { rowClicked(list, index.row()); }); });
    }
    connect(grdDP, &QTableView::doubleClicked, this, [this] { Guard(QStringLiteral("grdDP"), [this] { DoDispense(); }); });
    connect(grdDF, &QTableView::doubleClicked, this, [this] { Guard(QStringLiteral("grdDF"), [this] { DoIssue(); }); });
    // A double click on CX only switches to the detail tab; the detail rows are loaded by the
    // current-row handler of grdCX.
    connect(grdCX, &QTableView::doubleClicked, this, [this] { pgcCX->setCurrentWidget(tsMX); });
    connect(grdYF, &QTableView::doubleClicked, this, [this] {
        Guard(QStringLiteral("grdYF"), [this] {
            // With MZPY_SJYFSFTHDF set to "N", an issued prescription cannot be undone from the
            // issued list. Its default "Y" is read in FormCreate.
            if (sSJYFSFTHDF == QLatin1String("N"))
                ShowInfo(S("该处方已发药"));
            else
                DoUndoIssue();
        });
    });
    connect(grdMX, &QTableView::doubleClicked, this, [this] {
        Guard(QStringLiteral("grdMX"), [this] {
            const int row = currentRow(grdMX);
            // Drug instructions open only when both fields of YF_SFSYDTCRMSXT match, "Y" and then
            // "1".
            if (row >= 0 && sSFSYDTCRMSXT1 == QLatin1String("Y") && sSFSYDTCRMSXT2 == QLatin1String("1"))
                ShowDrugInstructions(mdlMX->text(row, QStringLiteral("YPNM00")), mdlMX->text(row, QStringLiteral("YPMC00")));
        });
    });
    // "审方(&S)" reviews the current row of the list entered last
    connect(btnSF, &QPushButton::clicked, this, [this] {
        Guard(QStringLiteral("btnSF"), [this] {
            const QList<QPair<QTableView *, WsListModel *>> lists{{grdDP, mdlDP}, {grdDF, mdlDF}, {grdYF, mdlYF},
                                                                  {grdCX, mdlCX}};
            // Only lists 1 to 4 can be reviewed; the number picks the view and model pair from the
            // list.
            if (lastEnteredList < 1 || lastEnteredList > lists.size())
                return;
            const auto [view, model] = lists[lastEnteredList - 1];
            const int row = currentRow(view);
            if (row < 0)
                return;
            // Review passes the second field of YF_SFSYDTCRMSXT as the mode, together with the
            // row's BRID00, CFLSH0 and SRRQ00.
            ReviewPrescriptionCommand(sSFSYDTCRMSXT2, model->text(row, QStringLiteral("BRID00")),
                                      model->text(row, QStringLiteral("CFLSH0")), model->text(row, QStringLiteral("SRRQ00")));
        });
    });
    connect(grdCX->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                // While m_cxDetached is set, moving through the CX list does not reload the detail
                // rows.
                if (m_cxDetached || !current.isValid())
                    return;
                Guard([this, current] { LoadMX(mdlCX->text(current.row(), QStringLiteral("CFLSH0"))); });
            });
    connect(grdDP->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                const int row = current.isValid() ? current.row() : -1;
                // The skin test history button shows only for a valid row, a pharmacy kind other
                // than "1" and an SFPS00 other than "0".
                btnPSS->setVisible(row >= 0 && pharmacyKind != QLatin1String("1")
                                   && mdlDP->text(row, QStringLiteral("SFPS00")) != QLatin1String("0"));
                // With MZPY_SFSSSXCFMX set to "1", moving through DP also loads that
                // prescription's detail rows.
                if (row >= 0 && GetSysParam(QStringLiteral("MZPY_SFSSSXCFMX"), QStringLiteral("0")) == QLatin1String("1"))
                    Guard([this, row] { LoadMX(mdlDP->text(row, QStringLiteral("CFLSH0"))); });
            });
}

// ===================================================================== opening

void TfrmPY_MZPYXT::FormCreate()
{
    // All setup steps run inside one Guard. The two timers start after the guarded block,
    // whichever branch it took.
    TBaseDLLForm::FormCreate();
    Guard(QStringLiteral("FormCreate"), [this] {
        // 1. width of the right part
        bool ok = false;
        // MZPYXT_LEFT is read with the current rightWidth as its default. A non-number or a value
        // of zero or less keeps that default: "abc" and "0" are ignored, while "350" sets 350.
        const int w = ReadLoginIniValue(QString(), QStringLiteral("MZPY"), QStringLiteral("MZPYXT_LEFT"),
                                        QString::number(rightWidth))
                          .trimmed()
                          .toInt(&ok);
        if (ok && w > 0)
            rightWidth = w;
        // 2. state
        cardReadType = QStringLiteral("1");
        cardPatient = 0;
        lastEnteredList = 0;
        const QDate today = now().date();
        for (QDateEdit *d : {dtpStart, dtpEnd, dtpCXStart, dtpCXEnd}) {
            // Signals are blocked, so setting the dates does not start the RefreshAll linked to
            // dateChanged before the settings below are read.
            const QSignalBlocker block(d);
            d->setDate(today);
        }
        pgcCX->setCurrentWidget(tsCX);
        // Index 4 is the last date type in cmbRQLX.
        cmbRQLX->setCurrentIndex(4);
        CKBH_PY = Config().CKBH_PY.trimmed();
        CKBH_FY = Config().CKBH_FY.trimmed();
        // 3. settings
        readStartSettings();
        // 4. emergency flag of the dispensing window
        readEmergencyFlag();
        // 5.
        SetDispenseEnabled();
        // 6. the issuing window must belong to the session department
        bool windowOk = true;
        // Without an issuing window code, the form shows a notice, hides the return controls and
        // never builds the lists.
        if (CKBH_FY.isEmpty()) {
            ShowInfo(S("没有配置发药窗口，请先进行配置！"));
            windowOk = false;
        } else {
            windowOk = windowOfOwnDepartment();
        }
        if (windowOk) {
            fillChecker();        // 7
            applyPharmacyKind();  // 8
            readWindowNames();    // 9
            ReadWindowStatus();   // 10
            // 11. return reasons
            const bool returns = GetSysParam(QStringLiteral("MZPY_QYMZDPCFTH"), QStringLiteral("0")) == QLatin1String("1");
            lblYY->setVisible(returns);
            cmbYY->setVisible(returns);
            btnTH->setVisible(returns);
            if (returns)
                DLLDM()->FillComboFromSql(
                    cmbYY, QStringLiteral(" select MC0000 from BM_TYZD00 where ZDMC00='退回原因' order by xsxh00 "), false);
            cmbYY->setCurrentIndex(-1);
            // 12. interface managers
            CreateInterfaceManagers();
            // 13. CA
            const QString caQY = GetDictName(S("CA认证接口配置"), QStringLiteral("CA_QY"), QStringLiteral("0")).trimmed();
            const QString caYF = GetDictName(S("CA认证接口配置"), QStringLiteral("CA_YFQY"), QStringLiteral("0")).trimmed();
            const QString caCK = GetDictName(S("CA认证接口配置"), QStringLiteral("CA_PYCKQY"), QStringLiteral("0")).trimmed();
            const QString dept = QString::number(Session().departmentId);
            bool ca = true;
            // CA stays on when CA_QY is "1", or when the department is listed in CA_YFQY and
            // CA_PYCKQY is "0". Otherwise it needs CKBH_PY in the CA_PYCKQY list. For example,
            // with CA_QY "0", department 20 not listed and CA_PYCKQY "3,4", CKBH_PY "4" turns CA
            // on.
            if (caQY != QLatin1String("1") && (!InCommaList(caYF, dept) || caCK != QLatin1String("0")))
                ca = InCommaList(caCK, CKBH_PY);
            if (ca) {
                btnCASM->show();
                wsif::CaScanLogin(QString::number(Session().operatorId));
            }
            // 14. lists
            rebuildThree();
        } else {
            lblYY->hide();
            cmbYY->hide();
            btnTH->hide();
        }
        // The watched window codes are taken from the configuration in both branches, even when
        // the window check failed.
        m_watchFY = Config().CKBH_FY.trimmed();
        m_watchPY = Config().CKBH_PY.trimmed();
        // 15.
        edtLSH->setFocus();
        // 16. second table
        const bool zljl = SplitField(GetSysParam(QStringLiteral("YF_ZYBYSFSXZLJL"), QStringLiteral("N,0")),
                                     QStringLiteral(","), 1) == QLatin1String("Y");
        // the patient view of the integration platform shows the button under its own caption, without picture
        const bool patientView =
            SplitField(GetSysParam(QStringLiteral("YJ_Medicalinfo"), QStringLiteral("N|0")), QStringLiteral("|"), 2)
                == QLatin1String("4")
            || GetDictName(S("电子病历与电子申请单配置"), QStringLiteral("MZDZBL_CJ"), QStringLiteral("0")).trimmed()
                   == QLatin1String("2");
        if (patientView) {
            btnZLJL->setText(S("360患者"));
            btnZLJL->setIcon(QIcon());
        }
        // The record button shows if either setting asks for it; the patient-view setting also
        // changes its caption and clears its icon.
        btnZLJL->setVisible(zljl || patientView);
        // These four parameters are read after the lists are built, within the same guarded call.
        sYPFYJDSZ = GetSysParam(QStringLiteral("MZPY_YPFYJDSZ"), QStringLiteral("0"));
        sSJYFSFTHDF = GetSysParam(QStringLiteral("MZPY_SJYFSFTHDF"), QStringLiteral("Y"));
        sHJQYMXSFXSZBY = GetSysParam(QStringLiteral("MZPY_HJQYMXSFXSZBY"), QStringLiteral("0"));
        sYFMZBRGMSQZ = GetSysParam(QStringLiteral("MZPY_YFMZBRGMSQZ"), QStringLiteral("0"));
    });
    tmrRefresh->start();
    tmrWindow->start();
}

void TfrmPY_MZPYXT::showEvent(QShowEvent *event)
{
    TBaseDLLForm::showEvent(event);
    // Sizes are applied only on the first show, since width() is not final before then. For
    // example, a total of 1200 with rightWidth 350 gives 850 and 350, and a total of 400 gives 100
    // and 350, because the left side is kept at 100 or more.
    if (!m_sizesApplied) {
        m_sizesApplied = true;
        const int total = splMain->width();
        splMain->setSizes({qMax(100, total - rightWidth), rightWidth});
    }
}

void TfrmPY_MZPYXT::readStartSettings()
{
    const QString dept = QString::number(Session().departmentId);
    // The decoction button shows when the session department is in field 1 of MZPY_ZYFQCFYF.
    btnDJFY->setVisible(InCommaList(
        SplitField(GetSysParam(QStringLiteral("MZPY_ZYFQCFYF"), QStringLiteral("0|0")), QStringLiteral("|"), 1), dept));
    chkYY->setChecked(GetSysParam(QStringLiteral("MZPY_MZPYYYTS"), QStringLiteral("N")) == QLatin1String("Y"));
    // Packaging mode needs the department in MZPY_SYBYJYF and YS_GJFZGGQYPZL set to "Y"; it also
    // decides whether the emergency window button shows.
    packagingMode = InCommaList(GetSysParam(QStringLiteral("MZPY_SYBYJYF"), QStringLiteral("0")), dept)
                 && GetSysParam(QStringLiteral("YS_GJFZGGQYPZL"), QStringLiteral("N")) == QLatin1String("Y");
    btnJZCK->setVisible(packagingMode);
    const QString rms = GetSysParam(QStringLiteral("YF_SFSYDTCRMSXT"), QStringLiteral("N"));
    sSFSYDTCRMSXT1 = SplitChar(rms, QLatin1Char('|'), 1);
    sSFSYDTCRMSXT2 = SplitChar(rms, QLatin1Char('|'), 2);
    // The review button shows only for "Y" together with mode "1" or "2".
    btnSF->setVisible(sSFSYDTCRMSXT1 == QLatin1String("Y")
                      && (sSFSYDTCRMSXT2 == QLatin1String("1") || sSFSYDTCRMSXT2 == QLatin1String("2")));
    btnZSM->setVisible(GetDictName(S("医保追溯码配置"), QStringLiteral("YBZSMSFQY"), QStringLiteral("0")).trimmed()
                       == QLatin1String("1"));
    const bool zsmBox = GetDictName(S("医保追溯码配置"), QStringLiteral("YF_SFZZSM"), QStringLiteral("0")).trimmed()
                     == QLatin1String("1");
    chkZSM->setVisible(zsmBox);
    // The saved checkbox state is restored only when the box is visible, which mirrors the save in
    // the destructor.
    if (zsmBox)
        chkZSM->setChecked(ReadLoginIniValue(QString(), QStringLiteral("MZPY"), QStringLiteral("ZSMXX"),
                                             QStringLiteral("0"))
                           == QLatin1String("1"));
    applyBasketColumns();
}

void TfrmPY_MZPYXT::applyBasketColumns()
{
    // With the default "0" the basket and shelf columns show; any other value hides them.
    const bool show = GetSysParam(QStringLiteral("MZPY_PMZPYXTRCSJ"), QStringLiteral("0")) == QLatin1String("0");
    setFieldVisible(grdDP, mdlDP, QStringLiteral("LZH000"), show);
    setFieldVisible(grdDF, mdlDF, QStringLiteral("LZH000"), show);
    setFieldVisible(grdYF, mdlYF, QStringLiteral("LZH000"), show);
    setFieldVisible(grdDP, mdlDP, QStringLiteral("RCBYZT"), show);
}

void TfrmPY_MZPYXT::fillChecker()
{
    // Signals are blocked while the list is refilled, so no handler of cmbSH runs during setup.
    const QSignalBlocker block(cmbSH);
    DLLDM()->FillComboFromSql(cmbSH, QStringLiteral("select ZWXM00||'|'||XKH000 from VW_PY_PYXTRY A "), false);
    if (cmbSH->count() > 0)
        cmbSH->setCurrentIndex(0);
    // Entries have the form "name|card"; this selects the one that matches the session operator.
    cmbSH->setCurrentIndex(cmbSH->findText(Session().operatorName + QStringLiteral("|") + Session().operatorCardNo));
}

void TfrmPY_MZPYXT::applyPharmacyKind()
{
    pharmacyKind = DLLDM()->DbValue(QStringLiteral("select SF_PY_GetYFLB(") + QString::number(Session().departmentId)
                                    + QStringLiteral(") from dual"));
    // Pharmacy kind "1" shows the herbal columns, menu actions and checkboxes and hides the skin
    // test column; any other kind does the reverse.
    const bool herbal = pharmacyKind == QLatin1String("1");
    setFieldVisible(grdDP, mdlDP, QStringLiteral("ZYTS00"), herbal);
    setFieldVisible(grdDF, mdlDF, QStringLiteral("ZYTS00"), herbal);
    setFieldVisible(grdYF, mdlYF, QStringLiteral("ZYTS00"), herbal);
    setFieldVisible(grdCX, mdlCX, QStringLiteral("ZYTS00"), herbal);
    setFieldVisible(grdCX, mdlCX, QStringLiteral("ZYDJS0"), herbal);
    setFieldVisible(grdCX, mdlCX, QStringLiteral("DJSFMC"), herbal);
    setFieldVisible(grdDP, mdlDP, QStringLiteral("SFPS00"), !herbal);
    for (QAction *a : herbalActions)
        a->setVisible(herbal);
    for (QCheckBox *c : {chkZCY, chkQCF, chkDJ})
        c->setVisible(herbal);
    // The QR code action shows for any value of MZPY_ZYDJCFDYEWMBQ except "N".
    actEWM->setVisible(GetSysParam(QStringLiteral("MZPY_ZYDJCFDYEWMBQ"), QStringLiteral("N")) != QLatin1String("N"));
}

void TfrmPY_MZPYXT::readWindowNames()
{
    const QString sql = QStringLiteral("select CKMC00 from VW_BM_CKBM00 where CKBH00 = :CKBH00");
    // An empty window code gives an empty name without running the query.
    CKMC_FY = CKBH_FY.isEmpty() ? QString() : DLLDM()->DbValueParams(sql, {{QStringLiteral("CKBH00"), CKBH_FY}});
    CKMC_PY = CKBH_PY.isEmpty() ? QString() : DLLDM()->DbValueParams(sql, {{QStringLiteral("CKBH00"), CKBH_PY}});
    edtCKMC->setText(CKMC_FY);
}

bool TfrmPY_MZPYXT::eventFilter(QObject *watched, QEvent *event)
{
    // Focus on lists 1 to 4 records which one was entered last. Focus on grdMX changes nothing, so
    // the filter and review buttons keep acting on the list used before it.
    if (event->type() == QEvent::FocusIn) {
        if (watched == grdDP)
            lastEnteredList = 1;
        else if (watched == grdDF)
            lastEnteredList = 2;
        else if (watched == grdYF)
            lastEnteredList = 3;
        else if (watched == grdCX)
            lastEnteredList = 4;
    } else if (watched == grdDP && event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        // Return or Enter in the DP list dispenses the current row and consumes the key, so the
        // view never handles it.
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            Guard(QStringLiteral("grdDP"), [this] { DoDispense(); });
            return true;
        }
    }
    return TBaseDLLForm::eventFilter(watched, event);
}

}  // namespace mzpy
