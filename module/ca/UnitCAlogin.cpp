/*
 * Two modal CA login dialogs. TfrmCAlogin takes a staff card number from a lookup editor and a
 * PIN, then calls CaPasswordLogin or CaQrLogin and accepts on success. TfrmPY_CAlogin fills a
 * staff list for the session department and dispensing window the first time it is shown. Each
 * check tries a QR login, unless the system parameter selects password mode, and falls back to a
 * TfrmCAlogin opened over the list. A row that passes is marked, the selection moves to the next
 * row not yet passed, and the list dialog accepts once no such row is left.
 */
#include "UnitCAlogin.h"

#include "CaCommon.h"

#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TInputEditBDE.h"
#include "host/WorkstationConfig.h"
#include "host/uDLLDM.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace mzpy {

namespace {
// Builds a QString from a UTF-8 literal so the Chinese captions keep their characters.
QString S(const char *utf8) { return QString::fromUtf8(utf8); }
}  // namespace

// A function-local static QPointer, so it turns null by itself once the dialog it points to is
// deleted, as CheckCurrentRow does after exec.
QPointer<TfrmCAlogin> &ActiveCaLoginDialog()
{
    static QPointer<TfrmCAlogin> dialog;
    return dialog;
}

// ------------------------------------------------------------ TfrmCAlogin

