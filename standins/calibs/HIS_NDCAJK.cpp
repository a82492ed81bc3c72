// HIS_NDCAJK.so: the CA image library. FHIS_PNG turns Base64 image data
// into the picture target + ".jpg" (1), or writes nothing (0).
// FHIS_PNG_CREATE writes the login QR code as target + ".jpg", shows it in a
// modal "CA扫码登录" window with a countdown and 取消, and asks the CA
// service each second (POST URL + "/qrstatus" {qrId, qrExt}, 3 s each)
// until the phone scanned it: 1 and the user token, else 0.
//
// Settings standins/HIS_NDCAJK.ini (mode ok | refuse | error | garbage |
// hang, delay_ms, qr_life_s = the countdown, default 120); calls in
// standins/HIS_NDCAJK.calls.jsonl, tokens as ***. Loaded and freed per call:
// the window, its timers and the network manager live on the call's stack.
#include "CaWire.h"
#include "../cardkit/StandinKit.h"

#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QDeadlineTimer>



#include <stdexcept>

namespace {

// The static local gives an address that lies inside this library, so libraryHostDir can find the
// library's own folder from it when MZPY_HOST_DIR is not set.
QString hostDir()
{
    static const int anchor = 0;
    return standin::libraryHostDir(&anchor);
}

// Caller strings arrive in GBK and are decoded with calibs::fromGbk; a null pointer becomes an
// empty QString instead of being read.
QString text8(const char *s)
{
    return s ? calibs::fromGbk(QByteArray(s)) : QString();
}

// Base64 image data -> path (JPEG). False and no file when it is no picture.
bool writeJpeg(const QString &data, const QString &path)
{
    // The old picture is removed first, so a failed conversion cannot leave a file from an earlier
    // call behind for the caller to find.
    QFile::remove(path);
    // Base64 text is plain ASCII, so a Latin-1 conversion hands its bytes through unchanged before
    // they are decoded.
    const QByteArray bytes = QByteArray::fromBase64(data.toLatin1());
    QImage image;
    // An empty decode, or bytes that QImage cannot read as any picture format, ends here with no
    // file written.
    if (bytes.isEmpty() || !image.loadFromData(bytes))
        return false;
    // The picture is saved as JPEG at quality 95. A failed save removes whatever part was written,
    // so the caller sees either a whole file or none.
    if (!image.save(path, "JPG", 95)) {
        QFile::remove(path);
        return false;
    }
    return true;
}

}  // namespace

// The window argument is only recorded, never used. The delay applies in every mode. After the
// hang sleep, control falls through to the normal conversion, because "hang" is neither "refuse"
// nor "garbage".
extern "C" __attribute__((visibility("default"))) int FHIS_PNG(const char *data, const char *target, void *window)
{
    const QString host = hostDir();
    const auto ini = standin::readSettings(host, QStringLiteral("HIS_NDCAJK"));
    const QString mode = ini.value(QStringLiteral("mode"), QStringLiteral("ok")).toLower();
    const QString path = text8(target) + QStringLiteral(".jpg");
    // dataLength is -1 when data is null, so the record tells a null pointer apart from an empty
    // string.
    standin::CallRecord record(host, QStringLiteral("HIS_NDCAJK"), QStringLiteral("FHIS_PNG"),
                               {{QStringLiteral("target"), text8(target)},
                                {QStringLiteral("dataLength"), data ? int(qstrlen(data)) : -1},
                                {QStringLiteral("window"), window != nullptr},
                                {QStringLiteral("mode"), mode}});
    standin::sleepMs(standin::msSetting(ini, "delay_ms", 0));
    if (mode == QLatin1String("error")) {
        // The return line is written before the throw, so the call record still shows a matching
        // pair for a call that raised.
        record.returned({{QStringLiteral("error"), QStringLiteral("mode=error")}});
        throw std::runtime_error("图像转换出错(mode=error)");
    }
    if (mode == QLatin1String("hang"))
        standin::sleepMs(standin::msSetting(ini, "hang_ms", 600000));
    int result = 0;
    // Refuse removes any picture already at the path and returns 0, so the caller finds no file.
    if (mode == QLatin1String("refuse")) {
        QFile::remove(path);
    } else if (mode == QLatin1String("garbage")) {
        QFile::remove(path);
        // Garbage also leaves no file but returns 7, which is neither of the two documented
        // answers.
        result = 7;
    } else {
        result = writeJpeg(data ? QString::fromLatin1(data) : QString(), path) ? 1 : 0;
    }
    // "written" checks the disk rather than trusting result, so the record shows whether a file
    // really exists after each mode.
    record.returned({{QStringLiteral("result"), result}, {QStringLiteral("written"), QFile::exists(path)}});
    return result;
}

