// The runtime probes port: is this Windows Vista or later, and can the
// XAudio2 2.7 engine be created and initialised here.
#pragma once

#include "platform/errors.h"

namespace netup {

class IProbes {
 public:
  virtual ~IProbes() = default;
  // Major version above 5, from GetVersionExW; false when the call fails.
  virtual bool IsVistaOrLater() = 0;
  // Asked in a COM apartment: the caller's own, or one entered for the
  // probe and left again, so that the answer is the engine's and not the
  // calling thread's COM state.
  virtual bool IsXAudio2Available() = 0;
  // Why the calling thread's last probe said no, when a system call failed
  // (no code when the answer is simply no: a Windows before Vista).
  virtual SysError LastError() const = 0;
};

// The platform's probes: process-wide, never destroyed.
IProbes& SystemProbes();

}  // namespace netup
