// Everything the update run asks of the system, in one bundle. The platform
// layer fills it with process-wide objects that are never destroyed; tests
// fill it with fakes.
#pragma once

#include <cstdint>

#include "platform/held_files.h"
#include "platform/http.h"
#include "platform/text.h"

namespace netup {

class INotifier;
class IStringTable;
class IFileSystem;
class IRegistry;
class IVersionInfo;
class IProbes;
class IShell;
class IHasher;
struct ContentManifest;

// Where the update server is: a build setting, overridden by --server=.
struct ServerAddress {
  Text host;
  uint16_t port = 80;
};

struct Ports {
  INotifier* notify = nullptr;
  const IStringTable* strings = nullptr;
  IFileSystem* files = nullptr;
  IRegistry* registry = nullptr;
  IVersionInfo* versions = nullptr;
  IProbes* probes = nullptr;
  IHttpClient* http = nullptr;
  IShell* shell = nullptr;
  IHasher* hashes = nullptr;                 // the digests of downloads
  const ContentManifest* manifest = nullptr; // what downloads must be; null: nothing may be downloaded
  Text commandLine;        // the whole command line, as GetCommandLineW gives it
  ServerAddress server;
  RetryPolicy retry;       // the program's own; tests shorten the waits
  HeldFileWaits held;      // for a file that another program holds for a moment; tests shorten them too
};

}  // namespace netup
