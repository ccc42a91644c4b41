// Runtime probes: asked of the platform. Without a probe port (a test that
// gives none) neither holds, and the run has no DirectX step.
#include "platform/probes.h"
#include "update/run.h"

namespace netup {

bool UpdateRun::IsVistaOrLater() { return m_ports.probes && m_ports.probes->IsVistaOrLater(); }
bool UpdateRun::IsXAudio2Available() { return m_ports.probes && m_ports.probes->IsXAudio2Available(); }

}  // namespace netup
