/*
 * Turns the shell's command line into a ShellOptions record. parseShellOptions declares every
 * option with its default, parses without exiting on bad input, and only then reads values.
 * Relative paths are resolved against the current folder at parse time, except a PostgreSQL URI
 * for --db. Each repeated --operate value goes through parseOperate, and the first bad one ends
 * the parse with its message.
 */
#include "ShellOptions.h"

#include <QCommandLineParser>
#include <QDir>

namespace shell {

// Splits at the first two commas only, so TEXT keeps any later commas: "1234,0x10,a,b" gives
// handle 1234, operation 16, text "a,b". On a false return, out is left untouched.
bool parseOperate(const QString &spec, OperateRequest *out, QString *error)
{
    const int first = spec.indexOf(QLatin1Char(','));
    if (first < 0) {
        *error = QStringLiteral("--operate %1: expected HANDLE,OP,TEXT").arg(spec);
        return false;
    }
    // The search starts past the first comma. When no second comma is found, OP runs to the end of
    // the spec and TEXT is empty.
    const int second = spec.indexOf(QLatin1Char(','), first + 1);
    const QString handleText = spec.left(first).trimmed();
    // The mid length is the distance between the two commas, minus the comma itself. It is trimmed
    // so "1, 5 ,x" still reads OP as 5.
    const QString opText = (second < 0 ? spec.mid(first + 1) : spec.mid(first + 1, second - first - 1)).trimmed();
    bool okHandle = false;
    bool okOp = false;
    // Base 10 only, so a hex handle such as "0x1A" is rejected rather than misread.
    const qulonglong handle = handleText.toULongLong(&okHandle, 10);
    // Base 0 takes C-style prefixes: "0x10" is 16 and "010" is 8.
    const int op = opText.toInt(&okOp, 0);
    if (!okHandle || !okOp) {
        *error = QStringLiteral("--operate %1: HANDLE must be a decimal window handle and OP a number").arg(spec);
        return false;
    }
    out->handle = quintptr(handle);
    out->operation = op;
    out->text = second < 0 ? QString() : spec.mid(second + 1);
    return true;
}

// Options are written only after parsing succeeds. A bad --operate still returns false after the
// fields before it were set, and error then holds that spec's message.
bool parseShellOptions(const QStringList &arguments, ShellOptions *options, QString *error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Demo host shell of the outpatient pharmacy dispensing module: loads DLL_MZPY_KTRB from its own "
        "folder and opens the module's functions in its pages.\n\n"
        "Script steps (--script FILE), one a line; blank lines and lines starting with # are skipped:\n"
        "  action NAME             run a menu action\n"
        "  operate HANDLE,OP,TEXT  call OperateDllNormalForm\n"
        "  click NAME              click a control, or trigger a menu or popup-menu action\n"
        "  type NAME TEXT          type TEXT into NAME at scanner speed (\\n is Enter)\n"
        "  set NAME VALUE          combo box (text or code), line edit, check box 1/0,\n"
        "                          tab page (caption), check list caption=1/0\n"
        "  key NAME KEY            send one key (Enter, Escape, F5, Ctrl+P, ...)\n"
        "  select NAME ROW         focus the grid NAME and click row ROW (from 0) as a mouse\n"
        "                          would: click handlers run, the grid becomes the list\n"
        "                          focused last\n"
        "  answer BUTTON           the next prompt gets Yes, No, OK, Cancel, or the text\n"
        "                          for an input box (else its default button)\n"
        "  wait SECONDS            run the event loop that long (fractions allowed)\n"
        "  cycles N                wait for N more cycles of the open unattended station\n"
        "                          (at most 120 s, or MZPY_SCRIPT_CYCLES_TIMEOUT_S)\n"
        "  screenshot FILE         the main window with any open dialog on top\n"
        "  expect-prompt TEXT      fail unless a prompt containing TEXT was shown since\n"
        "                          the step before\n"
        "  sql TEXT                one statement on the host's connection, rows to stdout\n"
        "  card TYPE,DATA1,DATA2   the card now on the reader (the reader stand-in's settings);\n"
        "                          card none: no card, card unreadable: a card it cannot read\n"
        "NAME is an object name, or names joined by / (frmX/grdDP), looked up in the open\n"
        "modal dialog first, then in the active page's form."));
    // With the help option added, the "help" name tested below exists.
    parser.addHelpOption();
    // The defaults are relative. They become absolute below, so demo/hospital.db lands under the
    // folder the shell was started from.
    const QCommandLineOption db(QStringLiteral("db"), QStringLiteral("Hospital database: a file (created when missing) or the hospital's server "
                                               "as postgresql://USER@HOST:PORT/NAME (an empty database gets the demo hospital)."),
                                QStringLiteral("FILE|URI"), QStringLiteral("demo/hospital.db"));
    const QCommandLineOption machine(QStringLiteral("machine"),
                                     QStringLiteral("This computer's machine name (the session's TERMINAL), instead of the "
                                                    "configuration's."),
                                     QStringLiteral("NAME"));
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("Host configuration (an example is written when missing)."),
                                    QStringLiteral("FILE"), QStringLiteral("demo/shell.ini"));
    const QCommandLineOption hostDir(QStringLiteral("host-dir"),
                                     QStringLiteral("Host executable folder as the module sees it."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption action(QStringLiteral("action"),
                                    QStringLiteral("Menu action to run after start (repeatable, in order)."),
                                    QStringLiteral("NAME"));
    const QCommandLineOption operate(QStringLiteral("operate"),
                                     QStringLiteral("OperateDllNormalForm call after the actions (repeatable)."),
                                     QStringLiteral("HANDLE,OP,TEXT"));
    const QCommandLineOption messages(QStringLiteral("messages"),
                                      QStringLiteral("Append every host message to FILE, one UTF-8 line each."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption prompts(QStringLiteral("prompts"),
                                     QStringLiteral("Append every prompt to FILE and answer it with its default "
                                                    "button."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Save the main window as an image once the actions ran."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption script(
        QStringLiteral("script"),
        QStringLiteral("Run the steps in FILE (listed above) after the actions and operations; the shell answers "
                       "the prompts. A step that cannot be done ends the shell with exit code 3."),
        QStringLiteral("FILE"));
    const QCommandLineOption quit(QStringLiteral("quit"),
                                  QStringLiteral("Exit once the actions, operations and script ran."));
    parser.addOptions({db, machine, config, hostDir, action, operate, messages, prompts, screenshot, script, quit});

    // parse(), unlike process(), does not print or exit on bad input. The caller gets errorText()
    // instead.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    // showHelp prints the description and options, then ends the process with exit code 0. It does
    // not return.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    // Every setting is a named option, so a stray word is reported rather than ignored.
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return false;
    }

    // Empty stays empty, so an unset option such as --host-dir does not turn into the current
    // folder. With the current folder /work, "demo/shell.ini" becomes "/work/demo/shell.ini", and
    // an absolute path is unchanged.
    auto absolute = [](const QString &path) { return path.isEmpty() ? path : QDir::current().absoluteFilePath(path); };
    options->machineName = parser.value(machine);
    options->dbPath = parser.value(db).startsWith(QLatin1String("postgres")) && parser.value(db).contains(QLatin1String("://"))
                          ? parser.value(db)
                          : absolute(parser.value(db));
    options->configPath = absolute(parser.value(config));
    options->hostDir = absolute(parser.value(hostDir));
    // Repeated --action values keep their command-line order, which is the order they run in.
    options->actions = parser.values(action);
    // Each --operate is parsed in turn. The first malformed one stops the loop, and parseOperate
    // has already filled in error.
    for (const QString &spec : parser.values(operate)) {
        OperateRequest request;
        if (!parseOperate(spec, &request, error))
            return false;
        options->operations << request;
    }
    options->messagesPath = absolute(parser.value(messages));
    options->promptsPath = absolute(parser.value(prompts));
    options->screenshotPath = absolute(parser.value(screenshot));
    options->scriptPath = absolute(parser.value(script));
    // isSet reports whether --quit was given at all, since the option takes no value.
    options->quit = parser.isSet(quit);
    return true;
}

}  // namespace shell
