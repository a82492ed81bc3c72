/*
 * Builds a dialog that maps each kind of printed document, and each of sixteen packing machines,
 * to one installed printer, then stores the choices in the session and in Login.ini. The
 * constructor lays out the widgets and files every combo box in lists under its session key.
 * FormCreate fills each list with the installed printers, selects the session's current value and
 * notes stored names that are not installed. DoApply copies every list's text back into the
 * session through sessionValue, then passes all twenty-one keys to WriteLoginIniValues with
 * "MZPY". The menu action registered at load opens the form through OpenDialogForm.
 */
#include "UnitPY_SetupPrinters.h"

#include "InstalledPrinters.h"
#include "common/Codec.h"
#include "common/Env.h"
#include "common/FormWidgets.h"
#include "common/Ini.h"
#include "common/Log.h"
#include "common/Prompts.h"
#include "host/UnitDLL_Action_MZPY_KTRB.h"
#include "host/WorkstationConfig.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace mzpy {

namespace {
// Converts a UTF-8 literal, so the Chinese captions in this file reach Qt unchanged.
QString S(const char *utf8) { return QString::fromUtf8(utf8); }

// The session value behind each list.
QString *sessionValue(const QString &key)
{
    WorkstationConfig &c = Config();
    if (key == QLatin1String("Print_MR"))
        return &c.Print_MR;
    if (key == QLatin1String("Print_CF"))
        return &c.Print_CF;
    if (key == QLatin1String("Print_CFJSPY"))
        return &c.Print_CFJSPY;
    if (key == QLatin1String("Print_CFEK"))
        return &c.Print_CFEK;
    if (key == QLatin1String("Print_CFBQ"))
        return &c.Print_CFBQ;
    // Any other key is read as Print_BZDYJ followed by a number after its eleven-character prefix,
    // so "Print_BZDYJ12" gives 12 and index 11. A number outside 1..16, or no number (toInt gives
    // 0), yields nullptr. Callers dereference the result unchecked, so only keys that addList
    // registered may be passed.
    const int n = key.mid(11).toInt();  // Print_BZDYJn
    return n >= 1 && n <= 16 ? &c.Print_BZDYJ[n - 1] : nullptr;
}
}  // namespace

// Registers the menu action ACT_PY_DYJSZ0; choosing it opens this form through OpenDialogForm.
static MenuActionRegistration reg("ACT_PY_DYJSZ0", "打印机设置", [] {
    OpenDialogForm(formClass<TfrmPY_SetupPrinters>(), true, QString(), QString(), nullptr);
});

// Creates one printer list named cmbPrint_<key> and files it in lists, which FormCreate and
// DoApply both iterate. A repeated key would replace the earlier map entry.
QComboBox *TfrmPY_SetupPrinters::addList(QWidget *parent, const QString &key)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(QStringLiteral("cmbPrint_") + key);
    c->setMinimumWidth(220);
    lists.insert(key, c);
    return c;
}

TfrmPY_SetupPrinters::TfrmPY_SetupPrinters()
{
    setWindowTitle(S("打印机设置"));
    auto *root = new QVBoxLayout(pnlBaseFormContainer);
    btnTitle = button(pnlBaseFormContainer, "btnTitle", "打印机设置");
    btnTitle->setFlat(true);
    root->addWidget(btnTitle);
    auto *main = new QGridLayout;
    const char *const kinds[][2] = {{"Print_MR", "默认打印机"},
                                    {"Print_CF", "处方单打印机"},
                                    {"Print_CFJSPY", "配药界面打印机"},
                                    {"Print_CFEK", "儿科处方打印机"},
                                    {"Print_CFBQ", "处方标签打印机"}};
    // The five document printers fill rows 0 to 4 of the upper grid, with the caption in column 0
    // and the list in column 1.
    for (int i = 0; i < 5; ++i) {
        main->addWidget(new QLabel(S(kinds[i][1]), pnlBaseFormContainer), i, 0);
        main->addWidget(addList(pnlBaseFormContainer, QString::fromLatin1(kinds[i][0])), i, 1);
    }
    root->addLayout(main);
    auto *machines = new QHBoxLayout;
    grpBZJ1 = new QGroupBox(S("包装机对应打印机设置"), pnlBaseFormContainer);
    grpBZJ1->setObjectName(QStringLiteral("grpBZJ1"));
    grpBZJ2 = new QGroupBox(S("包装机对应打印机设置"), pnlBaseFormContainer);
    grpBZJ2->setObjectName(QStringLiteral("grpBZJ2"));
    auto *g1 = new QGridLayout(grpBZJ1);
    auto *g2 = new QGridLayout(grpBZJ2);
    for (int n = 1; n <= 16; ++n) {
        QGroupBox *group = n <= 6 ? grpBZJ1 : grpBZJ2;
        QGridLayout *g = n <= 6 ? g1 : g2;
        // Machines 1 to 6 form one column in the first group, and 7 to 16 fill the second group
        // five rows high. For machine 12, the row is (12-7)%5 = 0, the caption column is
        // ((12-7)/5)*2 = 2 and the list column is 3.
        const int row = n <= 6 ? n - 1 : (n - 7) % 5;
        const int col = n <= 6 ? 0 : ((n - 7) / 5) * 2;
        g->addWidget(new QLabel(QStringLiteral("%1号").arg(n), group), row, col);
        g->addWidget(addList(group, QStringLiteral("Print_BZDYJ%1").arg(n)), row, col + 1);
    }
    machines->addWidget(grpBZJ1);
    machines->addWidget(grpBZJ2);
    root->addLayout(machines);
    // Stays empty until FormCreate writes its notes.
    lblNote = new QLabel(pnlBaseFormContainer);
    lblNote->setObjectName(QStringLiteral("lblNote"));
    lblNote->setWordWrap(true);
    lblNote->setStyleSheet(QStringLiteral("color: red"));
    root->addWidget(lblNote);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    btnOK = button(pnlBaseFormContainer, "btnOK", "确定并应用(&Q)");
    btnExit = button(pnlBaseFormContainer, "btnExit", "退出");
    buttons->addWidget(btnOK);
    buttons->addWidget(btnExit);
    root->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, [this] { Guard(QStringLiteral("btnOK"), [this] { DoApply(); }); });
    connect(btnExit, &QPushButton::clicked, this, [this] { close(); });
}

