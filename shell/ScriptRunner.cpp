/*
 * Reads a test script of one step per line and plays it against the main window and the module's
 * forms, one step per timeout of a single-shot timer. readScript turns each line into a ScriptStep
 * through parseScriptLine, which checks every argument up front so the run-time handlers can rely
 * on them. ScriptRunner::tick then runs the steps in order, finding widgets by object-name paths
 * under the active modal window and the current page and imitating clicks, keys and value changes.
 * Steps that may enter module code are kept on a stack so the next step can run from inside a
 * modal dialog the step opened. Prompt answers and checks go through UnattendedPrompts, and finish
 * hands an exit code (0 done, 3 failed) to m_finished when it is set.
 */
#include "ScriptRunner.h"

#include "MainWindow.h"
#include "ShellOptions.h"
#include "UnattendedPrompts.h"

#include "HisDatabase.h"
#include "OraConnection.h"
#include "OraTranslator.h"
#include "hisdb/server.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QHeaderView>

#include <cstdio>

namespace shell {

namespace {

// How parseScriptLine splits the words after the verb: one required text, a control name with
// required text, or a control name with text that may be empty.
enum class Takes { Nothing, Text, NameAndText, NameAndOptionalText };

struct Verb {
    const char *name;
    Takes takes;
    // True for verbs whose handler may call into the module; tick records the modal windows open
    // before such a step so a modal window the step opens can host the next step.
    bool entersModule;  // may run module code (and so open a modal window)
};

// The verbs a script may use; a line whose first word is none of these is rejected by
// parseScriptLine.
const Verb kVerbs[] = {
    {"action", Takes::Text, true},          {"operate", Takes::Text, true},
    {"click", Takes::Text, true},           {"type", Takes::NameAndText, true},
    {"set", Takes::NameAndOptionalText, true}, {"key", Takes::NameAndText, true},
    {"select", Takes::NameAndText, true},   {"answer", Takes::Text, false},
    {"wait", Takes::Text, false},           {"cycles", Takes::Text, false},
    {"screenshot", Takes::Text, false},     {"expect-prompt", Takes::Text, false},
    {"sql", Takes::Text, false},             {"card", Takes::Text, false},
};

// A linear search by exact, case-sensitive name; null for an unknown verb.
const Verb *verbOf(const QString &name)
{
    for (const Verb &v : kVerbs)
        if (name == QLatin1String(v.name))
            return &v;
    return nullptr;
}

// The first whitespace-separated word and the rest (leading blanks removed).
void splitWord(const QString &text, QString *word, QString *rest)
{
    // Example: "type edtCard 123 45" gives word "type" and rest "edtCard 123 45"; inner blanks of
    // the rest are kept.
    int i = 0;
    while (i < text.size() && !text.at(i).isSpace())
        ++i;
    *word = text.left(i);
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    *rest = text.mid(i);
}

// A key as a script writes it: QKeySequence's names, "Enter" being the
// main keyboard's Enter (Return), as a scanner sends it.
bool parseKey(const QString &text, QKeyCombination *key)
{
    QString spec = text.trimmed();
    // The search starts one character before the end, so a trailing '+' is the key itself:
    // "Ctrl++" splits at index 4 into "Ctrl+" and "+", while "Ctrl+Enter" splits into "Ctrl+" and
    // "Enter". Without a '+', plus is -1 and the whole text is the key.
    const int plus = spec.lastIndexOf(QLatin1Char('+'), spec.size() - 2);
    QString last = spec.mid(plus + 1);
    if (last.compare(QLatin1String("Escape"), Qt::CaseInsensitive) == 0)
        last = QStringLiteral("Esc");
    if (last.compare(QLatin1String("Enter"), Qt::CaseInsensitive) == 0)
        last = QStringLiteral("Return");
    // "Ctrl+Enter" becomes "Ctrl+Return", a name QKeySequence knows.
    spec = spec.left(plus + 1) + last;
    const QKeySequence sequence = QKeySequence::fromString(spec, QKeySequence::PortableText);
    // Only a single key combination is accepted; "Ctrl+A, B" or an unknown name fails here, so the
    // script is rejected at read time.
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown || sequence[0].key() == 0)
        return false;
    *key = sequence[0];
    return true;
}

// The text a real key press would carry. Qt's codes for letters are upper case, so "A" gives "a"
// and "Shift+A" gives "A"; digits are unaffected by toLower.
QString keyText(QKeyCombination key)
{
    const int code = int(key.key());
    if (code == Qt::Key_Return || code == Qt::Key_Enter)
        return QStringLiteral("\r");
    if (code == Qt::Key_Tab)
        return QStringLiteral("\t");
    if (code == Qt::Key_Escape)
        return QString(QChar(0x1b));
    // With Ctrl, Alt or Meta held, a key carries no text, so widgets treat it as a shortcut rather
    // than input.
    if (key.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return QString();
    if (code >= 0x20 && code < 0x7f) {
        const QChar c(code);
        return (key.keyboardModifiers() & Qt::ShiftModifier) ? QString(c) : QString(c.toLower());
    }
    return QString();
}

void sendKey(QWidget *receiver, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    QPointer<QWidget> guard(receiver);
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(receiver, &press);
    // The press may destroy the receiver (Enter closing a dialog); the release is then not sent to
    // a deleted widget.
    if (!guard)
        return;
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(receiver, &release);
}

// Press and release of the left button at pos, as a mouse gives them.
void sendClick(QWidget *receiver, const QPoint &pos)
{
    QPointer<QWidget> guard(receiver);
    const QPointF local(pos);
    // The global position is computed before the press, while the receiver is known to exist.
    const QPointF global(receiver->mapToGlobal(pos));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &press);
    if (!guard)
        return;
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &release);
}

