/*
 * Builds the visit-type dialog in the constructor and hands the choice back through a shared
 * Answer. With MultiChannel_Mode "2", each BM_YBSXZD row becomes a radio button whose trimmed
 * VALUE0 becomes the code and whose JKDZBM becomes the name. Otherwise two fixed buttons set the
 * code to empty or "03". The form's code and name follow the current choice, "确定" copies them into
 * the Answer, and Execute reads it after OpenDialogForm returns.
 */
#include "ufrmCommonSMJZXZ.h"

#include "common/Prompts.h"
#include "common/Session.h"
#include "host/uDLLDM.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace mzpy {

// The Answer is shared with Execute, so it is still there after the form is gone.
TfrmCommonSMJZLXXZ::TfrmCommonSMJZLXXZ(std::shared_ptr<Answer> answer) : m_answer(std::move(answer))
{
    setWindowTitle(QStringLiteral("扫码就诊类型选择"));
    auto *root = new QVBoxLayout(pnlBaseFormContainer);
    rgSMJZLX = new QGroupBox(pnlBaseFormContainer);
    rgSMJZLX->setObjectName(QStringLiteral("rgSMJZLX"));
    auto *items = new QVBoxLayout(rgSMJZLX);
    grpSMJZLX = new QButtonGroup(this);
    root->addWidget(rgSMJZLX);

    const bool listed = GetDictName(QStringLiteral("电子虚拟健康卡"), QStringLiteral("MultiChannel_Mode"), QStringLiteral("0"))
                            .trimmed()
                        == QLatin1String("2");
    if (listed) {
        const oradb::ResultSet rs = Db().select(
            QStringLiteral("select * from BM_YBSXZD where JKBM00=-1 and SXBM00='MultiChannel_Mode' and SFYX00='1' "
                           "order by XSXH00"));
        const int caption = rs.columnIndex(QStringLiteral("SXSM00"));
        const int value = rs.columnIndex(QStringLiteral("VALUE0"));
        const int mapped = rs.columnIndex(QStringLiteral("JKDZBM"));
        // A missing column reads as an empty text.
        auto cell = [&rs](int r, int c) { return c < 0 ? QString() : oradb::valueText(rs.rows[r][c]); };
        for (int r = 0; r < rs.rows.size(); ++r) {
            const QString v = cell(r, value);
            auto *b = new QRadioButton(cell(r, caption), rgSMJZLX);
            b->setObjectName(QStringLiteral("rbItem%1").arg(r));
            items->addWidget(b);
            // The button id is the row index, so the id from idClicked indexes m_values directly.
            grpSMJZLX->addButton(b, r);
            m_values << v;
            // When VALUE0 repeats, QMap keeps the last row's JKDZBM for every button with that
            // value.
            m_names.insert(v, cell(r, mapped));
        }
        connect(grpSMJZLX, &QButtonGroup::idClicked, this, [this](int id) { chooseListed(id); });
        // The first item stands selected, and is what "确定" answers until
        // another one is chosen.
        if (QAbstractButton *first = grpSMJZLX->button(0)) {
            first->setChecked(true);
            chooseListed(0);
        }
    } else {
        rbDZPZ = new QRadioButton(QStringLiteral("医保电子凭证或电子健康卡"), rgSMJZLX);
        rbDZPZ->setObjectName(QStringLiteral("rbDZPZ"));
        rbSLJZ = new QRadioButton(QStringLiteral("刷脸就诊（人脸识别）"), rgSMJZLX);
        rbSLJZ->setObjectName(QStringLiteral("rbSLJZ"));
        items->addWidget(rbDZPZ);
        items->addWidget(rbSLJZ);
        grpSMJZLX->addButton(rbDZPZ, 0);
        grpSMJZLX->addButton(rbSLJZ, 1);
        rbDZPZ->setChecked(true);
        // The voucher choice clears both fields. Face recognition sets only the code, so the name
        // stays empty in this form.
        connect(rbDZPZ, &QRadioButton::clicked, this, [this] {
            code.clear();
            name.clear();
        });
        connect(rbSLJZ, &QRadioButton::clicked, this, [this] { code = QStringLiteral("03"); });
    }

    auto *buttons = new QHBoxLayout;
    btnOK = new QPushButton(QStringLiteral("确定"), pnlBaseFormContainer);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnCancel = new QPushButton(QStringLiteral("取消"), pnlBaseFormContainer);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    root->addLayout(buttons);
    // Only "确定" writes the Answer; "取消" leaves ok false and the code and name empty.
    connect(btnOK, &QPushButton::clicked, this, [this] {
        m_answer->ok = true;
        m_answer->code = code;
        m_answer->name = name;
        setModalResultAndClose(mrOk);
    });
    connect(btnCancel, &QPushButton::clicked, this, [this] { setModalResultAndClose(mrCancel); });
}

void TfrmCommonSMJZLXXZ::chooseListed(int index)
{
    // An index past the list gives an empty value, so both code and name come out empty.
    const QString value = m_values.value(index);
    code = value.trimmed();
    name = m_names.value(value);
}

bool TfrmCommonSMJZLXXZ::Execute(QString *code, QString *name)
{
    auto answer = std::make_shared<Answer>();
    // The factory captures the same Answer, so the form OpenDialogForm creates fills the one
    // Execute reads.
    FormClass cls{&TfrmCommonSMJZLXXZ::staticMetaObject,
                  [=] { return static_cast<TBaseDLLForm *>(new TfrmCommonSMJZLXXZ(answer)); }};
    OpenDialogForm(cls, true, QString(), QString(), nullptr);
    *code = answer->code;
    *name = answer->name;
    return answer->ok;
}

}  // namespace mzpy
