// ca-service: the CA service stand-in as a program.
//   ca-service serve --host-dir DIR --port N [--state S]   (0 = a free port; first line: its address)
//   ca-service enrol --state S --db FILE                   (an account per active pharmacist, PIN 123456)
//   ca-service verify --state S --db FILE                  (checks every signature row of JK_WZTJK0)
#include "CaService.h"

#include <QGuiApplication>
#include <QStringList>
#include <QTextStream>
#include <cstdio>

namespace {

QString option(const QStringList &args, const QString &name)
{
    const int at = int(args.indexOf(name));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

int usage()
{
    QTextStream err(stderr);
    err << "usage:\n"
           "  ca-service serve --host-dir DIR --port N [--state S]\n"
           "  ca-service enrol --state S --db FILE\n"
           "  ca-service verify --state S --db FILE\n"
           "The state folder defaults to DIR/standins/ca-service.state. Test PIN of enrolled accounts: "
        << caservice::kTestPin << "\n";
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    // seals are drawn with Qt's fonts: a GUI application without a display
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString command = args.value(1);
    QTextStream out(stdout);
    if (command == QLatin1String("enrol") || command == QLatin1String("verify")) {
        const QString state = option(args, QStringLiteral("--state")), db = option(args, QStringLiteral("--db"));
        if (state.isEmpty() || db.isEmpty())
            return usage();
        const int rc = command == QLatin1String("enrol") ? caservice::enrol(state, db, out) : caservice::verify(state, db, out);
        out.flush();
        return rc;
    }
    if (command != QLatin1String("serve"))
        return usage();
    QString host = option(args, QStringLiteral("--host-dir"));
    if (host.isEmpty())
        return usage();
    if (!host.endsWith(QLatin1Char('/')))
        host += QLatin1Char('/');
    caservice::CaService service(host, option(args, QStringLiteral("--state")));
    QString error;
    if (!service.start(&error)) {
        QTextStream(stderr) << "ca-service: " << error << "\n";
        return 1;
    }
    const quint16 port = service.listen(quint16(option(args, QStringLiteral("--port")).toUInt()));
    if (!port) {
        QTextStream(stderr) << "ca-service: cannot listen\n";
        return 1;
    }
    out << port << "\n";
    out.flush();
    return app.exec();
}
