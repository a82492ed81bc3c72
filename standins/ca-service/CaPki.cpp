/*
 * Wraps OpenSSL's libcrypto for the CA service. It makes a self-signed P-256 root, issues account
 * certificates under that root and derives PIN hashes. It also signs digests or data with ECDSA,
 * makes detached CMS signatures, and checks either kind of signature together with the signer's
 * chain. Keys and certificates come in and go out as PEM or DER bytes, and each call parses them
 * into unique_ptr-owned OpenSSL objects that are freed on return. Both checks end in checkCert,
 * which trusts only the given root and verifies at a chosen time, so cmsVerify can judge the chain
 * at the signed signing time.
 */
#include "CaPki.h"

#include <QCryptographicHash>
#include <memory>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace caservice {
namespace pki {

namespace {

// Turns an OpenSSL free function into a unique_ptr deleter, so every early return releases
// whatever has been made so far.
template <typename T, void (*F)(T *)>
struct Deleter {
    void operator()(T *p) const { F(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtx = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

QString lastError()
{
    // Takes the oldest queued error for the message and clears the rest, so a later call does not
    // report a leftover one. An empty queue gives error code 0.
    const unsigned long e = ERR_get_error();
    char buf[256] = {0};
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return QString::fromLatin1(buf);
}

// BIO_new_mem_buf reads the bytes in place without copying them, so the returned Bio must not
// outlive `bytes`.
Bio memBio(const QByteArray &bytes) { return Bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size()))); }

QByteArray bioBytes(BIO *b)
{
    char *data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    // Copies the BIO's contents, so the result stays valid after the BIO is freed.
    return QByteArray(data, int(n));
}

Pkey newKey() { return Pkey(EVP_EC_gen("P-256")); }

Pkey readKey(const QByteArray &pem)
{
    Bio b = memBio(pem);
    // No passphrase callback is given, so only unencrypted PEM keys load. An unreadable key gives
    // a null Pkey.
    return Pkey(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
}

Cert readCert(const QByteArray &pem)
{
    Bio b = memBio(pem);
    return Cert(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
}

QByteArray keyPem(EVP_PKEY *k)
{
    Bio b(BIO_new(BIO_s_mem()));
    // The key is written without encryption, in the PKCS#8 form that PEM_write_bio_PrivateKey
    // produces.
    PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
    return bioBytes(b.get());
}

QByteArray certPem(X509 *c)
{
    Bio b(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(b.get(), c);
    return bioBytes(b.get());
}

void addName(X509_NAME *name, int nid, const QString &value)
{
    const QByteArray v = value.toUtf8();
    // Position -1 with set 0 appends the entry at the end of the name as its own RDN.
    X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(v.constData()), int(v.size()), -1, 0);
}

void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer and subject give context to extensions that refer to them, such as the subject
    // key identifier "hash", which is computed from the subject's public key. For the root, both
    // are the same certificate.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // A value OpenSSL cannot parse leaves the certificate without that extension.
    if (ext) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

Cert newCert(EVP_PKEY *key, int days)
{
    Cert c(X509_new());
    // The version field counts from zero, so 2 means X.509 v3, which extensions need.
    X509_set_version(c.get(), 2);
    const QByteArray serial = randomBytes(12);
    // BN_bin2bn reads the 12 random bytes as an unsigned number, so the serial is never negative.
    BIGNUM *bn = BN_bin2bn(reinterpret_cast<const unsigned char *>(serial.constData()), int(serial.size()), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get()));
    BN_free(bn);
    // notBefore is set a minute in the past so that a slightly earlier clock still accepts a fresh
    // certificate. notAfter is computed in long seconds: 3650 days gives 315,360,000 seconds.
    X509_gmtime_adj(X509_getm_notBefore(c.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), long(days) * 24 * 3600);
    X509_set_pubkey(c.get(), key);
    // Returned unsigned and with empty names. Callers add the subject, issuer and extensions and
    // sign last, because a signature covers only what is already set.
    return c;
}

QString nameEntry(X509 *cert, int nid)
{
    X509_NAME *name = X509_get_subject_name(cert);
    // Only the first entry with that NID is read, and an absent entry gives an empty string.
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at < 0)
        return QString();
    unsigned char *utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
    // A negative length from ASN1_STRING_to_UTF8 means failure and gives an empty string.
    // OPENSSL_free does nothing with a null pointer.
    const QString out = n >= 0 ? QString::fromUtf8(reinterpret_cast<const char *>(utf8), n) : QString();
    OPENSSL_free(utf8);
    return out;
}

// The certificate's chain to the root and its validity at `when`.
Checked checkCert(X509 *cert, const QByteArray &rootPem, const QDateTime &when)
{
    Checked c;
    Cert root = readCert(rootPem);
    if (!root) {
        c.reason = QStringLiteral("根证书无法读取");
        return c;
    }
    Store store(X509_STORE_new());
    // Only the root is trusted and no intermediates are passed, so only certificates signed
    // directly by the root verify.
    X509_STORE_add_cert(store.get(), root.get());
    StoreCtx ctx(X509_STORE_CTX_new());
    X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr);
    // Verification runs at `when` instead of now, so a certificate that has lapsed since still
    // passes for a time inside its validity.
    X509_STORE_CTX_set_time(ctx.get(), 0, time_t(when.toSecsSinceEpoch()));
    if (X509_verify_cert(ctx.get()) != 1) {
        c.reason = QStringLiteral("证书链或有效期不符:") + QString::fromLatin1(X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
        return c;
    }
    c.ok = true;
    // Names are read only after the chain succeeds. signerCard comes from the serialNumber
    // attribute, where issue stores the card number.
    c.signerName = nameEntry(cert, NID_commonName);
    c.signerCard = nameEntry(cert, NID_serialNumber);
    return c;
}

}  // namespace

QByteArray randomBytes(int n)
{
    QByteArray b(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(b.data()), n);
    return b;
}

KeyPair makeRoot(const QString &commonName)
{
    Pkey key = newKey();
    Cert cert = newCert(key.get(), 3650);
    addName(X509_get_subject_name(cert.get()), NID_commonName, commonName);
    // Using its own subject as the issuer, together with the signature by its own key below, makes
    // the root self-signed.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    // Signing comes after every field and extension because later changes would not be covered by
    // the signature.
    X509_sign(cert.get(), key.get(), EVP_sha256());
    return {keyPem(key.get()), certPem(cert.get())};
}

KeyPair issue(const KeyPair &root, const QString &name, const QString &cardNo, int days)
{
    Pkey rootKey = readKey(root.keyPem);
    Cert rootCert = readCert(root.certPem);
    // An unreadable root key or certificate gives a KeyPair with both members empty.
    if (!rootKey || !rootCert)
        return {};
    Pkey key = newKey();
    Cert cert = newCert(key.get(), days);
    X509_NAME *subject = X509_get_subject_name(cert.get());
    addName(subject, NID_commonName, name);
    // The card number goes into the serialNumber attribute, which checkCert reads back as
    // signerCard.
    addName(subject, NID_serialNumber, cardNo);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(rootCert.get()));
    // CA:FALSE keeps the account certificate from issuing others, and its key usage allows signing
    // only.
    addExtension(cert.get(), rootCert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), rootCert.get(), NID_key_usage, "critical,digitalSignature,nonRepudiation");
    X509_sign(cert.get(), rootKey.get(), EVP_sha256());
    return {keyPem(key.get()), certPem(cert.get())};
}

