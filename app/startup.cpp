/*
 * Prepares the program before its front end and logs its exit code at the end. StartProgram reads
 * the mode, tries for the instance lock and then opens the log, since the path depends on the
 * first and the role on the second. It only reports another running copy or a refused server; the
 * caller must act on them.
 */
#include "app/startup.h"

#include <cstdio>

#include "platform/log.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "string_ids.h"

namespace netup {

Startup StartProgram() {
  OpenMissingStandardStreams();  // before anything else takes their numbers
  Startup s;
  s.mode = RunModeFromArguments(ArgumentsOf(SystemCommandLine()));
  // The lock before the log: a copy that does not run must leave the
  // running copy's log as it is.
  const TemporaryPlace place = FindTemporaryPlace();
  const InstanceLock lock = TakeInstanceLock(place.folder);
  s.alreadyRunning = lock.state == InstanceLock::kHeldByAnother;
  const Text path = s.mode.logPath.empty() ? DefaultLogPath(place.folder) : s.mode.logPath;
  // Holds only for the default path in a fallback folder; OnRunEnd then adds the log's path to
  // messages that would not otherwise name it.
  SetSupportLogElsewhere(s.mode.logPath.empty() && place.fallback);
  std::string why;
  // A failed open does not stop the start, and a joining copy does not even report it.
  if (!OpenSupportLog(path, s.alreadyRunning ? LogRole::kJoining : LogRole::kRunning, &why) && !s.alreadyRunning) {
    std::fprintf(stderr, "netupdate: no support log is written: %s: %s\n",
                 PrintableText(Utf8FromText(path), false).c_str(), why.c_str());
  }
  LogEvent("netupdate %s started: %s", NETUP_VERSION, Utf8FromText(SystemCommandLine()).c_str());
  if (!place.note.empty()) LogEvent("%s", place.note.c_str());
  if (s.alreadyRunning) {
    LogEvent("Another copy of the updater is running");
  } else if (lock.state == InstanceLock::kNone) {
    // Having no lock is not the same as finding it held: alreadyRunning stays false and the run
    // goes ahead.
    LogEvent("No lock could be taken, so a second copy would not be kept off: %s", lock.problem.c_str());
  } else if (!lock.where.empty()) {
    LogEvent("One copy at a time: %s", lock.where.c_str());
  }
  s.refusedServer = RefusedServerOption(ArgumentsOf(SystemCommandLine()));
  return s;
}

Text RefusedServerMessage(const Text& value) {
  Text text = FormatText(SystemStrings().Load(IDS_BAD_SERVER), value);
  const Text log = SupportLogPath();
  if (!log.empty()) text += u"\n\nLog for support: " + log;
  LogEvent("Message: %s", Utf8FromText(text).c_str());
  return text;
}

const StepPlan& PlanFor(RunAction action) {
  switch (action) {
    case RunAction::kVerify: return VerifyPlan();
    case RunAction::kRepair: return RepairPlan();
    case RunAction::kUpdate: break;
  }
  return UpdatePlan();
}

void EndProgram(int exitCode) {
  // Logged first, because EndProcess does not come back.
  LogEvent("Exit code %d", exitCode);
  EndProcess(exitCode);
}

}  // namespace netup
