// The update run: the worker thread's whole job, the steps of a plan
// (update/plan.h) over one run context. Shared by the dialog and the worker
// (app/), built and tested without a window.
#pragma once

#include <cstdint>
#include <vector>

#include "game/requests.h"
#include "update/run_context.h"
#include "platform/text.h"
#include "update/plan.h"
#include "update/verify.h"
#include "update/version.h"

namespace netup {

class UpdateRun {
 public:
  explicit UpdateRun(Ports ports, const StepPlan& plan = UpdatePlan()) : m_ctx(std::move(ports)), m_plan(plan) {}
  virtual ~UpdateRun() = default;
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  // The whole run, on the calling thread. No exception leaves it: whatever a
  // step throws ends the run with IDS_UPDATE_FAILED.
  void RunUpdate() noexcept;

  // The steps: true to go on, false to stop the run. Virtual so that tests
  // can stand in for them.
  virtual bool LocateInstallation();
  virtual bool InspectInstallation();
  // The check and the repair: the type from the folder alone (update/verify.cpp).
  virtual bool IdentifyInstallation();
  // Every game file of the type, hashed: m_verdicts.
  virtual bool CheckGameFiles();
  virtual bool CheckGameClosed();  // the game must not be running: update/game_closed.cpp
  virtual bool ContactServer();
  virtual bool InstallDirectX();  // update/directx.h
  virtual bool ReplaceMusicResources();
  virtual bool PatchGameResources();
  virtual bool PatchVoiceResources();
  virtual bool ReplaceUninstaller();
  virtual bool ReplaceConfigTool();
  virtual bool ReplaceGameExecutable();

  RunContext& context() { return m_ctx; }
  const StepPlan& plan() const { return m_plan; }
  const ProgressMeter& progress() const { return m_ctx.progress; }

  // Update state, written and read by the worker alone.
  InstallType m_nInstallType = InstallType::kWithoutMusic;
  Text m_strInstallDir;
  PackedVersion m_nInstalledVersion = 0;
  // Whether the DirectX step runs: the inspection asks the probes once.
  bool m_bDirectXNeeded = false;
  // What the check found of each game file of the type, in the order of
  // their steps.
  std::vector<FileVerdict> m_verdicts;
  // The repair: whether anything must come from the server, and the files
  // it could not bring back (as the check found them).
  bool m_bRepairDownloads = false;
  std::vector<FileVerdict> m_unrepaired;
  // The update: a file that it patched is not the new version.
  bool m_bFilesDiffer = false;

 protected:
  // "%s\name" with the game folder.
  Text GamePath(TextView name) const;
  // The step's row in the run's plan.
  const PlannedStep& PlanRow(StepBody body) const;
  // A step's opening, as its row in the plan says: its status line, and the
  // bar's position on to the end of the step before and its own end on by
  // its share. The row, for what else it says of the step.
  const PlannedStep& OpenStep(StepBody body);
  // One file step: its opening, the download, and putting the file in place;
  // in a repair, only where the check found the file wanting.
  bool RunFileStep(StepBody body);
  // The update's way for a file: its download, and the file patched or put
  // in place; *isNew false when the patched result is not the new version.
  bool UpdateFile(StepBody body, bool* isNew);
  // The repair's way for a file that no update brings back: the whole new
  // file, where the release has it; else it is counted as not repaired.
  bool BringBackWhole(const FileVerdict& verdict);
  // Hashes `size` bytes of `file` with the bar over them; false when it
  // cannot be read to that end.
  bool HashFile(IFile& file, uint64_t size, std::vector<unsigned char>& buffer, Sha256Digest* digest);
  // The repair's share of the bar: with `downloads` null, the most it may
  // take (before the check); else what the check's verdicts ask, and
  // *downloads whether anything must come from the server.
  uint32_t RepairWork(bool* downloads) const;
  const FileVerdict* VerdictOf(TextView name) const;
  // The plan's file step that puts `name` in place.
  const PlannedStep* FileRow(TextView name) const;
  // Replaces `target` by `from` atomically, or says which file could not be
  // replaced; `name` is a constant that lives as long as the program.
  bool PutInPlace(const Text& from, const Text& target, const char16_t* name);
  // The run's end once every step went on: the update's, the check's table,
  // the repair's outcome.
  void Complete();
  void ReportVerdicts();
  void ReportRepair();

  RunContext m_ctx;
  const StepPlan& m_plan;
};

}  // namespace netup
