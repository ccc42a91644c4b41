// Options of the command line that are ours (the game folder's --loc= is the
// locator's business).
#pragma once

#include "platform/ports.h"
#include "platform/text.h"

namespace netup {

// The build's update server, or the first "--server=HOST[:PORT]" of the
// command line (the value ends at a space, a double quote or the end of the
// line; a port outside 1..65535 leaves the default port).
ServerAddress ServerFromCommandLine(TextView commandLine);

}  // namespace netup
