// The update run: the worker thread's whole job, the steps of a plan
// (update/plan.h) over one run context. Shared by the dialog and the worker
// (app/), built and tested without a window.
#pragma once

#include <cstdint>

#include "kit/run_context.h"
#include "net/requests.h"
#include "platform/text.h"
#include "update/plan.h"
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
  virtual bool CheckGameClosed();  // the game must not be running: update/game_closed.cpp
  virtual bool ContactServer();
  virtual bool InstallDirectX();  // runtime/directx.h
  virtual bool ReplaceMusicResources();
  virtual bool PatchGameResources();
  virtual bool PatchVoiceResources();
  virtual bool ReplaceUninstaller();
  virtual bool ReplaceConfigTool();
  virtual bool ReplaceGameExecutable();

  RunContext& context() { return m_ctx; }
  const ProgressMeter& progress() const { return m_ctx.progress; }

  // Update state, written and read by the worker alone.
  InstallType m_nInstallType = InstallType::kWithoutMusic;
  Text m_strInstallDir;
  PackedVersion m_nInstalledVersion = 0;
  // Whether the DirectX step runs: the inspection asks the probes once.
  bool m_bDirectXNeeded = false;

 protected:
  // "%s\name" with the game folder.
  Text GamePath(TextView name) const;
  // The step's row in the run's plan.
  const PlannedStep& PlanRow(StepBody body) const;
  // A step's opening, as its row in the plan says: its status line, and the
  // bar's position on to the end of the step before and its own end on by
  // its share. The row, for what else it says of the step.
  const PlannedStep& OpenStep(StepBody body);
  // One file step: its opening, the download, and putting the file in place.
  bool RunFileStep(StepBody body);
  // Replaces `target` by `from` atomically, or says which file could not be
  // replaced; `name` is a constant that lives as long as the program.
  bool PutInPlace(const Text& from, const Text& target, const char16_t* name);
  // The run's end once every step went on.
  void Complete();

  RunContext m_ctx;
  const StepPlan& m_plan;
};

}  // namespace netup
