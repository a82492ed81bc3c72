// The two report libraries as the module meets them: the built .so files
// linked into a temporary host folder, loaded with dlopen for each call and
// unloaded after it, given the fixture hospital's connection. Documents are
// read back with pdftotext and pdfinfo, codes with pdftoppm and zbarimg.
#include "HisDatabase.h"
#include "PgCluster.h"
#include "PgTableCopy.h"
#include "TestEnv.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStringEncoder>
#include <QThread>
#include <QTimer>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sqlite3.h>
#include <stdexcept>
#include <thread>

namespace {

using Entry = bool (*)(void *, void *, int, int, const char *);

const char *const kMzpy = "DLL_MZPY_FRPT";
const char *const kYf = "DLL_YF_FRPT";

// Pads nn to two digits after a fourteen-character prefix, giving a sixteen-character serial:
// serial(3) is "1000000000000003" and serial(28) is "1000000000000028". An nn above 99 is not cut
// and gives seventeen characters.
QString serial(int nn)
{
    return QStringLiteral("10000000000000%1").arg(nn, 2, 10, QLatin1Char('0'));
}

// pdftotext wraps lines, pads columns and separates pages with form feeds. Removing spaces,
// newlines and form feeds on both sides makes a match independent of layout: "发药窗口: 03" matches
// "发药窗口:03". Tabs are kept.
QString squeeze(QString s)
{
    s.remove(QLatin1Char(' '));
    s.remove(QLatin1Char('\n'));
    s.remove(QLatin1Char('\f'));
    return s;
}

// exitCode stays -1 and out stays empty when the program did not start, did not finish or crashed,
// so callers can tell that apart from a real exit code.
struct Tool {
    int exitCode = -1;
    QString out;
};

// Runs a command-line tool and keeps only its standard output; standard error is not read.
Tool runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    Tool t;
    // waitForFinished returns false both on a start failure and after the sixty-second limit, and
    // either way the default Tool is returned.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return t;
    t.exitCode = p.exitCode();
    t.out = QString::fromUtf8(p.readAllStandardOutput());
    return t;
}

// result is the entry's answer and stays false when the call threw. threw and what record a
// std::exception that escaped the library.
struct CallResult {
    bool result = false;
    bool threw = false;
    std::string what;
    bool unloaded = false;  // nothing kept the library loaded after dlclose
};

