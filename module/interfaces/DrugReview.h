// Rational drug use: a prescription reviewed by another party's system
// before it is dispensed. YF_SFSYDTCRMSXT picks the system:
//   "Y|1": the client library CRMS_UI.dll, called on the window's thread (it
//          shows windows of its own) with a base text (GBK) and a details
//          document (GB18030) built here;
//   "Y|2": the hlyy web service, to which the database's review content is
//          posted as a form field "xml=" (THlyyService).
// Both write their outcome to YF_MZCF00: the warning level TSYS00 (library)
// and the reviewer YYSFR0. Every outside call comes after the commit it
// follows or before the writes it leads to, never inside a transaction.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace mzpy {

// ---- mode "1": CRMS_UI.dll, function CRMS_UI(type, base, details, &out)
// Call types: 1 log-on, 2 log-off, 5 drug instructions, 6 review.

// One library call, for every type. A library absent from the host folder
// gives -1 without a message; one the loader refuses ends the user's action
// through ShowErrorAbort "不能加载CRMS_UI.dll，请拷贝该文件到应用程序目录下！";
// a missing export or an error raised by the call reaches the caller as
// std::runtime_error. Before the first call of a type other than 2 the
// module logs on (type 1 with the same base text); the logged-on flag
// (ModuleState::drugReviewStarted) is set only once a log-on call really
// reached the library.
int CrmsUiCall(int type, const QString &base, const QByteArray &details);

// Type 6 for a prescription: the warning level.
int ReviewPrescription(const QString &patientId, const QString &serial);
// Type 5: the library shows the drug's instructions.
int ShowDrugInstructions(const QString &drugCode, const QString &drugName);
// Type 2 with the default base text; clears the logged-on flag. Used while
// the module closes: it never throws, a failure is shown or logged.
int LogOff();

// The texts (the tests read them as the library receives them).
QString ReviewBaseText(const QString &serial);
QByteArray ReviewDetailsText(const QString &serial);  // GB18030
// The default base text; logOff leaves the doctor title empty.
QString DefaultBaseText(bool logOff);
// yyyymmdd -> yyyy-mm-dd; a value with "-", or not eight digits, as it is.
QString DashedDate(const QString &value);

// ---- mode "2": the hlyy web service

struct HlyyOutcome {
    bool ok = false;   // an answer was read
    QString problems;  // the problem text ("" when the check found nothing)
    QString error;     // why there is no answer
};

class THlyyService {
public:
    // serial number, outpatient/inpatient flag "0", mode name "sqgydll",
    // hospital id, "0"
    explicit THlyyService(const QStringList &params);
    // Builds the content with SF_SQSF_HLYY_ESB_Content, logs "xml=" + the
    // form-encoded content, posts it to ZYJP_HLYYSTRSERVERIP (bounded by
    // JK_TIMEOUT on a worker thread) and reads the answer.
    HlyyOutcome Review();

private:
    QStringList m_params;
};

// The problem text of an answer; *readable false when the answer is no tag
// text holding `recipe_id` or `infos`.
QString HlyyProblemText(const QString &answer, bool *readable);

// ---- the workstation's "审方(&S)" for the current row of a list
// mode: the second piece of YF_SFSYDTCRMSXT. Writes TSYS00 (mode "1") and
// YYSFR0, each committed; a failed mode "2" check is prompted as
// "合理用药检查失败:" + reason and writes nothing.
void ReviewPrescriptionCommand(const QString &mode, const QString &patientId, const QString &serial,
                               const QString &entryDate);

}  // namespace mzpy
