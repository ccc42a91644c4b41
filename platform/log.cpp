#include "platform/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/files.h"
#include "platform/log_file.h"
#include "platform/system.h"
#include "platform/tool_paths.h"

namespace netup {
namespace {

// Process-wide and never destroyed: the worker may write to it until the
// process ends.
struct Log {
  std::mutex mutex;
  std::unique_ptr<ILogFile> file;
  Text path;
  bool joining = false;
  uint64_t written = 0;
  bool full = false;
};

Log& TheLog() {
  static Log* log = new Log;
  return *log;
}

// "C:\Temp\netupdate.log" -> "C:\Temp\netupdate.old.log"; without an
// extension, ".old" goes at the end.
Text OldSibling(const Text& path) {
  const size_t dot = path.rfind(u'.');
  if (dot == Text::npos || dot <= NameStart(path)) {
    return path + u".old";
  }
  return path.substr(0, dot) + u".old" + path.substr(dot);
}

std::string Timestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  const long ms = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm utc{};
  if (const std::tm* p = std::gmtime(&t)) utc = *p;  // under the log's lock: gmtime's buffer is ours alone
  char text[80];  // room for any int the compiler can imagine in each field
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
  return text;
}

}  // namespace

Text DefaultLogPath(const Text& folder) { return JoinPath(folder, u"netupdate.log"); }

bool OpenSupportLog(const Text& path, LogRole role, std::string* why) {
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  const Text full = AbsolutePath(path);
  std::string reason;
  log.file = role == LogRole::kRunning ? StartLogFile(full, OldSibling(full), &reason) : JoinLogFile(full);
  // A joining copy names no log: what it writes may not get in.
  log.path = log.file && role == LogRole::kRunning ? TextFromUtf8(DisplayPath(full)) : Text();  // as the system shows it
  log.joining = role == LogRole::kJoining;
  log.written = 0;
  log.full = false;
  if (why) *why = reason;
  return static_cast<bool>(log.file);
}

namespace {
std::atomic<bool> g_elsewhere{false};
}  // namespace

void SetSupportLogElsewhere(bool elsewhere) { g_elsewhere = elsewhere; }
bool SupportLogElsewhere() { return g_elsewhere; }

Text SupportLogPath() {
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  return log.path;
}

void LogLine(const std::string& line) {
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (!log.file || log.full) return;
  std::string event = line;
  while (!event.empty() && (event.back() == '\n' || event.back() == '\r')) event.pop_back();
  std::replace(event.begin(), event.end(), '\n', ' ');
  std::string text = Timestamp() + " " + PrintableText(event, false) + "\n";
  if (log.written + text.size() > kLogCapBytes) {
    text = Timestamp() + " (the log is full; what follows is not written)\n";
    log.full = true;
  }
  if (!log.file->Append(text)) {
    // A log that cannot be written is skipped, not fought for; a joining
    // copy's next line may find the file free.
    if (!log.joining) log.file.reset();
    return;
  }
  log.written += text.size();
}

}  // namespace netup
