// Patient information at the workstation: the allergy history by each
// setting, the vital signs, the boxes a row click fills, every branch of
// 诊疗记录, the rational-drug-use finding, the unissued-prescription notice
// and the pending-prescription reminders.
#include "WorkstationFixture.h"

#include "MessageSink.h"
#include "workstation/WorkstationInterfaces.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QTest>
#include <QUrl>

using namespace wstest;

namespace {

// Records every "http" address given to the system's handler, in order, instead of opening it.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public slots:
    void open(const QUrl &url) { opened << url.toString(); }
};

// Unlike RecordViewer, this fixture registers the URL handler in start, after the module has been
// shown.
class PatientInfo : public WorkstationTest {
protected:
    // Removes the handler and drops the sink before the base fixture tears down; the host record
    // is released only after that.
    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        sink.reset();
        WorkstationTest::TearDown();
        params.reset();
    }
    // Starts the module with these system parameters (a host record of its own).
    void start(const QList<std::pair<const char *, const char *>> &settings)
    {
        params = std::make_unique<HostParamsBuilder>();
        params->operatorInfo(1001, QStringLiteral("K1001"), QStringLiteral("张明"))
            .department(101, QStringLiteral("门诊西药房"))
            .machine(QStringLiteral("PC1"));
        for (const auto &s : settings)
            params->sysParam(QString::fromLatin1(s.first), QString::fromUtf8(s.second));
        env->writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\n");
        ShowDLLNormalForm(qApp, &page, env->db(), "ACT_PY_ZYDJDJ", "", params->params());
        // A new sink and a new handler registration on every start; the handler's list is not
        // cleared here.
        sink = std::make_unique<MessageSink>();
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &urls, "open");
    }
    std::unique_ptr<HostParamsBuilder> params;
    std::unique_ptr<MessageSink> sink;
    UrlSink urls;
};

// Setting MZPY_YFMZBRGMSQZ: "1" gives a text containing "药物过敏史:". "0" gives the stored history, or
// an empty text for a patient who has none. "2" gives "无过敏史" when the stored history is "-" or
// missing, and otherwise the stored text.
TEST_F(PatientInfo, AllergyHistoryBySetting)
{
    struct Case {
        const char *setting;
        const char *before;  // SQL, or null
        const char *patient, *registration;
        // An empty string means the returned text must be empty.
        const char *contains;
    } cases[] = {
        {"1", nullptr, "100005", "300005", "药物过敏史:"},
        {"0", nullptr, "100005", "300005", "青霉素过敏"},
        {"0", nullptr, "100001", "300001", ""},
        {"2", "update YS_MZBLWS set GMS000='-' where GHH000='300005'", "100005", "300005", "无过敏史"},
        {"2", nullptr, "100001", "300001", "无过敏史"},
        {"2", nullptr, "100005", "300005", "青霉素过敏"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + c.patient);
        TearDown();
        SetUp();
        if (c.before)
            env->exec(QString::fromUtf8(c.before));
        start({{"MZPY_YFMZBRGMSQZ", c.setting}});
        const QString text = mzpy::wsif::AllergyHistory(QString::fromLatin1(c.patient), QString::fromLatin1(c.registration));
        // Tests the first character, so "" takes the isEmpty branch.
        if (*c.contains)
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.contains))) << text.toStdString();
        else
            EXPECT_TRUE(text.isEmpty()) << text.toStdString();
    }
    EXPECT_TRUE(prompts->entries.isEmpty());
}