// Each test gets its own env. SetUp points MZPY_HOST_DIR at env's host folder, links both built
// libraries into it and writes a default Login.ini. TearDown puts the variable back.
class ReportLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old value is kept so TearDown can restore it. qgetenv returns a null array for an
        // unset variable, which isNull tells apart from a variable set to an empty value.
        m_oldHost = qgetenv("MZPY_HOST_DIR");
        qputenv("MZPY_HOST_DIR", env.hostDir().toUtf8());
        // MZPY_BIN_DIR names the folder that holds the built libraries. hostDir() is joined to a
        // name with no separator, so it ends in one; printed() relies on the same thing.
        const QString bin = qEnvironmentVariable("MZPY_BIN_DIR");
        for (const char *lib : {kMzpy, kYf}) {
            const QString name = QString::fromLatin1(lib) + QStringLiteral(".so");
            // The links are symbolic. A failing link is a fatal failure in SetUp, so the test body
            // does not run.
            ASSERT_TRUE(QFile::link(bin + QLatin1Char('/') + name, env.hostDir() + name)) << name.toStdString();
        }
        // Written GBK-encoded, in the module's form. With these keys the kind cases expect
        // prescriptions on 处方机, bag and prescription labels on 标签机, the register on 默认甲, and the
        // other kinds on 配药机. The key print_CFJSPY is lower case here, and the printer test uses a
        // lower-case section, so the libraries must match these names without regard to case.
        writeLoginIni(QStringLiteral("[MZPY]\nPrint_MR=默认甲\nPrint_CF=处方机\nPrint_CFEK=儿科处方机\n"
                                     "Print_CFBQ=标签机\nprint_CFJSPY=配药机\n"));
    }

    void TearDown() override
    {
        if (m_oldHost.isNull())
            qunsetenv("MZPY_HOST_DIR");
        else
            qputenv("MZPY_HOST_DIR", m_oldHost);
    }

    void writeLoginIni(const QString &text) { env.writeFile(QStringLiteral("Login.ini"), QStringEncoder("GBK").encode(text)); }
    void writeSettings(const char *lib, const QString &text)
    {
        env.writeFile(QStringLiteral("standins/%1.ini").arg(QString::fromLatin1(lib)), text.toUtf8());
    }

    // One request as the module makes it: load, call with GBK text, unload.
    CallResult call(const char *lib, int kind, const QString &params, int context = 7)
    {
        return callOn(env.db(), lib, kind, params, context);
    }

    // db is passed through untouched: env.db() for the fixture file, the address of a server
    // wrapper, or nullptr to test a missing connection. context defaults to 7, and the kind test
    // checks that the call record shows the same value.
    CallResult callOn(void *db, const char *lib, int kind, const QString &params, int context = 7)
    {
        CallResult r;
        const QByteArray path = (env.hostDir() + QString::fromLatin1(lib) + QStringLiteral(".so")).toUtf8();
        // RTLD_NOW resolves every symbol at load time, so an unresolved symbol fails here with
        // dlerror() rather than in the middle of a call. RTLD_LOCAL keeps this library's symbols
        // out of the global namespace.
        void *handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_TRUE(handle) << dlerror();
        if (!handle)
            return r;
        // The entry takes the application object, the connection, the context, the kind and the
        // request as GBK text, and returns whether the request was done.
        auto entry = reinterpret_cast<Entry>(dlsym(handle, "ShowFR3PrintModalForm"));
        EXPECT_TRUE(entry);
        // The request is encoded the way the module sends it. gbk must outlive the call because
        // the library gets a pointer into it.
        const QByteArray gbk = QStringEncoder("GBK").encode(params);
        try {
            // A missing entry gives false without a call. Only std::exception is caught, so any
            // other thrown type ends the test run.
            r.result = entry && entry(qApp, db, context, kind, gbk.constData());
        } catch (const std::exception &e) {
            r.threw = true;
            r.what = e.what();
        }
        // dlclose drops this call's reference. RTLD_NOLOAD then returns a handle only if the
        // library is still resident, and never loads it, so a null handle means nothing kept the
        // library in memory after the call.
        dlclose(handle);
        void *again = dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD);
        r.unloaded = again == nullptr;
        // The probe took a reference of its own, which is released here.
        if (again)
            dlclose(again);
        return r;
    }

    // Files under Print/, relative to the host folder, sorted.
    QStringList printed() const
    {
        // mid(hostDir().size()) strips the host folder, so
        // "<host>/Print/<day>/1000000000000003_K1.pdf" becomes
        // "Print/<day>/1000000000000003_K1.pdf". A missing Print folder gives an empty list.
        QStringList files;
        QDirIterator it(env.hostDir() + QStringLiteral("Print"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(env.hostDir().size());
        // Sorting makes the order fixed. '.' sorts before '_', so "…_K1.pdf" comes before
        // "…_K1_2.pdf", and "…_K1_3.pdf" comes before "…_K3.pdf".
        files.sort();
        return files;
    }

    QVector<QJsonObject> records(const char *lib) const
    {
        QVector<QJsonObject> lines;
        const QByteArray bytes = env.readFile(QStringLiteral("standins/%1.calls.jsonl").arg(QString::fromLatin1(lib)));
        for (const QByteArray &line : bytes.split('\n'))
            if (!line.trimmed().isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        return lines;
    }

    // "-" makes pdftotext write the text to standard output. A failed run gives an empty text, so
    // every fact check then fails.
    QString pdfText(const QString &file) { return runTool(QStringLiteral("pdftotext"), {env.hostDir() + file, QStringLiteral("-")}).out; }

    // pdfinfo's "Key: value" lines
    QHash<QString, QString> pdfInfo(const QString &file)
    {
        // Each line is split at its first colon and the value is trimmed, so "Subject: 打印机: 处方机"
        // gives the key "Subject" and the value "打印机: 处方机". colon > 0 skips lines with no colon
        // and lines that start with one.
        QHash<QString, QString> info;
        const Tool t = runTool(QStringLiteral("pdfinfo"), {env.hostDir() + file});
        for (const QString &line : t.out.split(QLatin1Char('\n'))) {
            const int colon = line.indexOf(QLatin1Char(':'));
            if (colon > 0)
                info.insert(line.left(colon), line.mid(colon + 1).trimmed());
        }
        return info;
    }

    // Every code zbarimg finds on the first page, one per line.
    QStringList codes(const QString &file)
    {
        // Renders only the first page at 300 dpi. -singlefile writes "page.png" with no
        // page-number suffix, which is the name zbarimg is given. The image sits in the fixture's
        // scratch folder and is overwritten on each call.
        const QString png = m_scratch.path() + QStringLiteral("/page");
        const Tool render = runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"),
                                                                 QStringLiteral("-singlefile"), env.hostDir() + file, png});
        EXPECT_EQ(render.exitCode, 0) << file.toStdString();
        // --raw prints only each code's data, without its symbology prefix, and -q hides the
        // summary, so every non-empty output line is one decoded code.
        const Tool scan = runTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png + QStringLiteral(".png")});
        return scan.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // m_scratch is a temporary folder that belongs to the fixture and is removed with it.
    TestEnv env;
    QByteArray m_oldHost;
    QTemporaryDir m_scratch;
};

// ------------------------------------------------------------------ kinds
struct KindCase {
    const char *name;
    const char *library;
    int kind;
    QString params;
    // Each fact is compared after squeeze, so its spacing does not matter.
    QStringList facts;     // texts the document shows
    QString code;          // a code on the page; "pickup:NN" for the pick-up code of prescription NN
    QString printer;
    // The page count as pdfinfo's "Pages" line reports it.
    int pages;
};

// GoogleTest calls PrintTo to show a parameter in failure messages. Printing the case name avoids
// a dump of the struct's bytes.
void PrintTo(const KindCase &c, std::ostream *os) { *os << c.name; }

class Kinds : public ReportLibrary, public ::testing::WithParamInterface<KindCase> {};

