// The certificate authority's cryptography on OpenSSL's libcrypto: the
// root, account keys and certificates, PIN hashes, ECDSA and CMS
// signatures and their checks. Keys and certificates travel as PEM/DER
// bytes; nothing here keeps state.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace caservice {
namespace pki {

struct KeyPair {
    QByteArray keyPem;   // private key, PKCS#8 PEM
    QByteArray certPem;  // certificate, PEM
};

// A self-signed root certificate (10 years) with a new EC P-256 key.
KeyPair makeRoot(const QString &commonName);
// A certificate for a new EC P-256 key, issued by the root: CN = name,
// serialNumber = card number, valid for `days` from now.
KeyPair issue(const KeyPair &root, const QString &name, const QString &cardNo, int days);

QByteArray randomBytes(int n);
QByteArray pinHash(const QByteArray &pin, const QByteArray &salt, int iterations);  // PBKDF2-SHA256, 32 bytes

QByteArray certDer(const QByteArray &certPem);
QByteArray certPemFromDer(const QByteArray &der);

// ECDSA (DER) over a SHA-256 digest given as such.
QByteArray signDigest(const QByteArray &keyPem, const QByteArray &digest, QString *error = nullptr);
// SHA256withECDSA over data.
QByteArray signData(const QByteArray &keyPem, const QByteArray &data, QString *error = nullptr);
// A detached CMS SignedData (DER) over data with the signer's certificate.
QByteArray cmsSign(const KeyPair &signer, const QByteArray &data, QString *error = nullptr);

struct Checked {
    bool ok = false;
    QString reason;       // why not
    QString signerName;   // CN of the signer's certificate
    QString signerCard;   // its serialNumber
    QDateTime signedAt;   // the CMS signing time, when the signature has one
};
// A detached CMS signature over data, its chain to the root and the
// signer's validity at `when`.
Checked cmsVerify(const QByteArray &cmsDer, const QByteArray &data, const QByteArray &rootPem, const QDateTime &when);
// SHA256withECDSA over data by the certificate (DER), its chain and validity.
Checked ecdsaVerify(const QByteArray &signature, const QByteArray &data, const QByteArray &certDer, const QByteArray &rootPem,
                    const QDateTime &when);

}  // namespace pki
}  // namespace caservice
