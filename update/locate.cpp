// Installation locator. The folder is taken as text: no quotes removed other
// than by the terminator rule, no trailing backslash added or removed, no
// environment references expanded. Only the registry's folder is looked at
// on the disk, and only where it is no folder: for the trailing spaces and
// dots that Windows drops, and for a network drive this process cannot see.
// Whether the game is really there is the inspection's question.
#include "update/locate.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/files.h"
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

// *text is written only on success; a rejected value leaves it as it was.
uint32_t StringFromRegistryValue(const RegistryValue& value, Text* text) {
  if (value.type != kRegSz && value.type != kRegExpandSz) return kErrInvalidData;
  const std::vector<uint8_t>& d = value.data;
  if (d.empty()) {
    text->clear();
    return kErrSuccess;
  }
  // The empty case is gone and the odd sizes fail first, so at least two bytes are there when the
  // last two are indexed.
  if (d.size() % 2 != 0 || d[d.size() - 2] != 0 || d[d.size() - 1] != 0) return kErrInvalidData;
  Text t;
  for (size_t i = 0; i + 1 < d.size(); i += 2) {
    // The low byte comes first: 43 00 gives 0x0043, the letter C.
    char16_t unit = static_cast<char16_t>(d[i] | d[i + 1] << 8);
    if (unit == 0) break;
    t.push_back(unit);
  }
  *text = std::move(t);
  return kErrSuccess;
}

namespace {

// A folder whose entries are reached by this name. Its attributes would not
// tell: Windows drops the trailing spaces and dots of a path's last
// component, and finds "Varnholt. ." by a name under which no file of it is
// found.
bool IsFolder(IFileSystem* files, const Text& path) {
  std::vector<Text> names;
  return files && files->ListFolder(path, &names);
}

// The value with the trailing spaces and dots of its last component
// dropped, as Windows drops them from the name of a folder it makes (the
// game's installer's "Varnholt " became "Varnholt"); nullopt where there is
// none to drop, or nothing would be left of it.
std::optional<Text> WithoutTrailingSpacesAndDots(const Text& folder) {
  size_t end = folder.size();
  while (end > 0 && (folder[end - 1] == u'\\' || folder[end - 1] == u'/')) --end;
  size_t last = end;
  while (last > 0 && (folder[last - 1] == u' ' || folder[last - 1] == u'.')) --last;
  if (last == end) return std::nullopt;
  if (last == 0 || folder[last - 1] == u'\\' || folder[last - 1] == u'/' || folder[last - 1] == u':') return std::nullopt;
  return folder.substr(0, last) + folder.substr(end);
}

// The registry's folder on a drive letter that this process does not see
// but the user mapped to a network share, as an elevated process does not
// see the drives its user mapped: the folder by the share's path.
std::optional<Text> OnUnseenNetworkDrive(IRegistry& registry, const Text& folder) {
  if (folder.size() < 2 || folder[1] != u':') return std::nullopt;
  char16_t letter = folder[0];
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  if (letter < u'A' || letter > u'Z' || registry.DriveType(letter) != kDriveNoRootDir) return std::nullopt;
  std::optional<Text> share = registry.MappedNetworkShare(letter);
  if (!share) return std::nullopt;
  while (!share->empty() && share->back() == u'\\') share->pop_back();
  const Text rest = folder.substr(2);
  return *share + (rest.empty() || rest[0] == u'\\' ? rest : u"\\" + rest);
}

// The registry's folder as the file port takes it; false, with the message
// reported, where it is not to be had.
bool FolderFromRegistry(const Ports& ports, RunContext& ctx, const Text& value, Text* found) {
  std::optional<Text> host = ports.registry->HostFolder(value);
  if (!host) {
    LogEvent("The registry's folder \"%s\" names no drive here", Utf8FromText(value).c_str());
    ctx.end.Report(IDS_NO_INSTALL_DIR, nullptr, RunEnd::kNotFound);
    return false;
  }
  if (!IsFolder(ports.files, *host)) {
    if (const std::optional<Text> trimmed = WithoutTrailingSpacesAndDots(value)) {
      std::optional<Text> trimmedHost = ports.registry->HostFolder(*trimmed);
      if (trimmedHost && IsFolder(ports.files, *trimmedHost)) {
        LogEvent("The registry's folder \"%s\" is no folder; without the trailing spaces and dots that Windows "
                 "drops from a folder's name it is",
                 Utf8FromText(value).c_str());
        *found = std::move(*trimmedHost);
        return true;
      }
    }
    if (const std::optional<Text> unc = OnUnseenNetworkDrive(*ports.registry, value)) {
      LogEvent("The registry's folder \"%s\" is on a drive that the user mapped to %s, which this program, run "
               "with administrator rights, does not see",
               Utf8FromText(value).c_str(), Utf8FromText(*unc).c_str());
      ctx.end.Report(IDS_NETWORK_DRIVE, unc->c_str(), RunEnd::kNotFound);
      return false;
    }
  }
  *found = std::move(*host);
  return true;
}

}  // namespace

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
      Text found;
      if (!FolderFromRegistry(ports, ctx, folder, &found)) return false;
      run.m_strInstallDir = std::move(found);
      LogEvent("Game folder from the registry value InstallDir: \"%s\"", Utf8FromText(run.m_strInstallDir).c_str());
      return true;
    }
    LogEvent("No game folder in the registry: %s", DescribeSysError(rc).c_str());
  }

  ctx.end.Report(IDS_NO_INSTALL_DIR, nullptr, RunEnd::kNotFound);
  return false;
}

}  // namespace netup
