/*
 * Lays out the update, the check and the repair as tables of steps, and finds or adds up their
 * rows. RunUpdate walks a table in array order, asks RunsFor just before each row and calls the
 * row's body on the run. The tables hold copies of shared rows, so a changed row changes in each
 * plan that lists it. Order matters: the folder must be located before the type is told, and the
 * type and the DirectX answer must be known before a row that depends on them.
 */
#include "update/plan.h"

#include <iterator>

#include "string_ids.h"
#include "update/run.h"

namespace netup {
namespace {

constexpr InstallTypes kAny = InstallTypes::Every();
// InstallTypeOf gives this type only where music.rsc is missing, so music that is already there is
// not downloaded again by an update.
constexpr InstallTypes kNoMusic{InstallType::kWithoutMusic};
// The two types with a voices folder skip both patch steps.
constexpr InstallTypes kVoicesRsc{InstallType::kWithoutMusic, InstallType::kWithMusic};
constexpr unsigned kDl = IDS_DOWNLOADING, kUp = IDS_UPDATING_FILE;

// Every step that a plan may hold. The preparation says why it stops; the
// update's own steps may not.
const PlannedStep
    // name               body                               types       DX     status arg                budget                 second                  says why
    kLocate           = {&UpdateRun::LocateInstallation,    kAny,       false, 0,     nullptr,           0,                     0,                      true},
    kInspect          = {&UpdateRun::InspectInstallation,   kAny,       false, 0,     nullptr,           0,                     0,                      true},
    kIdentify         = {&UpdateRun::IdentifyInstallation,  kAny,       false, 0,     nullptr,           0,                     0,                      true},
    kGameClosed       = {&UpdateRun::CheckGameClosed,       kAny,       false, 0,     nullptr,           0,                     0,                      true},
    kCheckFiles       = {&UpdateRun::CheckGameFiles,        kAny,       false, 0,     nullptr,           0,                     0,                      true},
    kContact          = {&UpdateRun::ContactServer,         kAny,       false, 0,     nullptr,           kContactBudget,        0,                      true},
    kDirectX          = {&UpdateRun::InstallDirectX,        kAny,       true,  kDl,   u"DirectX update", kDirectXBudget,        0,                      false},
    kMusic            = {&UpdateRun::ReplaceMusicResources, kNoMusic,   false, kDl,   u"music.rsc",      kMusicBudget,          0,                      false},
    kGameResources    = {&UpdateRun::PatchGameResources,    kVoicesRsc, false, kUp,   u"vrn.rsc",        kGameResourcesBudget,  0,                      false},
    kVoiceResources   = {&UpdateRun::PatchVoiceResources,   kVoicesRsc, false, kUp,   u"voices.rsc",     kVoiceResourcesBudget, kVoicePatchApplyBudget, false},
    kUninstaller      = {&UpdateRun::ReplaceUninstaller,    kAny,       false, kDl,   u"uninstall.exe",  kUninstallerBudget,    0,                      false},
    kConfigTool       = {&UpdateRun::ReplaceConfigTool,     kAny,       false, kDl,   u"config.exe",     kConfigToolBudget,     0,                      false},
    kGameExecutable   = {&UpdateRun::ReplaceGameExecutable, kAny,       false, kDl,   u"vrnwin.exe",     kGameExecutableBudget, 0,                      false};

// vrnwin.exe comes last because the inspection reads the installed version from it: a run that
// stops earlier leaves the old version there, and the next update is not refused as up to date.
const PlannedStep kUpdateSteps[] = {kLocate, kInspect, kGameClosed, kContact, kDirectX, kMusic,
                                        kGameResources, kVoiceResources, kUninstaller, kConfigTool, kGameExecutable};

// The type from the folder alone: the version test is what a damaged
// installation may fail.
const PlannedStep kVerifySteps[] = {kLocate, kIdentify, kGameClosed, kCheckFiles};

// The file steps' budgets are those of an old version's update; a whole
// file takes its size instead (UpdateRun::RepairWork).
const PlannedStep kRepairSteps[] = {kLocate, kIdentify, kGameClosed, kCheckFiles, kContact, kDirectX, kMusic,
                                        kGameResources, kVoiceResources, kUninstaller, kConfigTool, kGameExecutable};

}  // namespace

// PlanRow turns the null into an exception, so a step must be listed in its run's plan before its
// body may open it.
const PlannedStep* StepPlan::Find(StepBody body) const {
  for (const PlannedStep& step : *this) {
    if (step.body == body) return &step;
  }
  return nullptr;
}

// For a type with music and no DirectX step, the update's rows give 10000 + 278192 + 344478 +
// 4500000 + 65536 + 1455104 + 269312 = 6922622. A missing music.rsc adds 52894196; even with
// DirectX the sum stays far below the 32-bit limit.
uint32_t StepPlan::Total(InstallType type, bool directX) const {
  uint32_t total = 0;
  for (const PlannedStep& step : *this) {
    // OpenStep opens only the first share, but the second needs its room in the total from the
    // start.
    if (step.RunsFor(type, directX)) total += step.budget + step.secondBudget;
  }
  return total;
}

// The run keeps a reference to its plan, so the plan and the rows it points to have static
// storage.
const StepPlan& UpdatePlan() {
  static constexpr StepPlan kPlan{PlanKind::kUpdate, 0, IDS_IDENTIFYING, kUpdateSteps, std::size(kUpdateSteps)};
  return kPlan;
}

// These rows have no budgets, so Total gives 0 here; CheckGameFiles sizes the bar from the bytes
// it will hash.
const StepPlan& VerifyPlan() {
  static constexpr StepPlan kPlan{PlanKind::kVerify, IDS_READY_TO_CHECK, IDS_IDENTIFYING, kVerifySteps, std::size(kVerifySteps)};
  return kPlan;
}

// The kind also steers shared steps: only for a repair does IdentifyInstallation ask the DirectX
// probes and CheckGameFiles add the repair's work to the bar.
const StepPlan& RepairPlan() {
  static constexpr StepPlan kPlan{PlanKind::kRepair, IDS_READY_TO_REPAIR, IDS_IDENTIFYING, kRepairSteps, std::size(kRepairSteps)};
  return kPlan;
}

}  // namespace netup
