// The rational-drug-use web service: POST /hlyy with the form field "xml="
// holding the review content the hospital database builds. It answers a tag
// text without a single root: recipe_id and infos, one info per problem
// (drug_name, severity, error_info, advice) found by three rules, in the
// order of the medicines:
//   skin test   a drug whose name contains an entry of `skintest` or whose
//               his_code is listed there (severity 1);
//   duplicate   a his_code that comes a second time (severity 2);
//   high alert  likewise by `highalert` (severity 3).
// Party keys: skintest, highalert (comma lists), charset (utf-8 or gbk: the
// answer's encoding, named in its Content-Type). refuse: HTTP 403.
#include "PeerServer.h"

#include "../frpt/FrptText.h"

#include <QStringEncoder>
#include <QXmlStreamReader>

namespace hispeers {

namespace {

const char *const kDefaultSkinTest = "青霉素,阿莫西林,头孢";
const char *const kDefaultHighAlert = "氯化钾,胰岛素,肝素,华法林,吗啡,胺碘酮,地高辛";

struct Medicine {
    QString code, name;
};

// The value of the form field "xml" ('+' is a blank, %XX a byte).
QString formField(const QByteArray &body, const QByteArray &key, bool *present)
{
    *present = false;
    for (const QByteArray &pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        if (eq < 0 || pair.left(eq) != key)
            continue;
        *present = true;
        QByteArray value = pair.mid(eq + 1);
        value.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
    }
    return QString();
}

void describeForm(const PeerRequest &request, QJsonObject &record)
{
    bool present = false;
    const QString xml = formField(request.body, "xml", &present);
    record.insert(QStringLiteral("contentType"), QString::fromLatin1(request.header("content-type")));
    record.insert(QStringLiteral("formEncoded"),
                  request.header("content-type").startsWith("application/x-www-form-urlencoded") && present);
    record.insert(QStringLiteral("xml"), xml);
    record.insert(QStringLiteral("pairs"), QJsonArray{QJsonArray{QStringLiteral("xml"), xml}});
}

QStringList listOf(const PartySettings &s, const char *key, const char *fallback)
{
    QStringList out;
    for (const QString &e : s.ini.value(QLatin1String(key), QString::fromUtf8(fallback)).split(QLatin1Char(',')))
        if (!e.trimmed().isEmpty())
            out << e.trimmed();
    return out;
}

bool listed(const QStringList &list, const Medicine &m)
{
    for (const QString &e : list)
        if (m.code == e || m.name.contains(e))
            return true;
    return false;
}

QString esc(const QString &t)
{
    return t.toHtmlEscaped();
}

}  // namespace

void addHlyyParty(PeerServer &server)
{
    Party hlyy;
    hlyy.name = QStringLiteral("hlyy");
    hlyy.caption = QStringLiteral("合理用药");
    hlyy.describe = describeForm;
    hlyy.answer = [](const PeerRequest &, const PartySettings &s, const QJsonObject &record) {
        PeerAnswer a;
        if (s.mode == QLatin1String("refuse")) {
            a.status = 403;
            a.body = "forbidden (mode=refuse)";
            return a;
        }
        QXmlStreamReader x(record.value(QStringLiteral("xml")).toString());
        QString recipe;
        QList<Medicine> medicines;
        while (!x.atEnd()) {
            x.readNext();
            if (!x.isStartElement())
                continue;
            if (x.name() == QLatin1String("prescription") && recipe.isEmpty())
                recipe = x.attributes().value(QLatin1String("id")).toString();
            else if (x.name() == QLatin1String("medicine"))
                medicines.append(Medicine());
            else if (!medicines.isEmpty() && x.name() == QLatin1String("his_code"))
                medicines.last().code = x.readElementText();
            else if (!medicines.isEmpty() && x.name() == QLatin1String("name"))
                medicines.last().name = x.readElementText();
        }
        if (x.hasError() || recipe.isEmpty()) {
            a.status = 400;
            a.body = "no review content";
            return a;
        }
        const QStringList skin = listOf(s, "skintest", kDefaultSkinTest);
        const QStringList high = listOf(s, "highalert", kDefaultHighAlert);
        QString infos;
        QStringList seen;
        auto info = [&infos](const Medicine &m, const char *severity, const QString &error, const QString &advice) {
            infos += QStringLiteral("<info><drug_name>") + esc(m.name) + QStringLiteral("</drug_name><severity>")
                   + QLatin1String(severity) + QStringLiteral("</severity><error_info>") + esc(error)
                   + QStringLiteral("</error_info><advice>") + esc(advice) + QStringLiteral("</advice></info>");
        };
        for (const Medicine &m : medicines) {
            if (listed(skin, m))
                info(m, "1", QStringLiteral("需皮试药品,"), QStringLiteral("请确认皮试结果"));
            if (seen.contains(m.code))
                info(m, "2", QStringLiteral("重复用药,"), QStringLiteral("请核对处方"));
            if (listed(high, m))
                info(m, "3", QStringLiteral("高警示药品,"), QStringLiteral("请双人核对"));
            seen << m.code;
        }
        const bool gbk = s.ini.value(QStringLiteral("charset")).compare(QLatin1String("gbk"), Qt::CaseInsensitive) == 0;
        const QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"") + (gbk ? QStringLiteral("GBK") : QStringLiteral("UTF-8"))
                           + QStringLiteral("\"?><recipe_id>") + esc(recipe) + QStringLiteral("</recipe_id><infos>") + infos
                           + QStringLiteral("</infos>");
        if (gbk) {
            QStringEncoder e("GBK");
            a.body = e.encode(text);
            a.contentType = "text/xml; charset=GBK";
        } else {
            a.body = text.toUtf8();
            a.contentType = "text/xml; charset=utf-8";
        }
        return a;
    };
    server.addParty(hlyy);
    server.addRoute("POST", "/hlyy", [](const PeerRequest &, PeerAnswer *) { return QStringLiteral("hlyy"); });
}

}  // namespace hispeers
