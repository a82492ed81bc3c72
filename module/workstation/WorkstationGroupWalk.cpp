// The group walk: one queue group moved through SP_PY_MZPFYCZ, step by step
// in one transaction, with the checker chosen for each prescription.
#include "UnitPY_MZPYXT.h"

#include "WorkstationInterfaces.h"
#include "WorkstationSql.h"
#include "WsListModel.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/WorkstationConfig.h"
#include "host/uDLLDM.h"
#include "AfterCommit.h"
#include "UnitMZPY_HDRYSelect.h"
#include "common/Log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTableView>
#include <QTimer>

namespace mzpy {

using namespace ws;

// Takes the card number from index 2 of the combo text split at '|' and looks up the employee
// number for it. The result is empty when nothing is chosen or that piece is empty.
QString TfrmPY_MZPYXT::checkerFromChoice() const
{
    const QString card = SplitField(cmbSH->currentText(), QStringLiteral("|"), 2);
    if (cmbSH->currentIndex() < 0 || card.isEmpty())
        return QString();
    return DLLDM()->DbValueParams(QStringLiteral("select YGBH00 from BM_YGBM00 where XKH000 = :XKH000"),
                                  {{QStringLiteral("XKH000"), card}});
}

// One step of the procedure for one prescription: POPFLAG is the step code, and PCOMMIT is passed
// null because the walk commits by itself. The step counts as done only when PZXCGBZ is "1".
// PTSXX00 is kept as the last procedure message either way. A database error rolls back and shows
// the message.
bool TfrmPY_MZPYXT::ProcedureStep(const QString &code, const QString &serial, const QString &cardFlag,
                                  const QString &checker, AfterCommit &after)
{
    QVariantMap out;
    try {
        out = DLLDM()->CallProc(QStringLiteral("SP_PY_MZPFYCZ"),
                                {{QStringLiteral("POPFLAG"), code},
                                 {QStringLiteral("PCFLSH0"), serial},
                                 {QStringLiteral("PFHRBH0"), checker},
                                 {QStringLiteral("PCZY000"), QString::number(Session().operatorId)},
                                 {QStringLiteral("PCZYKS0"), QString::number(Session().departmentId)},
                                 {QStringLiteral("PCOMMIT"), QVariant()},
                                 {QStringLiteral("PDKFYBZ"), cardFlag}});
    } catch (const oradb::DbError &e) {
        keepProcMessage(e.message());
        rollbackQuietly();
        ShowInfo(S("提示：") + e.message());
        return false;
    }
    const QString message = outText(out, "PTSXX00");
    keepProcMessage(message);
    if (outText(out, "PZXCGBZ") != QLatin1String("1")) {
        // The walk stops without a box; the log keeps why.
        WriteLog(S("配发药操作未完成[") + serial + QStringLiteral("]") + message);
        return false;
    }
    // The notices of a step are the walk's debt after its commit: a group
    // rolled back later tells nobody, and no peer is waited for with the
    // write lock held.
    if ((code == QLatin1String("2") || code == QLatin1String("4")) && byjjk)
        after.add(S("发药机通知"), [this, code, serial] { MachineNotice(code, serial); });
    if (code == QLatin1String("2") && fyxx)
        after.add(S("发药信息推送"), [this, serial] {
            if (fyxx)
                fyxx->OnDispenseDone(QStringLiteral("2"), serial);
        });
    // Codes "4" and "6" look up WGCFBZ (null read as "0"), and only a value of "3" queues the
    // shared pharmacy report.
    if (code == QLatin1String("4") || code == QLatin1String("6")) {
        const QString shared = DLLDM()->DbValueParams(
            QStringLiteral(" select nvl(WGCFBZ,'0') from YF_MZCF00 where CFLSH0 = :CFLSH0 "),
            {{QStringLiteral("CFLSH0"), serial}});
        if (shared == QLatin1String("3"))
            after.add(S("共享药房推送"), [serial] { ReportSharedPharmacyDispenser(serial); });
    }
    return true;
}

// Runs one walk over every row of the chosen list that matches the trimmed number, window and
// date. The list is the issuing list for codes "3" and "4", the refreshed issued list for "5", and
// the dispensing list otherwise. The walk resolves all checkers, runs the steps, commits, and only
// then runs the queued after-commit actions. It returns false on the first refusal or error; by
// then everything is rolled back.
bool TfrmPY_MZPYXT::GroupOperation(const QString &code, const QString &queueNumber, const QString &queueDate,
                                   const QString &window)
{
    // The combo's checker is the default for every row. Dispensing rows may replace it, and a row
    // that sets nothing keeps the previous row's value.
    QString checker = checkerFromChoice();
    TQuery *query = qryDP;
    QTableView *view = grdDP;
    if (code == QLatin1String("3") || code == QLatin1String("4")) {
        query = qryDF;
        view = grdDF;
    } else if (code == QLatin1String("5")) {
        RefreshYF();
        query = qryYF;
        view = grdYF;
    }
    // Timers off and the list frozen for the walk; both back whatever way it ends.
    tmrRefresh->stop();
    tmrWindow->stop();
    view->setUpdatesEnabled(false);
    struct Release {
        TfrmPY_MZPYXT *f;
        QTableView *v;
        ~Release()
        {
            v->setUpdatesEnabled(true);
            f->tmrRefresh->start();
            f->tmrWindow->start();
        }
    } release{this, view};

    const oradb::ResultSet rows = query->data();  // the walk reads a copy: steps do not move it
    auto field = [&rows](int r, const char *name) {
        const int c = rows.columnIndex(QString::fromLatin1(name));
        return c < 0 ? QString() : oradb::valueText(rows.rows[r][c]);
    };
    // Trimming makes "12 " and "12" the same queue number. A group matching no row commits an
    // empty transaction and returns true.
    QVector<int> group;
    for (int r = 0; r < rows.rows.size(); ++r)
        if (field(r, "FYDLXH").trimmed() == queueNumber.trimmed() && field(r, "FYCKBH").trimmed() == window.trimmed()
            && field(r, "PHRQ00").trimmed() == queueDate.trimmed())
            group << r;

    // Every checker of the group is asked for before the first step: no
    // dialog may wait for the pharmacist while the steps hold the write lock.
    const QString rule = GetSysParam(QStringLiteral("MZPY_PYHDRYXZ"), QStringLiteral("N|N|Y"));
    const bool dialogPerGroup = SplitChar(rule, QLatin1Char('|'), 3) == QLatin1String("N");
    const bool dispensing = code == QLatin1String("2") || code == QLatin1String("6");
    bool groupDialogShown = false;
    QStringList checkers;
    for (int r : group) {
        if (dispensing) {
            const QString serial = field(r, "CFLSH0");
            const QString name = field(r, "BRXM00");
            auto materialAndDialog = [&](const QString &piece, bool dispenserCase) {
                // A prescription without a material class has none of the listed ones.
                const QString materials = piece.section(QLatin1Char(','), 1);
                const QString material = field(r, "YPCZFL");
                // With a piece "Y,01,02", a row of class "03", or of no class, gets an empty
                // checker. A row of class "02" goes on to the decoction shortcut or the dialog.
                if (!materials.isEmpty() && (material.isEmpty() || !materials.contains(material))) {
                    checker.clear();
                } else if (dispenserCase && oneClickDecoction) {
                    checker = field(r, "PFR000");
                } else if (!dialogPerGroup) {
                    checker = TfrmMZPY_HDRYSelect::Execute(Session().departmentId,
                                                           queueNumber + QStringLiteral(" ") + name + QStringLiteral(" ")
                                                               + serial,
                                                           queueNumber, window, queueDate);
                } else if (!groupDialogShown) {
                    checker = TfrmMZPY_HDRYSelect::Execute(Session().departmentId,
                                                           queueNumber + QStringLiteral(" ") + name + QStringLiteral(" "),
                                                           queueNumber, window, queueDate);
                    groupDialogShown = true;
                }
            };
            // In kind "1", without "Y" the combo's checker is required. An empty one stops the
            // walk here, before any step or transaction.
            if (pharmacyKind == QLatin1String("1")) {
                const QString piece = SplitChar(rule, QLatin1Char('|'), 1);
                if (piece.section(QLatin1Char(','), 0, 0) == QLatin1String("Y")) {
                    materialAndDialog(piece, true);
                } else if (checker.isEmpty()) {
                    ShowWarning(S("请指定审核人"));
                    if (cmbSH->isEnabled())
                        cmbSH->setFocus();
                    return false;
                }
            } else if (pharmacyKind == QLatin1String("2")) {
                // In kind "2", without "Y" the operator checks his own dispensing; other pharmacy
                // kinds keep the combo's checker.
                const QString piece = SplitChar(rule, QLatin1Char('|'), 2);
                if (piece.section(QLatin1Char(','), 0, 0) != QLatin1String("Y"))
                    checker = QString::number(Session().operatorId);
                else
                    materialAndDialog(piece, false);
            }
        }
        // checkers[i] belongs to group[i]; the step loop relies on that order.
        checkers << checker;
    }

    // The steps, in one transaction. Whatever ends the walk before its commit
    // (a refusal, an error, a silent abort from a lookup) undoes its steps:
    // a group is never left half moved, nor the lock held.
    struct RollbackUnlessCommitted {
        bool committed = false;
        ~RollbackUnlessCommitted()
        {
            if (!committed)
                rollbackQuietly();
        }
    } scope;
    AfterCommit after;
    bool noticeShown = false;
    for (int i = 0; i < group.size(); ++i) {
        const int r = group[i];
        const QString serial = field(r, "CFLSH0");
        const QString name = field(r, "BRXM00");
        // For code "2", a herbal prescription (YPDLBH "2") gets a herbal label unless the chosen
        // flag is "0" or no label printer is configured. Other prescriptions get a medication
        // label only when MZPY_PYCFDYFYBQ is "M". Both labels print after the commit.
        if (code == QLatin1String("2")) {
            const QString labels = GetSysParam(QStringLiteral("MZPY_YPYXCYDYCS"), QStringLiteral("1,1,1|1,1,1|1,1,0"));
            const QString herbalLabel = SplitChar(SplitChar(labels, QLatin1Char('|'), 3), QLatin1Char(','), 2);
            if (field(r, "YPDLBH") == QLatin1String("2")) {
                if (herbalLabel != QLatin1String("0") && !Config().Print_CFBQ.isEmpty())
                    after.add(S("草药标签"), [serial] { wsif::PrintReport(3, serial); });
            } else if (GetSysParam(QStringLiteral("MZPY_PYCFDYFYBQ"), QStringLiteral("Y")) == QLatin1String("M")) {
                after.add(S("服药标签"), [serial] { wsif::PrintReport(2, serial); });
            }
        }
        // A row without DYRQ00 first takes step "1" with the same checker, then the requested
        // step.
        if (field(r, "DYRQ00").isEmpty()
            && !ProcedureStep(QStringLiteral("1"), serial, QStringLiteral("0"), checkers[i], after))
            return false;
        if (!ProcedureStep(code, serial, QStringLiteral("0"), checkers[i], after))
            return false;
        // At most one unissued notice per walk: the first patient with a notice gets the voice
        // prompt and the warning, both queued until after the commit.
        if ((dispensing || code == QLatin1String("4")) && !noticeShown) {
            const QString notice = wsif::UnissuedNotice(field(r, "BRID00"));
            if (!notice.isEmpty()) {
                noticeShown = true;
                const bool voice = chkYY->isChecked();
                after.add(S("语音"), [voice] { wsif::Speak(S("请发药"), voice); });
                after.add(S("未发药提示"), [queueNumber, name, notice] {
                    ShowWarning(queueNumber + S("号 ") + name + QStringLiteral("\r") + notice);
                });
            }
        }
    }
    try {
        Db().execute(QStringLiteral("commit"));
    } catch (const oradb::DbError &e) {
        // The queued actions never run after a failed commit.
        rollbackQuietly();
        ShowInfo(S("提示：") + e.message());
        return false;
    }
    // The flag is set before the actions run, so the scope's destructor does not roll back the
    // committed walk.
    scope.committed = true;
    after.run();
    return true;
}

}  // namespace mzpy
