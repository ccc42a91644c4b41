// Process-level services: the command line and the detached worker thread.
#pragma once

#include <vector>

#include "platform/text.h"

namespace netup {

// The whole command line, program path included (GetCommandLineW on Windows;
// elsewhere the arguments joined with spaces, each quoted when it holds a
// space, as Windows would show them).
Text SystemCommandLine();

// The program's arguments, its own path first, as the system splits them:
// CommandLineToArgvW on Windows, the kernel's argv elsewhere.
std::vector<Text> SystemArguments();

// The user's temporary folder (GetTempPathW; $TMPDIR or /tmp), without a
// trailing separator.
Text TemporaryFolder();

// `path` as a full path: relative to the current directory when it is not one.
Text AbsolutePath(const Text& path);

// Takes the machine's lock that keeps a second copy of the updater from
// racing the first on the same game (a named mutex on Windows, a lock file
// elsewhere), held until the process ends, however it ends. False when
// another copy holds it.
bool TakeInstanceLock();

// Ends the process now with `exitCode`, once standard output and error are
// flushed, and without running the program's destructors or exit handlers.
// The update worker may be anywhere in a step when the user ends the
// program: nothing it can touch may be torn down under it first. On POSIX
// this is _exit; on Windows ExitProcess, which stops every other thread
// before any library is told that the process is detaching.
[[noreturn]] void EndProcess(int exitCode);

// Starts a detached thread (the runtime's _beginthread on Windows): nothing
// keeps a handle to it, and it ends when `entry` returns.
bool StartDetachedThread(void (*entry)(void*), void* arg);

}  // namespace netup
