// The common-interface CA login dialogs: TfrmCAlogin (one person's PIN or
// QR login) and TfrmPY_CAlogin (every person of the dispensing window must
// pass before the print station opens).
#pragma once

#include <QDialog>
#include <QPointer>

class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace mzpy {

class TInputEditBDE;

class TfrmCAlogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCAlogin(QWidget *parent = nullptr);
    void SetCardNo(const QString &cardNo) { m_cardNo = cardNo; }
    QString CardNo() const { return m_cardNo; }

    TInputEditBDE *edtCAUser;
    QLineEdit *edtCAPassword;
    QPushButton *btnOK;
    QPushButton *btnCancel;
    QPushButton *btnEWM;

    void OkClick();
    void CancelClick();
    void QrClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void takePick();
    QString m_cardNo;
};

// The PIN dialog while it is open (one at a time).
QPointer<TfrmCAlogin> &ActiveCaLoginDialog();

class TfrmPY_CAlogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPY_CAlogin(QWidget *parent = nullptr);
    QTableView *grdRY;
    QStandardItemModel *model;
    QPushButton *btnCancel;
    QPushButton *btnYZ;
    QString CheckMode() const { return m_mode; }

    // Fills the list (the form does it when shown).
    void FillList();
    // Checks the current row.
    void CheckCurrentRow();

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_filled = false;
    bool m_checking = false;  // a login runs: a second click waits for it
    QString m_mode = QStringLiteral("0");
};

// The dispensing-window CA login, modal: true when it ended with OK.
bool ExecuteDispensingWindowCaLogin();

}  // namespace mzpy
