// Rational drug use behind "审方(&S)": the real CRMS_UI.so linked into the
// host folder (mode "1", texts read back as the library parsed them) and the
// hlyy party of the peers (mode "2"), on the fixture hospital.
#include "StationFixture.h"

#include "host/ModuleState.h"
#include "interfaces/DrugReview.h"

#include <QTcpServer>
#include <QXmlStreamReader>

namespace {

using namespace iftest;
using namespace wstest;

// The elements of a text by path ("patient/birth"), first occurrence each,
// and every value of a repeated path in order.
struct Xml {
    // Values are keyed by their slash path below the root. QMultiHash returns the latest insertion
    // first, so values(path) lists repeats in reverse document order.
    QMultiHash<QString, QString> values;
    // Holds the attributes of the root element only; attributes of deeper elements are not kept
    // anywhere.
    QHash<QString, QString> rootAttributes;
    QString root;
    // Set by readXml: true only when the whole text parsed without error and had a root element.
    bool ok = false;
    // Returns the earliest occurrence in document order: values() is newest-first, so last() is
    // the first inserted. A path that never occurred gives the marker "<missing>", so an absent
    // element cannot pass for an empty one.
    QString first(const QString &path) const
    {
        const QList<QString> all = values.values(path);
        return all.isEmpty() ? QStringLiteral("<missing>") : all.last();
    }
    QStringList all(const QString &path) const
    {
        QStringList out = values.values(path);
        // Reversing the newest-first list restores document order, e.g. ids A then B in the text
        // come back as {A, B}.
        std::reverse(out.begin(), out.end());
        return out;
    }
};

// Keeps a stack of open element names and a parallel stack of their collected text, and files each
// element's text on its end tag. So "<details_xml><patient><name>X</name></patient></details_xml>"
// gives "patient/name" = "X" and "patient" = only its own text. Child text never flows into the
// parent, and the root's own text is never stored.
Xml readXml(const QString &text)
{
    Xml out;
    QXmlStreamReader x(text);
    QStringList names, texts;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            // An empty name stack means this start tag opens the root.
            if (names.isEmpty()) {
                out.root = x.name().toString();
                for (const auto &a : x.attributes())
                    out.rootAttributes.insert(a.name().toString(), a.value().toString());
            }
            names << x.name().toString();
            texts << QString();
        } else if (x.isCharacters() && !texts.isEmpty()) {
            texts.last() += x.text().toString();
        } else if (x.isEndElement()) {
            // names.size() > 1 leaves out the root itself, and mid(1) strips the root's name from
            // every stored path.
            if (names.size() > 1)
                out.values.insert(names.mid(1).join(QLatin1Char('/')), texts.last());
            names.removeLast();
            texts.removeLast();
        }
    }
    // A text with no element at all, or one broken midway, gives ok false; values filed before the
    // error stay in out.
    out.ok = !x.hasError() && !out.root.isEmpty();
    return out;
}

