// The first request of every run that downloads: it proves that the update
// server answers before anything on disk is changed.
#pragma once

#include <cstdint>

#include "update/step.h"

namespace netup {

// The contact's share of the bar, in progress units.
constexpr uint64_t kContactBudget = 10000;

// The step: true once the server gave a reply of at least 8 UTF-16 units;
// false, with IDS_NO_SERVER or the proxy's message reported, otherwise.
bool ContactServer(const PlannedStep& step, RunState& run, RunContext& ctx);

}  // namespace netup
