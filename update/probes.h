// The runtime probes, asked of the platform's probe port, and the DirectX
// step's condition built from them. Without a probe port (a test that gives
// none) neither holds, and the run has no DirectX step.
#pragma once

#include "platform/probes.h"

namespace netup {

bool IsVistaOrLater(IProbes* probes);
bool IsXAudio2Available(IProbes* probes);

// Vista or later, and no XAudio2 2.7 engine; the engine is asked only on
// Vista or later.
bool DirectXStepNeeded(IProbes* probes);

}  // namespace netup
