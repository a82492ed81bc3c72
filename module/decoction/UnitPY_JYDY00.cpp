/*
 * Runs the receive-decoction label station. A timer fires every m_interval seconds, and while 自动打印
 * is ticked it reloads today's unprinted records into the grid and runs PrintCycle. FormCreate
 * must run before the station does any work: it reads the configured interval, collects the
 * journaled labels left by a stopped station into m_adopted, and starts the timer. The interval
 * can be changed from the toolbar and is saved to the login ini. Log lines go to the dark 日志 page.
 */
#include "UnitPY_JYDY00.h"

#include "DecoctionListModel.h"
#include "common/FormWidgets.h"
#include "common/Ini.h"
#include "common/Log.h"
#include "common/Prompts.h"
#include "common/TextHelpers.h"
#include "host/UnitDLL_Action_MZPY_KTRB.h"
#include "host/WorkstationConfig.h"
#include "host/uDLLDM.h"
#include "workstation/WorkstationSql.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace mzpy {

using namespace ws;

// Registers the ACT_PY_JSJYDY menu action; running it opens this form embedded in the host.
static MenuActionRegistration reg("ACT_PY_JSJYDY", "接收煎药打印", [] {
    OpenEmbeddedForm(formClass<TfrmPY_JYDY00>(), nullptr, QString(), QString());
});

namespace {

QVector<DecoctionColumn> labelColumns()
{
    // Builds one grid column from a Latin-1 field name and a UTF-8 caption; no label column is
    // bold.
    auto c = [](const char *field, const char *caption, bool centred = false) {
        return DecoctionColumn{QString::fromLatin1(field), QString::fromUtf8(caption), centred, false};
    };
    return {c("MZZYMC", "类别", true), c("CFLSH0", "处方号"),     c("LYRQSJ", "交接时间"),
            c("BRXM00", "姓名", true), c("BQMC00", "病区(科)"),   c("CH0000", "床号", true),
            c("FYDLXH", "流水号"),     c("ZYDJS0", "剂数"),       c("ZYSFJJ", "急诊"),
            c("YYRQ00", "开始服药日期"), c("YPYFMC", "用法"),     c("YPYFSM", "用法说明")};
}

}  // namespace

TfrmPY_JYDY00::TfrmPY_JYDY00()
{
    setWindowTitle(S("接收煎药打印"));
    auto *root = new QVBoxLayout(pnlBaseFormContainer);
    root->setContentsMargins(2, 2, 2, 2);

    pnlTool = new QWidget(pnlBaseFormContainer);
    pnlTool->setObjectName(QStringLiteral("pnlTool"));
    auto *tb = new QHBoxLayout(pnlTool);
    tb->setContentsMargins(0, 0, 0, 0);
    btnSX = button(pnlTool, "btnSX", "刷新");
    btnDY = button(pnlTool, "btnDY", "打印");
    btnDY->hide();
    tb->addWidget(btnSX);
    tb->addWidget(btnDY);
    tb->addWidget(new QLabel(S(" 刷新间隔 "), pnlTool));
    // Shows 3 until FormCreate replaces it with the configured interval.
    edtSXJG = new QLineEdit(QStringLiteral("3"), pnlTool);
    edtSXJG->setObjectName(QStringLiteral("edtSXJG"));
    edtSXJG->setMaximumWidth(50);
    tb->addWidget(edtSXJG);
    tb->addWidget(new QLabel(S("秒"), pnlTool));
    btnSD = button(pnlTool, "btnSD", "设定");
    chkZDDY = checkBox(pnlTool, "chkZDDY", "自动打印", true);
    btnTC = button(pnlTool, "btnTC", "退出");
    tb->addWidget(btnSD);
    tb->addWidget(chkZDDY);
    tb->addWidget(btnTC);
    tb->addStretch();
    root->addWidget(pnlTool);

    auto *split = new QSplitter(Qt::Vertical, pnlBaseFormContainer);
    auto *top = new QWidget(split);
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    qryJYDY = new TQuery(this, QStringLiteral("qryJYDY"));
    mdlJYDY = new DecoctionListModel(qryJYDY, labelColumns(), this);
    grdJYDY = new QTableView(top);
    grdJYDY->setObjectName(QStringLiteral("grdJYDY"));
    grdJYDY->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdJYDY->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdJYDY->verticalHeader()->hide();
    grdJYDY->setModel(mdlJYDY);
    topLayout->addWidget(grdJYDY);
    pbJY = new QProgressBar(top);
    pbJY->setObjectName(QStringLiteral("pbJY"));
    pbJY->setValue(0);
    topLayout->addWidget(pbJY);

    pgcRZ = new QTabWidget(split);
    pgcRZ->setObjectName(QStringLiteral("pgcRZ"));
    tsRZ = new QWidget(pgcRZ);
    tsRZ->setObjectName(QStringLiteral("tsRZ"));
    auto *rz = new QVBoxLayout(tsRZ);
    memRZ = new QPlainTextEdit(tsRZ);
    memRZ->setObjectName(QStringLiteral("memRZ"));
    memRZ->setReadOnly(true);
    // Keeps at most 5000 log lines; the oldest are dropped as new ones arrive.
    memRZ->setMaximumBlockCount(5000);
    memRZ->setStyleSheet(QStringLiteral("color: yellow; background-color: #202020"));
    rz->addWidget(memRZ);
    btnQK = button(tsRZ, "btnQK", "清空");
    rz->addWidget(btnQK);
    pgcRZ->addTab(tsRZ, S("日志"));
    root->addWidget(split);

    tmrJY = new QTimer(this);
    tmrJY->setObjectName(QStringLiteral("tmrJY"));

    // Connects a signal so that its handler runs inside Guard under the control's name; 退出 below
    // is connected directly, without Guard.
    auto on = [this](auto *sender, auto signal, const char *name, std::function<void()> body) {
        connect(sender, signal, this, [this, name, body] { Guard(QString::fromLatin1(name), body); });
    };
    on(btnSX, &QPushButton::clicked, "btnSX", [this] { LoadList(); });
    on(btnSD, &QPushButton::clicked, "btnSD", [this] { DoSetInterval(); });
    on(edtSXJG, &QLineEdit::returnPressed, "edtSXJG", [this] { DoSetInterval(); });
    on(btnQK, &QPushButton::clicked, "btnQK", [this] { memRZ->clear(); });
    on(tmrJY, &QTimer::timeout, "tmrJY", [this] { Tick(); });
    connect(btnTC, &QPushButton::clicked, this, [this] { close(); });
}

