// The heal benchmark's driver, over the system's ports:
//   heal_bench repair GAME_DIR SERVED PORT blocks|whole LOG
//     flips the middle byte of GAME_DIR/vrn.rsc (a copy of SERVED, the
//     file that the server on 127.0.0.1:PORT serves as the whole vrn.rsc)
//     and repairs it (RepairPlan), with the file's blocks stated in the
//     manifest or not; prints "received BYTES REQUESTS SECONDS", the body
//     bytes of the file's requests as the support log LOG has them.
//   heal_bench check GAME_DIR ROUNDS
//     the check of the game files (VerifyPlan) over GAME_DIR's resource
//     files, with their blocks stated and without, alternating, ROUNDS
//     times; prints "check PLAIN BLOCKS RATIO", the medians in seconds and
//     the median of each round's own ratio.
// The manifests are made here: the digests of the served file for the
// repair; for the check, zero digests (every file "differs", and every
// block with it: the work is the same whatever the verdict).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "game/manifest.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/sha256.h"
#include "platform/strings.h"
#include "update/notify.h"
#include "update/plan.h"
#include "update/ports.h"
#include "update/run.h"

namespace {

using netup::Text;

constexpr char16_t kWhole[] = u"vrn/netup.php?f=WHOLEPHYSICS&v=1";
constexpr char kReleaseId[] = "0123456789abcdef";  // as run.sh's contact reply names it

struct QuietNotifier final : netup::INotifier {
  void PostStatus(unsigned, const char16_t*) override {}
  void PostProgress(unsigned) override {}
  void PostEnd(netup::RunEnd, unsigned, const char16_t*) override {}
};

uint64_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The digest of the file at `path`, and of each of its blocks.
bool DigestsOf(const std::string& path, netup::Sha256Digest* whole, std::vector<uint8_t>* blocks) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(netup::kBlockBytes);
  std::unique_ptr<netup::ISha256> all = netup::MakePlainSha256();
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    all->Update(block.data(), got);
    std::unique_ptr<netup::ISha256> one = netup::MakePlainSha256();
    one->Update(block.data(), got);
    netup::Sha256Digest d{};
    if (!one->Finish(&d)) return false;
    blocks->insert(blocks->end(), d.begin(), d.end());
  }
  return all->Finish(whole);
}

netup::Ports PortsFor(netup::INotifier* notes, const netup::ContentManifest* manifest, const std::string& folder) {
  netup::Ports p;
  p.notify = notes;
  p.strings = &netup::SystemStrings();
  p.files = &netup::SystemFileSystem();
  p.http = &netup::SystemHttpClient();
  p.hashes = &netup::SystemHasher();
  p.manifest = manifest;
  p.commandLine = netup::TextFromUtf8("netupdate --loc=" + folder);
  return p;
}

// The body bytes and count of the log's requests of the whole vrn.rsc.
void Received(const std::string& log, uint64_t* bytes, unsigned* requests) {
  std::ifstream in(log);
  const std::string request = "GET " + netup::Utf8FromText(kWhole);
  for (std::string line; std::getline(in, line);) {
    if (line.find(request) == std::string::npos) continue;
    const size_t at = line.find(" bytes in ");
    if (at == std::string::npos) continue;
    const size_t start = line.rfind(' ', at - 1) + 1;
    *bytes += std::strtoull(line.c_str() + start, nullptr, 10);
    ++*requests;
  }
}