QByteArray pinHash(const QByteArray &pin, const QByteArray &salt, int iterations)
{
    QByteArray out(32, '\0');
    // Always gives 32 bytes. The same PIN, salt and iteration count always give the same bytes,
    // which is how a stored hash is checked.
    PKCS5_PBKDF2_HMAC(pin.constData(), int(pin.size()), reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                      iterations, EVP_sha256(), int(out.size()), reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

QByteArray certDer(const QByteArray &pem)
{
    Cert c = readCert(pem);
    if (!c)
        return {};
    unsigned char *der = nullptr;
    // i2d_X509 allocates the buffer when *der is null. The bytes are copied into the QByteArray
    // and the buffer is freed.
    const int n = i2d_X509(c.get(), &der);
    const QByteArray out(reinterpret_cast<const char *>(der), n);
    OPENSSL_free(der);
    return out;
}

QByteArray certPemFromDer(const QByteArray &der)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
    // DER that does not parse gives an empty PEM.
    Cert c(d2i_X509(nullptr, &p, long(der.size())));
    return c ? certPem(c.get()) : QByteArray();
}

QByteArray signDigest(const QByteArray &pem, const QByteArray &digest, QString *error)
{
    Pkey key = readKey(pem);
    PkeyCtx ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    size_t len = 0;
    // The first EVP_PKEY_sign, with a null output, only reports the largest signature length.
    // Setting SHA-256 as the signature digest makes the 32 given bytes be signed as they are, not
    // hashed again.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1
        || EVP_PKEY_sign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(digest.constData()), size_t(digest.size())) != 1) {
        if (error)
            *error = lastError();
        return {};
    }
    QByteArray sig(int(len), '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char *>(sig.data()), &len, reinterpret_cast<const unsigned char *>(digest.constData()),
                      size_t(digest.size()))
        != 1) {
        if (error)
            *error = lastError();
        return {};
    }
    // An ECDSA DER signature varies in length (up to 72 bytes for P-256), so the buffer is cut to
    // the length actually written.
    sig.resize(int(len));
    return sig;
}

