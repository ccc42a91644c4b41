// A plan's own rows with the bodies of some stood in for, so that a test
// runs the plan's order, types, conditions and shares around the steps it
// is about.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "update/step.h"

namespace netup::test {

class StandInPlan {
 public:
  // Each pair: a body of `plan`, and what stands in for it. `every`, when
  // given, stands in for every other body.
  StandInPlan(const StepPlan& plan, std::initializer_list<std::pair<StepBody, StepBody>> standIns,
              StepBody every = nullptr)
      : rows_(plan.begin(), plan.end()), plan_(plan) {
    for (PlannedStep& row : rows_) {
      StepBody standIn = every ? every : row.body;
      for (const auto& [body, replacement] : standIns) {
        if (row.body == body) standIn = replacement;
      }
      row.body = standIn;
    }
    plan_.steps = rows_.data();
  }
  StandInPlan(const StandInPlan&) = delete;
  StandInPlan& operator=(const StandInPlan&) = delete;

  const StepPlan& get() const { return plan_; }
  // The body that `step`, a row of this plan, stands in for.
  StepBody StoodFor(const PlannedStep& step, const StepPlan& original) const {
    return original.steps[&step - rows_.data()].body;
  }

 private:
  std::vector<PlannedStep> rows_;
  StepPlan plan_;
};

}  // namespace netup::test
