// Small pieces the workstation's files share: text literals, procedure
// outputs, and statements run as a unit with their error prompts.
#pragma once

#include "db/OraConnection.h"

#include <QString>
#include <QVariantMap>

class QTableView;

namespace mzpy {

class WsListModel;

namespace ws {

inline QString S(const char *utf8) { return QString::fromUtf8(utf8); }

// A procedure output by name (letter case ignored), as text.
QString outText(const QVariantMap &out, const char *name);

// Ends the open transaction, ignoring errors (the connection reports them
// on the next statement).
void rollbackQuietly(const char *statement = "Rollback");

// Runs one statement and "commit" as a unit. On an error: a rollback, then
// the statement's error prompt and the "提示" box, and false.
bool execCommitted(const QString &sql, const oradb::Params &params);

// Shows or hides the column of a field in a list.
void setFieldVisible(QTableView *view, WsListModel *model, const QString &field, bool visible);

// Keeps the message of the last procedure call for the screens that show it.
void keepProcMessage(const QString &message);

extern const char *const kStopWindowSql;

}  // namespace ws
}  // namespace mzpy
