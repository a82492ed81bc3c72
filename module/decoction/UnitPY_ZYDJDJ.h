// The herbal decoction register: outpatient herbal prescriptions issued in a
// period whose decoction the hospital carries out, with each decoction's
// progress and the state of its fee; printed as report kind 5. It only reads.
#pragma once

#include "host/uBaseDLLForm.h"

#include <QComboBox>
#include <QStringList>

class QDateEdit;
class QTimeEdit;
class QCheckBox;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QToolButton;
class QTableView;

namespace mzpy {

class DecoctionListModel;

// A combo box that tells when its drop-down closes, chosen or not.
class TClosingComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void hidePopup() override;
signals:
    void closedUp();
};

class TfrmPY_ZYDJDJ : public TBaseDLLForm {
    Q_OBJECT
public:
    TfrmPY_ZYDJDJ();
    void FormCreate() override;

    QPushButton *btnCX, *btnGL, *btnSX, *btnTC;
    QToolButton *btnDY;
    QMenu *pmDY;
    QAction *actDY, *actYL, *actSJ;
    QComboBox *cmbRQLX;
    QDateEdit *dtpKSRQ, *dtpJSRQ;
    QTimeEdit *dtpKSSJ, *dtpJSSJ;
    TClosingComboBox *cmbZT;
    QCheckBox *chkZT;
    QTableView *grdZYDJ;
    QLabel *lblFooter;
    TQuery *qryZYDJ;
    DecoctionListModel *mdlZYDJ;

    // The period as last queried: start date, start time, end date, end time.
    struct Period {
        QString sd, st, ed, et;
    };
    // The period the pickers hold now (ends exchanged when the start is later).
    Period PickedPeriod() const;
    const Period &QueriedPeriod() const { return m_period; }

    void DoQuery();
    void DoRefresh();
    // mode: the print mode sent; empty: the session's.
    void DoPrint(const QString &mode = QString());
    // The footer texts of the list: "合计:" under 发药时间, the row count under 姓名.
    QString FooterText(const QString &field) const;

private:
    void updateFooter();
    Period m_period;
    QString m_stateCode;
};

}  // namespace mzpy