// Fixture for the review button of the dispensing form. Cases that loop call TearDown() and
// SetUp() themselves, so the check below runs once per case as well as at the end.
class DrugReview : public StationTest {
protected:
    void TearDown() override
    {
        StationTest::TearDown();
        // Runs after the base teardown has done its own closing, so a log-on that nothing ended
        // shows up here.
        EXPECT_FALSE(mzpy::Module().drugReviewStarted) << "close-all left the review client logged on";
    }
    // Links the built library into the host folder under the name the module loads; the parameter
    // lets another build sit there instead. An ASSERT here returns only from this helper.
    void link(const QString &built = QStringLiteral("CRMS_UI.so"))
    {
        ASSERT_TRUE(QFile::link(binDir() + QLatin1Char('/') + built, host(QStringLiteral("CRMS_UI.so"))));
    }
    // (the station fixture's host(name) hides the host parameters' builder)
    void param(const QString &name, const QString &value) { WorkstationTest::host.sysParam(name, value); }
    // The mode is appended to "Y|", so "1" writes "Y|1". The service address is set to the peers'
    // /hlyy even in mode 1, where the library is used instead.
    mzpy::TfrmPY_MZPYXT *openIn(const QString &mode)
    {
        param(QStringLiteral("YF_SFSYDTCRMSXT"), QStringLiteral("Y|") + mode);
        param(QStringLiteral("ZYJP_HLYYSTRSERVERIP"), peers->url(QStringLiteral("/hlyy")));
        return open();
    }
    // "审方(&S)" on the to-dispense row of prescription nn.
    void review(mzpy::TfrmPY_MZPYXT *f, int nn)
    {
        // rowOf gives a negative row when the serial is not listed, which the next line turns into
        // a failure of this helper.
        const int row = rowOf(f->mdlDP, nn);
        ASSERT_GE(row, 0) << "prescription " << nn << " is not in the to-dispense list";
        f->selectRow(f->grdDP, row);
        // Set together with the row selection before the click, because the click runs the form's
        // own handler, which is what these tests exercise.
        f->lastEnteredList = 1;
        f->btnSF->click();
    }
    // The library's call lines (not its return lines).
    QList<QJsonObject> crmsCalls() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &o : calls(QStringLiteral("CRMS_UI")))
            if (o.value(QStringLiteral("event")).toString() == QLatin1String("call"))
                out << o.value(QStringLiteral("args")).toObject();
        return out;
    }
    // The "answer" objects of the "return" events, in the same order as the calls.
    QList<QJsonObject> crmsReturns() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &o : calls(QStringLiteral("CRMS_UI")))
            if (o.value(QStringLiteral("event")).toString() == QLatin1String("return"))
                out << o.value(QStringLiteral("answer")).toObject();
        return out;
    }
    // The drug code of the detail line with the lowest CFID00 in prescription nn.
    QString firstDrugOf(int nn)
    {
        return scalar(QStringLiteral("select YPNM00 from YF_MZCFMX where CFLSH0='%1' order by CFID00 limit 1").arg(serial(nn)));
    }
    // The column name goes into the SQL exactly as written, so only literal column names belong
    // here.
    QString column(int nn, const char *name)
    {
        return scalar(QStringLiteral("select %1 from YF_MZCF00 where CFLSH0='%2'").arg(QLatin1String(name), serial(nn)));
    }
};

