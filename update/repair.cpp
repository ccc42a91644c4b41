#include "update/repair.h"

#include <algorithm>
#include <cinttypes>
#include <optional>
#include <vector>

#include "game/manifest.h"
#include "net/heal.h"
#include "net/part.h"
#include "platform/log.h"
#include "string_ids.h"
#include "update/contact.h"
#include "update/directx.h"
#include "update/download.h"
#include "update/file_steps.h"
#include "update/verify.h"

namespace netup {
namespace {

const FileVerdict* VerdictOf(const RunState& run, TextView name) {
  for (const FileVerdict& v : run.m_verdicts) {
    if (name == v.file->name) return &v;
  }
  return nullptr;
}

// The progress units that bringing back `f` takes: its update's shares for
// an old version, its whole size for any other; before the check, the more
// of the two.
uint64_t FileWork(const RunState& run, const ContentManifest* manifest, const GameFileEntry& f, bool judged,
                  bool* any) {
  const GameFileStep* step = GameFileStepOf(f.name);
  const uint64_t update = step ? step->budget + step->secondBudget : 0;
  const ManifestEntry* whole = WholeCopy(manifest, f);
  if (!judged) {
    *any = true;
    return std::max<uint64_t>(update, whole ? whole->size : 0);
  }
  const FileVerdict* v = VerdictOf(run, f.name);
  if (!v || v->state == FileState::kNewVersion || v->state == FileState::kUnreadable) return 0;
  if (v->state == FileState::kOldVersion) {
    *any = true;
    return update;
  }
  if (!whole) return 0;
  *any = true;
  return whole->size;
}

// The blocks of the file that the check found damaged, fetched into a copy
// of it that replaces it once the copy is the new version: true or false
// for whether the run goes on, nullopt where the file is to come whole (the
// server does not answer the ranges, or the copy is not the new version).
std::optional<bool> HealByBlocks(RunState& run, RunContext& ctx, const FileVerdict& verdict, const ManifestEntry& whole) {
  const char16_t* name = verdict.file->name;
  const std::string shown = Utf8FromText(name);
  ctx.Status(IDS_REPAIRING_FILE, name);
  ctx.progress.BeginStep(whole.size);
  const Text target = JoinPath(run.m_strInstallDir, name);
  const Text copy = JoinPath(run.m_strInstallDir, kHealFileName);
  const HealOutcome o =
      HealFile(ctx.ports, whole.request, whole, *verdict.damagedBlocks, target, copy, ctx.progress);
  const unsigned blocks = static_cast<unsigned>(BlockCount(whole.size, whole.blockBytes));
  if (o.result == HealResult::kHealed) {
    if (!PutInPlace(ctx, copy, target, name)) return false;
    LogEvent("Healed %s: %u of %u blocks fetched, %" PRIu64 " bytes received", shown.c_str(), o.blocks, blocks,
             o.transfer.bodyBytes);
    LogEvent("Repaired %s", shown.c_str());
    return true;
  }
  RemoveIfThere(*ctx.ports.files, copy);
  if (o.result == HealResult::kFailed) {
    LogEvent("Not healed %s: %" PRIu64 " bytes received", shown.c_str(), o.transfer.bodyBytes);
    ReportDownloadFailure(ctx, o.transfer, IDS_WRITE_FAILED);
    return false;
  }
  LogEvent("Not healed %s: %s (%" PRIu64 " bytes received); it comes whole", shown.c_str(),
           o.result == HealResult::kNotAnswered ? "the server does not answer the ranges" : "the healed copy is not the new version",
           o.transfer.bodyBytes);
  return std::nullopt;
}

// The whole new file, where the release has it; else it is counted as not
// repaired, and the others can still be brought back. A file of the new
// version's size whose damaged blocks the check found is healed from them.
bool BringBackWhole(RunState& run, RunContext& ctx, const FileVerdict& verdict) {
  const char16_t* name = verdict.file->name;
  const ManifestEntry* whole = WholeCopy(ctx.ports.manifest, *verdict.file);
  // The whole download goes over the heal's own step: the bar holds until
  // its body passes where the heal left it.
  bool stepOpen = false;
  if (whole && whole->HasBlocks() && verdict.damagedBlocks) {
    if (const std::optional<bool> healed = HealByBlocks(run, ctx, verdict, *whole)) return *healed;
    stepOpen = true;
  }
  if (!whole) {
    LogEvent("Not repaired %s: this release has no whole copy of it", Utf8FromText(name).c_str());
    run.m_unrepaired.push_back(verdict);
    return true;
  }
  ctx.Status(IDS_DOWNLOADING, name);
  if (!stepOpen) ctx.progress.BeginStep(whole->size);
  const std::optional<Text> got = DownloadIntoGameFolder(ctx, run.m_strInstallDir, whole->request);
  if (!got || !PutInPlace(ctx, *got, JoinPath(run.m_strInstallDir, name), name)) return false;
  LogEvent("Repaired %s", Utf8FromText(name).c_str());
  return true;
}

// An old version by the update's step; one that its update did not make the
// new version is then brought back whole.
bool BringBackOld(const PlannedStep& step, RunState& run, RunContext& ctx, const FileVerdict& verdict) {
  const char16_t* name = verdict.file->name;
  bool isNew = true;
  if (!UpdateGameFile(step, run, ctx, &isNew)) return false;
  if (isNew) {
    LogEvent("Repaired %s", Utf8FromText(name).c_str());
    return true;
  }
  LogEvent("%s is not the new version after its update", Utf8FromText(name).c_str());
  // Its size is not in the bar yet.
  const ManifestEntry* whole = WholeCopy(ctx.ports.manifest, *verdict.file);
  if (whole) ctx.progress.SetRest(ctx.progress.rest() + whole->size);
  return BringBackWhole(run, ctx, FileVerdict{verdict.file, FileState::kDiffers});
}

}  // namespace

uint64_t RepairWork(const RunState& run, const RunContext& ctx, bool* downloads) {
  const bool judged = downloads != nullptr;
  bool any = run.m_bDirectXNeeded;
  uint64_t work = run.m_bDirectXNeeded ? kDirectXBudget : 0;
  const ContentManifest* manifest = ctx.ports.manifest;
  for (const GameFileEntry* f : manifest->GameFiles(run.m_nInstallType)) work += FileWork(run, manifest, *f, judged, &any);
  if (any) work += kContactBudget;
  if (downloads) *downloads = any;
  return work;
}

bool RepairDownloads(const RunState& run) { return run.m_bRepairDownloads; }

bool IdentifyInstallationToRepair(const PlannedStep&, RunState& run, RunContext& ctx) {
  // The repair brings what the update would, the audio runtime included.
  return IdentifyFromFolder(run, ctx, /*askDirectX=*/true);
}

bool CheckGameFilesToRepair(const PlannedStep&, RunState& run, RunContext& ctx) {
  std::vector<OpenedFile> opened = OpenGameFiles(run, ctx);
  ctx.progress.SetRest(BytesToHash(opened) + RepairWork(run, ctx, nullptr));
  JudgeGameFiles(opened, run, ctx);
  // What is left is known now, and no more than the most it could be: the
  // bar moves on, never back.
  ctx.progress.SetRest(RepairWork(run, ctx, &run.m_bRepairDownloads));
  ctx.progress.Post();
  return true;
}

bool RepairGameFile(const PlannedStep& step, RunState& run, RunContext& ctx) {
  const FileVerdict* verdict = VerdictOf(run, step.file->name);
  if (!verdict || verdict->state == FileState::kNewVersion) return true;
  if (verdict->state == FileState::kOldVersion) return BringBackOld(step, run, ctx, *verdict);
  if (verdict->state == FileState::kUnreadable) {
    // What could not be looked at may well be the new version, and a file
    // held for good would refuse its replacement too.
    LogEvent("Not repaired %s: it cannot be read", Utf8FromText(step.file->name).c_str());
    run.m_unrepaired.push_back(*verdict);
    return true;
  }
  return BringBackWhole(run, ctx, *verdict);
}

void ReportRepair(RunState& run, RunContext& ctx) {
  if (ctx.ports.files) ForgetDownloadLeftovers(*ctx.ports.files, run.m_strInstallDir);
  if (run.m_unrepaired.empty()) {
    LogEvent("Every game file is the new version");
    ctx.end.Report(IDS_REPAIRED, nullptr, RunEnd::kAllNew);
    return;
  }
  const bool unreadable = std::any_of(run.m_unrepaired.begin(), run.m_unrepaired.end(),
                                      [](const FileVerdict& v) { return v.state == FileState::kUnreadable; });
  ctx.end.ReportWith(unreadable ? IDS_NOT_REPAIRED_UNREADABLE : IDS_NOT_REPAIRED, VerdictTable(run.m_unrepaired),
                     RunEnd::kNotAllNew);
}

}  // namespace netup
