// JSON texts of the CA requests: members in the order given, every value
// escaped, Base64 without line breaks.
#pragma once

#include <QJsonObject>
#include <QPair>
#include <QString>
#include <QVector>

namespace mzpy {

struct JsonMember {
    QString name;
    QString value;
    bool raw = false;  // value is itself JSON text (a nested object)
};
QString JsonText(const QVector<JsonMember> &members);
QString JsonString(const QString &value);
QString Base64Text(const QByteArray &bytes);

// The inner "data" object of a platform answer's payload
// {"code":"0","msg":…,"data":"<inner JSON text>"}; false when the payload is
// not that or the code is not "0".
bool PayloadData(const QString &payload, QJsonObject *data);
// A member as text (numbers without a fraction as integers).
QString MemberText(const QJsonObject &o, const char *name);

}  // namespace mzpy
