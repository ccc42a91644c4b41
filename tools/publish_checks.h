// What netup-publish refuses beyond what it needs to make the content: inputs
// that make a release the updater would trip over in players' hands. Each
// refusal says what to change.
#pragma once

#include <ostream>
#include <string>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/version_info.h"

namespace netup {

// The version this updater brings ("1.1.0.7"), and the signer it expects of
// the runtime's setup program: the build's own settings.
extern const char kPublishTargetVersion[];
extern const char kPublishRuntimeSigner[];

// NEW's executables are Windows programs, and its vrnwin.exe of each variant
// carries a version resource of the target version: the updater reads that
// version to tell an old installation from an updated one.
bool CheckNewExecutables(IFileSystem& files, IVersionInfo& versions, const Text& next, std::string* why);

// BASE's vrnwin.exe of each variant, where BASE has one, is older than the
// target version (the updater refuses an installation of that version as up
// to date); and BASE holds its executables under R/ and T/, where they are
// read, not only at its top.
bool CheckBaseExecutables(IFileSystem& files, IVersionInfo& versions, const Text& base, std::string* why);

// The runtime archive's setup program would pass the updater's check of its
// signature (NETUP_RUNTIME_SIGNER; the chain against `caFile`'s roots, or the
// system's). What could not be checked here goes to `out` as a warning.
bool CheckRuntimeSigner(IFileSystem& files, const Text& runtime, const Text& caFile, std::ostream& out,
                        std::string* why);

}  // namespace netup
