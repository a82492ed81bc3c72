// HISCommon.so: the hospital system's common interface as the CA login and
// signing use it. CallCommonF takes the element text of a request, posts it
// as JSON to the CA service (URL + "/" + SceneCode, "网证通CA接口配置"
// URL and TIMEOUT_MS of the hospital database) and then writes one answer
// row into JK_WZTJK0 through the connection it is given, inside SAVEPOINT …
// RELEASE: the service call comes first, so no write lock spans it. Result
// B is the row's SID000. WZTCAParseJson picks json[key1][key2].
//
// Settings standins/HISCommon.ini (mode ok | refuse | error | garbage |
// hang, delay_ms); calls in standins/HISCommon.calls.jsonl with userPin,
// userToken, SECRET and clientSecret as ***. Loaded and freed per call:
// nothing here outlives a call.
#include "CaWire.h"
#include "../cardkit/StandinKit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QVector>

#include "HostDb.h"

#include <stdexcept>

namespace {

// Passes the address of a function-local static, which is fixed for the life of this library.
QString hostDir()
{
    static const int anchor = 0;
    return standin::libraryHostDir(&anchor);
}

// The elements of a request, in order.
QVector<QPair<QString, QString>> elements(const QString &request)
{
    QVector<QPair<QString, QString>> out;
    // The backreference makes the closing tag match the opening one.
    // "<SceneCode>A</SceneCode><DataID>7</DataID>" gives (SceneCode, A) and (DataID, 7); an
    // element whose value contains another element is not matched.
    static const QRegularExpression re(QStringLiteral("<([A-Za-z0-9_]+)>([^<]*)</\\1>"));
    auto it = re.globalMatch(request);
    while (it.hasNext()) {
        const auto m = it.next();
        QString v = m.captured(2);
        // &amp; is decoded last, so "&amp;lt;" becomes "&lt;" and not "<".
        v.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        out.append({m.captured(1), v});
    }
    return out;
}

QString element(const QVector<QPair<QString, QString>> &els, const char *name)
{
    // When a name repeats, the first value is returned; an absent name gives an empty string.
    for (const auto &e : els)
        if (e.first == QLatin1String(name))
            return e.second;
    return QString();
}

QString memberText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 15);
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// One answer row; the values given are bound, the rest stay null.
struct Row {
    // Names and values stay in insertion order, and that order becomes the column order of the
    // insert.
    QVector<QPair<QString, QVariant>> cols;
    void set(const char *name, const QVariant &v) { cols.append({QString::fromLatin1(name), v}); }
};

// The canonical text the signature covers, as the database gives it.
QVariant signedText(standin::HostDb &db, const QString &dataId)
{
    const QVariant v = db.value(QStringLiteral("select SF_CA_CFYW00(?1)"), {dataId});
    // A null from the database stays an invalid QVariant, so the QMYW00 column is bound as null.
    return v.isNull() ? QVariant() : QVariant(v.toString());
}

// Writes the answer row whole or not at all, inside the caller's transaction
// when one is open.
qint64 writeRow(standin::HostDb &db, Row row)
{
    if (!db.beginUnit())
        throw std::runtime_error(("SAVEPOINT: " + db.error()).toStdString());
    // A sequence value of 0 is treated as failure, and the savepoint is closed before the throw.
    const qint64 sid = db.nextval(QStringLiteral("SQ_JK_WZTJK0_SID000"));
    if (!sid) {
        db.endUnit(false);
        throw std::runtime_error(("SQ_JK_WZTJK0_SID000: " + db.error()).toStdString());
    }
    // SID000 goes first, so it is bound as ?1. With SCCJ00 and SJID00 set, the statement reads
    // insert into JK_WZTJK0(SID000,SCCJ00,SJID00) values (?1,?2,?3).
    row.cols.prepend({QStringLiteral("SID000"), sid});
    QStringList names, marks;
    QVariantList values;
    for (int i = 0; i < row.cols.size(); ++i) {
        names << row.cols[i].first;
        marks << QStringLiteral("?%1").arg(i + 1);
        const QVariant &v = row.cols[i].second;
        // Integers are bound as 64-bit numbers and everything else as text.
        values << (v.isNull() ? QVariant()
                   : v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int ? QVariant(v.toLongLong())
                                                                                        : QVariant(v.toString()));
    }
    const QString sql = QStringLiteral("insert into JK_WZTJK0(%1) values (%2)")
                            .arg(names.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    const bool ok = db.run(sql, values);
    // The error text is taken before endUnit, so what is thrown is the insert's own message.
    const QString error = db.error();
    db.endUnit(ok);
    if (!ok)
        throw std::runtime_error(error.toStdString());
    return sid;
}

}  // namespace

