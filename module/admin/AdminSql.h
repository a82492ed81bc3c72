// Writes of the administration forms: each a unit that commits or leaves
// nothing behind, with the form's own failure text.
#pragma once

#include <QString>
#include <functional>

namespace mzpy {

enum class WriteResult { Ok, Failed, Conflict };

// Runs body (statements on the module connection) and commits. A database
// error rolls back, goes to the day log and shows failText with the
// database's message as detail. A statement that had to hit a row and hit
// none (mustHit) rolls back and shows that another computer changed the
// data. Prompts come after the rollback, never with the write lock held.
WriteResult WriteCommitted(const std::function<void()> &body, const QString &failText);

// Inside WriteCommitted: the rows a statement changed must not be none.
int mustHit(int rowsChanged);

}  // namespace mzpy
