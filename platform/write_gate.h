// The moment between two changes to the disk, where the program may end
// when the system ends it (Windows ending the session: shutdown, restart,
// logoff). The file port passes the gate for each call that changes a file
// (a write, a flush, a new file, a replacement, a move, a deletion); the
// thread that ends the program closes it, which waits for the change in
// progress to end and lets no other begin: the process then ends between
// two of them, with nothing half written by its own hand.
#pragma once

#include <chrono>
#include <mutex>

namespace netup {

class WriteGate {
 public:
  // Held for one change to the disk. Once the gate is closed, a change
  // waits here until the process ends.
  class Pass {
   public:
    explicit Pass(WriteGate& gate) : lock_(gate.mutex_) {}

   private:
    std::lock_guard<std::timed_mutex> lock_;
  };

  // Waits at most `wait` for the change in progress and closes the gate for
  // good; false when that change did not end in time (the gate then stays
  // open: the process ends under the change, as a power cut would).
  bool Close(std::chrono::milliseconds wait) { return mutex_.try_lock_for(wait); }

 private:
  std::timed_mutex mutex_;
};

// The process's gate: never destroyed, as the worker may pass it until the
// process ends.
WriteGate& FileWriteGate();

}  // namespace netup
