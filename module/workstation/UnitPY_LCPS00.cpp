/*
 * Shows a dialog with a patient's earlier skin test records, tied to one prescription serial. The
 * constructor builds a toolbar and a read-only, row-selecting grid bound to a PsModel over qryPS.
 * FormCreate looks the serial up in YF_MZCF00 to fill m_patientId and the patient field, then
 * calls refreshList. refreshList queries VW_YF_PSLS00 with both the patient id and the serial.
 * Execute is the static entry: it wraps construction in a FormClass factory and opens the form as
 * a dialog.
 */
#include "UnitPY_LCPS00.h"

#include "WsListModel.h"
#include "common/GridFilter.h"
#include "common/Log.h"
#include "host/uDLLDM.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace mzpy {

namespace {
// Rows with a positive result are drawn magenta with black text.
class PsModel : public WsListModel {
public:
    using WsListModel::WsListModel;
    // For background and foreground roles this reads PSJG00 of the same row, so every cell of a
    // positive row is coloured, not only the result column. Other roles and other rows fall
    // through to WsListModel.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (index.isValid() && (role == Qt::BackgroundRole || role == Qt::ForegroundRole)) {
            const QString r = text(index.row(), QStringLiteral("PSJG00"));
            // This is a substring test, so a result such as "皮试(+)" matches, while "(-)" does not.
            if (r.contains(QStringLiteral("(+)")) || r.contains(QStringLiteral("阳性")))
                return role == Qt::BackgroundRole ? QColor(255, 0, 255) : QColor(Qt::black);
        }
        return WsListModel::data(index, role);
    }
};
}  // namespace

// Only the serial is stored here; the patient id is resolved later in FormCreate, before the first
// query runs.
TfrmPY_LCPS00::TfrmPY_LCPS00(const QString &serial) : m_serial(serial)
{
    setWindowTitle(QStringLiteral("历次皮试"));
    auto *root = new QVBoxLayout(pnlBaseFormContainer);
    auto *bar = new QHBoxLayout;
    btnSX = new QPushButton(QStringLiteral("刷新"), pnlBaseFormContainer);
    btnSX->setObjectName(QStringLiteral("btnSX"));
    bar->addWidget(btnSX);
    bar->addWidget(new QLabel(QStringLiteral(" 病人 "), pnlBaseFormContainer));
    edtBR = new QLineEdit(pnlBaseFormContainer);
    edtBR->setObjectName(QStringLiteral("edtBR"));
    // Read-only: FormCreate is the only code that writes the patient name and sex here.
    edtBR->setReadOnly(true);
    bar->addWidget(edtBR);
    btnGL = new QToolButton(pnlBaseFormContainer);
    btnGL->setObjectName(QStringLiteral("btnGL"));
    btnGL->setText(QStringLiteral("过滤(&F)"));
    auto *menu = new QMenu(btnGL);
    QAction *actHY = menu->addAction(QStringLiteral("还原"));
    actHY->setObjectName(QStringLiteral("actHY"));
    btnGL->setMenu(menu);
    // With MenuButtonPopup, clicking the button body opens the grid filter, and the arrow shows
    // the menu holding actHY, which clears the filter.
    btnGL->setPopupMode(QToolButton::MenuButtonPopup);
    bar->addWidget(btnGL);
    btnClose = new QPushButton(QStringLiteral("关闭(&X)"), pnlBaseFormContainer);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    bar->addWidget(btnClose);
    bar->addStretch();
    root->addLayout(bar);
    grdPS = new QTableView(pnlBaseFormContainer);
    grdPS->setObjectName(QStringLiteral("grdPS"));
    qryPS = new TQuery(this, QStringLiteral("qryPS"));
    mdlPS = new PsModel(qryPS, 6,
                        {{QStringLiteral("GHH000"), QStringLiteral("门诊号")},
                         {QStringLiteral("CFLSH0"), QStringLiteral("处方号")},
                         {QStringLiteral("BMMC00"), QStringLiteral("科室")},
                         {QStringLiteral("YSXM00"), QStringLiteral("医生")},
                         {QStringLiteral("YPMC00"), QStringLiteral("皮试|名称")},
                         {QStringLiteral("YPGG00"), QStringLiteral("皮试|规格")},
                         {QStringLiteral("PSMC00"), QStringLiteral("皮试名称")},
                         {QStringLiteral("PSJG00"), QStringLiteral("结果")},
                         {QStringLiteral("KSRQSJ"), QStringLiteral("日期时间")},
                         {QStringLiteral("PCMC00"), QStringLiteral("频次")},
                         {QStringLiteral("CSL001"), QStringLiteral("剂量")},
                         {QStringLiteral("YYSJ01"), QStringLiteral("时间")},
                         {QStringLiteral("YPZSL1"), QStringLiteral("总量")},
                         {QStringLiteral("CFZT00"), QStringLiteral("状态")}},
                        this);
    grdPS->setModel(mdlPS);
    grdPS->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdPS->setSelectionBehavior(QAbstractItemView::SelectRows);
    root->addWidget(grdPS, 1);
    resize(900, 420);
    // Every handler except close runs inside Guard.
    connect(btnSX, &QPushButton::clicked, this, [this] { Guard([this] { refreshList(); }); });
    connect(btnGL, &QToolButton::clicked, this, [this] { Guard([this] { ShowGridFilter(this, grdPS); }); });
    connect(actHY, &QAction::triggered, this, [this] { Guard([this] { ClearGridFilter(grdPS); }); });
    connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
}

