// Files that another program holds for a moment. On Windows a virus scanner
// or the indexer opens a file that it has just seen written, without
// sharing, and a replacement or an open in that moment fails with a sharing
// violation or access denied. Installers on that platform wait such a hold
// out for a few seconds before they give up; so do the transfers and the steps.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/text.h"

namespace netup {

// The waits before each further try, growing: about three seconds in all,
// longer than a scanner looks at a file of ours, short enough that a file
// held for good (the game running) is reported soon.
struct HeldFileWaits {
  static constexpr unsigned kRetries = 5;
  uint32_t waitMs[kRetries] = {100, 200, 400, 800, 1600};
};

// What a file held by another opener gives: a sharing or lock violation, or
// access denied (a move onto a file held without delete sharing, a name
// whose file is deleted once its last opener lets go).
bool HeldElsewhere(uint32_t code);

// Says in the log what could not be done to `path`, and why, then waits
// before the try after `retry` (0 for the first retry).
void WaitOutHold(const HeldFileWaits& waits, unsigned retry, const char* action, const Text& path, uint32_t code);

// `call`, an operation of `port` (the file system, or an open file) on
// `path` (true or a file on success), tried again while the file is held
// elsewhere, until the waits are used up. The last try's result, and its
// code in the port's LastError().
template <typename Port, typename Call>
auto WhileHeld(const Port& port, const HeldFileWaits& waits, const char* action, const Text& path, Call call)
    -> decltype(call()) {
  auto result = call();
  for (unsigned retry = 0; !result && retry < HeldFileWaits::kRetries; ++retry) {
    const uint32_t code = port.LastError().code;
    if (!HeldElsewhere(code)) break;
    WaitOutHold(waits, retry, action, path, code);
    result = call();
  }
  return result;
}

}  // namespace netup