// The first review logs on (type 1) with the review's own base text, then
// reviews (type 6); the level goes to all the patient's prescriptions of that
// entry date, the reviewer to the row; a second review is one call.
TEST_F(DrugReview, LibraryFirstReviewLogsOnThenReviews)
{
    link();
    // Makes the library report the prescription's first drug as high-alert, which is where the
    // level 3 checked below comes from.
    party(QStringLiteral("CRMS_UI"), QStringLiteral("highalert=") + firstDrugOf(5) + QStringLiteral("\n"));
    mzpy::TfrmPY_MZPYXT *f = openIn(QStringLiteral("1"));
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->btnSF->isHidden());
    review(f, 5);

    const QList<QJsonObject> c = crmsCalls();
    // Exactly two calls, the log-on and the review; opening the form calls nothing.
    ASSERT_EQ(c.size(), 2);
    EXPECT_EQ(c[0].value(QStringLiteral("type")).toInt(), 1);
    // The log-on's details hold only an empty password element.
    EXPECT_EQ(c[0].value(QStringLiteral("details")).toString(), QStringLiteral("<details_xml><doct_pwd></doct_pwd></details_xml>"));
    EXPECT_EQ(c[1].value(QStringLiteral("type")).toInt(), 6);
    // The log-on and the review carry one and the same base text.
    EXPECT_EQ(c[0].value(QStringLiteral("base")).toString(), c[1].value(QStringLiteral("base")).toString());
    const QString doctor = column(5, "YSGZH0");
    // Built from prescription 5's department code and name, its doctor and that doctor's ZYJSZC.
    // It is compared as an exact string, so even the space inside "</type_name >" must stay.
    const QString expectedBase =
        QStringLiteral("<base_xml><source>HIS</source><hosp_code>40</hosp_code><dept_code>") + column(5, "KSBH00")
        + QStringLiteral("</dept_code><dept_name>") + column(5, "KDKS00") + QStringLiteral("</dept_name><doct><code>") + doctor
        + QStringLiteral("</code><name>") + column(5, "KDYS00") + QStringLiteral("</name><type>")
        + scalar(QStringLiteral("select ZYJSZC from BM_YGBM00 where YGBH00=") + doctor)
        + QStringLiteral("</type><type_name></type_name ></doct></base_xml>");
    EXPECT_EQ(c[1].value(QStringLiteral("base")).toString(), expectedBase);

    const QString detailsText = c[1].value(QStringLiteral("details")).toString();
    // The details go without an XML declaration and on one line.
    EXPECT_FALSE(detailsText.contains(QLatin1String("<?xml")));
    EXPECT_FALSE(detailsText.contains(QLatin1Char('\n')));
    // Parsed back, so the checks below depend on values and paths, not on element order.
    const Xml d = readXml(detailsText);
    ASSERT_TRUE(d.ok) << detailsText.toStdString();
    EXPECT_EQ(d.root, QStringLiteral("details_xml"));
    EXPECT_EQ(d.rootAttributes.value(QStringLiteral("is_upload")), QStringLiteral("0"));
    EXPECT_EQ(d.first(QStringLiteral("his_time")), QStringLiteral("2025-03-05 10:30:00"));
    EXPECT_EQ(d.first(QStringLiteral("hosp_flag")), QStringLiteral("op"));
    EXPECT_EQ(d.first(QStringLiteral("treat_code")), column(5, "GHH000"));
    EXPECT_EQ(d.first(QStringLiteral("patient/name")), column(5, "BRXM00"));
    EXPECT_EQ(d.first(QStringLiteral("patient/card_code")),
              scalar(QStringLiteral("select KMH000 from IC_YHXX00 where BRID00=100004 and ZT0000='1' limit 1")));
    // The expected treat_type is computed in SQL from the registration's LBBH00: 2, 4, 6 or 8 give
    // 200, 9 gives 102, and any other value gives 100.
    EXPECT_EQ(d.first(QStringLiteral("treat_type")),
              scalar(QStringLiteral("select case when LBBH00 in (2,4,6,8) then 200 when LBBH00 in (9) then 102 else 100 end "
                                    "from SF_BRXXB0 where GHID00=") + column(5, "GHID00")));
    // every prescription of the patient's entry date, none issued yet
    const QStringList sameDay = scalar(QStringLiteral(
        "select group_concat(CFLSH0, ',') from (select CFLSH0 from YF_MZCF00 where BRID00=100004 and SRRQ00=(select SRRQ00 "
        "from YF_MZCF00 where CFLSH0='%1') and CFZT00 in ('0','1','2') order by CFLSH0)").arg(serial(5)))
                                    .split(QLatin1Char(','));
    // Sorted so the comparison ignores the order the form wrote them in; sameDay comes sorted by
    // CFLSH0 from its query.
    QStringList ids = d.all(QStringLiteral("prescription_data/prescription/id"));
    ids.sort();
    EXPECT_EQ(ids, sameDay);
    EXPECT_TRUE(ids.contains(serial(5)));
    // Prescription 5 itself has no FYRQ00 yet.
    EXPECT_TRUE(column(5, "FYRQ00").isEmpty());
    EXPECT_TRUE(d.all(QStringLiteral("prescription_data/prescription/medicine_data/medicine/his_code")).contains(firstDrugOf(5)));

    // the level (3: a high-alert drug) on the patient's prescriptions of that date, the reviewer on the row
    for (const QString &s : sameDay)
        EXPECT_EQ(scalar(QStringLiteral("select TSYS00 from YF_MZCF00 where CFLSH0='%1'").arg(s)), QStringLiteral("3")) << s.toStdString();
    // The reviewer 1001 lands only on the reviewed row; prescription 6 gets none.
    EXPECT_EQ(column(5, "YYSFR0"), QStringLiteral("1001"));
    EXPECT_TRUE(column(6, "YYSFR0").isEmpty());
    EXPECT_TRUE(column(7, "TSYS00").isEmpty());  // another patient
    // A review that went through shows no prompt.
    EXPECT_TRUE(prompts->entries.isEmpty()) << prompts->texts().join('|').toStdString();
    EXPECT_TRUE(mzpy::Module().drugReviewStarted);

    // Still logged on, so the second review adds only one call, of type 6.
    review(f, 5);
    ASSERT_EQ(crmsCalls().size(), 3);
    EXPECT_EQ(crmsCalls().last().value(QStringLiteral("type")).toInt(), 6);
}

