// The repair of the game files: the check, then each file that is not the
// new version brought back, an old version by the update's own step, any
// other by the new version's whole file where the release has it.
#pragma once

#include <cstdint>

#include "update/step.h"

namespace netup {

// The repair's work after the check, in progress units: with `downloads`
// null, the most it may take (before the check has judged); else what the
// verdicts ask, and *downloads whether anything must come from the server.
uint64_t RepairWork(const RunState& run, const RunContext& ctx, bool* downloads);

// The contact's condition in a repair: something must come from the server.
bool RepairDownloads(const RunState& run);

// The repair's steps: the type from the folder with the DirectX decision;
// the check with the bar sized for the repair; and each game file's step,
// as its row names the file.
bool IdentifyInstallationToRepair(const PlannedStep& step, RunState& run, RunContext& ctx);
bool CheckGameFilesToRepair(const PlannedStep& step, RunState& run, RunContext& ctx);
bool RepairGameFile(const PlannedStep& step, RunState& run, RunContext& ctx);

// The repair's end: every file brought back, or the list of those it could not.
void ReportRepair(RunState& run, RunContext& ctx);

}  // namespace netup
