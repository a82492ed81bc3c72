// Patient cards read through the real ICK_DLL.so on the fixture registry:
// every road of a read, every state, the checks of a card's number, the
// settings that change a read, and the reader library missing or slow.
#include "CardsFixture.h"

using namespace cardtest;
using mzpy::CardHolder;

namespace {

// One reader on port 1, model MW-CPU, with three card types tried in the order given. CWXSFS "0"
// makes card errors appear as prompts, as the mode table further down shows, and the prompt checks
// of the first test depend on that.
const QList<Setting> kOneReader = {{"ICK", "COM", "1"},
                                   {"ICK", "ICKJ", "MW-CPU"},
                                   {"ICK", "BRKL", "SLE4442,YB-SBK,YB-MTYB"},
                                   {"ICK", "CWXSFS", "0"}};

QByteArray onReader(const char *type, const char *data1, const char *data2 = nullptr)
{
    return QByteArray("card_type=") + type + "\ncard_data1=" + data1 + "\ncard_data2=" + (data2 ? data2 : data1) + "\n";
}

}  // namespace

// Runs each case on one opened module, changing only what lies on the reader between reads, so the
// order of cases never matters to the module.
TEST_F(CardsTest, EachCardOnTheReaderGivesItsHolderOrItsPrompt)
{
    // A case expects success exactly when patient is non-empty; a failing case names the prompt it
    // must produce.
    const struct {
        const char *name;
        QByteArray reader;
        const char *patient;  // "" = the read fails
        const char *kmh;
        const char *prompt;   // shown (contained), "" = nothing shown
    } cases[] = {
        {"hospital card", onReader("SLE4442", "C100001", "N100001"), "100001", "M100001", ""},
        {"insurance card gets its prefix", onReader("YB-SBK", "123456789"), "100001", "M100001", ""},
        {"MT card becomes MTYB", onReader("YB-MTYB", "MT0001"), "100002", "M100002", ""},
        {"digit card of this hospital", onReader("SLE4442", "9001001000010"), "100010", "M100010", ""},
        {"no card on the reader", "", "", "", "读卡发生错误:MW-CPU:YB-MTYB:24"},
        {"card of no listed type", onReader("YB-CPUK", "1"), "", "", "读卡发生错误:MW-CPU:YB-MTYB:23"},
        {"unreadable card", "code=21\n", "", "", "读卡发生错误:MW-CPU:SLE4442:21"},
        // filler data counts as no card, so the other types are tried
        {"filler data: 15 F", onReader("SLE4442", "FFFFFFFFFFFFFFF"), "", "", "读卡发生错误:MW-CPU:YB-MTYB:23"},
        {"filler data at 15..29", onReader("SLE4442", "C1000010000000000000000000000000001"), "", "",
         "读卡发生错误:MW-CPU:YB-MTYB:23"},
        {"lower-case letter", onReader("SLE4442", "C10000a", "N100001"), "", "", "读卡号失败，该卡不是合法卡片！:6"},
        {"quote in the internal number", onReader("SLE4442", "C100001", "N1'0001"), "", "", "读卡号失败，该卡不是合法卡片！:2"},
        {"unregistered card", onReader("SLE4442", "C999999", "N999999"), "", "", "在数据库中不存在此IC卡,请入库登记！"},
        {"blank card", onReader("SLE4442", "S100006"), "", "", "此卡为空白卡"},
        {"suspended card", onReader("SLE4442", "S100007"), "", "", "此卡为暂停使用卡"},
        {"void card", onReader("SLE4442", "S100008"), "", "", "此卡为作废卡"},
        {"invalid card", onReader("SLE4442", "S100009"), "", "", "此卡为无效卡"},
        {"foreign card", onReader("SLE4442", "9002002000001"), "", "", "此卡为外院卡或在本院未登记,请到收费处建卡登记！"},
        {"numbers of two hospitals", onReader("SLE4442", "9002002000001", "9003003000001"), "", "",
         "该卡不是合法卡片！:9002002000001:9003003000001"},
        {"reader on another port", "port=2\n" + onReader("SLE4442", "C100001", "N100001"), "", "",
         "读卡发生错误:MW-CPU:SLE4442:99"},
        {"garbage from the reader", "mode=garbage\nseed=5\n", "", "", "读卡号失败，该卡不是合法卡片！:"},
    };
    // Opened once, so every case below shares the same card settings and the same linked
    // ICK_DLL.so.
    start(kOneReader);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so the single-prompt assertion counts only this case's read.
        prompts->clear();
        reader(c.reader);
        CardHolder holder;
        const bool ok = read(&holder);
        // The read's return must match whether a patient was expected, so a silent failure or a
        // reported success with no holder both fail here.
        EXPECT_EQ(ok, *c.patient != '\0');
        EXPECT_EQ(holder.patientId, QString::fromLatin1(c.patient));
        EXPECT_EQ(holder.kmh, QString::fromLatin1(c.kmh));
        // The prompt is matched by containment, and exactly one prompt must appear, so a second
        // message after the expected one also fails the case.
        if (*c.prompt) {
            ASSERT_EQ(shown().size(), 1) << shown().join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(shown().first().contains(QString::fromUtf8(c.prompt))) << shown().first().toStdString();
        } else {
            EXPECT_TRUE(shown().isEmpty()) << shown().join(QLatin1Char('|')).toStdString();
            // A successful read that shows nothing must also leave the holder's state at 1.
            EXPECT_EQ(holder.state, 1);
        }
        // Any failed read, whatever the cause, must leave no card number in the holder.
        if (!ok) {
            EXPECT_TRUE(holder.cardNo.isEmpty());
        }
    }
    // The reader was asked with the hospital's arguments, one type after another.
    const QList<QJsonObject> calls = records(QStringLiteral("ICK_DLL"), QStringLiteral("call"));
    ASSERT_FALSE(calls.isEmpty());
    const QJsonObject args = calls.first().value(QStringLiteral("args")).toObject();
    EXPECT_EQ(args.value(QStringLiteral("mode")).toString(), QStringLiteral("1"));
    EXPECT_EQ(args.value(QStringLiteral("port")).toInt(), 1);
    EXPECT_EQ(args.value(QStringLiteral("model")).toString(), QStringLiteral("MW-CPU"));
    EXPECT_EQ(args.value(QStringLiteral("type")).toString(), QStringLiteral("SLE4442"));
}

