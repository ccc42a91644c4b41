// netup-publish's program: the platform's entry point runs its command.
#include "platform/tool_entry.h"
#include "tools/netup_publish.h"

namespace netup {
const ToolRun kToolRun = &RunPublish;
}  // namespace netup
