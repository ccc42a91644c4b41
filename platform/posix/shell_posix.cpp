// The shell port on POSIX. The DirectX step never runs here (the probes say
// this is not Windows), so there is nothing to extract, show or start: every
// operation fails, and no file counts as signed.
#include "platform/shell.h"

namespace netup {
namespace {

thread_local SysError t_lastError;

bool NotHere(const char* call) {
  t_lastError = {kErrNotSupported, call};
  return false;
}

class PosixShell final : public IShell {
 public:
  bool ExtractZip(const Text&, const Text&) override { return NotHere("zip extraction"); }
  std::unique_ptr<IWaitBox> ShowWaitBox() override {
    NotHere("wait box");
    return nullptr;
  }
  bool RunAndWait(const Text&, const Text&, const Text&) override { return NotHere("program start"); }
  SignatureCheck VerifySignature(const Text&) override {
    NotHere("signature check");
    return SignatureCheck::kInvalid;
  }
  SysError LastError() const override { return t_lastError; }
};

}  // namespace

IShell& SystemShell() {
  static auto* shell = new PosixShell;  // never destroyed, like every port
  return *shell;
}

}  // namespace netup
