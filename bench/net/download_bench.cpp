// DownloadFile from the update server into a file, for the benchmark (the
// transfer alone: no update run around it):
//   net_download_bench [--memory] [--times N] HOST PORT SERVER_PATH LOCAL_PATH [SIZE SHA256]
// With SIZE and SHA256 the download is verified against them, as the updater
// does with its content manifest; without, it is taken unchecked. Prints "ok
// SECONDS PEAK_KB ANON_KB" (the calls' wall time, the process's peak
// resident set and its peak of anonymous memory, bench/peak_memory.h) or
// "failed", and exits 0 or 1. The anonymous memory is sampled only with
// --memory (first), which the timed runs go without; -1 otherwise on Linux. With --times the download is made N
// times over, the file removed before each call and outside its time, and
// SECONDS is the sum: one download of the music file lasts a tenth of a
// second on loopback, too short to be told from the machine's noise.
//   net_download_bench [--memory] [--times N] --hash FILE
// The floor of a verified download: FILE through the system's own SHA-256,
// in pieces of a chunk's size, on this thread (N times over, a new digest
// each time). Prints "ok SECONDS PEAK_KB ANON_KB".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "game/manifest.h"
#include "net/ports.h"
#include "net/progress.h"
#include "net/transfer.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/sha256.h"

#include "bench/peak_memory.h"

namespace {

// The run's meter posts a value per chunk; this costs what a post would.
struct CountingProgress final : netup::IProgressSink {
  uint64_t last = 0;
  unsigned calls = 0;
  void OnBody(uint64_t bytes) override { last = bytes; ++calls; }
  void OnEnd() override { ++calls; }
};

std::unique_ptr<bench::PeakSampler> g_sampler;  // with --memory

void PrintOk(double seconds) {
  std::printf("ok %.6f %ld %ld\n", seconds, bench::PeakResidentKilobytes(),
              g_sampler ? g_sampler->PeakAnonymousKilobytes() : -1L);
}

using Clock = std::chrono::steady_clock;

int HashAlone(const char* path, unsigned times) {
  static char piece[128 * 1024];
  Clock::duration took{};
  for (unsigned i = 0; i < times; ++i) {
    std::FILE* f = std::fopen(path, "rb");
    std::unique_ptr<netup::ISha256> hash = netup::MakePlainSha256();
    if (!f || !hash) return 1;
    netup::Sha256Digest digest{};
    const auto start = Clock::now();
    for (size_t got; (got = std::fread(piece, 1, sizeof piece, f)) > 0;) hash->Update(piece, got);
    const bool ok = hash->Finish(&digest);
    took += Clock::now() - start;
    std::fclose(f);
    if (!ok) return 1;
  }
  PrintOk(std::chrono::duration<double>(took).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--memory") {
    g_sampler = std::make_unique<bench::PeakSampler>();
    ++argv;
    --argc;
  }
  unsigned times = 1;
  if (argc >= 3 && std::string(argv[1]) == "--times") {
    times = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    if (times == 0) return 2;
    argv += 2;
    argc -= 2;
  }
  if (argc == 3 && std::string(argv[1]) == "--hash") return HashAlone(argv[2], times);
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr, "usage: net_download_bench [--memory] [--times N] HOST PORT SERVER_PATH LOCAL_PATH [SIZE SHA256]\n"
                         "       net_download_bench [--memory] [--times N] --hash FILE\n");
    return 2;
  }
  const netup::Text request = netup::TextFromUtf8(argv[3]);
  netup::ManifestEntry entry{request.c_str(), 0, {}};
  if (argc == 7) {
    entry.size = std::strtoull(argv[5], nullptr, 10);
    const std::string hex = argv[6];
    if (hex.size() != 64) return 2;
    for (size_t i = 0; i < entry.sha256.size(); ++i) {
      entry.sha256[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
  }
  netup::TransferPorts ports;
  ports.files = &netup::SystemFileSystem();
  ports.http = &netup::SystemHttpClient();
  ports.hashes = &netup::SystemHasher();
  ports.server.host = netup::TextFromUtf8(argv[1]);
  ports.server.port = static_cast<uint16_t>(std::atoi(argv[2]));
  CountingProgress progress;

  const netup::Text local = netup::TextFromUtf8(argv[4]);
  Clock::duration took{};
  for (unsigned i = 0; i < times; ++i) {
    std::remove(argv[4]);  // the last one's file: its removal is no part of the download
    const auto start = Clock::now();
    const netup::TransferOutcome got = netup::DownloadFile(ports, request, argc == 7 ? &entry : nullptr, local,
                                                          progress);
    took += Clock::now() - start;
    if (!got.ok()) {
      std::printf("failed\n");
      return 1;
    }
  }
  PrintOk(std::chrono::duration<double>(took).count());
  return 0;
}
