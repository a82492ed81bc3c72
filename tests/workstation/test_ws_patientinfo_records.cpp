// The record viewer: the address each YJ_Medicalinfo setting builds and how
// it is shown (host browser page, embedded browser, the system's handler),
// the sign-on token, the hints, and the order of the embedded browser's
// messages around its hint.
#include "WorkstationFixture.h"

#include "MessageSink.h"
#include "common/RecordViewer.h"

#include <QDesktopServices>
#include <QUrl>

using namespace wstest;

namespace {

// Opens addresses of the scheme "http" instead of the system.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every address the handler was given, as full strings in call order; the settings table
    // clears it after start and compares it joined with commas.
    QStringList opened;
public slots:
    // QDesktopServices calls this slot by the name "open" given to setUrlHandler. Only "http" is
    // routed here, so the "https" case of the table never adds to it.
    void open(const QUrl &url) { opened << url.toString(); }
};

// Records, for each hint, how many host messages had been sent before it.
class OrderedPrompts : public mzpy::RecordingPromptService {
public:
    // Set by start only when the host has a main window; while null the hint records -1 in
    // messagesBeforeHint.
    MessageSink *sink = nullptr;
    // The embedded-browser case expects {1}: the close message went out before the hint, while the
    // open and caption messages come after it.
    QList<int> messagesBeforeHint;
    // Records first, then forwards, so the base class still keeps the text, milliseconds and
    // showOk in its entries for the tests to read.
    void timedHint(const QString &text, int milliseconds, bool showOk) override
    {
        messagesBeforeHint << (sink ? int(sink->messages.size()) : -1);
        RecordingPromptService::timedHint(text, milliseconds, showOk);
    }
};

// Each case gets a new OrderedPrompts as the prompt service, a handler that catches "http"
// addresses, and a host record built by start, so nothing carries over between the cases of a
// table.
class RecordViewer : public WorkstationTest {
protected:
    void SetUp() override
    {
        WorkstationTest::SetUp();
        ordered = std::make_shared<OrderedPrompts>();
        // Installs the new service so that each case's hints land in ordered and not in a service
        // from an earlier case.
        mzpy::setPromptService(ordered);
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    }
    // Removes the "http" handler and drops the sink before the base fixture tears down; the host
    // record is released only after that.
    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        sink.reset();
        WorkstationTest::TearDown();
        params.reset();
    }
    // Starts the module with the setting; withHost: the host has a main window.
    void start(const QString &setting, bool withHost = true)
    {
        // a host record of its own: the fixture's keeps what earlier cases added
        params = std::make_unique<HostParamsBuilder>();
        // Operator code K1001 and department 101 are the values that reappear as
        // staff=K1001&dept=101 in the expected patient-view addresses.
        params->operatorInfo(1001, QStringLiteral("K1001"), QStringLiteral("张明"))
            .department(101, QStringLiteral("门诊西药房"))
            .machine(QStringLiteral("PC1"))
            .sysParam(QStringLiteral("YJ_Medicalinfo"), setting);
        // Login.ini is written with an empty [MZPY] section before the module is started.
        env->writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\n");
        ShowDLLNormalForm(qApp, &page, env->db(), "ACT_PY_ZYDJDJ", "", params->params());
        // The sink is created only after the module is shown. With withHost false it stays null,
        // so messages() returns an empty list.
        if (withHost) {
            sink = std::make_unique<MessageSink>();
            ordered->sink = sink.get();
        }
    }
    QStringList messages() const { return sink ? sink->messages : QStringList(); }
    std::shared_ptr<OrderedPrompts> ordered;
    std::unique_ptr<MessageSink> sink;
    std::unique_ptr<HostParamsBuilder> params;
    UrlCatcher catcher;
};


