// The shell port: what the DirectX step asks of the desktop shell. Zip
// extraction, the small wait box, starting a program and waiting for it, and
// the check of a program's code signature. The current directory and the
// file operations come from the file port (platform/files.h).
#pragma once

#include <memory>

#include "platform/errors.h"
#include "platform/text.h"

namespace netup {

// What the signature check found out about a file.
enum class SignatureCheck {
  kValid,        // signed, intact, trusted, and by the expected signer
  kMissing,      // no such file
  kInvalid,      // unsigned, changed after signing, or not trusted
  kOtherSigner,  // a valid signature, but by someone else
};

// The wait box, shown while it exists; the destructor destroys it.
class IWaitBox {
 public:
  virtual ~IWaitBox() = default;
};

class IShell {
 public:
  virtual ~IShell() = default;

  // Copies the archive's top-level items into `destination` and returns true
  // once every one of them stands there complete. The calling thread is left
  // in the single-threaded COM apartment that this entered when it succeeds.
  virtual bool ExtractZip(const Text& archive, const Text& destination) = 0;

  // The DirectX wait box, owned by the main dialog: visible, centred, in the
  // foreground, until the returned object is destroyed. Null if it could not
  // be created.
  virtual std::unique_ptr<IWaitBox> ShowWaitBox() = 0;

  // Starts `file` with `verb` and `parameters` from the process's current
  // directory and waits for the process to end, without a time-out, while
  // the calling thread's windows (the wait box) go on answering. False when
  // it could not be started. Its exit code is not read.
  virtual bool RunAndWait(const Text& verb, const Text& file, const Text& parameters) = 0;

  // Checks the file's code signature, and that its signer is the one this
  // shell was made to expect.
  virtual SignatureCheck VerifySignature(const Text& file) = 0;

  // Why the calling thread's last call failed (an extraction, a wait box or
  // a start that did not happen, a signature not found valid): the system's
  // code and the call that gave it.
  virtual SysError LastError() const = 0;
};

// The platform's shell, expecting the DirectX runtime's publisher as signer:
// process-wide, never destroyed.
IShell& SystemShell();

}  // namespace netup
