// Text at the report libraries' edges: the GBK parameter text, and the INI
// files they read (Login.ini in GBK, their own settings file in UTF-8 or GBK).
#pragma once

#include <QHash>
#include <QString>

namespace frpt {

QString fromGbk(const QByteArray &bytes);
// UTF-8 when the bytes are valid UTF-8, else GBK.
QString fromUtf8OrGbk(const QByteArray &bytes);

// The entry of that name in the folder, matched ignoring letter case; empty
// when there is none.
QString findNoCase(const QString &folder, const QString &name);

// The keys of one section of an INI file, lower-cased, with their values.
// Section and key names match ignoring letter case; an empty section name
// means the entries before the first section header and those of
// "[General]". Lines without "=" are skipped, so a malformed file reads as
// the entries it does have. A missing file reads as empty.
QHash<QString, QString> readIniSection(const QString &path, const QString &section);

// The host folder, with a trailing '/': MZPY_HOST_DIR when set, else the
// folder of the running executable (as the module finds it).
QString hostDir();

}  // namespace frpt
