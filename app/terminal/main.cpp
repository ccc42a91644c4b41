// The Linux front end: the main dialog drawn in a terminal, or, when standard
// input is not a terminal, driven by one command a line (start, exit, about,
// ok) and reporting every change as one line on standard output.
//
// Sections: the view (scripted and drawn), the input reader, the loop, main.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/dialog_logic.h"
#include "app/exit_codes.h"
#include "app/silent.h"
#include "app/startup.h"
#include "app/system_ports.h"
#include "app/terminal/event_queue.h"
#include "app/worker.h"
#include "platform/system.h"
#include "res/dialog_texts.h"

namespace netup {
namespace {

constexpr char16_t kAboutText[] = u"" NETUP_TXT_ABOUT_TEXT;

std::string OneLine(const Text& text) {
  std::string s;
  for (char c : Utf8FromText(text)) {
    if (c == '\n') s += "\\n"; else s += c;
  }
  return s;
}

// ---- The view -------------------------------------------------------------

class TerminalView final : public IDialogView {
 public:
  TerminalView(EventQueue& queue, bool scripted, int screen) : queue_(queue), scripted_(scripted), screen_(screen) {}

  void Attach(MainDialogLogic* logic) { logic_ = logic; }

  void SetStatusText(const Text& text) override {
    status_ = text;
    if (scripted_) Line("status: " + OneLine(text)); else Draw();
  }
  void SetProgressPos(unsigned pos) override {
    if (pos > kProgressRange) pos = kProgressRange;  // the bar holds its range
    if (pos == progress_) return;
    progress_ = pos;
    if (scripted_) Line("progress: " + std::to_string(pos)); else Draw();
  }
  void SetExitButtonText(const Text& text) override {
    if (text == exitText_) return;
    exitText_ = text;
    if (scripted_) Line("button: " + Utf8FromText(text)); else Draw();
  }
  void EnableStartButton(bool enable) override { startEnabled_ = enable; if (!scripted_) Draw(); }
  void ShowMessageBox(const Text& caption, const Text& text) override { RunBox(caption, text); }
  void ShowAboutBox() override { RunBox(u"" NETUP_TXT_ABOUT_CAPTION, kAboutText); }
  void EndDialog(int result) override { ended_ = true; }
  void PostQuit() override { ended_ = true; }

  bool ended() const { return ended_; }
  bool inputEnded() const { return inputEnded_; }

  // Runs the main loop until the dialog ends.
  void Run() {
    if (scripted_) Line("status: " + OneLine(status_)); else Draw();
    Loop([this] { return ended_; }, /*inBox=*/false);
  }

 private:
  // Nested loops stand for modal boxes, as a message box's own loop does on
  // Windows: notifications keep coming, and each command is taken as soon as
  // the state can take it. One that it cannot take yet waits without
  // holding up the others, and no input can leave the program waiting for
  // ever: at the end of input, whatever can no longer happen is given up.
  template <typename Until>
  void Loop(Until until, bool inBox) {
    while (!until()) {
      if (TakeCommand(inBox)) continue;
      if (inBox && inputEnded_) { boxDismissed_ = true; continue; }  // as a closed terminal would
      if (!inBox && inputEnded_ && logic_->state() == DialogState::Idle) {
        logic_->OnExit();  // nothing can start the run any more
        continue;
      }
      Dispatch(queue_.Pop());
    }
  }

