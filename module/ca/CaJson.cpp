/*
 * Builds compact JSON object text by hand, so members stay in the caller's order, and reads
 * platform answers. PayloadData unwraps the answer envelope, and MemberText turns a string or
 * number member into text.
 */
#include "CaJson.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace mzpy {

QString JsonString(const QString &value)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\b': out += QStringLiteral("\\b"); break;
        case '\f': out += QStringLiteral("\\f"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out + QLatin1Char('"');
}

QString JsonText(const QVector<JsonMember> &members)
{
    QString out = QStringLiteral("{");
    for (int i = 0; i < members.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        // A raw member's value is pasted unquoted, so it must already be valid JSON text. An empty
        // member list gives {}.
        out += JsonString(members[i].name) + QLatin1Char(':') + (members[i].raw ? members[i].value : JsonString(members[i].value));
    }
    return out + QLatin1Char('}');
}

QString Base64Text(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QString MemberText(const QJsonObject &o, const char *name)
{
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Whole numbers go through qint64, so 1234567.0 reads "1234567" and not an exponent form.
        // Other numbers keep 15 significant digits. A missing, boolean or object member gives an
        // empty string.
        return d == qint64(d) ? QString::number(qint64(d)) : QString::number(d, 'g', 15);
    }
    return QString();
}

bool PayloadData(const QString &payload, QJsonObject *data)
{
    const QJsonDocument outer = QJsonDocument::fromJson(payload.trimmed().toUtf8());
    // The code may be the string "0" or the number 0, since MemberText gives "0" for both.
    if (!outer.isObject() || MemberText(outer.object(), "code") != QLatin1String("0"))
        return false;
    const QJsonValue inner = outer.object().value(QStringLiteral("data"));
    QJsonDocument doc;
    // "data" may be JSON text inside a string or an already nested object. Anything else, or text
    // that does not parse to an object, returns false and leaves *data untouched.
    if (inner.isString())
        doc = QJsonDocument::fromJson(inner.toString().toUtf8());
    else if (inner.isObject())
        doc = QJsonDocument(inner.toObject());
    if (!doc.isObject())
        return false;
    *data = doc.object();
    return true;
}

}  // namespace mzpy
