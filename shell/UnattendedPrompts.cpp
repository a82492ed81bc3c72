/*
 * Looks up the module's three prompt functions by symbol and, only when all are found, gives the
 * module a PromptFile that answers message boxes, input boxes and timed hints instead of showing
 * them. PromptFile takes scripted answers from the UnattendedPrompts state it shares with the
 * caller and falls back to the module's own default answer. It records every prompt in that state
 * and appends one tab-separated line per prompt to the optional file. installUnattendedPrompts
 * must run before the module's first prompt, and removePromptFile clears the service again before
 * the answerer goes.
 */
#include "UnattendedPrompts.h"

#include "ModuleHost.h"
#include "common/Prompts.h"

#include <QFile>

namespace shell {

namespace {

// The module's prompt functions the answerer needs, by their C++ symbols.
// A symbol names the parameter types, so a module whose functions changed
// shape has none of these names, and the shell reports it instead of
// calling with the wrong arguments.
using SetPromptServiceProc = void (*)(std::shared_ptr<mzpy::PromptService>);
using DefaultAnswerProc = int (*)(const mzpy::MessageRequest &);
using FilterMessageTextProc = QString (*)(const QString &);
// These must match the module's exported symbols exactly; any change in a parameter type makes the
// lookup fail.
constexpr char kSetPromptService[] = "_ZN4mzpy16setPromptServiceESt10shared_ptrINS_13PromptServiceEE";
constexpr char kDefaultAnswer[] = "_ZN4mzpy22RecordingPromptService13defaultAnswerERKNS_14MessageRequestE";
constexpr char kFilterMessageText[] = "_ZN4mzpy17FilterMessageTextERK7QString";

struct ModulePrompts {
    SetPromptServiceProc setPromptService = nullptr;
    DefaultAnswerProc defaultAnswer = nullptr;
    FilterMessageTextProc filterMessageText = nullptr;

    // All three lookups are always made; the result is true only when every symbol resolved, so a
    // partial match still counts as missing.
    bool resolve(ModuleHost &module)
    {
        setPromptService = reinterpret_cast<SetPromptServiceProc>(module.resolve(kSetPromptService));
        defaultAnswer = reinterpret_cast<DefaultAnswerProc>(module.resolve(kDefaultAnswer));
        filterMessageText = reinterpret_cast<FilterMessageTextProc>(module.resolve(kFilterMessageText));
        return setPromptService && defaultAnswer && filterMessageText;
    }
};

// The results a box with these buttons can give.
QList<int> resultsOf(int buttons)
{
    // Any button set not listed gives an empty list, so no scripted word fits and the box keeps
    // its default answer.
    switch (buttons) {
    case mzpy::btOk:
        return {mzpy::mrOk};
    case mzpy::btOkCancel:
        return {mzpy::mrOk, mzpy::mrCancel};
    case mzpy::btYesNoCancel:
        return {mzpy::mrYes, mzpy::mrNo, mzpy::mrCancel};
    case mzpy::btYesNo:
        return {mzpy::mrYes, mzpy::mrNo};
    default:
        return {};
    }
}

int resultOfWord(const QString &word)
{
    // Trimmed and lowercased first, so " YES " gives mrYes; any other word gives mrNone, which
    // messageBox rejects and inputText types in.
    const QString w = word.trimmed().toLower();
    if (w == QLatin1String("yes"))
        return mzpy::mrYes;
    if (w == QLatin1String("no"))
        return mzpy::mrNo;
    if (w == QLatin1String("ok"))
        return mzpy::mrOk;
    if (w == QLatin1String("cancel"))
        return mzpy::mrCancel;
    return mzpy::mrNone;
}

// Keeps its own copy of the resolved functions and shares the state object with the script that
// queues answers.
class PromptFile : public mzpy::PromptService {
public:
    PromptFile(const QString &path, const ModulePrompts &module, std::shared_ptr<UnattendedPrompts> state)
        : m_path(path), m_module(module), m_state(std::move(state))
    {
    }

