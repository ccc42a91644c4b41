// Options of the command line that are ours (the game folder's --loc= is the
// locator's business, and the locator's parser splits the line for both).
#pragma once

#include <optional>
#include <vector>

#include "net/ports.h"
#include "platform/text.h"

namespace netup {

// The program's arguments, its path first, as ParseCommandLine splits
// `commandLine` (the system's own split would read a batch file's
// "--loc=%~dp0" otherwise than the locator does).
std::vector<Text> ArgumentsOf(TextView commandLine);

// The build's update server, or the first argument "--server=VALUE" (a
// whole argument of its own: the text inside another, a game folder's name
// for one, is not the option). `args` are the program's arguments, its path
// first. A value that names no server leaves the build's server: the program
// refuses it at start (RefusedServerOption).
ServerAddress ServerFromArguments(const std::vector<Text>& args);

// A server as "--server=" takes it: "HOST" or "HOST:PORT", HOST a name or
// an IPv4 address, or "[IPv6]" and "[IPv6]:PORT"; PORT 1 to 65535. The host
// is kept without brackets ("::1"). Nullopt for anything else: nothing, a
// bare IPv6 address (its last group would read as a port), a zone, a port
// of 0 or beyond 65535.
std::optional<ServerAddress> ParseServerOption(TextView value);

// The value of the first "--server=" argument when it names no server.
std::optional<Text> RefusedServerOption(const std::vector<Text>& args);

// What a run does: "/verify" (or "--verify") checks every game file against
// the new version and changes nothing; "/repair" (or "--repair") brings back
// each one that is not the new version (given both, the repair).
enum class RunAction { kUpdate, kVerify, kRepair };

// How the program is run, from arguments of their own: "/silent" (or
// "--silent") runs with no dialog and no message boxes, as if Start had been
// pressed; "/log=PATH" (or "--log=PATH") names the support log's file.
struct RunMode {
  bool silent = false;
  RunAction action = RunAction::kUpdate;
  Text logPath;  // empty: the default
};
RunMode RunModeFromArguments(const std::vector<Text>& args);

}  // namespace netup
