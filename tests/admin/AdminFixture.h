// Opens the administration forms on the fixture hospital through their menu
// actions, in the workstation's test host.
#pragma once

#include "../workstation/WorkstationFixture.h"

#include "admin/AdminRowsModel.h"
#include "admin/UnitCKSZ.h"
#include "admin/UnitPY_CKRYWH.h"
#include "admin/UnitPY_SetupPrinters.h"

#include <QComboBox>
#include <QListWidget>
#include <QTabWidget>

namespace admintest {

class AdminTest : public wstest::WorkstationTest {
protected:
    // The window staff form, embedded (Login.ini with the given content).
    mzpy::TfrmPY_CKRYWH *openStaffForm(const QByteArray &ini = "[MZPY]\r\n")
    {
        env->writeFile(QStringLiteral("Login.ini"), ini);
        ShowDLLNormalForm(qApp, &page, env->db(), "ACT_PY_CKRYWH", "", host.params());
        for (mzpy::TBaseDLLForm *f : mzpy::LiveForms())
            if (auto *w = qobject_cast<mzpy::TfrmPY_CKRYWH *>(f))
                return w;
        ADD_FAILURE() << "the window staff form did not open";
        return nullptr;
    }
    // A column of a list, as text, in list order.
    static QStringList column(mzpy::AdminRowsModel *m, const char *field)
    {
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->text(r, QString::fromLatin1(field));
        return out;
    }
    static int rowWhere(mzpy::AdminRowsModel *m, const char *field, const QString &value)
    {
        return m->findRow(QString::fromLatin1(field), value);
    }
    // Ticks a check box cell as a click does.
    static bool tick(mzpy::AdminRowsModel *m, int row, const char *field, bool on)
    {
        return m->setData(m->index(row, m->columnOf(QString::fromLatin1(field))), on ? Qt::Checked : Qt::Unchecked,
                          Qt::CheckStateRole);
    }
    static void edit(mzpy::AdminRowsModel *m, int row, const char *field, const QString &value)
    {
        ASSERT_TRUE(m->setData(m->index(row, m->columnOf(QString::fromLatin1(field))), value, Qt::EditRole)) << field;
    }
    QString windowValue(int number, const char *column)
    {
        return scalar(QStringLiteral("select ifnull(%1,'') from BM_CKBM00 where CKBH00=%2")
                          .arg(QLatin1String(column))
                          .arg(number));
    }
    QString lastPrompt() const { return prompts->entries.isEmpty() ? QString() : prompts->entries.last().text; }
};

}  // namespace admintest
