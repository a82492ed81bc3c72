/*
 * Builds the numbered report requests as "|"-joined parameter texts and sends them through
 * CallOutsideLibrary to the report libraries' print entry. The builders only fill a ReportRequest.
 * PrintRequest reads the host's application object and report context from Module(), takes the
 * connection handle from the data module, and picks the thread from the request's mode.
 * ReportResult turns the outcome into two answers: whether a loop over many requests should stop,
 * and the text a user command shows. ShowReportFailure shows that text and hands back whether the
 * library printed.
 */
#include "ReportBridge.h"

#include "ModuleState.h"
#include "WorkstationConfig.h"
#include "uDLLDM.h"
#include "common/Codec.h"
#include "common/Log.h"
#include "common/Prompts.h"

#include <QCoreApplication>

namespace mzpy {

namespace {

using ShowFR3PrintModalForm = bool (*)(void *, void *, int, int, const char *);

ReportRequest request(const QString &library, int kind, const QStringList &fields)
{
    // Empty fields keep their separators: {"P", "42", QString(), "Y"} becomes "P|42||Y".
    return ReportRequest{library, kind, fields.join(QLatin1Char('|'))};
}

QString issuingWindow()
{
    // Read each time a request is built, so it holds whatever the last LoadWorkstationConfig set.
    // If it is empty, the field is empty but its separator stays.
    return Config().CKBH_FY;
}

}  // namespace

ReportRequest ReportKind0(const QString &mode, const QString &serial)
{
    return request(kMzpyReportLibrary, 0, {mode, serial, issuingWindow(), QStringLiteral("Y")});
}

ReportRequest ReportKind1(const QString &mode, const QString &serial)
{
    return request(kMzpyReportLibrary, 1, {mode, serial});
}

ReportRequest ReportKind1Flagged(const QString &mode, const QString &serial)
{
    return request(kMzpyReportLibrary, 1, {mode, serial, QString(), QStringLiteral("Y")});
}

ReportRequest ReportKind2(const QString &mode, const QString &serial)
{
    return request(kMzpyReportLibrary, 2, {mode, serial, issuingWindow()});
}

ReportRequest ReportForSerial(int kind, const QString &mode, const QString &serial)
{
    if (kind == 0)
        return ReportKind0(mode, serial);
    if (kind == 2)
        return ReportKind2(mode, serial);
    // Every kind other than 0 and 2 falls through to mode|S. This includes kinds the header does
    // not list, so kind 7 with "P" and "42" gives "P|42".
    return request(kMzpyReportLibrary, kind, {mode, serial});
}

ReportRequest ReportKind5(const QStringList &sixTexts)
{
    return request(kMzpyReportLibrary, 5, sixTexts);
}

ReportRequest ReportKind11(const QString &mode, const QString &serial, const QString &category,
                           const QString &flag)
{
    return request(kMzpyReportLibrary, 11, {mode, serial, category, flag});
}

ReportRequest ReportKind13(const QString &mode, const QString &text)
{
    return request(kYfReportLibrary, 13, {mode, text});
}

bool ReportResult::libraryUnavailable() const
{
    // Missing counts as unavailable even though promptText shows nothing for it. CallError and
    // every other outcome return false, so a loop goes on to its next request.
    switch (outcome) {
    case OutsideOutcome::Missing:
    case OutsideOutcome::LoadError:
    case OutsideOutcome::Timeout:
    case OutsideOutcome::Busy:
        return true;
    default:
        return false;
    }
}

QString ReportResult::promptText() const
{
    // LoadError and CallError pass the text through unchanged. Timeout puts a prefix before it.
    // Busy ignores it and gives a fixed text.
    switch (outcome) {
    case OutsideOutcome::LoadError:
    case OutsideOutcome::CallError:
        return errorText;
    case OutsideOutcome::Timeout:
        return QStringLiteral("报表打印超时：") + errorText;
    case OutsideOutcome::Busy:
        return QStringLiteral("报表库正忙：上一次打印尚未结束，请稍后再打印");
    default:
        return QString();
    }
}

int ReportTimeoutMs()
{
    return LoginTimeoutMs(QStringLiteral("FRPT_TIMEOUT"), 30);
}

ReportResult PrintRequest(const ReportRequest &request, std::function<void(const ReportResult &late)> lateAnswer)
{
    // Falls back to the running application instance when the host passed no application object.
    void *app = Module().hostApplication ? static_cast<void *>(Module().hostApplication)
                                         : static_cast<void *>(QCoreApplication::instance());
    TDLLDM *dm = DLLDM();
    // the handle as the host passed it (HisDatabase.h): either engine
    void *db = dm && dm->attached() ? dm->connection().nativeHandle() : nullptr;
    // Without host parameters the context is 0.
    const int context = Module().hostParams ? int(Module().hostParams->reportContext) : 0;
    const int kind = request.kind;
    // Converted once here, so the call's lambda captures its own byte array and keeps it alive if
    // the call outlives this function.
    const QByteArray params = toGbk(request.params);

    OutsideCall call;
    call.library = request.library;
    call.entry = kReportEntry;
    call.party = QStringLiteral("报表打印(") + QString::number(kind) + QStringLiteral(", ") + request.params
        + QStringLiteral(")");
    call.logFolder = QStringLiteral("报表打印日志");
    const QString mode = request.mode();
    // The comparison is case-sensitive and uses only the first field. Any mode other than exactly
    // "V" or "D", including an empty one, goes to the worker with a timeout.
    if (mode == QLatin1String("V") || mode == QLatin1String("D")) {
        call.thread = OutsideThread::Window;
    } else {
        call.thread = OutsideThread::Worker;
        call.lane = QStringLiteral("FRPT");
        call.timeoutMs = ReportTimeoutMs();
        // lateAnswer is only wired up for worker calls. A window-thread call ignores it.
        if (lateAnswer)
            call.lateAnswer = [lateAnswer](const OutsideResult &r) {
                ReportResult late;
                late.outcome = r.outcome;
                late.ran = r.returned() && r.value.toBool();
                late.errorText = r.errorText;
                lateAnswer(late);
            };
    }
    // Everything the call uses is copied in: a timed-out call runs on after
    // this function has returned.
    const OutsideResult r = CallOutsideLibrary(call, [app, db, context, kind, params](QFunctionPointer f) {
        // The resolved entry is cast to the export's signature. The bool it returns is wrapped in
        // a QVariant so the result's value gives it back through toBool.
        return QVariant(reinterpret_cast<ShowFR3PrintModalForm>(f)(app, db, context, kind, params.constData()));
    });

    ReportResult result;
    result.outcome = r.outcome;
    // After a timeout returned() is false, so ran is false whatever the library does later.
    result.ran = r.returned() && r.value.toBool();
    result.errorText = r.errorText;
    // This function only logs the case where the library answered and said false.
    if (r.returned() && !result.ran)
        WriteInterfaceLog(call.logFolder, call.party + QStringLiteral(": 报表库返回失败"));
    return result;
}

bool ShowReportFailure(const ReportResult &result)
{
    const QString text = result.promptText();
    // Nothing is shown for an empty prompt, so a missing library or a library that answered stays
    // silent here. The caller still gets ran.
    if (!text.isEmpty())
        ShowError(text);
    return result.ran;
}

}  // namespace mzpy
