// A run: one plan (the update, the check of the game files or their
// repair) followed over the run's state and its context. The worker
// thread's whole job; shared by the dialog and the worker (app/), built and
// tested without a window.
#pragma once

#include "update/plan.h"
#include "update/ports.h"
#include "update/run_context.h"
#include "update/state.h"
#include "update/step.h"

namespace netup {

struct Run {
  explicit Run(Ports ports, const StepPlan& plan = UpdatePlan()) : plan(plan), ctx(std::move(ports)) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const StepPlan& plan;
  RunState state;
  RunContext ctx;
};

// The whole run, on the calling thread, whatever its plan: each row that
// runs for what the steps before found, then the plan's end. No exception
// leaves it: whatever a step throws ends the run with IDS_UPDATE_FAILED, and
// so does a step that stops without saying why.
void RunUpdate(Run& run) noexcept;

// One row of the run's plan, the one whose body is `body`, as RunUpdate
// runs it: the body, then the bar sized where the row says.
bool RunStep(Run& run, StepBody body);

}  // namespace netup