TEST_F(PatientInfo, RowClickFillsBothBoxesOnOneLineWithTheWholeTextAsHint)
{
    env->exec(QStringLiteral("delete from YS_BRTZXX"));
    // One vital-sign row, with temperature 36.5 and pulse 72, for the registration of the serial-5
    // prescription; the earlier rows were deleted just above.
    env->exec(QStringLiteral("insert into YS_BRTZXX(GHID00,TW0000,MB0000,CLRQSJ) select GHID00,'36.5','72','2025-03-05 08:00:00' "
                             "from YF_MZCF00 where CFLSH0='%1'").arg(serial(5)));
    // 5 + 2 + 300 = 307 characters, including a CR LF pair, which is longer than the 200 the box
    // is expected to hold.
    const QString longText = QStringLiteral("青霉素过敏\r\n") + QString(300, QChar(0x7532));
    // Update first, then insert only if no row exists for 300004, so the long history is stored
    // whether or not the fixture data already had that row.
    env->exec(QStringLiteral("update YS_MZBLWS set GMS000='%1' where GHH000='300004'").arg(longText));
    env->exec(QStringLiteral("insert into YS_MZBLWS(GHH000,GHID00,GMS000) select '300004',300004,'%1' where not exists "
                             "(select 1 from YS_MZBLWS where GHH000='300004')").arg(longText));
    mzpy::TfrmPY_MZPYXT *w = open();
    ASSERT_TRUE(w);
    const int row = rowOf(w->mdlDP, 5);
    ASSERT_GE(row, 0);
    // Clicks the centre of column 1 in the row of serial 5.
    const QRect rect = w->grdDP->visualRect(w->mdlDP->index(row, 1));
    QTest::mouseClick(w->grdDP->viewport(), Qt::LeftButton, {}, rect.center());
    // The box shows the first 200 characters with the line break taken out, while the tooltip
    // keeps all 307.
    EXPECT_EQ(w->edtGMS->text().size(), 200);
    EXPECT_FALSE(w->edtGMS->text().contains(QLatin1Char('\n')));
    EXPECT_EQ(w->edtGMS->toolTip(), longText);
    EXPECT_TRUE(w->edtTZXX->text().contains(QStringLiteral("体温:36.5℃"))) << w->edtTZXX->text().toStdString();
    // a double click shows the whole text
    QTest::mouseDClick(w->edtGMS, Qt::LeftButton);
    // The double click raises exactly one prompt, and its text is the whole untruncated history.
    ASSERT_EQ(prompts->entries.size(), 1);
    EXPECT_EQ(prompts->entries.first().text, longText);
}