TfrmPY_JYDY00::~TfrmPY_JYDY00() = default;

void TfrmPY_JYDY00::FormCreate()
{
    TBaseDLLForm::FormCreate();
    Guard(QStringLiteral("FormCreate"), [this] {
        // The timer is held stopped while the interval and the journal are set up, and is started
        // again below once both are done.
        tmrJY->stop();
        pgcRZ->setCurrentWidget(tsRZ);
        // anything but a positive whole number of seconds opens as 3
        const QString sxms = Config().JYDY_SXMS.trimmed();
        // For example, a configured " 10 " trims to 10 and gives a 10000 ms timer, while "0" or an
        // empty value falls back to 3.
        m_interval = IsDigits(sxms) && !sxms.isEmpty() && sxms.toInt() > 0 ? sxms.toInt() : 3;
        tmrJY->setInterval(m_interval * 1000);
        edtSXJG->setText(QString::number(m_interval));
        // labels journaled by a station that stopped before they printed
        for (const JournalEntry &e : m_journal.open())
            if (e.window == kLabelJournalWindow) {
                // Each journal entry of the label window is adopted and kept in m_adopted; entries
                // of other windows stay in the journal.
                m_journal.adopt(1);
                m_adopted.append(e);
            }
        tmrJY->start();
        // With auto-print on, the grid fills at once instead of waiting for the first tick.
        if (chkZDDY->isChecked())
            LoadList();
    });
}

void TfrmPY_JYDY00::AddLog(const QString &line, bool error)
{
    if (error) {
        // Error lines are HTML-escaped so that text such as '<' shows literally, painted red, and
        // also written to the shared log with the station's prefix; ordinary lines stay on screen
        // only.
        memRZ->appendHtml(QStringLiteral("<span style=\"color:red\">") + line.toHtmlEscaped()
                          + QStringLiteral("</span>"));
        WriteLog(S("接收煎药打印：") + line);
    } else {
        memRZ->appendPlainText(line);
    }
}

void TfrmPY_JYDY00::LoadList()
{
    // Selects today's records by receipt date whose print count is zero or null and whose BZJHM0
    // is set, oldest receipt time first.
    qryJYDY->setSql(QStringLiteral("select * from VW_YF_JYXXB0 A where LYRQ00 = to_char(sysdate, 'YYYYMMDD') and "
                                   "nvl(DYCS00,0)<=0 and BZJHM0 is not null order by LYSJ00 "));
    qryJYDY->clearParams();
    try {
        qryJYDY->open();
    } catch (const oradb::DbError &) {
        // On a database error nothing is logged, and the rebuild below shows an empty grid.
        qryJYDY->close();  // the list stays empty
    }
    mdlJYDY->rebuild();
}

void TfrmPY_JYDY00::Tick()
{
    // With auto-print off the timer keeps firing but neither reloads nor prints.
    if (!chkZDDY->isChecked())
        return;
    // The list is reloaded before each cycle.
    LoadList();
    PrintCycle();
}

void TfrmPY_JYDY00::DoSetInterval()
{
    const QString text = edtSXJG->text().trimmed();
    // Blank or non-digit input puts m_interval back in the box without a message.
    if (text.isEmpty() || !IsDigits(text)) {
        edtSXJG->setText(QString::number(m_interval));
        return;
    }
    const int value = text.toInt();
    if (value == 0) {
        edtSXJG->setText(QString::number(m_interval));
        ShowInfo(S("请刷新间隔必须大于0"));
        return;
    }
    // a mistyped value must not leave the labels waiting for hours
    if (text.size() > 4 || value > 3600) {
        edtSXJG->setText(QString::number(m_interval));
        ShowInfo(S("刷新间隔不能大于3600秒"));
        return;
    }
    // For example, "30" sets a 30000 ms timer and is saved as JYDY_SXMS in the MZPY section of the
    // login ini.
    tmrJY->setInterval(value * 1000);
    ShowInfo(S("[刷新间隔]设置成功"));
    WriteLoginIni(QStringLiteral("MZPY"), QStringLiteral("JYDY_SXMS"), text);
}

void TfrmPY_JYDY00::closeEvent(QCloseEvent *event)
{
    // a close arriving while a cycle processes events waits for the row at hand
    if (m_cycleRunning) {
        // The request is kept in m_closePending and the event is ignored, so the form stays open
        // for now.
        m_closePending = true;
        event->ignore();
        return;
    }
    // The timer stops before the base close so that no tick fires on a closing form.
    tmrJY->stop();
    TBaseDLLForm::closeEvent(event);
}

}  // namespace mzpy