TEST_P(Kinds, PrintsOneDocumentShowingItsFactsAndCodes)
{
    const KindCase &c = GetParam();
    // the decoction register lists issued prescriptions; the label needs a registered label
    env.exec(QStringLiteral("update YF_MZCF00 set CFZT00 = '2', FYRQ00 = JZRQ00, FYSJ00 = '10:28:00' where CFLSH0 = '%1'").arg(serial(28)));
    // Adds label 1001 with its operator and department, for the kind 13 case "P|1001|…".
    env.exec(QStringLiteral("insert into YF_ZYDJBQ (BQID00, JYDH00, CZY000, CZYKS0) values (1001, 1, 1011, 102)"));
    QString params = c.params;
    // {T} becomes prescription 28's JZRQ00, so the register covers that single day from 00:00:00
    // to 23:59:59.
    params.replace(QStringLiteral("{T}"), env.scalar(QStringLiteral("select JZRQ00 from YF_MZCF00 where CFLSH0 = '%1'").arg(serial(28))));

    const CallResult r = call(c.library, c.kind, params);
    ASSERT_TRUE(r.result);
    EXPECT_TRUE(r.unloaded);

    const QStringList files = printed();
    ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
    // Field 0 is the mode letter, so field 1 is the serial, or the label id for kind 13. Kind 5
    // names its file after the period instead: a day D in fields 1 and 3 gives
    // "D000000-D235959_K5.pdf".
    const QString key = c.kind == 5 ? params.section(QLatin1Char('|'), 1, 1) + QStringLiteral("000000-")
                                          + params.section(QLatin1Char('|'), 3, 3) + QStringLiteral("235959")
                                    : params.section(QLatin1Char('|'), 1, 1);
    EXPECT_TRUE(files.first().endsWith(QStringLiteral("/%1_K%2.pdf").arg(key).arg(c.kind))) << files.first().toStdString();
    // Files go under Print/ in a folder named after today's date as yyyyMMdd.
    EXPECT_TRUE(files.first().startsWith(QStringLiteral("Print/") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('/')));

    const QString text = squeeze(pdfText(files.first()));
    for (const QString &fact : c.facts)
        EXPECT_TRUE(text.contains(squeeze(fact))) << "missing " << fact.toStdString() << " in:\n" << text.toStdString();

    const QHash<QString, QString> info = pdfInfo(files.first());
    // The libraries record the printer they chose as the PDF's Subject, in the form "打印机: <name>".
    EXPECT_EQ(info.value(QStringLiteral("Subject")), QStringLiteral("打印机: %1").arg(c.printer));
    EXPECT_EQ(info.value(QStringLiteral("Pages")), QString::number(c.pages));

    if (!c.code.isEmpty()) {
        QString expected = c.code;
        // The pick-up code is built from the database: the window name CKMC00 padded on the left
        // to two characters (substr keeps the last two), then PHRQ00, then FYDLXH padded to four.
        // With CKMC00 "3" and FYDLXH 12 this is "03" + PHRQ00 + "0012". The size check allows
        // fourteen characters, which leaves eight for PHRQ00.
        if (expected.startsWith(QStringLiteral("pickup:"))) {
            const QString s = serial(expected.mid(7).toInt());
            expected = env.scalar(QStringLiteral("select substr('00' || k.CKMC00, -2) || q.PHRQ00 || substr('0000' || q.FYDLXH, -4) "
                                                 "from YF_CFDL00 q join BM_CKBM00 k on k.CKBH00 = q.FYCKBH where q.CFLSH0 = '%1'").arg(s));
            ASSERT_EQ(expected.size(), 14);
            // The pick-up code must also appear as printed text, not only as a code.
            EXPECT_TRUE(text.contains(expected)) << "pick-up code text " << expected.toStdString();
        }
        // The expected value must be among the codes zbarimg decodes from the first page.
        EXPECT_TRUE(codes(files.first()).contains(expected)) << "no code " << expected.toStdString();
    }

    // the record: the exact parameter text on arrival, the file and printer on return, one id
    const QVector<QJsonObject> lines = records(c.library);
    // One request gives exactly one arrival record and one return record.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].value(QStringLiteral("event")).toString(), QStringLiteral("call"));
    // The recorded text must equal the request exactly, so the library must decode the GBK bytes
    // back to the same characters. The qr_label case sends a Chinese category to check this.
    EXPECT_EQ(lines[0].value(QStringLiteral("params")).toString(), params);
    EXPECT_EQ(lines[0].value(QStringLiteral("kind")).toInt(), c.kind);
    EXPECT_EQ(lines[0].value(QStringLiteral("context")).toInt(), 7);
    EXPECT_EQ(lines[1].value(QStringLiteral("event")).toString(), QStringLiteral("return"));
    EXPECT_EQ(lines[1].value(QStringLiteral("id")), lines[0].value(QStringLiteral("id")));
    EXPECT_EQ(lines[1].value(QStringLiteral("result")), QJsonValue(true));
    EXPECT_EQ(lines[1].value(QStringLiteral("file")).toString(), files.first());
    EXPECT_EQ(lines[1].value(QStringLiteral("printer")).toString(), c.printer);
}