// The widget keys go to once target has the focus: the focused widget when
// it is target or inside it (a combo box's editor), else target itself.
QWidget *keyReceiver(QWidget *target)
{
    QWidget *focus = QApplication::focusWidget();
    // Covers a widget with a focus proxy, where focus lands on the proxy instead of the widget
    // named in the script.
    if (focus && (focus == target || target->isAncestorOf(focus) || target->focusProxy() == focus))
        return focus;
    return target;
}

void giveFocus(QWidget *widget)
{
    // Activating the window first lets setFocus take effect in a window that is not the active
    // one.
    widget->window()->activateWindow();
    widget->setFocus(Qt::OtherFocusReason);
}

// A caption as a user reads it: without the accelerator mark, and without
// an accelerator in brackets after it ("明细(&M)" is "明细").
QString plainCaption(QString text)
{
    // The bracketed accelerator is removed first, then every remaining '&': "明细(&M)" becomes "明细"
    // and "&Save" becomes "Save".
    static const QRegularExpression bracketed(QStringLiteral("\\(&.\\)$"));
    return text.trimmed().remove(bracketed).remove(QLatin1Char('&'));
}

QString cellText(const QVariant &value)
{
    // Tabs and line breaks in a value would break the one-row-per-line, tab-separated output of
    // doSql, so they become spaces.
    QString t = oradb::valueText(value);
    t.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return t;
}

void writeOut(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Flushed at once so each result appears on stdout as its step runs, even if the process later
    // stops.
    std::fflush(stdout);
}

QList<QWidget *> visibleModalWindows()
{
    // Every top-level window that is shown and modal, not only the active one; used to snapshot
    // dialogs and to paint them into screenshots.
    QList<QWidget *> result;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isModal())
            result << w;
    return result;
}

}  // namespace

// ---- script text ----

QString describeStep(const ScriptStep &step)
{
    // The line number and the trimmed text of a step, used in every note and error about that
    // step.
    return QStringLiteral("第 %1 行 \"%2\"").arg(step.line).arg(step.text);
}

bool parseScriptLine(const QString &line, int lineNumber, ScriptStep *step, QString *error)
{
    // The line number is set before any check so an error message can name it.
    step->line = lineNumber;
    step->text = line.trimmed();
    QString rest;
    splitWord(step->text, &step->verb, &rest);
    auto bad = [&](const QString &why) {
        *error = QStringLiteral("脚本%1: %2").arg(describeStep(*step), why);
        return false;
    };
    const Verb *verb = verbOf(step->verb);
    // The lookup uses the first word as written, so verbs are case-sensitive.
    if (!verb)
        return bad(QStringLiteral("没有这一步骤 %1").arg(step->verb));
    switch (verb->takes) {
    case Takes::Nothing:
        break;
    case Takes::Text:
        step->argument = rest.trimmed();
        if (step->argument.isEmpty())
            return bad(QStringLiteral("缺少参数"));
        break;
    case Takes::NameAndText:
    case Takes::NameAndOptionalText:
        splitWord(rest, &step->name, &step->argument);
        if (step->name.isEmpty())
            return bad(QStringLiteral("缺少控件名"));
        if (verb->takes == Takes::NameAndText && step->argument.trimmed().isEmpty())
            return bad(QStringLiteral("缺少参数"));
        break;
    }
    // For click and action the whole argument is the object path or action name, so it is copied
    // into name as well.
    if (step->verb == QLatin1String("click") || step->verb == QLatin1String("action"))
        step->name = step->argument;
    // These checks repeat what the run-time handlers rely on: runStep and doKey ignore the parse
    // results of parseOperate and parseKey, and wait, cycles and select convert without checking.
    if (step->verb == QLatin1String("operate")) {
        OperateRequest request;
        QString why;
        if (!parseOperate(step->argument, &request, &why))
            return bad(why);
    } else if (step->verb == QLatin1String("key")) {
        QKeyCombination key;
        if (!parseKey(step->argument, &key))
            return bad(QStringLiteral("不认识的按键 %1").arg(step->argument));
    } else if (step->verb == QLatin1String("select")) {
        bool ok = false;
        const int row = step->argument.trimmed().toInt(&ok);
        // Rows count from 0; a row beyond the list's end is only found out when the step runs.
        if (!ok || row < 0)
            return bad(QStringLiteral("行号应为从 0 起的整数"));
    } else if (step->verb == QLatin1String("wait")) {
        bool ok = false;
        const double seconds = step->argument.toDouble(&ok);
        if (!ok || seconds < 0)
            return bad(QStringLiteral("秒数应为不小于 0 的数"));
    } else if (step->verb == QLatin1String("cycles")) {
        bool ok = false;
        const int n = step->argument.toInt(&ok);
        if (!ok || n < 1)
            return bad(QStringLiteral("周期数应为正整数"));
    }
    return true;
}

