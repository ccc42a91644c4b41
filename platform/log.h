// The support log: what a support person needs to see of a run, one line an
// event with a timestamp, in one file (by default netupdate.log in the
// user's temporary folder), the previous run's kept beside it. Nothing in
// it is secret, and nothing secret may go in. It never stops or slows the
// run: a log that cannot be written is skipped.
#pragma once

#include <cstdio>
#include <string>

#include "platform/text.h"

namespace netup {

// Each log file stops growing at this size.
constexpr uint64_t kLogCapBytes = 1 << 20;

// "netupdate.log" in `folder` (FindTemporaryPlace's).
Text DefaultLogPath(const Text& folder);

// Who writes the log: the copy that runs the program, or one that ends at
// once because another runs (and must not disturb that one's log).
enum class LogRole { kRunning, kJoining };

// Starts the log at `path` (made absolute). The running copy keeps the log
// that stood there as its ".old" sibling ("netupdate.old.log") and starts a
// new one; a joining copy only adds to the file, and only while nobody else
// writes in it (platform/log_file.h). False, with the reason in `*why`, when
// it cannot be written; the run goes on without it.
bool OpenSupportLog(const Text& path, LogRole role, std::string* why = nullptr);

// The log's full path, or empty text when no log is being written (or the
// copy only joins another's).
Text SupportLogPath();

// The log is not where the player or support would look for it (the
// temporary folder could not be had): every final message names it then.
void SetSupportLogElsewhere(bool elsewhere);
bool SupportLogElsewhere();

// One line of the log: a timestamp is put before it, line breaks inside it
// become spaces, so that a message of several lines stays one event, and
// any other control character or stray byte is escaped (PrintableText).
void LogLine(const std::string& line);

// One line, printf-style.
template <typename... Args>
void LogEvent(const char* format, Args... args) {
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, format, args...);
  LogLine(buffer);
}
inline void LogEvent(const char* line) { LogLine(line); }

}  // namespace netup