int Repair(const std::string& folder, const std::string& served, uint16_t port, bool blocks, const std::string& log) {
  netup::Sha256Digest digest{};
  std::vector<uint8_t> blockDigests;
  if (!DigestsOf(served, &digest, &blockDigests)) return 1;
  const uint64_t size = SizeOf(served);
  const netup::ManifestEntry entry{kWhole, size, digest, blocks ? blockDigests.data() : nullptr,
                                   blocks ? netup::kBlockBytes : 0u};
  const netup::GameFileEntry game{netup::InstallType::kWithMusic, u"vrn.rsc", size, digest, netup::OldVersion::Unknown,
                                  0, {}, kWhole};
  netup::ContentManifest manifest{&entry, 1, false, &game, 1};
  manifest.releaseId = kReleaseId;

  // The middle byte flipped: one block damaged.
  {
    std::fstream f(folder + "/vrn.rsc", std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(size / 2));
    const char c = static_cast<char>(f.get() ^ 1);
    f.seekp(static_cast<std::streamoff>(size / 2));
    f.put(c);
  }
  if (!netup::OpenSupportLog(netup::TextFromUtf8(log), netup::LogRole::kRunning)) return 1;
  QuietNotifier notes;
  netup::Ports p = PortsFor(&notes, &manifest, folder);
  p.server = {u"127.0.0.1", port};
  netup::Run run(p, netup::RepairPlan());
  const auto start = std::chrono::steady_clock::now();
  netup::RunUpdate(run);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (run.ctx.end.reported() != netup::RunEnd::kAllNew) {
    std::printf("failed\n");
    return 1;
  }
  uint64_t bytes = 0;
  unsigned requests = 0;
  Received(log, &bytes, &requests);
  std::printf("received %llu %u %.3f\n", static_cast<unsigned long long>(bytes), requests, took.count());
  return 0;
}

// One check of the folder's resource files; its wall time.
double CheckOnce(const std::string& folder, bool blocks) {
  const char16_t* const kNames[] = {u"vrn.rsc", u"voices.rsc", u"music.rsc"};
  const char16_t* const kRequests[] = {u"vrn/netup.php?f=WHOLEPHYSICS&v=1", u"vrn/netup.php?f=WHOLEBLAHNESS&v=1",
                                       u"vrn/netup.php?f=MARBLE&v=1"};
  std::vector<netup::ManifestEntry> entries;
  std::vector<std::vector<uint8_t>> digests(3);
  std::vector<netup::GameFileEntry> table;
  for (size_t i = 0; i < 3; ++i) {
    const uint64_t size = SizeOf(folder + "/" + netup::Utf8FromText(kNames[i]));
    digests[i].assign(netup::BlockCount(size, netup::kBlockBytes) * 32, 0);
    entries.push_back({kRequests[i], size, {}, blocks ? digests[i].data() : nullptr, blocks ? netup::kBlockBytes : 0u});
    table.push_back({netup::InstallType::kWithMusic, kNames[i], size, {}, netup::OldVersion::Unknown, 0, {}, kRequests[i]});
  }
  const netup::ContentManifest manifest{entries.data(), entries.size(), false, table.data(), table.size()};
  QuietNotifier notes;
  netup::Run run(PortsFor(&notes, &manifest, folder), netup::VerifyPlan());
  const auto start = std::chrono::steady_clock::now();
  netup::RunUpdate(run);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return run.ctx.end.reported() == netup::RunEnd::kNotAllNew ? took.count() : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int Check(const std::string& folder, int rounds) {
  std::vector<double> plain, withBlocks, ratios;
  CheckOnce(folder, false);  // the page cache warmed
  for (int i = 0; i < rounds; ++i) {
    const double a = CheckOnce(folder, false), b = CheckOnce(folder, true);
    if (a <= 0 || b <= 0) {
      std::printf("failed\n");
      return 1;
    }
    plain.push_back(a);
    withBlocks.push_back(b);
    ratios.push_back(b / a);
  }
  std::printf("check %.3f %.3f %.3f %.3f %.3f\n", Median(plain), Median(withBlocks), Median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 6 && a[0] == "repair" && (a[4] == "blocks" || a[4] == "whole")) {
    return Repair(a[1], a[2], static_cast<uint16_t>(std::atoi(a[3].c_str())), a[4] == "blocks", a[5]);
  }
  if (a.size() == 3 && a[0] == "check") return Check(a[1], std::atoi(a[2].c_str()));
  std::fprintf(stderr,
               "usage: heal_bench repair GAME_DIR SERVED PORT blocks|whole LOG\n"
               "       heal_bench check GAME_DIR ROUNDS\n");
  return 2;
}
