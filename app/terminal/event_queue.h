// The terminal front end's one message queue: the worker's notifications,
// the user's commands and the signals that stop the program arrive here, in
// order, as a window's messages would.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "update/notify.h"

namespace netup {

struct TerminalEvent {
  enum Kind { Status, Progress, End, Command, InputEnd, Stop } kind;
  unsigned value = 0;              // string id or thousandths
  const char16_t* arg = nullptr;   // notification argument
  std::string command;             // start, exit, about, ok, enter, escape; for Stop the signal's name
  RunEnd end = RunEnd::kNone;      // End: how the run ended
};

class EventQueue final : public INotifier {
 public:
  void Push(TerminalEvent e) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(e));
    }
    ready_.notify_one();
  }
  TerminalEvent Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !events_.empty(); });
    TerminalEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

  void PostStatus(unsigned id, const char16_t* arg) override { Push({TerminalEvent::Status, id, arg, {}}); }
  void PostProgress(unsigned v) override { Push({TerminalEvent::Progress, v, nullptr, {}}); }
  void PostEnd(RunEnd end, unsigned id, const char16_t* arg) override {
    Push({TerminalEvent::End, id, arg, {}, end});
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<TerminalEvent> events_;
};

}  // namespace netup
