// Whether the game is running, asked before anything is downloaded.
#pragma once

#include "update/step.h"

namespace netup {

// The step: true when vrnwin.exe can be opened for writing without sharing
// (or is not there); false, with IDS_GAME_RUNNING reported, while the game
// holds it.
bool CheckGameClosed(const PlannedStep& step, RunState& run, RunContext& ctx);

}  // namespace netup