// The parameter is set before start so the module reads it when it opens; with "N" the foreign
// card from the table gets this shorter prompt instead.
TEST_F(CardsTest, ForeignCardMessageFollowsTheSystemParameter)
{
    host.sysParam(QStringLiteral("SF_BRWJKSFQYXTS"), QStringLiteral("N"));
    start(kOneReader);
    reader(onReader("SLE4442", "9002002000001"));
    CardHolder holder;
    EXPECT_FALSE(read(&holder));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("该卡不是本院合法使用卡片！")});
}

// Under system code 4, an unknown card numbered OLD777 is inserted into IC_YHXX00 with ZT0000 "0"
// and SFDM00 8000000001, yet the read itself still fails.
TEST_F(CardsTest, OldCardIsRegisteredOnceWhereTheSystemCodeIsFour)
{
    host.systemCode(QStringLiteral("4"));
    start(kOneReader);
    reader(onReader("SLE4442", "OLD777", "OLD777"));
    CardHolder holder;
    EXPECT_FALSE(read(&holder));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("旧卡入库成功！")});
    EXPECT_EQ(scalar(QStringLiteral("select ICKH00||','||ICKNBH||','||ZT0000||','||SFDM00 from IC_YHXX00 where ICKH00='OLD777'")),
              QStringLiteral("OLD777,OLD777,0,8000000001"));
    // The insert must be committed, leaving no write transaction open for later reads.
    EXPECT_FALSE(mzpy::WriteTransactionOpen());
    // read again: the card is there now, still blank
    prompts->clear();
    // The row inserted above, with ZT0000 "0", now makes the same card read as blank.
    EXPECT_FALSE(read(&holder));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("此卡为空白卡")});
    // elsewhere an old card is just unregistered
    host.systemCode(QStringLiteral("R"));
    reader(onReader("SLE4442", "OLD888", "OLD888"));
    prompts->clear();
    mzpy::Session().systemCode = QStringLiteral("R");
    EXPECT_FALSE(read(&holder));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("在数据库中不存在此IC卡,请入库登记！")});
    // Under code R nothing is inserted for the unknown old card.
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from IC_YHXX00 where ICKH00='OLD888'")), QStringLiteral("0"));
}

