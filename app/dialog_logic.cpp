#include "app/dialog_logic.h"

namespace netup {

Text MainDialogLogic::MessageText(unsigned stringId, const char16_t* arg) const {
  Text pattern = strings_.Load(stringId);
  return arg ? FormatText(pattern, arg) : pattern;
}

void MainDialogLogic::OnStart() {
  // Enter reaches us even when the default button is disabled: one run per start.
  if (state_ != DialogState::Idle) return;
  view_.SetExitButtonText(strings_.Load(IDS_ABORT));
  view_.EnableStartButton(false);
  state_ = DialogState::Running;
  if (!startWorker_()) OnUpdateError(IDS_UPDATE_FAILED, nullptr);
}

void MainDialogLogic::OnExit() {
  if (outcome_ == DialogOutcome::None) outcome_ = DialogOutcome::Exited;
  view_.EndDialog(kIdCancel);
}

void MainDialogLogic::OnAbout() { view_.ShowAboutBox(); }

void MainDialogLogic::OnUpdateStatus(unsigned stringId, const char16_t* arg) {
  view_.SetStatusText(MessageText(stringId, arg));
}

void MainDialogLogic::OnUpdateError(unsigned stringId, const char16_t* arg) {
  Close(DialogOutcome::Failed, MessageText(stringId, arg));
}

void MainDialogLogic::OnUpdateProgress(unsigned thousandths) { view_.SetProgressPos(thousandths); }

void MainDialogLogic::OnUpdateDone() {
  view_.SetProgressPos(kProgressRange);
  Close(DialogOutcome::Completed, strings_.Load(IDS_COMPLETE));
}

void MainDialogLogic::Close(DialogOutcome outcome, const Text& text) {
  state_ = DialogState::Closing;
  outcome_ = outcome;
  view_.ShowMessageBox(strings_.Load(IDS_MSG_CAPTION), text);
  view_.PostQuit();
}

}  // namespace netup
