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
constexpr char kSetPromptService[] = "_ZN4mzpy16setPromptServiceESt10shared_ptrINS_13PromptServiceEE";
constexpr char kDefaultAnswer[] = "_ZN4mzpy22RecordingPromptService13defaultAnswerERKNS_14MessageRequestE";
constexpr char kFilterMessageText[] = "_ZN4mzpy17FilterMessageTextERK7QString";

struct ModulePrompts {
    SetPromptServiceProc setPromptService = nullptr;
    DefaultAnswerProc defaultAnswer = nullptr;
    FilterMessageTextProc filterMessageText = nullptr;

    bool resolve(ModuleHost &module)
    {
        setPromptService = reinterpret_cast<SetPromptServiceProc>(module.resolve(kSetPromptService));
        defaultAnswer = reinterpret_cast<DefaultAnswerProc>(module.resolve(kDefaultAnswer));
        filterMessageText = reinterpret_cast<FilterMessageTextProc>(module.resolve(kFilterMessageText));
        return setPromptService && defaultAnswer && filterMessageText;
    }
};

class PromptFile : public mzpy::PromptService {
public:
    PromptFile(const QString &path, const ModulePrompts &module) : m_path(path), m_module(module) {}

    int messageBox(const mzpy::MessageRequest &request) override
    {
        const int answer = m_module.defaultAnswer(request);
        append(QStringLiteral("message\t%1\t%2\t%3")
                   .arg(caption(request.icon), oneLine(m_module.filterMessageText(request.text)))
                   .arg(answer));
        return answer;
    }
    QString inputText(const mzpy::InputRequest &request) override
    {
        append(QStringLiteral("input\t%1\t%2\t").arg(request.caption, oneLine(request.hint)));
        return QString();
    }
    void timedHint(const QString &text, int, bool) override { append(QStringLiteral("hint\t%1").arg(oneLine(text))); }

private:
    static QString caption(int icon)
    {
        return icon == mzpy::icWarning ? QStringLiteral("警告")
               : icon == mzpy::icError ? QStringLiteral("错误")
                                       : QStringLiteral("提示");
    }
    static QString oneLine(QString text)
    {
        return text.replace(QLatin1String("\r\n"), QLatin1String("\\n")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    }
    // Opened for each line, so that the file is complete even when the
    // process dies at the next step.
    void append(const QString &line)
    {
        QFile f(m_path);
        if (f.open(QIODevice::Append | QIODevice::WriteOnly))
            f.write(line.toUtf8() + '\n');
    }

    QString m_path;
    ModulePrompts m_module;
};

}  // namespace

bool installPromptFile(ModuleHost &module, const QString &path, QString *error)
{
    ModulePrompts functions;
    if (!functions.resolve(module)) {
        if (error)
            *error = QStringLiteral("模块库 %1 没有提示服务，提示框不能记录到 %2，将照常显示")
                         .arg(module.fileName(), path);
        return false;
    }
    functions.setPromptService(std::make_shared<PromptFile>(path, functions));
    return true;
}

void removePromptFile(ModuleHost &module)
{
    ModulePrompts functions;
    if (functions.resolve(module))
        functions.setPromptService(nullptr);
}

}  // namespace shell