bool readScript(const QString &path, QList<ScriptStep> *steps, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("脚本 %1 无法读取: %2").arg(path, file.errorString());
        return false;
    }
    // Lines are numbered from 1 in file order, blank and comment lines included, so messages point
    // at the right line.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        // Lines are trimmed first, so an indented '#' still marks a comment.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        ScriptStep step;
        // The first bad line stops the read with its error.
        if (!parseScriptLine(line, i + 1, &step, error))
            return false;
        steps->append(step);
    }
    return true;
}

bool saveWindowScreenshot(QWidget *window, const QString &path, QString *error)
{
    // The target folder is created first so a path into a new folder can be saved.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QPixmap pixmap = window->grab();
    if (!pixmap.isNull()) {
        QPainter painter(&pixmap);
        // The window's area in device-independent pixels, the units QPainter uses on the grabbed
        // pixmap.
        const QRect area(QPoint(0, 0), pixmap.size() / pixmap.devicePixelRatio());
        for (QWidget *modal : visibleModalWindows()) {
            // The window being captured is already in its own grab.
            if (modal == window)
                continue;
            const QPixmap shot = modal->grab();
            // In the middle of the window, where a dialog opens on a
            // screen (without one, as offscreen, it has no place of its own).
            QRect place(QPoint(0, 0), shot.size() / shot.devicePixelRatio());
            place.moveCenter(area.center());
            painter.drawPixmap(place.topLeft(), shot);
            painter.setPen(Qt::darkGray);
            painter.drawRect(place.adjusted(0, 0, -1, -1));
        }
    }
    // A path without a suffix is saved as PNG; otherwise Qt picks the format from the suffix.
    const QByteArray format = QFileInfo(path).suffix().isEmpty() ? QByteArray("PNG") : QByteArray();
    if (pixmap.isNull() || !pixmap.save(path, format.isEmpty() ? nullptr : format.constData())) {
        *error = QStringLiteral("截图无法写入 %1").arg(path);
        return false;
    }
    return true;
}

double cyclesTimeoutSeconds()
{
    bool ok = false;
    const double seconds = qEnvironmentVariable("MZPY_SCRIPT_CYCLES_TIMEOUT_S").toDouble(&ok);
    // A missing, non-numeric, zero or negative setting falls back to 120 seconds.
    return ok && seconds > 0 ? seconds : 120.0;
}

// ---- the runner ----

ScriptRunner::ScriptRunner(MainWindow *window, void *db, std::shared_ptr<UnattendedPrompts> prompts,
                           QList<ScriptStep> steps)
    : QObject(window), m_window(window), m_db(db), m_prompts(std::move(prompts)), m_steps(std::move(steps))
{
    // Each tick runs at most one step and then decides when the next one is due, so the timer
    // never repeats on its own.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ScriptRunner::tick);
}

void ScriptRunner::start()
{
    // Prompts shown before the script starts never count for an expect-prompt step.
    if (m_prompts)
        m_promptMark = m_prompts->shownCount();
    schedule(0);
}

void ScriptRunner::schedule(int milliseconds)
{
    // QTimer::start restarts a pending timer, so the latest call decides the delay; after finish
    // nothing is scheduled again.
    if (!m_done)
        m_timer.start(milliseconds);
}

bool ScriptRunner::mayRunNow() const
{
    // Inside the station's cycle: it processes events between rows.
    if (stationBusy())
        return false;
    if (m_running.isEmpty())
        return true;
    // A step is still inside the module. Go on only from a modal window that
    // step opened: its event loop is where the user would go on.
    QWidget *modal = QApplication::activeModalWidget();
    // With a step still inside the module and no modal window active, the step is running code of
    // its own; the tick waits and tries again.
    if (!modal)
        return false;
    // A modal window that was already open when the step began belongs to an outer loop, not to
    // the step; only a new one may host the next step.
    for (const QPointer<QWidget> &w : m_running.last().modalsAtStart)
        if (w == modal)
            return false;
    return true;
}

