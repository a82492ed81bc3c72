// INI files in GBK: Login.ini of the workstation, LocalSet.ini. The file is
// never created by these operations; section and key names match ignoring
// letter case, and so does the file name.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace mzpy {

// A missing file reads as empty; a file that exists but cannot be read (no
// permission, a folder of that name) gives the default and a line in the log.
QString ReadIniValue(const QString &path, const QString &section, const QString &key,
                     const QString &defaultValue);
void WriteIniValue(const QString &path, const QString &section, const QString &key,
                   const QString &value);
// Empty path: "login.ini" in the host executable folder.
QString ReadLoginIniValue(const QString &path, const QString &section, const QString &key,
                          const QString &defaultValue);
void WriteLoginIni(const QString &section, const QString &key, const QString &value);

// Several keys of one section written with one read of the file and one
// atomic replace, so a reader never sees half of a setting (a window pair, a
// printer set). The file is not created.
enum class IniWrite { Written, NoFile, Failed };
using IniValues = QList<QPair<QString, QString>>;
IniWrite WriteIniValues(const QString &path, const QString &section, const IniValues &values,
                        QString *error = nullptr);
IniWrite WriteLoginIniValues(const QString &section, const IniValues &values, QString *error = nullptr);
QString LoginIniPath();  // the existing Login.ini in any letter case, else hostDir()+"Login.ini"

}  // namespace mzpy
