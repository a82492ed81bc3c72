// The certificate binding form: ties an employee to his account at the
// platform CA (open id, phone, signature image) in BM_SZZSXX / BM_ZJ0000.
#pragma once

#include "host/uBaseDLLForm.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace mzpy {

class TfrmPY_CAZSBD : public TBaseDLLForm {
    Q_OBJECT
public:
    TfrmPY_CAZSBD();
    QLineEdit *edtYGMC;   // 员工名称
    QLineEdit *edtYGBH;   // 员工编号 (the staff card number)
    QLineEdit *edtSJHM;   // 手机号码
    QLineEdit *edtOPENID; // 用户唯一标识
    QLabel *imgQZ;        // 签章图片
    QPushButton *btnHQ;   // 获取用户唯一标识
    QPushButton *btnBD;   // 绑定

    QString StaffId() const { return m_staffId; }
    QString CardNo() const { return m_cardNo; }

    void FormShow();
    void FetchClick();
    void BindClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool loadPicture(const QString &path, const char *format);
    bool m_shown = false;
    QString m_staffId, m_cardNo;
    QByteArray m_pictureBytes;
};

}  // namespace mzpy
