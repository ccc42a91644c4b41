// File update steps: not built yet.
#include "update/run.h"

namespace netup {

bool UpdateRun::ReplaceMusicResources() { return true; }
bool UpdateRun::PatchGameResources() { return true; }
bool UpdateRun::PatchVoiceResources() { return true; }
bool UpdateRun::ReplaceUninstaller() { return true; }
bool UpdateRun::ReplaceConfigTool() { return true; }
bool UpdateRun::ReplaceGameExecutable() { return true; }

}  // namespace netup
