// One dispensing workstation as its own process (one computer of a
// pharmacy): opens the module on a database file, waits for the start
// signal, runs one command on one prescription's group and reports.
//
//   workstation_station DB HOSTDIR OPERATOR CARD COMMAND SERIAL GOFILE [RELEASEFILE]
//   COMMAND: "dispense" (">>已配") or "issue" ("∨发药"), or one that stops in
//   a box and holds it open (prints "holding") until RELEASEFILE exists:
//     "hold-notice"   ">>已配" on a group whose unissued-prescription notice shows
//     "hold-checker"  ">>已配" with a checker dialog per prescription; holds the second
//     "hold-returned" "退 回" of the marked row; holds "处方已退回医生处"
//     "hold-refusal"  "处方退回" of an issued prescription; holds the refusal
// Output lines: "prompts: ...", "message: ...", "dp: 0|1", "df: 0|1", "yf: 0|1".
#include "DLL_MZPY_KTRB.h"
#include "HostParamsBuilder.h"

#include "common/Env.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "hisdb/hisdb.h"
#include "hisdb/seed.h"
#include "host/uBaseDLLForm.h"
#include "workstation/UnitMZPY_HDRYSelect.h"
#include "workstation/UnitPY_MZPYXT.h"
#include "workstation/WsListModel.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QTimer>
#include <QFile>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QToolButton>
#include <cstdio>

using namespace mzpy;

static int rowOf(WsListModel *m, const QString &serial)
{
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->text(r, QStringLiteral("CFLSH0")) == serial)
            return r;
    return -1;
}

static void holdUntil(const QString &releaseFile)
{
    std::printf("holding\n");
    std::fflush(stdout);
    while (!QFile::exists(releaseFile))
        QThread::msleep(20);
}

// Records prompts; the first whose text holds the trigger is held open.
class HoldingPrompts : public RecordingPromptService {
public:
    QString trigger, releaseFile;
    int messageBox(const MessageRequest &request) override
    {
        if (!trigger.isEmpty() && request.text.contains(trigger)) {
            trigger.clear();
            holdUntil(releaseFile);
        }
        return RecordingPromptService::messageBox(request);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 8) {
        std::fprintf(stderr, "usage: workstation_station DB HOSTDIR OPERATOR CARD COMMAND SERIAL GOFILE\n");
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
    const QString command = a[5];
    const QString releaseFile = a.value(8);
    auto prompts = std::make_shared<HoldingPrompts>();
    prompts->releaseFile = releaseFile;
    if (command == QLatin1String("hold-notice"))
        prompts->trigger = QStringLiteral("号 ");
    else if (command == QLatin1String("hold-returned"))
        prompts->trigger = QStringLiteral("处方已退回医生处");
    else if (command == QLatin1String("hold-refusal"))
        prompts->trigger = QStringLiteral("不能退回");
    setPromptService(prompts);
    HostParamsBuilder host;
    host.operatorInfo(a[3].toInt(), a[4], a[4]).department(101, QStringLiteral("门诊西药房")).machine(a[4]);
    if (command == QLatin1String("hold-checker"))
        host.sysParam(QStringLiteral("MZPY_PYHDRYXZ"), QStringLiteral("N|Y|Y"));
    if (command == QLatin1String("hold-returned"))
        host.sysParam(QStringLiteral("MZPY_QYMZDPCFTH"), QStringLiteral("1"));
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
    const QString serial = a[6];
    const bool issue = command == QLatin1String("issue");
    const bool refusal = command == QLatin1String("hold-refusal");
    if (refusal) {
        f->cmbRQLX->setCurrentIndex(1);  // 摆药日期
        f->btnQuery->click();
    }
    QTableView *view = refusal ? f->grdCX : issue ? f->grdDF : f->grdDP;
    WsListModel *model = refusal ? f->mdlCX : issue ? f->mdlDF : f->mdlDP;
    const int row = rowOf(model, serial);
    if (row < 0) {
        std::fprintf(stderr, "not listed\n");
        return 2;
    }
    f->selectRow(view, row);
    // the checker dialogs: the first is answered at once, the second held open
    int dialogs = 0;
    QTimer checkerAnswer;
    checkerAnswer.setInterval(5);
    QObject::connect(&checkerAnswer, &QTimer::timeout, [&] {
        for (TBaseDLLForm *w : LiveForms()) {
            auto *d = qobject_cast<TfrmMZPY_HDRYSelect *>(w);
            if (!d || !d->isVisible() || d->property("answered").toBool())
                continue;
            d->setProperty("answered", true);
            if (++dialogs == 2)
                holdUntil(releaseFile);
            for (int i = 0; i < d->lstRY->count(); ++i)
                if (d->lstRY->item(i)->text().endsWith(QStringLiteral("|1001")))
                    d->lstRY->item(i)->setCheckState(Qt::Checked);
        }
    });
    checkerAnswer.start();
    prompts->clear();
    std::printf("ready\n");
    std::fflush(stdout);
    while (!QFile::exists(a[7]))
        QThread::usleep(200);
    if (command == QLatin1String("hold-returned")) {
        model->setMarked(row, true);
        f->cmbYY->setEditText(QStringLiteral("重复开药"));
        f->btnTH->click();
    } else if (refusal) {
        prompts->queueInput(QStringLiteral("重复开药"));
        f->actCFTH->trigger();
    } else {
        (issue ? f->btnFY : f->btnYP)->click();
    }
    std::printf("prompts: %s\n", qPrintable(prompts->texts().join(QLatin1Char('|'))));
    std::printf("message: %s\n", qPrintable(Session().lastProcMessage));
    f->RefreshAll();
    std::printf("dp: %d\ndf: %d\nyf: %d\n", rowOf(f->mdlDP, serial) >= 0, rowOf(f->mdlDF, serial) >= 0,
                rowOf(f->mdlYF, serial) >= 0);
    std::fflush(stdout);
    OperateDllNormalForm(0, 2, "");
    hisdb::close(db);
    return 0;
}
