/*
 * Finds a plan's row by its body, sums the shares of the rows that run, and opens a row.
 */
#include "update/step.h"

namespace netup {

const PlannedStep* StepPlan::Find(StepBody body) const {
  for (const PlannedStep& step : *this) {
    if (step.body == body) return &step;
  }
  return nullptr;
}

uint64_t StepPlan::Total(const RunState& run) const {
  uint64_t total = 0;
  for (const PlannedStep& step : *this) {
    // The second share counts here from the start, though OpenStep opens only the first.
    if (step.RunsFor(run)) total += step.budget + step.secondBudget;
  }
  return total;
}

void OpenStep(const PlannedStep& step, RunContext& ctx) {
  if (step.statusId) ctx.Status(step.statusId, step.statusArg);
  ctx.progress.BeginStep(step.budget);
}

}  // namespace netup
