// Installation locator. The folder is taken as text: no quotes removed other
// than by the terminator rule, no trailing backslash added or removed, no
// environment references expanded, no look at the disk. Whether the game is
// really there is the inspection's question.
#include "update/locate.h"

#include "platform/errors.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "string_ids.h"

namespace netup {
namespace {

constexpr TextView kLocOption = u"--loc=";
constexpr char16_t kInstallDirValue[] = u"InstallDir";

}  // namespace

std::optional<Text> FolderFromCommandLine(TextView line) {
  size_t at = line.find(kLocOption);
  if (at == TextView::npos) return std::nullopt;
  const char16_t terminator = at > 0 && line[at - 1] == u'"' ? u'"' : u' ';
  TextView rest = line.substr(at + kLocOption.size());
  return Text(rest.substr(0, rest.find(terminator)));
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
