// Installation locator. The folder is taken as text: no quotes removed other
// than by the terminator rule, no trailing backslash added or removed, no
// environment references expanded, no look at the disk. Whether the game is
// really there is the inspection's question.
#include "update/locate.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "string_ids.h"

namespace netup {
namespace {

constexpr TextView kLocOption = u"--loc=";
constexpr char16_t kInstallDirValue[] = u"InstallDir";

// Where "--loc=" and its value stand in `line`: [*begin, *end), the quote
// before it and its closing quote included.
std::optional<Text> FindFolderOption(TextView line, size_t* begin, size_t* end) {
  const size_t at = line.find(kLocOption);
  if (at == TextView::npos) return std::nullopt;
  const bool quoted = at > 0 && line[at - 1] == u'"';
  const size_t from = at + kLocOption.size();
  const size_t stop = std::min(line.find(quoted ? u'"' : u' ', from), line.size());
  *begin = quoted ? at - 1 : at;
  *end = quoted && stop < line.size() ? stop + 1 : stop;
  return Text(line.substr(from, stop - from));
}

}  // namespace

std::optional<Text> FolderFromCommandLine(TextView line) {
  size_t begin = 0, end = 0;
  return FindFolderOption(line, &begin, &end);
}

ParsedCommandLine ParseCommandLine(TextView line) {
  ParsedCommandLine parsed;
  size_t begin = line.size(), end = line.size();
  parsed.folder = FindFolderOption(line, &begin, &end);
  // The folder's option stands apart from what is glued to it, as a space would.
  const Text rest = Text(line.substr(0, begin)) + u" " + Text(line.substr(end));
  Text arg;
  bool inArg = false, inQuotes = false;
  for (const char16_t c : rest) {
    if (c == u' ' && !inQuotes) {
      if (inArg) parsed.arguments.push_back(std::move(arg));
      arg.clear();
      inArg = false;
      continue;
    }
    inArg = true;
    if (c == u'"') inQuotes = !inQuotes;
    else arg.push_back(c);
  }
  if (inArg) parsed.arguments.push_back(std::move(arg));
  return parsed;
}

uint32_t StringFromRegistryValue(const RegistryValue& value, Text* text) {
  if (value.type != kRegSz && value.type != kRegExpandSz) return kErrInvalidData;
  const std::vector<uint8_t>& d = value.data;
  if (d.empty()) {
    text->clear();
    return kErrSuccess;
  }
  if (d.size() % 2 != 0 || d[d.size() - 2] != 0 || d[d.size() - 1] != 0) return kErrInvalidData;
  Text t;
  for (size_t i = 0; i + 1 < d.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(d[i] | d[i + 1] << 8);
    if (unit == 0) break;
    t.push_back(unit);
  }
  *text = std::move(t);
  return kErrSuccess;
}

bool LocateInstallation(const PlannedStep&, RunState& run, RunContext& ctx) {
  const Ports& ports = ctx.ports;
  if (auto folder = FolderFromCommandLine(ports.commandLine)) {
    run.m_strInstallDir = std::move(*folder);
    LogEvent("Game folder from --loc=: \"%s\"", Utf8FromText(run.m_strInstallDir).c_str());
    return true;
  }

  if (ports.registry) {
    RegistryValue value;
    Text folder;
    uint32_t rc = ports.registry->QueryLocalMachineValue(ports.strings->Load(IDS_REGKEY), kInstallDirValue,
                                                         kInstallDirBufferBytes, &value);
    if (rc == kErrSuccess) rc = StringFromRegistryValue(value, &folder);
    if (rc == kErrSuccess) {
      if (auto host = ports.registry->HostFolder(folder)) {
        run.m_strInstallDir = std::move(*host);
        LogEvent("Game folder from the registry value InstallDir: \"%s\"", Utf8FromText(run.m_strInstallDir).c_str());
        return true;
      }
      LogEvent("The registry's folder \"%s\" names no drive here", Utf8FromText(folder).c_str());
    } else {
      LogEvent("No game folder in the registry: %s", DescribeSysError(rc).c_str());
    }
  }

  ctx.end.Report(IDS_NO_INSTALL_DIR, nullptr, RunEnd::kNotFound);
  return false;
}

}  // namespace netup
