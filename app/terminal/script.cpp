/*
 * Gathers bytes in line_ across calls, so a command split over two reads comes out whole. Finish
 * must follow the last Feed, or a last line without its break is lost.
 */
#include "app/terminal/script.h"

namespace netup {

void ScriptReader::Feed(std::string_view bytes, std::vector<ScriptLine>* lines) {
  for (char c : bytes) {
    if (c == '\n') {
      EndLine(lines);
    } else if (line_.size() < kMaxScriptLine) {
      line_ += c;
    } else if (c != ' ' && c != '\r') {
      overlong_ = true;  // what goes past the end is not just the trailing spaces that go anyway
    }
  }
}

void ScriptReader::Finish(std::vector<ScriptLine>* lines) {
  if (!line_.empty() || overlong_) EndLine(lines);
}

void ScriptReader::EndLine(std::vector<ScriptLine>* lines) {
  while (!line_.empty() && (line_.back() == '\r' || line_.back() == ' ')) line_.pop_back();
  ScriptLine l;
  l.known = !overlong_ && (line_ == "start" || line_ == "exit" || line_ == "about" || line_ == "ok");
  l.text.swap(line_);
  // Blank lines vanish, but 256 spaces and then "x" are reported as unknown, with empty text.
  if (overlong_ || !l.text.empty()) lines->push_back(std::move(l));
  line_.clear();
  overlong_ = false;
}

}  // namespace netup
