// The tag message: both writers and both readers over a table of cases, and
// a fuzz run of the reader over random text.
#include "interfaces/TagMessage.h"

#include "common/Codec.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>
#include <gtest/gtest.h>
#include <iostream>
#include <ostream>

namespace {

using namespace mzpy;

// With `anyCase` set the row goes through `ReadTagAnyCase`, otherwise through `ReadTag`. An empty
// `want` means nothing is found.
struct ReadCase {
    const char *name;
    QString text;
    QString key;
    QString want;
    bool anyCase = false;
};
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

// Builds `x\0y` inside `<a>` by appending `QChar(0)`, so the NUL sits in the middle of the value.
QString withNul()
{
    QString t = QStringLiteral("<a>x");
    t += QChar(0);
    t += QStringLiteral("y</a>");
    return t;
}

class TagRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TagRead, Reads)
{
    const ReadCase &c = GetParam();
    // The comparison is done on `std::string`, so a failing row prints both values readably.
    EXPECT_EQ((c.anyCase ? ReadTagAnyCase(c.text, c.key) : ReadTag(c.text, c.key)).toStdString(), c.want.toStdString());
}

// Several rules show up in these rows. The key is trimmed of ASCII blanks but not of U+3000. A
// value of null in either case reads as empty. The value ends at the first closing tag after the
// opening, so the nested row gives `<a>x` and a closing tag placed before the opening is skipped.
// The any-case reader tries upper case, then lower, then the key as given, and moves on past a
// null value. Upper-casing touches ASCII only, so `äb` never matches `ÄB`.
INSTANTIATE_TEST_SUITE_P(
    Table, TagRead,
    ::testing::Values(
        ReadCase{"plain", QStringLiteral("<status>200</status><msg>成功</msg>"), QStringLiteral("msg"), QStringLiteral("成功")},
        ReadCase{"key trimmed", QStringLiteral("<status>200</status>"), QStringLiteral(" status\t"), QStringLiteral("200")},
        ReadCase{"full-width blank is not trimmed", QStringLiteral("<a>1</a>"), QStringLiteral("\u3000a"), QString()},
        ReadCase{"xml value", QStringLiteral("<x><b>1</b><c/></x>"), QStringLiteral("x"), QStringLiteral("<b>1</b><c/>")},
        ReadCase{"json value", QStringLiteral("<payload>{\"data\":\"{\\\"code\\\":\\\"1\\\"}\"}</payload>"),
                 QStringLiteral("payload"), QStringLiteral("{\"data\":\"{\\\"code\\\":\\\"1\\\"}\"}")},
        ReadCase{"null", QStringLiteral("<msg>null</msg>"), QStringLiteral("msg"), QString()},
        ReadCase{"NULL", QStringLiteral("<msg>NULL</msg>"), QStringLiteral("msg"), QString()},
        ReadCase{"null inside a value stays", QStringLiteral("<msg>nullable</msg>"), QStringLiteral("msg"), QStringLiteral("nullable")},
        ReadCase{"missing opening", QStringLiteral("200</status>"), QStringLiteral("status"), QString()},
        ReadCase{"missing closing", QStringLiteral("<status>200"), QStringLiteral("status"), QString()},
        ReadCase{"closing before opening", QStringLiteral("</a>x<a>v</a>"), QStringLiteral("a"), QStringLiteral("v")},
        ReadCase{"closing only before opening", QStringLiteral("</a><a>v"), QStringLiteral("a"), QString()},
        ReadCase{"duplicated: the first wins", QStringLiteral("<a>1</a><a>2</a>"), QStringLiteral("a"), QStringLiteral("1")},
        ReadCase{"nested: up to the first closing", QStringLiteral("<a><a>x</a></a>"), QStringLiteral("a"), QStringLiteral("<a>x")},
        ReadCase{"keys are case-sensitive", QStringLiteral("<MSG>x</MSG>"), QStringLiteral("msg"), QString()},
        ReadCase{"prefix of a longer key", QStringLiteral("<msgs>1</msgs><msg>2</msg>"), QStringLiteral("msg"), QStringLiteral("2")},
        ReadCase{"NULs dropped", withNul(), QStringLiteral("a"), QStringLiteral("xy")},
        ReadCase{"chinese key", QStringLiteral("<姓名>张三</姓名>"), QStringLiteral("姓名"), QStringLiteral("张三")},
        ReadCase{"any case: upper first", QStringLiteral("<card>l</card><CARD>U</CARD>"), QStringLiteral("Card"), QStringLiteral("U"), true},
        ReadCase{"any case: then lower", QStringLiteral("<card>l</card><Card>g</Card>"), QStringLiteral("Card"), QStringLiteral("l"), true},
        ReadCase{"any case: then as given", QStringLiteral("<Card>g</Card>"), QStringLiteral("Card"), QStringLiteral("g"), true},
        ReadCase{"any case: null goes on", QStringLiteral("<CARD>NULL</CARD><card>l</card>"), QStringLiteral("card"), QStringLiteral("l"), true},
        ReadCase{"any case: final null empty", QStringLiteral("<CARD>null</CARD>"), QStringLiteral("card"), QString(), true},
        ReadCase{"any case: ascii only", QStringLiteral("<ÄB>x</ÄB>"), QStringLiteral("äb"), QString(), true}));