// CallCommonF(database handle, window, request, result A, 255, result B, 255)
extern "C" __attribute__((visibility("default"))) int CallCommonF(void *db, void *window, const char *request,
                                                                   unsigned char *resultA, int lenA,
                                                                   unsigned char *resultB, int lenB)
{
    const QString host = hostDir();
    standin::HostDb hostDb(db);  // the embedded engine's or the server's
    const auto ini = standin::readSettings(host, QStringLiteral("HISCommon"));
    // A missing mode means ok; case is ignored.
    const QString mode = ini.value(QStringLiteral("mode"), QStringLiteral("ok")).toLower();
    // The request arrives as GBK bytes.
    const QString text = request ? calibs::fromGbk(QByteArray(request)) : QString();
    standin::CallRecord record(host, QStringLiteral("HISCommon"), QStringLiteral("CallCommonF"),
                               {{QStringLiteral("request"), calibs::maskElements(text)},
                                {QStringLiteral("db"), db != nullptr},
                                {QStringLiteral("window"), window != nullptr},
                                {QStringLiteral("mode"), mode}});
    // Both buffers are emptied first, so every later return, and every throw, leaves them empty
    // unless they are written.
    if (resultA && lenA > 0)
        resultA[0] = 0;
    if (resultB && lenB > 0)
        resultB[0] = 0;
    // The delay applies in every mode, including error.
    standin::sleepMs(standin::msSetting(ini, "delay_ms", 0));
    if (mode == QLatin1String("error")) {
        record.returned({{QStringLiteral("error"), QStringLiteral("mode=error")}});
        throw std::runtime_error("公共接口出错(mode=error)");
    }
    // After the hang, the call goes on like an ok call, because hang matches none of the modes
    // below.
    if (mode == QLatin1String("hang"))
        standin::sleepMs(standin::msSetting(ini, "hang_ms", 600000));
    if (mode == QLatin1String("refuse")) {
        record.returned({{QStringLiteral("result"), -1}});
        return -1;
    }
    if (mode == QLatin1String("garbage")) {
        // B gets fixed bytes that are not a row number; A stays empty, and no row is written.
        calibs::putShort(resultB, lenB, QByteArray("\x01\xff?'; drop", 11));
        record.returned({{QStringLiteral("result"), 0}, {QStringLiteral("B"), QStringLiteral("garbage")}});
        return 0;
    }

    const auto els = elements(text);
    const QString scene = element(els, "SceneCode");
    const QString dataId = element(els, "DataID");
    // the service gets every element of the request as a member
    QJsonObject body;
    // When a name repeats, the last value wins in the body, while element() returns the first.
    for (const auto &e : els)
        body.insert(e.first, e.second);
    // a signing request carries the exact text the signature covers
    QVariant content;
    // Only the signing scene reads the text from the database; when it is null, the body carries
    // an empty content.
    if (scene == QLatin1String("YF00_DR00_0008")) {
        content = signedText(hostDb, dataId);
        body.insert(QStringLiteral("content"), content.toString());
    }
    QString base = calibs::wztSetting(db, "URL");
    // Trailing slashes are removed so that exactly one '/' separates the base from the scene code.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    calibs::Posted posted;
    // With no URL, nothing is posted; since reached and timedOut both stay false, the row gets the
    // connection-failure message followed by this text.
    if (base.isEmpty())
        posted.error = QStringLiteral("没有配置CA服务地址");
    else
        posted = calibs::postJson(base + QLatin1Char('/') + scene, body, calibs::wztTimeoutMs(db));

    Row row;
    row.set("SCCJ00", scene);
    row.set("SJID00", dataId);
    row.set("QQXX00", calibs::maskElements(text));
    row.set("SCCZY0", element(els, "OperaterCode"));
    QJsonObject answer;
    bool parsed = false;
    if (posted.reached) {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(posted.body, &err);
        // An answer counts as parsed only when it is a JSON object with a code member.
        parsed = err.error == QJsonParseError::NoError && doc.isObject() && doc.object().contains(QStringLiteral("code"));
        answer = doc.object();
    }
    // Exactly one of these branches sets MSG000, so each row carries a message.
    if (!posted.reached && !posted.timedOut) {
        row.set("MSG000", QStringLiteral("CA服务连接失败:") + posted.error);
    } else if (posted.timedOut) {
        row.set("MSG000", QStringLiteral("CA服务超时"));
    } else if (!parsed) {
        row.set("MSG000", QStringLiteral("CA服务应答无法解析"));
    } else {
        const int code = int(answer.value(QStringLiteral("code")).toDouble(-1));
        const bool ok = code == 0 && memberText(answer.value(QStringLiteral("code"))) == QLatin1String("0");
        row.set("MSG000", memberText(answer.value(QStringLiteral("msg"))));
        if (scene == QLatin1String("YF00_DR00_0001")) {
            const QString cert = memberText(answer.value(QStringLiteral("certId")));
            // A failed or empty answer stores "-1" as the certificate ID.
            row.set("CERTID", ok && !cert.isEmpty() ? cert : QStringLiteral("-1"));
        } else if (scene == QLatin1String("YF00_DR00_0002")) {
            const QString card = memberText(answer.value(QStringLiteral("cardNo")));
            const QString status = memberText(answer.value(QStringLiteral("status")));
            // Written only when both are present, as {"YF00_DR00_0002":{card:status}}.
            if (!card.isEmpty() && !status.isEmpty())
                row.set("JASON2", compact({{QStringLiteral("YF00_DR00_0002"), QJsonObject{{card, status}}}}));
        } else if (scene == QLatin1String("YF00_DR00_0003")) {
            // JASON3 is written even on failure, with an empty token.
            const QString token = ok ? memberText(answer.value(QStringLiteral("userToken"))) : QString();
            row.set("JASON3", compact({{QStringLiteral("YF00_DR00_0003"), QJsonObject{{QStringLiteral("userToken"), token}}}}));
        } else if (scene == QLatin1String("YF00_DR00_0004")) {
            if (ok) {
                row.set("QRC640", memberText(answer.value(QStringLiteral("qrImage"))));
                row.set("QRCID0", memberText(answer.value(QStringLiteral("qrId"))));
                row.set("QRCEXT", memberText(answer.value(QStringLiteral("qrExt"))));
            }
        } else if (scene == QLatin1String("YF00_DR00_0006")) {
            // The remaining count is stored whatever the code.
            const QString n = memberText(answer.value(QStringLiteral("remaining")));
            row.set("JASON6", compact({{QStringLiteral("YF00_DR00_0006"), QJsonObject{{QStringLiteral("contents"), n}}}}));
        } else if (scene == QLatin1String("YF00_DR00_0007")) {
            if (ok)
                row.set("PIC640", memberText(answer.value(QStringLiteral("image"))));
        } else if (scene == QLatin1String("YF00_DR00_0008")) {
            if (ok) {
                row.set("SIGN64", memberText(answer.value(QStringLiteral("signature"))));
                // The stored signature is kept with the exact text that was sent for signing.
                row.set("QMYW00", content);
            }
        }
    }
    // http stays 0 when no answer came; the logged answer has its secrets masked.
    QJsonObject returned{{QStringLiteral("scene"), scene}, {QStringLiteral("http"), posted.status},
                         {QStringLiteral("answer"), calibs::maskJson(answer)}};
    try {
        // A row is written for failures too; B gets its SID000 and A the row's message.
        const qint64 sid = writeRow(hostDb, row);
        const QByteArray sidText = QByteArray::number(sid);
        calibs::putShort(resultB, lenB, sidText);
        for (const auto &c : row.cols)
            if (c.first == QLatin1String("MSG000"))
                calibs::putShort(resultA, lenA, calibs::toGbk(c.second.toString()));  // A: the message
        returned.insert(QStringLiteral("result"), 0);
        returned.insert(QStringLiteral("SID000"), QString::fromLatin1(sidText));
        record.returned(returned);
        return 0;
    } catch (const std::exception &e) {
        returned.insert(QStringLiteral("error"), QString::fromUtf8(e.what()));
        record.returned(returned);
        throw;
    }
}