// The name lambda turns each case name into its test name, so each name must be a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(
    ReportLibraries, Kinds,
    ::testing::Values(
        KindCase{"prescription_western", kMzpy, 1, QStringLiteral("P|%1").arg(serial(3)),
                 {QStringLiteral("示范人民医院"), QStringLiteral("普通处方"), QStringLiteral("李秀英"), QStringLiteral("上呼吸道感染"),
                  QStringLiteral("Rp")},
                 QString(), QStringLiteral("处方机"), 1},
        KindCase{"prescription_herbal_with_pickup", kMzpy, 1, QStringLiteral("P|%1||Y").arg(serial(30)),
                 {QStringLiteral("王建国"), QStringLiteral("脾胃虚弱"), QStringLiteral("共4剂"), QStringLiteral("陈静"), QStringLiteral("补打"),
                  QStringLiteral("取药码")},
                 QStringLiteral("pickup:30"), QStringLiteral("处方机"), 1},
        KindCase{"dispensing_list_with_pickup", kMzpy, 0, QStringLiteral("P|%1|03|Y").arg(serial(8)),
                 {QStringLiteral("配药单"), QStringLiteral("门诊西药房"), QStringLiteral("杨丽"), QStringLiteral("★氯化钾注射液"),
                  QStringLiteral("阿司匹林肠溶片"), QStringLiteral("发药窗口: 03")},
                 QStringLiteral("pickup:8"), QStringLiteral("配药机"), 1},
        KindCase{"drug_labels_one_per_line", kMzpy, 2, QStringLiteral("P|%1|03").arg(serial(7)),
                 {QStringLiteral("陈杰"), QStringLiteral("阿莫西林胶囊"), QStringLiteral("0.25g*24粒"), QStringLiteral("每日三次"),
                  QStringLiteral("窗口: 03")},
                 QString(), QStringLiteral("配药机"), 2},
        KindCase{"bag_label_western", kMzpy, 3, QStringLiteral("P|%1").arg(serial(7)),
                 {QStringLiteral("陈杰"), QStringLiteral("NO.4"), QStringLiteral("阿莫西林胶囊"), QStringLiteral("西药")},
                 QString(), QStringLiteral("标签机"), 1},
        KindCase{"bag_label_herbal_decoction", kMzpy, 3, QStringLiteral("P|%1").arg(serial(28)),
                 {QStringLiteral("黄强"), QStringLiteral("共3剂"), QStringLiteral("代煎3剂"), QStringLiteral("水煎服")},
                 QString(), QStringLiteral("标签机"), 1},
        KindCase{"prescription_labels", kMzpy, 4, QStringLiteral("P|%1").arg(serial(8)),
                 {QStringLiteral("杨丽"), QStringLiteral("★氯化钾注射液"), QStringLiteral("窗口: 03")},
                 QString(), QStringLiteral("标签机"), 2},
        KindCase{"decoction_register", kMzpy, 5, QStringLiteral("P|{T}|00:00:00|{T}|23:59:59|1"),
                 {QStringLiteral("门诊中药代煎登记表"), QStringLiteral("黄强"), QStringLiteral("合计: 1张处方"), QStringLiteral("收费")},
                 QString(), QStringLiteral("默认甲"), 1},
        KindCase{"decoction_form", kMzpy, 7, QStringLiteral("P|%1").arg(serial(28)),
                 {QStringLiteral("中药代煎单"), QStringLiteral("黄强"), QStringLiteral("代煎剂数: 3剂"), QStringLiteral("已收费 ¥15.00")},
                 serial(28), QStringLiteral("配药机"), 1},
        KindCase{"packing_check", kMzpy, 8, QStringLiteral("P|%1").arg(serial(4)),
                 {QStringLiteral("包药机核对单"), QStringLiteral("张伟"), QStringLiteral("免核对"), QStringLiteral("核对人")},
                 QString(), QStringLiteral("配药机"), 1},
        KindCase{"herbal_use_label", kMzpy, 9, QStringLiteral("P|%1").arg(serial(24)),
                 {QStringLiteral("李秀英"), QStringLiteral("共4剂"), QStringLiteral("煎法: 水煎服")},
                 QString(), QStringLiteral("配药机"), 1},
        KindCase{"qr_label_gbk_category", kMzpy, 11, QStringLiteral("P|%1|全成分|1").arg(serial(27)),
                 {QStringLiteral("全成分"), QStringLiteral("杨丽"), QStringLiteral("配药打印")},
                 serial(27), QStringLiteral("配药机"), 1},
        KindCase{"decoction_label", kYf, 13, QStringLiteral("P|1001|0|0|7号包装打印机"),
                 {QStringLiteral("黄强"), QStringLiteral("BZJ003"), QStringLiteral("剂数: 3")},
                 QStringLiteral("1001"), QStringLiteral("7号包装打印机"), 1}),
    [](const ::testing::TestParamInfo<KindCase> &info) { return std::string(info.param.name); });

