#include "update/run.h"

#include <exception>
#include <stdexcept>

#include "net/part.h"
#include "platform/diagnostics.h"
#include "platform/log.h"
#include "update/directx.h"
#include "string_ids.h"

namespace netup {

void UpdateRun::RunUpdate() noexcept {
  try {
    m_ctx.Status(m_plan.openingStatus);
    for (const PlannedStep& step : m_plan) {
      if (!step.RunsFor(m_nInstallType, m_bDirectXNeeded)) continue;
      if ((this->*step.body)()) continue;
      // A step that fails may not have said why; the user must still learn
      // that the run is over, or the dialog would wait forever.
      if (!step.saysWhy) m_ctx.errors.Report(IDS_UPDATE_FAILED);  // unless the step said why
      return;
    }
    switch (m_plan.kind) {
      case PlanKind::kUpdate: Complete(); break;
      case PlanKind::kVerify: ReportVerdicts(); break;
      case PlanKind::kRepair: ReportRepair(); break;
    }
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

void UpdateRun::Complete() {
  // Nothing will ask for a part that a download of this or an earlier run
  // set aside for a step.
  if (m_ctx.ports.files) ForgetKeptParts(*m_ctx.ports.files, m_strInstallDir);
  LogEvent("The update is complete.");
  // The dialog says so either way: what differs may be the player's own.
  m_ctx.errors.Complete(m_bFilesDiffer ? RunEnd::kCompletedWithDifferences : RunEnd::kCompleted);
}

const PlannedStep& UpdateRun::PlanRow(StepBody body) const {
  const PlannedStep* step = m_plan.Find(body);
  if (!step) throw std::logic_error("a step that its run's plan does not hold");
  return *step;
}

const PlannedStep& UpdateRun::OpenStep(StepBody body) {
  const PlannedStep& step = PlanRow(body);
  if (step.statusId) m_ctx.Status(step.statusId, step.statusArg);
  m_ctx.progress.BeginStep(step.budget);
  return step;
}

bool UpdateRun::InstallDirectX() {
  OpenStep(&UpdateRun::InstallDirectX);
  return netup::InstallDirectX(m_ctx, m_strInstallDir, m_nInstallType);
}

Text UpdateRun::GamePath(TextView name) const { return JoinPath(m_strInstallDir, name); }

}  // namespace netup
