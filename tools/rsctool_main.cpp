// rsctool's program: the platform's entry point runs its commands.
#include "platform/tool_entry.h"
#include "tools/rsctool.h"

namespace netup {
const ToolRun kToolRun = &RunRsctool;
}  // namespace netup
