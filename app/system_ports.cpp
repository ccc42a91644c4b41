#include "app/system_ports.h"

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
  p.server = ServerFromArguments(SystemArguments());
  return p;
}

}  // namespace netup
