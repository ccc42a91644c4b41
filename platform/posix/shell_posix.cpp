// The shell port on POSIX. The DirectX step never runs here (the probes say
// this is not Windows), so there is nothing to extract, show or start: every
// operation fails, and no file counts as signed.
#include "platform/shell.h"

namespace netup {
namespace {

class PosixShell final : public IShell {
 public:
  bool ExtractZip(const Text&, const Text&) override { return false; }
  std::unique_ptr<IWaitBox> ShowWaitBox() override { return nullptr; }
  bool RunAndWait(const Text&, const Text&, const Text&) override { return false; }
  SignatureCheck VerifySignature(const Text&) override { return SignatureCheck::kInvalid; }
};

}  // namespace

IShell& SystemShell() {
  static auto* shell = new PosixShell;  // never destroyed, like every port
  return *shell;
}

}  // namespace netup
