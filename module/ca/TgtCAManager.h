// The platform CA client: QR login, sign authority, signing of
// prescriptions and the users' signature images, through the platform
// service gateway (HisService.dll) with its log switch off, since the
// requests carry the client secret. Vendors "YWX" and "YYQ"; any other code
// gets the "YWX" forms and no prescription signing.
//
// The manager, the CA user cache, the scanned "YYQ" user and the login flag
// live until the module is unloaded (close-all keeps them).
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QVector>

class QLabel;
class QTimer;

namespace mzpy {

struct CaUserInfo {
    QString p7AuthSignData;
    QString uniqueid;
    QString userIdType;
    QString userIdcardNum;
    QString userType;
    QString userName;
    QString phoneNum;
    int grantStep = 0;
    QString YGBH00;  // staff id
    QString XKH000;  // staff card number
};

struct CaScannedUser {
    QString name, idCardNo, phone, jobNo;
};

class TgtCAManager {
public:
    TgtCAManager();  // reads "CA认证接口配置"

    QString Vendor() const { return m_vendor; }

    // the eight requests
    bool RequestQrLogin();
    bool PollQrLogin();
    // The QR code was scanned by someone other than the operator: polling
    // again would only repeat that, so the QR dialog ends.
    bool QrLoginRefused() const { return m_qrRefused; }
    bool RequestSignAuthority(const CaUserInfo &user);
    bool ComputeSignHash(const QString &serial, const QString &flag);
    bool SignPrescription(const QString &serial, const QString &flag);
    bool GetGrantResult(CaUserInfo &user);
    bool GetSignPicture(const QString &idCardNo);
    bool SyncDoctor(CaUserInfo &user);

    bool SaveImageFile(const QString &data, const QString &path, const QString &extension);
    bool ShowQrLoginDialog();
    bool FindCachedUser(const QString &openId);
    bool ScanLogin(const QString &staffId);

    // The current cached user (nullptr when none).
    CaUserInfo *CurrentUser();
    int QrValidity() const { return m_qrValidity; }
    QString HashValue() const { return m_hashValue; }

private:
    bool send(const QString &event, const QString &scene, const QString &data, const QString &extra, bool showErrors,
              QString *buffer, QString *payload, const QString &urlSuffix = QString());
    bool signFor(const QString &staffId, const QString &serial, const QString &flag);
    void failurePrompt(const QString &message, const QString &buffer);

    QString m_vendor, m_clientId, m_clientSecret;
    QString m_qrImage, m_requestId, m_qrCode, m_hashValue;
    int m_qrValidity = 0;
    bool m_qrRefused = false;
    int m_current = -1;
};

// The module's one manager; created by the first user that asks for it.
TgtCAManager *CaManagerObject(bool create = true);
// The CA user cache, the scanned user and the login flag of the module.
QVector<CaUserInfo> &CaUserCache();
CaScannedUser &CaScanned();
bool &CaLoginFlag();
// Back to the state at load (tests).
void ResetCaManagerState();

// The QR login dialog: the QR picture stretched over the window, a label
// with the seconds left. The countdown runs from a deadline on the module's
// clock, so a slow poll cannot stretch it.
class TfrmCAloginEWM : public QDialog {
    Q_OBJECT
public:
    TfrmCAloginEWM(TgtCAManager *manager, int validitySeconds, QWidget *parent = nullptr);
    QLabel *lblTime;
    QLabel *imgQR;
    QTimer *tmrCount;
    QTimer *tmrPoll;
    // the two timer handlers (tests call them)
    void CountTick();
    void PollTick();
    int Remaining() const;

private:
    TgtCAManager *m_manager;
    QDateTime m_deadline;
    bool m_expired = false;
};

}  // namespace mzpy
