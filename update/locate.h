// Installation locator: the game folder from the command line's "--loc=", or
// from the registry value "InstallDir" that the game's installer wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"
#include "update/step.h"

namespace netup {

// The registry buffer: 260 UTF-16 units, NUL included.
constexpr uint32_t kInstallDirBufferBytes = 260 * sizeof(char16_t);

// The value of the first "--loc=" anywhere in the whole command line (a
// case-sensitive substring search; the program's own path counts). It ends
// at the next double quote when a double quote stands right before the
// option, else at the next space, else at the end of the line. nullopt when
// there is no "--loc=".
std::optional<Text> FolderFromCommandLine(TextView commandLine);

// The whole command line read once, by the locator's rules, for the
// locator and every other option alike, so that the two never disagree
// about where an argument ends: the game folder as FolderFromCommandLine
// takes it, and the other arguments, the program's path first. The
// "--loc=" option (with the quote before it, and its closing quote) is
// taken out first; the rest splits at spaces, and a double quote opens a
// stretch that the next one closes (spaces in it are text, the quotes are
// dropped). A backslash is always text, never an escape of a quote: a
// batch file's "%~dp0" ends in one.
struct ParsedCommandLine {
  std::optional<Text> folder;
  std::vector<Text> arguments;
};
ParsedCommandLine ParseCommandLine(TextView commandLine);

// The acceptance rules of a string value: REG_SZ or REG_EXPAND_SZ (never
// expanded), and a byte count of 0 or an even one whose last unit is a NUL.
// Returns 0 with the text up to the first NUL, or kErrInvalidData.
uint32_t StringFromRegistryValue(const RegistryValue& value, Text* text);

// The step: m_strInstallDir from the command line, else from the registry;
// false, with IDS_NO_INSTALL_DIR reported, when neither names a folder.
bool LocateInstallation(const PlannedStep& step, RunState& run, RunContext& ctx);

}  // namespace netup
