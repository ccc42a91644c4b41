#include "app/system_ports.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "app/options.h"
#include "game/manifest.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/probes.h"
#include "platform/registry.h"
#include "platform/sha256.h"
#include "platform/shell.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/version_info.h"

namespace netup {
namespace {

#ifdef NETUP_TEST_WAITS
// A build with the tests (never a release: the release command builds
// without them) takes NETUP_TEST_WAITS_MS=N from its environment: every wait
// between two tries, a download's and a held file's, lasts at most N ms. The
// end-to-end tests whose subject is not the wait itself are spared seconds of
// it. It can only shorten a wait.
void ShortenWaitsForTests(Ports* p) {
  const char* text = std::getenv("NETUP_TEST_WAITS_MS");
  if (!text || !*text || std::string(text).find_first_not_of("0123456789") != std::string::npos) return;
  const unsigned long most = std::strtoul(text, nullptr, 10);
  for (uint32_t& ms : p->retry.waitMs) ms = static_cast<uint32_t>(std::min<unsigned long>(ms, most));
  for (uint32_t& ms : p->held.waitMs) ms = static_cast<uint32_t>(std::min<unsigned long>(ms, most));
}
#endif

}  // namespace

Ports MakeSystemPorts(INotifier* notifier) {
  Ports p;
  p.notify = notifier;
  p.strings = &SystemStrings();
  p.files = &SystemFileSystem();
  p.http = &SystemHttpClient();
  p.registry = &SystemRegistry();
  p.versions = &SystemVersionInfo();
  p.probes = &SystemProbes();
  p.shell = &SystemShell();
  p.hashes = &SystemHasher();
  p.manifest = &BuiltInManifest();
  p.commandLine = SystemCommandLine();
  p.server = ServerFromArguments(ArgumentsOf(SystemCommandLine()));
#ifdef NETUP_TEST_WAITS
  ShortenWaitsForTests(&p);
#endif
  return p;
}

}  // namespace netup
