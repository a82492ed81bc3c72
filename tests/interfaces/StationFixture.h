// The workstation on the fixture hospital with the real HisService.so and
// the peers: the dictionary switches of the interfaces set per test.
#pragma once

#include "InterfacesFixture.h"
#include "WorkstationFixture.h"

namespace iftest {

class StationTest : public wstest::WorkstationTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first because it creates env, which the peers and files below need.
        wstest::WorkstationTest::SetUp();
        peers = std::make_unique<hispeers::PeerThread>(env->hostDir());
        ASSERT_NE(peers->port(), 0);
        install();
        // Unlike PeersTest, Login.ini is not written here; the JK_TIMEOUT line goes into the base
        // fixture's extraLoginIni.
        extraLoginIni = "JK_TIMEOUT=1\r\n";
        platform();
    }
    void TearDown() override
    {
        // Waits at most two seconds for a running library call and ignores the result. The peers
        // are then stopped before the base teardown.
        waitUntil([] { return !mzpy::OutsideLibraryBusy(QStringLiteral("HisService.dll")); });
        peers.reset();
        wstest::WorkstationTest::TearDown();
    }
    QString host(const QString &name) const { return env->hostDir() + name; }
    void install(const QString &built = QStringLiteral("HisService.so"))
    {
        QFile::remove(host(QStringLiteral("HisService.so")));
        ASSERT_TRUE(QFile::copy(binDir() + QLatin1Char('/') + built, host(QStringLiteral("HisService.so"))));
    }
    // Writes the same short limits as PeersTest::platform, but with no extra lines.
    void platform(const QString &url = QString())
    {
        env->writeFile(QStringLiteral("standins/HisService.ini"),
                       (QStringLiteral("url=") + (url.isEmpty() ? peers->url(QStringLiteral("/his")) : url)
                        + QStringLiteral("\ntimeout_ms=400\nconnect_timeout_ms=300\n"))
                           .toUtf8());
    }
    void party(const QString &name, const QString &ini)
    {
        env->writeFile(QStringLiteral("standins/") + name + QStringLiteral(".ini"), ini.toUtf8());
    }
    // One dictionary value (replacing the rows of that code).
    void dict(const QString &category, const QString &code, const QString &value)
    {
        // The delete matches the code case-insensitively, so setting the same code twice leaves
        // exactly one row.
        env->exec(QStringLiteral("delete from BM_TYZD00 where ZDMC00='%1' and upper(BH0000)=upper('%2')").arg(category, code));
        env->exec(QStringLiteral("insert into BM_TYZD00(ZDMC00,BH0000,MC0000) values ('%1','%2','%3')").arg(category, code, value));
    }
    // Turns on the dispensing-machine switch and sets its departments (default "12,101") and
    // vendor code.
    void machineOn(const QString &vendor, const QString &departments = QStringLiteral("12,101"))
    {
        dict(QStringLiteral("取药队列字典"), QStringLiteral("DSFBYJK_MZ"), QStringLiteral("1"));
        dict(QStringLiteral("取药队列字典"), QStringLiteral("DSFBYJK_YFBMBH"), departments);
        dict(QStringLiteral("取药队列字典"), QStringLiteral("DSFBYJK_CJBM00"), vendor);
    }
    // Turns on the queue-calling interface, with departments defaulting to "0".
    void queueOn(const QString &vendor, const QString &departments = QStringLiteral("0"))
    {
        dict(QStringLiteral("排队叫号通用接口参数配置"), QStringLiteral("PDJHJK_SFQY"), QStringLiteral("1"));
        dict(QStringLiteral("排队叫号通用接口参数配置"), QStringLiteral("PDJHJK_YFBMBH"), departments);
        dict(QStringLiteral("排队叫号通用接口参数配置"), QStringLiteral("PDJHJK_CJBM"), vendor);
    }
    void pushOn() { dict(QStringLiteral("发药信息推送接口配置"), QStringLiteral("QY"), QStringLiteral("1")); }
    void writeOffOn(const QString &address)
    {
        // This switch is enabled with "Y", whereas machineOn and queueOn use "1".
        dict(QStringLiteral("药品核销接口配置"), QStringLiteral("SFQY"), QStringLiteral("Y"));
        dict(QStringLiteral("药品核销接口配置"), QStringLiteral("ServerAdder"), address);
    }
    QList<QJsonObject> calls(const QString &party) const
    {
        return jsonLines(host(QStringLiteral("standins/") + party + QStringLiteral(".calls.jsonl")));
    }
    // "eventid CFLSH0" of each recorded request of the platform's parties, in arrival order.
    QStringList platformEvents() const
    {
        QList<QJsonObject> all;
        // Merges the records of the four platform parties before ordering them.
        for (const char *p : {"machine", "queue", "info", "shared"})
            all += calls(QString::fromLatin1(p));
        // Records are ordered by the "order" field, and one without it counts as 0. std::sort is
        // not stable, so equal orders may swap.
        std::sort(all.begin(), all.end(), [](const QJsonObject &a, const QJsonObject &b) {
            return a.value(QStringLiteral("order")).toInt() < b.value(QStringLiteral("order")).toInt();
        });
        QStringList out;
        for (const QJsonObject &o : all) {
            QString serial;
            // If CFLSH0 appears more than once, the last pair wins; a missing pair leaves the
            // serial empty.
            for (const QJsonValue &p : o.value(QStringLiteral("pairs")).toArray())
                if (p.toArray().at(0).toString() == QLatin1String("CFLSH0"))
                    serial = p.toArray().at(1).toString();
            QString scene;
            for (const QJsonValue &p : o.value(QStringLiteral("pairs")).toArray())
                if (p.toArray().at(0).toString() == QLatin1String("JKCJBM"))
                    scene = p.toArray().at(1).toString();
            // simplified() collapses the gap left by an empty scene. Event "E1", no JKCJBM and
            // serial "…07" give "E1 07".
            out << (o.value(QStringLiteral("eventid")).toString() + QLatin1Char(' ') + scene + QLatin1Char(' ')
                    + serial.right(2))
                       .simplified();
        }
        return out;
    }
    QStringList logLines(const QString &folder) const
    {
        QStringList out;
        // Unlike PeersTest::logLines, the folder is relative to the host folder itself, which is
        // why undelivered passes "Log/…".
        QDirIterator it(host(folder), {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString &file : files) {
            QFile f(file);
            if (f.open(QIODevice::ReadOnly))
                out += mzpy::fromGbk(f.readAll()).split(QStringLiteral("\r\n"));
        }
        // Only the list's final empty entry is dropped, so blank entries between files remain.
        if (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        return out;
    }
    QStringList undelivered() const { return logLines(QStringLiteral("Log/接口未送达")); }

    // Owned here and reset in TearDown before the base fixture tears down env.
    std::unique_ptr<hispeers::PeerThread> peers;
};

}  // namespace iftest
