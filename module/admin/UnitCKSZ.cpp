/*
 * Dialog for choosing this workstation's dispensing window, its issuing window and, where
 * configured, a packaging machine address, kept in the WorkstationConfig. FormCreate fills the
 * department's dispensing windows, restores the configured choices and calls FillIssuing, which
 * lists the issuing windows linked from the dispensing window in BM_CKDY00. ShowStates puts each
 * chosen window's ZTMC00 beside it after every choice. DoOK warns when another computer holds the
 * dispensing window, sets the session values and, if the default box is ticked, writes them to
 * Login.ini under MZPY.
 */
#include "UnitCKSZ.h"

#include "common/FormWidgets.h"
#include "common/Ini.h"
#include "common/Log.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/UnitDLL_Action_MZPY_KTRB.h"
#include "host/WorkstationConfig.h"
#include "host/uDLLDM.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace mzpy {

namespace {
QString S(const char *utf8) { return QString::fromUtf8(utf8); }

// Values holds one code per combo index. No selection, or an index past the end of Values, gives
// an empty code, which callers treat as nothing chosen.
QString chosen(const TExpandComboBox *c)
{
    const int i = c->currentIndex();
    return i >= 0 && i < c->Values.size() ? c->Values[i] : QString();
}

void selectValue(TExpandComboBox *c, const QString &value)
{
    // indexOf gives -1 for a value that is not listed, which clears the selection.
    c->setCurrentIndex(c->Values.indexOf(value));
}
}  // namespace

// Registers menu action ACT_PY_CKSZ00 during static initialisation; the action opens TFrmCKSZ
// through OpenDialogForm.
static MenuActionRegistration reg("ACT_PY_CKSZ00", "窗口设置", [] {
    OpenDialogForm(formClass<TFrmCKSZ>(), true, QString(), QString(), nullptr);
});

TFrmCKSZ::TFrmCKSZ()
{
    setWindowTitle(S("窗口设置"));
    auto *root = new QVBoxLayout(pnlBaseFormContainer);
    auto *grid = new QGridLayout;
    auto status = [this](const char *name) {
        auto *l = new QLabel(pnlBaseFormContainer);
        l->setObjectName(QString::fromLatin1(name));
        l->setStyleSheet(QStringLiteral("color: blue"));
        l->setMinimumWidth(80);
        return l;
    };
    cmbPYCK = new TExpandComboBox(pnlBaseFormContainer);
    cmbPYCK->setObjectName(QStringLiteral("cmbPYCK"));
    cmbPYCK->setMinimumWidth(180);
    lblPYZT = status("lblPYZT");
    cmbFYCK = new TExpandComboBox(pnlBaseFormContainer);
    cmbFYCK->setObjectName(QStringLiteral("cmbFYCK"));
    lblFYZT = status("lblFYZT");
    lblBYJ = new QLabel(S("包药机地址："), pnlBaseFormContainer);
    lblBYJ->setObjectName(QStringLiteral("lblBYJ"));
    cmbBYJ = new QComboBox(pnlBaseFormContainer);
    cmbBYJ->setObjectName(QStringLiteral("cmbBYJ"));
    cmbCKLX = new QComboBox(pnlBaseFormContainer);
    cmbCKLX->setObjectName(QStringLiteral("cmbCKLX"));
    // The type combo stays hidden. It only carries the configured window type into the CKLX value
    // DoOK saves.
    cmbCKLX->addItems({S("1|空类型"), S("2|配药窗口"), S("3|发药窗口")});
    cmbCKLX->hide();
    grid->addWidget(new QLabel(S("配药窗口："), pnlBaseFormContainer), 0, 0);
    grid->addWidget(cmbPYCK, 0, 1);
    grid->addWidget(lblPYZT, 0, 2);
    grid->addWidget(new QLabel(S("发药窗口："), pnlBaseFormContainer), 1, 0);
    grid->addWidget(cmbFYCK, 1, 1);
    grid->addWidget(lblFYZT, 1, 2);
    grid->addWidget(lblBYJ, 2, 0);
    grid->addWidget(cmbBYJ, 2, 1);
    root->addLayout(grid);
    chkSWMR = checkBox(pnlBaseFormContainer, "chkSWMR", "设为默认", true);
    root->addWidget(chkSWMR);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    btnOK = button(pnlBaseFormContainer, "btnOK", "确定");
    btnExit = button(pnlBaseFormContainer, "btnExit", "退出");
    buttons->addWidget(btnOK);
    buttons->addWidget(btnExit);
    root->addLayout(buttons);
    // The packaging machine row stays hidden unless FormCreate finds an address for the
    // department.
    lblBYJ->hide();
    cmbBYJ->hide();
    // Choosing a dispensing window refills the issuing list, keeping its choice if that window is
    // still listed, before the states are shown.
    connect(cmbPYCK, &QComboBox::activated, this, [this] {
        Guard(QStringLiteral("cmbPYCK"), [this] {
            if (cmbPYCK->currentIndex() >= 0)
                FillIssuing();
            ShowStates();
        });
    });
    connect(cmbFYCK, &QComboBox::activated, this,
            [this] { Guard(QStringLiteral("cmbFYCK"), [this] { ShowStates(); }); });
    connect(btnOK, &QPushButton::clicked, this, [this] { Guard(QStringLiteral("btnOK"), [this] { DoOK(); }); });
    connect(btnExit, &QPushButton::clicked, this, [this] { close(); });
}

