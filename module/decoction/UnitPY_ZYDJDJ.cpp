/*
 * Shows the herbal decoction register and prints it as report kind 5. The register is a read-only
 * list of outpatient herbal prescriptions dispensed within a chosen date-time window, each with
 * its decoction progress. DoQuery reads the pickers through PickedPeriod and the fee-state combo,
 * and stores the result in m_period and m_stateCode. It then opens the query and rebuilds the grid
 * model and the footer count. DoRefresh reruns the same statement and DoPrint sends the stored
 * period and state code, so both follow the last query rather than the pickers' current values.
 * Rows whose fee or prescription text holds 退 are drawn red.
 */
#include "UnitPY_ZYDJDJ.h"

#include "DecoctionListModel.h"
#include "common/FormWidgets.h"
#include "common/Log.h"
#include "common/Session.h"
#include "host/ReportBridge.h"
#include "host/UnitDLL_Action_MZPY_KTRB.h"
#include "host/uDLLDM.h"
#include "workstation/WorkstationSql.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/Env.h"

namespace mzpy {

using namespace ws;

// Registers the ACT_PY_ZYDJDJ menu action; running it opens this form embedded in the host.
static MenuActionRegistration reg("ACT_PY_ZYDJDJ", "门诊中药代煎登记", [] {
    OpenEmbeddedForm(formClass<TfrmPY_ZYDJDJ>(), nullptr, QString(), QString());
});

void TClosingComboBox::hidePopup()
{
    // closedUp follows the base hide, so it fires on every close of the drop-down whether or not
    // the choice changed; cmbZT uses it to query again.
    QComboBox::hidePopup();
    emit closedUp();
}

namespace {

QVector<DecoctionColumn> registerColumns()
{
    // Builds one column from a Latin-1 field name and a UTF-8 caption; only 取药凭证号 is bold.
    auto c = [](const char *field, const char *caption, bool centred = false, bool bold = false) {
        return DecoctionColumn{QString::fromLatin1(field), QString::fromUtf8(caption), centred, bold};
    };
    return {c("FYRQSJ", "发药时间"),       c("BRXM00", "姓名"),         c("XB0000", "性别"),
            c("ZYTS00", "剂数"),           c("FYDLXH", "取药凭证号", true, true),
            c("YPYFMC", "用药方法"),       c("JPRQSJ", "浸泡时间"),     c("JYRQSJ", "头煎机煎时间"),
            c("EJRQSJ", "二煎时间"),       c("JYCZY1", "煎药人员"),     c("SYRQSJ", "送药时间"),
            c("SYCZY1", "送药人员"),       c("", "药房接药人员"),       c("DJSFMC", "代煎费", true),
            c("TFZT00", "处方")};
}

}  // namespace

TfrmPY_ZYDJDJ::TfrmPY_ZYDJDJ()
{
    setWindowTitle(S("门诊中药代煎登记"));
    auto *root = new QVBoxLayout(pnlBaseFormContainer);
    root->setContentsMargins(2, 2, 2, 2);

    auto *tool = new QWidget(pnlBaseFormContainer);
    tool->setObjectName(QStringLiteral("pnlTool"));
    auto *tb = new QHBoxLayout(tool);
    tb->setContentsMargins(0, 0, 0, 0);
    btnCX = button(tool, "btnCX", "查询");
    btnGL = button(tool, "btnGL", "过滤");
    btnGL->hide();
    btnSX = button(tool, "btnSX", "刷新");
    // A split button: its main part prints in the session's mode, and its menu picks print (P),
    // preview (V) or design (D).
    btnDY = new QToolButton(tool);
    btnDY->setObjectName(QStringLiteral("btnDY"));
    btnDY->setText(S("打印预览"));
    btnDY->setPopupMode(QToolButton::MenuButtonPopup);
    pmDY = new QMenu(btnDY);
    pmDY->setObjectName(QStringLiteral("pmDY"));
    // The captions are padded with ideographic spaces to equal width.
    actDY = pmDY->addAction(S("打\u3000\u3000印"));
    actDY->setObjectName(QStringLiteral("actDY"));
    actYL = pmDY->addAction(S("预\u3000\u3000览"));
    actYL->setObjectName(QStringLiteral("actYL"));
    actSJ = pmDY->addAction(S("设\u3000\u3000计"));
    actSJ->setObjectName(QStringLiteral("actSJ"));
    btnDY->setMenu(pmDY);
    btnTC = button(tool, "btnTC", "退出");
    for (QWidget *w : std::initializer_list<QWidget *>{btnCX, btnGL, btnSX, btnDY, btnTC})
        tb->addWidget(w);
    tb->addStretch();
    root->addWidget(tool);

    auto *bar = new QWidget(pnlBaseFormContainer);
    bar->setObjectName(QStringLiteral("pnlQuery"));
    auto *qb = new QHBoxLayout(bar);
    qb->setContentsMargins(0, 0, 0, 0);
    cmbRQLX = new QComboBox(bar);
    cmbRQLX->setObjectName(QStringLiteral("cmbRQLX"));
    cmbRQLX->addItem(S("发药日期"));
    dtpKSRQ = new QDateEdit(bar);
    dtpKSRQ->setObjectName(QStringLiteral("dtpKSRQ"));
    dtpKSRQ->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    dtpKSRQ->setCalendarPopup(true);
    // Start and end times default to the first and last second of the day, so a one-day pick
    // covers the whole day.
    dtpKSSJ = new QTimeEdit(QTime(0, 0, 0), bar);
    dtpKSSJ->setObjectName(QStringLiteral("dtpKSSJ"));
    dtpKSSJ->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    dtpJSRQ = new QDateEdit(bar);
    dtpJSRQ->setObjectName(QStringLiteral("dtpJSRQ"));
    dtpJSRQ->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    dtpJSRQ->setCalendarPopup(true);
    dtpJSSJ = new QTimeEdit(QTime(23, 59, 59), bar);
    dtpJSSJ->setObjectName(QStringLiteral("dtpJSSJ"));
    dtpJSSJ->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    cmbZT = new TClosingComboBox(bar);
    cmbZT->setObjectName(QStringLiteral("cmbZT"));
    // Each item is code|name: the name is matched against DJSFMC, the code is passed to the
    // report, and _|全部 means no filter.
    cmbZT->addItems({S("_|全部"), S("0|未收"), S("1|收费"), S("2|退费")});
    chkZT = checkBox(bar, "chkZT", "状态", false);
    // Hidden, but still wired to DoQuery below.
    chkZT->hide();
    qb->addWidget(cmbRQLX);
    qb->addWidget(dtpKSRQ);
    qb->addWidget(dtpKSSJ);
    qb->addWidget(new QLabel(QStringLiteral("-"), bar));
    qb->addWidget(dtpJSRQ);
    qb->addWidget(dtpJSSJ);
    qb->addWidget(new QLabel(S("状态"), bar));
    qb->addWidget(cmbZT);
    qb->addWidget(chkZT);
    qb->addStretch();
    root->addWidget(bar);

    qryZYDJ = new TQuery(this, QStringLiteral("qryZYDJ"));
    mdlZYDJ = new DecoctionListModel(qryZYDJ, registerColumns(), this);
    // A row is red when its fee text (DJSFMC) or its prescription state (TFZT00) contains 退, for
    // example a DJSFMC of 退费.
    mdlZYDJ->redRow = [this](int row) {
        return mdlZYDJ->text(row, QStringLiteral("DJSFMC")).contains(S("退"))
            || mdlZYDJ->text(row, QStringLiteral("TFZT00")).contains(S("退"));
    };
    grdZYDJ = new QTableView(pnlBaseFormContainer);
    grdZYDJ->setObjectName(QStringLiteral("grdZYDJ"));
    grdZYDJ->setProperty("customRowStyle", true);  // keeps its red rows
    grdZYDJ->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdZYDJ->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdZYDJ->verticalHeader()->hide();
    grdZYDJ->setModel(mdlZYDJ);
    root->addWidget(grdZYDJ);
    lblFooter = new QLabel(pnlBaseFormContainer);
    lblFooter->setObjectName(QStringLiteral("lblFooter"));
    root->addWidget(lblFooter);

    auto on = [this](auto *sender, auto signal, const char *name, std::function<void()> body) {
        connect(sender, signal, this, [this, name, body] { Guard(QString::fromLatin1(name), body); });
    };
    on(btnCX, &QPushButton::clicked, "btnCX", [this] { DoQuery(); });
    on(chkZT, &QCheckBox::clicked, "chkZT", [this] { DoQuery(); });
    on(cmbZT, &TClosingComboBox::closedUp, "cmbZT", [this] { DoQuery(); });
    on(btnSX, &QPushButton::clicked, "btnSX", [this] { DoRefresh(); });
    on(btnDY, &QToolButton::clicked, "btnDY", [this] { DoPrint(); });
    on(actDY, &QAction::triggered, "actDY", [this] { DoPrint(QStringLiteral("P")); });
    on(actYL, &QAction::triggered, "actYL", [this] { DoPrint(QStringLiteral("V")); });
    on(actSJ, &QAction::triggered, "actSJ", [this] { DoPrint(QStringLiteral("D")); });
    connect(btnTC, &QPushButton::clicked, this, [this] { close(); });
    // The footer is filled once before any query runs.
    updateFooter();
}

void TfrmPY_ZYDJDJ::FormCreate()
{
    TBaseDLLForm::FormCreate();
    // Both dates start at today and the time pickers keep the constructor's 00:00:00 and 23:59:59;
    // no query runs until one is asked for.
    const QDate today = now().date();
    dtpKSRQ->setDate(today);
    dtpJSRQ->setDate(today);
    // Index 0 is _|全部, which applies no state filter.
    cmbZT->setCurrentIndex(0);
}

TfrmPY_ZYDJDJ::Period TfrmPY_ZYDJDJ::PickedPeriod() const
{
    const QDate d1 = dtpKSRQ->date(), d2 = dtpJSRQ->date();
    const QTime t1 = dtpKSSJ->time(), t2 = dtpJSSJ->time();
    const auto date = [](const QDate &d) { return d.toString(QStringLiteral("yyyyMMdd")); };
    const auto time = [](const QTime &t) { return t.toString(QStringLiteral("HH:mm:ss")); };
    // Each end is its date picker's date at its time picker's time. An end
    // date before the start is taken as chosen (the list is then empty);
    // only a later start time on one day exchanges the ends.
    if (d2 >= d1 && QDateTime(d1, t1) > QDateTime(d2, t2))
        return {date(d2), time(t2), date(d1), time(t1)};
    return {date(d1), time(t1), date(d2), time(t2)};
}

void TfrmPY_ZYDJDJ::DoQuery()
{
    // The period is stored before the SQL is built, so printing and refreshing use exactly what
    // this query used.
    m_period = PickedPeriod();
    const QString state = cmbZT->currentText();
    QString s;
    m_stateCode.clear();
    // For example, "2|退费" gives the state code 2 and the filter DJSFMC = '退费'; 全部 leaves both
    // empty.
    if (state != S("_|全部")) {
        m_stateCode = state.section(QLatin1Char('|'), 0, 0);
        s = QStringLiteral("and DJSFMC = '") + state.section(QLatin1Char('|'), 1) + QStringLiteral("' ");
    }
    cmbRQLX->setFocus();
    // The bound dates limit FYRQ00 to whole days. The joined date and time text is then compared
    // as text with the picked ends (yyyyMMdd followed by HH:mm:ss), which trims the first and last
    // day to the picked times. Only YPDLBH 2 rows are kept that have a nonzero ZYDJS0 or a
    // matching YJ_YW0000 row and a zero or null BCCFH0. The VW_YF_JYXXB0 progress columns are
    // outer-joined, so a prescription without a decoction record still shows, with those columns
    // blank.
    qryZYDJ->setSql(
        QStringLiteral("select A.*,   (select YPYFMC from YF_MZCFMX where CFLSH0 = A.CFLSH0 and rownum = 1) YPYFMC,   "
                       "B.JPRQSJ,B.JYRQSJ,B.EJRQSJ,B.JYCZY1,B.SYRQSJ,B.SYCZY1 from VW_PY_CFCX00 A,VW_YF_JYXXB0 B  "
                       "where A.FYRQ00 >= :PQSRQ00 and A.FYRQ00 <= :PZZRQ00    and A.FYRQ00||A.FYSJ00 >= '")
        + m_period.sd + m_period.st + QStringLiteral("' and A.FYRQ00||A.FYSJ00 <= '") + m_period.ed + m_period.et
        + QStringLiteral("' ") + s
        + QStringLiteral("   and A.YPDLBH = '2' "
                         "   and (A.ZYDJS0 <> 0 or exists (select 1 from YJ_YW0000 where ZYGHID = a.GHID00 AND "
                         "MZZYBZ = '0' and YZCFID = A.CFLSH0 and FJDJBZ = '7')) "
                         "   and nvl(A.BCCFH0,0) = 0  and A.CFLSH0=B.CFLSH0(+) and B.MZZYBZ(+)='0' "
                         "order by A.JZRQ00, A.JZSJ00 "));
    qryZYDJ->clearParams();
    qryZYDJ->setParam(QStringLiteral("PQSRQ00"), m_period.sd);
    qryZYDJ->setParam(QStringLiteral("PZZRQ00"), m_period.ed);
    try {
        qryZYDJ->open();
    } catch (const oradb::DbError &e) {
        // On failure the query is closed and the message logged; the rebuild then shows an empty
        // grid.
        qryZYDJ->close();
        WriteLog(S("门诊中药代煎登记查询失败:") + e.message());
    }
    mdlZYDJ->rebuild();
    updateFooter();
}

void TfrmPY_ZYDJDJ::DoRefresh()
{
    // An inactive query, either never opened or closed after a failure, gets a full DoQuery that
    // reads the pickers anew.
    if (!qryZYDJ->active()) {
        DoQuery();
        return;
    }
    // Picker changes made since the last query are ignored here.
    try {
        qryZYDJ->open();  // the same statement and binds
    } catch (const oradb::DbError &e) {
        qryZYDJ->close();
        WriteLog(S("门诊中药代煎登记查询失败:") + e.message());
    }
    mdlZYDJ->rebuild();
    updateFooter();
}

void TfrmPY_ZYDJDJ::DoPrint(const QString &mode)
{
    // Nothing is printed without an open, non-empty result.
    if (!qryZYDJ->active() || qryZYDJ->isEmpty())
        return;
    // The main button passes no mode and so uses the session's print mode.
    const QString m = mode.isEmpty() ? Session().printMode : mode;
    // The report gets the mode, the four parts of the stored period and the state code of the last
    // query, not the pickers' current values; the request's result goes to ShowReportFailure.
    ShowReportFailure(
        PrintRequest(ReportKind5({m, m_period.sd, m_period.st, m_period.ed, m_period.et, m_stateCode})));
}

QString TfrmPY_ZYDJDJ::FooterText(const QString &field) const
{
    // Only these two fields have footer text; every other field gets an empty string.
    if (field == QLatin1String("FYRQSJ"))
        return S("合计:");
    if (field == QLatin1String("BRXM00"))
        return QString::number(mdlZYDJ->rowCount());
    return QString();
}

void TfrmPY_ZYDJDJ::updateFooter()
{
    // For example, after a 12-row query the footer reads 合计: 12.
    lblFooter->setText(FooterText(QStringLiteral("FYRQSJ")) + QLatin1Char(' ') + FooterText(QStringLiteral("BRXM00")));
}

}  // namespace mzpy
