// What the CA stand-in libraries share: the one blocking JSON POST to the
// CA service (a nested event loop that takes no user input, bounded by the
// caller's limit), the service address and limit from the hospital
// database ("网证通CA接口配置": URL, TIMEOUT_MS), length-prefixed result
// buffers and the masking of secrets in call records.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>


namespace calibs {

struct Posted {
    bool reached = false;   // an HTTP answer came back
    bool timedOut = false;
    int status = 0;
    QByteArray body;
    QString error;          // connection failure text
};

Posted postJson(const QString &url, const QJsonObject &body, int timeoutMs);

// One value of the dictionary group "网证通CA接口配置" (empty when absent).
QString wztSetting(void *db, const char *code);  // db: the host's handle (HisDatabase.h)
int wztTimeoutMs(void *db);

// Length-prefixed text (first byte the length, at most 255 bytes) into a
// buffer of `capacity` bytes after the length byte; cut at a character
// boundary of the GBK bytes.
void putShort(unsigned char *buffer, int capacity, const QByteArray &gbkBytes);
QByteArray toGbk(const QString &text);
QString fromGbk(const QByteArray &bytes);

// Secrets as *** (userPin, userToken, SECRET, clientSecret) in element text
// and in JSON objects.
QString maskElements(const QString &elements);
QJsonObject maskJson(const QJsonObject &o);

}  // namespace calibs
