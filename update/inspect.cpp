// Installation inspection: not built yet.
#include "update/run.h"

namespace netup {

bool UpdateRun::InspectInstallation() { return true; }

}  // namespace netup
