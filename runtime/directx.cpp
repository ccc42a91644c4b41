// DirectX runtime step: not built yet.
#include "update/run.h"

namespace netup {

bool UpdateRun::InstallDirectX() { return true; }

}  // namespace netup
