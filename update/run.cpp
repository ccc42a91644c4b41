#include "update/run.h"

#include "platform/notify.h"
#include "string_ids.h"

namespace netup {

unsigned ProgressThousandths(uint32_t pos, uint32_t total) {
  if (total == 0) return 0;
  return static_cast<unsigned>(static_cast<uint64_t>(pos) * 1000u / total);
}

void UpdateRun::RunUpdate() {
  PostStatus(IDS_IDENTIFYING);

  // The preparation reports its own refusals.
  if (!LocateInstallation() || !InspectInstallation() || !ContactServer()) return;

  // A step of the update itself that fails may not have said why; the user
  // must still learn that the run is over, or the dialog would wait forever.
  auto step = [this](bool (UpdateRun::*fn)()) {
    if ((this->*fn)()) return true;
    if (!m_bErrorReported) ReportError(IDS_UPDATE_FAILED);
    return false;
  };
  if (DirectXStepNeeded() && !step(&UpdateRun::InstallDirectX)) return;
  if (m_nInstallType == 0 && !step(&UpdateRun::ReplaceMusicResources)) return;
  if (m_nInstallType <= 1 && !step(&UpdateRun::PatchGameResources)) return;
  if (m_nInstallType <= 1 && !step(&UpdateRun::PatchVoiceResources)) return;
  if (!step(&UpdateRun::ReplaceUninstaller)) return;
  if (!step(&UpdateRun::ReplaceConfigTool)) return;
  if (!step(&UpdateRun::ReplaceGameExecutable)) return;

  m_ports.notify->PostDone();
}

bool UpdateRun::DirectXStepNeeded() { return IsVistaOrLater() && !IsXAudio2Available(); }

void UpdateRun::PostStatus(unsigned stringId, const char16_t* arg) { m_ports.notify->PostStatus(stringId, arg); }

void UpdateRun::ReportError(unsigned stringId, const char16_t* arg) {
  if (m_bErrorReported) return;  // the error is terminal: one per run
  m_bErrorReported = true;
  m_ports.notify->PostError(stringId, arg);
}

void UpdateRun::PostProgress() {
  m_ports.notify->PostProgress(ProgressThousandths(m_nProgressPos, m_nProgressTotal));
}

void UpdateRun::BeginStep(unsigned statusId, const char16_t* arg, uint32_t budget) {
  PostStatus(statusId, arg);
  m_nProgressPos = m_nStepEnd;
  m_nStepEnd += budget;
}

Text UpdateRun::GamePath(TextView name) const {
  Text path = m_strInstallDir;
  path += u'\\';
  path.append(name);
  return path;
}

}  // namespace netup
