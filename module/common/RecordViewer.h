// A patient's records kept by other hospital systems, shown by the host's
// browser page, the host's embedded browser function or the operating
// system's default handler, as the system parameter YJ_Medicalinfo says.
// The module shows none of these pages itself.
#pragma once

#include <QString>

namespace mzpy {

// "<KEY>value</KEY>": one element of the parameter texts the host and the
// platform gateway read. The value is written as it is, without escaping:
// the readers on the other side cut the text at the closing tag.
QString TagElement(const QString &key, const QString &value);

// Asks the host to show the address in its browser page (dropped without a
// host main window).
void OpenBrowserPage(const QString &address, const QString &caption);
// Asks the host to open its embedded browser function on the address,
// closing one opened before.
void OpenEmbeddedBrowser(const QString &address, const QString &caption);
// Hands the address to the operating system's default handler; false (after
// the hint "查看病历有误") when it refuses.
bool OpenWithSystem(const QString &address);

// The patient's record as YJ_Medicalinfo configures it. flag: "0" from the
// workstation for the outpatient clinical record of dictionary kind 2, else
// empty.
void ViewMedicalRecord(const QString &flag, qint64 patientId);

// The sign-on token of LocalSet.ini ([LocalConfig] TDYSSO_TOKEN), "0" when
// neither the file nor the key is there.
QString SignOnToken();

}  // namespace mzpy
