// The shell's answerer in the real module library: the module's own prompt
// functions, called through their symbols, get the script's queued answers;
// a box without the queued button gets its default and the mistake is kept
// for the script to report; timed hints take no answer.
#include "ModuleHost.h"
#include "UnattendedPrompts.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace shell;

namespace {

using ShowMessageBoxProc = int (*)(const QString &, int, int, const QString &, int, int);
using InputTextProc = QString (*)(const QString &, const QString &, const QString &, const QString &);
using ShowTimedHintProc = void (*)(const QString &, int, bool);

// Button-set codes passed as the second argument of the module's message box; these four are the
// only ones the cases use.
enum { btOk = 0, btOkCancel = 1, btYesNoCancel = 2, btYesNo = 3 };
// Results the message box returns; they are compared directly with each case's expected result.
enum { mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

class ShellPromptsTest : public ::testing::Test {
protected:
    // The module is loaded once and shared by every test of the suite; if loading fails, the
    // assertion ends the setup with the module's error text.
    static void SetUpTestSuite()
    {
        s_module = new ModuleHost;
        QString error;
        ASSERT_TRUE(s_module->load(QCoreApplication::applicationDirPath(), &error)) << error.toStdString();
    }

    // Each test gets its own temporary directory and answerer, whose prompt record is p.txt there;
    // the three prompt functions are found by their mangled symbols, and a missing one fails the
    // test before any call.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QString error;
        m_prompts = installUnattendedPrompts(*s_module, m_dir.filePath(QStringLiteral("p.txt")), &error);
        ASSERT_TRUE(m_prompts) << error.toStdString();
        m_box = reinterpret_cast<ShowMessageBoxProc>(s_module->resolve("_ZN4mzpy14ShowMessageBoxERK7QStringiiS2_ii"));
        m_input = reinterpret_cast<InputTextProc>(s_module->resolve("_ZN4mzpy9InputTextERK7QStringS2_S2_S2_"));
        m_hint = reinterpret_cast<ShowTimedHintProc>(s_module->resolve("_ZN4mzpy13ShowTimedHintERK7QStringib"));
        ASSERT_TRUE(m_box && m_input && m_hint);
    }
    // Runs after every test, after the answerer set up in SetUp has been used.
    void TearDown() override { removePromptFile(*s_module); }

    // Shows a box with a fixed question and the given focus; the other integer arguments are 0 and
    // the help text is empty.
    int box(int buttons, int focus = 1) { return m_box(QStringLiteral("问题"), buttons, 0, QString(), focus, 0); }

    static ModuleHost *s_module;
    QTemporaryDir m_dir;
    std::shared_ptr<UnattendedPrompts> m_prompts;
    ShowMessageBoxProc m_box = nullptr;
    InputTextProc m_input = nullptr;
    ShowTimedHintProc m_hint = nullptr;
};

ModuleHost *ShellPromptsTest::s_module = nullptr;

TEST_F(ShellPromptsTest, QueuedAnswersGoToTheNextMessageBox)
{
    struct Case {
        int buttons;
        int focus;
        const char *answer;  // null: none queued
        int result;
        bool problem;
    };
    // The focus picks the default button: with no answer and focus 4 a Yes/No box gives No, while
    // focus 3 with an answer it lacks ("Cancel", "好的") gives Yes and keeps a problem. Matching
    // ignores case, as "yes" and "CANCEL" show.
    const Case cases[] = {
        {btYesNo, 3, "No", mrNo, false},
        {btYesNo, 4, "yes", mrYes, false},
        {btYesNo, 4, nullptr, mrNo, false},
        {btYesNoCancel, 3, "CANCEL", mrCancel, false},
        {btOkCancel, 1, "Cancel", mrCancel, false},
        {btOk, 1, "OK", mrOk, false},
        {btOk, 1, "No", mrOk, true},
        {btYesNo, 3, "Cancel", mrYes, true},
        {btYesNo, 3, "好的", mrYes, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "buttons " << c.buttons << " answer " << (c.answer ? c.answer : "-"));
        if (c.answer)
            m_prompts->queueAnswer(QString::fromUtf8(c.answer));
        EXPECT_EQ(box(c.buttons, c.focus), c.result);
        // The problem is taken after every box, so only the cases marked true may report one.
        EXPECT_EQ(!m_prompts->takeProblem().isEmpty(), c.problem);
        // Each queued answer, even one the box cannot use, is consumed by that box; none is left
        // over.
        EXPECT_TRUE(m_prompts->takeUnusedAnswers().isEmpty());
    }
}

TEST_F(ShellPromptsTest, InputBoxTakesTextOkOrCancel)
{
    struct Case {
        const char *answer;
        const char *result;
    };
    // The answer is trimmed (" 药品缺货 " gives "药品缺货"), "OK" gives the default text without its
    // trailing space, and "Cancel" or no answer gives an empty string.
    const Case cases[] = {{" 药品缺货 ", "药品缺货"}, {"OK", "默认原因"}, {"Cancel", ""}, {nullptr, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "-");
        if (c.answer)
            m_prompts->queueAnswer(QString::fromUtf8(c.answer));
        EXPECT_EQ(m_input(QStringLiteral("请输入退回原因"), QStringLiteral("退回原因"), QStringLiteral("默认原因 "), QString()),
                  QString::fromUtf8(c.result));
    }
    // The prompt record keeps one tab-separated line per input box: kind, caption, prompt text and
    // the answer given.
    EXPECT_TRUE(QString::fromUtf8([&] {
                    QFile f(m_dir.filePath(QStringLiteral("p.txt")));
                    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                }())
                    .contains(QStringLiteral("input\t退回原因\t请输入退回原因\t药品缺货\n")));
}

TEST_F(ShellPromptsTest, HintsTakeNoAnswerAndEveryPromptIsKept)
{
    // The count taken before showing anything lets shownSince return only this test's two prompts.
    const int mark = m_prompts->shownCount();
    // The "No" is queued before the hint and still reaches the box after it, because the hint
    // takes no answer.
    m_prompts->queueAnswer(QStringLiteral("No"));
    m_hint(QStringLiteral("已发送"), 10, false);
    EXPECT_EQ(m_box(QStringLiteral("是否继续？"), btYesNo, 0, QString(), 3, 0), mrNo);
    const QList<UnattendedPrompts::Shown> shown = m_prompts->shownSince(mark);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.at(0).kind, QStringLiteral("hint"));
    EXPECT_EQ(shown.at(0).text, QStringLiteral("已发送"));
    EXPECT_EQ(shown.at(1).kind, QStringLiteral("message"));
    EXPECT_EQ(shown.at(1).text, QStringLiteral("是否继续？"));
}

}  // namespace
