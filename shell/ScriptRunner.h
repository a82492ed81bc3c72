// Unattended scenarios (--script FILE): the steps a pharmacist takes, one a
// line, replayed in the running shell.
//
// Steps run from the event loop, one per timer tick, never in a loop of
// their own: a step that opens a modal dialog (a button whose command asks
// for a dispenser, say) does not return until the dialog closes, and the
// next steps must act on that dialog. The tick for the next step is set
// before a step enters the module; Qt fires timers inside the dialog's
// nested event loop too, so the script goes on there. A tick that finds the
// step before it still running without a new modal window (the command is
// processing events, or the print cycle is) waits instead, so a step never
// runs in the middle of another one's command.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QWidget;

namespace shell {

class MainWindow;
class UnattendedPrompts;

struct ScriptStep {
    int line = 0;       // 1-based line in the file
    QString text;       // the line as written (trimmed)
    QString verb;       // "click", "type", ...
    QString name;       // the first argument where the step has a target
    QString argument;   // the rest
};

// Reads and checks a script: blank lines and lines starting with '#' are
// skipped; an unknown step or arguments of the wrong shape give false and a
// message naming the line.
bool readScript(const QString &path, QList<ScriptStep> *steps, QString *error);
bool parseScriptLine(const QString &line, int lineNumber, ScriptStep *step, QString *error);

// "line N \"text\"" for messages.
QString describeStep(const ScriptStep &step);

// Saves the window as an image with the open modal windows drawn on top in
// its middle.
bool saveWindowScreenshot(QWidget *window, const QString &path, QString *error);

// How long "cycles N" waits at most, in seconds: 120, or
// MZPY_SCRIPT_CYCLES_TIMEOUT_S.
double cyclesTimeoutSeconds();

class ScriptRunner : public QObject {
public:
    // prompts may be null (the module then shows its own boxes; answer and
    // expect-prompt steps fail).
    // db: the host database handle (an sqlite3* or a HisServerDatabase record)
    ScriptRunner(MainWindow *window, void *db, std::shared_ptr<UnattendedPrompts> prompts,
                 QList<ScriptStep> steps);

    // Called once, with 0 when every step ran, 3 when one could not be done
    // (after the message naming it was noted).
    void setFinishedHandler(std::function<void(int)> handler) { m_finished = std::move(handler); }
    void start();

    // No step is inside the module right now (the run may end).
    bool idle() const { return m_running.isEmpty(); }

    // The open unattended station whose cycles "cycles" counts: the first
    // widget with a printCycles property in the open modal window or the
    // active page; null when none is open.
    QWidget *station() const;
    // True while the station is inside a cycle.
    bool stationBusy() const;

private:
    struct Running {
        QList<QPointer<QWidget>> modalsAtStart;
    };
    struct Cycles {
        bool active = false;
        int wanted = 0;
        int base = -1;
        QElapsedTimer since;
    };

    void schedule(int milliseconds);
    void tick();
    void pollCycles();
    bool runStep(const ScriptStep &step, QString *error);
    void fail(const ScriptStep &step, const QString &message);
    void finish(int code);
    bool mayRunNow() const;

    // The objects a NAME is looked up in: the open modal window, then the
    // active page (then the main window, for menu actions).
    QList<QWidget *> roots(bool withMainWindow) const;
    QObject *findObject(const QString &path, bool withMainWindow) const;
    QWidget *findWidget(const QString &path, QString *error) const;
    bool usable(QWidget *widget, const QString &name, QString *error) const;

    bool doClick(const ScriptStep &step, QString *error);
    bool doCard(const ScriptStep &step, QString *error);
    bool doType(const ScriptStep &step, QString *error);
    bool doSet(const ScriptStep &step, QString *error);
    bool doKey(const ScriptStep &step, QString *error);
    bool doSelect(const ScriptStep &step, QString *error);
    bool doSql(const ScriptStep &step, QString *error);
    bool doExpectPrompt(const ScriptStep &step, QString *error);

    MainWindow *m_window;
    void *m_db;
    std::shared_ptr<UnattendedPrompts> m_prompts;
    QList<ScriptStep> m_steps;
    int m_next = 0;
    bool m_done = false;
    QTimer m_timer;  // the one tick: restarting it replaces the pending one
    int m_promptMark = 0;
    Cycles m_cycles;
    QList<Running> m_running;
    std::function<void(int)> m_finished;
};

}  // namespace shell
