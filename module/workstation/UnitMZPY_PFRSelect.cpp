/*
 * A modal dialog that picks a dispenser from the active staff of the session department and writes
 * that person's YGBH00 into PFR000 of every prescription of one queue entry. Execute builds the
 * form with a shared flag, opens it modally and returns the flag, which okClicked sets only after
 * a committed update. FormCreate fills the combo box and preselects the name already recorded.
 */
#include "UnitMZPY_PFRSelect.h"

#include "common/Prompts.h"
#include "common/Session.h"
#include "host/uDLLDM.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace mzpy {

TfrmMZPY_PFRSelect::TfrmMZPY_PFRSelect(const Input &input, std::shared_ptr<bool> saved)
    : m_in(input), m_saved(std::move(saved))
{
    setWindowTitle(QStringLiteral("调剂人选择"));
    auto *row = new QHBoxLayout(pnlBaseFormContainer);
    row->addWidget(new QLabel(QStringLiteral("调剂人"), pnlBaseFormContainer));
    cmbTJR = new QComboBox(pnlBaseFormContainer);
    cmbTJR->setObjectName(QStringLiteral("cmbTJR"));
    row->addWidget(cmbTJR, 1);
    btnOK = new QPushButton(QStringLiteral("确定(&Q)"), pnlBaseFormContainer);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    row->addWidget(btnOK);
    resize(320, 80);
    connect(btnOK, &QPushButton::clicked, this, [this] { Guard([this] { okClicked(); }); });
}

void TfrmMZPY_PFRSelect::FormCreate()
{
    TBaseDLLForm::FormCreate();
    try {
        // Names come from VW_PY_BMCKRY rows with RYZT00=1; if the query throws, the list simply
        // stays empty.
        const oradb::ResultSet rs =
            Db().select(QStringLiteral(" select ZWXM00 from  VW_PY_BMCKRY where  RYZT00=1 and  bmbh00=:BMBH00"),
                        {{QStringLiteral("BMBH00"), QString::number(Session().departmentId)}});
        for (const auto &r : rs.rows)
            cmbTJR->addItem(oradb::valueText(r[0]));
    } catch (const oradb::DbError &) {
    }
    // findText gives -1 when the recorded dispenser is not in the list, which leaves no item
    // selected.
    cmbTJR->setCurrentIndex(cmbTJR->findText(m_in.currentName));
}

bool TfrmMZPY_PFRSelect::Execute(const Input &input)
{
    // The flag is shared with the form the factory lambda creates, so Execute can still read it
    // after OpenDialogForm returns.
    auto saved = std::make_shared<bool>(false);
    FormClass cls{&TfrmMZPY_PFRSelect::staticMetaObject,
                  [=] { return static_cast<TBaseDLLForm *>(new TfrmMZPY_PFRSelect(input, saved)); }};
    OpenDialogForm(cls, true, QString(), QString(), nullptr);
    return *saved;
}

void TfrmMZPY_PFRSelect::okClicked()
{
    const QString name = cmbTJR->currentText();
    // Choosing the name already recorded writes nothing: the dialog closes with mrCancel and
    // Execute returns false.
    if (name == m_in.currentName) {
        setModalResultAndClose(mrCancel);
        return;
    }
    const QString dept = QString::number(Session().departmentId);
    // The chosen name is looked up again under the same filter the list used, to get its YGBH00.
    const QString id = DLLDM()->DbValueParams(
        QStringLiteral(" select YGBH00 from  VW_PY_BMCKRY where  RYZT00=1 and  bmbh00=:BMBH00 and ZWXM00=:ZWXM00"),
        {{QStringLiteral("BMBH00"), dept}, {QStringLiteral("ZWXM00"), name}});
    // No staff member of that name (nothing chosen, or a dispenser no longer
    // on the list): there is nothing to save, and the dispenser already
    // recorded must not be blanked.
    if (id.trimmed().isEmpty() || id == QLatin1String("-1"))
        return;
    int changed = 0;
    QString error;
    // The update matches BRID00, YFBMBH, PYCKBH, FYCKBH, GHH000 and FYDLXH of YF_CFDL00, so every
    // prescription of that queue entry gets the new dispenser; it is committed only when a row
    // changed.
    try {
        changed = Db().execute(
            QStringLiteral(" update YF_MZCF00 set PFR000=:PFR000 where CFLSH0 in ( select CFLSH0 from "
                           "YF_CFDL00 where brid00=:BRID00 and yfbmbh = :YFBMBH and pyckbh = :PYCKBH and "
                           "fyckbh = :FYCKBH and GHH000 = :GHH000 and FYDLXH = :FYDLXH)"),
            {{QStringLiteral("PFR000"), id},
             {QStringLiteral("BRID00"), m_in.patientId},
             {QStringLiteral("YFBMBH"), dept},
             {QStringLiteral("PYCKBH"), m_in.dispensingWindow},
             {QStringLiteral("FYCKBH"), m_in.issuingWindow},
             {QStringLiteral("GHH000"), m_in.registration},
             {QStringLiteral("FYDLXH"), m_in.queueNumber}});
        if (changed > 0)
            Db().execute(QStringLiteral("Commit"));
    } catch (const oradb::DbError &e) {
        error = e.message();
    }
    if (changed <= 0) {
        // Nothing saved (an error, or no prescription of that queue entry
        // matched, e.g. one without a registration number): the lock goes
        // before the box, and the dialog stays open.
        try {
            Db().execute(QStringLiteral("Rollback"));
        } catch (const oradb::DbError &) {
        }
        if (!error.isEmpty())
            ShowError(QStringLiteral("执行语句错误！错误信息") + error);
        else
            ShowWarning(QStringLiteral("没有找到该排队号的处方，调剂人未修改"));
        return;
    }
    *m_saved = true;
    setModalResultAndClose(mrOk);
}

}  // namespace mzpy