// On the hospital's server the libraries read the same rows through the
// server connection the host passes (HisDatabase.h) and print the same facts.
TEST_F(ReportLibrary, ServerConnectionPrintsTheSameDocuments)
{
    // A fresh database on the shared cluster gets copies of the fixture tables the three kinds
    // below read. The libraries are then called with the server wrapper instead of the fixture
    // connection.
    MZPY_REQUIRE_PG();
    const QString uri = PgCluster::shared().createDatabase();
    ASSERT_FALSE(uri.isEmpty());
    PGconn *conn = PQconnectdb(uri.toUtf8().constData());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    QString error;
    ASSERT_TRUE(copyTablesToServer(env.db(), conn,
                                   {"XT_XTCS00", "YF_MZCF00", "YF_CFDL00", "YF_MZCFMX", "VW_PY_BRCFMX_DSQL", "BM_PYLB00",
                                    "BM_BMBM00", "BM_YGBM00", "BM_TYZD00", "BM_CKBM00", "YJ_YW0000"},
                                   &error))
        << error.toStdString();
    // The wrapper is passed by address as the connection, so it must outlive every call in the
    // loop.
    HisServerDatabase server = HisServerDatabaseFor(conn);
    struct Case {
        int kind;
        QString params;
        QStringList facts;
    } cases[] = {
        {1, QStringLiteral("P|%1").arg(serial(3)), {QStringLiteral("示范人民医院"), QStringLiteral("李秀英"), QStringLiteral("上呼吸道感染")}},
        {2, QStringLiteral("P|%1|03").arg(serial(7)), {QStringLiteral("阿莫西林胶囊"), QStringLiteral("0.25g*24粒"), QStringLiteral("窗口: 03")}},
        {7, QStringLiteral("P|%1").arg(serial(28)), {QStringLiteral("黄强"), QStringLiteral("代煎剂数: 3剂"), QStringLiteral("已收费 ¥15.00")}},
    };
    int files = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const CallResult r = callOn(&server, kMzpy, c.kind, c.params);
        EXPECT_TRUE(r.result);
        const QStringList printedNow = printed();
        // printed() counts all files so far, so each call must add exactly one.
        ASSERT_EQ(printedNow.size(), ++files);
        // Each kind appears once in the list, so the file ending in "_K<kind>.pdf" is the one this
        // call wrote. value(0) gives an empty name if there is no such file.
        const QString newest = printedNow.filter(QStringLiteral("_K%1.pdf").arg(c.kind)).value(0);
        const QString text = squeeze(pdfText(newest));
        for (const QString &fact : c.facts)
            EXPECT_TRUE(text.contains(squeeze(fact))) << "missing " << fact.toStdString() << " in:\n" << text.toStdString();
    }
    // A connection left idle shows that none of the three reads left a transaction open on the
    // server.
    EXPECT_EQ(PQtransactionStatus(conn), PQTRANS_IDLE) << "a reader leaves no transaction behind";
    PQfinish(conn);
    PgCluster::shared().dropDatabase(uri);
}

// ------------------------------------------------------------------ printers
TEST_F(ReportLibrary, PrinterFollowsLoginIniAtEachRequest)
{
    // paediatric prescription format
    env.exec(QStringLiteral("update YF_MZCF00 set CFDGS0 = '2' where CFLSH0 = '%1'").arg(serial(5)));
    // CFDGS0 '2' selects the paediatric format, which must go to Print_CFEK (儿科处方机) and not to the
    // general prescription printer.
    ASSERT_TRUE(call(kMzpy, 1, QStringLiteral("P|%1").arg(serial(5))).result);
    // no label printer: the default printer; no default either: the fixed name
    writeLoginIni(QStringLiteral("[mzpy]\nPRINT_MR=默认乙\n"));
    ASSERT_TRUE(call(kMzpy, 3, QStringLiteral("P|%1").arg(serial(5))).result);
    // Neither a label printer nor a default printer is set here, so the library must use the fixed
    // name 默认打印机.
    writeLoginIni(QStringLiteral("[MZPY]\nCKBH_FY=3\n"));
    ASSERT_TRUE(call(kMzpy, 3, QStringLiteral("P|%1").arg(serial(5))).result);
    // kind 13 without a printer in its fifth field
    env.exec(QStringLiteral("insert into YF_ZYDJBQ (BQID00, JYDH00) values (1002, 1)"));
    writeLoginIni(QStringLiteral("[MZPY]\nPrint_MR=默认丙\n"));
    ASSERT_TRUE(call(kYf, 13, QStringLiteral("P|1002|0|0|")).result);

    // The dispensing library's three returns come first and the pharmacy library's one comes last.
    // This matches the order of the four calls, because all dispensing calls come before the label
    // call.
    QStringList printers;
    for (const char *lib : {kMzpy, kYf})
        for (const QJsonObject &o : records(lib))
            if (o.value(QStringLiteral("event")).toString() == QLatin1String("return"))
                printers << o.value(QStringLiteral("printer")).toString();
    EXPECT_EQ(printers, (QStringList{QStringLiteral("儿科处方机"), QStringLiteral("默认乙"), QStringLiteral("默认打印机"),
                                      QStringLiteral("默认丙")}));
    const QString log = QString::fromUtf8(env.readFile(QStringLiteral("standins/DLL_MZPY_FRPT.log")));
    // The dispensing library's log must name the chosen printer in quotes.
    EXPECT_TRUE(log.contains(QStringLiteral("打印机\"儿科处方机\""))) << log.toStdString();
}

// A repeat of the same key and kind adds "_2", "_3" and so on. The bag label (kind 3) for the same
// serial gets its own name with no suffix.
TEST_F(ReportLibrary, SecondPrintOfOneKeyAndKindIsASecondFile)
{
    ASSERT_TRUE(call(kMzpy, 1, QStringLiteral("P|%1").arg(serial(3))).result);
    ASSERT_TRUE(call(kMzpy, 3, QStringLiteral("P|%1").arg(serial(3))).result);
    ASSERT_TRUE(call(kMzpy, 1, QStringLiteral("P|%1").arg(serial(3))).result);
    ASSERT_TRUE(call(kMzpy, 1, QStringLiteral("P|%1").arg(serial(3))).result);
    QStringList names;
    for (const QString &f : printed())
        names << QFileInfo(f).fileName();
    EXPECT_EQ(names, (QStringList{serial(3) + QStringLiteral("_K1.pdf"), serial(3) + QStringLiteral("_K1_2.pdf"),
                                  serial(3) + QStringLiteral("_K1_3.pdf"), serial(3) + QStringLiteral("_K3.pdf")}));
}