TEST(TagWrite, WritersAndGbk)
{
    QString t;
    // `AppendTag` trims the key but keeps the value's blanks as they are.
    AppendTag(t, QStringLiteral(" eventid "), QStringLiteral(" PDJH_Shout "));
    AppendTag(t, QStringLiteral("DATA00"), QStringLiteral("<x>1</x>"));
    EXPECT_EQ(t, QStringLiteral("<eventid> PDJH_Shout </eventid><DATA00><x>1</x></DATA00>"));

    QString u;
    // `AppendTagUpper` upper-cases only the ASCII letters of the key (`äb` becomes `äB`) and trims
    // the value.
    AppendTagUpper(u, QStringLiteral("cardNo"), QStringLiteral(" 123 \t"));
    AppendTagUpper(u, QStringLiteral("äb"), QStringLiteral("x"));
    EXPECT_EQ(u, QStringLiteral("<CARDNO>123</CARDNO><äB>x</äB>"));

    // Chinese text survives the trip to the library and back.
    const QString chinese = QStringLiteral("<BRXM00>张三　丰</BRXM00><msg>核销成功</msg>");
    // Chinese text, including the full-width blank, survives the trip to GBK bytes and back
    // unchanged.
    EXPECT_EQ(fromGbk(ToGbkLossy(chinese)), chinese);
    // The emoji has no GBK form and becomes `?`. The euro sign becomes the single byte the
    // expectation gives.
    EXPECT_EQ(ToGbkLossy(QStringLiteral("a😀b€")), QByteArray("a?b\x80"));
}

// Random text from an alphabet that makes tags, near-tags, Chinese, NULs.
QString randomText(QRandomGenerator &rng, int maxLen)
{
    // The pieces include whole tags as well as loose `<`, `/` and `>`, so random strings often
    // form real or almost-real tags around null words, blanks and NULs.
    static const QStringList pieces{QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("/"), QStringLiteral("a"),
                                    QStringLiteral("b"), QStringLiteral("<a>"), QStringLiteral("</a>"),
                                    QStringLiteral("null"), QStringLiteral("NULL"), QStringLiteral("张"),
                                    QStringLiteral(" "), QStringLiteral("\t"), QString(QChar(0)), QStringLiteral("\u3000"),
                                    QStringLiteral("<status>"), QStringLiteral("</status>")};
    QString t;
    // The length is drawn from 0 to `maxLen` inclusive, so a key built with `maxLen` 3 may be
    // empty.
    const int n = int(rng.bounded(maxLen + 1));
    for (int i = 0; i < n; ++i)
        t += pieces[int(rng.bounded(pieces.size()))];
    return t;
}

TEST(TagFuzz, ReaderReturnsPartOfItsInputAndRoundTrips)
{
    const quint32 seed = QRandomGenerator::global()->generate();
    // The seed is printed, and repeated in each failure message, so a failing run can be replayed
    // with a fixed seed.
    std::cout << "tag fuzz seed " << seed << std::endl;
    QRandomGenerator rng(seed);
    QElapsedTimer clock;
    clock.start();
    // Stops after 20000 cases or after 2 seconds, whichever comes first.
    for (int i = 0; i < 20000 && clock.elapsed() < 2000; ++i) {
        const QString text = randomText(rng, 40);
        const QString key = randomText(rng, 3);
        const QString got = ReadTag(text, key);
        QString noNul = text;
        noNul.remove(QChar(0));
        // Whatever the reader returns must be empty or a piece of its input. NULs are removed from
        // the input first because the reader drops them from what it returns.
        ASSERT_TRUE(got.isEmpty() || noNul.contains(got)) << "seed " << seed << " case " << i;

        QString value = randomText(rng, 12);
        // NULs are taken out of the value because the reader would drop them, and the round trip
        // would then differ.
        value.remove(QChar(0));
        // A value is read back unless it holds (or ends in the start of) its
        // closing tag, or reads "null".
        const QString closing = QStringLiteral("</") + TrimBlanks(key) + QLatin1Char('>');
        // The first `closing` in `value + closing` comes before the appended one exactly when the
        // value already contains it; such values, and values reading null in any case, cannot be
        // read back and are skipped.
        if ((value + closing).indexOf(closing) != value.size()
            || value.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)
            continue;
        QString written;
        AppendTag(written, key, value);
        ASSERT_EQ(ReadTag(written, key), value) << "seed " << seed << " case " << i;
    }
}

}  // namespace