TEST_F(PatientInfo, ClinicalRecordBranches)
{
    struct Case {
        const char *name;
        const char *kind;       // dictionary MZDZBL_CJ
        QList<std::pair<const char *, const char *>> settings;
        const char *patient;
        // Expected host messages, addresses given to the system's handler and prompt texts, each
        // joined with ';'.
        const char *message, *opened, *prompt;
    } cases[] = {
        {"record of kind 2", "2", {{"YJ_Medicalinfo", "K"}}, "100004", "", "http://emr.local/clini/100004?sysCode=S01", ""},
        {"nothing configured", "0", {}, "100004", "", "", "诊疗记录信息未配置正确"},
        {"overview by token", "0", {{"YJ_Medicalinfo", "http://p.local/sso|4|T1"}}, "100004",
         "OPENCHROMEBROWSER@http://p.local/sso?token=T1&readDomainId=&identifyId=320102197210080004,360患者视图", "", ""},
        {"service address with the id", "0", {{"SQSF_ZLJLDZ", "http://z.local/zljl?id="}, {"YF_ZYBYSFSXZLJL", "Y,0"}},
         "100004", "", "http://z.local/zljl?id=100004", ""},
        {"service page in the host", "0", {{"SQSF_ZLJLDZ", "http://z.local/zljl"}, {"YF_ZYBYSFSXZLJL", "Y,1"}}, "100004",
         "OPENCHROMEBROWSER@http://z.local/zljl?patient_index_id=100004&patient_index_type=id&staff=K1001&dept=101&sys=his",
         "", ""},
        {"no patient shown", "0", {{"SQSF_ZLJLDZ", "http://z.local/zljl"}}, "", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The dictionary kind changes per case: "2" selects the kind-2 record, and "0" lets the
        // other settings decide.
        env->exec(QStringLiteral("update BM_TYZD00 set MC0000='%1' where BH0000='MZDZBL_CJ'").arg(QLatin1String(c.kind)));
        env->exec(QStringLiteral("update BM_TYZD00 set MC0000='http://emr.local' where BH0000='MZDZBL_URL'"));
        start(c.settings);
        // Cleared after start, so only the addresses opened by ClinicalRecord count.
        urls.opened.clear();
        mzpy::wsif::ClinicalRecord(QString::fromLatin1(c.patient));
        EXPECT_EQ(sink->messages.join(QLatin1Char(';')).toStdString(), std::string(c.message));
        EXPECT_EQ(urls.opened.join(QLatin1Char(';')).toStdString(), std::string(c.opened));
        EXPECT_EQ(prompts->texts().join(QLatin1Char(';')).toStdString(), std::string(c.prompt));
    }
}

TEST_F(PatientInfo, DrugUseFindingOfALine)
{
    start({});
    // An empty finding raises no prompt. A non-empty one names the serial, here serial(5) =
    // 1000000000000005, together with the finding.
    mzpy::wsif::DrugUseFinding(serial(5), QString());
    EXPECT_TRUE(prompts->entries.isEmpty());
    mzpy::wsif::DrugUseFinding(serial(5), QStringLiteral("剂量过大"));
    EXPECT_EQ(prompts->texts(), QStringList({QStringLiteral("处方【1000000000000005】,合理用药错误信息【剂量过大】")}));
}

TEST_F(PatientInfo, UnissuedNoticeNamesEachPharmacyWithItsCount)
{
    // N0 and N1 go to department 101 and N2 to 102, all charged and with state '1'.
    for (int i = 0; i < 3; ++i)
        env->exec(QStringLiteral("insert into YF_MZCF00(CFLSH0,BRID00,YFBMBH,JZRQ00,CFZT00,CFZJE0) values('N%1',199001,%2,'20250305','1',10)")
                      .arg(i)
                      .arg(i == 2 ? 102 : 101));
    // refunded: not counted
    env->exec(QStringLiteral("insert into YF_MZCF00(CFLSH0,BRID00,YFBMBH,JZRQ00,CFZT00,CFZJE0) values('N9',199001,102,'20250305','1',10)"));
    // A negative charge whose BCCFH0 points at N9 cancels N9, so department 102 counts 1 (N2) and
    // 101 counts 2, giving "门诊中药房:1张处方,门诊西药房:2张处方".
    env->exec(QStringLiteral("insert into YF_MZCF00(CFLSH0,BRID00,YFBMBH,JZRQ00,CFZT00,CFZJE0,BCCFH0) values('N9R',199001,102,'20250305','1',-10,'N9')"));
    start({});
    EXPECT_EQ(mzpy::wsif::UnissuedNotice(QStringLiteral("199001")),
              QStringLiteral("门诊中药房:1张处方,门诊西药房:2张处方, 已记账未发药！请手工补发药！"));
    // A patient with no such prescriptions gets an empty string.
    EXPECT_EQ(mzpy::wsif::UnissuedNotice(QStringLiteral("199002")), QString());
}

class Reminders : public PatientInfo {
protected:
    void SetUp() override
    {
        PatientInfo::SetUp();
        // patient 199001: a queue entry of today not issued, a prescription
        // charged yesterday and never received, an unreviewed circulation one
        env->exec(QStringLiteral("insert into YF_MZCF00(CFLSH0,BRID00,YFBMBH,JZRQ00,SRRQ00,CFZT00,CFZJE0,SFKSLY) "
                                 "values('R1',199001,101,'20250305','20250305','1',10,'N')"));
        env->exec(QStringLiteral("insert into YF_CFDL00(CFLSH0,BRID00,YFBMBH,FYCKBH,PHRQ00,ZT0000,FYDLXH,CFDGS0) "
                                 "values('R1',199001,101,3,'20250305','1',9,'1')"));
        // R2: charged yesterday in pharmacy 102.
        env->exec(QStringLiteral("insert into YF_MZCF00(CFLSH0,BRID00,YFBMBH,JZRQ00,SRRQ00,CFZT00,CFZJE0,SFKSLY) "
                                 "values('R2',199001,102,'20250304','20250304','1',10,'N')"));
        // R3: state '0' with WGCFBZ '2' in pharmacy 102 today. It gives the circulation text, and
        // it also keeps the herbal pharmacy's not-received text in mode "3".
        env->exec(QStringLiteral("insert into YF_MZCF00(CFLSH0,BRID00,YFBMBH,JZRQ00,SRRQ00,CFZT00,CFZJE0,SFKSLY,WGCFBZ) "
                                 "values('R3',199001,102,'20250305','20250305','0',10,'N','2')"));
        // patient 199002: only the circulation prescription
        env->exec(QStringLiteral("insert into YF_MZCF00(CFLSH0,BRID00,YFBMBH,JZRQ00,SRRQ00,CFZT00,CFZJE0,SFKSLY,WGCFBZ) "
                                 "values('R4',199002,102,'20250305','20250305','2',10,'N','2')"));
    }
};

TEST_F(Reminders, TextsTable)
{
    // The name of window 3, the window of R1's queue entry, which the not-issued text quotes.
    const QString window = scalar(QStringLiteral("select CKMC00 from BM_CKBM00 where CKBH00=3"));
    struct Case {
        const char *mode, *when;
    } cases[] = {{"1", "1"}, {"2", "2"}, {"3", "2"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        start({{"MZPY_PYHTSWFYCF", c.mode}});
        const mzpy::wsif::ReminderTexts t =
            mzpy::wsif::ReminderTextsFor(QLatin1String(c.mode), QLatin1String(c.when), QStringLiteral("199001"));
        EXPECT_EQ(t.notIssued, QStringLiteral("当前药房:") + window + QStringLiteral(" 还有处方未发药."));
        // the herbal pharmacy's prescriptions were never received (today's in every mode)
        EXPECT_EQ(t.notReceived, QStringLiteral("门诊中药房还有处方未领，请提醒病人及时领药。"));
        EXPECT_EQ(t.circulation, QStringLiteral("还有流转处方未审核，请提醒病人及时到窗口审核"));
        // The module was started in this pass, so the fixture is reset before the next mode's
        // start.
        TearDown();
        SetUp();
    }
    // with "3" yesterday's charge is left out: alone it gives no second text
    env->exec(QStringLiteral("delete from YF_MZCF00 where CFLSH0='R3'"));
    for (const char *mode : {"2", "3"}) {
        start({{"MZPY_PYHTSWFYCF", mode}});
        const auto t = mzpy::wsif::ReminderTextsFor(QLatin1String(mode), QStringLiteral("2"), QStringLiteral("199001"));
        EXPECT_EQ(t.notReceived.isEmpty(), QLatin1String(mode) == QLatin1String("3")) << mode;
        OperateDllNormalForm(0, 2, "");
        // Dropped before the next start creates a new sink.
        sink.reset();
    }
}

TEST_F(Reminders, PromptsNameThePatientAndAFailingQueryLetsTheCommandGoOn)
{
    start({{"MZPY_PYHTSWFYCF", "2"}});
    // Setting "2" with stage "1" gives no prompt.
    mzpy::wsif::PendingReminders(QStringLiteral("1"), {{QStringLiteral("199001"), QStringLiteral("病人甲")}});
    EXPECT_TRUE(prompts->entries.isEmpty());  // "2" reminds after issuing only
    mzpy::wsif::PendingReminders(QStringLiteral("2"), {{QStringLiteral("199001"), QStringLiteral("病人甲")},
                                                       {QStringLiteral("199002"), QStringLiteral("病人乙")}});
    ASSERT_EQ(prompts->entries.size(), 2);
    // One prompt per patient. Patient 199001's texts are joined with "\r" after the prefix
    // "该病人[病人甲]在:", and patient 199002 has only the circulation text, right after its name.
    EXPECT_TRUE(prompts->entries[0].text.startsWith(QStringLiteral("该病人[病人甲]在:当前药房:"))) << prompts->entries[0].text.toStdString();
    EXPECT_TRUE(prompts->entries[0].text.endsWith(QStringLiteral("\r还有流转处方未审核，请提醒病人及时到窗口审核")));
    EXPECT_EQ(prompts->entries[1].text, QStringLiteral("该病人[病人乙]还有流转处方未审核，请提醒病人及时到窗口审核"));
    prompts->clear();
    // Dropping YF_MZLZCF makes a query on it fail. The call still finishes, and the prompt reports
    // "查询语句错误".
    env->exec(QStringLiteral("drop table YF_MZLZCF"));
    mzpy::wsif::PendingReminders(QStringLiteral("2"), {{QStringLiteral("199002"), QStringLiteral("病人乙")}});
    ASSERT_EQ(prompts->entries.size(), 1);
    EXPECT_TRUE(prompts->entries[0].text.contains(QStringLiteral("查询语句错误"))) << prompts->entries[0].text.toStdString();
}

}  // namespace

#include "test_ws_patientinfo_reminders.moc"