TEST_F(ReportLibrary, LongPrescriptionGoesOnMorePagesWithEveryLine)
{
    // Twelve extra detail lines are added to prescription 3. Their ids start at 9001 so they do
    // not meet the fixture's own ids.
    for (int k = 1; k <= 12; ++k)
        env.exec(QStringLiteral("insert into YF_MZCFMX (CFID00, CFLSH0, YPNM00, YPMC00, YPGG00, YPZSL0, CFDW00, YPYFMC, PCMC00, "
                                "CSL000, JLDW00) values (%1, '%2', 5001, '长药%3号', '1g', 1, '盒', '口服', '每日一次', 1, 'g')")
                     .arg(9000 + k)
                     .arg(serial(3))
                     .arg(QChar(0x4E00 + k)));  // one CJK character per line, so no name contains another
    // Kind 0 needs the window and pick-up fields, while kind 1 takes only the serial.
    for (int kind : {1, 0}) {
        const QString params = kind == 0 ? QStringLiteral("P|%1|03|Y").arg(serial(3)) : QStringLiteral("P|%1").arg(serial(3));
        ASSERT_TRUE(call(kMzpy, kind, params).result) << kind;
    }
    for (const QString &file : printed()) {
        // The prescription and the dispensing list must both spill onto exactly two pages and keep
        // every added line.
        EXPECT_EQ(pdfInfo(file).value(QStringLiteral("Pages")), QStringLiteral("2")) << file.toStdString();
        const QString text = squeeze(pdfText(file));
        for (int k = 1; k <= 12; ++k)
            EXPECT_TRUE(text.contains(QStringLiteral("长药%1号").arg(QChar(0x4E00 + k)))) << file.toStdString() << " line " << k;
        EXPECT_TRUE(text.contains(QStringLiteral("第2页/共2页"))) << file.toStdString();
    }
    // Only the two documents above are written, with no extra or partial files.
    EXPECT_EQ(printed().size(), 2);
}

TEST_F(ReportLibrary, PreviewAndDesignWriteNothing)
{
    // The settings give the preview a close time, and the call is expected to return on its own
    // with no user action.
    writeSettings(kMzpy, QStringLiteral("preview_close_ms=400\n"));
    // What the library's window shows while it is open. Deep copies: a text
    // may be a literal of the library, gone once it is unloaded.
    QString title, design;
    auto deep = [](const QString &s) { return QString(s.constData(), s.size()); };
    // Reads the title of each visible top-level window, so the last visible one wins. The design
    // text is read only from a child named memDesign.
    auto peek = [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            title = deep(w->windowTitle());
            if (auto *memo = w->findChild<QPlainTextEdit *>(QStringLiteral("memDesign")))
                design = deep(memo->toPlainText());
        }
    };
    // A single-shot timer fires only while an event loop runs. peek therefore sees the window only
    // if the library's modal window runs the loop before it closes.
    QTimer::singleShot(100, peek);
    // Mode V previews; the title must show the serial and the printer.
    const CallResult v = call(kMzpy, 1, QStringLiteral("V|%1").arg(serial(3)));
    EXPECT_TRUE(v.result);
    EXPECT_TRUE(v.unloaded);
    EXPECT_EQ(title, QStringLiteral("处方 %1 - 处方机").arg(serial(3)));

    QTimer::singleShot(100, peek);
    // Mode D opens the designer, which must show the report's text and its query, including the
    // table the hospital name comes from.
    const CallResult d = call(kMzpy, 0, QStringLiteral("D|%1|03|Y").arg(serial(3)));
    EXPECT_TRUE(d.result);
    EXPECT_TRUE(d.unloaded);
    EXPECT_EQ(title, QStringLiteral("报表设计"));
    EXPECT_TRUE(design.contains(QStringLiteral("配药单"))) << design.toStdString();
    EXPECT_TRUE(design.contains(QStringLiteral("from VW_PY_BRCFMX_DSQL v"))) << design.toStdString();
    EXPECT_TRUE(design.contains(QStringLiteral("XT_YYMC00"))) << design.toStdString();
    // Neither preview nor design writes a file. Two calls give two records each, four in all.
    EXPECT_TRUE(printed().isEmpty());
    EXPECT_EQ(records(kMzpy).size(), 4);
}

// ------------------------------------------------------------------ settings
struct ModeCase {
    const char *name;
    QString settings;
    int kind;
    QString params;
    // True and False are the entry's return value. Throws means the entry throws a std::exception
    // whose text is error_text.
    enum Outcome { True, False, Throws } outcome;
    int files;
    bool readable;  // the file, if any, reads as a document
};

void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class Modes : public ReportLibrary, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Modes, SettingsFileShapesTheAnswer)
{
    const ModeCase &c = GetParam();
    writeSettings(kMzpy, c.settings);
    const CallResult r = call(kMzpy, c.kind, c.params);
    // threw must match the expected outcome. The text is compared as UTF-8 bytes, so the library
    // must throw the settings text unchanged.
    EXPECT_EQ(r.threw, c.outcome == ModeCase::Throws);
    if (c.outcome == ModeCase::Throws) {
        EXPECT_EQ(r.what, std::string("打印机卡纸"));
    } else {
        EXPECT_EQ(r.result, c.outcome == ModeCase::True);
    }
    EXPECT_TRUE(r.unloaded);
    const QStringList files = printed();
    ASSERT_EQ(files.size(), c.files);
    if (c.files) {
        // pdftotext exits with 0 only for a file it can parse, so garbage mode must produce a file
        // that is not a readable PDF.
        EXPECT_EQ(runTool(QStringLiteral("pdftotext"), {env.hostDir() + files.first(), QStringLiteral("-")}).exitCode == 0, c.readable);
    }
    const QVector<QJsonObject> lines = records(kMzpy);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].value(QStringLiteral("params")).toString(), c.params);
    const QJsonValue result = lines[1].value(QStringLiteral("result"));
    // The return record holds the string "error" after a throw, and otherwise the boolean answer.
    EXPECT_EQ(result, c.outcome == ModeCase::Throws ? QJsonValue(QStringLiteral("error")) : QJsonValue(c.outcome == ModeCase::True));
}

