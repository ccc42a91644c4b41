// The Win32 shell port, made here for tests that need to expect a signer of
// their own; the program uses SystemShell().
#pragma once

#include <memory>

#include "platform/shell.h"

namespace netup {

// A shell that accepts setup programs signed by `signerName`: the common name
// and the organisation of the signing certificate's subject must both be it.
std::unique_ptr<IShell> MakeWin32Shell(const Text& signerName);

}  // namespace netup
