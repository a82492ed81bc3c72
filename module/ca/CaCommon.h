// The common-interface CA: PIN and QR login, the signature image and the
// signing of data ids, through HISCommon.dll (CallCommonF writes the answer
// into a JK_WZTJK0 row whose SID000 it returns; WZTCAParseJson picks JSON
// members) and HIS_NDCAJK.dll (images, the QR login window).
//
// Module-wide state, cleared at unload: the CA status flag ("1" while a
// login holds), the CA image path, the CA user token of the last login, and
// the token of every person who logged in, under the staff card number, so
// each signer signs with his own token.
//
// No request runs with a write transaction open: HISCommon writes its row
// through the module's connection in a savepoint of its own.
#pragma once

#include <QString>

namespace mzpy {

QString CaStatusFlag();
void SetCaStatusFlag(const QString &flag);
QString CaImagePath();
QString CaUserToken();
void SetCaUserToken(const QString &token);
// The token the person with this staff card number got at his last login
// (empty when none holds).
QString CaTokenOfCard(const QString &cardNo);
// Back to the state at load (the module's unload; tests).
void ResetCaCommonState();

// The answer of one common-interface request.
struct CommonAnswer {
    bool called = false;  // CallCommonF ran and gave a serial id
    QString serial;       // result B; empty when the call failed
};

// The request text: the session elements, then `appended`.
QString BuildCommonRequest(const QString &requestCode, const QString &dataId, const QString &appended = QString());
// CallCommonF with the request; the message of the answer row (or the
// previous one when none was read) in CaLastMessage().
CommonAnswer CallCommonInterface(const QString &request);
QString CaLastMessage();
// WZTCAParseJson(json, key1, key2); empty on any failure.
QString ParseCaAnswer(const QString &json, const QString &key1, const QString &key2);
// One answer column of the row of a serial id; empty when there is no
// serial id or the read failed.
QString CaAnswerColumn(const QString &column, const QString &serial);

bool CaPasswordLogin(const QString &cardNo, const QString &pin);
bool CaQrLogin(const QString &cardNo);
void DownloadSignatureImage(const QString &serial);
// Signs the data id with the token of the signer (staff id); the outcome is
// the CA status flag: "0" after any failure.
void CaSign(const QString &dataId, const QString &signerId);

}  // namespace mzpy
