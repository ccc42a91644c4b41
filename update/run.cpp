#include "update/run.h"

#include <exception>
#include <stdexcept>

#include "platform/diagnostics.h"
#include "string_ids.h"

namespace netup {
namespace {

bool Take(Run& run, const PlannedStep& step) {
  if (!step.body(step, run.state, run.ctx)) return false;
  if (step.sizesTheBar) run.ctx.progress.SetTotal(run.plan.Total(run.state));
  return true;
}

void FollowThePlan(Run& run) {
  run.ctx.Status(run.plan.openingStatus);
  for (const PlannedStep& step : run.plan) {
    if (!step.RunsFor(run.state)) continue;
    if (Take(run, step)) continue;
    // A step that fails may not have said why; the user must still learn
    // that the run is over, or the dialog would wait forever. One that did
    // is not told over: the run has one end.
    run.ctx.end.Report(IDS_UPDATE_FAILED);
    return;
  }
  run.plan.finish(run.state, run.ctx);
}

}  // namespace

void RunUpdate(Run& run) noexcept {
  try {
    FollowThePlan(run);
  } catch (const std::exception& e) {
    // Out of memory, most likely. The files stand as the last atomic
    // replacement left them; the user must still learn that the run is over.
    Diagnostic("The update stopped: %s.\n", e.what());
    run.ctx.end.Report(IDS_UPDATE_FAILED);
  } catch (...) {
    Diagnostic("The update stopped.\n");
    run.ctx.end.Report(IDS_UPDATE_FAILED);
  }
}

bool RunStep(Run& run, StepBody body) {
  const PlannedStep* step = run.plan.Find(body);
  if (!step) throw std::logic_error("a step that its run's plan does not hold");
  return Take(run, *step);
}

}  // namespace netup
