// The runtime probes elsewhere than on Windows: the DirectX step is for
// Windows alone, so neither probe holds.
#include "platform/probes.h"

namespace netup {
namespace {

class PosixProbes final : public IProbes {
 public:
  bool IsVistaOrLater() override { return false; }
  bool IsXAudio2Available() override { return false; }
  SysError LastError() const override { return {}; }  // no call failed: the answers are simply no
};

}  // namespace

IProbes& SystemProbes() {
  static auto* probes = new PosixProbes();
  return *probes;
}

}  // namespace netup
