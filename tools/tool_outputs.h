// The outputs of the publisher's tools. Each is checked against the inputs
// before anything is opened for writing, so that no run overwrites what it
// reads.
#pragma once

#include <string>
#include <vector>

#include "platform/text.h"

namespace netup {

// A path and its part in the command, for messages: {"OUT", path}.
struct ToolPath {
  std::string role;
  Text path;
};

// False, with `why`, when an output is an input (by any name: a link, a hard
// link, another spelling), lies inside an input folder, or holds an input.
// An input that does not exist is passed over: there is nothing of it to
// overwrite, and reading it fails on its own.
bool CheckOutputs(const std::vector<ToolPath>& inputs, const std::vector<ToolPath>& outputs, std::string* why);

}  // namespace netup
