/*
 * Drives RssInterface.dll through the outside-library loader. callRss fills one OutsideCall per
 * export, and each invoke lambda casts the export to its signature. OpenRss, CloseRss,
 * RequestLight and ReportFetch log the call, then log either the returned value or failureText's
 * reading of the failure. failureText also shows the prompts for a missing library or export.
 * RequestLight decodes the window and light buffers through RssBufferText and writes the light
 * back to RCACCEPT. RssInterfaceOn decides from system parameters and the workstation's windows
 * whether the interface applies.
 */
#include "RssLights.h"

#include "common/Codec.h"
#include "common/Log.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "host/WorkstationConfig.h"
#include "host/uDLLDM.h"

#include <QFile>
#include <QVariant>
#include <cstring>

namespace mzpy {

namespace {

const char *const kLibrary = "RssInterface.dll";
// Size of each SendHisCodeEX answer buffer; the readers stop at this many bytes even when no NUL
// is found.
const int kBufferSize = 128;

using InitEntry = int (*)();
using SendHisCodeEntry = int (*)(const char *serial, char *windowNo, char *lightId, char *deleteFlag,
                                 char *finishTime);
using FetchEntry = int (*)(const char *serial);

// The timeout is read again on every call. The thread choice defaults to the worker.
OutsideResult callRss(const char *entry, OutsideInvoke invoke, OutsideThread thread = OutsideThread::Worker)
{
    OutsideCall call;
    call.library = QString::fromLatin1(kLibrary);
    call.entry = entry;
    call.party = QStringLiteral("瑞驰接口");
    call.logFolder = QStringLiteral("瑞驰接口");
    call.thread = thread;
    call.timeoutMs = OutsideTimeoutMs();
    return CallOutsideLibrary(call, std::move(invoke));
}

// Used when the loader reports Missing, to tell a missing file apart from a missing export.
bool libraryFilePresent()
{
    return QFile::exists(OutsideLibraryPath(QString::fromLatin1(kLibrary)));
}

// A call that did not return. The library or export missing is the prompt
// the interface gives (`missingEntryPrompt` empty: nothing to say); the text
// for the call's "错误:" line otherwise (empty after a prompt).
QString failureText(const OutsideResult &r, const QString &missingEntryPrompt)
{
    // For example, a Timeout with a 30000 ms limit gives "调用超时(30秒)", and 1500 ms gives "1.5秒".
    // Load and export problems show a prompt and return empty, so no "错误:" line follows them.
    switch (r.outcome) {
    case OutsideOutcome::Returned:
        return QString();
    case OutsideOutcome::Missing:
        // If the file exists, it is the export that is missing, so the entry prompt is shown (or
        // nothing, when that prompt is empty). If the file is absent, the case falls through to
        // the load-failure prompt.
        if (libraryFilePresent()) {
            if (!missingEntryPrompt.isEmpty())
                ShowInfo(missingEntryPrompt);
            return QString();
        }
        Q_FALLTHROUGH();
    case OutsideOutcome::LoadError:
        ShowInfo(QStringLiteral("RSSinterfaceDLL.DLL没有加载成功!"));
        return QString();
    case OutsideOutcome::Timeout:
        return QStringLiteral("调用超时(") + QString::number(OutsideTimeoutMs() / 1000.0) + QStringLiteral("秒)");
    case OutsideOutcome::Busy:
        return QString::fromLatin1(kLibrary) + QStringLiteral("上一次调用尚未返回");
    case OutsideOutcome::CallError:
        return r.errorText;
    }
    // Reached only for an outcome not listed in the switch.
    return r.errorText;
}

// Control characters and undecodable bytes shown in the log without
// writing them there.
QString shownBytes(const QByteArray &bytes)
{
    // Every byte outside unreserved ASCII is written as %XX, so a control byte 0x01 appears as
    // "%01" and GBK bytes appear as pairs of escapes.
    return QString::fromLatin1(bytes.toPercentEncoding(QByteArray(), QByteArray(), '%'));
}

}  // namespace

bool RssInterfaceOn()
{
    // The values are padded with commas so that only whole items match. For example, "Y,12,15"
    // becomes ",Y,12,15,": department 12 is on, department 1 is not.
    const QString l = QLatin1Char(',') + GetSysParam(QStringLiteral("MZPY_ZNFYJKSQ"), QStringLiteral("N")) + QLatin1Char(',');
    if (!l.contains(QLatin1String(",Y,")) || !l.contains(QLatin1Char(',') + QString::number(Session().departmentId) + QLatin1Char(',')))
        return false;
    // A second parameter can switch the interface off for a dispensing window pair. For example,
    // ",Y,3:5," turns it off when CKBH_PY is 3 and CKBH_FY is 5.
    const QString off = QLatin1Char(',') + GetSysParam(QStringLiteral("MZPY_SFKZRCJK"), QStringLiteral("N")) + QLatin1Char(',');
    if (off.contains(QLatin1String(",Y,"))
        && off.contains(QLatin1Char(',') + Config().CKBH_PY + QLatin1Char(':') + Config().CKBH_FY + QLatin1Char(',')))
        return false;
    return true;
}

QString RssBufferText(const char *buffer, int size, bool *valid)
{
    *valid = true;
    if (!buffer || size <= 0)
        return QString();
    // The text ends at the first NUL or after size bytes, whichever comes first.
    const QByteArray bytes(buffer, int(qstrnlen(buffer, uint(size))));
    // bytes that are no GBK text (or an unfinished double-byte character at
    // the end) do not come back from the round trip
    const QString text = fromGbk(bytes);
    // The round trip fails for bytes that do not decode back to themselves, such as a lone lead
    // byte at the end.
    const bool gbk = toGbk(text) == bytes;
    // control characters, and what the decoder could only map to private
    // use or nothing, are no light number
    bool other = false;
    for (const QChar c : text) {
        const QChar::Category kind = c.category();
        other = other || kind == QChar::Other_Control || kind == QChar::Other_PrivateUse
             || kind == QChar::Other_NotAssigned || c == QChar::ReplacementCharacter;
    }
    // Invalid text comes back empty, so the caller sees no light.
    if (!gbk || other) {
        *valid = false;
        return QString();
    }
    return text;
}

bool OpenRss()
{
    // InitDBInstance and ExitDBInstance share the no-argument int signature.
    const OutsideResult r = callRss("InitDBInstance", [](QFunctionPointer f) {
        return QVariant(reinterpret_cast<InitEntry>(f)());
    });
    if (r.returned()) {
        const int result = r.value.toInt();
        WriteLog(QStringLiteral("调用InitDBInstance结果:") + QString::number(result));
        // Only 0 counts as an open connection; any other value is logged and gives false.
        return result == 0;
    }
    const QString error = failureText(r, QStringLiteral("InitDBInstance函数分配地址不成功!"));
    if (!error.isEmpty())
        WriteLog(QStringLiteral("调用InitDBInstance错误:") + error);
    return false;
}

void CloseRss()
{
    WriteLog(QStringLiteral("调用ExitDBInstance开始"));
    const OutsideResult r = callRss("ExitDBInstance", [](QFunctionPointer f) {
        return QVariant(reinterpret_cast<InitEntry>(f)());
    });
    if (r.returned()) {
        WriteLog(QStringLiteral("调用ExitDBInstance结果:") + QString::number(r.value.toInt()));
        return;
    }
    // without the export nothing is called and nothing is said
    const QString error = failureText(r, QString());
    if (!error.isEmpty())
        WriteLog(QStringLiteral("调用ExitDBInstance错误:") + error);
}

QString RequestLight(const QString &serial, OutsideThread thread)
{
    // This head starts every later log line of the call, so all lines of one request can be found
    // together.
    const QString head = QStringLiteral("调用SendHisCodeEX(") + serial + QStringLiteral("window_no,light_id,delete_flag,finish_time)");
    WriteLog(head);
    // The serial is encoded as GBK before the lambda and captured by value, so the worker never
    // reads the caller's string.
    const QByteArray serialBytes = toGbk(serial);
    // The buffers live on the worker's stack for the call: a call given up on
    // writes into them, never into the caller's memory.
    const OutsideResult r = callRss(
        "SendHisCodeEX",
        [serialBytes](QFunctionPointer f) {
            // Zeroing the buffers makes one the library leaves untouched read as empty.
            char windowNo[kBufferSize], lightId[kBufferSize], deleteFlag[kBufferSize], finishTime[kBufferSize];
            for (char *b : {windowNo, lightId, deleteFlag, finishTime})
                std::memset(b, 0, kBufferSize);
            const int result =
                reinterpret_cast<SendHisCodeEntry>(f)(serialBytes.constData(), windowNo, lightId, deleteFlag, finishTime);
            // at most the buffer's bytes: a text without its NUL ends there
            auto text = [](const char *b) { return QByteArray(b, int(qstrnlen(b, kBufferSize))); };
            // Only the result, window and light go back to the caller thread, as byte copies.
            return QVariant(QVariantList{result, text(windowNo), text(lightId)});
        },
        thread);
    if (!r.returned()) {
        const QString error = failureText(r, QStringLiteral("SendHisCodeEX函数分配地址不成功!"));
        if (!error.isEmpty())
            WriteLog(head + QStringLiteral("错误:") + error);
        return QString();
    }
    // Missing list items read as 0 or empty.
    const QVariantList answer = r.value.toList();
    const int result = answer.value(0).toInt();
    const QByteArray windowBytes = answer.value(1).toByteArray();
    const QByteArray lightBytes = answer.value(2).toByteArray();
    bool windowValid = true, lightValid = true;
    const QString windowNo = RssBufferText(windowBytes.constData(), int(windowBytes.size()), &windowValid);
    const QString light = RssBufferText(lightBytes.constData(), int(lightBytes.size()), &lightValid);
    if (!lightValid)
        WriteLog(head + QStringLiteral("灯号无效:") + shownBytes(lightBytes));
    if (!windowValid)
        WriteLog(head + QStringLiteral("窗口号无效:") + shownBytes(windowBytes));
    // Any light text other than exactly "0" is written back together with the window number.
    if (light != QLatin1String("0")) {
        // The key is trimmed for the update, while the library received the serial as given.
        const QString key = serial.trimmed();
        try {
            const int rows = Db().execute(
                QStringLiteral("update RCACCEPT set LZH000=:LZH000,CKH000=:CKH000 where CFLSH0=:CFLSH0"),
                {{QStringLiteral("LZH000"), light}, {QStringLiteral("CKH000"), windowNo}, {QStringLiteral("CFLSH0"), key}});
            Db().execute(QStringLiteral("commit"));
            // A prescription missing from RCACCEPT is logged only; the light is still returned.
            if (rows == 0)
                WriteLog(head + QStringLiteral("灯号未写回:RCACCEPT中没有处方") + key + QStringLiteral("的记录"));
        } catch (const oradb::DbError &e) {
            // A failed rollback is ignored so that the original error is the one logged. The call
            // then returns empty even though the library gave a light.
            try {
                Db().rollback();
            } catch (const oradb::DbError &) {
            }
            WriteLog(head + QStringLiteral("错误:") + e.message());
            return QString();
        }
    }
    WriteLog(head + QStringLiteral("结果:") + QString::number(result) + QStringLiteral(",window_no=") + windowNo
             + QStringLiteral(",light_id=") + light);
    return light;
}

void ReportFetch(const QString &serial)
{
    const QString head = QStringLiteral("调用SendFinishFetchMedEX(") + serial + QStringLiteral(")");
    WriteLog(head);
    const QByteArray serialBytes = toGbk(serial);
    // FetchEntry takes only the serial; its integer result is logged and not otherwise used.
    const OutsideResult r = callRss("SendFinishFetchMedEX", [serialBytes](QFunctionPointer f) {
        return QVariant(reinterpret_cast<FetchEntry>(f)(serialBytes.constData()));
    });
    if (r.returned()) {
        WriteLog(head + QStringLiteral("的结果:") + QString::number(r.value.toInt()));
        return;
    }
    const QString error = failureText(r, QStringLiteral("SendFinishFetchMedEX函数分配地址不成功!"));
    if (!error.isEmpty())
        WriteLog(head + QStringLiteral("错误:") + error);
}

}  // namespace mzpy
