// The signature of the runtime archive's setup program, checked before it is
// published the way the updater checks it before it runs it on Windows: an
// Authenticode signature that matches the file, by the signer the build
// expects (NETUP_RUNTIME_SIGNER as common name and organisation), under a
// chain of certificates that verifies. What this machine cannot check (a root
// it does not hold) is said, not refused: the player's Windows checks it.
#pragma once

#include <string>

#include "platform/files.h"
#include "platform/text.h"
#include "tools/runtime_archive.h"

namespace netup {

struct SetupSignature {
  bool refused = false;  // the updater would refuse to run it
  // Refused: why, and what to change. Else what could not be checked here
  // (a warning), or empty when everything was.
  std::string problem;
  std::string signer;    // the signing certificate's subject, once read
};

// `caFile`: trusted roots in PEM, in place of the system's; empty for the
// system's.
SetupSignature CheckSetupSignature(IFileSystem& files, const Text& archive, const ArchiveEntry& setup,
                                   const std::string& expectedSigner, const Text& caFile);

}  // namespace netup