// What the details text says for the review row's data, as the library
// parsed it (a malformed text would have answered -2).
TEST_F(DrugReview, LibraryDetailsTable)
{
    // Each case changes the data by SQL, reviews prescription 5 and reads one path back from what
    // the library received.
    struct Case {
        const char *name;
        QString change;                 // run before the review
        QString path;                   // in the details (empty: base text "doct/name")
        QStringList expected;
    };
    // A subquery text, spliced into the diagnosis update so that it touches only prescription 5's
    // registration.
    const QString registration = QStringLiteral("(select GHID00 from YF_MZCF00 where CFLSH0='%1')").arg(serial(5));
    // Birth dates: eight digits gain dashes, a dashed date is kept, null gives an empty element
    // and a bare year passes unchanged. The "&<" cases test escaping: readXml unescapes, so
    // getting the raw text back means it was escaped when built.
    const Case cases[] = {
        {"birth yyyymmdd", QStringLiteral("update YF_MZCF00 set CSRQ00='19800102' where CFLSH0='%1'").arg(serial(5)),
         QStringLiteral("patient/birth"), {QStringLiteral("1980-01-02")}},
        {"birth with dashes", QStringLiteral("update YF_MZCF00 set CSRQ00='1980-01-02' where CFLSH0='%1'").arg(serial(5)),
         QStringLiteral("patient/birth"), {QStringLiteral("1980-01-02")}},
        {"birth empty", QStringLiteral("update YF_MZCF00 set CSRQ00=null where CFLSH0='%1'").arg(serial(5)),
         QStringLiteral("patient/birth"), {QString()}},
        {"birth not a date", QStringLiteral("update YF_MZCF00 set CSRQ00='1980' where CFLSH0='%1'").arg(serial(5)),
         QStringLiteral("patient/birth"), {QStringLiteral("1980")}},
        {"no diagnosis", QStringLiteral("delete from YS_BRZDXX where GHID00 in (select GHID00 from YF_MZCF00 where BRID00=100004)"),
         QStringLiteral("patient/diagnose_data/diagnose/name"), {QString()}},
        {"a diagnosis", QStringLiteral("update YS_BRZDXX set ZDMC00='高血压&<' where GHID00=") + registration,
         QStringLiteral("patient/diagnose_data/diagnose/name"), {QStringLiteral("高血压&<")}},
        {"doctor A&<B", QStringLiteral("update YF_MZCF00 set KDYS00='A&<B' where CFLSH0='%1'").arg(serial(5)), QString(),
         {QStringLiteral("A&<B")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown then SetUp gives each case a fresh database and module, so one case's change
        // cannot leak into the next.
        TearDown();
        SetUp();
        link();
        // The change runs before the form opens, so the form reads the changed rows.
        env->exec(c.change);
        mzpy::TfrmPY_MZPYXT *f = openIn(QStringLiteral("1"));
        ASSERT_TRUE(f);
        review(f, 5);
        // The log-on plus the review, as in the first test.
        ASSERT_EQ(crmsCalls().size(), 2);
        // -2 is the library's answer to a text it could not parse; its "malformed" field is
        // printed to show which.
        EXPECT_NE(crmsReturns().last().value(QStringLiteral("result")).toInt(), -2)
            << crmsReturns().last().value(QStringLiteral("malformed")).toString().toStdString();
        const QJsonObject call = crmsCalls().last();
        // An empty path reads the base text, where the doctor's name sits under doct/name.
        const Xml x = readXml(call.value(c.path.isEmpty() ? QStringLiteral("base") : QStringLiteral("details")).toString());
        ASSERT_TRUE(x.ok);
        QStringList got = x.all(c.path.isEmpty() ? QStringLiteral("doct/name") : c.path);
        // "no diagnosis" compares whole lists: one diagnose element remains, with an empty name
        // and an empty code, rather than none.
        if (QString(c.name) == QLatin1String("no diagnosis")) {
            EXPECT_EQ(got, c.expected);
            EXPECT_EQ(x.all(QStringLiteral("patient/diagnose_data/diagnose/code")), QStringList{QString()});
        } else {
            ASSERT_FALSE(got.isEmpty());
            // Other cases check only the first occurrence, since more than one may be present.
            EXPECT_EQ(got.first(), c.expected.first());
        }
        // Each case, whatever the change, still records reviewer 1001.
        EXPECT_EQ(column(5, "YYSFR0"), QStringLiteral("1001"));
    }
}

// The library's failures: absent (the level -1 is stored, nothing said), not
// a library (the user's action ends, nothing written), raising an error (the
// command shows it, nothing written), garbage (its number is the level).
TEST_F(DrugReview, LibraryFailures)
{
    // Each case places a library or not, sets its mode, reviews prescription 5, then checks both
    // columns, the prompt and the log-on flag.
    struct Case {
        const char *name;
        int library;  // 0 absent, 1 not a library, 2 the stand-in
        const char *mode;
        const char *level;     // TSYS00 afterwards ("" none)
        const char *reviewer;  // YYSFR0 afterwards
        const char *prompt;    // part of the one prompt ("" none)
    } cases[] = {
        {"absent", 0, "", "-1", "1001", ""},
        {"not a library", 1, "", "", "", "不能加载CRMS_UI.dll，请拷贝该文件到应用程序目录下！"},
        {"throws", 2, "error", "", "", "合理用药系统连接失败"},
        {"garbage", 2, "garbage", "2147483647", "1001", ""},
        // the patient's prescriptions of the day hold one drug twice: level 2
        {"log-on refused", 2, "refuse", "2", "1001", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Case 1 writes plain text under the library's name so loading fails; case 0 leaves the
        // folder without the file.
        if (c.library == 1)
            env->writeFile(QStringLiteral("CRMS_UI.so"), "not a shared library\n");
        else if (c.library == 2)
            link();
        // Written for every case; with no library loaded, nothing reads it.
        party(QStringLiteral("CRMS_UI"), QStringLiteral("mode=") + QLatin1String(c.mode) + QStringLiteral("\n"));
        mzpy::TfrmPY_MZPYXT *f = openIn(QStringLiteral("1"));
        ASSERT_TRUE(f);
        review(f, 5);
        EXPECT_EQ(column(5, "TSYS00"), QString::fromUtf8(c.level));
        EXPECT_EQ(column(5, "YYSFR0"), QString::fromUtf8(c.reviewer));
        // A non-empty prompt expects exactly one prompt containing it; an empty one expects no
        // prompt at all.
        if (*c.prompt) {
            ASSERT_EQ(prompts->entries.size(), 1) << prompts->texts().join('|').toStdString();
            EXPECT_TRUE(prompts->entries.first().text.contains(QString::fromUtf8(c.prompt)))
                << prompts->entries.first().text.toStdString();
        } else {
            EXPECT_TRUE(prompts->entries.isEmpty()) << prompts->texts().join('|').toStdString();
        }
        // logged on only when the library was really called
        EXPECT_EQ(mzpy::Module().drugReviewStarted, QString(c.name) == QLatin1String("garbage")
                                                         || QString(c.name) == QLatin1String("log-on refused"));
    }
}

// A double click on a detail line asks for that drug's instructions (type 5,
// after the log-on); close-all asks to log off and makes the type 2 call only
// on Yes, with the default base text (no doctor title).
TEST_F(DrugReview, InstructionsAndLogOff)
{
    // Runs twice on fresh fixtures, answering the log-off question Yes and then No.
    for (const int answer : {mzpy::mrYes, mzpy::mrNo}) {
        SCOPED_TRACE(answer == mzpy::mrYes ? "Yes" : "No");
        TearDown();
        SetUp();
        link();
        party(QStringLiteral("CRMS_UI"), QStringLiteral("autoclose_ms=20\n"));
        mzpy::TfrmPY_MZPYXT *f = openIn(QStringLiteral("1"));
        ASSERT_TRUE(f);
        // Loads prescription 5's detail lines into mdlMX, so row 0 exists for the double click.
        f->LoadMX(serial(5));
        ASSERT_GT(f->mdlMX->rowCount(), 0);
        f->selectRow(f->grdMX, 0);
        // The signal is emitted directly with the selected index instead of going through a mouse
        // event.
        emit f->grdMX->doubleClicked(f->grdMX->currentIndex());
        const QList<QJsonObject> c = crmsCalls();
        // A log-on first, since no review came before, then the type 5 request.
        ASSERT_EQ(c.size(), 2);
        EXPECT_EQ(c[0].value(QStringLiteral("type")).toInt(), 1);
        EXPECT_EQ(c[1].value(QStringLiteral("type")).toInt(), 5);
        const QString code = f->mdlMX->text(0, QStringLiteral("YPNM00"));
        // The details carry only the row's drug code and name, with hosp_flag "op".
        EXPECT_EQ(c[1].value(QStringLiteral("details")).toString(),
                  QStringLiteral("<details_xml><hosp_flag>op</hosp_flag><medicine><his_code>") + code
                      + QStringLiteral("</his_code><his_name>") + f->mdlMX->text(0, QStringLiteral("YPMC00"))
                      + QStringLiteral("</his_name></medicine></details_xml>"));
        // With no prescription behind it, the base text uses department 101 and operator 1001 with
        // empty names. The type is ZYJSZC read with 0 for null. The space after "</dept_code>" is
        // part of the exact text.
        EXPECT_EQ(c[1].value(QStringLiteral("base")).toString(),
                  QStringLiteral("<base_xml><source>HIS</source><hosp_code>40</hosp_code><dept_code>101</dept_code> "
                                 "<dept_name></dept_name><doct><code>1001</code><name></name><type>")
                      + scalar(QStringLiteral("select ifnull(ZYJSZC,0) from BM_YGBM00 where YGBH00=1001"))
                      + QStringLiteral("</type><type_name></type_name ></doct></base_xml>"));

        // Cleared so that the count below sees only what close-all asks.
        prompts->clear();
        prompts->queueAnswer(answer);
        OperateDllNormalForm(0, 2, "");
        // The log-off question is asked exactly once in both runs.
        EXPECT_EQ(count(QStringLiteral("是否退出大通合理用药系统？")), 1);
        const QList<QJsonObject> after = crmsCalls();
        if (answer == mzpy::mrYes) {
            ASSERT_EQ(after.size(), 3);
            EXPECT_EQ(after[2].value(QStringLiteral("type")).toInt(), 2);
            // Unlike the review's base text, the log-off's has an empty type; its details hold an
            // empty details_info.
            EXPECT_EQ(after[2].value(QStringLiteral("base")).toString(),
                      QStringLiteral("<base_xml><source>HIS</source><hosp_code>40</hosp_code><dept_code>101</dept_code> "
                                     "<dept_name></dept_name><doct><code>1001</code><name></name><type></type>"
                                     "<type_name></type_name ></doct></base_xml>"));
            EXPECT_EQ(after[2].value(QStringLiteral("details")).toString(),
                      QStringLiteral("<details_xml><details_info></details_info></details_xml>"));
            EXPECT_FALSE(mzpy::Module().drugReviewStarted);
        } else {
            // On No, nothing is called and the client stays logged on.
            EXPECT_EQ(after.size(), 2);
            EXPECT_TRUE(mzpy::Module().drugReviewStarted);
        }
    }
}

// Only modes "1" and "2" show the button; the double click asks nothing in mode 2.
TEST_F(DrugReview, ButtonOnlyForTheTwoModes)
{
    // Linked so that any call in any mode would be recorded.
    link();
    for (const char *mode : {"3", "2", "1"}) {
        SCOPED_TRACE(mode);
        mzpy::TfrmPY_MZPYXT *f = openIn(QString::fromLatin1(mode));
        ASSERT_TRUE(f);
        // Only mode "3" hides the button.
        EXPECT_EQ(f->btnSF->isHidden(), QLatin1String(mode) == QLatin1String("3"));
        // Close-all ends each form before the next mode opens.
        OperateDllNormalForm(0, 2, "");
    }
    // Opening and closing without a review never call the library, in any mode.
    EXPECT_TRUE(crmsCalls().isEmpty());
}

// Mode "2": the database's content posted as "xml=" to the hlyy service; each
// answer and failure gives one prompt, and only an answer that was read
// records the reviewer.
TEST_F(DrugReview, WebServiceTable)
{
    // Each case sets up the hlyy party, selects mode 2 with an address and reviews prescription 5.
    // It then checks the one prompt, the reviewer and what reached the service.
    struct Case {
        const char *name;
        QString ini;       // standins/hlyy.ini
        QString address;   // empty: the peers' /hlyy
        QString prompt;    // the one prompt
        bool reviewer;
        bool requested;
    };
    const QString drug = firstDrugOf(5);
    const QString drugName =
        scalar(QStringLiteral("select YPMC00 from YF_MZCFMX where CFLSH0='%1' order by CFID00 limit 1").arg(serial(5)));
    const QString failed = QStringLiteral("合理用药检查失败:");
    // Problem texts follow one pattern: the serial, then for each info a space, the drug name, the
    // bracketed severity, a space, and the error and advice run together. The GBK case must read
    // the same.
    const Case cases[] = {
        {"two problems", QStringLiteral("skintest=%1\nhighalert=%1\n").arg(drug), QString(),
         QStringLiteral("合理用药检查存在以下问题：处方流水号:") + serial(5) + QLatin1Char(' ') + drugName
             + QStringLiteral("(等级:1) 需皮试药品,请确认皮试结果 ") + drugName + QStringLiteral("(等级:3) 高警示药品,请双人核对"),
         true, true},
        {"two problems in GBK", QStringLiteral("skintest=%1\nhighalert=%1\ncharset=gbk\n").arg(drug), QString(),
         QStringLiteral("合理用药检查存在以下问题：处方流水号:") + serial(5) + QLatin1Char(' ') + drugName
             + QStringLiteral("(等级:1) 需皮试药品,请确认皮试结果 ") + drugName + QStringLiteral("(等级:3) 高警示药品,请双人核对"),
         true, true},
        {"clean", QStringLiteral("skintest=none\nhighalert=none\n"), QString(), QStringLiteral("本次检查未发现问题"), true, true},
        {"info with attributes",
         QStringLiteral("answer=<recipe_id>R1</recipe_id><infos><info id=\"1\"><drug_name>药A</drug_name><severity>2</severity>"
                        "<error_info>剂量偏大,</error_info><advice>请核对</advice></info></infos>\n"),
         QString(), QStringLiteral("合理用药检查存在以下问题：处方流水号:R1 药A(等级:2) 剂量偏大,请核对"), true, true},
        {"refuse", QStringLiteral("mode=refuse\n"), QString(), failed + QStringLiteral("合理用药服务返回HTTP 403"), false, true},
        {"error", QStringLiteral("mode=error\n"), QString(), failed + QStringLiteral("合理用药服务返回HTTP 500"), false, true},
        {"slow", QStringLiteral("delay_ms=1600\n"), QString(), failed + QStringLiteral("合理用药服务超时(1秒)"), false, true},
        {"garbage", QStringLiteral("mode=garbage\n"), QString(), failed + QStringLiteral("合理用药服务返回内容无法识别"), false,
         true},
        {"down", QString(), QStringLiteral("http://127.0.0.1:%1/hlyy"), failed + QStringLiteral("连接合理用药服务失败:"), false,
         false},
        {"no address", QString(), QStringLiteral("N"), failed + QStringLiteral("合理用药服务地址未设置"), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        party(QStringLiteral("hlyy"), c.ini);
        QString address = c.address;
        // Addresses holding "%1" get the port of a listener opened just below.
        if (address.contains(QLatin1String("%1"))) {
            // closed is destroyed when this block ends, so nothing listens on that port during the
            // review; the connection fails and no request is recorded.
            QTcpServer closed;
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
            address = address.arg(closed.serverPort());
        }
        param(QStringLiteral("YF_SFSYDTCRMSXT"), QStringLiteral("Y|2"));
        // The "no address" case passes "N", which the expected prompt shows is taken as an unset
        // address.
        param(QStringLiteral("ZYJP_HLYYSTRSERVERIP"), address.isEmpty() ? peers->url(QStringLiteral("/hlyy")) : address);
        mzpy::TfrmPY_MZPYXT *f = open();
        ASSERT_TRUE(f);
        review(f, 5);
        // Every case, whether it succeeds or fails, shows exactly one prompt. startsWith leaves
        // room for trailing detail such as the connection error.
        ASSERT_EQ(prompts->entries.size(), 1) << prompts->texts().join('|').toStdString();
        EXPECT_TRUE(prompts->entries.first().text.startsWith(c.prompt)) << prompts->entries.first().text.toStdString();
        // Only cases whose answer was read record the reviewer.
        EXPECT_EQ(column(5, "YYSFR0"), c.reviewer ? QStringLiteral("1001") : QString());
        // Mode 2 writes no level in any case.
        EXPECT_TRUE(column(5, "TSYS00").isEmpty());
        const QList<QJsonObject> requests = calls(QStringLiteral("hlyy"));
        // "down" and "no address" never reach the service.
        ASSERT_EQ(requests.size(), c.requested ? 1 : 0);
        if (c.requested) {
            // The request is form-encoded, and its xml field holds the prescription as an element
            // with the serial as its id attribute.
            EXPECT_TRUE(requests[0].value(QStringLiteral("formEncoded")).toBool());
            EXPECT_TRUE(requests[0].value(QStringLiteral("xml")).toString().contains(
                QStringLiteral("<prescription id=\"%1\"").arg(serial(5))));
        }
        // Mode 2 never calls the library.
        EXPECT_TRUE(calls(QStringLiteral("CRMS_UI")).isEmpty());
    }
}

// The problem text from answers as a service writes them.
TEST(DrugReviewText, ProblemTextOfAnswers)
{
    // Each answer, whether it counts as readable, and the problem text it must give.
    struct Case {
        const char *name;
        const char *answer;
        bool readable;
        const char *text;
    } cases[] = {
        {"declaration and no single root",
         "<?xml version=\"1.0\"?><recipe_id>9</recipe_id><infos><info><drug_name>A</drug_name><severity>1</severity>"
         "<error_info>e</error_info><advice>a</advice></info></infos>",
         true, "处方流水号:9 A(等级:1) ea"},
        {"one root", "<root><recipe_id>9</recipe_id><infos/></root>", true, ""},
        {"no infos at all", "<recipe_id>9</recipe_id>", true, ""},
        {"order kept, missing fields empty",
         "<recipe_id>9</recipe_id><infos><info><drug_name>B</drug_name></info><info><severity>3</severity>"
         "<drug_name>C</drug_name></info></infos>",
         true, "处方流水号:9 B(等级:)  C(等级:3) "},
        {"not a tag text", "Internal error", false, ""},
        {"broken", "<recipe_id>9</recipe_id><infos><info>", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // readable starts at the opposite of the expected value, so a function that never writes
        // it fails.
        bool readable = !c.readable;
        EXPECT_EQ(mzpy::HlyyProblemText(QString::fromUtf8(c.answer), &readable), QString::fromUtf8(c.text));
        EXPECT_EQ(readable, c.readable);
    }
}

// Eight digits gain dashes; the short dashed form, an empty string and a bare year come back
// unchanged.
TEST(DrugReviewText, DashedDate)
{
    EXPECT_EQ(mzpy::DashedDate(QStringLiteral("19800102")), QStringLiteral("1980-01-02"));
    EXPECT_EQ(mzpy::DashedDate(QStringLiteral("1980-1-2")), QStringLiteral("1980-1-2"));
    EXPECT_EQ(mzpy::DashedDate(QString()), QString());
    EXPECT_EQ(mzpy::DashedDate(QStringLiteral("1980")), QStringLiteral("1980"));
}

}  // namespace
