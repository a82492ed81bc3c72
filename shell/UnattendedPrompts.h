// Unattended runs of the shell (--prompts FILE, --script FILE): every prompt
// of the module is answered by the shell instead of being shown. Without a
// scripted answer a box is answered as it would be by pressing Enter (the
// default button; input boxes are cancelled). With --prompts each prompt is
// appended to FILE, one UTF-8 line each.
//
// Answering prompts unseen is the demo shell's business, never the module's:
// on a pharmacy computer every question, destructive ones included, would be
// answered without anybody reading it. The shell hands its answerer to the
// loaded module through the module's prompt service (mzpy::setPromptService),
// which it looks up in the library by symbol as it does the two exports; the
// shell links nothing of the module.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace shell {

class ModuleHost;

// What a script sees of the answerer: answers queued for the next prompts
// and the prompts shown so far.
class UnattendedPrompts {
public:
    struct Shown {
        QString kind;  // "message", "input", "hint"
        QString text;  // as the box shows it
        QString raw;   // as the module gave it
    };

    // The next message or input box (timed hints take no answer) gets this
    // answer: Yes, No, OK or Cancel (any letter case) for a message box; for
    // an input box Cancel cancels, OK takes the box's default text and any
    // other text is typed in.
    void queueAnswer(const QString &answer) { m_answers.append(answer); }
    QStringList takeUnusedAnswers();

    int shownCount() const { return int(m_shown.size()); }
    QList<Shown> shownSince(int mark) const { return m_shown.mid(mark); }

    // A queued answer the next box could not take (No for a box with OK
    // only): the box got its default button; the script is wrong. Empty when
    // none since the last call.
    QString takeProblem();

    // Used by the answerer.
    QString takeAnswer() { return m_answers.isEmpty() ? QString() : m_answers.takeFirst(); }
    bool hasAnswer() const { return !m_answers.isEmpty(); }
    void recordShown(const Shown &shown) { m_shown.append(shown); }
    void recordProblem(const QString &problem)
    {
        if (m_problem.isEmpty())
            m_problem = problem;
    }

private:
    QStringList m_answers;
    QList<Shown> m_shown;
    QString m_problem;
};

// Installs the shell's answerer into the loaded module; path may be empty
// (nothing written). Null with a message when the library does not offer the
// module's prompt service.
std::shared_ptr<UnattendedPrompts> installUnattendedPrompts(ModuleHost &module, const QString &path,
                                                            QString *error);

// Installs the answerer writing to path into the loaded module. False with a
// message when the library does not offer the module's prompt service.
bool installPromptFile(ModuleHost &module, const QString &path, QString *error);

// Gives the module its own dialogs back (before the shell's answerer goes).
void removePromptFile(ModuleHost &module);

}  // namespace shell