void TFrmCKSZ::FormCreate()
{
    TBaseDLLForm::FormCreate();
    const WorkstationConfig &c = Config();
    const QString dept = QString::number(Session().departmentId);
    // 1. window type
    int type = 0;
    // Picks the first entry containing CKLX followed by '|'; for example, CKLX "2" matches the
    // entry beginning "2|", index 1. With no match, index 0 is kept.
    for (int i = 0; i < cmbCKLX->count(); ++i)
        if (cmbCKLX->itemText(i).contains(c.CKLX + QLatin1Char('|'))) {
            type = i;
            break;
        }
    cmbCKLX->setCurrentIndex(type);
    // 2. dispensing windows of the department
    DLLDM()->FillCodeCombo(cmbPYCK, QStringLiteral("VW_PY_PYCK00"), QStringLiteral("CKMC00"), QStringLiteral("CKBH00"),
                           QStringLiteral("and BMBH00 = ") + dept, QStringLiteral("CKMC00"), true, QString(), QString(),
                           -1);
    // 3. the packaging machine's address, for departments that have one
    const QString address = GetSysParam(QStringLiteral("MZPY_BYJFWQDZ"), QStringLiteral("N"));
    // The machine row appears only when MZPY_BYJFWQDZ is not 'N' and the department is in the
    // comma list of MZPY_SYBYJYF.
    const bool machine = address != QLatin1String("N")
                         && InCommaList(GetSysParam(QStringLiteral("MZPY_SYBYJYF"), QStringLiteral("0")), dept);
    lblBYJ->setVisible(machine);
    cmbBYJ->setVisible(machine);
    if (machine) {
        // The empty first entry allows choosing no address. IRON_IP is selected only on an exact
        // match; otherwise findText's -1 clears the selection.
        cmbBYJ->addItems({QString(), address});
        if (!c.IRON_IP.isEmpty())
            cmbBYJ->setCurrentIndex(cmbBYJ->findText(c.IRON_IP, Qt::MatchExactly));
    }
    // 4. the session's windows
    cmbPYCK->setCurrentIndex(0);
    if (!c.CKBH_PY.isEmpty())
        selectValue(cmbPYCK, c.CKBH_PY);
    // The issuing list is filled only after the dispensing choice is known, because its condition
    // depends on that choice.
    if (cmbPYCK->currentIndex() >= 0)
        FillIssuing();
    // 5.
    if (!c.CKBH_FY.isEmpty())
        selectValue(cmbFYCK, c.CKBH_FY);
    // 6.
    ShowStates();
}

void TFrmCKSZ::FillIssuing()
{
    // A choice at index 0 is not remembered; only a later entry is reselected after the refill.
    const QString remembered = cmbFYCK->currentIndex() > 0 ? chosen(cmbFYCK) : QString();
    const QString py = chosen(cmbPYCK);
    // The window number comes from the list itself; anything else lists the department's windows.
    const QString condition
        = cmbPYCK->currentIndex() > 0 && IsDigits(py)
              ? QStringLiteral("and CKBH00 in (select DCKBH0 from BM_CKDY00 where SCKBH0 = ") + py + QStringLiteral(") ")
              : QStringLiteral(" and BMBH00=") + QString::number(Session().departmentId);
    DLLDM()->FillCodeCombo(cmbFYCK, QStringLiteral("VW_PY_FYCK00"), QStringLiteral("CKMC00"), QStringLiteral("CKBH00"),
                           condition, QStringLiteral("CKMC00"), true, QString(), QString(), -1);
    if (!remembered.isEmpty())
        selectValue(cmbFYCK, remembered);
}

