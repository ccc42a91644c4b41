// Windows ending the session (shutdown, restart, logoff) for a program
// without a window: Windows asks only top-level windows, so a hidden one
// on a thread of its own answers for it.
#pragma once

#include <windows.h>

#include <string>

namespace netup {

// From now on Windows' question whether the session may end is answered
// "not now", with `reason` for Windows to show (ShutdownBlockReasonCreate);
// where it ends the session anyway, `onEnd` is called on the window's
// thread with what ends it (SessionEnding), and that thread then waits for
// the process to end: Windows would end it once the thread returns. False
// when no window could be made.
bool WatchSessionEnd(const std::wstring& reason, void (*onEnd)(const char* what));

// What ends the session, from the messages' lParam: "Windows ending the
// session (logoff)", or "(shutdown or restart)".
const char* SessionEnding(LPARAM lParam);

}  // namespace netup
