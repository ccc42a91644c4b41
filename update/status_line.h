// The dialog's status line as a step keeps it: the step's own text, and
// while a lost connection is tried again, which attempt follows; the step's
// text comes back once the body flows again.
#pragma once

namespace netup {

class INotifier;

class StatusLine {
 public:
  explicit StatusLine(INotifier* notify) : notify_(notify) {}
  // The step's status (WM_UPDATE_STATUS); `arg` is 0 or a string constant
  // that lives as long as the program.
  void Post(unsigned stringId, const char16_t* arg);
  // "Connection lost; trying again (2 of 5)...": attempt `attempt` of
  // `attempts` follows. Nothing for an attempt that cannot follow one.
  void Retrying(unsigned attempt, unsigned attempts);
  // A body flows: the step's own text again, if the retry text stands.
  void Flowing() {
    if (!retrying_) return;
    retrying_ = false;
    Post(statusId_, statusArg_);
  }

 private:
  INotifier* notify_;
  unsigned statusId_ = 0;
  const char16_t* statusArg_ = nullptr;
  bool retrying_ = false;
};

}  // namespace netup
