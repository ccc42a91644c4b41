#include "update/run.h"

#include <exception>

#include "net/part.h"
#include "platform/diagnostics.h"
#include "platform/log.h"
#include "platform/notify.h"
#include "runtime/directx.h"
#include "runtime/probes.h"
#include "string_ids.h"

namespace netup {

void UpdateRun::RunUpdate() noexcept {
  try {
    m_ctx.Status(IDS_IDENTIFYING);
    // The preparation reports its own refusals.
    if (!LocateInstallation() || !InspectInstallation() || !CheckGameClosed() || !ContactServer()) return;
    RunUpdateSteps();
  } catch (const std::exception& e) {
    // Out of memory, most likely. The files stand as the last atomic
    // replacement left them; the user must still learn that the run is over.
    Diagnostic("The update stopped: %s.\n", e.what());
    m_ctx.errors.Report(IDS_UPDATE_FAILED);
  } catch (...) {
    Diagnostic("The update stopped.\n");
    m_ctx.errors.Report(IDS_UPDATE_FAILED);
  }
}

void UpdateRun::RunUpdateSteps() {
  // A step of the update itself that fails may not have said why; the user
  // must still learn that the run is over, or the dialog would wait forever.
  auto step = [this](bool (UpdateRun::*fn)()) {
    if ((this->*fn)()) return true;
    m_ctx.errors.Report(IDS_UPDATE_FAILED);  // unless the step said why
    return false;
  };
  if (DirectXStepNeeded(m_ctx.ports.probes) && !step(&UpdateRun::InstallDirectX)) return;
  if (m_nInstallType == 0 && !step(&UpdateRun::ReplaceMusicResources)) return;
  if (m_nInstallType <= 1 && !step(&UpdateRun::PatchGameResources)) return;
  if (m_nInstallType <= 1 && !step(&UpdateRun::PatchVoiceResources)) return;
  if (!step(&UpdateRun::ReplaceUninstaller)) return;
  if (!step(&UpdateRun::ReplaceConfigTool)) return;
  if (!step(&UpdateRun::ReplaceGameExecutable)) return;

  // Nothing will ask for a part that a download of this or an earlier run
  // set aside for a step.
  if (m_ctx.ports.files) ForgetKeptParts(*m_ctx.ports.files, m_strInstallDir);
  LogEvent("The update is complete.");
  m_ctx.errors.Complete();
}

bool UpdateRun::InstallDirectX() { return netup::InstallDirectX(m_ctx, m_strInstallDir, m_nInstallType); }

Text UpdateRun::GamePath(TextView name) const { return JoinPath(m_strInstallDir, name); }

}  // namespace netup
