// Where a transfer says how far its body has come. The update run's progress
// meter (update/run_context.h) is one; a benchmark may give one that does
// nothing.
#pragma once

#include <cstdint>

namespace netup {

class IProgressSink {
 public:
  virtual ~IProgressSink() = default;
  // `bytes` of the file have arrived so far, counted from its first byte.
  virtual void OnBody(uint64_t bytes) = 0;
  // The transfer is over, however it ended.
  virtual void OnEnd() = 0;
  // The connection was lost; attempt `attempt` of `attempts` follows (2 or
  // more). The body goes on from where it stopped unless the server forces
  // a new start.
  virtual void OnRetry(unsigned attempt, unsigned attempts) {}
};

}  // namespace netup
