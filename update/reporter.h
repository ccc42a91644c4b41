// How the run ends: with one message at most, the first one reported, or
// the completion.
#pragma once

#include <atomic>

#include "platform/text.h"

namespace netup {

class INotifier;

// How a run ended, for those who read it afterwards (unattended use).
enum class RunEnd {
  kNone,          // not yet
  kCompleted,     // "Update is complete!"
  kCompletedWithDifferences,  // the same, but a file it patched is not the new version
  kAllNew,        // the check or the repair: every game file is the new version
  kNotAllNew,     // the check: some differ or are missing; the repair: some could not be brought back
  kFailed,        // a step failed (its message, or IDS_UPDATE_FAILED)
  kUpToDate,      // IDS_UP_TO_DATE
  kNotFound,      // no game folder: IDS_NO_INSTALL_DIR from the locator
  kNotUpdatable,  // too new, a minimum install, damaged, or no game executable
  kNoServer,      // IDS_NO_SERVER, or a proxy in the way that refused
};

// How it ended is set before the notification is posted, so a front end
// that has the notification may read it.
class ErrorReporter {
 public:
  explicit ErrorReporter(INotifier* notify) : notify_(notify) {}
  // `arg` is 0 or a string constant that lives as long as the program.
  void Report(unsigned stringId, const char16_t* arg = nullptr, RunEnd end = RunEnd::kFailed);
  // The same with an argument of the run's own (a proxy's address): the
  // reporter keeps it for as long as the message may be shown.
  void ReportWith(unsigned stringId, Text arg, RunEnd end);
  // WM_UPDATE_DONE; `end` says whether every file is the new version.
  void Complete(RunEnd end = RunEnd::kCompleted);
  bool reported() const { return end_.load() != RunEnd::kNone; }
  RunEnd end() const { return end_.load(); }

 private:
  INotifier* notify_;
  std::atomic<RunEnd> end_{RunEnd::kNone};
  Text arg_;  // written once, by the report that ends the run, before it is posted
};

}  // namespace netup
