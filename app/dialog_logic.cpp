/*
 * Moves the main dialog from Idle through Running to Closing. OnStart launches the worker, whose
 * notifications come back through the OnUpdate handlers and end in OnRunEnd, which stores the end
 * that ExitCode later translates. The state has no lock, so these methods must be called on one
 * thread.
 */
#include "app/dialog_logic.h"

#include <algorithm>
#include <iterator>

#include "app/exit_codes.h"
#include "net/in_flight.h"
#include "platform/log.h"
#include "string_ids.h"

namespace netup {
namespace {

// Our own failure messages, which end with where the support log is.
bool NamesTheLog(unsigned stringId) {
  static constexpr unsigned kOurs[] = {NETUP_MESSAGES_NAMING_THE_LOG};  // marked so in res/strings.txt
  return std::find(std::begin(kOurs), std::end(kOurs), stringId) != std::end(kOurs);
}

}  // namespace

Text MainDialogLogic::MessageText(unsigned stringId, const char16_t* arg) const {
  Text pattern = strings_.Load(stringId);
  return arg ? FormatText(pattern, arg) : pattern;
}

void MainDialogLogic::OnStart() {
  // Enter reaches us even when the default button is disabled: one run per start.
  if (state_ != DialogState::Idle) return;
  view_.SetExitButtonText(strings_.Load(IDS_ABORT));
  view_.EnableStartButton(false);
  // Set before the worker starts: a failed start goes on to Closing inside OnRunEnd, and setting
  // Running after that would undo it.
  state_ = DialogState::Running;
  // Without a worker no end would ever be posted, and the dialog would stay in Running.
  if (!startWorker_()) OnRunEnd(RunEnd::kFailed, IDS_UPDATE_FAILED, nullptr);
}

void MainDialogLogic::OnExit() {
  if (state_ == DialogState::Running) {
    LogEvent("Aborted by the user");
    LogRequestInFlight();  // the process ends under it
  } else {
    LogEvent("Exit");
  }
  view_.EndDialog(kIdCancel);
}

void MainDialogLogic::OnAbout() { view_.ShowAboutBox(); }

void MainDialogLogic::OnUpdateStatus(unsigned stringId, const char16_t* arg) {
  view_.SetStatusText(MessageText(stringId, arg));
}

void MainDialogLogic::OnUpdateProgress(unsigned thousandths) { view_.SetProgressPos(thousandths); }

void MainDialogLogic::OnRunEnd(RunEnd end, unsigned stringId, const char16_t* arg) {
  Text text = MessageText(stringId, arg);
  const Text log = SupportLogPath();
  if ((NamesTheLog(stringId) || SupportLogElsewhere()) && !log.empty()) text += u"\n\nLog for support: " + log;
  if (DidItsJob(end)) view_.SetProgressPos(kProgressRange);
  LogEvent("Message: %s", Utf8FromText(text).c_str());
  // Set before the modal box: an OnStart or OnExit that arrives while it is up then neither starts
  // a second run nor logs an abort.
  state_ = DialogState::Closing;
  end_ = end;
  view_.ShowMessageBox(strings_.Load(IDS_MSG_CAPTION), text);
  view_.PostQuit();
}

// The qualifier is needed: the member of the same name hides the namespace's function.
int MainDialogLogic::ExitCode(bool stopped) const { return netup::ExitCode(EndOf(end_, stopped)); }

}  // namespace netup