    int messageBox(const mzpy::MessageRequest &request) override
    {
        const QString shown = m_module.filterMessageText(request.text);
        // The default is taken first, so a rejected scripted word still leaves a valid result.
        int answer = m_module.defaultAnswer(request);
        // A queued answer is used up even when rejected: "No" on an OK-only box gives resultsOf =
        // {mrOk}, No is not in it, the default stays and a problem is noted; only the first
        // problem is kept until takeProblem.
        if (m_state->hasAnswer()) {
            const QString word = m_state->takeAnswer();
            const int wanted = resultOfWord(word);
            if (wanted != mzpy::mrNone && resultsOf(request.buttons).contains(wanted))
                answer = wanted;
            else
                m_state->recordProblem(
                    QStringLiteral("提示框 \"%1\" 不能用 \"%2\" 回答，已按默认按钮回答").arg(oneLine(shown), word));
        }
        m_state->recordShown({QStringLiteral("message"), shown, request.text});
        // The first arg fills kind caption and text; the second fills the numeric answer.
        append(QStringLiteral("message\t%1\t%2\t%3").arg(caption(request.icon), oneLine(shown)).arg(answer));
        return answer;
    }
    QString inputText(const mzpy::InputRequest &request) override
    {
        // Without a queued answer the input box counts as cancelled and an empty string is
        // returned.
        QString answer;
        if (m_state->hasAnswer()) {
            const QString given = m_state->takeAnswer();
            const int word = resultOfWord(given);
            answer = word == mzpy::mrCancel ? QString()
                     : word == mzpy::mrOk   ? request.defaultText.trimmed()
                                            : given.trimmed();
        }
        m_state->recordShown({QStringLiteral("input"), request.hint, request.hint});
        append(QStringLiteral("input\t%1\t%2\t%3").arg(request.caption, oneLine(request.hint), oneLine(answer)));
        return answer;
    }
    // Hints take no answer, so the queue is left alone; the duration and flag are unused.
    void timedHint(const QString &text, int, bool) override
    {
        m_state->recordShown({QStringLiteral("hint"), text, text});
        append(QStringLiteral("hint\t%1").arg(oneLine(text)));
    }

private:
    static QString caption(int icon)
    {
        return icon == mzpy::icWarning ? QStringLiteral("警告")
               : icon == mzpy::icError ? QStringLiteral("错误")
                                       : QStringLiteral("提示");
    }
    static QString oneLine(QString text)
    {
        // CRLF is replaced before bare LF so a Windows line break becomes one escaped break, not a
        // CR followed by one.
        return text.replace(QLatin1String("\r\n"), QLatin1String("\\n")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    }
    // Opened for each line, so that the file is complete even when the
    // process dies at the next step.
    void append(const QString &line)
    {
        // An empty path writes nothing, while the state still records the prompt.
        if (m_path.isEmpty())
            return;
        QFile f(m_path);
        // A file that cannot be opened is skipped and the prompt is still answered.
        if (f.open(QIODevice::Append | QIODevice::WriteOnly))
            f.write(line.toUtf8() + '\n');
    }

    QString m_path;
    ModulePrompts m_module;
    std::shared_ptr<UnattendedPrompts> m_state;
};

}  // namespace

QStringList UnattendedPrompts::takeUnusedAnswers()
{
    QStringList unused;
    // Swapping empties the queue and returns what was left, so the next call starts empty.
    unused.swap(m_answers);
    return unused;
}

QString UnattendedPrompts::takeProblem()
{
    QString problem;
    // Swapping clears the problem, so the next call reports only problems recorded after this one.
    problem.swap(m_problem);
    return problem;
}

std::shared_ptr<UnattendedPrompts> installUnattendedPrompts(ModuleHost &module, const QString &path, QString *error)
{
    ModulePrompts functions;
    if (!functions.resolve(module)) {
        if (error)
            *error = path.isEmpty() ? QStringLiteral("模块库 %1 没有提示服务，提示框将照常显示").arg(module.fileName())
                                    : QStringLiteral("模块库 %1 没有提示服务，提示框不能记录到 %2，将照常显示")
                                          .arg(module.fileName(), path);
        return nullptr;
    }
    // The service holds one reference to the state and the caller the other, so answers queued by
    // the script reach the service.
    auto state = std::make_shared<UnattendedPrompts>();
    functions.setPromptService(std::make_shared<PromptFile>(path, functions, state));
    return state;
}

bool installPromptFile(ModuleHost &module, const QString &path, QString *error)
{
    return installUnattendedPrompts(module, path, error) != nullptr;
}

void removePromptFile(ModuleHost &module)
{
    ModulePrompts functions;
    // Resolved afresh; when the symbols are missing nothing was installed and nothing is cleared.
    if (functions.resolve(module))
        functions.setPromptService(nullptr);
}

}  // namespace shell
