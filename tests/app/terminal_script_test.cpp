// The scripted front end's input as it comes from a pipe: lines split over
// pieces of any size, the line ends of other systems, and lines that are no
// command or never end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/terminal/script.h"

namespace netup {
namespace {

std::vector<std::string> Read(const std::vector<std::string>& pieces) {
  ScriptReader reader;
  std::vector<ScriptLine> lines;
  for (const std::string& p : pieces) reader.Feed(p, &lines);
  reader.Finish(&lines);
  std::vector<std::string> out;
  for (const ScriptLine& l : lines) out.push_back((l.known ? "" : "? ") + l.text);
  return out;
}

TEST(ScriptReader, OneCommandALine) {
  const std::string overlong(100000, 'x');
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;  // "? " before what is no command
  } kCases[] = {
      {"every command", {"start\nexit\nabout\nok\n"}, {"start", "exit", "about", "ok"}},
      {"split anywhere", {"st", "art\ne", "xit", "\n"}, {"start", "exit"}},
      {"CR LF and trailing spaces", {"start\r\nok  \r\n"}, {"start", "ok"}},
      {"empty lines", {"\n\n\r\n  \n"}, {}},
      {"no command", {"hello\nStart\n start\n"}, {"? hello", "? Start", "?  start"}},
      {"a NUL inside", {std::string("st\0art\n", 7)}, {"? " + std::string("st\0art", 6)}},
      {"the last line without its break", {"about\nok"}, {"about", "ok"}},
      {"a line too long, then a command",
       {overlong, overlong, "\nstart\n"},
       {"? " + overlong.substr(0, kMaxScriptLine), "start"}},
      {"a command with spaces past the limit", {"start" + std::string(kMaxScriptLine, ' ') + "\r\n"}, {"start"}},
      {"a command with more past the limit", {"start" + std::string(kMaxScriptLine, ' ') + "x\n"}, {"? start"}},
      {"a line too long at the end", {overlong}, {"? " + overlong.substr(0, kMaxScriptLine)}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.pieces), c.lines);
  }
}

}  // namespace
}  // namespace netup
