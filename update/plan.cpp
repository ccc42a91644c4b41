#include "update/plan.h"

#include <iterator>

#include "string_ids.h"
#include "update/run.h"

namespace netup {
namespace {

constexpr InstallTypes kAnyType = InstallTypes::Every();
constexpr InstallTypes kWithVoicesFile{InstallType::kWithoutMusic, InstallType::kWithMusic};

const PlannedStep kUpdateSteps[] = {
    // body                                 types             DirectX  status             argument           budget                 second                  says why
    {&UpdateRun::LocateInstallation,        kAnyType,         false,   0,                 nullptr,           0,                     0,                      true},
    {&UpdateRun::InspectInstallation,       kAnyType,         false,   0,                 nullptr,           0,                     0,                      true},
    {&UpdateRun::CheckGameClosed,           kAnyType,         false,   0,                 nullptr,           0,                     0,                      true},
    {&UpdateRun::ContactServer,             kAnyType,         false,   0,                 nullptr,           kContactBudget,        0,                      true},
    {&UpdateRun::InstallDirectX,            kAnyType,         true,    IDS_DOWNLOADING,   u"DirectX update", kDirectXBudget,        0,                      false},
    {&UpdateRun::ReplaceMusicResources,     {InstallType::kWithoutMusic},
                                                              false,   IDS_DOWNLOADING,   u"music.rsc",      kMusicBudget,          0,                      false},
    {&UpdateRun::PatchGameResources,        kWithVoicesFile,  false,   IDS_UPDATING_FILE, u"vrn.rsc",        kGameResourcesBudget,  0,                      false},
    {&UpdateRun::PatchVoiceResources,       kWithVoicesFile,  false,   IDS_UPDATING_FILE, u"voices.rsc",     kVoiceResourcesBudget, kVoicePatchApplyBudget, false},
    {&UpdateRun::ReplaceUninstaller,        kAnyType,         false,   IDS_DOWNLOADING,   u"uninstall.exe",  kUninstallerBudget,    0,                      false},
    {&UpdateRun::ReplaceConfigTool,         kAnyType,         false,   IDS_DOWNLOADING,   u"config.exe",     kConfigToolBudget,     0,                      false},
    {&UpdateRun::ReplaceGameExecutable,     kAnyType,         false,   IDS_DOWNLOADING,   u"vrnwin.exe",     kGameExecutableBudget, 0,                      false},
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
  static constexpr StepPlan kPlan{IDS_IDENTIFYING, kUpdateSteps, std::size(kUpdateSteps)};
  return kPlan;
}

}  // namespace netup
