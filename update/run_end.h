// How a run ends: once, with one message, the first one reported. The end
// is typed, so that whoever shows it (the dialog, unattended use) knows
// from the end itself what it means and which exit code it has.
#pragma once

#include <atomic>

#include "platform/text.h"

namespace netup {

class INotifier;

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
  kOutOfDate,     // IDS_OUT_OF_DATE: the server no longer serves this updater's release
  kSignIn,        // IDS_SIGN_IN: the network answered in the server's place, asking for a sign-in
};

// Whether the run did what it was for: the update is complete, or every
// game file is the new version.
constexpr bool DidItsJob(RunEnd end) {
  return end == RunEnd::kCompleted || end == RunEnd::kCompletedWithDifferences || end == RunEnd::kAllNew;
}

// The run's one end, posted once (INotifier::PostEnd); a later report is
// dropped.
class EndReporter {
 public:
  explicit EndReporter(INotifier* notify) : notify_(notify) {}
  // `arg` is 0 or a string constant that lives as long as the program.
  void Report(unsigned stringId, const char16_t* arg = nullptr, RunEnd end = RunEnd::kFailed);
  // The same with an argument of the run's own (a proxy's address, the
  // check's table): the reporter keeps it for as long as the message may be
  // shown.
  void ReportWith(unsigned stringId, Text arg, RunEnd end);
  // "Update is complete!"; `end` says whether every file is the new version.
  void Complete(RunEnd end = RunEnd::kCompleted);
  // How the run ended; RunEnd::kNone while it has not.
  RunEnd reported() const { return end_.load(); }

 private:
  bool Take(RunEnd end);

  INotifier* notify_;
  std::atomic<RunEnd> end_{RunEnd::kNone};
  Text arg_;  // written once, by the report that ends the run, before it is posted
};

}  // namespace netup