// WZTCAParseJson(result buffer, JSON text, key 1, key 2): json[key1][key2]
// into the buffer, cut at 255 bytes; unparsable or absent: empty.
extern "C" __attribute__((visibility("default"))) void WZTCAParseJson(unsigned char *result, const char *json,
                                                                       const char *key1, const char *key2)
{
    const QString host = hostDir();
    const auto ini = standin::readSettings(host, QStringLiteral("HISCommon"));
    const QString mode = ini.value(QStringLiteral("mode"), QStringLiteral("ok")).toLower();
    const QString k1 = key1 ? calibs::fromGbk(key1) : QString();
    const QString k2 = key2 ? calibs::fromGbk(key2) : QString();
    standin::CallRecord record(host, QStringLiteral("HISCommon"), QStringLiteral("WZTCAParseJson"),
                               {{QStringLiteral("key1"), k1}, {QStringLiteral("key2"), k2}, {QStringLiteral("mode"), mode}});
    if (result)
        result[0] = 0;
    if (mode == QLatin1String("error")) {
        record.returned({{QStringLiteral("error"), QStringLiteral("mode=error")}});
        throw std::runtime_error("公共接口出错(mode=error)");
    }
    // Unparsable or null JSON gives an empty object, so the value found is empty.
    const QJsonDocument doc = QJsonDocument::fromJson(json ? calibs::fromGbk(json).toUtf8() : QByteArray());
    // key1 must name an object; a value that is an object, an array or null gives empty text.
    const QString value = memberText(doc.object().value(k1).toObject().value(k2));
    // The caller passes no size, so the capacity is 255, the largest value of the length byte.
    calibs::putShort(result, 255, calibs::toGbk(value));
    // An empty value is recorded as not found.
    record.returned({{QStringLiteral("found"), !value.isEmpty()}});
}
