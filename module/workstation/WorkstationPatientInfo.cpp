/*
 * Supplies patient information to the workstation: allergy history and vital signs for the info
 * boxes, the clinical-record viewer, rational-drug findings, and reminders about a patient's other
 * prescriptions. Queries go either through TQuery and DbOpen, which show their own prompt and
 * throw SilentAbort, or through Db().select, whose DbError is logged. The single lookups catch
 * these and return empty text, and PendingReminders skips only the patient whose reminder query
 * failed, so the calling command goes on. ShowInBox puts a one-line copy of up to 200 characters
 * in a box and keeps the full text in its tooltip, which the filter from ShowFullTextOnDoubleClick
 * shows on double click.
 */
#include "WorkstationPatientInfo.h"

#include "WorkstationInterfaces.h"
#include "WorkstationSql.h"
#include "common/Log.h"
#include "common/Prompts.h"
#include "common/RecordViewer.h"
#include "common/Session.h"
#include "common/TextHelpers.h"
#include "host/HostMessages.h"
#include "host/uDLLDM.h"

#include <QEvent>
#include <QLineEdit>

namespace mzpy {
namespace wsif {

using ws::S;

namespace {

// The first column of each row of a statement with bound values; a failing
// statement shows DbOpen's prompt and ends in SilentAbort.
QStringList firstColumn(const QString &sql, const oradb::Params &params)
{
    // The query has no Qt parent and lives only until the function returns.
    TQuery q(nullptr, QStringLiteral("qryPatientInfo"));
    q.params = params;
    DLLDM()->DbOpen(&q, sql);
    QStringList out;
    for (int r = 0; r < q.recordCount(); ++r) {
        q.setRecNo(r);
        out << oradb::valueText(q.valueAt(r, 0));
    }
    return out;
}

// Double click on a box shows its whole text.
class FullTextFilter : public QObject {
public:
    using QObject::QObject;
    // Consumes only double clicks on a QLineEdit, showing its tooltip, which ShowInBox fills with
    // the untrimmed text. Every other event passes on.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick) {
            if (auto *box = qobject_cast<QLineEdit *>(watched)) {
                const QString text = box->toolTip();
                RunGuarded([text] { ShowInfo(text); }, QStringLiteral("ShowFullText"));
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// MZPY_YFMZBRGMSQZ "1" takes the text from GetAllergyText by numeric patient id. Any other value
// takes the first non-blank GMS000 of the registration's outpatient record.
QString AllergyHistory(const QString &patientId, const QString &registrationNo)
{
    const QString setting = GetSysParam(QStringLiteral("MZPY_YFMZBRGMSQZ"), QStringLiteral("0"));
    QString text;
    try {
        if (setting == QLatin1String("1")) {
            text = GetAllergyText(patientId.toLongLong(), QString());
        } else {
            for (const QString &t : firstColumn(QStringLiteral(" select GMS000 from ys_mzblws where  GHH000 = :GHH000"),
                                                {{QStringLiteral("GHH000"), registrationNo}}))
                if (!t.trimmed().isEmpty()) {
                    text = t;
                    break;
                }
        }
    } catch (const SilentAbort &) {
        // The return comes before the "2" substitution below, so a failed query leaves the box
        // empty even then.
        return QString();  // the query's prompt was shown
    }
    // With setting "2", a blank or "-" history becomes 无过敏史; other settings keep it as found.
    if (setting == QLatin1String("2") && (text.trimmed().isEmpty() || text.trimmed() == QLatin1String("-")))
        text = S("无过敏史");
    return text;
}

QString VitalSigns(const QString &serial)
{
    try {
        const QStringList rows = firstColumn(QStringLiteral(" select SF_PY_GETMZBRTZXX(:CFLSH0) BRTZXX from dual"),
                                             {{QStringLiteral("CFLSH0"), serial}});
        // value(0) gives "" when the function returned no row.
        return rows.value(0);
    } catch (const SilentAbort &) {
        return QString();
    }
}

void ShowInBox(QLineEdit *box, const QString &text)
{
    QString line = text;
    // CRLF is replaced first so a pair becomes one space, not two: "a\r\nb" gives "a b". Lone CR
    // and LF also become spaces.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    box->setText(line.left(200));
    // The cursor goes to 0 so the start of a long text is visible.
    box->setCursorPosition(0);
    box->setToolTip(text);
}

void ShowFullTextOnDoubleClick(QLineEdit *box)
{
    // The filter's parent is the box, so it is deleted with the box.
    box->installEventFilter(new FullTextFilter(box));
}

// Does nothing for a blank id. Otherwise the first matching rule decides: MZDZBL_CJ "2" opens
// ViewMedicalRecord with "0". Next, field 2 of YJ_Medicalinfo being "4" opens it with an empty
// kind. Next, an address SQSF_ZLJLDZ of "N" gives a prompt. Finally, field 2 of YF_ZYBYSFSXZLJL
// being "1" opens the browser page with patient, staff and department; any other value opens
// address plus id with the system handler.
void ClinicalRecord(const QString &patientId)
{
    if (patientId.trimmed().isEmpty())
        return;
    const qint64 id = patientId.toLongLong();
    const QString kind =
        GetDictName(S("电子病历与电子申请单配置"), QStringLiteral("MZDZBL_CJ"), QStringLiteral("0")).trimmed();
    if (kind == QLatin1String("2")) {
        ViewMedicalRecord(QStringLiteral("0"), id);
        return;
    }
    const QString address = GetSysParam(QStringLiteral("SQSF_ZLJLDZ"), QStringLiteral("N"));
    const QString mode = SplitField(GetSysParam(QStringLiteral("YJ_Medicalinfo"), QStringLiteral("N|0")),
                                    QStringLiteral("|"), 2);
    if (address == QLatin1String("N") && mode != QLatin1String("4")) {
        ShowInfo(S("诊疗记录信息未配置正确"));
        return;
    }
    if (mode == QLatin1String("4")) {
        ViewMedicalRecord(QString(), id);
        return;
    }
    const QString ids = QString::number(id);
    if (SplitField(GetSysParam(QStringLiteral("YF_ZYBYSFSXZLJL"), QStringLiteral("Y,0")), QStringLiteral(","), 2)
        != QLatin1String("1")) {
        OpenWithSystem(address + ids);
        return;
    }
    OpenBrowserPage(address + QStringLiteral("?patient_index_id=") + ids
                        + QStringLiteral("&patient_index_type=id&staff=") + Session().operatorCardNo
                        + QStringLiteral("&dept=") + QString::number(Session().departmentId)
                        + QStringLiteral("&sys=his"),
                    QString());
}

void DrugUseFinding(const QString &serial, const QString &finding)
{
    // An empty finding shows nothing.
    if (finding.isEmpty())
        return;
    ShowInfo(S("处方【") + serial + S("】,合理用药错误信息【") + finding + S("】"));
}

QString UnissuedNotice(const QString &patientId)
{
    if (GetSysParam(QStringLiteral("MZPY_PYQRTSYJZWFYCF"), QStringLiteral("1")) != QLatin1String("1"))
        return QString();
    // Without the data module there is no notice.
    if (!DLLDM())
        return QString();
    QString text;
    // Counts, per pharmacy name, the patient's charged prescriptions (CFZT00 '1') with a positive
    // amount. They must have no issue date (fyrq00 null or 20991231), be charged since yesterday,
    // and have no negative same-day prescription pointing back through BCCFH0. Two pharmacies give
    // "P:2张处方,Q:1张处方," and then the closing sentence.
    try {
        const oradb::ResultSet rs = Db().select(
            QStringLiteral("select b.bmmc00,count(1) SL0000 from yf_mzcf00 a,bm_bmbm00 b where a.yfbmbh=b.bmbh00 and "
                           "a.BRID00=:BRID00 and a.CFZT00='1' and nvl(fyrq00,'20991231')='20991231'  and a.jzrq00 >= "
                           "to_char(sysdate-1,'YYYYMMDD') and a.CFZJE0>0 and not exists (select 1 from yf_mzcf00 where "
                           "brid00=a.brid00 and jzrq00=a.jzrq00 and BCCFH0=a.cflsh0 and cfzje0<0) group by b.bmmc00"),
            {{QStringLiteral("BRID00"), patientId}});
        for (const auto &row : rs.rows)
            text += oradb::valueText(row.value(0)) + QStringLiteral(":") + oradb::valueText(row.value(1))
                  + S("张处方,");
    } catch (const oradb::DbError &e) {
        WriteLog(S("未发药处方提示查询失败:") + e.message());
        return QString();
    }
    if (!text.isEmpty())
        text += S(" 已记账未发药！请手工补发药！");
    return text;
}

// Part 1 depends on when: "1" counts only today's queue rows in state '1', while any other value
// also counts state '2'. Each row gives "department:windows;" with the final ';' dropped. This
// department shows as 当前药房, and CFDGS0 '0' adds the narcotic marker. A failing query throws
// SilentAbort out of this function.
ReminderTexts ReminderTextsFor(const QString &mode, const QString &when, const QString &patientId)
{
    const QString d = QString::number(Session().departmentId);
    const bool afterIssue = when != QLatin1String("1");
    const oradb::Params p{{QStringLiteral("BRID00"), patientId}};
    ReminderTexts t;
    // 1. queue entries of today not issued yet
    {
        const QString x = afterIssue ? QStringLiteral("' and x.YFBMBH = C.YFBMBH and x.PHRQ00=to_char(SYSDATE,'YYYYMMDD') "
                                                      "and x.ZT0000 in ('1','2'))) CKMCHZ ")
                                     : QStringLiteral("' and x.YFBMBH = C.YFBMBH and x.PHRQ00=to_char(SYSDATE,'YYYYMMDD') "
                                                      "and  x.ZT0000 in ('1'))) CKMCHZ ");
        const QString y = afterIssue ? QStringLiteral(" and PHRQ00=to_char(SYSDATE,'YYYYMMDD') and ZT0000 in ('1','2') ")
                                     : QStringLiteral(" and PHRQ00=to_char(SYSDATE,'YYYYMMDD') and ZT0000='1' ");
        const QStringList lines{
            QStringLiteral("Select distinct Trim((select decode(b.BMBH00,") + d
                + S(",'当前药房',B.BMMC00)BMMC00 FROM BM_BMBM00 B WHERE B.BMBH00=C.YFBMBH))||decode(C.CFDGS0,'0','【麻精处方】','') WLYBM0 "),
            QStringLiteral(" ,(select to_char(wm_concat(CKMC00)) from bm_ckBM00 where CkBH00 in(select FYCKBH from YF_CFDL00 x "
                           "where BRID00=:BRID00") + x.mid(1),
            QStringLiteral(" from YF_CFDL00 C where BRID00=:BRID00") + y};
        TQuery q(nullptr, QStringLiteral("qryReminder"));
        q.params = p;
        DLLDM()->DbOpen(&q, lines.join(QLatin1Char('\n')));
        QString text;
        for (int r = 0; r < q.recordCount(); ++r) {
            q.setRecNo(r);
            text += q.text(QStringLiteral("WLYBM0")) + QLatin1Char(':') + q.text(QStringLiteral("CKMCHZ")) + QLatin1Char(';');
        }
        if (!text.isEmpty())
            t.notIssued = text.left(text.size() - 1) + S(" 还有处方未发药.");
    }
    // YF_CFFYYJZYGYSFXS "N" adds the charged-date limit. The day counts (defaults 30 and 2) are
    // pasted in, and SYSDATE-1/3-N reaches back N days and 8 hours before the date is taken. With
    // N=2, at 10:00 that gives two days back, while at 06:00 it gives three.
    const bool strictDays = GetSysParam(QStringLiteral("YF_CFFYYJZYGYSFXS"), QStringLiteral("Y")) == QLatin1String("N");
    const QString chargedDays = GetSysParam(QStringLiteral("YF_MZCFYJZBLTS"), QStringLiteral("30"));
    const QString enteredDays = GetSysParam(QStringLiteral("YF_MZCFBLTS"), QStringLiteral("2"));
    // 2. charged or entered prescriptions that never reached the queue here
    {
        QStringList lines{S("Select distinct Trim((select B.BMMC00 FROM BM_BMBM00 B WHERE B.BMBH00=C.YFBMBH))||decode(C.CFDGS0,'0','【麻精处方】','') WLYBM0 "),
                          QStringLiteral(" from YF_MZCF00 C"), QStringLiteral(" Where C.BRID00=:BRID00")};
        const QString notRefunded = QStringLiteral(
            " AND NOT EXISTS (SELECT 1 FROM YF_MZCF00 D WHERE C.CFLSH0=D.BCCFH0 AND BRID00=:BRID00 AND CFZT00='0'))");
        // Mode "3" after issue limits part 2 to prescriptions charged or entered today; otherwise
        // the day limits apply. Both keep only SFKSLY 'N' and leave out prescriptions already in
        // today's queue of this department.
        if (afterIssue && mode == QLatin1String("3")) {
            lines << QStringLiteral(" AND ((C.CFZT00 = '1'") << QStringLiteral(" AND C.JZRQ00=TO_CHAR(SYSDATE,'YYYYMMDD')")
                  << notRefunded << QStringLiteral(" OR (C.CFZT00 in ('0','4')")
                  << QStringLiteral(" AND C.SRRQ00=TO_CHAR(SYSDATE,'YYYYMMDD')") << QStringLiteral(" AND C.BCCFH0 IS NULL))");
        } else {
            lines << QStringLiteral(" AND ((C.CFZT00 = '1'");
            if (strictDays)
                lines << QStringLiteral(" AND C.JZRQ00>TO_CHAR(SYSDATE-1/3-") + chargedDays + QStringLiteral(",'YYYYMMDD')");
            lines << notRefunded << QStringLiteral(" OR (C.CFZT00 in ('0','4')")
                  << QStringLiteral(" AND C.SRRQ00>=TO_CHAR(SYSDATE-1/3-") + enteredDays + QStringLiteral(",'YYYYMMDD')")
                  << QStringLiteral(" AND C.BCCFH0 IS NULL))");
        }
        lines << QStringLiteral(" AND C.SFKSLY='N' ")
              << QStringLiteral(" AND not exists(select 1 from YF_CFDL00 D where D.CFLSH0=C.CFLSH0 and "
                                "D.PHRQ00=to_char(SYSDATE,'YYYYMMDD') and YFBMBH='")
                     + d + QStringLiteral("') ");
        QString text;
        for (const QString &name : firstColumn(lines.join(QLatin1Char('\n')), p))
            text += name + QLatin1Char(',');
        if (!text.isEmpty())
            t.notReceived = text.left(text.size() - 1) + S("还有处方未领，请提醒病人及时领药。");
    }
    // 3. circulation prescriptions not reviewed yet
    {
        // Part 3 counts circulation prescriptions (WGCFBZ '2') that have no YF_MZLZCF row with
        // CFZTBZ other than '0', which includes those with no such row at all.
        QStringList lines{QStringLiteral(" select count(1) TJSL00"), QStringLiteral(" from YF_MZCF00 C"),
                          QStringLiteral(" Where C.BRID00=:BRID00"), QStringLiteral(" AND ( ")};
        if (strictDays)
            lines << QStringLiteral("  C.JZRQ00>TO_CHAR(SYSDATE-1/3-") + chargedDays + QStringLiteral(",'YYYYMMDD') and");
        lines << QStringLiteral(" C.SRRQ00>=TO_CHAR(SYSDATE-1/3-") + enteredDays + QStringLiteral(",'YYYYMMDD')")
              << QStringLiteral(" AND C.BCCFH0 IS NULL)") << QStringLiteral(" AND C.SFKSLY='N' ")
              << QStringLiteral(" AND c.WGCFBZ = '2' and not exists (select 1 from YF_MZLZCF x where x.CFLSH0 = "
                                "c.CFLSH0 and x.CFZTBZ<> '0')");
        if (firstColumn(lines.join(QLatin1Char('\n')), p).value(0).toInt() > 0)
            t.circulation = S("还有流转处方未审核，请提醒病人及时到窗口审核");
    }
    return t;
}

void PendingReminders(const QString &when, const QVector<ReminderPatient> &patients)
{
    // MZPY_PYHTSWFYCF "1" is active only for when "1", and "2" or "3" only for when "2"; other
    // combinations show nothing.
    const QString mode = GetSysParam(QStringLiteral("MZPY_PYHTSWFYCF"), QStringLiteral("0"));
    const bool on = (when == QLatin1String("1") && mode == QLatin1String("1"))
                 || (when == QLatin1String("2") && (mode == QLatin1String("2") || mode == QLatin1String("3")));
    if (!on)
        return;
    for (const ReminderPatient &patient : patients) {
        ReminderTexts t;
        try {
            t = ReminderTextsFor(mode, when, patient.id);
        } catch (const SilentAbort &) {
            // the query's prompt was shown; the command goes on (refresh, queue call)
            continue;
        }
        // When part 1 or 2 has text, the prompt lists the parts separated by CR, with the
        // circulation text last. Otherwise the circulation text shows alone, if there is any.
        if (!t.notIssued.isEmpty() || !t.notReceived.isEmpty())
            ShowInfo(S("该病人[") + patient.name + S("]在:") + t.notIssued + QLatin1Char('\r') + t.notReceived
                     + QLatin1Char('\r') + t.circulation);
        else if (!t.circulation.isEmpty())
            ShowInfo(S("该病人[") + patient.name + QLatin1Char(']') + t.circulation);
    }
}

}  // namespace wsif
}  // namespace mzpy