// CWXSFS "0" shows card errors, "1" only logs them, and "2" drops both. Each mode is applied
// through reload, without reopening the module.
TEST_F(CardsTest, ErrorDisplayModeShowsLogsOrDropsCardErrors)
{
    const struct {
        const char *mode;
        bool shown, logged;
    } cases[] = {{"0", true, false}, {"1", false, true}, {"2", false, false}};
    start(kOneReader);
    reader(onReader("SLE4442", "C999999", "N999999"));
    const QString text = QStringLiteral("在数据库中不存在此IC卡,请入库登记！");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        prompts->clear();
        // The Log folder is emptied per mode so logs() sees only this read's lines.
        QDir(env->hostDir() + QStringLiteral("Log")).removeRecursively();
        host.loginSetting(QStringLiteral("ICK"), QStringLiteral("CWXSFS"), QString::fromLatin1(c.mode));
        reload();
        CardHolder holder;
        EXPECT_FALSE(read(&holder));
        EXPECT_EQ(shown().contains(text), c.shown);
        EXPECT_EQ(logs().contains(text), c.logged);
    }
    // the read's final error is always shown
    prompts->clear();
    reader("");
    CardHolder holder;
    EXPECT_FALSE(read(&holder));
    EXPECT_EQ(shown().size(), 1);
}

// Semicolons separate readers in COM, ICKJ and BRKL. Each expected list is what the module keeps
// per reader: unknown types such as NOSUCH and CK are dropped, YY-ALL, YB-ALL and ALL expand into
// their groups, END closes every list, and the kept types and model need not match BRKL and ICKJ
// as written.
TEST_F(CardsTest, TypeListsAreCheckedAndGroupsExpanded)
{
    const struct {
        const char *com, *models, *brkl;
        QStringList first, second;
        const char *firstModel;
        int secondPort;
    } cases[] = {
        {"1", "MW-CPU", "SLE4442,NOSUCH,CK,YB-SBK", {"SLE4442", "YB-SBK", "END"}, {}, "MW-CPU", 0},
        {"1", "MW-CPU", "YY-ALL", {"SLE4442", "END"}, {}, "MW-CPU", 0},
        {"1", "MW-CPU", "YB-ALL",
         {"YB-SBK", "YB-CPUK", "YB-SFZH", "YB-FZYB", "YB-MTYB", "YB-LYYB", "YB-NPYB", "END"}, {}, "MW-CPU", 0},
        {"1", "MW-CPU", "ALL",
         {"SLE4442", "YB-SBK", "YB-CPUK", "YB-SFZH", "YB-FZYB", "YB-MTYB", "YB-LYYB", "YB-NPYB", "END"}, {}, "MW-CPU", 0},
        {"1;2", "STAR-750;STAR-750", "SLE4442;YB-SBK,YB-FZYB", {"SLE4442", "END"}, {"YB-CPUK", "END"}, "MW-CPU", 2},
        {"1;x", "MW-CPU;STAR-750", "SLE4442;YB-FZYB,YB-SBK", {"SLE4442", "END"}, {"YB-FZYB", "END"}, "MW-CPU", 1},
        {"1", "STAR-750", "SLE4442", {"YB-CPUK", "END"}, {}, "STAR-750", 0},
    };
    start(kOneReader);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.brkl);
        host.loginSetting(QStringLiteral("ICK"), QStringLiteral("COM"), QString::fromLatin1(c.com));
        host.loginSetting(QStringLiteral("ICK"), QStringLiteral("ICKJ"), QString::fromLatin1(c.models));
        host.loginSetting(QStringLiteral("ICK"), QStringLiteral("BRKL"), QString::fromLatin1(c.brkl));
        // reload rebuilds the readers from the host's new settings in the open module.
        reload();
        ASSERT_GE(card().readers.size(), 1);
        EXPECT_EQ(card().readers[0].types, c.first);
        // The types currently tried start with the first reader's list.
        EXPECT_EQ(card().currentTypes.mid(0, c.first.size()), c.first);
        EXPECT_EQ(card().readers[0].model, QString::fromLatin1(c.firstModel));
        if (!c.second.isEmpty()) {
            ASSERT_EQ(card().readers.size(), 2);
            EXPECT_EQ(card().readers[1].types, c.second);
            EXPECT_EQ(card().readers[1].port, c.secondPort);  // a port that is no number counts as 1
        }
    }
    // neither of the first two groups known
    prompts->clear();
    host.loginSetting(QStringLiteral("ICK"), QStringLiteral("COM"), QStringLiteral("1;2"));
    host.loginSetting(QStringLiteral("ICK"), QStringLiteral("ICKJ"), QStringLiteral("MW-CPU;MW-CPU"));
    host.loginSetting(QStringLiteral("ICK"), QStringLiteral("BRKL"), QStringLiteral("NOSUCH;CK"));
    reload();
    EXPECT_EQ(shown(), QStringList{QStringLiteral("该ICKL卡类型在数据库中不存在")});
}

