/*
 * A modal input dialog that returns one line of text. setRequest sets the hint and the title and
 * picks the control: a plain line edit, or, when a separator is given, an editable combo box
 * filled from the default text split at that separator. showEvent focuses the shown control, and
 * Enter in either control accepts the dialog. execute returns the trimmed text, or empty text on
 * cancel. run builds a box on the host main window and calls these steps in order.
 */
#include "ufrmInputBox.h"

#include "ufrmMessage.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace mzpy {

TfrmInputBox::TfrmInputBox(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmInputBox"));
    setWindowTitle(QStringLiteral("输入框"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    // The background uses the message form's colour, which is stored as BGR.
    pal.setColor(QPalette::Window, ColorFromBgr(TfrmMessage::kFormColor));
    setPalette(pal);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(10, 8, 10, 8);
    root->setSpacing(8);

    lblHint = new QLabel(this);
    lblHint->setObjectName(QStringLiteral("lblHint"));
    QPalette hintPal = lblHint->palette();
    hintPal.setColor(QPalette::WindowText, QColor(0, 128, 0));
    lblHint->setPalette(hintPal);
    lblHint->setWordWrap(true);
    root->addWidget(lblHint);

    edtInput = new QLineEdit(this);
    edtInput->setObjectName(QStringLiteral("edtInput"));
    edtInput->setMaxLength(kMaxLength);
    root->addWidget(edtInput);

    cbxList = new QComboBox(this);
    cbxList->setObjectName(QStringLiteral("cbxList"));
    // The list offers the choices but the pharmacist may type any text over
    // it: a reason missing from the dictionary (or an empty dictionary) must
    // not keep him from answering. No completer and no insertion, so what he
    // typed is exactly what comes back.
    cbxList->setEditable(true);
    cbxList->setCompleter(nullptr);
    cbxList->setInsertPolicy(QComboBox::NoInsert);
    cbxList->lineEdit()->setMaxLength(kMaxLength);
    cbxList->hide();
    root->addWidget(cbxList);

    auto *row = new QHBoxLayout;
    row->addStretch(1);
    btnOk = new QPushButton(QStringLiteral("确定(&Q)"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Buttons do not take Enter as their default; eventFilter handles Enter instead, in both
    // modes.
    btnOk->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    row->addWidget(btnOk);
    row->addWidget(btnCancel);
    root->addLayout(row);

    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The combo box's inner line edit is filtered as well, because key presses reach it rather
    // than the combo box.
    edtInput->installEventFilter(this);
    cbxList->installEventFilter(this);
    cbxList->lineEdit()->installEventFilter(this);

    setFixedWidth(400);
}

QStringList TfrmInputBox::listItems(const QString &defaultText, QChar separator)
{
    // Example: "a; b;" split at ';' gives "a", " b", "". The trailing empty piece is dropped and
    // the rest are trimmed to "a", "b". ";x" keeps its leading empty piece, and empty text gives
    // an empty list.
    QStringList pieces = defaultText.split(separator);
    if (pieces.last().isEmpty())
        pieces.removeLast();  // nothing after the last separator (or no text)
    for (QString &piece : pieces)
        piece = piece.trimmed();
    return pieces;
}

void TfrmInputBox::setRequest(const InputRequest &request)
{
    lblHint->setText(request.hint);
    setWindowTitle(request.caption);
    // Only the first character of the separator is used.
    m_listMode = !request.separator.isEmpty();
    cbxList->clear();
    if (m_listMode) {
        edtInput->hide();
        cbxList->show();
        cbxList->addItems(listItems(request.defaultText, request.separator.at(0)));
        // No choice is preselected and the edit text starts blank, so the user must pick or type
        // an answer.
        cbxList->setCurrentIndex(-1);
        cbxList->clearEditText();
    } else {
        cbxList->hide();
        edtInput->show();
        edtInput->setText(request.defaultText);
    }
}

void TfrmInputBox::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_listMode) {
        cbxList->setFocus(Qt::OtherFocusReason);
        // The popup opens on the next pass of the event loop, after the dialog is shown; the check
        // skips it if the dialog has closed by then.
        QTimer::singleShot(0, cbxList, [this] {
            if (isVisible() && cbxList->isVisible())
                cbxList->showPopup();
        });
    } else {
        edtInput->setFocus(Qt::OtherFocusReason);
        // Selecting all means that typing replaces the default text.
        edtInput->selectAll();
    }
}

bool TfrmInputBox::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == edtInput || watched == cbxList || watched == cbxList->lineEdit())
        && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Enter accepts even when the text is empty; returning true stops the key here.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QString TfrmInputBox::execute()
{
    if (exec() != QDialog::Accepted)
        return QString();
    // Cancel or closing the window returns the same empty text as an empty answer after OK.
    return (m_listMode ? cbxList->currentText() : edtInput->text()).trimmed();
}

QString TfrmInputBox::run(const InputRequest &request)
{
    TfrmInputBox box(HostMainWindowWidget());
    box.setRequest(request);
    return box.execute();
}

}  // namespace mzpy
