/*
 * Answers the probe questions through a pointer that may be null; null means no DirectX step.
 */
#include "runtime/probes.h"

namespace netup {

bool IsVistaOrLater(IProbes* probes) { return probes && probes->IsVistaOrLater(); }
bool IsXAudio2Available(IProbes* probes) { return probes && probes->IsXAudio2Available(); }
bool DirectXStepNeeded(IProbes* probes) { return IsVistaOrLater(probes) && !IsXAudio2Available(probes); }

}  // namespace netup
