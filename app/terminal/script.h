// The scripted front end's input: one command a line ("start", "exit",
// "about", "ok"), as it comes from a pipe or a file, in pieces of any size.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace netup {

// No command is longer: a longer line is not kept, however long it grows.
constexpr size_t kMaxScriptLine = 256;

struct ScriptLine {
  bool known = false;  // one of the commands
  std::string text;    // the command, or what the line held (at most kMaxScriptLine bytes)
};

class ScriptReader {
 public:
  // Takes the next piece of input; each line it completes that is not empty
  // goes to `lines`.
  void Feed(std::string_view bytes, std::vector<ScriptLine>* lines);
  // The end of input: a last line without its line break counts too.
  void Finish(std::vector<ScriptLine>* lines);

 private:
  void EndLine(std::vector<ScriptLine>* lines);
  std::string line_;
  bool overlong_ = false;
};

}  // namespace netup