TEST_F(RecordViewer, SettingsTable)
{
    struct Case {
        const char *name;
        const char *setting;
        // Case "4: patient 0 does nothing" passes 0 here and expects no message, address or hint
        // at all.
        qint64 patient;
        // First argument of ViewMedicalRecord. With setting "K", flag "0" opens the outpatient
        // record, while an empty flag leads to nothing.
        const char *flag;
        const char *messages;  // joined with " ; "
        const char *opened;    // by the system's handler
        // The hint texts joined by commas; an empty string means no hint was shown.
        const char *hint;
    } cases[] = {
        {"not set up", "N", 100004, "", "", "", "还未开通查看病历功能"},
        {"K, outpatient record of kind 2", "K", 100004, "0", "", "http://emr.local/clini/100004?sysCode=S01", ""},
        {"K without the flag", "K", 100004, "", "", "", ""},
        {"1: host browser page", "http://p.local/360|1", 100004, "",
         "OPENCHROMEBROWSER@http://p.local/360?patient_index_id=100004&patient_index_type=id&staff=K1001&dept=101&sys=his,360患者视图",
         "", ""},
        {"2: embedded browser", "http://p.local/360|2", 100004, "",
         "CLOSEDLLACTIVEFORM@DLL_MZPY_KTRB.so,None,ACT_GGMK_WEBBROWSER ; "
         "OPENDLLFORMBYACTION@ACT_GGMK_WEBBROWSER,<URLSTR>http://p.local/360?patient_index_id=100004&patient_index_type=id&staff=K1001&dept=101&sys=his</URLSTR> ; "
         "CHANGEACTIVEPAGECAPTION@DLL_MZPY_KTRB.so,None,ACT_GGMK_WEBBROWSER,360患者视图",
         "", "将跳转到内嵌谷歌浏览器页签显示"},
        {"3: the system", "http://p.local/360|3", 100004, "", "",
         "http://p.local/360?patient_index_id=100004&patient_index_type=id&staff=K1001&dept=101&sys=his", ""},
        {"4: token of the setting", "http://p.local/sso|4|T123", 100004, "",
         "OPENCHROMEBROWSER@http://p.local/sso?token=T123&readDomainId=D1&identifyId=110101197001010044,360患者视图", "", ""},
        {"4: patient 0 does nothing", "http://p.local/sso|4|T123", 0, "", "", "", ""},
        {"5: clinical record in the embedded browser", "http://p.local|5", 100004, "",
         "CLOSEDLLACTIVEFORM@DLL_MZPY_KTRB.so,None,ACT_GGMK_WEBBROWSER ; "
         "OPENDLLFORMBYACTION@ACT_GGMK_WEBBROWSER,<URLSTR>http://p.local/clini/100004?sysCode=S01</URLSTR> ; "
         "CHANGEACTIVEPAGECAPTION@DLL_MZPY_KTRB.so,None,ACT_GGMK_WEBBROWSER,360患者视图",
         "", "将跳转到内嵌谷歌浏览器页签显示"},
        {"other mode: base and patient", "http://p.local/emr/|9", 100004, "", "", "http://p.local/emr/100004", ""},
        {"system refuses", "https://p.local/emr/|9", 100004, "", "", "", "查看病历有误"},
        {"empty base", "|1", 100004, "", "", "", "还未开通查看病历功能"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case tears down and sets up again, and the first pass also discards the state from
        // gtest's own SetUp.
        TearDown();
        SetUp();
        env->exec(QStringLiteral("update BM_TYZD00 set MC0000='2' where BH0000='MZDZBL_CJ'"));
        env->exec(QStringLiteral("update BM_TYZD00 set MC0000='http://emr.local ' where BH0000='MZDZBL_URL'"));
        // R_TDY_YID supplies readDomainId=D1, and BRZJBH on the next line supplies the identifyId
        // in the token addresses.
        env->exec(QStringLiteral("update BM_TYZD00 set MC0000='D1' where BH0000='R_TDY_YID'"));
        env->exec(QStringLiteral("update BM_BRXXB0 set BRZJBH='110101197001010044' where BRID00=100004"));
        start(QString::fromUtf8(c.setting));
        // Cleared after start, so only the addresses opened by ViewMedicalRecord are compared.
        catcher.opened.clear();
        mzpy::ViewMedicalRecord(QString::fromLatin1(c.flag), c.patient);
        EXPECT_EQ(messages().join(QStringLiteral(" ; ")).toStdString(), std::string(c.messages));
        EXPECT_EQ(catcher.opened.join(QLatin1Char(',')).toStdString(), std::string(c.opened));
        EXPECT_EQ(ordered->texts().join(QLatin1Char(',')).toStdString(), std::string(c.hint));
    }
}

TEST_F(RecordViewer, TheEmbeddedBrowsersHintComesAfterTheCloseForThreeHundredMilliseconds)
{
    start(QStringLiteral("http://p.local/360|2"));
    mzpy::ViewMedicalRecord(QString(), 100004);
    // Exactly one hint, lasting 300 ms and without an OK button, while the host receives three
    // messages in all.
    ASSERT_EQ(ordered->entries.size(), 1);
    EXPECT_EQ(ordered->entries.first().milliseconds, 300);
    EXPECT_FALSE(ordered->entries.first().showOk);
    EXPECT_EQ(ordered->messagesBeforeHint, QList<int>({1}));
    EXPECT_EQ(sink->messages.size(), 3);
}

TEST_F(RecordViewer, SignOnTokenFromLocalSetOrZero)
{
    struct Case {
        const char *name;
        const char *localSet;  // null: no file
        const char *token;
    } cases[] = {
        {"no LocalSet.ini", nullptr, "0"},
        {"no key", "[LocalConfig]\r\nOTHER=1\r\n", "0"},
        {"key", "[LocalConfig]\r\nTDYSSO_TOKEN=ABC\r\n", "ABC"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.localSet)
            env->writeFile(QStringLiteral("LocalSet.ini"), c.localSet);
        // The patient's BRZJBH is set to X1 here; it is expected back as identifyId=X1.
        env->exec(QStringLiteral("update BM_BRXXB0 set BRZJBH='X1' where BRID00=100004"));
        // the reading domain of the system: a blank entry reads as empty
        start(QStringLiteral("http://p.local/sso|4"));
        mzpy::ViewMedicalRecord(QString(), 100004);
        EXPECT_EQ(messages().join(QLatin1Char(';')).toStdString(),
                  QStringLiteral("OPENCHROMEBROWSER@http://p.local/sso?token=%1&readDomainId=&identifyId=X1,360患者视图")
                      .arg(QLatin1String(c.token))
                      .toStdString());
    }
}

TEST_F(RecordViewer, WithoutAHostWindowTheBrowserRequestsAreDropped)
{
    // withHost is false, so there is no sink and ordered->sink stays null. The test expects no
    // hint even for mode 1.
    start(QStringLiteral("http://p.local/360|1"), false);
    mzpy::ViewMedicalRecord(QString(), 100004);
    EXPECT_TRUE(ordered->entries.isEmpty());
    // TagElement wraps the text as it is: "a&b<c" keeps its & and < inside the tags.
    EXPECT_EQ(mzpy::TagElement(QStringLiteral("URLSTR"), QStringLiteral("a&b<c")), QStringLiteral("<URLSTR>a&b<c</URLSTR>"));
}

}  // namespace

#include "test_ws_patientinfo_records.moc"
