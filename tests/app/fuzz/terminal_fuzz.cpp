// Drives the terminal front end's dialog (its script reader, the loop that
// takes commands, the dialog's logic and the view) with input of any shape,
// the worker's notifications and signals coming in between, and checks what
// must hold whatever the order: the loop never waits for what can no longer
// come, the exit code says how the dialog ended, and what it writes never
// carries a control character that is not its own.
//
// Input: one byte of mode (bit 0: the scripted form, else the drawn one),
// then a stream where a byte below 0x80 is input as typed, and a byte of
// 0x80 and up an event: what has been typed so far arrives as one piece,
// then the event (see Next) comes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "app/dialog_logic.h"
#include "app/exit_codes.h"
#include "app/terminal/script.h"
#include "app/terminal/terminal_dialog.h"
#include "platform/strings.h"
#include "string_ids.h"

namespace netup {
namespace {

// The loop asks for an event that nothing can bring any more, but a real
// program would rightly wait here: a run that never posts its end.
struct RightlyWaiting {};

// Arguments as a game folder's name or a server's word might hold them.
const char16_t kPlainArg[] = u"music.rsc";
const char16_t kHostileArg[] = u"vrn\x1b[2J\x07\r\n\x9b" u"31m.rsc";

struct Notification {
  TerminalEvent::Kind kind;
  unsigned id;
  const char16_t* arg;
  RunEnd end;
};
const Notification kStatuses[] = {{TerminalEvent::Status, IDS_IDENTIFYING, nullptr, RunEnd::kNone},
                                  {TerminalEvent::Status, IDS_DOWNLOADING, kPlainArg, RunEnd::kNone},
                                  {TerminalEvent::Status, IDS_UPDATING_FILE, kHostileArg, RunEnd::kNone},
                                  {TerminalEvent::Status, IDS_RETRYING, u"2 of 5", RunEnd::kNone}};
const Notification kEnds[] = {{TerminalEvent::End, IDS_NO_INSTALL_DIR, nullptr, RunEnd::kNotFound},
                              {TerminalEvent::End, IDS_UPDATE_FAILED, nullptr, RunEnd::kFailed},
                              {TerminalEvent::End, IDS_REPLACE_FAILED, kHostileArg, RunEnd::kFailed},
                              {TerminalEvent::End, IDS_NO_SERVER, nullptr, RunEnd::kNoServer}};
const Notification kCompletion{TerminalEvent::End, IDS_COMPLETE, nullptr, RunEnd::kCompleted};

class Driver {
 public:
  Driver(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool started = false;      // the worker was started
  bool runEnded = false;     // it posted its end
  RunEnd endCame = RunEnd::kNone;  // the end that reached the dialog
  bool stopCame = false;     // a signal reached the dialog
  bool stopBeforeEnd = false;

  TerminalEvent Next() {
    for (;;) {
      if (!ready_.empty()) return Take();
      if (at_ < size_) {
        const uint8_t b = data_[at_++];
        if (b < 0x80) {
          typed_ += static_cast<char>(b);
          continue;
        }
        Deliver();
        Event(b & 0x7F);
        continue;
      }
      if (!inputEnded_) {
        Deliver();
        std::vector<ScriptLine> lines;
        reader_.Finish(&lines);
        Queue(lines);
        ready_.push_back({TerminalEvent::InputEnd, 0, nullptr, {}});
        inputEnded_ = true;
        continue;
      }
      // Everything has come. Only a run that never ends may keep the
      // dialog waiting; anything else is a hang.
      if (started && !runEnded) throw RightlyWaiting{};
      __builtin_trap();
    }
  }

 private:
  TerminalEvent Take() {
    TerminalEvent e = ready_.front();
    ready_.pop_front();
    if (e.kind == TerminalEvent::End) endCame = e.end;
    if (e.kind == TerminalEvent::Stop && !stopCame) {
      stopCame = true;
      stopBeforeEnd = endCame == RunEnd::kNone;
    }
    return e;
  }

  void Deliver() {
    std::vector<ScriptLine> lines;
    reader_.Feed(typed_, &lines);
    typed_.clear();
    Queue(lines);
  }

  void Queue(const std::vector<ScriptLine>& lines) {
    for (const ScriptLine& l : lines)
      if (l.known) ready_.push_back({TerminalEvent::Command, 0, nullptr, l.text});
  }

  void Event(unsigned k) {
    const bool worker = started && !runEnded;  // a worker posts only between its start and its end
    const unsigned pick = (k >> 3) & 3;
    switch (k & 7) {
      case 0: if (worker) Post(kStatuses[pick]); break;
      case 1: if (worker) ready_.push_back({TerminalEvent::Progress, (k >> 3) * 100, nullptr, {}}); break;
      case 2: if (worker) { Post(kEnds[pick]); runEnded = true; } break;
      case 3: if (worker) { Post(kCompletion); runEnded = true; } break;
      case 4: ready_.push_back({TerminalEvent::Stop, 0, nullptr, pick & 1 ? "SIGTERM" : "SIGINT"}); break;
      case 5: if (!inputEnded_) ready_.push_back({TerminalEvent::Command, 0, nullptr, "enter"}); break;
      case 6: if (!inputEnded_) ready_.push_back({TerminalEvent::Command, 0, nullptr, "escape"}); break;
      default: break;  // only the piece of input
    }
  }

  void Post(const Notification& n) { ready_.push_back({n.kind, n.id, n.arg, {}, n.end}); }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  std::string typed_;
  ScriptReader reader_;
  std::deque<TerminalEvent> ready_;
  bool inputEnded_ = false;
};

// What the view wrote: in the scripted form whole lines, in the drawn form
// screens that begin with our own clearing; no other control character but
// the line ends we write.
void CheckOutput(const std::string& s, bool scripted) {
  size_t from = 0;
  if (scripted) {
    if (s.empty() || s.back() != '\n' || s.find('\n') != s.size() - 1) __builtin_trap();
  } else {
    if (s.compare(0, 7, "\x1b[H\x1b[2J") != 0) __builtin_trap();
    from = 7;
  }
  for (size_t i = from; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7F) __builtin_trap();
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) __builtin_trap();
  }
}

}  // namespace
}  // namespace netup

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace netup;
  if (size == 0) return 0;
  const bool scripted = data[0] & 1;
  Driver driver(data + 1, size - 1);
  TerminalDialog view([&driver] { return driver.Next(); },
                      [scripted](const std::string& s) { CheckOutput(s, scripted); }, scripted);
  MainDialogLogic logic(view, BuiltInStrings(), [&driver] {
    driver.started = true;
    return true;
  });
  view.Attach(&logic);
  try {
    view.Run();
  } catch (const RightlyWaiting&) {
    return 0;
  }
  if (!view.ended()) __builtin_trap();
  // The exit code tells how the dialog ended: the run's end's, once it came.
  int expected = 2;
  if (driver.endCame != RunEnd::kNone) expected = ExitCode(EndOf(driver.endCame));
  else if (driver.stopBeforeEnd) expected = 8;
  if (driver.stopBeforeEnd && driver.endCame != RunEnd::kNone) __builtin_trap();  // the signal ended it first
  if (view.ExitCode() != expected) __builtin_trap();
  return 0;
}