INSTANTIATE_TEST_SUITE_P(
    ReportLibraries, Modes,
    ::testing::Values(
        ModeCase{"missing_section_means_ok", QString(), 1, QStringLiteral("P|%1").arg(serial(3)), ModeCase::True, 1, true},
        ModeCase{"malformed_file_means_ok", QStringLiteral("\x01\x02mode\n[[[\n=refuse\nkinds 1\n"), 1,
                 QStringLiteral("P|%1").arg(serial(3)), ModeCase::True, 1, true},
        ModeCase{"refuse", QStringLiteral("mode=refuse\n"), 1, QStringLiteral("P|%1").arg(serial(3)), ModeCase::False, 0, false},
        ModeCase{"error_with_its_text", QStringLiteral("mode=error\nerror_text=打印机卡纸\n"), 1, QStringLiteral("P|%1").arg(serial(3)),
                 ModeCase::Throws, 0, false},
        ModeCase{"garbage_is_unreadable", QStringLiteral("mode=garbage\n"), 1, QStringLiteral("P|%1").arg(serial(3)), ModeCase::True, 1,
                 false},
        ModeCase{"pdf_off_writes_nothing", QStringLiteral("pdf=N\n"), 1, QStringLiteral("P|%1").arg(serial(3)), ModeCase::True, 0, false},
        ModeCase{"short_hang_then_prints", QStringLiteral("mode=hang\nhang_ms=200\n"), 1, QStringLiteral("P|%1").arg(serial(3)),
                 ModeCase::True, 1, true},
        ModeCase{"kinds_limit_the_mode_hit", QStringLiteral("mode=refuse\nkinds=3,4\n"), 3, QStringLiteral("P|%1").arg(serial(3)),
                 ModeCase::False, 0, false},
        ModeCase{"kinds_limit_the_mode_miss", QStringLiteral("mode=refuse\nkinds=3,4\n"), 1, QStringLiteral("P|%1").arg(serial(3)),
                 ModeCase::True, 1, true},
        ModeCase{"serials_limit_the_mode_hit", QStringLiteral("mode=refuse\nserials=%1\n").arg(serial(3)), 1,
                 QStringLiteral("P|%1").arg(serial(3)), ModeCase::False, 0, false},
        ModeCase{"serials_limit_the_mode_miss", QStringLiteral("mode=refuse\nserials=%1\n").arg(serial(3)), 1,
                 QStringLiteral("P|%1").arg(serial(4)), ModeCase::True, 1, true},
        ModeCase{"params_contain_hit", QStringLiteral("mode=error\nerror_text=打印机卡纸\nparams_contain=全成分\n"), 11,
                 QStringLiteral("P|%1|全成分|1").arg(serial(27)), ModeCase::Throws, 0, false},
        ModeCase{"params_contain_miss", QStringLiteral("mode=error\nerror_text=打印机卡纸\nparams_contain=全成分\n"), 11,
                 QStringLiteral("P|%1|西药|1").arg(serial(3)), ModeCase::True, 1, true}),
    [](const ::testing::TestParamInfo<ModeCase> &info) { return std::string(info.param.name); });

// The hang must be visible from outside: the arrival record must exist while the call is still
// waiting, and the return record must show the time spent.
TEST_F(ReportLibrary, HungCallShowsItsArrivalBeforeItReturns)
{
    writeSettings(kMzpy, QStringLiteral("mode=hang\nhang_ms=1500\n"));
    CallResult r;
    // "P" requests come from the module's worker thread: run this one there too
    std::thread worker([&] { r = call(kMzpy, 1, QStringLiteral("P|%1").arg(serial(3))); });
    QElapsedTimer waited;
    waited.start();
    // Polls every 10 ms, for up to ten seconds, until the arrival record appears. During a 1500 ms
    // hang exactly one record must exist.
    while (records(kMzpy).isEmpty() && waited.elapsed() < 10000)
        QThread::msleep(10);
    const QVector<QJsonObject> during = records(kMzpy);
    worker.join();
    ASSERT_EQ(during.size(), 1);
    EXPECT_EQ(during[0].value(QStringLiteral("event")).toString(), QStringLiteral("call"));
    EXPECT_TRUE(r.result);
    const QVector<QJsonObject> after = records(kMzpy);
    ASSERT_EQ(after.size(), 2);
    // ms in the return record must be at least the hang time given in the settings.
    EXPECT_GE(after[1].value(QStringLiteral("ms")).toInt(), 1500);
    EXPECT_EQ(printed().size(), 1);
}

