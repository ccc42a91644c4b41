#include "app/startup.h"

#include "platform/log.h"
#include "platform/system.h"

namespace netup {

Startup StartProgram() {
  Startup s;
  s.mode = RunModeFromArguments(SystemArguments());
  OpenSupportLog(s.mode.logPath.empty() ? DefaultLogPath() : s.mode.logPath);
  LogEvent("netupdate %s started: %s", NETUP_VERSION, Utf8FromText(SystemCommandLine()).c_str());
  s.alreadyRunning = !TakeInstanceLock();
  if (s.alreadyRunning) LogEvent("Another copy of the updater is running");
  return s;
}

void EndProgram(int exitCode) {
  LogEvent("Exit code %d", exitCode);
  EndProcess(exitCode);
}

}  // namespace netup