void ScriptRunner::tick()
{
    if (m_done)
        return;
    // While a cycles step is active, ticks only watch the station and no new step starts.
    if (m_cycles.active) {
        pollCycles();
        return;
    }
    if (!mayRunNow()) {
        // Polled every 20 ms until the station is idle and no module call blocks the next step.
        schedule(20);
        return;
    }
    if (m_next >= m_steps.size()) {
        finish(0);
        return;
    }
    // m_next advances before the step runs, so a tick that re-enters from a modal dialog opened by
    // this step takes the following one, and pollCycles finds the running cycles step at m_next -
    // 1.
    const ScriptStep step = m_steps.at(m_next++);
    const Verb *verb = verbOf(step.verb);
    // The prompt mark moves on at each other step, so expect-prompt looks at prompts shown since
    // the latest step that was neither answer nor expect-prompt; "answer", "action",
    // "expect-prompt" then checks the prompts of that action.
    if (step.verb != QLatin1String("expect-prompt") && step.verb != QLatin1String("answer") && m_prompts)
        m_promptMark = m_prompts->shownCount();
    m_window->note(QStringLiteral("脚本%1").arg(describeStep(step)));

    QString error;
    bool ok = true;
    if (verb->entersModule) {
        // Running is pushed for the length of runStep; nested steps started from modal loops push
        // above it, and mayRunNow reads the top.
        Running running;
        for (QWidget *w : visibleModalWindows())
            running.modalsAtStart << w;
        m_running.append(running);
        // The next step's tick: it fires from a modal window's loop when
        // this step opens one.
        schedule(0);
        ok = runStep(step, &error);
        m_running.removeLast();
    } else {
        ok = runStep(step, &error);
        // A wait step has already scheduled its own delay and a cycles step is polled instead, so
        // neither may be overridden with an immediate tick.
        if (ok && !m_cycles.active && step.verb != QLatin1String("wait"))
            schedule(0);
    }
    if (ok && m_prompts) {
        // A prompt that the unattended prompt service could not handle fails the step that caused
        // it, even when the step itself succeeded.
        const QString problem = m_prompts->takeProblem();
        if (!problem.isEmpty()) {
            ok = false;
            error = problem;
        }
    }
    if (!ok)
        fail(step, error);
}

void ScriptRunner::fail(const ScriptStep &step, const QString &message)
{
    if (m_done)
        return;
    m_window->note(QStringLiteral("脚本%1 无法执行: %2").arg(describeStep(step), message));
    // Exit code 3 marks a failed step; finish ignores any later call once done.
    finish(3);
}

void ScriptRunner::finish(int code)
{
    if (m_done)
        return;
    // m_done is set first so fail or finish called again from notes or callbacks return at once.
    m_done = true;
    m_timer.stop();
    if (m_prompts) {
        // Answers left over must not answer the closing questions.
        const QStringList unused = m_prompts->takeUnusedAnswers();
        if (!unused.isEmpty())
            m_window->note(QStringLiteral("脚本结束时有 %1 个回答没有用到: %2")
                               .arg(unused.size())
                               .arg(unused.join(QStringLiteral(", "))));
    }
    if (code == 0)
        m_window->note(QStringLiteral("脚本执行完毕 (%1 步)").arg(m_steps.size()));
    // The callback runs last, after every note about the run is written.
    if (m_finished)
        m_finished(code);
}

QWidget *ScriptRunner::station() const
{
    // The main window is left out: the station is searched in the active modal window and the
    // current page, including the root widget itself.
    for (QWidget *root : roots(false)) {
        QList<QWidget *> candidates{root};
        candidates += root->findChildren<QWidget *>();
        for (QWidget *w : candidates)
            if (w->metaObject()->indexOfProperty("printCycles") >= 0)
                return w;
    }
    return nullptr;
}

bool ScriptRunner::stationBusy() const
{
    QWidget *s = station();
    return s && s->property("printCycleRunning").toBool();
}

void ScriptRunner::pollCycles()
{
    const ScriptStep &step = m_steps.at(m_next - 1);
    QWidget *s = station();
    const bool running = s && s->property("printCycleRunning").toBool();
    if (s) {
        const int done = s->property("printCycles").toInt();
        // base is set on the first poll after the step. Example: printCycles reads 4 while a cycle
        // runs, so base is 3 and "cycles 2" ends once the count reaches 5 with no cycle running.
        if (m_cycles.base < 0)
            // Counted from the step: a cycle under way counts as one of them.
            m_cycles.base = running ? done - 1 : done;
        // The step ends only between cycles, never in the middle of one.
        if (done - m_cycles.base >= m_cycles.wanted && !running) {
            m_cycles.active = false;
            schedule(0);
            return;
        }
    }
    // The bound never cuts a cycle short: the run ends after it.
    if (m_cycles.since.elapsed() >= qint64(cyclesTimeoutSeconds() * 1000) && !running) {
        m_cycles.active = false;
        // The message tells apart no station at all from a station that did not reach the count in
        // time.
        fail(step, s ? QStringLiteral("%1 秒内没有完成 %2 个周期").arg(cyclesTimeoutSeconds()).arg(m_cycles.wanted)
                     : QStringLiteral("%1 秒内没有打开的无人值守工作站").arg(cyclesTimeoutSeconds()));
        return;
    }
    // Often enough to see the station between two cycles.
    schedule(25);
}

