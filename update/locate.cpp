// Installation locator: not built yet; the run goes on without a folder.
#include "update/run.h"

namespace netup {

bool UpdateRun::LocateInstallation() { return true; }

}  // namespace netup
