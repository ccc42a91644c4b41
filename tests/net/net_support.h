// What the transfer tests share: the servers' ports (started by the ctest
// fixture, tests/net/servers.py), a notifier that records progress, an update
// run wired to the real HTTP and file ports, a temporary folder, and stdout
// capture for the diagnostic lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "game/manifest.h"
#include "net/transfer.h"
#include "platform/files.h"
#include "platform/http.h"
#include "tests/support/read_whole.h"
#include "platform/sha256.h"
#include "tests/support/temp_folder.h"
#include "update/contact.h"
#include "update/download.h"
#include "update/notify.h"
#include "update/run.h"

namespace netup::test {

using Bytes = std::string;

// A file of the fixture's state folder, as this platform names it (Wine
// shows the Linux root as drive Z:).
inline std::filesystem::path StatePath(const std::string& name) {
  std::string path = std::string(NETUP_NET_STATE_DIR) + "/" + name;
#ifdef _WIN32
  std::string win = "Z:";
  for (char c : path) win.push_back(c == '/' ? '\\' : c);
  return std::filesystem::path(win);
#else
  return std::filesystem::path(path);
#endif
}

inline Bytes ReadAll(const std::filesystem::path& path) { return ReadWhole<Bytes>(path); }

struct FaultPorts {
  uint16_t port = 0;     // the fault server
  uint16_t refused = 0;  // bound, not listening
};

inline FaultPorts ReadFaultPorts() {
  FaultPorts p;
  std::ifstream in(StatePath("fault_server.port"));
  unsigned a = 0, b = 0;
  in >> a >> b;
  p.port = static_cast<uint16_t>(a);
  p.refused = static_cast<uint16_t>(b);
  return p;
}

inline uint16_t ReadNginxPort() {
  std::ifstream in(StatePath("nginx.port"));
  unsigned a = 0;
  in >> a;
  return static_cast<uint16_t>(a);
}

// Pattern byte i of the fault server's bodies.
inline Bytes Pattern(size_t n, size_t start = 0) {
  Bytes b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(((start + i) * 31 + 7) & 0xFF);
  return b;
}

struct RecordingNotifier : INotifier {
  std::vector<unsigned> progress;
  std::vector<unsigned> errors;
  void PostStatus(unsigned, const char16_t*) override {}
  void PostProgress(unsigned v) override { progress.push_back(v); }
  void PostEnd(RunEnd end, unsigned id, const char16_t*) override {
    if (!(end == RunEnd::kCompleted || end == RunEnd::kCompletedWithDifferences)) errors.push_back(id);
  }
};

// Loopback requests never go through a proxy that the environment may name.
inline void BypassProxyForLoopback() {
#ifndef _WIN32
  ::setenv("no_proxy", "127.0.0.1", 1);
#endif
}

// Time-outs short enough that a stalled server ends a test in about a second.
inline HttpTimeouts TestTimeouts() {
  HttpTimeouts t;
  t.connectMs = 5000;
  t.sendMs = 5000;
  t.receiveMs = 1000;
  t.receiveResponseMs = 2000;
  return t;
}

// An update run that talks to 127.0.0.1:port through the platform's ports,
// with the transfers at hand for the tests that call them directly.
class NetRun : public Run {
 public:
  NetRun(INotifier* n, IHttpClient* http, uint16_t port, IFileSystem* files = &SystemFileSystem())
      : Run(MakePorts(n, http, port, files)) {}

  Ports& ports() { return ctx.ports; }
  ProgressMeter& meter() { return ctx.progress; }
  StatusLine& status() { return ctx.status; }
  bool ContactServer() { return RunStep(*this, netup::ContactServer); }
  bool DownloadFile(const Text& request, const Text& localPath) {
    last = DownloadListedFile(ctx.ports, request, localPath, ctx.progress);
    return last.ok();
  }
  Text FetchText(const Text& request, size_t maxBytes = 1 << 20) {
    Text text;
    last = netup::FetchText(ctx.ports, request, maxBytes, ctx.progress, &text);
    return text;
  }
  TransferOutcome last;

 private:
  static Ports MakePorts(INotifier* n, IHttpClient* http, uint16_t port, IFileSystem* files) {
    Ports p;
    p.notify = n;
    p.http = http;
    p.files = files;
    p.hashes = &SystemHasher();
    p.manifest = &kUnverifiedDownloads;  // the transfer itself; checks are tested over fake ports
    p.retry.attempts = 1;  // one exchange; the attempts have tests of their own
    p.server.host = u"127.0.0.1";
    p.server.port = port;
    return p;
  }
};

// Everything the code under test prints on standard output meanwhile.
class StdoutCapture {
 public:
  StdoutCapture() { ::testing::internal::CaptureStdout(); }
  ~StdoutCapture() { if (!taken_) ::testing::internal::GetCapturedStdout(); }
  std::string Take() {
    taken_ = true;
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

}  // namespace netup::test
