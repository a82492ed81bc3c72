/*
 * Calls the SCAN_MZFY export of the traceability library through the shared outside-library call
 * and maps its result to one of three outcomes, showing or logging the matching message.
 * TraceCodeSwitchOn reads the two dictionary switches that decide whether the scan applies.
 * CallScanMzfy builds every argument on the calling thread before the call, including the
 * session's operator and department and the host data module's connection handle.
 */
#include "TraceScan.h"

#include "DecoctionSend.h"

#include "common/Codec.h"
#include "common/Log.h"
#include "common/OutsideLibrary.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "host/uDLLDM.h"

#include <QApplication>
#include <QFile>

namespace mzpy {

namespace {
using ScanMzfyEntry = void (*)(const char *serials, const char *none, const unsigned char *version, int operatorId,
                               int departmentId, void *db, void *application, const char *mode);
const char *const kLibrary = "DLL_ZSM.dll";

bool dictOn(const char *code)
{
    // The dictionary value is trimmed before the comparison with "1"; the default "0" leaves a
    // missing entry off.
    return GetDictName(QStringLiteral("医保追溯码配置"), QString::fromLatin1(code), QStringLiteral("0")).trimmed()
        == QLatin1String("1");
}
}  // namespace

bool TraceCodeSwitchOn()
{
    // Either switch alone turns the scan on.
    return dictOn("YBZSMSFQY") || dictOn("YF_SFZZSM");
}

TraceScanOutcome CallScanMzfy(const QStringList &serials, const QString &mode, bool quietWhenMissing)
{
    OutsideCall call;
    call.library = QString::fromLatin1(kLibrary);
    call.entry = "SCAN_MZFY";
    call.party = QStringLiteral("追溯码扫描");
    call.logFolder = QStringLiteral("追溯码扫描");
    call.thread = OutsideThread::Window;  // the library shows its window
    // Everything the call reads is owned by the invoke function.
    const QByteArray list = toGbk(serials.join(QLatin1Char(',')));
    // Unlike the serials and mode, the version goes through ShortStringBuffer and is handed over
    // as an unsigned char pointer.
    const QByteArray version = ShortStringBuffer(QStringLiteral("9.0"));
    const QByteArray modeText = toGbk(mode);
    const int op = Session().operatorId;
    const int dept = Session().departmentId;
    TDLLDM *dm = DLLDM();
    // the handle as the host passed it (HisDatabase.h): either engine
    void *db = dm && dm->attached() ? dm->connection().nativeHandle() : nullptr;
    void *app = qApp;
    const OutsideResult r = CallOutsideLibrary(call, [list, version, modeText, op, dept, db, app](QFunctionPointer f) {
        reinterpret_cast<ScanMzfyEntry>(f)(list.constData(), nullptr,
                                           reinterpret_cast<const unsigned char *>(version.constData()), op, dept, db,
                                           app, modeText.constData());
        // The export returns nothing, so the invoke function reports true once the call has come
        // back.
        return QVariant(true);
    });
    if (r.returned())
        return TraceScanOutcome::Returned;
    // A load error always counts as a missing library; a Missing outcome counts only when the file
    // is absent from the library path, otherwise it ends as Failed.
    const bool noFile = r.outcome == OutsideOutcome::LoadError
                     || (r.outcome == OutsideOutcome::Missing && !QFile::exists(OutsideLibraryPath(call.library)));
    if (noFile) {
        if (quietWhenMissing)
            WriteLog(QStringLiteral("无法载入文件DLL_ZSM.dll,医保追溯码未启用,未打开门诊发药扫码窗口(")
                     + serials.join(QLatin1Char(',')) + QStringLiteral(")"));
        else
            ShowErrorParsed(QString(), QStringLiteral("无法载入文件DLL_ZSM.dll"),
                            QStringLiteral("缺少文件DLL_ZSM.dll,请与系统管理员联系."));
        return TraceScanOutcome::Missing;
    }
    // Any other outcome that did not return ends here, with the call's error text appended to the
    // message.
    ShowInfo(QStringLiteral("调用门诊发药扫码窗口失败!") + r.errorText);
    return TraceScanOutcome::Failed;
}

}  // namespace mzpy
