// The exchange with the insurance program through Request.txt and reply.txt,
// with the real YBJK program running under a name of the test's own: how a
// reply becomes a card number, a program that is not there, silent or
// answering garbage, and the card reads that go through it.
#include "CardsFixture.h"

using namespace cardtest;
using mzpy::CardHolder;
using mzpy::InsuranceExchange;
using mzpy::InsuranceSettings;

namespace {

// The exchange folder's name under the host folder. It is also the DIR setting used by the
// card-read test.
const QString kExchange = QStringLiteral("YBJK");  // under the host folder

}  // namespace

// Fixture that runs the YBJK program and drives InsuranceExchange directly or through card reads.
class ExchangeTest : public CardsTest {
protected:
    // The program's settings file.
    void program(const QByteArray &ini) { env->writeFile(QStringLiteral("standins/YBJK.ini"), ini); }
    // Ends with '/'. Request.txt and reply.txt sit in this folder.
    QString folder() const { return env->hostDir() + kExchange + QLatin1Char('/'); }

    // Everything one exchange produced. error holds the text of an exception; otherwise it is
    // empty.
    struct Outcome {
        bool ok = false;
        QString number, internal, comin, error;
    };
    // Detect() runs before each Exchange(). comin is preset to "1" so the tests can see when
    // Exchange changes it, for example to "0" for control or for an absent program.
    Outcome exchange(const QString &kind, const InsuranceSettings &s)
    {
        InsuranceExchange x(s);
        x.Detect();
        Outcome o;
        o.comin = QStringLiteral("1");
        try {
            o.ok = x.Exchange(kind, &o.number, &o.internal, &o.comin);
        } catch (const std::exception &e) {
            o.error = QString::fromUtf8(e.what());
        }
        return o;
    }
};

