// The scan-code visit type ("扫码就诊类型选择"), asked before an electronic
// card read when the face-recognition switch is on. With MultiChannel_Mode
// "2" it lists the visit types of BM_YBSXZD; otherwise it offers the
// electronic voucher (no code) or face recognition (code "03").
#pragma once

#include "host/uBaseDLLForm.h"

#include <QMap>
#include <QString>
#include <memory>

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace mzpy {

class TfrmCommonSMJZLXXZ : public TBaseDLLForm {
    Q_OBJECT
public:
    struct Answer {
        bool ok = false;
        QString code, name;
    };
    explicit TfrmCommonSMJZLXXZ(std::shared_ptr<Answer> answer);

    // Shows the dialog modally: true with the chosen code and name on "确定".
    static bool Execute(QString *code, QString *name);

    QGroupBox *rgSMJZLX;         // the visit types (both forms)
    QButtonGroup *grpSMJZLX;
    QRadioButton *rbDZPZ = nullptr;  // "医保电子凭证或电子健康卡" (two-choice form)
    QRadioButton *rbSLJZ = nullptr;  // "刷脸就诊（人脸识别）" (two-choice form)
    QPushButton *btnOK;
    QPushButton *btnCancel;

    QString code, name;

private:
    void chooseListed(int index);
    std::shared_ptr<Answer> m_answer;
    QStringList m_values;               // VALUE0 of each listed item, in order
    QMap<QString, QString> m_names;     // VALUE0 -> JKDZBM
};

}  // namespace mzpy
