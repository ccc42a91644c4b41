// What every step of a run is handed besides the run's state: the ports,
// the status line, the progress meter that owns the run's position on the
// bar, and the reporter of the run's one end.
#pragma once

#include "update/ports.h"
#include "update/progress_meter.h"
#include "update/run_end.h"
#include "update/status_line.h"

namespace netup {

struct RunContext {
  explicit RunContext(Ports p)
      : ports(std::move(p)), status(ports.notify), progress(ports.notify, &status), end(ports.notify) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // A status line (WM_UPDATE_STATUS); `arg` is 0 or a string constant that
  // lives as long as the program.
  void Status(unsigned stringId, const char16_t* arg = nullptr) { status.Post(stringId, arg); }

  Ports ports;
  StatusLine status;
  ProgressMeter progress;
  EndReporter end;
};

}  // namespace netup
