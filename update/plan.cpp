#include "update/plan.h"

#include <iterator>

#include "string_ids.h"
#include "update/run.h"

namespace netup {
namespace {

constexpr InstallTypes kAny = InstallTypes::Every();
constexpr InstallTypes kNoMusic{InstallType::kWithoutMusic};
constexpr InstallTypes kVoicesRsc{InstallType::kWithoutMusic, InstallType::kWithMusic};
constexpr unsigned kDl = IDS_DOWNLOADING, kUp = IDS_UPDATING_FILE;

// The preparation says why it stops; the update's own steps may not.
const PlannedStep kUpdateSteps[] = {
    // body                            types       DX     status arg                budget                 second                  says why
    {&UpdateRun::LocateInstallation,    kAny,       false, 0,     nullptr,           0,                     0,                      true},
    {&UpdateRun::InspectInstallation,   kAny,       false, 0,     nullptr,           0,                     0,                      true},
    {&UpdateRun::CheckGameClosed,       kAny,       false, 0,     nullptr,           0,                     0,                      true},
    {&UpdateRun::ContactServer,         kAny,       false, 0,     nullptr,           kContactBudget,        0,                      true},
    {&UpdateRun::InstallDirectX,        kAny,       true,  kDl,   u"DirectX update", kDirectXBudget,        0,                      false},
    {&UpdateRun::ReplaceMusicResources, kNoMusic,   false, kDl,   u"music.rsc",      kMusicBudget,          0,                      false},
    {&UpdateRun::PatchGameResources,    kVoicesRsc, false, kUp,   u"vrn.rsc",        kGameResourcesBudget,  0,                      false},
    {&UpdateRun::PatchVoiceResources,   kVoicesRsc, false, kUp,   u"voices.rsc",     kVoiceResourcesBudget, kVoicePatchApplyBudget, false},
    {&UpdateRun::ReplaceUninstaller,    kAny,       false, kDl,   u"uninstall.exe",  kUninstallerBudget,    0,                      false},
    {&UpdateRun::ReplaceConfigTool,     kAny,       false, kDl,   u"config.exe",     kConfigToolBudget,     0,                      false},
    {&UpdateRun::ReplaceGameExecutable, kAny,       false, kDl,   u"vrnwin.exe",     kGameExecutableBudget, 0,                      false},
};

const PlannedStep kVerifySteps[] = {
    {&UpdateRun::LocateInstallation,    kAny,       false, 0,     nullptr,           0,                     0,                      true},
    {&UpdateRun::IdentifyInstallation,  kAny,       false, 0,     nullptr,           0,                     0,                      true},
    {&UpdateRun::CheckGameClosed,       kAny,       false, 0,     nullptr,           0,                     0,                      true},
    {&UpdateRun::CheckGameFiles,        kAny,       false, 0,     nullptr,           0,                     0,                      true},
};

// The file steps' budgets are those of an old version's update; a whole
// file takes its size instead (UpdateRun::RepairBudget).
const PlannedStep kRepairSteps[] = {
    {&UpdateRun::LocateInstallation,    kAny,       false, 0,     nullptr,           0,                     0,                      true},
    {&UpdateRun::IdentifyInstallation,  kAny,       false, 0,     nullptr,           0,                     0,                      true},
    {&UpdateRun::CheckGameClosed,       kAny,       false, 0,     nullptr,           0,                     0,                      true},
    {&UpdateRun::CheckGameFiles,        kAny,       false, 0,     nullptr,           0,                     0,                      true},
    {&UpdateRun::ContactServer,         kAny,       false, 0,     nullptr,           kContactBudget,        0,                      true},
    {&UpdateRun::InstallDirectX,        kAny,       true,  kDl,   u"DirectX update", kDirectXBudget,        0,                      false},
    {&UpdateRun::ReplaceMusicResources, kNoMusic,   false, kDl,   u"music.rsc",      kMusicBudget,          0,                      false},
    {&UpdateRun::PatchGameResources,    kVoicesRsc, false, kUp,   u"vrn.rsc",        kGameResourcesBudget,  0,                      false},
    {&UpdateRun::PatchVoiceResources,   kVoicesRsc, false, kUp,   u"voices.rsc",     kVoiceResourcesBudget, kVoicePatchApplyBudget, false},
    {&UpdateRun::ReplaceUninstaller,    kAny,       false, kDl,   u"uninstall.exe",  kUninstallerBudget,    0,                      false},
    {&UpdateRun::ReplaceConfigTool,     kAny,       false, kDl,   u"config.exe",     kConfigToolBudget,     0,                      false},
    {&UpdateRun::ReplaceGameExecutable, kAny,       false, kDl,   u"vrnwin.exe",     kGameExecutableBudget, 0,                      false},
};

}  // namespace

const PlannedStep* StepPlan::Find(StepBody body) const {
  for (const PlannedStep& step : *this) {
    if (step.body == body) return &step;
  }
  return nullptr;
}

uint32_t StepPlan::Total(InstallType type, bool directX) const {
  uint32_t total = 0;
  for (const PlannedStep& step : *this) {
    if (step.RunsFor(type, directX)) total += step.budget + step.secondBudget;
  }
  return total;
}

const StepPlan& UpdatePlan() {
  static constexpr StepPlan kPlan{PlanKind::kUpdate, IDS_IDENTIFYING, kUpdateSteps, std::size(kUpdateSteps)};
  return kPlan;
}

const StepPlan& VerifyPlan() {
  static constexpr StepPlan kPlan{PlanKind::kVerify, IDS_IDENTIFYING, kVerifySteps, std::size(kVerifySteps)};
  return kPlan;
}

const StepPlan& RepairPlan() {
  static constexpr StepPlan kPlan{PlanKind::kRepair, IDS_IDENTIFYING, kRepairSteps, std::size(kRepairSteps)};
  return kPlan;
}

}  // namespace netup
