// The terminal front end's dialog: the main dialog's view, drawn on a
// screen or written as one line a change (the scripted form), and the loop
// that takes the queue's events in the order a window would take its
// messages. No terminal calls here: what it shows goes to `out`, and the
// events come from `next`, so that it runs in tests and under a fuzzer.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "app/dialog_logic.h"
#include "app/terminal/event_queue.h"
#include "res/dialog_texts.h"

namespace netup {

// A message box in the scripted form: "message: CAPTION: TEXT", line breaks
// as "\n" and the text made printable.
std::string ScriptedMessage(const Text& caption, const Text& text);

class TerminalDialog final : public IDialogView {
 public:
  TerminalDialog(std::function<TerminalEvent()> next, std::function<void(const std::string&)> out, bool scripted)
      : next_(std::move(next)), out_(std::move(out)), scripted_(scripted) {}

  void Attach(MainDialogLogic* logic) { logic_ = logic; }

  void SetStatusText(const Text& text) override;
  void SetProgressPos(unsigned pos) override;
  void SetExitButtonText(const Text& text) override;
  void EnableStartButton(bool enable) override;
  void ShowMessageBox(const Text& caption, const Text& text) override { RunBox(caption, text); }
  void ShowAboutBox() override;
  void EndDialog(int) override { ended_ = true; }
  void PostQuit() override { ended_ = true; }

  // The status line before Start, in place of the update's; before Run.
  void SetReadyText(const Text& text) { status_ = text; }
  // Runs the main loop until the dialog ends.
  void Run();

  bool ended() const { return ended_; }

  // The code of the run's end (app/exit_codes.h), else 2 when ended by exit,
  // or 8 when ended by a signal before the run's final message came.
  int ExitCode() const;

 private:
  template <typename Until>
  void Loop(Until until, bool inBox);
  bool TakeCommand(bool inBox);
  void Dispatch(const TerminalEvent& e);
  void RunBox(const Text& caption, const Text& text);
  void Line(const std::string& s) { out_(s + '\n'); }
  void Draw();

  std::function<TerminalEvent()> next_;
  std::function<void(const std::string&)> out_;
  bool scripted_;
  MainDialogLogic* logic_ = nullptr;
  std::deque<std::string> pending_;
  bool inputEnded_ = false;
  bool ended_ = false;
  bool inBox_ = false;
  bool boxDismissed_ = false;
  std::string stoppedBy_;  // the signal that ended the dialog
  Text status_ = u"" NETUP_TXT_STATUS_TEMPLATE;
  Text exitText_ = u"" NETUP_TXT_EXIT;
  Text boxCaption_, boxText_;
  unsigned progress_ = 0;
  bool startEnabled_ = true;
};

}  // namespace netup
