/*
 * Hands a prescription to the outside decoction library. DecoctSend checks a system parameter and
 * the prescription's category to decide whether a send is due, passes due ones to
 * wsif::DecoctSendByCF, and reports the outcome. CallDecoctSendByCF packs five texts into
 * short-string buffers and calls the library's entry through the outside-library loader on the
 * window thread, passing the operator, the connection handle and the active window. On failure it
 * prompts or only logs, and always records the arguments in the undelivered log.
 */
#include "DecoctionSend.h"

#include "common/Codec.h"
#include "common/OutsideLibrary.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/ModuleState.h"
#include "host/uDLLDM.h"
#include "interfaces/HisServiceGateway.h"
#include "workstation/WorkstationInterfaces.h"

#include <QApplication>
#include <QFile>
#include <QWidget>

namespace mzpy {

namespace {
using DecoctSendByCFEntry = void (*)(const unsigned char *, const unsigned char *, const unsigned char *,
                                     const unsigned char *, const unsigned char *, int, void *, void *);
const char *const kLibrary = "SendDecoction.dll";
}  // namespace

QByteArray ShortStringBuffer(const QString &text)
{
    // Encoded as GBK and cut to 255 bytes so the length fits the single leading byte; e.g. "ab"
    // gives 2 in byte 0, the two bytes in bytes 1..2 and zeros up to byte 255.
    QByteArray bytes = toGbk(text).left(255);
    QByteArray buffer(256, '\0');
    buffer[0] = char(static_cast<unsigned char>(bytes.size()));
    std::copy(bytes.cbegin(), bytes.cend(), buffer.begin() + 1);
    return buffer;
}

bool CallDecoctSendByCF(const QString &dept, const QString &serial, const QString &a, const QString &b,
                        const QString &c, bool prompts)
{
    OutsideCall call;
    call.library = QString::fromLatin1(kLibrary);
    call.entry = "DecoctSendByCF";
    call.party = QStringLiteral("代煎发送");
    call.logFolder = QStringLiteral("代煎发送");
    call.thread = OutsideThread::Window;  // the library shows windows of its own
    // The lambda below captures this array by value, so the pointers u() hands out point into the
    // lambda's own copies for as long as it runs.
    const QByteArray args[5] = {ShortStringBuffer(dept), ShortStringBuffer(serial), ShortStringBuffer(a),
                                ShortStringBuffer(b), ShortStringBuffer(c)};
    const int op = Session().operatorId;
    // Without a data module, or with one that is not attached, the library receives a null
    // connection handle.
    TDLLDM *dm = DLLDM();
    // the handle as the host passed it (HisDatabase.h): either engine
    void *db = dm && dm->attached() ? dm->connection().nativeHandle() : nullptr;
    void *window = QApplication::activeWindow();
    const OutsideResult r = CallOutsideLibrary(call, [args, op, db, window](QFunctionPointer f) {
        auto u = [&args](int i) { return reinterpret_cast<const unsigned char *>(args[i].constData()); };
        reinterpret_cast<DecoctSendByCFEntry>(f)(u(0), u(1), u(2), u(3), u(4), op, db, window);
        return QVariant(true);
    });
    // returned() means the entry was found, ran and came back, whatever it did inside.
    if (r.returned())
        return true;
    // A load error, or a missing entry while the library file is also absent from its path, counts
    // as a missing file; a missing entry with the file present gets the general call-failed
    // message instead.
    const bool noFile = r.outcome == OutsideOutcome::LoadError
                     || (r.outcome == OutsideOutcome::Missing && !QFile::exists(OutsideLibraryPath(call.library)));
    if (!prompts)
        ;  // the loader has written the interface log line
    else if (noFile)
        ShowErrorParsed(QString(), QStringLiteral("无法载入文件SendDecoction.dll"),
                        QStringLiteral("缺少文件SendDecoction.dll,请与系统管理员联系."));
    else
        ShowInfo(QStringLiteral("调用代煎查询DecoctSendByCF失败!"));
    // Every failure reaches here, prompted or not: the five texts and the operator id,
    // comma-joined, are kept for a manual resend.
    WriteUndelivered(QStringLiteral("代煎发送"), call.library, r.errorText,
                     QStringList{dept, serial, a, b, c, QString::number(op)}.join(QLatin1Char(',')));
    return false;
}

DecoctSendResult DecoctSend(const QString &dept, const QString &serial, bool prompts)
{
    DecoctSendResult result;
    // A department not in the comma list (default "0") leaves the outcome NotDue without reading
    // the database.
    if (!InCommaList(GetSysParam(QStringLiteral("YF_QYJYSJKYF"), QStringLiteral("0")), dept))
        return result;
    // This read is outside the try below, so a database error here reaches the caller.
    const QString category = DLLDM()->DbValueParams(QStringLiteral("select SF_PY_PYLBMC( :CFLSH0 ) from dual"),
                                                    {{QStringLiteral("CFLSH0"), serial}});
    if (category != QStringLiteral("代煎"))
        return result;
    try {
        result.outcome = wsif::DecoctSendByCF(dept, serial, QStringLiteral("0"), QStringLiteral("0"),
                                              QStringLiteral("0"), prompts)
                           ? DecoctSendResult::Sent
                           : DecoctSendResult::NotSent;
    } catch (const std::exception &e) {
        // Only std::exception types become Raised; the text of what() is read as UTF-8.
        result.outcome = DecoctSendResult::Raised;
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

}  // namespace mzpy
