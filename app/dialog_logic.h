// The main dialog's behaviour, apart from any window system: its states, its
// three commands and its handlers of the worker's four notifications. The
// Win32 dialog (app/win32) and the terminal front end (app/terminal) draw it.
#pragma once

#include <functional>

#include "update/notify.h"
#include "platform/strings.h"
#include "platform/text.h"

namespace netup {

enum class DialogState { Idle, Running, Closing };

// How the dialog ended, for front ends whose exit code tells it.
enum class DialogOutcome { None, Completed, Failed, Exited };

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
  // `startWorker` starts the update run on a detached thread; false when no
  // thread could be started.
  MainDialogLogic(IDialogView& view, const IStringTable& strings, std::function<bool()> startWorker)
      : view_(view), strings_(strings), startWorker_(std::move(startWorker)) {}

  void OnStart();
  void OnExit();
  void OnAbout();
  void OnUpdateStatus(unsigned stringId, const char16_t* arg);
  void OnUpdateError(unsigned stringId, const char16_t* arg);
  void OnUpdateProgress(unsigned thousandths);
  void OnUpdateDone();

  DialogState state() const { return state_; }
  DialogOutcome outcome() const { return outcome_; }

  // The text of a notification: the string, with `arg` for its "%s" when
  // `arg` is not null.
  Text MessageText(unsigned stringId, const char16_t* arg) const;

 private:
  void Close(DialogOutcome outcome, const Text& text);

  IDialogView& view_;
  const IStringTable& strings_;
  std::function<bool()> startWorker_;
  DialogState state_ = DialogState::Idle;
  DialogOutcome outcome_ = DialogOutcome::None;
};

}  // namespace netup
