#include "update/plan.h"

#include <iterator>

#include "string_ids.h"
#include "update/contact.h"
#include "update/directx.h"
#include "update/file_steps.h"
#include "update/game_closed.h"
#include "update/inspect.h"
#include "update/locate.h"
#include "update/repair.h"
#include "update/verify.h"

namespace netup {
namespace {

constexpr InstallTypes kAny = InstallTypes::Every();
constexpr InstallTypes kNoMusic{InstallType::kWithoutMusic};
constexpr InstallTypes kVoicesRsc{InstallType::kWithoutMusic, InstallType::kWithMusic};

// A step that neither opens with a status nor takes a share of the bar.
constexpr PlannedStep Plain(StepBody body, bool sizesTheBar = false) {
  return {body, kAny, nullptr, 0, nullptr, 0, 0, nullptr, sizesTheBar};
}

// A step with its status line and its share of the bar, where `when` holds.
constexpr PlannedStep Shared(StepBody body, StepCondition when, unsigned statusId, const char16_t* arg,
                             uint64_t budget) {
  return {body, kAny, when, statusId, arg, budget, 0, nullptr, false};
}

// A file step: its status and its shares are its file's.
constexpr PlannedStep ForFile(StepBody body, InstallTypes types, const GameFileStep& file) {
  return {body, types, nullptr, file.statusId, file.name, file.budget, file.secondBudget, &file, false};
}

// The rows that more than one plan holds as they are.
constexpr PlannedStep kLocate = Plain(LocateInstallation);
constexpr PlannedStep kGameClosed = Plain(CheckGameClosed);
constexpr PlannedStep kDirectX = Shared(InstallDirectX, NeedsDirectX, IDS_DOWNLOADING, u"DirectX update", kDirectXBudget);

const PlannedStep kUpdateSteps[] = {
    kLocate,
    Plain(InspectInstallation, /*sizesTheBar=*/true),
    kGameClosed,
    Shared(ContactServer, nullptr, 0, nullptr, kContactBudget),
    kDirectX,
    ForFile(ReplaceMusicResources, kNoMusic, kMusicFile),
    ForFile(PatchGameResources, kVoicesRsc, kGameResourcesFile),
    ForFile(PatchVoiceResources, kVoicesRsc, kVoiceResourcesFile),
    ForFile(ReplaceUninstaller, kAny, kUninstallerFile),
    ForFile(ReplaceConfigTool, kAny, kConfigToolFile),
    ForFile(ReplaceGameExecutable, kAny, kGameExecutableFile),
};

// The type from the folder alone: the version test is what a damaged
// installation may fail.
const PlannedStep kVerifySteps[] = {kLocate, Plain(IdentifyInstallation), kGameClosed, Plain(CheckGameFiles)};

// The contact only where something must come from the server. The file
// steps' shares are those of an old version's update; a whole file takes
// its size instead (RepairWork).
const PlannedStep kRepairSteps[] = {
    kLocate,
    Plain(IdentifyInstallationToRepair),
    kGameClosed,
    Plain(CheckGameFilesToRepair),
    Shared(ContactServer, RepairDownloads, 0, nullptr, kContactBudget),
    kDirectX,
    ForFile(RepairGameFile, kNoMusic, kMusicFile),
    ForFile(RepairGameFile, kVoicesRsc, kGameResourcesFile),
    ForFile(RepairGameFile, kVoicesRsc, kVoiceResourcesFile),
    ForFile(RepairGameFile, kAny, kUninstallerFile),
    ForFile(RepairGameFile, kAny, kConfigToolFile),
    ForFile(RepairGameFile, kAny, kGameExecutableFile),
};

}  // namespace

const StepPlan& UpdatePlan() {
  static constexpr StepPlan kPlan{0, IDS_IDENTIFYING, kUpdateSteps, std::size(kUpdateSteps), CompleteUpdate};
  return kPlan;
}

const StepPlan& VerifyPlan() {
  static constexpr StepPlan kPlan{IDS_READY_TO_CHECK, IDS_IDENTIFYING, kVerifySteps, std::size(kVerifySteps),
                                  ReportVerdicts};
  return kPlan;
}

const StepPlan& RepairPlan() {
  static constexpr StepPlan kPlan{IDS_READY_TO_REPAIR, IDS_IDENTIFYING, kRepairSteps, std::size(kRepairSteps),
                                  ReportRepair};
  return kPlan;
}

}  // namespace netup