void TfrmPY_LCPS00::FormCreate()
{
    TBaseDLLForm::FormCreate();
    try {
        const oradb::ResultSet rs = Db().select(QStringLiteral("select * from YF_MZCF00 where CFLSH0 = :CFLSH0"),
                                                {{QStringLiteral("CFLSH0"), m_serial}});
        if (!rs.rows.isEmpty()) {
            // Returns an empty string for a column missing from the result, so a missing XB0000
            // leaves the name followed by a single space.
            auto col = [&](const char *f) {
                const int c = rs.columnIndex(QString::fromLatin1(f));
                return c < 0 ? QString() : oradb::valueText(rs.rows[0][c]);
            };
            m_patientId = col("BRID00");
            edtBR->setText(col("BRXM00") + QStringLiteral(" ") + col("XB0000"));
        }
    } catch (const oradb::DbError &) {
    }
    // Runs even when the lookup failed or found no row; in that case BRID00 is bound to the empty
    // m_patientId.
    refreshList();
}

void TfrmPY_LCPS00::refreshList()
{
    // Clearing the filter first keeps a filter set through btnGL from hiding rows of the fresh
    // result.
    qryPS->clearFilter();
    // The subquery limits the list to rows whose TYMBH0 occurs for this serial. Rows are ordered
    // newest SRRQ00 first, with ties broken by CFLSH0 descending.
    DLLDM()->DbReopenParams(qryPS,
                            QStringLiteral("select * from VW_YF_PSLS00 where BRID00 = :BRID00 and TYMBH0 in (select "
                                           "TYMBH0 from VW_YF_PSLS00 where CFLSH0= :CFLSH0 ) order by SRRQ00 desc, "
                                           "CFLSH0 desc "),
                            {{QStringLiteral("BRID00"), m_patientId}, {QStringLiteral("CFLSH0"), m_serial}});
}

void TfrmPY_LCPS00::Execute(const QString &serial)
{
    // The factory lambda captures its own copy of serial, so it does not depend on the caller's
    // reference.
    FormClass cls{&TfrmPY_LCPS00::staticMetaObject,
                  [=] { return static_cast<TBaseDLLForm *>(new TfrmPY_LCPS00(serial)); }};
    OpenDialogForm(cls, true, QString(), QString(), nullptr);
}

}  // namespace mzpy
