// The CA service stand-in: a certificate authority with its accounts, the
// 网证通 JSON interface (/wzt/...), the platform vendors' tag interface
// (/ca/<vendor>/<scene>) and the control paths that play the pharmacist's
// phone and the authority's desk (/control/...). See docs/ARCHITECTURE.md,
// "CA service", for every request and answer.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QTextStream>
#include <memory>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;

namespace caservice {

// The state folder of a host folder: DIR/standins/ca-service.state
QString defaultStateDir(const QString &hostDir);

struct Account {
    QString cardNo, staffId, name, openId, idCardNo, phone, certId;
    QByteArray salt, pinHash;
    int iterations = 0;
    int tries = 5;  // PIN tries left; 0 = locked
    QDateTime revokedAt, expiredAt;  // invalid = not
    QJsonObject toJson() const;
    static Account fromJson(const QJsonObject &o);
};

// Root, accounts and their keys in a folder; every change is saved at once.
class CaState {
public:
    explicit CaState(const QString &dir);
    bool load(QString *error);  // makes the root when the folder has none
    bool save(QString *error = nullptr) const;
    QString dir() const { return m_dir; }
    QByteArray rootCertPem() const { return m_rootCert; }
    QByteArray rootKeyPem() const { return m_rootKey; }
    Account *byCard(const QString &cardNo);
    Account *byCertId(const QString &certId);
    Account *byOpenId(const QString &openId);
    Account *byIdCard(const QString &idCardNo);
    QList<Account> accounts() const { return m_accounts; }
    // A new account with key and certificate (370 days) and the PIN.
    bool add(Account account, const QByteArray &pin, QString *error);
    QByteArray keyPem(const QString &cardNo) const;
    QByteArray certPem(const QString &cardNo) const;

private:
    QString m_dir;
    QByteArray m_rootKey, m_rootCert;
    QList<Account> m_accounts;
};

class CaService {
public:
    CaService(const QString &hostDir, const QString &stateDir);
    ~CaService();
    bool start(QString *error);  // loads the state
    quint16 listen(quint16 port);  // 127.0.0.1; 0 = any free port; 0 back on failure

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The service on a thread of its own (tests: the module's calls block the
// thread that makes them).
class CaServiceThread {
public:
    explicit CaServiceThread(const QString &hostDir, const QString &stateDir = QString());
    ~CaServiceThread();
    quint16 port() const { return m_port; }
    QString url(const QString &path = QString()) const;
    QString error() const { return m_error; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    quint16 m_port = 0;
    QString m_error;
};

// An account with the test PIN for every active pharmacist of the
// database; accounts already there are kept. Returns the exit code.
int enrol(const QString &stateDir, const QString &dbFile, QTextStream &out);
// Checks every signature row of JK_WZTJK0; a line per row; 1 when any fails.
int verify(const QString &stateDir, const QString &dbFile, QTextStream &out);

extern const char *const kTestPin;  // "123456"

}  // namespace caservice
