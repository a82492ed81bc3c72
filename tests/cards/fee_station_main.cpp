// One herbal pharmacy workstation as its own process (one computer): opens
// the module on a database file, reads the card that lies on its reader,
// and charges the decoction fee of one prescription. It holds the dose
// dialog open until the start file exists, so two stations that both got
// that far charge at the same moment.
//
//   fee_station DB HOSTDIR OPERATOR CARD SERIAL GOFILE
// Output lines: "ready" (the dialog is up), then "prompts: ...",
// "card: <patient>", "message: <last procedure message>".
#include "DLL_MZPY_KTRB.h"
#include "HostParamsBuilder.h"

#include "common/Env.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "hisdb/hisdb.h"
#include "hisdb/seed.h"
#include "host/uBaseDLLForm.h"
#include "workstation/UnitPY_MZPYXT.h"
#include "workstation/UnitPY_ZYDJS.h"
#include "workstation/WsListModel.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <cstdio>

using namespace mzpy;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 7) {
        std::fprintf(stderr, "usage: fee_station DB HOSTDIR OPERATOR CARD SERIAL GOFILE\n");
        return 2;
    }
    const QStringList a = app.arguments();
    hisdb::setFixedNow(QString::fromLatin1(hisdb::kFixtureNow));
    const QDateTime fixed = QDateTime::fromString(QString::fromLatin1(hisdb::kFixtureNow), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    setClock([fixed] { return fixed; });
    QString error;
    hisdb::OpenOptions options;
    options.create = false;
    sqlite3 *db = hisdb::open(a[1], &error, options);
    if (!db) {
        std::fprintf(stderr, "cannot open: %s\n", qPrintable(error));
        return 2;
    }
    setHostDir(a[2]);
    auto prompts = std::make_shared<RecordingPromptService>();
    setPromptService(prompts);
    HostParamsBuilder host;
    host.operatorInfo(a[3].toInt(), a[4], a[4])
        .department(102, QStringLiteral("门诊中药房"))
        .machine(a[4])
        .loginSetting(QStringLiteral("ICK"), QStringLiteral("COM"), QStringLiteral("1"))
        .loginSetting(QStringLiteral("ICK"), QStringLiteral("BRKL"), QStringLiteral("SLE4442"))
        .loginSetting(QStringLiteral("ICK"), QStringLiteral("CWXSFS"), QStringLiteral("0"));
    QWidget page;
    page.resize(1200, 700);
    ShowDLLNormalForm(&app, &page, db, "ACT_PY_MZPYXT", "", host.params());
    TfrmPY_MZPYXT *f = nullptr;
    for (TBaseDLLForm *w : LiveForms())
        f = f ? f : qobject_cast<TfrmPY_MZPYXT *>(w);
    if (!f) {
        std::fprintf(stderr, "no workstation\n");
        return 2;
    }
    f->cmbRQLX->setCurrentIndex(1);  // by queue date
    f->btnDK->click();
    const QString serial = a[5];
    int row = -1;
    for (int r = 0; r < f->mdlCX->rowCount(); ++r)
        if (f->mdlCX->text(r, QStringLiteral("CFLSH0")) == serial)
            row = r;
    if (row < 0) {
        std::fprintf(stderr, "not listed (card %s)\n", qPrintable(QString::number(f->cardPatient, 'f', 0)));
        return 2;
    }
    f->selectRow(f->grdCX, row);
    // the dose dialog: "ready", then OK once the start file is there
    QTimer dialog;
    dialog.setInterval(5);
    QObject::connect(&dialog, &QTimer::timeout, [&] {
        for (TBaseDLLForm *w : LiveForms()) {
            auto *d = qobject_cast<TfrmPY_ZYDJS *>(w);
            if (!d || !d->isVisible())
                continue;
            dialog.stop();
            std::printf("ready\n");
            std::fflush(stdout);
            while (!QFile::exists(a[6]))
                QThread::usleep(200);
            d->btnOK->click();
            return;
        }
    });
    dialog.start();
    prompts->clear();
    prompts->queueAnswer(mrYes);
    f->herbalActions[0]->trigger();
    std::printf("prompts: %s\n", qPrintable(prompts->texts().join(QLatin1Char('|'))));
    std::printf("card: %s\n", qPrintable(QString::number(f->cardPatient, 'f', 0)));
    std::printf("message: %s\n", qPrintable(Session().lastProcMessage));
    std::fflush(stdout);
    OperateDllNormalForm(0, 2, "");
    hisdb::close(db);
    return 0;
}
