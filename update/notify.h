// The worker's only way to reach the dialog: four posted notifications.
// Posting never blocks and never fails visibly; after the dialog is gone a
// post is lost without effect.
#pragma once

namespace netup {

// What PostProgress counts in: the bar's whole length.
constexpr unsigned kProgressRange = 1000;

class INotifier {
 public:
  virtual ~INotifier() = default;
  // `arg` is 0 or a string constant that lives as long as the program.
  virtual void PostStatus(unsigned stringId, const char16_t* arg) = 0;   // WM_UPDATE_STATUS
  virtual void PostError(unsigned stringId, const char16_t* arg) = 0;    // WM_UPDATE_ERROR
  virtual void PostProgress(unsigned thousandths) = 0;                   // WM_UPDATE_PROGRESS: 0 to kProgressRange
  virtual void PostDone() = 0;                                           // WM_UPDATE_DONE
};

}  // namespace netup
