// The three plans: their steps in order, each row with what differs, so
// that no step asks which plan it is in. RunUpdate follows a plan; the
// update's inspection row sizes the bar from it.
#pragma once

#include "update/step.h"

namespace netup {

// Locate, inspect, check that the game is closed, contact the server; then
// the DirectX runtime where it is needed, and the files of the type.
const StepPlan& UpdatePlan();

// Locate, tell the type from the folder alone, check that the game is
// closed, check every game file of the type.
const StepPlan& VerifyPlan();

// The check, then the contact (where anything must be downloaded), the
// DirectX runtime where it is needed, and each game file's step: an old
// version's as the update does it, the whole new file for any other.
const StepPlan& RepairPlan();

}  // namespace netup
