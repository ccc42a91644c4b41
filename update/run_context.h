// What every step of the update run is handed: the ports, the status line,
// the progress meter that owns the run's position on the bar, and the error
// reporter through which the run's one final message goes.
#pragma once

#include "update/ports.h"
#include "update/progress_meter.h"
#include "update/reporter.h"
#include "update/status_line.h"

namespace netup {

struct RunContext {
  explicit RunContext(Ports p)
      : ports(std::move(p)), status(ports.notify), progress(ports.notify, &status), errors(ports.notify) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // A status line (WM_UPDATE_STATUS); `arg` as for ErrorReporter::Report.
  void Status(unsigned stringId, const char16_t* arg = nullptr) { status.Post(stringId, arg); }

  Ports ports;
  StatusLine status;
  ProgressMeter progress;
  ErrorReporter errors;
};

}  // namespace netup
