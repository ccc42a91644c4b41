// Installation inspection: the version test first, then the installation
// type from what the folder holds, then the progress total.
#include "update/inspect.h"

#include "platform/errors.h"
#include "platform/log.h"
#include "runtime/directx.h"
#include "runtime/probes.h"
#include "string_ids.h"
#include "update/run.h"
#include "update/version.h"

namespace netup {
namespace {

// What the file steps of each installation type add up to.
constexpr uint32_t kTypeBudget[4] = {55306818, 2412622, 1789952, 1789952};
static_assert(kTypeBudget[2] == kUninstallerBudget + kConfigToolBudget + kGameExecutableBudget);
static_assert(kTypeBudget[3] == kTypeBudget[2]);
static_assert(kTypeBudget[1] == kTypeBudget[2] + kGameResourcesBudget + kVoiceResourcesBudget);
static_assert(kTypeBudget[0] == kTypeBudget[1] + kMusicBudget);

constexpr uint32_t kSumPieceBytes = 1024;

}  // namespace

bool GetFileByteSum(IFileSystem& files, const Text& path, uint32_t* sum) {
  std::unique_ptr<IFile> file = files.OpenRead(path);
  if (!file) return false;
  uint32_t total = 0;
  unsigned char buffer[kSumPieceBytes];
  for (;;) {
    uint32_t done = 0;
    if (!file->Read(buffer, kSumPieceBytes, &done)) return false;
    for (uint32_t i = 0; i < done; ++i) total += buffer[i];
    if (done < kSumPieceBytes) break;
  }
  *sum = total;
  return true;
}

bool UpdateRun::InspectInstallation() {
  const Ports& ports = m_ctx.ports;
  IFileSystem& files = *ports.files;
  auto exists = [&](const char16_t* name) { return files.GetAttributes(GamePath(name)).has_value(); };

  if (!GetFileVersion(files, ports.versions, GamePath(u"vrnwin.exe"), &m_nInstalledVersion)) {
    LogEvent("Refused: the folder holds no vrnwin.exe");
    m_ctx.errors.Report(IDS_NO_INSTALL_DIR, nullptr, RunEnd::kNotUpdatable);
    return false;
  }
  const PackedVersion target = ParseVersionString(*ports.strings, IDS_TARGET_VERSION);
  LogEvent("vrnwin.exe is version %s; this updater brings %s", DottedVersion(m_nInstalledVersion).c_str(),
           DottedVersion(target).c_str());
  if (m_nInstalledVersion == target) {
    LogEvent("Refused: already up to date");
    m_ctx.errors.Report(IDS_UP_TO_DATE, nullptr, RunEnd::kUpToDate);
    return false;
  }
  if (m_nInstalledVersion > target) {
    LogEvent("Refused: newer than this updater's version");
    m_ctx.errors.Report(IDS_TOO_NEW, nullptr, RunEnd::kNotUpdatable);
    return false;
  }

  int32_t type;
  if (!exists(u"Varnholt Voices")) {
    if (!exists(u"voices.rsc")) {
      LogEvent("Refused: a minimum install (no voices.rsc)");
      m_ctx.errors.Report(IDS_MINIMUM_INSTALL, nullptr, RunEnd::kNotUpdatable);
      return false;
    }
    type = exists(u"music.rsc") ? 1 : 0;
  } else {
    uint32_t sum = 0;
    if (!GetFileByteSum(files, GamePath(u"scripts.rsc"), &sum)) {
      LogEvent("Refused: scripts.rsc cannot be read: %s", DescribeSysError(files.LastError()).c_str());
      m_ctx.errors.Report(IDS_DAMAGED, nullptr, RunEnd::kNotUpdatable);
      return false;
    }
    type = sum == kType3ScriptsSum ? 3 : 2;
  }

  m_nInstallType = type;
  uint32_t total = kTypeBudget[type] + (type < 2 ? kVoicePatchApplyBudget : 0) + kContactBudget;
  // The same test by which the run decides on the DirectX step.
  const bool directX = DirectXStepNeeded(ports.probes);
  if (directX) total += kDirectXBudget;
  m_ctx.progress.SetTotal(total);
  LogEvent("Installation type %d; %s", type, directX ? "the DirectX runtime is needed" : "no DirectX step");
  return true;
}

}  // namespace netup
