// The Linux front end: the main dialog drawn in a terminal, or, when standard
// input is not a terminal, driven by one command a line (start, exit, about,
// ok) and reporting every change as one line on standard output
// (app/terminal/terminal_dialog.h).
//
// Sections: the input readers, the terminal's mode, main.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "app/silent.h"
#include "app/startup.h"
#include "app/system_ports.h"
#include "app/terminal/event_queue.h"
#include "app/terminal/script.h"
#include "app/terminal/terminal_dialog.h"
#include "app/worker.h"
#include "platform/log.h"
#include "platform/system.h"
#include "string_ids.h"

namespace netup {
namespace {

// Process-wide and never destroyed: a worker may still post while the
// process ends, and the signal thread pushes here.
EventQueue& TheQueue() {
  static EventQueue* const queue = new EventQueue;
  return *queue;
}

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// ---- The input readers ----------------------------------------------------
//
// Each runs on a thread of its own. Nothing thrown there may end the
// program under the dialog: the reader stops, and the dialog goes on as at
// the end of input.

template <typename Body>
void ReadUntilTheEnd(const char* what, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    LogEvent("The %s stopped: %s", what, e.what());
  } catch (...) {
    LogEvent("The %s stopped", what);
  }
  try {
    TheQueue().Push({TerminalEvent::InputEnd, 0, nullptr, {}});
  } catch (...) {
    // Not even room for the event: Exit and Abort by keys are gone too.
  }
}

void ReadScript() {
  ReadUntilTheEnd("script reader", [] {
    ScriptReader reader;
    std::vector<ScriptLine> lines;
    const auto deliver = [&lines] {
      for (const ScriptLine& l : lines) {
        if (l.known) TheQueue().Push({TerminalEvent::Command, 0, nullptr, l.text});
        else std::fprintf(stderr, "netupdate: unknown command \"%s\" (start, exit, about, ok)\n",
                          PrintableText(l.text, false).c_str());
      }
      lines.clear();
    };
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      reader.Feed(std::string_view(buf, static_cast<size_t>(n)), &lines);
      deliver();
    }
    reader.Finish(&lines);
    deliver();
  });
}

// Keys: Enter starts (or dismisses a box), Escape or q exits (or dismisses), a
// opens the About text. The loop decides which of them a box takes.
void ReadKeys() {
  ReadUntilTheEnd("key reader", [] {
    char buf[16];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const std::string keys(buf, static_cast<size_t>(n));
      if (keys[0] == '\x1b' && keys.size() > 1) continue;  // an arrow or function key
      for (char k : keys) {
        const char* c = nullptr;
        if (k == '\r' || k == '\n') c = "enter";
        else if (k == '\x1b' || k == 'q' || k == 'Q') c = "escape";
        else if (k == 'a' || k == 'A') c = "about";
        if (c) TheQueue().Push({TerminalEvent::Command, 0, nullptr, c});
      }
    }
  });
}

// Ctrl-C, SIGTERM and SIGHUP reach the dialog as an event of its queue, so
// that it ends the way Abort ends it, the terminal put back as it was.
void StopTheDialog(const char* signal) {
  try {
    TheQueue().Push({TerminalEvent::Stop, 0, nullptr, signal});
  } catch (...) {
    EndProgram(ExitCode(ProgramEnd::kStopped));  // no room for the event: at least the log's last line
  }
}

// ---- The terminal's mode --------------------------------------------------

struct RawMode {
  termios saved{};
  bool active = false;
  void Enter() {
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C is a signal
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
    if (start.mode.silent) return ExitCode(ProgramEnd::kAlreadyRunning);
    WriteAll(STDOUT_FILENO, ScriptedMessage(SystemStrings().Load(IDS_MSG_CAPTION),
                                            SystemStrings().Load(IDS_ALREADY_RUNNING)) + "\n");
    return ExitCode(ProgramEnd::kAlreadyRunning);
  }
  if (start.refusedServer) {
    const Text message = RefusedServerMessage(*start.refusedServer);
    if (!start.mode.silent) WriteAll(STDOUT_FILENO, ScriptedMessage(SystemStrings().Load(IDS_MSG_CAPTION), message) + "\n");
    return ExitCode(ProgramEnd::kFailed);
  }
  if (start.mode.silent) {
    // Standard output is not the view's here: the diagnostic lines stay on it.
    return RunSilently(std::make_shared<Run>(MakeSystemPorts(&SilentNotifier()), PlanFor(start.mode.action)));
  }
  WatchStopSignals(StopTheDialog);  // before any other thread: they all hold the signals back

  const bool scripted = !::isatty(STDIN_FILENO);
  EventQueue& queue = TheQueue();
  Ports ports = MakeSystemPorts(&queue);
  const StepPlan& plan = PlanFor(start.mode.action);
  auto run = std::make_shared<Run>(ports, plan);

  // Standard output belongs to the view. The program's diagnostic lines
  // (printf, as on Windows) would mix with it, so they go to standard error.
  std::fflush(stdout);
  const int screen = ::dup(STDOUT_FILENO);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);

  TerminalDialog view([&queue] { return queue.Pop(); }, [screen](const std::string& s) { WriteAll(screen, s); },
                      scripted);
  MainDialogLogic logic(view, *ports.strings, [run] { return StartUpdateWorker(run); });
  view.Attach(&logic);
  if (plan.readyStatus) view.SetReadyText(ports.strings->Load(plan.readyStatus));  // a check or a repair

  RawMode raw;
  if (!scripted) raw.Enter();
  const bool reading = scripted ? StartDetachedThread([](void*) { ReadScript(); }, nullptr)
                                : StartDetachedThread([](void*) { ReadKeys(); }, nullptr);
  if (!reading) queue.Push({TerminalEvent::InputEnd, 0, nullptr, {}});  // no input will come
  view.Run();
  raw.Leave();
  return view.ExitCode();
}

}  // namespace netup

// The worker may still be in a step: the process ends without tearing down
// what it uses.
int main() { netup::EndProgram(netup::TerminalMain()); }