TfrmCAlogin::TfrmCAlogin(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmCAlogin"));
    setWindowTitle(S("网证通CA登录"));
    auto *grid = new QGridLayout(this);
    auto *lblUser = new QLabel(S("CA用户："), this);
    lblUser->setObjectName(QStringLiteral("lblCAUser"));
    edtCAUser = new TInputEditBDE(this);
    edtCAUser->setObjectName(QStringLiteral("edtCAUser"));
    // The lookup searches VW_YF_FHR000 and lists up to 30 rows. FieldList holds four entries per
    // column (field, caption, width, flag), and FieldNumber 5 matches its five groups. The third
    // field is XKH000, the card number that takePick reads.
    TQueryOption &o = edtCAUser->QueryOption;
    o.RecordNumber = 30;
    o.TableName = QStringLiteral("VW_YF_FHR000");
    o.InputFieldBM = QStringLiteral("XKH000");
    o.InputFieldMC = QStringLiteral("ZWXM00");
    o.InputFieldPYM = QStringLiteral("PYSM00");
    o.InputFieldWBM = QStringLiteral("WBSM00");
    o.FieldList = QStringList{QStringLiteral("ZWXM00"), S("中文姓名"), QStringLiteral("70"), S("是"),
                              QStringLiteral("YGBH00"), S("员工编号"), QStringLiteral("70"), S("否"),
                              QStringLiteral("XKH000"), S("胸卡号"), QStringLiteral("70"), S("是"),
                              QStringLiteral("PYSM00"), S("拼音首码"), QStringLiteral("70"), S("是"),
                              QStringLiteral("WBSM00"), S("五笔首码"), QStringLiteral("70"), S("是")};
    o.FieldNumber = 5;
    // These are only the starting match settings; eventFilter overwrites them from
    // Session().inputAssist on every key press.
    edtCAUser->PPFX = pvXHPP;
    edtCAUser->InputFieldIndex = svPYM;
    // The filter lets Enter and focus loss on the user editor capture the picked card number.
    edtCAUser->installEventFilter(this);
    auto *lblPin = new QLabel(S("CA密码：  "), this);
    lblPin->setObjectName(QStringLiteral("lblCAPassword"));
    edtCAPassword = new QLineEdit(this);
    edtCAPassword->setObjectName(QStringLiteral("edtCAPassword"));
    edtCAPassword->setEchoMode(QLineEdit::Password);
    btnOK = new QPushButton(S("确定(&Q)"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnCancel = new QPushButton(S("取消(&C)"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnEWM = new QPushButton(S("二维码(&E)"), this);
    btnEWM->setObjectName(QStringLiteral("btnEWM"));
    // With autoDefault off on all three buttons, Enter in an editor presses none of them; Enter in
    // the user editor is handled in eventFilter instead.
    btnOK->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    btnEWM->setAutoDefault(false);
    grid->addWidget(lblUser, 0, 0);
    grid->addWidget(edtCAUser, 0, 1, 1, 2);
    grid->addWidget(lblPin, 1, 0);
    grid->addWidget(edtCAPassword, 1, 1, 1, 2);
    grid->addWidget(btnOK, 2, 0);
    grid->addWidget(btnCancel, 2, 1);
    grid->addWidget(btnEWM, 2, 2);
    connect(btnOK, &QPushButton::clicked, this, [this] { RunGuarded([this] { OkClick(); }, QStringLiteral("btnOK")); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { CancelClick(); });
    connect(btnEWM, &QPushButton::clicked, this, [this] { RunGuarded([this] { QrClick(); }, QStringLiteral("btnEWM")); });
}

// Reads the third picked value (index 2). With fewer than three values, or a blank one, m_cardNo
// keeps what SetCardNo or an earlier pick stored.
void TfrmCAlogin::takePick()
{
    // leaving without a pick keeps the card number the caller set
    if (edtCAUser->Values.size() >= 3 && !edtCAUser->Values.at(2).trimmed().isEmpty())
        m_cardNo = edtCAUser->Values.at(2).trimmed();
}

bool TfrmCAlogin::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtCAUser) {
        if (event->type() == QEvent::KeyPress) {
            // The filter runs before the editor sees the key, so the editor searches with the
            // current session settings.
            const InputAssist &a = Session().inputAssist;
            edtCAUser->QueryOption.RecordNumber = a.listRows;
            edtCAUser->PPFX = a.matchMode;
            edtCAUser->InputFieldIndex = a.searchField;
            const int key = static_cast<QKeyEvent *>(event)->key();
            // Enter takes the pick and moves focus to the PIN; the base filter result is returned,
            // so the editor still receives the key.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                takePick();
                edtCAPassword->setFocus();
            }
        } else if (event->type() == QEvent::FocusOut) {
            takePick();
        }
    }
    return QDialog::eventFilter(watched, event);
}

// takePick runs first so a pick made without Enter or focus loss still counts. The PIN is cleared
// on both outcomes.
void TfrmCAlogin::OkClick()
{
    takePick();
    if (CaPasswordLogin(m_cardNo, edtCAPassword->text().trimmed())) {
        edtCAPassword->clear();
        accept();
        return;
    }
    // a failed login leaves the dialog open for another try
    edtCAPassword->clear();
    edtCAPassword->setFocus();
}

// Cancel resets the CA status flag to "0" and clears the user token before rejecting.
void TfrmCAlogin::CancelClick()
{
    SetCaStatusFlag(QStringLiteral("0"));
    SetCaUserToken(QString());
    reject();
}

// A failed QR login leaves the dialog open and the PIN untouched.
void TfrmCAlogin::QrClick()
{
    takePick();
    if (CaQrLogin(m_cardNo))
        accept();
}

// ------------------------------------------------------------ TfrmPY_CAlogin

TfrmPY_CAlogin::TfrmPY_CAlogin(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPY_CAlogin"));
    setWindowTitle(S("配药窗口CA认证"));
    resize(460, 320);
    auto *root = new QVBoxLayout(this);
    grdRY = new QTableView(this);
    grdRY->setObjectName(QStringLiteral("grdRY"));
    grdRY->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdRY->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdRY->setSelectionMode(QAbstractItemView::SingleSelection);
    grdRY->verticalHeader()->hide();
    // The four columns are name, sex, card number and the check mark; the check state lives in
    // column 3.
    model = new QStandardItemModel(0, 4, this);
    model->setHorizontalHeaderLabels({S("姓名"), S("性别"), S("胸卡号"), S("验证")});
    grdRY->setModel(model);
    root->addWidget(grdRY, 1);
    auto *buttons = new QHBoxLayout;
    btnCancel = new QPushButton(S("取消(&C)"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnYZ = new QPushButton(S("二维码验证(&E)"), this);
    btnYZ->setObjectName(QStringLiteral("btnYZ"));
    btnCancel->setAutoDefault(false);
    btnYZ->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(btnYZ);
    buttons->addWidget(btnCancel);
    root->addLayout(buttons);
    // Cancel rejects directly and is not wrapped in RunGuarded like the check actions.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnYZ, &QPushButton::clicked, this, [this] { RunGuarded([this] { CheckCurrentRow(); }, QStringLiteral("btnYZ")); });
    connect(grdRY, &QTableView::doubleClicked, this,
            [this] { RunGuarded([this] { CheckCurrentRow(); }, QStringLiteral("grdRY")); });
}

// The list is filled only on the first show, so showing the dialog again keeps the rows already
// marked.
void TfrmPY_CAlogin::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_filled)
        FillList();
}

void TfrmPY_CAlogin::FillList()
{
    // Set before the query, so an empty result still counts as filled and is not queried again.
    m_filled = true;
    // Mode "1" means PIN only; any other value tries QR first. The button caption follows the
    // mode.
    m_mode = GetSysParam(QStringLiteral("MZPY_CASFMMDL"), QStringLiteral("0")).trimmed();
    btnYZ->setText(m_mode == QLatin1String("1") ? S("密码验证(&E)") : S("二维码验证(&E)"));
    // A blank dispensing window number is sent as "0".
    const QString window = Config().CKBH_PY.trimmed().isEmpty() ? QStringLiteral("0") : Config().CKBH_PY.trimmed();
    model->removeRows(0, model->rowCount());
    // The UNION adds the session operator to the active staff of the department and window, and
    // drops that row when the operator is already listed.
    const oradb::ResultSet rs = Db().select(
        QStringLiteral(" select ZWXM00,XB0000,XKH000,'0' FLAG00 from VW_PY_BMCKRY where RYZT00 = '1' and bmbh00 = :BMBH00 "
                       "and PYCKBH = :PYCKBH union select ZWXM00,XB0000,XKH000,'0' FLAG00 from BM_YGBM00 where YGBH00 = :YGBH00"),
        {{QStringLiteral("BMBH00"), QString::number(Session().departmentId)},
         {QStringLiteral("PYCKBH"), window},
         {QStringLiteral("YGBH00"), QString::number(Session().operatorId)}});
    for (const auto &row : rs.rows) {
        QList<QStandardItem *> items;
        for (int c = 0; c < 3; ++c)
            items << new QStandardItem(oradb::valueText(row.value(c)));
        // UserRole "0" marks a row not yet passed; CheckCurrentRow sets "1" and ticks the box.
        auto *flag = new QStandardItem;
        flag->setCheckable(true);
        flag->setCheckState(Qt::Unchecked);
        flag->setData(QStringLiteral("0"), Qt::UserRole);
        items << flag;
        model->appendRow(items);
    }
    if (model->rowCount())
        grdRY->selectRow(0);
}

// exec below runs a nested event loop, so another click or double-click can arrive during a login;
// m_checking makes that call return at once.
void TfrmPY_CAlogin::CheckCurrentRow()
{
    if (m_checking)
        return;
    if (!m_filled)
        FillList();
    m_checking = true;
    // The guard's destructor clears m_checking on every return path below.
    struct Done {
        bool &flag;
        ~Done() { flag = false; }
    } done{m_checking};
    // With no current index the first row is checked; an empty list returns here.
    const int row = grdRY->currentIndex().isValid() ? grdRY->currentIndex().row() : 0;
    if (row < 0 || row >= model->rowCount())
        return;
    const QString name = model->item(row, 0)->text();
    const QString card = model->item(row, 2)->text().trimmed();
    bool passed = false;
    // In QR mode a failed QR login still falls back to the PIN dialog, preset with the row's name
    // and card number.
    if (m_mode != QLatin1String("1"))
        passed = CaQrLogin(card);
    if (!passed) {
        auto *dialog = new TfrmCAlogin(this);
        // The dialog is published through ActiveCaLoginDialog while it is open; deleting it at the
        // end clears that pointer.
        ActiveCaLoginDialog() = dialog;
        dialog->edtCAUser->setText(name);
        dialog->SetCardNo(card);
        passed = dialog->exec() == QDialog::Accepted;
        delete dialog;
    }
    if (!passed)
        return;
    model->item(row, 3)->setData(QStringLiteral("1"), Qt::UserRole);
    model->item(row, 3)->setCheckState(Qt::Checked);
    // on to the next row still to check
    for (int i = 1; i <= model->rowCount(); ++i) {
        const int r = (row + i) % model->rowCount();
        if (model->item(r, 3)->data(Qt::UserRole).toString().compare(QLatin1String("0"), Qt::CaseInsensitive) == 0) {
            grdRY->selectRow(r);
            grdRY->setCurrentIndex(model->index(r, 0));
            return;
        }
    }
    // Every row has passed, so the whole dialog accepts.
    accept();
}

bool ExecuteDispensingWindowCaLogin()
{
    // Parented to the active window. The form is deleted once exec returns, and only Accepted
    // counts as success.
    auto *form = new TfrmPY_CAlogin(QApplication::activeWindow());
    const bool ok = form->exec() == QDialog::Accepted;
    delete form;
    return ok;
}

}  // namespace mzpy
