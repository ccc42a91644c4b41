// What a transfer is handed: the few ports it uses (HTTP, files, hashing),
// where the update server is, and how the attempts of one request ride out
// a bad connection. The run's whole bundle (update/ports.h) is made of this
// and more; net/ sees no more of it than this.
#pragma once

#include <cstdint>

#include "net/held_files.h"
#include "platform/text.h"

namespace netup {

class IHttpClient;
class IFileSystem;
class IHasher;

// Where the update server is: a build setting, overridden by --server=.
struct ServerAddress {
  Text host;
  uint16_t port = 80;
};

// How a download rides out a bad connection: the attempts in all, the wait
// before each attempt after the first, the longest Retry-After that is
// waited for, and the slowest body that still counts as flowing (slower
// over a whole window, it counts as a dropped connection).
struct RetryPolicy {
  static constexpr unsigned kMaxAttempts = 5;
  unsigned attempts = kMaxAttempts;  // 1 to kMaxAttempts
  // A home connection that drops mostly comes back within seconds: short
  // first waits catch that; a longer outage ends the run within about a
  // minute (silentBudgetMs), and the part that came stays for the next run.
  uint32_t waitMs[kMaxAttempts - 1] = {500, 1000, 2000, 4000};
  uint32_t maxRetryAfterMs = 30000;
  uint32_t floorBytesPerSecond = 1024;
  uint32_t floorWindowMs = 60000;  // also the longest a response header may take to come whole
  // The longest that the attempts of one request wait, all told, on a
  // server that sends no byte of a body: a dead server ends the run in
  // about a minute, not after every attempt's time-outs. 0: no bound.
  uint32_t silentBudgetMs = 60000;
};

struct TransferPorts {
  IHttpClient* http = nullptr;
  IFileSystem* files = nullptr;
  IHasher* hashes = nullptr;  // the digests of downloads
  ServerAddress server;
  RetryPolicy retry;          // the program's own; tests shorten the waits
  HeldFileWaits held;         // for a file that another program holds for a moment; tests shorten them too
};

}  // namespace netup