// The card lies on port 2 only, so reader 1 finds no card and reader 2 is asked next.
TEST_F(CardsTest, TwoReadersTryTheSecondAfterTheFirstHasNoCard)
{
    start({{"ICK", "COM", "1;2"}, {"ICK", "ICKJ", "STAR-750;STAR-750"}, {"ICK", "BRKL", "SLE4442;YB-CPUK"},
           {"ICK", "CWXSFS", "0"}});
    reader("port=2\n" + onReader("YB-CPUK", "310100000000000000770000"));
    CardHolder holder;
    EXPECT_TRUE(read(&holder)) << shown().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(holder.patientId, QStringLiteral("100003"));
    QStringList asked;
    for (const QJsonObject &c : records(QStringLiteral("ICK_DLL"), QStringLiteral("call"))) {
        const QJsonObject a = c.value(QStringLiteral("args")).toObject();
        asked << QStringLiteral("%1 %2 %3").arg(a.value(QStringLiteral("port")).toInt()).arg(
            a.value(QStringLiteral("model")).toString(), a.value(QStringLiteral("type")).toString());
    }
    // Exactly two calls: reader 1 is asked as MW-CPU with SLE4442 even though ICKJ names STAR-750,
    // then reader 2 as STAR-750 with YB-CPUK.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("1 MW-CPU SLE4442"), QStringLiteral("2 STAR-750 YB-CPUK")}));
}

// With IC_DKSSFPDDLLBBH "1", a library reporting version 0 is refused before any card call, so
// only the version call is logged.
TEST_F(CardsTest, LibraryVersionIsCheckedAndRecordedWhenAsked)
{
    host.sysParam(QStringLiteral("IC_DKSSFPDDLLBBH"), QStringLiteral("1"));
    start(kOneReader);
    reader("version=0\n" + onReader("SLE4442", "C100001", "N100001"));
    CardHolder holder;
    EXPECT_FALSE(read(&holder));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("ICK_DLL.dll动态连接库版本太低，请更新动态连接库ICK_DLL.dll")});
    EXPECT_TRUE(records(QStringLiteral("ICK_DLL"), QStringLiteral("call")).size() == 1);  // only the version

    // no lowest version recorded yet: this library's becomes it
    env->exec(QStringLiteral("delete from XT_XTCS00 where NAME00='IC_BBH'"));
    // With the IC_BBH row deleted, version 3 is accepted and stored as the lowest version.
    reader("version=3\n" + onReader("SLE4442", "C100001", "N100001"));
    prompts->clear();
    EXPECT_TRUE(read(&holder));
    EXPECT_EQ(scalar(QStringLiteral("select VALUE0 from XT_XTCS00 where NAME00='IC_BBH'")), QStringLiteral("3"));
    EXPECT_TRUE(shown().isEmpty());
}

