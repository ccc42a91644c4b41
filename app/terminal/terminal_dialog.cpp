#include "app/terminal/terminal_dialog.h"

#include <cstdio>

#include "net/in_flight.h"
#include "platform/log.h"

namespace netup {
namespace {

constexpr char16_t kAboutText[] = u"" NETUP_TXT_ABOUT_TEXT;

// A text as the terminal may show it: the game folder's name, a path or a
// server's word may hold anything (PrintableText); our line breaks stay.
std::string Shown(const Text& text) { return PrintableText(Utf8FromText(text), true); }

// One line of the scripted form: line breaks as "\n".
std::string OneLine(const Text& text) {
  std::string s;
  for (char c : Shown(text)) {
    if (c == '\n') s += "\\n"; else s += c;
  }
  return s;
}

}  // namespace

std::string ScriptedMessage(const Text& caption, const Text& text) {
  return "message: " + OneLine(caption) + ": " + OneLine(text);
}

void TerminalDialog::SetStatusText(const Text& text) {
  status_ = text;
  if (scripted_) Line("status: " + OneLine(text)); else Draw();
}

void TerminalDialog::SetProgressPos(unsigned pos) {
  if (pos > kProgressRange) pos = kProgressRange;  // the bar holds its range
  if (pos == progress_) return;
  progress_ = pos;
  if (scripted_) Line("progress: " + std::to_string(pos)); else Draw();
}

void TerminalDialog::SetExitButtonText(const Text& text) {
  if (text == exitText_) return;
  exitText_ = text;
  if (scripted_) Line("button: " + OneLine(text)); else Draw();
}

void TerminalDialog::EnableStartButton(bool enable) {
  startEnabled_ = enable;
  if (!scripted_) Draw();
}

void TerminalDialog::ShowAboutBox() { RunBox(u"" NETUP_TXT_ABOUT_CAPTION, kAboutText); }

void TerminalDialog::Run() {
  if (scripted_) Line("status: " + OneLine(status_)); else Draw();
  Loop([this] { return ended_; }, /*inBox=*/false);
}

int TerminalDialog::ExitCode() const { return logic_->ExitCode(!stoppedBy_.empty()); }

// Nested loops stand for modal boxes, as a message box's own loop does on
// Windows: notifications keep coming, and each command is taken as soon as
// the state can take it. One that it cannot take yet waits without holding
// up the others, and no input can leave the program waiting for ever: at
// the end of input, whatever can no longer happen is given up.
template <typename Until>
void TerminalDialog::Loop(Until until, bool inBox) {
  while (!until()) {
    if (TakeCommand(inBox)) continue;
    if (inBox && inputEnded_) { boxDismissed_ = true; continue; }  // as a closed terminal would
    if (!inBox && inputEnded_ && logic_->state() == DialogState::Idle) {
      logic_->OnExit();  // nothing can start the run any more
      continue;
    }
    Dispatch(next_());
  }
}

// Takes the first pending command that the state can take now.
bool TerminalDialog::TakeCommand(bool inBox) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    std::string c = *it;
    // Keys mean what they mean on screen: Enter and Escape dismiss a box,
    // and outside one they press Start and Exit.
    if (c == "enter") c = inBox ? "ok" : "start";
    if (c == "escape") c = inBox ? "ok" : "exit";
    if (inBox) {
      // A modal box takes its OK, and Exit as the Escape key: nothing else.
      if (c != "ok" && c != "exit") continue;
      pending_.erase(it);
      boxDismissed_ = true;
      return true;
    }
    if (c == "ok") {
      if (logic_->state() != DialogState::Idle) continue;  // for the box the run will bring
      std::fprintf(stderr, "netupdate: \"ok\" dropped: no message box is open, and none will come\n");
      pending_.erase(it);
      return true;
    }
    pending_.erase(it);
    if (c == "start") logic_->OnStart();
    else if (c == "exit") logic_->OnExit();
    else if (c == "about") logic_->OnAbout();
    return true;
  }
  return false;
}

void TerminalDialog::Dispatch(const TerminalEvent& e) {
  switch (e.kind) {
    case TerminalEvent::Status: logic_->OnUpdateStatus(e.value, e.arg); break;
    case TerminalEvent::Progress: logic_->OnUpdateProgress(e.value); break;
    case TerminalEvent::End: logic_->OnRunEnd(e.end, e.value, e.arg); break;
    case TerminalEvent::Command: pending_.push_back(e.command); break;
    case TerminalEvent::InputEnd: inputEnded_ = true; break;
    case TerminalEvent::Stop:
      // As Abort: the dialog ends wherever it is, a box with it (the final
      // one as its Escape would), and the run is left where it stands.
      if (!stoppedBy_.empty()) break;
      stoppedBy_ = e.command;
      LogEvent("Stopped by %s", stoppedBy_.c_str());
      LogRequestInFlight();
      boxDismissed_ = ended_ = true;
      break;
  }
}

void TerminalDialog::RunBox(const Text& caption, const Text& text) {
  boxCaption_ = caption;
  boxText_ = text;
  inBox_ = true;
  if (scripted_) Line(ScriptedMessage(caption, text)); else Draw();
  boxDismissed_ = false;
  Loop([this] { return boxDismissed_ || ended_; }, /*inBox=*/true);
  inBox_ = false;
  if (!scripted_) Draw();
}

void TerminalDialog::Draw() {
  std::string out = "\x1b[H\x1b[2J";
  out += "+-- " NETUP_TXT_CAPTION " " + std::string(40, '-') + "+\r\n\r\n";
  out += "  " + OneLine(status_) + "\r\n\r\n";
  const unsigned width = 50;
  unsigned filled = progress_ * width / kProgressRange;
  out += "  [" + std::string(filled, '#') + std::string(width - filled, '.') + "] " +
         std::to_string(progress_ / 10) + "%\r\n\r\n";
  out += "  " NETUP_TXT_NOTE "\r\n\r\n";
  out += std::string("  ") + (startEnabled_ ? "[Enter] " NETUP_TXT_START "   " : "") + "[Esc/q] " +
         OneLine(exitText_) + "   [a] About\r\n";
  if (inBox_) {
    out += "\r\n  +-- " + OneLine(boxCaption_) + " ---\r\n";
    std::string lineOut = "  | ";
    for (char c : Shown(boxText_)) {
      if (c == '\n') { out += lineOut + "\r\n"; lineOut = "  | "; } else lineOut += c;
    }
    out += lineOut + "\r\n  |\r\n  |            [ " NETUP_TXT_OK " ]  (Enter)\r\n  +---\r\n";
  }
  out_(out);
}

}  // namespace netup
