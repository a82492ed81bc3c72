// The decoction service's library (the real SendDecoction.so linked into the
// host folder) behind the print station: sent only from a decoction
// department and only for 代煎 prescriptions, with its arguments as the
// library receives them; its failures prompted or, on the unattended cycle,
// only logged.
#include "../printstation/PrintStationFixture.h"
#include "InterfacesFixture.h"

#include "interfaces/DecoctionSend.h"

namespace {

using namespace pstest;

const QByteArray kManual = "CKBH_PY_SXMS=3600\r\n";

class Decoction : public PrintStation {
protected:
    void linkDecoction()
    {
        const QString lib = qEnvironmentVariable("MZPY_BIN_DIR") + QStringLiteral("/SendDecoction.so");
        ASSERT_TRUE(QFile::link(lib, env->hostDir() + QStringLiteral("SendDecoction.so")));
    }
    QList<QJsonObject> records(const char *file) const
    {
        return iftest::jsonLines(env->hostDir() + QStringLiteral("standins/") + QLatin1String(file));
    }
};

TEST_F(Decoction, DepartmentAndCategory)
{
    struct Case {
        const char *name;
        const char *departments;
        bool decocted;
        bool sent;
    } cases[] = {
        {"decoction department, 代煎", "5,101", true, true},
        {"decoction department, not 代煎", "101", false, false},
        {"other department, 代煎", "5", true, false},
        {"other department, not 代煎", "5", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        linkReportLibrary();
        linkDecoction();
        host.sysParam(QStringLiteral("YF_QYJYSJKYF"), QString::fromLatin1(c.departments));
        if (c.decocted)
            env->exec(QStringLiteral("update YF_MZCF00 set PYLBBH='6' where CFLSH0='%1'").arg(serial(1)));
        mzpy::TfrmPY_PYDY00 *s = openStation(QStringLiteral("1"), kManual);
        ASSERT_TRUE(s);
        cycle(s);
        EXPECT_EQ(entryState(serial(1)), QStringLiteral("1"));
        const QList<QJsonObject> calls = records("SendDecoction.calls.jsonl");
        const QList<QJsonObject> outbox = records("SendDecoction.outbox.jsonl");
        if (!c.sent) {
            EXPECT_TRUE(calls.isEmpty());
            EXPECT_TRUE(outbox.isEmpty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1);
        const QJsonObject &call = calls.first();
        EXPECT_EQ(call.value(QStringLiteral("dept")).toString(), QStringLiteral("101"));
        EXPECT_EQ(call.value(QStringLiteral("serial")).toString(), serial(1));
        for (const char *k : {"a", "b", "c"})
            EXPECT_EQ(call.value(QLatin1String(k)).toString(), QStringLiteral("0")) << k;
        EXPECT_EQ(call.value(QStringLiteral("operator")).toInt(), mzpy::Session().operatorId);
        EXPECT_TRUE(call.value(QStringLiteral("db")).toBool());
        // the library read the prescription through the handle
        EXPECT_EQ(call.value(QStringLiteral("category")).toString(), QStringLiteral("代煎"));
        ASSERT_EQ(outbox.size(), 1);
        EXPECT_EQ(outbox.first().value(QStringLiteral("serial")).toString(), serial(1));
        EXPECT_TRUE(prompts->entries.isEmpty());
    }
}

// Called directly as an attended command would: each failure is one prompt
// and one undelivered line; a second send of one serial makes no second order.
TEST_F(Decoction, FailuresAndShortStrings)
{
    env->exec(QStringLiteral("update YF_MZCF00 set PYLBBH='6' where CFLSH0='%1'").arg(serial(1)));
    const QString sn = serial(1);
    // an open form attaches the connection the library reads through
    ASSERT_TRUE(openStation(QStringLiteral("1"), kManual));

    EXPECT_FALSE(mzpy::CallDecoctSendByCF(QStringLiteral("101"), sn, QStringLiteral("0"), QStringLiteral("0"),
                                          QStringLiteral("0")));
    ASSERT_EQ(prompts->entries.size(), 1);
    EXPECT_EQ(prompts->entries.first().text, QStringLiteral("无法载入文件SendDecoction.dll"));
    EXPECT_TRUE(prompts->entries.first().detail.contains(QStringLiteral("缺少文件SendDecoction.dll,请与系统管理员联系.")));

    linkDecoction();
    env->writeFile(QStringLiteral("standins/SendDecoction.ini"), "mode=error\n");
    EXPECT_FALSE(mzpy::CallDecoctSendByCF(QStringLiteral("101"), sn, QStringLiteral("0"), QStringLiteral("0"),
                                          QStringLiteral("0")));
    ASSERT_EQ(prompts->entries.size(), 2);
    EXPECT_EQ(prompts->entries.last().text, QStringLiteral("调用代煎查询DecoctSendByCF失败!"));
    EXPECT_EQ(interfaceLog(QStringLiteral("接口未送达")).count(QStringLiteral("101,%1,0,0,0").arg(sn)), 2);

    env->writeFile(QStringLiteral("standins/SendDecoction.ini"), "mode=ok\n");
    EXPECT_TRUE(mzpy::CallDecoctSendByCF(QStringLiteral("101"), sn, QStringLiteral("0"), QStringLiteral("0"),
                                         QStringLiteral("0")));
    EXPECT_TRUE(mzpy::CallDecoctSendByCF(QStringLiteral("101"), sn, QStringLiteral("0"), QStringLiteral("0"),
                                         QStringLiteral("0")));
    EXPECT_EQ(records("SendDecoction.outbox.jsonl").size(), 1);
    EXPECT_EQ(records("SendDecoction.calls.jsonl").last().value(QStringLiteral("outcome")).toString(),
              QStringLiteral("already sent"));

    // a text longer than a short string holds is cut at 255 bytes
    EXPECT_TRUE(mzpy::CallDecoctSendByCF(QStringLiteral("101"), QString(300, QLatin1Char('9')), QStringLiteral("0"),
                                         QStringLiteral("0"), QStringLiteral("0")));
    const QJsonObject last = records("SendDecoction.calls.jsonl").last();
    EXPECT_EQ(last.value(QStringLiteral("serialLength")).toInt(), 255);
    EXPECT_EQ(last.value(QStringLiteral("serial")).toString(), QString(255, QLatin1Char('9')));
    EXPECT_EQ(prompts->entries.size(), 2);
}

}  // namespace