// ICK_DLL_BBH against the lowest version the hospital accepts: asked only
// with the check on; a library at or above the recorded version reads, and
// its version never replaces the one recorded.
TEST_F(CardsTest, LibraryVersionAgainstTheRecordedOne)
{
    const struct {
        const char *name, *check, *recorded;  // recorded "" = no row
        int library;
        bool reads;
        int versionCalls;
        const char *recordedAfter;
    } cases[] = {
        {"check off: never asked", "0", "9", 1, true, 0, "9"},
        {"same version", "1", "2", 2, true, 1, "2"},
        {"newer library", "1", "2", 5, true, 1, "2"},
        {"older library", "1", "2", 1, false, 1, "2"},
        {"nothing recorded yet", "1", "", 4, true, 1, "4"},
    };
    // The fixture's own SetUp already ran for the first case; later cases tear down and set up
    // again, so call logs, the module and the host folder start fresh.
    bool first = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        host.sysParam(QStringLiteral("IC_DKSSFPDDLLBBH"), QString::fromLatin1(c.check));
        // The recorded version is rewritten before start, so the module sees this case's row or
        // none.
        env->exec(QStringLiteral("delete from XT_XTCS00 where NAME00='IC_BBH'"));
        if (*c.recorded)
            env->exec(QStringLiteral("insert into XT_XTCS00(NAME00,VALUE0) values('IC_BBH','%1')").arg(QLatin1String(c.recorded)));
        start(kOneReader);
        reader(QByteArray("version=") + QByteArray::number(c.library) + "\n" + onReader("SLE4442", "C100001", "N100001"));
        CardHolder holder;
        EXPECT_EQ(read(&holder), c.reads) << shown().join("|").toStdString();
        // Only ICK_DLL_BBH calls are counted; each comparison adds 0 or 1.
        int versionCalls = 0;
        for (const QJsonObject &r : records(QStringLiteral("ICK_DLL"), QStringLiteral("call")))
            versionCalls += r.value(QStringLiteral("function")).toString() == QLatin1String("ICK_DLL_BBH");
        EXPECT_EQ(versionCalls, c.versionCalls);
        EXPECT_EQ(scalar(QStringLiteral("select VALUE0 from XT_XTCS00 where NAME00='IC_BBH'")), QString::fromLatin1(c.recordedAfter));
        // Whether or not the version is stored, no database transaction may stay open.
        EXPECT_FALSE(mzpy::Db().inTransaction());
    }
}

// YNDKWJML names a folder; a successful read writes card_data1 (C100001, not the internal N100001)
// to dk.txt there.
TEST_F(CardsTest, HospitalCardNumberIsWrittenToDkTxt)
{
    const QString folder = env->hostDir() + QStringLiteral("dk");
    host.loginSetting(QStringLiteral("OTHER"), QStringLiteral("YNDKWJML"), folder);
    start(kOneReader);
    reader(onReader("SLE4442", "C100001", "N100001"));
    CardHolder holder;
    ASSERT_TRUE(read(&holder));
    QFile f(folder + QStringLiteral("/dk.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Trimmed so a trailing line break in the file does not matter.
    EXPECT_EQ(f.readAll().trimmed(), QByteArray("C100001"));
}

TEST_F(CardsTest, MissingLibraryFailsTheReadAndTheModuleStillWorks)
{
    start(kOneReader);
    // The library is removed after the module opened, so only the read meets its absence.
    QFile::remove(env->hostDir() + QStringLiteral("ICK_DLL.so"));
    CardHolder holder;
    EXPECT_FALSE(read(&holder));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("不能加载ICK_DLL.dll请拷贝该文件到应用程序目录下！")});
    EXPECT_TRUE(holder.patientId.isEmpty());
}

TEST_F(CardsTest, ReaderBeyondItsBoundTimesOutAndAReadMeanwhileIsRefused)
{
    start(kOneReader);
    env->writeFile(QStringLiteral("Login.ini"), "[MZPY]\r\nCKBH_PY=1\r\nCKBH_FY=3\r\nJK_TIMEOUT=1\r\n");
    reader("mode=hang\nhang_ms=2500\n");
    CardHolder holder;
    EXPECT_FALSE(read(&holder));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("读卡超时,请检查读卡器！")});
    prompts->clear();
    // The hung call is still running in the library, so a new read is refused rather than queued.
    EXPECT_FALSE(read(&holder));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("上次读卡尚未结束,请稍候！")});
    // once the hung read has returned, the reader reads again
    ASSERT_TRUE(wait([] { return !mzpy::OutsideLibraryBusy(QStringLiteral("ICK_DLL.dll")); }));
    reader(onReader("SLE4442", "C100001", "N100001"));
    prompts->clear();
    EXPECT_TRUE(read(&holder));
    EXPECT_EQ(holder.patientId, QStringLiteral("100001"));
}

// The century 19 goes in after the first six digits and a final check character is added, so
// 320102800101002 becomes 320102198001010024. Input that is not all digits, is not 15 long, or is
// empty gives an empty result.
TEST_F(CardsTest, CitizenNumberOfFifteenDigitsBecomesEighteen)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"320102800101002", "320102198001010024"},
        {"110105491231109", "11010519491231109x"},
        {"32010280010100A", ""},
        {"32010219800101002", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mzpy::TgtICKParam::CitizenNumber18(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}