TEST_F(ExchangeTest, RepliesBecomeCardNumbers)
{
    start({});
    // startProgram returns the running program's name, and ".exe" is appended for the settings.
    const QString exe = startProgram(QStringLiteral("YBJK"), folder()) + QStringLiteral(".exe");
    const InsuranceSettings s{kExchange, exe, QStringLiteral("1"), QString(), QString(), QString()};
    // Worked traces from the reset rows. V=0008ABCD… takes 16 characters from offset 4,
    // ABCDEFGHIJKLMNOP, and pads them with 8 zeros to 24. V=001A00… takes 20 characters from
    // offset 6 and pads with 4 zeros. V=007c… takes the 20 characters from offset 10 to the end,
    // with no padding. id0000=A12345678901234567 yields 123456789012345, and cardno "N0001 " is
    // trimmed into internal.
    const struct {
        const char *name, *kind;
        QByteArray reply;
        bool ok;
        const char *number, *internal, *warning, *error;
    } cases[] = {
        {"reset, offset 4 and 16+8 characters", "1", "[reset]|reply=TRUE|success=TRUE|V=0008ABCDEFGHIJKLMNOPQRSTUV", true,
         "ABCDEFGHIJKLMNOP00000000", "", "", ""},
        {"reset, offset 6, 20 characters and 4 zeros", "1", "[reset]|reply=TRUE|success=TRUE|V=001A00ABCDEFGHIJ0123456789", true,
         "ABCDEFGHIJ01234567890000", "", "", ""},
        {"reset, offset 10, lower-case length digit, V ends early", "1",
         "[reset]|reply=TRUE|success=TRUE|V=007c00112233445566778899AABBCC", true, "33445566778899AABBCC", "", "", ""},
        {"reset, card kind 9", "1", "[reset]|reply=TRUE|success=TRUE|V=009A00", false, "", "",
         "医保读卡失败,非法卡类型！V=009A00", ""},
        {"reset, length digit 6", "1", "[reset]|reply=TRUE|success=TRUE|V=006600", false, "", "",
         "医保读卡失败,非法卡类型！V=006600", ""},
        {"reset, length letter G", "1", "[reset]|reply=TRUE|success=TRUE|V=000G00", false, "", "", "", "读卡号失败"},
        {"reset refused", "1", "[reset]|reply=TRUE|success=FALSE|reason=卡未插好", false, "", "", "医保读卡失败,reason=卡未插好", ""},
        {"card number, letter and 17 digits", "2",
         "[mzghsk]|reply=TRUE|success=TRUE|cardno=N0001 |id0000=A12345678901234567", true, "123456789012345", "N0001", "", ""},
        {"card number, 18 digits", "2", "[mzghsk]|reply=TRUE|success=TRUE|cardno=N0002|id0000=320102198001010021", true,
         "320102198001010021", "N0002", "", ""},
        {"card number, line 4 missing", "2", "[mzghsk]|reply=TRUE|success=TRUE|cardno=N0003", false,
         "cardno=N0003", "", "医保读卡失败,", ""},
        {"card number, not valid", "2", "[mzghsk]|reply=TRUE|success=FALSE|valid0=FALSE", false, "valid0=FALSE", "",
         "医保读卡失败,valid0=FALSE", ""},
        {"card number, other key", "2", "[mzghsk]|reply=TRUE|success=TRUE|number=1", false, "number=1", "",
         "医保读卡失败,number=1", ""},
        {"social-security number", "3", "[mzghsk]|reply=TRUE|success=TRUE|cardno= 320102800101002 ", true,
         "320102800101002", "", "", ""},
        {"social-security, lines missing", "3", "[mzghsk]|success=TRUE|cardno=1", false, "", "", "医保读卡失败,", ""},
        {"control", "0", "[control]|reply=TRUE|success=TRUE", true, "", "", "", ""},
        {"control refused", "0", "[control]|reply=TRUE|success=FALSE", false, "", "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        prompts->clear();
        // The program's settings are rewritten for each case. The '|'-separated reply gives the
        // reply's lines.
        program("reply=" + c.reply + "\n");
        const Outcome o = exchange(QString::fromLatin1(c.kind), s);
        EXPECT_EQ(o.ok, c.ok);
        // Only the "G" length row throws ("读卡号失败"). Rows that throw skip the number, warning and
        // comin checks.
        EXPECT_EQ(o.error, QString::fromUtf8(c.error));
        if (*c.error)
            continue;
        EXPECT_EQ(o.number, QString::fromUtf8(c.number));
        EXPECT_EQ(o.internal, QString::fromUtf8(c.internal));
        if (*c.warning) {
            EXPECT_EQ(shown(), QStringList{QString::fromUtf8(c.warning)});
        } else {
            EXPECT_TRUE(shown().isEmpty()) << shown().join(QLatin1Char('|')).toStdString();
        }
        // A successful reset leaves comin at "1", and a successful control sets it to "0".
        if (c.ok && QByteArray(c.kind) == "1") {
            EXPECT_EQ(o.comin, QStringLiteral("1"));
        }
        if (c.ok && QByteArray(c.kind) == "0") {
            EXPECT_EQ(o.comin, QStringLiteral("0"));
        }
    }
    // every request reached the program with its section
    const QList<QJsonObject> requests = records(QStringLiteral("YBJK"), QStringLiteral("call"));
    // Each case, failures included, sent exactly one request, in table order: the first section is
    // reset and the last is control.
    ASSERT_EQ(requests.size(), int(std::size(cases)));
    EXPECT_EQ(requests.first().value(QStringLiteral("args")).toObject().value(QStringLiteral("section")).toString(),
              QStringLiteral("reset"));
    EXPECT_EQ(requests.last().value(QStringLiteral("args")).toObject().value(QStringLiteral("section")).toString(),
              QStringLiteral("control"));
}

TEST_F(ExchangeTest, ProgramAbsentSilentGarbageOrBlocked)
{
    start({});
    // Timing is set once and holds for every exchange below, including the silent one whose wait
    // has to run out.
    InsuranceExchange::setTiming(10, 10, 20);
    // not running: nothing is asked, the number is empty
    InsuranceSettings s{kExchange, QStringLiteral("ybjk_never_started.exe"), QStringLiteral("1"), QString(), QString(), QString()};
    Outcome o = exchange(QStringLiteral("2"), s);
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(o.number.isEmpty());
    EXPECT_EQ(o.comin, QStringLiteral("0"));
    EXPECT_FALSE(QFile::exists(folder() + QStringLiteral("Request.txt")));

    s.ybExe = startProgram(QStringLiteral("YBJK"), folder());
    // garbage as the reply
    program("mode=garbage\nseed=3\n");
    prompts->clear();
    o = exchange(QStringLiteral("3"), s);
    EXPECT_FALSE(o.ok);
    ASSERT_EQ(shown().size(), 1);
    EXPECT_TRUE(shown().first().startsWith(QStringLiteral("医保读卡失败,")));

    // silent: the wait runs out and there is no reply to read
    program("mode=hang\n");
    prompts->clear();
    o = exchange(QStringLiteral("3"), s);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(shown(), QStringList{QStringLiteral("医保读卡失败,请重试")});
    QFile::remove(folder() + QStringLiteral("Request.txt"));

    // an old reply that cannot be deleted is not taken for this one's
    program("");
    // reply.txt is made a non-empty directory, so it cannot be deleted or read as a reply. The
    // exchange fails instead of taking it as this request's answer.
    QDir().mkpath(folder() + QStringLiteral("reply.txt/stuck"));
    prompts->clear();
    o = exchange(QStringLiteral("3"), s);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(shown(), QStringList{QStringLiteral("医保读卡失败,请重试")});
    QDir(folder() + QStringLiteral("reply.txt")).removeRecursively();

    // a reply left beside its request is read once the wait has run out
    program("keep_request=1\n[mzghsk]\ncardno=320102800101002\n");
    prompts->clear();
    o = exchange(QStringLiteral("3"), s);
    EXPECT_TRUE(o.ok) << shown().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(o.number, QStringLiteral("320102800101002"));
    const QList<QJsonObject> answers = records(QStringLiteral("YBJK"), QStringLiteral("return"));
    ASSERT_FALSE(answers.isEmpty());
    EXPECT_TRUE(answers.last().value(QStringLiteral("answer")).toObject().value(QStringLiteral("kept_request")).toBool());
}

TEST_F(ExchangeTest, InsuranceCardsReadThroughTheProgram)
{
    // Traces from the rows. V=001A0031010000000000000077 yields 31010000000000000077 plus 4 zeros,
    // and the holder's card is that with CPUK before it. The 15-digit 320102800101002 turns into
    // 320102198001010024 behind SF. YB100007 is matched through the insurance number.
    const struct {
        const char *name;
        QList<Setting> settings;
        QByteArray program;
        const char *patient, *card;
    } cases[] = {
        {"reset: CPU card", {{"ICK", "COM", "1"}, {"ICK", "ICKJ", "SD-NH-YKT"}, {"ICK", "BRKL", "YB-CPUK"}},
         "[reset]\nV=001A0031010000000000000077\n", "100003", "CPUK310100000000000000770000"},
        {"card number: province card", {{"ICK", "COM", "1"}, {"ICK", "ICKJ", "YKT-1"}, {"ICK", "BRKL", "YB-FZYB"}},
         "[mzghsk]\ncardno=FZ-INNER\nid0000=320102198001010021\n", "100004", "FZ320102198001010021"},
        {"social security: 15 to 18 digits",
         {{"ICK", "COM", "1"}, {"ICK", "ICKJ", "MW-CPU"}, {"ICK", "BRKL", "YB-SFZH"}, {"ICK", "AUTOO", "1"}},
         "[mzghsk]\ncardno=320102800101002\n", "100005", "SF320102198001010024"},
        {"social security: through the insurance number",
         {{"ICK", "COM", "1"}, {"ICK", "ICKJ", "MW-CPU"}, {"ICK", "BRKL", "YB-SFZH"}, {"ICK", "AUTOO", "1"}},
         "[mzghsk]\ncardno=YB100007\n", "100007", "SF320102198501010017"},
        {"social security: unknown",
         {{"ICK", "COM", "1"}, {"ICK", "ICKJ", "MW-CPU"}, {"ICK", "BRKL", "YB-SFZH"}, {"ICK", "AUTOO", "1"}},
         "[mzghsk]\ncardno=YB999999\n", "", ""},
    };
    // DIR points the module at the same folder the program watches.
    configure({{"ICK", "CWXSFS", "0"}, {"YBJK", "DIR", "YBJK"}});
    start({});
    const QString running = startProgram(QStringLiteral("YBJK"), folder());
    // The login setting names the running program, so the read finds it without calling Detect
    // here.
    host.loginSetting(QStringLiteral("YBJK"), QStringLiteral("YBEXE"), running + QStringLiteral(".exe"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        prompts->clear();
        // AUTOO is reset to "0" before each case's settings, because the social-security rows set
        // it to "1" and it must not carry over to rows that do not.
        host.loginSetting(QStringLiteral("ICK"), QStringLiteral("AUTOO"), QStringLiteral("0"));
        configure(c.settings);
        reload();
        program(c.program);
        CardHolder holder;
        const bool ok = read(&holder);
        EXPECT_EQ(ok, *c.patient != '\0') << shown().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(holder.patientId, QString::fromLatin1(c.patient));
        EXPECT_EQ(holder.cardNo, QString::fromLatin1(c.card));
        if (!ok) {
            // An unknown card shows two prompts: one asking for the card to be registered first,
            // then the read error for YB-SFZH.
            EXPECT_EQ(shown(), (QStringList{QStringLiteral("请先在院内卡具上将该医保卡入库！"),
                                            QStringLiteral("读卡发生错误:MW-CPU:YB-SFZH:5")}));
        }
    }
    // the reader library was never asked: the program owns these cards
    EXPECT_TRUE(records(QStringLiteral("ICK_DLL"), QStringLiteral("call")).isEmpty());
}