// The search order: the active modal window, then the page shown in the main window, then the main
// window itself when asked for; the first root with a match wins.
QList<QWidget *> ScriptRunner::roots(bool withMainWindow) const
{
    QList<QWidget *> result;
    if (QWidget *modal = QApplication::activeModalWidget())
        result << modal;
    if (QWidget *page = m_window->pages()->currentWidget())
        result << page;
    if (withMainWindow)
        result << m_window;
    return result;
}

QObject *ScriptRunner::findObject(const QString &path, bool withMainWindow) const
{
    // Empty parts are dropped, so "dlg//btnOk" and "/dlg/btnOk/" mean "dlg/btnOk".
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return nullptr;
    for (QWidget *root : roots(withMainWindow)) {
        QObject *current = root;
        for (int i = 0; i < parts.size() && current; ++i) {
            // The first part may name the root itself; otherwise it is looked for among the root's
            // descendants.
            if (i == 0 && current->objectName() == parts.at(i))
                continue;
            // findChild searches recursively by default, so each part may lie any depth below the
            // previous one, and the first match in Qt's search order is taken.
            current = current->findChild<QObject *>(parts.at(i));
        }
        if (current)
            return current;
    }
    return nullptr;
}

QWidget *ScriptRunner::findWidget(const QString &path, QString *error) const
{
    // Widgets are not looked for in the main window; only a click may reach the main window's
    // objects, such as menu actions.
    QObject *object = findObject(path, false);
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget) {
        QStringList where;
        for (QWidget *root : roots(false))
            where << (root->objectName().isEmpty() ? QString::fromLatin1(root->metaObject()->className())
                                                   : root->objectName());
        *error = object ? QStringLiteral("%1 不是控件").arg(path)
                        : QStringLiteral("找不到控件 %1 (在 %2 中查找)")
                              .arg(path, where.isEmpty() ? QStringLiteral("没有打开的窗体") : where.join(QStringLiteral(", ")));
    }
    return widget;
}

bool ScriptRunner::usable(QWidget *widget, const QString &name, QString *error) const
{
    // A hidden or disabled widget fails the step rather than receiving input a user could not give
    // it.
    if (!widget->isVisible()) {
        *error = QStringLiteral("控件 %1 没有显示").arg(name);
        return false;
    }
    if (!widget->isEnabled()) {
        *error = QStringLiteral("控件 %1 不可用").arg(name);
        return false;
    }
    return true;
}

bool ScriptRunner::runStep(const ScriptStep &step, QString *error)
{
    const QString &verb = step.verb;
    if (verb == QLatin1String("action")) {
        m_window->runAction(step.argument);
        return true;
    }
    if (verb == QLatin1String("operate")) {
        OperateRequest request;
        // The argument passed parseOperate when the script was read, so its result is not checked
        // again.
        parseOperate(step.argument, &request, error);
        m_window->operate(request.handle, request.operation, request.text);
        return true;
    }
    if (verb == QLatin1String("click"))
        return doClick(step, error);
    if (verb == QLatin1String("type"))
        return doType(step, error);
    if (verb == QLatin1String("set"))
        return doSet(step, error);
    if (verb == QLatin1String("key"))
        return doKey(step, error);
    if (verb == QLatin1String("select"))
        return doSelect(step, error);
    if (verb == QLatin1String("answer")) {
        if (!m_prompts) {
            *error = QStringLiteral("模块没有提示服务，提示框不能由脚本回答");
            return false;
        }
        m_prompts->queueAnswer(step.argument);
        return true;
    }
    if (verb == QLatin1String("wait")) {
        // Seconds become milliseconds rounded to the nearest one: 1.5 gives 1500 and 0.0004 gives
        // 0. The restarted timer is the next tick.
        schedule(int(step.argument.toDouble() * 1000 + 0.5));
        return true;
    }
    if (verb == QLatin1String("cycles")) {
        // From here on tick calls pollCycles until the count is reached or time runs out.
        m_cycles.active = true;
        m_cycles.wanted = step.argument.toInt();
        m_cycles.base = -1;
        m_cycles.since.start();
        schedule(0);
        return true;
    }
    if (verb == QLatin1String("screenshot")) {
        // A relative path is taken from the current directory, and the note reports the absolute
        // one.
        const QString path = QDir::current().absoluteFilePath(step.argument);
        if (!saveWindowScreenshot(m_window, path, error))
            return false;
        m_window->note(QStringLiteral("截图已保存到 %1").arg(path));
        return true;
    }
    if (verb == QLatin1String("expect-prompt"))
        return doExpectPrompt(step, error);
    if (verb == QLatin1String("sql"))
        return doSql(step, error);
    if (verb == QLatin1String("card"))
        return doCard(step, error);
    *error = QStringLiteral("没有这一步骤");
    return false;
}

