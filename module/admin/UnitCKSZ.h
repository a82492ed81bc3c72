// Window settings ("窗口设置"): the dispensing and issuing window this
// workstation serves, and the packaging machine's service address. The
// choice takes effect for the whole session at once (Config()); open
// stations follow it through their window watch.
#pragma once

#include "host/uBaseDLLForm.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace mzpy {

class TExpandComboBox;

class TFrmCKSZ : public TBaseDLLForm {
    Q_OBJECT
public:
    TFrmCKSZ();
    void FormCreate() override;

    TExpandComboBox *cmbPYCK;  // "配药窗口："
    QLabel *lblPYZT;
    TExpandComboBox *cmbFYCK;  // "发药窗口："
    QLabel *lblFYZT;
    QLabel *lblBYJ;            // "包药机地址："
    QComboBox *cmbBYJ;
    QComboBox *cmbCKLX;        // hidden window type list
    QCheckBox *chkSWMR;        // "设为默认"
    QPushButton *btnOK;
    QPushButton *btnExit;

    void FillIssuing();
    void ShowStates();
    void DoOK();
};

}  // namespace mzpy