void TFrmCKSZ::ShowStates()
{
    lblPYZT->clear();
    lblFYZT->clear();
    // Each label shows the ZTMC00 of its chosen window and stays blank when nothing is chosen.
    const QString sql = QStringLiteral("select ZTMC00 from VW_BM_CKBM00 where CKBH00 = :CKBH00");
    const QString py = chosen(cmbPYCK);
    const QString fy = chosen(cmbFYCK);
    if (!py.isEmpty())
        lblPYZT->setText(DLLDM()->DbValueParams(sql, {{QStringLiteral("CKBH00"), py}}));
    if (!fy.isEmpty())
        lblFYZT->setText(DLLDM()->DbValueParams(sql, {{QStringLiteral("CKBH00"), fy}}));
}

void TFrmCKSZ::DoOK()
{
    WorkstationConfig &c = Config();
    const QString py = chosen(cmbPYCK);
    const QString fy = chosen(cmbFYCK);
    // 2. a window another computer holds is reported, not refused
    if (!py.isEmpty()) {
        const oradb::Params p{{QStringLiteral("CKBH00"), py}};
        // The window counts as held when ZT0000 is '0' and JQMC00 is set. An empty count is not
        // taken as held.
        const QString held = DLLDM()->DbValueParams(
            QStringLiteral("select count(*) from BM_CKBM00 where CKBH00 = :CKBH00 and ZT0000 = '0' and JQMC00 is not null"),
            p);
        if (held != QLatin1String("0") && !held.isEmpty()) {
            const QString machine
                = DLLDM()->DbValueParams(QStringLiteral("select JQMC00 from BM_CKBM00 where CKBH00 = :CKBH00 "), p);
            ShowWarning(S("注意：该配药窗口已被") + QLatin1Char('"') + machine + QLatin1Char('"') + S("电脑打开！"));
        }
    }
    // 1., 3. the session's values, set together so that a station's window
    // watch never sees one window without the other
    c.CKMC_FY = cmbFYCK->currentIndex() >= 0 ? cmbFYCK->currentText() : QString();
    // A name is stored only when an entry is selected; with no selection the name is stored empty.
    c.CKMC_PY = cmbPYCK->currentIndex() >= 0 ? cmbPYCK->currentText() : QString();
    // A hidden address list says nothing about the address: the session keeps it.
    if (cmbBYJ->isVisibleTo(this))
        c.IRON_IP = cmbBYJ->currentText();
    c.CKBH_PY = py;
    c.CKBH_FY = fy;
    // 4. the defaults for the next start
    if (chkSWMR->isChecked()) {
        // CKLX is taken from the hidden type combo's text, split at '|'.
        IniValues values{{QStringLiteral("CKLX"), SplitChar(cmbCKLX->currentText(), QLatin1Char('|'), 1)},
                         {QStringLiteral("CKBH_PY"), py},
                         {QStringLiteral("CKBH_FY"), fy}};
        if (cmbBYJ->isVisibleTo(this))
            values.append({QStringLiteral("IRON_IP"), cmbBYJ->currentText()});
        QString error;
        const IniWrite written = WriteLoginIniValues(QStringLiteral("MZPY"), values, &error);
        // A failed write still closes with mrOk after the warning, because the session values
        // above are already set. NoFile only logs, and the success message follows.
        if (written == IniWrite::Failed) {
            WriteLog(S("窗口设置写入Login.ini失败：") + error);
            ShowWarning(S("设置已生效，但无法写入Login.ini：") + error);
            setModalResultAndClose(mrOk);
            return;
        }
        if (written == IniWrite::NoFile)
            WriteLog(S("窗口设置：本机没有Login.ini，设置只在本次登录有效"));
    }
    ShowInfo(S("窗口设置成功"));
    setModalResultAndClose(mrOk);
}

}  // namespace mzpy
