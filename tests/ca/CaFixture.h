// The CA interfaces on the fixture hospital: the CA stand-in libraries
// copied into the test's host folder, the CA service on a thread of its own
// with an account for every pharmacist (PIN 123456), its addresses in the
// database, and the module's CA state back at its load state.
#pragma once

#include "PeerServer.h"

#include "../printstation/PrintStationFixture.h"

#include "CaService.h"
#include "ca/CaCommon.h"
#include "ca/TgtCAManager.h"

#include <QDirIterator>
#include <cctype>
#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTextStream>

namespace catest {

using wstest::serial;

class CaTest : public pstest::PrintStation {
protected:
    void SetUp() override
    {
        pstest::PrintStation::SetUp();
        mzpy::ResetCaCommonState();
        mzpy::ResetCaManagerState();
        for (const char *lib : {"HISCommon.so", "HIS_NDCAJK.so", "hisybdzcf.so"})
            install(QString::fromLatin1(lib));
        stateDir = env->hostDir() + QStringLiteral("standins/ca-service.state");
        QString text;
        QTextStream out(&text);
        ASSERT_EQ(caservice::enrol(stateDir, env->dbPath(), out), 0) << text.toStdString();
        service = std::make_unique<caservice::CaServiceThread>(env->hostDir(), stateDir);
        ASSERT_NE(service->port(), 0) << service->error().toStdString();
        wzt(QStringLiteral("URL"), service->url(QStringLiteral("/wzt")));
        wzt(QStringLiteral("TIMEOUT_MS"), QStringLiteral("2000"));
        caDict(QStringLiteral("CA_URL"), service->url(QStringLiteral("/ca")));
    }
    void TearDown() override
    {
        service.reset();
        mzpy::ResetCaCommonState();
        mzpy::ResetCaManagerState();
        pstest::PrintStation::TearDown();
    }
    void install(const QString &lib, const QString &from = QString())
    {
        const QString src = qEnvironmentVariable("MZPY_BIN_DIR") + QLatin1Char('/') + (from.isEmpty() ? lib : from);
        QFile::remove(env->hostDir() + lib);
        ASSERT_TRUE(QFile::copy(src, env->hostDir() + lib)) << src.toStdString();
    }
    void dictValue(const QString &category, const QString &code, const QString &value)
    {
        env->exec(QStringLiteral("delete from BM_TYZD00 where ZDMC00='%1' and upper(BH0000)=upper('%2')").arg(category, code));
        env->exec(QStringLiteral("insert into BM_TYZD00(ZDMC00,BH0000,MC0000) values ('%1','%2','%3')").arg(category, code, value));
    }
    void wzt(const QString &code, const QString &value) { dictValue(QStringLiteral("网证通CA接口配置"), code, value); }
    void caDict(const QString &code, const QString &value) { dictValue(QStringLiteral("CA认证接口配置"), code, value); }
    void serviceIni(const QByteArray &ini) { env->writeFile(QStringLiteral("standins/ca-service.ini"), ini); }
    // Starts the module on a light form, so the CA calls have a session.
    void startModule()
    {
        env->writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\nCKBH_PY=1\r\nCKBH_FY=3\r\n");
        ShowDLLNormalForm(qApp, &page, env->db(), "ACT_PY_ZYDJDJ", "", host.params());
        mzpy::LoadWorkstationConfig();
    }
    // A control request to the service (the phone, the authority's desk),
    // made from a worker so the service thread answers meanwhile.
    QJsonObject control(const QString &path, const QJsonObject &body)
    {
        QNetworkAccessManager nam;
        QNetworkRequest req{QUrl(service->url(path))};
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        QNetworkReply *reply = nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        delete reply;
        return answer;
    }
    void account(const QString &card, const QString &action)
    {
        EXPECT_EQ(control(QStringLiteral("/control/account"), {{QStringLiteral("cardNo"), card}, {QStringLiteral("action"), action}})
                      .value(QStringLiteral("code"))
                      .toInt(-1),
                  0);
    }
    // `ca-service verify` over the database: its lines, and the exit code.
    int verify(QStringList *lines)
    {
        QString text;
        QTextStream out(&text);
        const int rc = caservice::verify(stateDir, env->dbPath(), out);
        out.flush();
        *lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return rc;
    }
    QStringList scenes()
    {
        return env->scalar(QStringLiteral("select group_concat(SCCJ00, ',') from (select SCCJ00 from JK_WZTJK0 order by SID000)"))
            .split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    QList<QJsonObject> records(const QString &name)
    {
        QList<QJsonObject> out;
        QFile f(env->hostDir() + QStringLiteral("standins/") + name + QStringLiteral(".calls.jsonl"));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    out << QJsonDocument::fromJson(line).object();
        return out;
    }
    QString lastPrompt() const { return prompts->entries.isEmpty() ? QString() : prompts->entries.last().text; }
    QStringList promptTexts() const
    {
        QStringList out;
        for (const auto &e : prompts->entries)
            out << e.text;
        return out;
    }
    // Every file under the host folder that holds one of the byte strings.
    QStringList filesHolding(const QList<QByteArray> &needles)
    {
        QStringList out;
        QDirIterator it(env->hostDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = f.readAll();
            // a whole word only: "123456" inside a phone number is not the PIN
            auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='; };
            for (const QByteArray &n : needles) {
                for (qsizetype at = bytes.indexOf(n); at >= 0; at = bytes.indexOf(n, at + 1)) {
                    const bool before = at > 0 && word(bytes[at - 1]);
                    const bool after = at + n.size() < bytes.size() && word(bytes[at + n.size()]);
                    if (!before && !after) {
                        out << path + QStringLiteral(" holds ") + QString::fromLatin1(n) + QStringLiteral(" at ")
                                   + QString::number(at) + QStringLiteral(": ")
                                   + QString::fromLatin1(bytes.mid(qMax<qsizetype>(0, at - 40), 100).toPercentEncoding());
                        break;
                    }
                }
            }
        }
        return out;
    }

    QString stateDir;
    std::unique_ptr<caservice::CaServiceThread> service;
};

// The platform road besides: HisService.so in the host folder, posting to
// hispeers on a thread of the test, which relays to the CA service.
class CaManagerTest : public CaTest {
protected:
    void SetUp() override
    {
        CaTest::SetUp();
        peers = std::make_unique<hispeers::PeerThread>(env->hostDir());
        ASSERT_NE(peers->port(), 0);
        install(QStringLiteral("HisService.so"));
        env->writeFile(QStringLiteral("standins/HisService.ini"),
                       (QStringLiteral("url=") + peers->url(QStringLiteral("/his")) + QStringLiteral("\ntimeout_ms=9000\n")).toUtf8());
        env->writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\nCKBH_PY=1\r\nCKBH_FY=3\r\nJK_TIMEOUT=12\r\n");
        caDict(QStringLiteral("CA_CJBM"), QStringLiteral("YWX"));
        caDict(QStringLiteral("CA_clientId"), QStringLiteral("demo-client"));
        caDict(QStringLiteral("CA_clientSecret"), QStringLiteral("demo-secret"));
        serviceIni("auto_scan_s=1\nauto_grant=1\n");
    }
    void TearDown() override
    {
        peers.reset();
        CaTest::TearDown();
    }
    // Requests the service received on its platform road, as "vendor/scene".
    QStringList platformRequests()
    {
        QStringList out;
        for (const QJsonObject &o : records(QStringLiteral("ca-service"))) {
            const QString path = o.value(QStringLiteral("path")).toString();
            if (o.value(QStringLiteral("event")).toString() != QLatin1String("return") && path.startsWith(QLatin1String("/ca/")))
                out << path.mid(4).section(QLatin1Char('?'), 0, 0);
        }
        return out;
    }
    // Runs the QR dialog's timers until it closes (the service scans it).
    std::unique_ptr<hispeers::PeerThread> peers;
};

}  // namespace catest