// ------------------------------------------------------------------ bad input
struct BadCase {
    const char *name;
    const char *library;
    int kind;
    QString params;
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

class BadInput : public ReportLibrary, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInput, FalseWithAReasonAndNoFile)
{
    const BadCase &c = GetParam();
    // Label 1001 exists but has no printer columns. A refusal of "P|1001" therefore comes from the
    // missing printer field, and a refusal of label 999 from the unknown label.
    env.exec(QStringLiteral("insert into YF_ZYDJBQ (BQID00, JYDH00) values (1001, 1)"));
    const CallResult r = call(c.library, c.kind, c.params);
    EXPECT_FALSE(r.threw);
    EXPECT_FALSE(r.result);
    EXPECT_TRUE(printed().isEmpty());
    const QVector<QJsonObject> lines = records(c.library);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].value(QStringLiteral("result")), QJsonValue(false));
    // The return record must carry a non-empty error, and the log must have a "原因: " line.
    EXPECT_FALSE(lines[1].value(QStringLiteral("error")).toString().isEmpty());
    const QString log = QString::fromUtf8(env.readFile(QStringLiteral("standins/%1.log").arg(QString::fromLatin1(c.library))));
    EXPECT_TRUE(log.contains(QStringLiteral("原因: "))) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    ReportLibraries, BadInput,
    ::testing::Values(BadCase{"unknown_kind_6", kMzpy, 6, QStringLiteral("P|%1").arg(serial(3))},
                      BadCase{"unknown_kind_10", kMzpy, 10, QStringLiteral("P|%1").arg(serial(3))},
                      BadCase{"unknown_kind_12", kMzpy, 12, QStringLiteral("P|%1").arg(serial(3))},
                      BadCase{"label_kind_in_the_dispensing_library", kMzpy, 13, QStringLiteral("P|1001|0|0|x")},
                      BadCase{"prescription_in_the_pharmacy_library", kYf, 1, QStringLiteral("P|%1").arg(serial(3))},
                      BadCase{"mode_other_than_PVD", kMzpy, 1, QStringLiteral("X|%1").arg(serial(3))},
                      BadCase{"mode_lower_case", kMzpy, 1, QStringLiteral("p|%1").arg(serial(3))},
                      BadCase{"empty_text", kMzpy, 1, QString()},
                      BadCase{"window_missing", kMzpy, 2, QStringLiteral("P|%1").arg(serial(7))},
                      BadCase{"pickup_flag_missing", kMzpy, 0, QStringLiteral("P|%1|03").arg(serial(7))},
                      BadCase{"category_missing", kMzpy, 11, QStringLiteral("P|%1").arg(serial(7))},
                      BadCase{"period_missing", kMzpy, 5, QStringLiteral("P|20250305|00:00:00")},
                      BadCase{"period_malformed", kMzpy, 5, QStringLiteral("P|2025-03-05|00:00:00|20250305|23:59:59|")},
                      BadCase{"fee_state_unknown", kMzpy, 5, QStringLiteral("P|20250305|00:00:00|20250305|23:59:59|7")},
                      BadCase{"serial_with_letters", kMzpy, 1, QStringLiteral("P|10000000000000AB")},
                      BadCase{"serial_quoted", kMzpy, 1, QStringLiteral("P|1' or '1'='1")},
                      BadCase{"serial_empty", kMzpy, 3, QStringLiteral("P|")},
                      BadCase{"serial_unknown", kMzpy, 1, QStringLiteral("P|1000000000000099")},
                      BadCase{"label_printer_missing", kYf, 13, QStringLiteral("P|1001")},
                      BadCase{"label_unknown", kYf, 13, QStringLiteral("P|999|0|0|x")}),
    [](const ::testing::TestParamInfo<BadCase> &info) { return std::string(info.param.name); });

// A regular file named Print stops the day folder from being made under it. The library must
// answer false, leave that file as it is, and report "打印目录不可写".
TEST_F(ReportLibrary, UnwritablePrintFolderIsFalseWithoutAFile)
{
    // a file where the print folder belongs: nothing can be made under it
    env.writeFile(QStringLiteral("Print"), "not a folder");
    const CallResult r = call(kMzpy, 1, QStringLiteral("P|%1").arg(serial(3)));
    EXPECT_FALSE(r.result);
    EXPECT_TRUE(QFileInfo(env.hostDir() + QStringLiteral("Print")).isFile());
    const QVector<QJsonObject> lines = records(kMzpy);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].value(QStringLiteral("error")).toString().contains(QStringLiteral("打印目录不可写")));
}

TEST_F(ReportLibrary, NoConnectionIsFalseWithoutAFile)
{
    // A null connection must give false without a throw and without a file.
    const CallResult r = callOn(nullptr, kMzpy, 1, QStringLiteral("P|%1").arg(serial(3)));
    EXPECT_FALSE(r.threw);
    EXPECT_FALSE(r.result);
    EXPECT_TRUE(printed().isEmpty());
}

// sqlite3_next_stmt walks every statement on the connection that is not finalized. Equal counts
// before and after mean each statement the library prepared was finalized. Autocommit still being
// on means no transaction was left open.
TEST_F(ReportLibrary, ReadsWithoutLeavingATransactionOrStatementOpen)
{
    int before = 0;
    for (sqlite3_stmt *st = sqlite3_next_stmt(env.db(), nullptr); st; st = sqlite3_next_stmt(env.db(), st))
        ++before;
    ASSERT_TRUE(call(kMzpy, 0, QStringLiteral("P|%1|03|Y").arg(serial(8))).result);
    // A period with an empty fee state is a valid register request.
    ASSERT_TRUE(call(kMzpy, 5, QStringLiteral("P|20250305|00:00:00|20250305|23:59:59|")).result);
    EXPECT_TRUE(sqlite3_get_autocommit(env.db()));
    int after = 0;
    for (sqlite3_stmt *st = sqlite3_next_stmt(env.db(), nullptr); st; st = sqlite3_next_stmt(env.db(), st))
        ++after;
    EXPECT_EQ(after, before);
}

}  // namespace