  // Takes the first pending command that the state can take now.
  bool TakeCommand(bool inBox) {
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

  void Dispatch(const TerminalEvent& e) {
    switch (e.kind) {
      case TerminalEvent::Status: logic_->OnUpdateStatus(e.value, e.arg); break;
      case TerminalEvent::Error: logic_->OnUpdateError(e.value, e.arg); break;
      case TerminalEvent::Progress: logic_->OnUpdateProgress(e.value); break;
      case TerminalEvent::Done: logic_->OnUpdateDone(); break;
      case TerminalEvent::Command: pending_.push_back(e.command); break;
      case TerminalEvent::InputEnd: inputEnded_ = true; break;
    }
  }

  void RunBox(const Text& caption, const Text& text) {
    boxCaption_ = caption;
    boxText_ = text;
    inBox_ = true;
    if (scripted_) Line("message: " + OneLine(caption) + ": " + OneLine(text)); else Draw();
    boxDismissed_ = false;
    Loop([this] { return boxDismissed_ || ended_; }, /*inBox=*/true);
    inBox_ = false;
    if (!scripted_) Draw();
  }

  void Line(const std::string& s) {
    std::string line = s + '\n';
    Out(line);
  }

  void Draw() {
    std::string out = "\x1b[H\x1b[2J";
    out += "+-- " NETUP_TXT_CAPTION " " + std::string(40, '-') + "+\r\n\r\n";
    out += "  " + Utf8FromText(status_) + "\r\n\r\n";
    const unsigned width = 50;
    unsigned filled = progress_ * width / kProgressRange;
    out += "  [" + std::string(filled, '#') + std::string(width - filled, '.') + "] " +
           std::to_string(progress_ / 10) + "%\r\n\r\n";
    out += "  " NETUP_TXT_NOTE "\r\n\r\n";
    out += std::string("  ") + (startEnabled_ ? "[Enter] " NETUP_TXT_START "   " : "") + "[Esc/q] " +
           Utf8FromText(exitText_) + "   [a] About\r\n";
    if (inBox_) {
      out += "\r\n  +-- " + Utf8FromText(boxCaption_) + " ---\r\n";
      std::string body = Utf8FromText(boxText_);
      std::string lineOut = "  | ";
      for (char c : body) {
        if (c == '\n') { out += lineOut + "\r\n"; lineOut = "  | "; } else lineOut += c;
      }
      out += lineOut + "\r\n  |\r\n  |            [ " NETUP_TXT_OK " ]  (Enter)\r\n  +---\r\n";
    }
    Out(out);
  }

  // The screen, or in the scripted form the lines that report each change.
  // Only the view writes here: the transfers' diagnostic lines go to
  // standard error (see TerminalMain).
  void Out(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t n = ::write(screen_, s.data() + done, s.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  EventQueue& queue_;
  bool scripted_;
  int screen_;
  MainDialogLogic* logic_ = nullptr;
  std::deque<std::string> pending_;
  bool inputEnded_ = false;
  bool ended_ = false;
  bool inBox_ = false;
  bool boxDismissed_ = false;
  Text status_ = u"" NETUP_TXT_STATUS_TEMPLATE;
  Text exitText_ = u"" NETUP_TXT_EXIT;
  Text boxCaption_, boxText_;
  unsigned progress_ = 0;
  bool startEnabled_ = true;
};

// ---- The input reader -----------------------------------------------------

void ReadScript(EventQueue* queue) {
  std::string line;
  while (std::getline(std::cin, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line == "start" || line == "exit" || line == "about" || line == "ok")
      queue->Push({TerminalEvent::Command, 0, nullptr, line});
    else if (!line.empty())
      std::fprintf(stderr, "netupdate: unknown command \"%s\" (start, exit, about, ok)\n", line.c_str());
  }
  queue->Push({TerminalEvent::InputEnd, 0, nullptr, {}});
}

// Keys: Enter starts (or dismisses a box), Escape or q exits (or dismisses), a
// opens the About text. The loop decides which of them a box takes.
void ReadKeys(EventQueue* queue) {
  char buf[16];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;
    std::string keys(buf, static_cast<size_t>(n));
    if (keys[0] == '\x1b' && keys.size() > 1) continue;  // an arrow or function key
    for (char k : keys) {
      const char* c = nullptr;
      if (k == '\r' || k == '\n') c = "enter";
      else if (k == '\x1b' || k == 'q' || k == 'Q') c = "escape";
      else if (k == 'a' || k == 'A') c = "about";
      if (c) queue->Push({TerminalEvent::Command, 0, nullptr, c});
    }
  }
  queue->Push({TerminalEvent::InputEnd, 0, nullptr, {}});
}

struct RawMode {
  termios saved{};
  bool active = false;
  void Enter() {
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    std::fputs("\x1b[?25l", stderr);  // hide the cursor
  }
  void Leave() {
    if (!active) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputs("\x1b[?25h\r\n", stderr);
    active = false;
  }
};

}  // namespace

int TerminalMain() {
  const Startup start = StartProgram();
  if (start.alreadyRunning) {
    if (start.mode.silent) return kExitAlreadyRunning;
    const std::string line = "message: " + OneLine(SystemStrings().Load(IDS_MSG_CAPTION)) + ": " +
                             OneLine(SystemStrings().Load(IDS_ALREADY_RUNNING)) + "\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
    return kExitAlreadyRunning;
  }
  if (start.mode.silent) {
    // Standard output is not the view's here: the diagnostic lines stay on it.
    return RunSilently(std::make_shared<UpdateRun>(MakeSystemPorts(&SilentNotifier())));
  }

  const bool scripted = !::isatty(STDIN_FILENO);
  // Process-wide and never destroyed: a worker may still post while the process ends.
  static EventQueue* const queue = new EventQueue;
  Ports ports = MakeSystemPorts(queue);
  auto run = std::make_shared<UpdateRun>(ports);

  // Standard output belongs to the view. The program's diagnostic lines
  // (printf, as on Windows) would mix with it, so they go to standard error.
  std::fflush(stdout);
  const int screen = ::dup(STDOUT_FILENO);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);

  TerminalView view(*queue, scripted, screen);
  MainDialogLogic logic(view, *ports.strings, [run] { return StartUpdateWorker(run); });
  view.Attach(&logic);

  RawMode raw;
  if (scripted) {
    std::thread(ReadScript, queue).detach();
  } else {
    raw.Enter();
    std::thread(ReadKeys, queue).detach();
  }
  view.Run();
  raw.Leave();

  switch (logic.outcome()) {
    case DialogOutcome::Completed: return 0;
    case DialogOutcome::Failed: return 1;
    default: return 2;
  }
}

}  // namespace netup

// The worker may still be in a step: the process ends without tearing down
// what it uses.
int main() { netup::EndProgram(netup::TerminalMain()); }
