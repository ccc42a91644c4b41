// The step plan of a run: its steps in order, each with the installation
// types it runs for, whether it waits on the DirectX decision, its status
// text and argument, its share of the bar and its body. RunUpdate follows
// the plan; the inspection sizes the bar from it. The update is one plan;
// the check of the game files and their repair are two more, over the same
// steps where they do the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/requests.h"

namespace netup {

class UpdateRun;

// The shares of the bar, in progress units (bytes received, plus the
// allowances for the server contact and for applying the voices patch).
constexpr uint32_t kContactBudget = 10000;
constexpr uint32_t kDirectXBudget = 1211000;
constexpr uint32_t kMusicBudget = 52894196;
constexpr uint32_t kGameResourcesBudget = 278192;
constexpr uint32_t kVoiceResourcesBudget = 344478;
constexpr uint32_t kVoicePatchApplyBudget = 4500000;
constexpr uint32_t kUninstallerBudget = 65536;
constexpr uint32_t kConfigToolBudget = 1455104;
constexpr uint32_t kGameExecutableBudget = 269312;

// A step's body: a virtual member of the run, true to go on.
using StepBody = bool (UpdateRun::*)();

struct PlannedStep {
  StepBody body;
  InstallTypes types;         // the installation types it runs for
  bool onlyWithDirectX;       // runs only where the inspection found the DirectX runtime needed
  unsigned statusId;          // the status line it opens with; 0: none
  const char16_t* statusArg;  // its argument (for a file step, the file it puts in place)
  uint32_t budget;            // its share of the bar
  uint32_t secondBudget;      // a further share that the step opens later (applying the voices patch)
  bool saysWhy;               // it reports why it stops; else the run ends with IDS_UPDATE_FAILED

  bool RunsFor(InstallType type, bool directX) const { return types.Has(type) && (!onlyWithDirectX || directX); }
};

// What a plan's run is for, and so how it ends.
enum class PlanKind {
  kUpdate,  // "Update is complete!"
  kVerify,  // each game file checked, nothing changed: the table of what each is
  kRepair,  // each game file that is not the new version brought back
};

struct StepPlan {
  PlanKind kind;
  unsigned readyStatus;    // the dialog's status line before Start; 0: its own text, for an update
  unsigned openingStatus;  // posted before the first step
  const PlannedStep* steps;
  size_t count;

  const PlannedStep* begin() const { return steps; }
  const PlannedStep* end() const { return steps + count; }
  // The row of `body`; null when the plan has no such step.
  const PlannedStep* Find(StepBody body) const;
  // The progress units of a run for an installation of `type`: the shares
  // of the steps that run for it.
  uint32_t Total(InstallType type, bool directX) const;
};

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
