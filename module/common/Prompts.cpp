/*
 * Sends every message box, input box and timed hint through one replaceable PromptService. The
 * default service shows the dialog classes when a QApplication exists; otherwise it prints to
 * stderr or answers as if the box were closed. A recording service answers from queued answers and
 * keeps an entry for each prompt. Each public helper first calls CheckNoWriteTransaction with a
 * label and then passes its request to prompts(). RunGuarded runs a command and shows its error
 * only after the command transaction has ended.
 */
#include "Prompts.h"

#include "Log.h"
#include "db/OraConnection.h"
#include "host/TransactionRule.h"
#include "ufrmHintMessage.h"
#include "ufrmInputBox.h"
#include "ufrmMessage.h"

#include <QApplication>
#include <cstdio>

namespace mzpy {

namespace {

// btOkCancel counts as both an Ok box and a Cancel box; btYesNoCancel counts as both yes/no and
// Cancel.
bool okShown(int buttons) { return buttons == btOk || buttons == btOkCancel; }
bool yesNoShown(int buttons) { return buttons == btYesNoCancel || buttons == btYesNo; }
bool cancelShown(int buttons) { return buttons == btOkCancel || buttons == btYesNoCancel; }

// The result of a box closed without one of its buttons.
int closedResult(int buttons)
{
    // Examples: btOkCancel gives mrCancel, btYesNo gives mrNo, btOk gives mrNone.
    if (cancelShown(buttons))
        return mrCancel;
    if (yesNoShown(buttons))
        return mrNo;
    return mrNone;
}

// True only for a result the box has a button for: mrYes on btOkCancel is false.
bool canAnswer(int buttons, int result)
{
    switch (result) {
    case mrOk: return okShown(buttons);
    case mrCancel: return cancelShown(buttons);
    case mrYes:
    case mrNo: return yesNoShown(buttons);
    default: return false;
    }
}

bool haveWidgets()
{
    // A QGuiApplication or a bare QCoreApplication does not count: the dialogs need widgets.
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

class DialogPromptService : public PromptService {
public:
    int messageBox(const MessageRequest &request) override
    {
        if (!haveWidgets()) {
            // Without widgets the filtered text goes to stderr and the result is what closing the
            // box would give.
            std::fprintf(stderr, "%s\n", FilterMessageText(request.text).toLocal8Bit().constData());
            return closedResult(request.buttons);
        }
        return TfrmMessage::run(request);
    }
    QString inputText(const InputRequest &request) override
    {
        if (!haveWidgets())
            return QString();
        return TfrmInputBox::run(request);
    }
    void timedHint(const QString &text, int milliseconds, bool showOk) override
    {
        if (!haveWidgets())
            return;
        TfrmHintMessage::run(text, milliseconds, showOk);
    }
};

std::shared_ptr<PromptService> &installed()
{
    // Empty until the first prompts() or setPromptService.
    static std::shared_ptr<PromptService> service;
    return service;
}

}  // namespace

PromptService &prompts()
{
    std::shared_ptr<PromptService> &service = installed();
    // After a null service is installed, the next prompts() recreates the default.
    if (!service)
        service = std::make_shared<DialogPromptService>();
    return *service;
}

void setPromptService(std::shared_ptr<PromptService> service)
{
    installed() = std::move(service);
}

QString FilterMessageText(const QString &text)
{
    // Example: "E: ab!*x" has its marker at 5 and its colon at 1, so mid(2, 4) gives " ab!",
    // leading space and '!' included. With both markers present, the later one is used. A marker
    // at index 0 or no marker returns the text unchanged.
    const int ascii = text.indexOf(QLatin1String("!*"));
    const int wide = text.indexOf(QStringLiteral("！*"));
    const int marker = qMax(ascii, wide);  // the later of the markers found
    if (marker <= 0)
        return text;
    // The search goes backward from just before the marker, so the nearest colon wins: "A: B: C!*"
    // gives " C!".
    const int colon = text.lastIndexOf(QLatin1Char(':'), marker - 1);
    if (colon < 0)
        return text;
    // From after the colon up to and including the exclamation mark.
    return text.mid(colon + 1, marker - colon);
}

int ShowMessageBox(const QString &text, int buttons, int icon, const QString &detail,
                   int focus, int scrollBars)
{
    MessageRequest request;
    request.text = text;
    request.buttons = buttons;
    request.icon = icon;
    request.detail = detail;
    request.focus = focus;
    request.scrollBars = scrollBars;
    CheckNoWriteTransaction(QStringLiteral("提示框 ") + text);
    return prompts().messageBox(request);
}

void ShowInfo(const QString &text) { ShowMessageBox(text, btOk, icNone, QString(), 1, 0); }

void ShowInfoDetail(const QString &text, const QString &detail)
{
    ShowMessageBox(text, btOk, icNone, detail, 1, 0);
}

void ShowWarning(const QString &text) { ShowMessageBox(text, btOk, icWarning, QString(), 1, 0); }

void ShowError(const QString &text) { ShowMessageBox(text, btOk, icError, QString(), 1, 0); }

void ShowErrorDetail(const QString &text, const QString &detail)
{
    ShowMessageBox(text, btOk, icError, detail, 1, 0);
}

void ShowErrorAbort(const QString &text)
{
    ShowError(text);
    // RunGuarded catches SilentAbort without a second box, and the command counts as not done.
    throw SilentAbort();
}

bool ConfirmOk(const QString &text, int focus)
{
    return ShowMessageBox(text, btOkCancel, icNone, QString(), focus, 0) == mrOk;
}

bool ConfirmOkWarning(const QString &text, int focus)
{
    return ShowMessageBox(text, btOkCancel, icWarning, QString(), focus, 0) == mrOk;
}

int AskYesNo(const QString &text, int focus, int scrollBars)
{
    return ShowMessageBox(text, btYesNo, icNone, QString(), focus, scrollBars);
}

bool AskYes(const QString &text, int focus)
{
    return ShowMessageBox(text, btYesNo, icNone, QString(), focus, 0) == mrYes;
}

void PromptOrLog(const QString &text, const QString &mode)
{
    // "0" warns, "1" only logs, and any other mode does nothing.
    if (mode == QLatin1String("0"))
        ShowWarning(text);
    else if (mode == QLatin1String("1"))
        WriteLog(text);
}

void ShowErrorParsed(const QString &title, const QString &message, const QString &extra)
{
    Q_UNUSED(title);
    QString shown = message;
    // Examples: "E:msg*t" shows "msg"; "msg*t" shows "msg"; "msg*t:x" shows the whole message. The
    // detail is always the full message, CRLF and extra. The title is not used.
    const int star = message.indexOf(QLatin1Char('*'));
    if (star >= 0) {
        const int colon = message.indexOf(QLatin1Char(':'));
        if (colon < 0)
            shown = message.left(star);  // no colon: everything before the '*'
        else if (colon < star)
            shown = message.mid(colon + 1, star - colon - 1);
        // A colon only after the '*' leaves nothing between them: show the whole message.
    }
    ShowMessageBox(shown, btOk, icError, message + QStringLiteral("\r\n") + extra, 1, 0);
}

QString InputText(const QString &hint, const QString &caption, const QString &defaultText,
                  const QString &separator)
{
    InputRequest request;
    request.hint = hint;
    request.caption = caption;
    request.defaultText = defaultText;
    request.separator = separator;
    CheckNoWriteTransaction(QStringLiteral("输入框 ") + hint);
    return prompts().inputText(request);
}

void ShowTimedHint(const QString &text, int milliseconds, bool showOk)
{
    CheckNoWriteTransaction(QStringLiteral("提示 ") + text);
    prompts().timedHint(text, milliseconds, showOk);
}

bool RunGuarded(const std::function<void()> &command, const QString &name)
{
    const QString what = name.isEmpty() ? QStringLiteral("(未命名)") : name;
    // A command that finds a transaction open did not open it: it is only
    // reported (by whoever started it), never rolled back from here.
    const bool openAtStart = WriteTransactionOpen();
    // A transaction open at start belongs to whoever opened it: it is reported here, and
    // EndCommandTransaction is skipped below.
    if (openAtStart)
        CheckNoWriteTransaction(QStringLiteral("命令 ") + what);
    QString error;
    bool done = false;
    try {
        command();
        // done is set only when command returns normally. A SilentAbort leaves it false with no
        // error box. Exception types outside these three are not caught here.
        done = true;
    } catch (const SilentAbort &) {
    } catch (const oradb::DbError &e) {
        error = e.message();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    // The error box comes after the rollback, never while the lock is held.
    if (!openAtStart)
        EndCommandTransaction(what);
    // An exception with empty text gives no box but still returns false.
    if (!error.isEmpty())
        ShowError(error);
    return done;
}

// ---- RecordingPromptService ----

int RecordingPromptService::defaultAnswer(const MessageRequest &request)
{
    // Focus 2 picks Cancel, 3 picks Yes and 4 picks No when the box shows them. Otherwise the
    // answer is Ok for Ok boxes and Yes for the rest. Example: btOkCancel with focus 4 gives mrOk.
    const int buttons = request.buttons;
    switch (request.focus) {
    case 2:
        if (cancelShown(buttons))
            return mrCancel;
        break;
    case 3:
        if (yesNoShown(buttons))
            return mrYes;
        break;
    case 4:
        if (yesNoShown(buttons))
            return mrNo;
        break;
    default:
        break;
    }
    return okShown(buttons) ? mrOk : mrYes;
}

int RecordingPromptService::messageBox(const MessageRequest &request)
{
    int answer = defaultAnswer(request);
    // Queued answers are used one per box, in order. An answer the box cannot give becomes its
    // closed result: a queued mrYes on btOkCancel gives mrCancel.
    if (!m_answers.isEmpty()) {
        answer = m_answers.takeFirst();
        if (!canAnswer(request.buttons, answer))
            answer = closedResult(request.buttons);
    }
    Entry entry;
    entry.kind = QStringLiteral("message");
    entry.text = request.text;
    // Both the raw text and the filtered text, as a real box would show it, are kept.
    entry.shown = FilterMessageText(request.text);
    entry.buttons = request.buttons;
    entry.icon = request.icon;
    entry.detail = request.detail;
    entry.focus = request.focus;
    entry.scrollBars = request.scrollBars;
    entry.answer = answer;
    entries.append(entry);
    return answer;
}

QString RecordingPromptService::inputText(const InputRequest &request)
{
    Entry entry;
    entry.kind = QStringLiteral("input");
    entry.text = request.hint;
    entry.shown = request.hint;
    entry.caption = request.caption;
    entry.defaultText = request.defaultText;
    entry.separator = request.separator;
    // A queued input is trimmed and counts as Ok. With none queued, the result is empty text and
    // Cancel.
    if (!m_inputs.isEmpty()) {
        entry.answerText = m_inputs.takeFirst().trimmed();
        entry.answer = mrOk;
    } else {
        entry.answer = mrCancel;
    }
    entries.append(entry);
    return entry.answerText;
}

void RecordingPromptService::timedHint(const QString &text, int milliseconds, bool showOk)
{
    Entry entry;
    entry.kind = QStringLiteral("hint");
    entry.text = text;
    entry.shown = text;
    entry.milliseconds = milliseconds;
    entry.showOk = showOk;
    entry.answer = mrOk;
    entries.append(entry);
}

// Returns the shown texts in prompt order; for message boxes that is the filtered text.
QStringList RecordingPromptService::texts() const
{
    QStringList result;
    for (const Entry &entry : entries)
        result.append(entry.shown);
    return result;
}

}  // namespace mzpy
