// A step of a plan: a row with its body, the installation types and the
// condition it runs for, its status line, its share of the bar and, for a
// file step, the game file it brings. A step is a function of its room
// over its row, the run's state and the run context: true to go on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/install_types.h"
#include "update/run_context.h"
#include "update/state.h"

namespace netup {

struct PlannedStep;
struct GameFileStep;

using StepBody = bool (*)(const PlannedStep& step, RunState& run, RunContext& ctx);
// Whether a row runs, from what the steps before it found.
using StepCondition = bool (*)(const RunState& run);
// How a plan's run ends once every step went on.
using PlanEnd = void (*)(RunState& run, RunContext& ctx);

struct PlannedStep {
  StepBody body;
  InstallTypes types;         // the installation types it runs for
  StepCondition when;         // null: whenever its types run
  unsigned statusId;          // the status line it opens with; 0: none
  const char16_t* statusArg;  // its argument
  uint64_t budget;            // its share of the bar
  uint64_t secondBudget;      // a further share that the step opens later (applying the voices patch)
  const GameFileStep* file;   // a file step's file; null for the others
  bool sizesTheBar;           // once it went on, the bar's total is the plan's for the type it found

  bool RunsFor(const RunState& run) const { return types.Has(run.m_nInstallType) && (!when || when(run)); }
};

struct StepPlan {
  unsigned readyStatus;    // the dialog's status line before Start; 0: its own text, for an update
  unsigned openingStatus;  // posted before the first step
  const PlannedStep* steps;
  size_t count;
  PlanEnd finish;          // the run's end once every step went on

  const PlannedStep* begin() const { return steps; }
  const PlannedStep* end() const { return steps + count; }
  // The row of `body`; null when the plan has no such step.
  const PlannedStep* Find(StepBody body) const;
  // The progress units of a run that found `run`: the shares of the steps
  // that run for it.
  uint64_t Total(const RunState& run) const;
};

// A step's opening, as its row says: its status line, and the bar's
// position on to the end of the step before and its own end on by its share.
void OpenStep(const PlannedStep& step, RunContext& ctx);

}  // namespace netup
