// Unattended runs of the shell (--prompts FILE): every prompt of the module
// is appended to FILE, one UTF-8 line each, and answered as its box would be
// by pressing Enter (the default button; input boxes are cancelled) instead
// of being shown.
//
// Answering prompts unseen is the demo shell's business, never the module's:
// on a pharmacy computer every question, destructive ones included, would be
// answered without anybody reading it. The shell hands its answerer to the
// loaded module through the module's prompt service (mzpy::setPromptService),
// which it looks up in the library by symbol as it does the two exports; the
// shell links nothing of the module.
#pragma once

#include <QString>

namespace shell {

class ModuleHost;

// Installs the answerer writing to path into the loaded module. False with a
// message when the library does not offer the module's prompt service.
bool installPromptFile(ModuleHost &module, const QString &path, QString *error);

// Gives the module its own dialogs back (before the shell's answerer goes).
void removePromptFile(ModuleHost &module);

}  // namespace shell