// What lies on the card reader: the reader stand-in's settings file in the
// host folder (TYPE,DATA1,DATA2, "none" or "unreadable").
bool ScriptRunner::doCard(const ScriptStep &step, QString *error)
{
    // The host folder is MZPY_HOST_DIR when set, else the folder of the running program.
    QString host = qEnvironmentVariable("MZPY_HOST_DIR");
    if (host.isEmpty())
        host = QCoreApplication::applicationDirPath();
    const QString arg = step.argument.trimmed();
    QByteArray ini;
    // "none" leaves ini empty, so the file is written with no content.
    if (arg == QLatin1String("unreadable")) {
        ini = "code=21\n";
    } else if (arg != QLatin1String("none")) {
        const QStringList parts = arg.split(QLatin1Char(','));
        if (parts.size() != 3 || parts[0].trimmed().isEmpty()) {
            *error = QStringLiteral("读卡器上的卡应写作 类型,数据1,数据2 或 none 或 unreadable");
            return false;
        }
        // Example: "1,A123,B456" writes card_type=1, card_data1=A123 and card_data2=B456, one per
        // line; the data fields may be empty but the type may not.
        ini = "card_type=" + parts[0].trimmed().toUtf8() + "\ncard_data1=" + parts[1].trimmed().toUtf8()
            + "\ncard_data2=" + parts[2].trimmed().toUtf8() + "\n";
    }
    const QString folder = QDir(host).absoluteFilePath(QStringLiteral("standins"));
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/ICK_DLL.ini"));
    // Truncate replaces the previous card; a short write counts as failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(ini) != ini.size()) {
        *error = QStringLiteral("无法写入 %1").arg(file.fileName());
        return false;
    }
    return true;
}

bool ScriptRunner::doClick(const ScriptStep &step, QString *error)
{
    // Actions are looked for first, including in the main window, so menu items can be clicked by
    // object name.
    QObject *object = findObject(step.name, true);
    if (auto *action = qobject_cast<QAction *>(object)) {
        if (!action->isEnabled() || !action->isVisible()) {
            *error = QStringLiteral("菜单项 %1 %2").arg(step.name, action->isEnabled() ? QStringLiteral("没有显示")
                                                                                      : QStringLiteral("不可用"));
            return false;
        }
        action->trigger();
        return true;
    }
    QWidget *widget = findWidget(step.name, error);
    if (!widget || !usable(widget, step.name, error))
        return false;
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        giveFocus(button);
        // click() gives the press, release and clicked signals a user's click would, and toggles a
        // checkable button.
        button->click();
        return true;
    }
    giveFocus(widget);
    // Other widgets get a synthesised left-button press and release at their centre.
    sendClick(widget, widget->rect().center());
    return true;
}

