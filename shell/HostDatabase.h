// The host's connection to the hospital database: a file (the embedded
// engine) or the hospital's server (a "postgresql://..." URI).
#pragma once

#include "HisDatabase.h"

#include <QString>
#include <QStringList>
#include <memory>

struct sqlite3;
struct pg_conn;

namespace shell {

struct HostDatabase {
    sqlite3 *db = nullptr;   // the file's connection (null on the server or when none could be opened)
    pg_conn *server = nullptr;                    // the server connection
    std::shared_ptr<HisServerDatabase> record;    // what the module receives for it; lives with it
    bool created = false;    // the file was missing and has been created
    QStringList notes;       // what happened, for the host's log pane
    QString error;           // why there is no connection

    // The handle the module and the host's own code receive: the sqlite3*
    // or the server record; null when there is no connection.
    void *handle() const { return db ? static_cast<void *>(db) : record ? static_cast<void *>(record.get()) : nullptr; }
};

// Opens the database file for the host.
// - A missing file is created with the hospital schema and seeded with the
//   demo hospital where the database library offers it.
// - An existing file is opened only when it already is a hospital database
//   (it carries the schema register); any other file, or one that is not a
//   database at all, is left untouched and reported.
// A server URI opens the server database: one without any tables gets the
// hospital schema and the demo hospital (as a missing file does), one with
// the hospital schema is brought up to date, any other is refused.
// The connection is registered as a session of the host program on the
// given terminal (machine name).
HostDatabase openHostDatabase(const QString &path, const QString &terminal = QString());

void closeHostDatabase(HostDatabase &database);

// A freshly seeded demo hospital comes with a workstation configured for it:
// when the host folder has no Login.ini (any letter case), one is written
// whose [MZPY] section names the first dispensing and the first issuing
// window of the department. Returns a note for the log pane, empty when
// nothing was written.
QString writeDemoLoginIni(const HostDatabase &database, int departmentId, const QString &hostDir);

}  // namespace shell
