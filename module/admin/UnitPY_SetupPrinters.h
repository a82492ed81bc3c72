// Printer setup ("打印机设置"): which installed printer each kind of document
// goes to, and the printers of the decoction packing machines.
#pragma once

#include "host/uBaseDLLForm.h"

#include <QMap>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace mzpy {

class TfrmPY_SetupPrinters : public TBaseDLLForm {
    Q_OBJECT
public:
    TfrmPY_SetupPrinters();
    void FormCreate() override;

    QPushButton *btnTitle;
    // cmbPrint_<key>: Print_MR, Print_CF, Print_CFJSPY, Print_CFEK, Print_CFBQ,
    // Print_BZDYJ1 .. Print_BZDYJ16
    QMap<QString, QComboBox *> lists;
    QGroupBox *grpBZJ1;
    QGroupBox *grpBZJ2;
    QLabel *lblNote;
    QPushButton *btnOK;
    QPushButton *btnExit;

    // "确定并应用(&Q)"
    void DoApply();

private:
    QComboBox *addList(QWidget *parent, const QString &key);
};

}  // namespace mzpy
