// Process-level services: the command line and the detached worker thread.
#pragma once

#include "platform/text.h"

namespace netup {

// The whole command line, program path included (GetCommandLineW on Windows;
// elsewhere the arguments joined with spaces, each quoted when it holds a
// space, as Windows would show them).
Text SystemCommandLine();

// Starts a detached thread (the runtime's _beginthread on Windows): nothing
// keeps a handle to it, and it ends when `entry` returns.
bool StartDetachedThread(void (*entry)(void*), void* arg);

}  // namespace netup
