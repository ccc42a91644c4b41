// The main dialog's behaviour, apart from any window system: its states, its
// three commands, its handlers of the worker's notifications, and the exit
// code that the program ends with. The Win32 dialog (app/win32) and the
// terminal front end (app/terminal) draw it.
#pragma once

#include <functional>

#include "platform/strings.h"
#include "platform/text.h"
#include "update/notify.h"
#include "update/run_end.h"

namespace netup {

enum class DialogState { Idle, Running, Closing };

constexpr int kIdOk = 1;       // IDOK: Start
constexpr int kIdCancel = 2;   // IDCANCEL: Exit / Abort

// What the logic asks of a front end. Every call comes on the main thread.
class IDialogView {
 public:
  virtual ~IDialogView() = default;
  virtual void SetStatusText(const Text& text) = 0;
  // PBM_SETPOS: the control holds its position within 0..kProgressRange.
  virtual void SetProgressPos(unsigned pos) = 0;
  virtual void SetExitButtonText(const Text& text) = 0;
  virtual void EnableStartButton(bool enable) = 0;
  // A modal message box with one OK button and no icon; returns once dismissed.
  virtual void ShowMessageBox(const Text& caption, const Text& text) = 0;
  // The About box, modal; returns once dismissed.
  virtual void ShowAboutBox() = 0;
  virtual void EndDialog(int result) = 0;
  virtual void PostQuit() = 0;
};

class MainDialogLogic {
 public:
  // `startWorker` starts the run on a detached thread; false when no thread
  // could be started.
  MainDialogLogic(IDialogView& view, const IStringTable& strings, std::function<bool()> startWorker)
      : view_(view), strings_(strings), startWorker_(std::move(startWorker)) {}

  void OnStart();
  void OnExit();
  void OnAbout();
  void OnUpdateStatus(unsigned stringId, const char16_t* arg);
  void OnUpdateProgress(unsigned thousandths);
  // The run's end: the bar filled where the run did its job, then its
  // message box; the dialog closes after it.
  void OnRunEnd(RunEnd end, unsigned stringId, const char16_t* arg);

  DialogState state() const { return state_; }
  // How the run ended; RunEnd::kNone while no end came.
  RunEnd runEnd() const { return end_; }
  // The process's exit code (app/exit_codes.h): the run's end's, else that
  // of Exit, or of a signal when `stopped`.
  int ExitCode(bool stopped = false) const;

  // The text of a notification: the string, with `arg` for its "%s" when
  // `arg` is not null.
  Text MessageText(unsigned stringId, const char16_t* arg) const;

 private:
  IDialogView& view_;
  const IStringTable& strings_;
  std::function<bool()> startWorker_;
  DialogState state_ = DialogState::Idle;
  RunEnd end_ = RunEnd::kNone;
};

}  // namespace netup