bool ScriptRunner::doType(const ScriptStep &step, QString *error)
{
    QWidget *target = findWidget(step.name, error);
    if (!target || !usable(target, step.name, error))
        return false;
    // "\n" is Enter, "\\" a backslash.
    QList<QChar> keys;
    const QString &text = step.argument;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\\') && i + 1 < text.size()
            && (text.at(i + 1) == QLatin1Char('n') || text.at(i + 1) == QLatin1Char('\\'))) {
            keys << (text.at(i + 1) == QLatin1Char('n') ? QChar(QLatin1Char('\n')) : QChar(QLatin1Char('\\')));
            ++i;
        } else {
            keys << text.at(i);
        }
    }
    giveFocus(target);
    // Held in a QPointer so a receiver deleted by a key (Enter closing a dialog) reads as null
    // rather than dangling.
    QPointer<QWidget> receiver = keyReceiver(target);
    for (const QChar c : keys) {
        // A scanner goes on typing into whatever has the focus after Enter.
        if (!receiver)
            receiver = QApplication::focusWidget();
        if (!receiver) {
            *error = QStringLiteral("没有控件接收按键");
            return false;
        }
        if (c == QLatin1Char('\n')) {
            sendKey(receiver, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            // Enter can move the focus or close the form, so the following characters go to
            // whatever has the focus afterwards.
            receiver = QApplication::focusWidget();
            continue;
        }
        // Printable ASCII characters get their Qt key code from the upper-case form; any other
        // character, Chinese included, is sent as Key_unknown with its text.
        const char16_t u = c.toUpper().unicode();
        const Qt::Key key = (u >= 0x20 && u < 0x7f) ? Qt::Key(u) : Qt::Key_unknown;
        sendKey(receiver, key, c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
    }
    return true;
}

bool ScriptRunner::doKey(const ScriptStep &step, QString *error)
{
    QWidget *target = findWidget(step.name, error);
    if (!target || !usable(target, step.name, error))
        return false;
    QKeyCombination key;
    // The key was checked by parseKey when the script was read, so it is parsed without testing
    // the result.
    parseKey(step.argument, &key);
    giveFocus(target);
    sendKey(keyReceiver(target), key.key(), key.keyboardModifiers(), keyText(key));
    return true;
}

bool ScriptRunner::doSelect(const ScriptStep &step, QString *error)
{
    QWidget *widget = findWidget(step.name, error);
    if (!widget)
        return false;
    auto *view = qobject_cast<QAbstractItemView *>(widget);
    if (!view || !view->model()) {
        *error = QStringLiteral("%1 不是列表").arg(step.name);
        return false;
    }
    if (!usable(view, step.name, error))
        return false;
    // The row passed its check when the script was read.
    const int row = step.argument.trimmed().toInt();
    QAbstractItemModel *model = view->model();
    // Lists read in pages: read on as scrolling down would.
    while (row >= model->rowCount() && model->canFetchMore(QModelIndex()))
        model->fetchMore(QModelIndex());
    if (row >= model->rowCount()) {
        *error = QStringLiteral("列表 %1 没有第 %2 行 (共 %3 行)").arg(step.name).arg(row).arg(model->rowCount());
        return false;
    }
    giveFocus(view);
    // The first column shown.
    auto *table = qobject_cast<QTableView *>(view);
    int column = 0;
    if (table && table->horizontalHeader()->count() > 0) {
        column = -1;
        // Headers can be reordered, so visual positions are walked in order and the first logical
        // column that is not hidden is taken. Example: with column 0 hidden and no reordering,
        // column 1 is clicked.
        for (int visual = 0; visual < table->horizontalHeader()->count() && column < 0; ++visual) {
            const int logical = table->horizontalHeader()->logicalIndex(visual);
            if (!table->isColumnHidden(logical))
                column = logical;
        }
        if (column < 0)
            column = 0;
    }
    const QModelIndex index = model->index(row, column);
    view->scrollTo(index);
    const QRect rect = view->visualRect(index);
    // A row that still cannot be brought into the viewport after scrollTo cannot be clicked as a
    // user would.
    if (!rect.isValid() || !view->viewport()->rect().intersects(rect)) {
        *error = QStringLiteral("列表 %1 的第 %2 行无法显示").arg(step.name).arg(row);
        return false;
    }
    // Item views take mouse input on their viewport, in viewport coordinates as visualRect gives
    // them.
    sendClick(view->viewport(), rect.center());
    return true;
}

bool ScriptRunner::doSet(const ScriptStep &step, QString *error)
{
    QWidget *widget = findWidget(step.name, error);
    if (!widget || !usable(widget, step.name, error))
        return false;
    const QString value = step.argument;
    giveFocus(widget);

    if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        // The match order is: the exact item text, then an item whose data reads as the value,
        // then an item starting with the value.
        int index = combo->findText(value);
        for (int i = 0; index < 0 && i < combo->count(); ++i)
            if (combo->itemData(i).isValid() && combo->itemData(i).toString() == value)
                index = i;
        // Items written "code name" or "code-name".
        for (int i = 0; index < 0 && i < combo->count(); ++i) {
            const QString t = combo->itemText(i);
            // The prefix must be followed by a character that is neither letter nor digit: "01"
            // matches "01 门诊" and "01-门诊" but not "012 急诊".
            if (t.startsWith(value) && t.size() > value.size() && !t.at(value.size()).isLetterOrNumber())
                index = i;
        }
        if (index < 0) {
            if (!combo->isEditable()) {
                *error = QStringLiteral("下拉框 %1 没有 \"%2\"").arg(step.name, value);
                return false;
            }
            // An editable combo box takes a value it does not list as typed text, replacing what
            // was there.
            QLineEdit *edit = combo->lineEdit();
            edit->selectAll();
            edit->insert(value);
            return true;
        }
        // The index is only set when it differs, so currentIndexChanged fires only on a real
        // change.
        if (combo->currentIndex() != index)
            combo->setCurrentIndex(index);
        // setCurrentIndex does not emit the user signals, so activated and textActivated are
        // emitted as a user's choice would.
        emit combo->activated(index);
        emit combo->textActivated(combo->itemText(index));
        return true;
    }
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        if (!button->isCheckable() || (value != QLatin1String("1") && value != QLatin1String("0"))) {
            *error = button->isCheckable() ? QStringLiteral("勾选框的值应为 1 或 0")
                                           : QStringLiteral("%1 不是勾选框").arg(step.name);
            return false;
        }
        // click() is used only when the state differs, so the button's signals fire as for a
        // user's click and a box already in the wanted state is left alone.
        if (button->isChecked() != (value == QLatin1String("1")))
            button->click();
        return true;
    }
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        if (edit->isReadOnly()) {
            *error = QStringLiteral("输入框 %1 只读").arg(step.name);
            return false;
        }
        // Selecting all and inserting replaces the text as typing over a selection would.
        edit->selectAll();
        edit->insert(value);
        return true;
    }
    if (auto *tabs = qobject_cast<QTabWidget *>(widget)) {
        for (int i = 0; i < tabs->count(); ++i) {
            // A tab matches by its caption as read, without accelerator marks, or by its text
            // exactly as stored.
            if (plainCaption(tabs->tabText(i)) != plainCaption(value) && tabs->tabText(i) != value)
                continue;
            if (!tabs->isTabEnabled(i) || !tabs->isTabVisible(i)) {
                *error = QStringLiteral("页 \"%1\" 不可用").arg(value);
                return false;
            }
            tabs->setCurrentIndex(i);
            return true;
        }
        *error = QStringLiteral("%1 没有页 \"%2\"").arg(step.name, value);
        return false;
    }
    if (auto *date = qobject_cast<QDateEdit *>(widget)) {
        // Only ISO dates are accepted, as "2024-03-01" in yyyy-MM-dd form.
        const QDate d = QDate::fromString(value, Qt::ISODate);
        if (!d.isValid()) {
            *error = QStringLiteral("日期应写作 yyyy-MM-dd");
            return false;
        }
        date->setDate(d);
        return true;
    }
    if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok) {
            *error = QStringLiteral("数值框的值应为整数");
            return false;
        }
        spin->setValue(n);
        return true;
    }
    if (auto *view = qobject_cast<QAbstractItemView *>(widget)) {
        // A check list: "caption=1" or "caption=0".
        const int eq = value.lastIndexOf(QLatin1Char('='));
        // Split at the last '=', so a caption may contain '=': "A=B=1" gives caption "A=B" and
        // state "1". Without '=', eq is -1 and the check below rejects the value.
        const QString caption = value.left(eq);
        const QString state = value.mid(eq + 1);
        if (eq < 0 || (state != QLatin1String("1") && state != QLatin1String("0")) || !view->model()) {
            *error = QStringLiteral("勾选列表的值应写作 标题=1 或 标题=0");
            return false;
        }
        QAbstractItemModel *model = view->model();
        // Only the first column is searched and the first row whose plain caption matches is set.
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, 0);
            if (plainCaption(index.data().toString()) != plainCaption(caption))
                continue;
            if (!(model->flags(index) & Qt::ItemIsUserCheckable) || !(model->flags(index) & Qt::ItemIsEnabled)) {
                *error = QStringLiteral("\"%1\" 不能勾选").arg(caption);
                return false;
            }
            model->setData(index, state == QLatin1String("1") ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
            return true;
        }
        *error = QStringLiteral("%1 没有 \"%2\"").arg(step.name, caption);
        return false;
    }
    *error = QStringLiteral("%1 (%2) 不能设值").arg(step.name, QString::fromLatin1(widget->metaObject()->className()));
    return false;
}

