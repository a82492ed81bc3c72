/*
 * Builds and reads the flat tag messages described in the header, and turns outgoing text into GBK
 * bytes. Writers and readers both trim the key with TrimBlanks, so a key written with blanks
 * around it is found again by its trimmed form. The ASCII case helpers let ReadTagAnyCase try
 * three spellings of one key in turn. ToGbkLossy stands apart from the tag helpers.
 */
#include "TagMessage.h"

#include "common/Codec.h"

#include <QStringEncoder>

namespace mzpy {

QString TrimBlanks(const QString &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    // Both loops stop where from meets to, so an all-blank text gives an empty result; e.g. "  ab
    // \n" ends with from 2 and to 4, giving "ab".
    while (from < to && text.at(from).unicode() <= 0x20)
        ++from;
    while (to > from && text.at(to - 1).unicode() <= 0x20)
        --to;
    return text.mid(from, to - from);
}

QString AsciiUpper(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c.unicode() >= 'a' && c.unicode() <= 'z')
            c = QChar(c.unicode() - 32);
    return out;
}

QString AsciiLower(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + 32);
    return out;
}

void AppendTag(QString &target, const QString &key, const QString &value)
{
    const QString k = TrimBlanks(key);
    // The trimmed key is used for both tags while the value is not trimmed: AppendTag(t, " A ", "
    // x") appends "<A> x</A>".
    target += QLatin1Char('<') + k + QLatin1Char('>') + value + QStringLiteral("</") + k + QLatin1Char('>');
}

void AppendTagUpper(QString &target, const QString &key, const QString &value)
{
    const QString k = AsciiUpper(key);
    // Unlike AppendTag, the key is upper-cased but not trimmed and the value is trimmed:
    // AppendTagUpper(t, "id", " 7 ") appends "<ID>7</ID>".
    target += QLatin1Char('<') + k + QLatin1Char('>') + TrimBlanks(value) + QStringLiteral("</") + k + QLatin1Char('>');
}

namespace {
bool isNull(const QString &value)
{
    // The whole value must equal null, so "NULL" is empty but " null" with a blank is kept, since
    // ReadTag does not trim before this test.
    return value.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0;
}
}  // namespace

QString ReadTag(const QString &text, const QString &key)
{
    const QString k = TrimBlanks(key);
    const QString open = QLatin1Char('<') + k + QLatin1Char('>');
    const qsizetype start = text.indexOf(open);
    if (start < 0)
        return QString();
    const qsizetype from = start + open.size();
    // The search starts after the opening tag, so a closing tag earlier in the text is ignored:
    // reading key a from "</a><a>1</a>" gives "1".
    const qsizetype end = text.indexOf(QStringLiteral("</") + k + QLatin1Char('>'), from);
    if (end < 0)
        return QString();
    QString value = text.mid(from, end - from);
    // NULs go before the null test, so a value holding "nu", a NUL and "ll" also reads as empty.
    value.remove(QChar(0));
    return isNull(value) ? QString() : value;
}

QString ReadTagAnyCase(const QString &text, const QString &key)
{
    // A non-empty result stops the search, so an empty or null upper-case element falls through to
    // the lower-case spelling; an all-upper key simply repeats its first lookup third.
    for (const QString &k : {AsciiUpper(key), AsciiLower(key), key}) {
        const QString value = ReadTag(text, k);
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

QByteArray ToGbkLossy(const QString &text)
{
    QStringEncoder whole("GBK");
    // The whole text is tried first; the per-character path runs only when the encoder reports an
    // error.
    const QByteArray bytes = whole.encode(text);
    if (!whole.hasError())
        return bytes;
    // One character at a time, so only the ones GBK lacks become '?'.
    QByteArray out;
    for (qsizetype i = 0; i < text.size();) {
        // A high surrogate followed by another character is encoded with it as one pair, so a
        // supplementary character becomes a single '?' rather than two.
        const qsizetype n = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        QStringEncoder one("GBK");
        const QByteArray piece = one.encode(QStringView(text).mid(i, n));
        // An empty piece also becomes '?', so each character or pair adds at least one byte.
        out += (one.hasError() || piece.isEmpty()) ? QByteArray("?") : piece;
        i += n;
    }
    return out;
}

}  // namespace mzpy