// FHIS_PNG_CREATE(database handle, QR image data, target, QR id, system code,
// "1.0", QR extension data, 0, serial id, department, staff card number,
// window, result buffer, 255)
extern "C" __attribute__((visibility("default"))) int FHIS_PNG_CREATE(
    void *db, const char *qrData, const char *target, const char *qrId, const char *systemCode,
    const char *version, const char *qrExt, int zero, int serialId, const char *department, const char *cardNo,
    void *window, unsigned char *result, int resultLen)
{
    const QString host = hostDir();
    const auto ini = standin::readSettings(host, QStringLiteral("HIS_NDCAJK"));
    const QString mode = ini.value(QStringLiteral("mode"), QStringLiteral("ok")).toLower();
    const QString id = text8(qrId), ext = text8(qrExt);
    standin::CallRecord record(host, QStringLiteral("HIS_NDCAJK"), QStringLiteral("FHIS_PNG_CREATE"),
                               {{QStringLiteral("target"), text8(target)}, {QStringLiteral("qrId"), id},
                                {QStringLiteral("qrExt"), ext}, {QStringLiteral("systemCode"), text8(systemCode)},
                                {QStringLiteral("version"), text8(version)}, {QStringLiteral("zero"), zero},
                                {QStringLiteral("serialId"), serialId}, {QStringLiteral("department"), text8(department)},
                                {QStringLiteral("cardNo"), text8(cardNo)}, {QStringLiteral("db"), db != nullptr},
                                {QStringLiteral("window"), window != nullptr}, {QStringLiteral("mode"), mode}});
    // The buffer is made an empty string first, so every return of 0 leaves it empty. Only the
    // garbage mode and a successful scan fill it later.
    if (result && resultLen > 0)
        result[0] = 0;
    standin::sleepMs(standin::msSetting(ini, "delay_ms", 0));
    if (mode == QLatin1String("error")) {
        record.returned({{QStringLiteral("error"), QStringLiteral("mode=error")}});
        throw std::runtime_error("扫码登录出错(mode=error)");
    }
    if (mode == QLatin1String("hang"))
        standin::sleepMs(standin::msSetting(ini, "hang_ms", 600000));
    if (mode == QLatin1String("refuse")) {
        record.returned({{QStringLiteral("result"), 0}});
        return 0;
    }
    if (mode == QLatin1String("garbage")) {
        // The garbage mode puts two bytes that are not a token into the buffer and still reports
        // success.
        calibs::putShort(result, resultLen, QByteArray("\xff\xfe"));
        record.returned({{QStringLiteral("result"), 1}, {QStringLiteral("token"), QStringLiteral("garbage")}});
        return 1;
    }
    const QString picture = text8(target) + QStringLiteral(".jpg");
    // Without a readable QR picture no window is shown, and the call returns 0 at once.
    if (!writeJpeg(text8(qrData), picture)) {
        record.returned({{QStringLiteral("result"), 0}, {QStringLiteral("error"), QStringLiteral("no QR picture")}});
        return 0;
    }
    // Trailing slashes are chopped so that "/qrstatus" is joined with exactly one slash: a base of
    // "…/ca//" becomes "…/ca" before polling.
    QString base = calibs::wztSetting(db, "URL");
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // The countdown length in seconds. msSetting rejects missing, non-numeric and negative values,
    // so those all give 120.
    const int lifeS = int(standin::msSetting(ini, "qr_life_s", 120));

    // the window: the QR code, the countdown, 取消
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("frmCAScanLogin"));
    dialog.setWindowTitle(QStringLiteral("CA扫码登录"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *qr = new QLabel(&dialog);
    qr->setObjectName(QStringLiteral("imgQR"));
    // The picture is scaled to fit inside 240×240 with its aspect kept, so a 480×400 code is shown
    // at 240×200.
    qr->setPixmap(QPixmap::fromImage(QImage(picture)).scaled(240, 240, Qt::KeepAspectRatio));
    auto *countdown = new QLabel(&dialog);
    countdown->setObjectName(QStringLiteral("lblCountdown"));
    auto *cancel = new QPushButton(QStringLiteral("取消"), &dialog);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    layout->addWidget(qr);
    layout->addWidget(countdown);
    layout->addWidget(cancel);
    // Cancel only rejects the dialog, so outcome keeps its starting value "cancelled" in the
    // record.
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    QDeadlineTimer deadline(qint64(lifeS) * 1000);
    QString token, outcome = QStringLiteral("cancelled");
    QNetworkAccessManager manager;
    QNetworkReply *inFlight = nullptr;
    auto show = [&] {
        // Adding 999 before dividing rounds up: 119001 ms left shows 120 s. Once the deadline has
        // passed, remainingTime is 0, and the label shows 0.
        countdown->setText(QStringLiteral("请用手机扫码登录,剩余 %1 秒").arg((deadline.remainingTime() + 999) / 1000));
    };
    show();
    QTimer tick;
    // Each tick refreshes the label and then checks expiry before polling. At most one request is
    // in flight at a time, and with an empty base no request is ever sent, so only expiry or 取消
    // can end the wait.
    QObject::connect(&tick, &QTimer::timeout, &dialog, [&] {
        show();
        if (deadline.hasExpired()) {
            outcome = QStringLiteral("expired");
            dialog.reject();
            return;
        }
        if (inFlight || base.isEmpty())
            return;
        QNetworkRequest req{QUrl(base + QStringLiteral("/qrstatus"))};
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        req.setTransferTimeout(3000);
        inFlight = manager.post(req, QJsonDocument(QJsonObject{{QStringLiteral("qrId"), id}, {QStringLiteral("qrExt"), ext}})
                                         .toJson(QJsonDocument::Compact));
        // inFlight is cleared before the reply is read, so the next tick may post again. A body
        // that is not JSON yields an empty object with no status, so polling simply continues. Any
        // status other than scanned, expired or rejected also keeps waiting.
        QObject::connect(inFlight, &QNetworkReply::finished, &dialog, [&] {
            QNetworkReply *reply = inFlight;
            inFlight = nullptr;
            const QJsonObject a = QJsonDocument::fromJson(reply->readAll()).object();
            // The reply is emitting this very signal, so it is deleted later rather than at once.
            reply->deleteLater();
            const QString status = a.value(QStringLiteral("status")).toString();
            // A "scanned" answer without a non-empty userToken is treated like any unknown status,
            // and polling continues.
            if (status == QLatin1String("scanned") && !a.value(QStringLiteral("userToken")).toString().isEmpty()) {
                token = a.value(QStringLiteral("userToken")).toString();
                outcome = status;
                dialog.accept();
            } else if (status == QLatin1String("expired") || status == QLatin1String("rejected")) {
                outcome = status;
                dialog.reject();
            }
        });
    });
    tick.start(1000);
    // exec runs a modal event loop. The tick timer and the network replies are only serviced
    // inside it, and it returns once accept or reject is called.
    const int shown = dialog.exec();
    tick.stop();
    // A poll still pending when the window closes is aborted here, before the manager and the
    // locals its handler captured go out of scope.
    if (inFlight) {
        inFlight->abort();
        delete inFlight;
        inFlight = nullptr;
    }
    // The picture is removed on every path that reaches here, whether the scan succeeded, was
    // cancelled or expired.
    QFile::remove(picture);
    // Success needs both an accepted dialog and a token. Only the scanned branch calls accept, and
    // that branch always sets a token.
    const int r = shown == QDialog::Accepted && !token.isEmpty() ? 1 : 0;
    if (r == 1)
        calibs::putShort(result, resultLen, calibs::toGbk(token));
    record.returned({{QStringLiteral("result"), r}, {QStringLiteral("outcome"), outcome},
                     {QStringLiteral("userToken"), r ? QStringLiteral("***") : QString()}});
    return r;
}
