// Runtime probes: not built yet; no DirectX step.
#include "update/run.h"

namespace netup {

bool UpdateRun::IsVistaOrLater() { return false; }
bool UpdateRun::IsXAudio2Available() { return false; }

}  // namespace netup
