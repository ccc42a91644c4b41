/*
 * Tells a passing hold on a file from other failures, and makes the logged pause before another
 * try; the loop around the two is WhileHeld's.
 */
#include "net/held_files.h"

#include <chrono>
#include <thread>

#include "platform/diagnostics.h"
#include "platform/errors.h"

namespace netup {

bool HeldElsewhere(uint32_t code) {
  return code == kErrSharingViolation || code == kErrLockViolation || code == kErrAccessDenied;
}

void WaitOutHold(const HeldFileWaits& waits, unsigned retry, const char* action, const Text& path, uint32_t code) {
  const std::string name = Utf8FromText(path.substr(NameStart(path)));
  // `retry` indexes the waits unchecked, so it must stay below kRetries; the log counts it from 1.
  const uint32_t ms = waits.waitMs[retry];
  Diagnostic("Cannot %s %s: %s; it may be held for a moment, trying again in %u ms (%u of %u).\n", action,
             name.c_str(), DescribeSysError(code).c_str(), static_cast<unsigned>(ms), retry + 1,
             HeldFileWaits::kRetries);
  if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace netup
