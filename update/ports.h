// Everything the update run asks of the system, in one bundle: the transfer
// ports that net/ is handed, and the rest. The platform layer fills it with
// process-wide objects that are never destroyed; tests fill it with fakes.
#pragma once

#include "net/ports.h"
#include "platform/text.h"

namespace netup {

class INotifier;
class IStringTable;
class IRegistry;
class IVersionInfo;
class IProbes;
class IShell;
struct ContentManifest;

struct Ports : TransferPorts {
  INotifier* notify = nullptr;
  const IStringTable* strings = nullptr;
  IRegistry* registry = nullptr;
  IVersionInfo* versions = nullptr;
  IProbes* probes = nullptr;
  IShell* shell = nullptr;
  const ContentManifest* manifest = nullptr; // what downloads must be; null: nothing may be downloaded
  Text commandLine;        // the whole command line, as GetCommandLineW gives it
};

}  // namespace netup