bool ScriptRunner::doExpectPrompt(const ScriptStep &step, QString *error)
{
    if (!m_prompts) {
        *error = QStringLiteral("模块没有提示服务，看不到提示");
        return false;
    }
    // Only prompts shown since the mark moved in tick are searched.
    const QList<UnattendedPrompts::Shown> shown = m_prompts->shownSince(m_promptMark);
    QStringList texts;
    for (const UnattendedPrompts::Shown &s : shown) {
        // A plain substring of either the shown text or the raw text is enough; the first match
        // ends the search.
        if (s.text.contains(step.argument) || s.raw.contains(step.argument))
            return true;
        texts << QStringLiteral("\"%1\"").arg(s.text);
    }
    *error = texts.isEmpty() ? QStringLiteral("上一步之后没有提示")
                             : QStringLiteral("上一步之后的提示中没有 \"%1\": %2").arg(step.argument, texts.join(QStringLiteral(", ")));
    return false;
}

bool ScriptRunner::doSql(const ScriptStep &step, QString *error)
{
    if (!m_db) {
        *error = QStringLiteral("没有可用的医院数据库");
        return false;
    }
    try {
        // the module's adapter on the host's connection, either engine
        auto connection = oradb::attach(m_db);
        // The module's write transaction is its own: a statement here would
        // end up in it, and its commit or rollback would be ours.
        if (connection->inTransaction()) {
            *error = QStringLiteral("数据库连接上有未结束的事务");
            return false;
        }
        try {
            // The first word, lower-cased and ignoring leading blanks, decides between a query and
            // a change: "  WITH t AS ..." is a query.
            const QString head = step.argument.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toLower();
            if (head == QLatin1String("select") || head == QLatin1String("with")) {
                const oradb::ResultSet rs = connection->select(step.argument);
                // Output is a header line of column names, then one tab-separated line per row,
                // written to stdout.
                QString out = rs.columns.join(QLatin1Char('\t')) + QLatin1Char('\n');
                for (const auto &row : rs.rows) {
                    QStringList cells;
                    for (const QVariant &v : row)
                        cells << cellText(v);
                    out += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
                }
                writeOut(out);
                // A query leaves no transaction behind; any transaction it opened is rolled back.
                if (connection->inTransaction())
                    connection->rollback();
            } else {
                const int n = connection->execute(step.argument);
                // A change is committed at once, so later steps and the module see it.
                if (connection->inTransaction())
                    connection->commit();
                writeOut(QStringLiteral("%1 row(s) changed\n").arg(n));
            }
        } catch (const oradb::DbError &) {
            // A failed statement rolls back what it started before the error is passed on to the
            // outer handler, which turns it into the step's message.
            if (connection->inTransaction())
                connection->rollback();
            throw;
        }
    } catch (const oradb::DbError &e) {
        *error = e.message();
        return false;
    }
    return true;
}


}  // namespace shell
