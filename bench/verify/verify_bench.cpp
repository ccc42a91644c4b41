// One run of the check of the game files (VerifyPlan) over a real game folder
// and the system's ports, for the benchmark:
//   verify_bench [--memory] GAME_DIR [DIGESTS]
// The manifest's game file table is made here from what the folder holds:
// each of the game's six files that is there, at its size, stated for type 0
// and type 1 alike (a folder with music.rsc is type 1; its table states
// music.rsc too, so that every byte of the folder is hashed). DIGESTS is
// sha256sum's output for those files, the digests they are checked against;
// without it every digest is zero and every file hashed comes out "differs".
// Prints "ok SECONDS PEAK_KB ANON_KB BYTES POSTS" (RunUpdate's wall time,
// the process's peak resident set and peak of anonymous memory,
// bench/peak_memory.h, the bytes stated, the progress posts) and then
// "NAME: VERDICT" for each file; exits 0 once the check has reported its
// table, 1 otherwise. The anonymous memory is sampled only with --memory,
// which the timed runs go without (-1 otherwise).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench/peak_memory.h"
#include "game/manifest.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/strings.h"
#include "update/notify.h"
#include "update/plan.h"
#include "update/ports.h"
#include "update/run.h"
#include "update/verify.h"

namespace {

// The dialog's notifications cost a post each; counted here, not shown.
struct CountingNotifier final : netup::INotifier {
  unsigned posts = 0;
  void PostStatus(unsigned, const char16_t*) override { ++posts; }
  void PostProgress(unsigned) override { ++posts; }
  void PostEnd(netup::RunEnd, unsigned, const char16_t*) override { ++posts; }
};

bool ParseHex(const std::string& hex, netup::Sha256Digest* digest) {
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < digest->size(); ++i) {
    (*digest)[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return true;
}

// "HEX  PATH" lines, keyed by the path's last name.
std::map<std::string, netup::Sha256Digest> ReadDigests(const char* path) {
  std::map<std::string, netup::Sha256Digest> digests;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string name = line.substr(line.find_first_not_of(" *", space));
    name = name.substr(name.find_last_of('/') + 1);
    netup::Sha256Digest d{};
    if (ParseHex(line.substr(0, space), &d)) digests[name] = d;
  }
  return digests;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<bench::PeakSampler> sampler;
  if (argc >= 2 && std::string(argv[1]) == "--memory") {
    sampler = std::make_unique<bench::PeakSampler>();
    ++argv;
    --argc;
  }
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: verify_bench [--memory] GAME_DIR [DIGESTS]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::map<std::string, netup::Sha256Digest> digests =
      argc == 3 ? ReadDigests(argv[2]) : std::map<std::string, netup::Sha256Digest>{};

  // In the order of a type 0 update's steps, as a release states them.
  const char16_t* const kNames[] = {u"music.rsc", u"vrn.rsc", u"voices.rsc", u"uninstall.exe", u"config.exe",
                                    u"vrnwin.exe"};
  std::vector<netup::GameFileEntry> table;
  uint64_t bytes = 0;
  for (netup::InstallType type : {netup::InstallType::kWithoutMusic, netup::InstallType::kWithMusic}) {
    for (const char16_t* name : kNames) {
      const std::string utf8 = netup::Utf8FromText(name);
      struct stat st {};
      if (stat((folder + "/" + utf8).c_str(), &st) != 0) continue;
      netup::GameFileEntry g{type, name, static_cast<uint64_t>(st.st_size), {}, netup::OldVersion::Unknown, 0, {},
                             nullptr};
      auto it = digests.find(utf8);
      if (it != digests.end()) g.sha256 = it->second;
      table.push_back(g);
      if (type == netup::InstallType::kWithMusic) bytes += g.size;
    }
  }
  const netup::ContentManifest manifest{nullptr, 0, false, table.data(), table.size()};

  CountingNotifier notes;
  netup::Ports p;
  p.notify = &notes;
  p.strings = &netup::SystemStrings();
  p.files = &netup::SystemFileSystem();
  p.hashes = &netup::SystemHasher();
  p.manifest = &manifest;
  p.commandLine = netup::TextFromUtf8("netupdate --loc=" + folder);
  netup::Run run(p, netup::VerifyPlan());

  const auto start = std::chrono::steady_clock::now();
  netup::RunUpdate(run);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

  const netup::RunEnd end = run.ctx.end.reported();
  if (end != netup::RunEnd::kAllNew && end != netup::RunEnd::kNotAllNew) {
    std::printf("failed\n");
    return 1;
  }
  std::printf("ok %.6f %ld %ld %llu %u\n", took.count(), bench::PeakResidentKilobytes(),
              sampler ? sampler->PeakAnonymousKilobytes() : -1L, static_cast<unsigned long long>(bytes), notes.posts);
  for (const netup::FileVerdict& v : run.state.m_verdicts) {
    std::printf("%s: %s\n", netup::Utf8FromText(v.file->name).c_str(), netup::FileStateWord(v.state));
  }
  return 0;
}
