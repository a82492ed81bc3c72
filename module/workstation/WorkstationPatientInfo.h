// What the dispensing workstation shows and tells about the patient of the
// row at hand: the allergy history and the vital signs, the clinical record,
// the rational-drug-use finding of a line, the unissued-prescription notice
// and the reminders about the patient's other prescriptions.
#pragma once

#include <QString>
#include <QVector>

class QLineEdit;

namespace mzpy {
namespace wsif {

// Allergy history of a patient as MZPY_YFMZBRGMSQZ says ("1": the allergy
// record by patient id; otherwise the clinic record by registration number;
// "2": "-" or nothing reads "无过敏史"). A failing query shows its prompt and
// gives the text empty.
QString AllergyHistory(const QString &patientId, const QString &registrationNo);
// Vital signs of a prescription's patient (SF_PY_GETMZBRTZXX).
QString VitalSigns(const QString &serial);
// Shows the text in a one-line box: one line, at most 200 characters; the
// box's hint holds the whole text (a double click shows it, see
// ShowFullTextOnDoubleClick).
void ShowInBox(QLineEdit *box, const QString &text);
void ShowFullTextOnDoubleClick(QLineEdit *box);

// 诊疗记录 for the shown patient (nothing without one).
void ClinicalRecord(const QString &patientId);
// 查看合理用药审查结果 for a detail line.
void DrugUseFinding(const QString &serial, const QString &finding);

// The picked group of a reminder: its patient.
struct ReminderPatient {
    QString id, name;
};
// Pending-prescription reminders after dispensing ("1") or issuing ("2"),
// per MZPY_PYHTSWFYCF. A failing query shows its prompt and the command goes on.
void PendingReminders(const QString &when, const QVector<ReminderPatient> &patients);
// The three texts of one patient's reminder (for tests and the prompt).
struct ReminderTexts {
    QString notIssued, notReceived, circulation;
};
ReminderTexts ReminderTextsFor(const QString &mode, const QString &when, const QString &patientId);

}  // namespace wsif
}  // namespace mzpy
