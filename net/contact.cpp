// Server contact: not built yet.
#include "update/run.h"

namespace netup {

bool UpdateRun::ContactServer() { return true; }

}  // namespace netup
