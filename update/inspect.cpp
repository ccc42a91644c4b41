// Installation inspection: the version test first, then the installation
// type from what the folder holds, then the DirectX decision; the plan
// sizes the bar from them.
#include "update/inspect.h"

#include <optional>

#include "platform/errors.h"
#include "platform/log.h"
#include "string_ids.h"
#include "update/directx.h"
#include "update/verify.h"
#include "update/version.h"

namespace netup {
namespace {

constexpr uint32_t kSumPieceBytes = 1024;

// The repair hint for a missing game executable: every type has one, but
// which is the folder's cannot be told when its scripts cannot be read.
const char* ExecutableRepairHint(RunContext& ctx, const Text& folder) {
  IFileSystem& files = *ctx.ports.files;
  InstallType type = InstallType::kWithoutMusic;
  if (files.GetAttributes(JoinPath(folder, u"Varnholt Voices"))) {
    uint32_t sum = 0;
    if (!GetFileByteSum(files, JoinPath(folder, u"scripts.rsc"), &sum)) return "";
    type = sum == kType3ScriptsSum ? InstallType::kVoicesFolderPatched : InstallType::kVoicesFolder;
  }
  return RepairHint(ctx.ports.manifest, type, u"vrnwin.exe");
}

// The version test: false, with the refusal reported, for a folder without
// vrnwin.exe and for one at or past the version that this updater brings.
// *installed is the version read, on a refusal too.
bool Updatable(RunContext& ctx, const Text& folder, PackedVersion* installed) {
  const Ports& ports = ctx.ports;
  if (!GetFileVersion(*ports.files, ports.versions, JoinPath(folder, u"vrnwin.exe"), installed)) {
    LogEvent("Refused: the folder holds no vrnwin.exe%s", ExecutableRepairHint(ctx, folder));
    ctx.end.Report(IDS_NO_INSTALL_DIR, nullptr, RunEnd::kNotUpdatable);
    return false;
  }
  const PackedVersion target = ParseVersionString(*ports.strings, IDS_TARGET_VERSION);
  LogEvent("vrnwin.exe is version %s; this updater brings %s", DottedVersion(*installed).c_str(),
           DottedVersion(target).c_str());
  if (*installed == target) {
    LogEvent("Refused: already up to date");
    ctx.end.Report(IDS_UP_TO_DATE, nullptr, RunEnd::kUpToDate);
    return false;
  }
  if (*installed > target) {
    LogEvent("Refused: newer than this updater's version");
    ctx.end.Report(IDS_TOO_NEW, nullptr, RunEnd::kNotUpdatable);
    return false;
  }
  return true;
}

}  // namespace

std::optional<InstallType> InstallTypeOf(RunContext& ctx, const Text& folder, TypeRules rules) {
  IFileSystem& files = *ctx.ports.files;
  auto exists = [&](const char16_t* name) { return files.GetAttributes(JoinPath(folder, name)).has_value(); };
  if (!exists(u"Varnholt Voices")) {
    const InstallType type = exists(u"music.rsc") ? InstallType::kWithMusic : InstallType::kWithoutMusic;
    if (rules == TypeRules::kUpdate && !exists(u"voices.rsc")) {
      LogEvent("Refused: a minimum install (no voices.rsc)%s", RepairHint(ctx.ports.manifest, type, u"voices.rsc"));
      ctx.end.Report(IDS_MINIMUM_INSTALL, nullptr, RunEnd::kNotUpdatable);
      return std::nullopt;
    }
    return type;
  }
  uint32_t sum = 0;
  if (!GetFileByteSum(files, JoinPath(folder, u"scripts.rsc"), &sum)) {
    LogEvent("Refused: scripts.rsc cannot be read: %s", DescribeSysError(files.LastError()).c_str());
    ctx.end.Report(IDS_DAMAGED, nullptr, RunEnd::kNotUpdatable);
    return std::nullopt;
  }
  return sum == kType3ScriptsSum ? InstallType::kVoicesFolderPatched : InstallType::kVoicesFolder;
}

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

bool InspectInstallation(const PlannedStep&, RunState& run, RunContext& ctx) {
  if (!Updatable(ctx, run.m_strInstallDir, &run.m_nInstalledVersion)) return false;
  const std::optional<InstallType> type = InstallTypeOf(ctx, run.m_strInstallDir, TypeRules::kUpdate);
  if (!type) return false;
  run.m_nInstallType = *type;
  // Asked once: the probes answer in an apartment of their own, so the
  // answer holds for the whole run.
  run.m_bDirectXNeeded = DirectXStepNeeded(ctx.ports.probes);
  LogEvent("Installation type %d; %s", static_cast<int>(*type),
           run.m_bDirectXNeeded ? "the DirectX runtime is needed" : "no DirectX step");
  return true;
}

}  // namespace netup
