// One DownloadFile from the update server into a file, for the benchmark:
//   net_download_bench HOST PORT SERVER_PATH LOCAL_PATH [SIZE SHA256]
// With SIZE and SHA256 the download is verified against them, as the updater
// does with its content manifest; without, it is taken unchecked. Prints "ok SECONDS PEAK_KB" (the call's wall time and the process's peak
// resident memory) or "failed", and exits 0 or 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/manifest.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/notify.h"
#include "update/run.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

struct NullNotifier final : netup::INotifier {
  void PostStatus(unsigned, const char16_t*) override {}
  void PostError(unsigned, const char16_t*) override {}
  void PostProgress(unsigned) override {}
  void PostDone() override {}
};

long PeakKilobytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof(pmc);
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc))) return -1;
  return static_cast<long>(pmc.PeakWorkingSetSize / 1024);
#else
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr, "usage: net_download_bench HOST PORT SERVER_PATH LOCAL_PATH [SIZE SHA256]\n");
    return 2;
  }
  const netup::Text request = netup::TextFromUtf8(argv[3]);
  netup::ManifestEntry entry{request.c_str(), 0, {}};
  netup::ContentManifest manifest{&entry, 1, false};
  if (argc == 7) {
    entry.size = std::strtoull(argv[5], nullptr, 10);
    const std::string hex = argv[6];
    if (hex.size() != 64) return 2;
    for (size_t i = 0; i < entry.sha256.size(); ++i) {
      entry.sha256[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
  }
  NullNotifier notifier;
  netup::Ports ports;
  ports.notify = &notifier;
  ports.files = &netup::SystemFileSystem();
  ports.http = &netup::SystemHttpClient();
  ports.server.host = netup::TextFromUtf8(argv[1]);
  ports.server.port = static_cast<uint16_t>(std::atoi(argv[2]));
  netup::UpdateRun run(ports);
  run.m_pManifest = argc == 7 ? &manifest : &netup::kUnverifiedDownloads;
  run.m_nProgressPos = 0;
  run.m_nStepEnd = netup::kMusicBudget;
  run.m_nProgressTotal = netup::kMusicBudget;

  auto start = std::chrono::steady_clock::now();
  bool ok = run.DownloadFile(request, netup::TextFromUtf8(argv[4]));
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!ok) {
    std::printf("failed\n");
    return 1;
  }
  std::printf("ok %.6f %ld\n", took.count(), PeakKilobytes());
  return 0;
}
