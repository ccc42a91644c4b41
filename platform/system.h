// Process-level services: the command line and the detached worker thread.
#pragma once

#include <string>
#include <vector>

#include "platform/text.h"

namespace netup {

// The whole command line, program path included (GetCommandLineW on Windows;
// elsewhere the arguments joined with spaces, each quoted when it holds a
// space, as Windows would show them).
Text SystemCommandLine();

// The user's temporary folder (GetTempPathW; $TMPDIR or /tmp), without a
// trailing separator.
Text TemporaryFolder();

// Where the support log goes, and on Linux the lock file when the runtime
// folder will not do: the user's temporary folder. One that is missing (a
// cleaning tool deleted it, a RAM disk is not mounted yet) is made, its last
// component only, and only inside the user's profile (home folder); else
// the fallback: the user's local application data folder (Linux:
// $XDG_RUNTIME_DIR when it is the user's alone, else /tmp).
struct TemporaryPlace {
  Text folder;
  bool fallback = false;  // not the temporary folder: the final message names the log
  std::string note;       // what was missing and what was done, for the log; else empty
};
TemporaryPlace FindTemporaryPlace();

// `path` as a full path: relative to the current directory when it is not one.
Text AbsolutePath(const Text& path);

// The lock that keeps a second copy of the updater from racing the first on
// the same game: a named mutex on Windows; elsewhere a lock file of the
// user's own, in the user's runtime folder or else the temporary folder
// (one that another user made is never obeyed). Held until the process
// ends, however it ends.
struct InstanceLock {
  enum State { kTaken, kHeldByAnother, kNone } state = kNone;
  std::string where;    // the lock file, when one was taken (elsewhere empty)
  std::string problem;  // kNone: why no lock could be had
};
// `place`: FindTemporaryPlace's folder.
InstanceLock TakeInstanceLock(const Text& place);

// Opens the null device on standard input, output and error where the
// program was started without them, so that no file the program opens
// later takes their place (and gets what is written to standard output).
// Call it first of all. Nothing to do on Windows, whose handles are no
// small numbers.
void OpenMissingStandardStreams();

// The signals by which a user or the system asks the program to stop
// (SIGINT, SIGTERM, SIGHUP) are held back in every thread from here on,
// and taken by a thread of its own, which calls `onStop` with the signal's
// name, once; the program then ends the way it chooses (its Abort) instead
// of dying where it stands. Call it before any other thread is started, so
// that they all hold the signals back. Nothing on Windows, where the GUI
// program gets no console signals.
void WatchStopSignals(void (*onStop)(const char* name));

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
