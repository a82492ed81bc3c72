// Spoken announcements at the window through the speech program "Speak.exe"
// (Speak in the host folder): the text goes to MZPYInPutFile.txt, the
// program writes MZPYOutPutFile.txt when it has spoken. Both files live in
// the host folder and the program runs there, whatever the process's
// working folder is.
#pragma once

#include <QString>

namespace mzpy {

// Speaks the text and waits until the program has answered, at most
// Login.ini [MZPY] JK_TIMEOUT. Never prompts: a missing program, a file that
// cannot be written or removed, a program that hangs, ends without answering
// or answers garbage each write one line to the interface log "语音播报".
// An outside call: never with a write transaction open.
void Announce(const QString &text);

// Digits as they are read out at the window: "零一二三四伍六七八九", any
// other character a blank ("105" is 一零伍).
QString SpokenDigits(const QString &text);

}  // namespace mzpy
