// The worker's only way to reach whoever shows the run: its status line,
// its progress, and its one end. Posting never blocks and never fails
// visibly; after the dialog is gone a post is lost without effect. On
// Windows they travel as the dialog's four messages (WM_UPDATE_STATUS,
// WM_UPDATE_PROGRESS, and WM_UPDATE_DONE or WM_UPDATE_ERROR for the end).
#pragma once

#include "update/run_end.h"

namespace netup {

// What PostProgress counts in: the bar's whole length.
constexpr unsigned kProgressRange = 1000;

class INotifier {
 public:
  virtual ~INotifier() = default;
  // `arg` is 0 or a text that lives as long as the message may be shown.
  virtual void PostStatus(unsigned stringId, const char16_t* arg) = 0;
  // 0 to kProgressRange.
  virtual void PostProgress(unsigned thousandths) = 0;
  // How the run ended, with its message: posted once, last.
  virtual void PostEnd(RunEnd end, unsigned stringId, const char16_t* arg) = 0;
};

}  // namespace netup