QByteArray signData(const QByteArray &pem, const QByteArray &data, QString *error)
{
    // Hashing here and signing the digest gives a SHA256withECDSA signature over the data, the
    // kind ecdsaVerify checks with EVP_DigestVerify.
    return signDigest(pem, QCryptographicHash::hash(data, QCryptographicHash::Sha256), error);
}

QByteArray cmsSign(const KeyPair &signer, const QByteArray &data, QString *error)
{
    Pkey key = readKey(signer.keyPem);
    Cert cert = readCert(signer.certPem);
    Bio in = memBio(data);
    // CMS_DETACHED leaves the data out, so whoever verifies must supply it. CMS_BINARY stops MIME
    // line-ending conversion. The signer's certificate is embedded, and cmsVerify takes it from
    // there.
    Cms cms(key && cert ? CMS_sign(cert.get(), key.get(), nullptr, in.get(), CMS_DETACHED | CMS_BINARY) : nullptr);
    if (!cms) {
        if (error)
            *error = lastError();
        return {};
    }
    Bio out(BIO_new(BIO_s_mem()));
    i2d_CMS_bio(out.get(), cms.get());
    return bioBytes(out.get());
}

Checked cmsVerify(const QByteArray &cmsDer, const QByteArray &data, const QByteArray &rootPem, const QDateTime &when)
{
    Checked c;
    Bio in = memBio(cmsDer);
    // Bytes that are not DER CMS give a reason carrying OpenSSL's error text.
    Cms cms(d2i_CMS_bio(in.get(), nullptr));
    if (!cms) {
        c.reason = QStringLiteral("签名不是CMS:") + lastError();
        return c;
    }
    // The content BIO supplies the detached data. No certificates are passed, so the signer's
    // certificate comes from inside the CMS.
    Bio content = memBio(data);
    // the signature itself first; the chain at the signing time after
    if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        c.reason = QStringLiteral("签名与原文不符:") + lastError();
        return c;
    }
    STACK_OF(X509) *signers = CMS_get0_signers(cms.get());
    // Exactly one signer is required; none or several both count as no signer certificate.
    if (!signers || sk_X509_num(signers) != 1) {
        // Only the stack is freed; the certificates in it belong to the CMS.
        sk_X509_free(signers);
        c.reason = QStringLiteral("签名中没有签名人证书");
        return c;
    }
    // the signed signing time, rather than the row's
    QDateTime at = when;
    // If there is not exactly one SignerInfo, or the signing time is absent or unreadable, `at`
    // stays `when`.
    STACK_OF(CMS_SignerInfo) *infos = CMS_get0_SignerInfos(cms.get());
    if (infos && sk_CMS_SignerInfo_num(infos) == 1) {
        CMS_SignerInfo *si = sk_CMS_SignerInfo_value(infos, 0);
        const int idx = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
        X509_ATTRIBUTE *attr = idx >= 0 ? CMS_signed_get_attr(si, idx) : nullptr;
        ASN1_TYPE *t = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
        struct tm tm = {};
        if (t && (t->type == V_ASN1_UTCTIME || t->type == V_ASN1_GENERALIZEDTIME)
            && ASN1_TIME_to_tm(reinterpret_cast<const ASN1_TIME *>(t->value.asn1_string), &tm) == 1)
            at = QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
    }
    // checkCert's result replaces c entirely. signedAt is set afterwards, even when the chain
    // fails, so the caller sees which time was used.
    c = checkCert(sk_X509_value(signers, 0), rootPem, at);
    c.signedAt = at;
    // The stack is freed only after its certificate has been used.
    sk_X509_free(signers);
    return c;
}

Checked ecdsaVerify(const QByteArray &signature, const QByteArray &data, const QByteArray &der, const QByteArray &rootPem,
                    const QDateTime &when)
{
    Checked c;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
    // Unlike cmsVerify, the certificate arrives separately, as DER.
    Cert cert(d2i_X509(nullptr, &p, long(der.size())));
    if (!cert) {
        c.reason = QStringLiteral("证书无法读取");
        return c;
    }
    MdCtx md(EVP_MD_CTX_new());
    // X509_get0_pubkey lends the key; it is freed together with the certificate.
    EVP_PKEY *pub = X509_get0_pubkey(cert.get());
    // EVP_DigestVerify hashes the data with SHA-256 itself, which pairs with signData and
    // signDigest over a SHA-256 digest.
    if (EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, pub) != 1
        || EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char *>(signature.constData()), size_t(signature.size()),
                            reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()))
               != 1) {
        // A failed verification leaves errors queued. Clearing them keeps a later lastError from
        // reporting them.
        ERR_clear_error();
        c.reason = QStringLiteral("签名与原文不符");
        return c;
    }
    // The chain is judged at the caller's `when`, since a plain ECDSA signature carries no time of
    // its own.
    return checkCert(cert.get(), rootPem, when);
}

}  // namespace pki
}  // namespace caservice
