#include "update/probes.h"

#include "platform/diagnostics.h"
#include "platform/errors.h"

namespace netup {
namespace {

// A no that a failing system call gave, rather than the system's plain answer.
bool SaysWhy(IProbes* probes, const char* question) {
  const SysError why = probes->LastError();
  if (why) Diagnostic("%s: no, %s.\n", question, DescribeSysError(why).c_str());
  return false;
}

}  // namespace

bool IsVistaOrLater(IProbes* probes) {
  return probes && (probes->IsVistaOrLater() || SaysWhy(probes, "Windows Vista or later"));
}
bool IsXAudio2Available(IProbes* probes) {
  return probes && (probes->IsXAudio2Available() || SaysWhy(probes, "The XAudio2 2.7 engine"));
}
bool DirectXStepNeeded(IProbes* probes) { return IsVistaOrLater(probes) && !IsXAudio2Available(probes); }

}  // namespace netup
