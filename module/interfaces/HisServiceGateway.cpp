/*
 * Calls the reqHisService entry of HisService.dll and turns its answer into results the interfaces
 * use. CallHisService encodes the request as GBK, runs the call through CallOutsideLibrary with a
 * bounded answer buffer, and maps each outcome to a result and an error text.
 * TBaseHisServiceInteface::Send needs an event id set beforehand: it appends eventid, UserId and
 * DeptId tags to the body, makes the call, and accepts only a single status 200. Each failure is
 * written through WriteUndelivered, which masks client secrets and keeps each record on one line.
 */
#include "HisServiceGateway.h"

#include <QRegularExpression>

#include "TagMessage.h"
#include "common/Codec.h"
#include "common/Log.h"
#include "common/OutsideLibrary.h"
#include "common/Prompts.h"
#include "common/Session.h"

#include <QFileInfo>
#include <QVariantList>
#include <memory>

namespace mzpy {

namespace {

const QString kLibrary = QStringLiteral("HisService.dll");

using ReqHisService = int (*)(const char *request, char *answer, int capacity);

QString escapeLine(QString text)
{
    // The backslash is doubled first so the escapes stay reversible: a real line break becomes \n,
    // while a literal backslash followed by n becomes \\n.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return text;
}

// The library cuts its answer at the capacity, perhaps inside a two-byte
// character: the split character shows as one replacement character
// instead of vanishing.
QString answerText(const QByteArray &bytes)
{
    // Every byte from 0x80 up is taken as the first byte of a two-byte character. Example: bytes
    // 41 C4 end on a lead byte with no partner, so split is set, C4 is dropped, and the text is
    // "A" followed by U+FFFD.
    qsizetype i = 0;
    bool split = false;
    while (i < bytes.size()) {
        if (uchar(bytes[i]) < 0x80) {
            ++i;
        } else if (i + 1 < bytes.size()) {
            i += 2;
        } else {
            split = true;
            break;
        }
    }
    QString text = fromGbk(split ? bytes.left(bytes.size() - 1) : bytes);
    if (split)
        text += QChar(QChar::ReplacementCharacter);
    return text;
}

}  // namespace

void WriteUndelivered(const QString &interfaceName, const QString &target, const QString &reason,
                      const QString &request)
{
    // client secrets (CA requests) never reach a log
    QString shown = request;
    // Both patterns are compiled once. The tag form covers tag texts; the member form covers JSON
    // texts, including escaped quotes inside the value.
    static const QRegularExpression secretTag(QStringLiteral("<SECRET>[^<]*</SECRET>"));
    static const QRegularExpression secretMember(QStringLiteral("\"clientSecret\"\\s*:\\s*\"(?:[^\"\\\\]|\\\\.)*\""));
    shown.replace(secretTag, QStringLiteral("<SECRET>***</SECRET>"));
    shown.replace(secretMember, QStringLiteral("\"clientSecret\":\"***\""));
    // The record is one line of '|'-separated fields: 未送达, interface, target, reason, request.
    WriteInterfaceLog(QStringLiteral("接口未送达"), QStringLiteral("未送达|") + escapeLine(interfaceName)
                                                       + QLatin1Char('|') + escapeLine(target) + QLatin1Char('|')
                                                       + escapeLine(reason) + QLatin1Char('|') + escapeLine(shown));
}

HisServiceCall CallHisService(const QString &request, int capacity, bool log, const QString &logFolder,
                              int timeoutMs)
{
    HisServiceCall out;
    const QString folder = logFolder.isEmpty() ? QStringLiteral("HisService") : logFolder;
    // The file check comes first, so an absent library returns at once with only the error text
    // set and nothing logged.
    if (!QFileInfo::exists(OutsideLibraryPath(kLibrary))) {
        out.errorText = QStringLiteral("未找到HisService.dll，请拷贝该文件到应用程序目录下!");
        return out;
    }
    if (log)
        WriteInterfaceLog(folder, QStringLiteral("Input：") + request);

    OutsideCall call;
    call.library = kLibrary;
    call.entry = "reqHisService";
    call.party = QStringLiteral("HisService");
    call.logFolder = folder;
    call.timeoutMs = timeoutMs;
    const QByteArray bytes = ToGbkLossy(request);
    // A negative capacity is treated as 0. The buffer is one byte larger and zero-filled, so the
    // answer ends in a NUL even when the library fills all cap bytes.
    const int cap = capacity < 0 ? 0 : capacity;
    // The worker owns the buffer: a call given up on still has it to write into.
    const OutsideResult r = CallOutsideLibrary(call, [bytes, cap](QFunctionPointer entry) -> QVariant {
        std::unique_ptr<char[]> buffer(new char[size_t(cap) + 1]());
        const int result = reinterpret_cast<ReqHisService>(entry)(bytes.constData(), buffer.get(), cap);
        buffer[size_t(cap)] = '\0';
        // QByteArray(const char*) stops at the first NUL, so anything written after one is
        // dropped.
        return QVariantList{result, QByteArray(buffer.get())};
    });

    switch (r.outcome) {
    case OutsideOutcome::Returned: {
        const QVariantList v = r.value.toList();
        out.result = v.value(0).toInt();
        out.answer = answerText(v.value(1).toByteArray());
        out.answer.remove(QChar(0));
        if (log)
            WriteInterfaceLog(folder, QStringLiteral("Output：") + out.answer);
        // A returned negative result is also a failure, and the library's own answer becomes the
        // error text.
        if (out.result < 0)
            out.errorText = out.answer;
        return out;
    }
    case OutsideOutcome::Missing:
        out.errorText = QStringLiteral("HisService.dll中找不到函数reqHisService:") + r.errorText;
        break;
    case OutsideOutcome::LoadError:
        out.errorText = QStringLiteral("不能加载HisService.dll!");
        break;
    case OutsideOutcome::CallError:
        out.errorText = QStringLiteral("执行HisService.dll异常,原因:") + r.errorText;
        break;
    case OutsideOutcome::Timeout:
        out.errorText = QStringLiteral("执行HisService.dll超时,已等待") + QString::number(timeoutMs)
                      + QStringLiteral("毫秒");
        break;
    case OutsideOutcome::Busy:
        out.errorText = QStringLiteral("HisService.dll上一次调用尚未返回");
        break;
    }
    if (log)
        WriteInterfaceLog(folder, out.errorText);
    // Every outcome other than Returned yields -1 with its error text, which is logged when log is
    // set.
    out.result = -1;
    return out;
}

// The timeout is read once, when the object is built.
TBaseHisServiceInteface::TBaseHisServiceInteface(const QString &logFolder)
    : m_logFolder(logFolder), m_timeoutMs(OutsideTimeoutMs())
{
}

void TBaseHisServiceInteface::Append(const QString &key, const QString &value)
{
    AppendTag(m_request, key, value);
}

bool TBaseHisServiceInteface::Send(const QString &body, bool showErrors)
{
    // who names the interface in undelivered records: the interface name, else the log folder,
    // else HisService.
    const QString who = !m_interface.isEmpty() ? m_interface
                      : !m_logFolder.isEmpty() ? m_logFolder
                                               : QStringLiteral("HisService");
    m_status.clear();
    m_msg.clear();
    m_errorText.clear();
    m_answerText.clear();
    // Without an event id nothing is sent. The previous answer lines and buffer text are kept,
    // although status, msg and the texts were already cleared above.
    if (m_eventId.isEmpty()) {
        ShowInfo(QStringLiteral("未定义场景代码"));
        WriteUndelivered(who, QString(), QStringLiteral("未定义场景代码"), body);
        return false;
    }
    m_answerLines.clear();
    m_bufferText.clear();
    QString request = body;
    AppendTag(request, QStringLiteral("eventid"), m_eventId);
    AppendTag(request, QStringLiteral("UserId"), QString::number(Session().operatorId));
    AppendTag(request, QStringLiteral("DeptId"), QString::number(Session().departmentId));
    m_lastRequest = request;

    const HisServiceCall call = CallHisService(request, m_capacity, m_log, m_logFolder, m_timeoutMs);
    m_result = call.result;
    m_bufferText = call.answer;
    // A failed call with an empty answer adds no line, so m_answerLines stays empty.
    if (call.result >= 0 || !call.answer.isEmpty())
        m_answerLines << call.answer;
    if (call.result < 0) {
        m_errorText = call.errorText;
        if (showErrors)
            ShowInfo(QStringLiteral("通用接口返回错误，错误信息：") + m_errorText);
        WriteUndelivered(who, m_eventId, m_errorText, request);
        return false;
    }
    // Answer lines are joined with CRLF, plus one trailing CRLF, before status and msg are read
    // from them.
    m_answerText = m_answerLines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    if (m_log && !m_logFolder.isEmpty())
        WriteInterfaceLog(m_logFolder, QStringLiteral("接口dll返回应答信息:") + m_answerText);
    m_status = ReadTag(m_answerText, QStringLiteral("status"));
    m_msg = ReadTag(m_answerText, QStringLiteral("msg"));
    // Two status elements leave the outcome open: not taken as success.
    if (m_status == QLatin1String("200") && m_answerText.count(QStringLiteral("<status>")) == 1)
        return true;
    // Any other status, including a missing one, is a failure reported with msg as its text.
    const QString text = QStringLiteral("接口dll返回错误，错误信息：") + m_msg;
    if (m_log && !m_logFolder.isEmpty())
        WriteInterfaceLog(m_logFolder, text);
    if (showErrors)
        ShowInfo(text);
    WriteUndelivered(who, m_eventId, QStringLiteral("status:") + m_status + QLatin1Char(' ') + m_msg, request);
    return false;
}

}  // namespace mzpy