void TfrmPY_SetupPrinters::FormCreate()
{
    TBaseDLLForm::FormCreate();
    // 1. the packing-machine groups only with the decoction label report
    const QString report = findFileNoCase(hostDir() + QStringLiteral("FR3/YF"), S("住院中药煎药标签.fr3"));
    const bool machines = QFileInfo(report).isFile();
    grpBZJ1->setVisible(machines);
    grpBZJ2->setVisible(machines);
    // 2. installed printers, in the system's order; the label list may stay empty
    const QStringList printers = InstalledPrinters();
    QStringList missing;
    // Lists are visited in the QMap's key order, so missing names are collected in that order,
    // each once.
    for (auto it = lists.begin(); it != lists.end(); ++it) {
        QComboBox *c = it.value();
        c->addItems(printers);
        // Only the label printer list gets a blank entry, so it can be set to no printer; the
        // others offer only installed names.
        if (it.key() == QLatin1String("Print_CFBQ"))
            c->addItem(QString());
        // 3. the session's value, when it is listed
        const QString value = *sessionValue(it.key());
        // findText returns -1 when the value is not listed, which leaves the list with no
        // selection. An empty session value matches only the blank entry of the label list.
        c->setCurrentIndex(c->findText(value, Qt::MatchExactly));
        // A stored name that is not installed is noted once. DoApply saves the list's current
        // text, which is empty for an unselected list, so the note warns that the name will be
        // cleared.
        if (c->currentIndex() < 0 && !value.isEmpty() && !missing.contains(value))
            missing << value;
    }
    QStringList notes;
    if (printers.isEmpty())
        notes << S("本机没有找到打印机");
    if (!missing.isEmpty())
        notes << S("以下打印机本机未安装，确定后将被清空：") + missing.join(S("、"));
    lblNote->setText(notes.join(QLatin1Char('\n')));
    lblNote->setVisible(!notes.isEmpty());
    // Resizes the form after the groups and the note may have been hidden or shown.
    adjustSize();
}

void TfrmPY_SetupPrinters::DoApply()
{
    // A name the settings file cannot hold would come back as another printer.
    for (QComboBox *c : lists) {
        const QString name = c->currentText();
        // If a round trip through GBK changes the text, the name holds characters GBK cannot
        // encode. Every list is checked before anything is stored, so a refusal leaves the session
        // untouched.
        if (fromGbk(toGbk(name)) != name) {
            ShowWarning(S("打印机名称含有无法保存的字符：") + name);
            return;
        }
    }
    // The session is updated before the file write, so the choice holds for this login even when
    // the write fails, as the warning says.
    for (auto it = lists.begin(); it != lists.end(); ++it)
        *sessionValue(it.key()) = it.value()->currentText();
    WorkstationConfig &c = Config();
    IniValues values{{QStringLiteral("Print_MR"), c.Print_MR},
                     {QStringLiteral("Print_CF"), c.Print_CF},
                     {QStringLiteral("Print_CFEK"), c.Print_CFEK},
                     {QStringLiteral("Print_CFBQ"), c.Print_CFBQ},
                     {QStringLiteral("print_CFJSPY"), c.Print_CFJSPY}};
    for (int n = 1; n <= 16; ++n)
        values.append({QStringLiteral("Print_BZDYJ%1").arg(n), c.Print_BZDYJ[n - 1]});
    QString error;
    const IniWrite written = WriteLoginIniValues(QStringLiteral("MZPY"), values, &error);
    // Failed warns and still closes with mrOk. NoFile only logs and reports success, since the
    // session already holds the values.
    if (written == IniWrite::Failed) {
        WriteLog(S("打印机设置写入Login.ini失败：") + error);
        ShowWarning(S("设置已生效，但无法写入Login.ini：") + error);
    } else {
        if (written == IniWrite::NoFile)
            WriteLog(S("打印机设置：本机没有Login.ini，设置只在本次登录有效"));
        ShowInfo(S("打印机设置成功"));
    }
    setModalResultAndClose(mrOk);
}

}  // namespace mzpy
