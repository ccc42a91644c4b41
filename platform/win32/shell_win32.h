// The Win32 shell port, made here for tests that need to expect a signer of
// their own; the program uses SystemShell().
#pragma once

#include <memory>

#include "platform/shell.h"

namespace netup {

// A shell that accepts setup programs signed by `signerName`: the common name
// and the organisation of the signing certificate's subject must both be it.
std::unique_ptr<IShell> MakeWin32Shell(const Text& signerName);

// True when every item of the shell folder `source` (any folder the shell's
// automation object can open, a zip archive included) stands complete in
// `destination`: folders as folders with their own items, files with their
// size and no longer held open by the copy. ExtractZip waits on this.
bool FolderCopyComplete(const Text& source, const Text& destination);

}  // namespace netup
