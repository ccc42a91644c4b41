// The real tools, killed with SIGKILL while they write a large output: what
// stands at the output's name is the old output, never a part of the new
// one, and the next run completes and leaves nothing else behind. POSIX
// only: the tool is forked and killed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/folder_snapshot.h"
#include "tests/support/resource_builder.h"
#include "tests/support/temp_folder.h"

namespace netup::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMiB = 1024 * 1024;
// Large enough that the tool is surely still writing when the kill comes.
constexpr uint32_t kBigEntry = 48 * kMiB;

// A resource file of `count` entries of `size` bytes each, written in pieces:
// entry i is the byte i + `seed` over and over.
void WriteBig(const fs::path& path, int count, uint32_t size, int seed) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  std::vector<char> piece(kMiB);
  Bytes directory;
  for (int i = 0; i < count; ++i) {
    std::fill(piece.begin(), piece.end(), static_cast<char>(i + seed));
    for (uint32_t done = 0; done < size; done += kMiB) f.write(piece.data(), std::min(kMiB, size - done));
    PutLe32(directory, static_cast<int32_t>(i * size));
    PutLe32(directory, static_cast<int32_t>(size));
  }
  PutLe32(directory, static_cast<int32_t>(count * size));
  PutLe32(directory, count);
  f.write(reinterpret_cast<const char*>(directory.data()), static_cast<std::streamsize>(directory.size()));
}

uint64_t BytesUnder(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size;
    if (it->is_regular_file(size)) total += it->file_size(size);
  }
  return total;
}

pid_t Start(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

int RunTool(const std::vector<std::string>& args) {
  int status = 0;
  ::waitpid(Start(args), &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the tool and kills it once `watch` holds `grown` bytes more than
// before: it is writing then. True when the kill is what ended it.
bool KillWhileWriting(const std::vector<std::string>& args, const fs::path& watch, uint64_t grown) {
  const uint64_t start = BytesUnder(watch);
  const pid_t pid = Start(args);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (BytesUnder(watch) >= start + grown || std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    ::usleep(200);
  }
  return false;
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes(fs::file_size(p), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(KilledTool, RsctoolPackLeavesTheOldFile) {
  TempFolder dir;
  fs::create_directories(dir.Native("p"));
  fs::create_directories(dir.Native("out"));
  std::vector<char> piece(kMiB);
  for (int i = 0; i < 4; ++i) {
    std::ofstream f(dir.Native("p/" + std::to_string(i)), std::ios::binary);
    std::fill(piece.begin(), piece.end(), static_cast<char>('a' + i));
    for (uint32_t done = 0; done < kBigEntry; done += kMiB) f.write(piece.data(), kMiB);
  }
  const Bytes old = Packed({B("older")});
  dir.Write("out/big.rsc", old);
  const fs::path out = dir.Native("out/big.rsc");

  ASSERT_TRUE(KillWhileWriting({NETUP_RSCTOOL, "pack", dir.Native("p").string(), out.string()}, dir.Native("out"),
                               8 * kMiB))
      << "rsctool ended before the kill";
  // Compared as a whole: a failure must not print a part of 192 MiB.
  EXPECT_TRUE(Read(out) == std::string(old.begin(), old.end())) << "the old file, whole";

  ASSERT_EQ(RunTool({NETUP_RSCTOOL, "pack", dir.Native("p").string(), out.string()}), 0);
  EXPECT_EQ(Names(dir.Native("out")), std::vector<std::string>{"big.rsc"});
  EXPECT_EQ(fs::file_size(out), 4ull * kBigEntry + 4 * kResourceEntrySize + kResourceTrailerSize);
}

TEST(KilledTool, RsctoolDiffLeavesTheOldPatch) {
  TempFolder dir;
  fs::create_directories(dir.Native("out"));
  WriteBig(dir.Native("a.rsc"), 2, 2 * kBigEntry, 1);
  WriteBig(dir.Native("b.rsc"), 2, 2 * kBigEntry, 2);  // every entry differs
  const Bytes old = Patch({{0, B("older")}});
  dir.Write("out/p.pat", old);
  const fs::path patch = dir.Native("out/p.pat");
  const std::vector<std::string> args{NETUP_RSCTOOL, "diff", dir.Native("a.rsc").string(), dir.Native("b.rsc").string(),
                                      patch.string()};

  ASSERT_TRUE(KillWhileWriting(args, dir.Native("out"), 8 * kMiB)) << "rsctool ended before the kill";
  EXPECT_TRUE(Read(patch) == std::string(old.begin(), old.end())) << "the old patch, whole";

  ASSERT_EQ(RunTool(args), 0);
  EXPECT_EQ(Names(dir.Native("out")), std::vector<std::string>{"p.pat"});
  EXPECT_EQ(fs::file_size(patch), 2 * (8ull + 2 * kBigEntry));
}

TEST(KilledTool, NetupPublishLeavesThePreviousRelease) {
  TempFolder dir;
  for (const char* d : {"base", "new/R", "new/T", "pub"}) fs::create_directories(dir.Native(d));
  for (const char* name : {"vrn.rsc", "voices.rsc"}) {
    dir.Write(std::string("base/") + name, Packed({B("a"), B("b")}));
    dir.Write(std::string("new/") + name, Packed({B("a"), B("B")}));
  }
  dir.Write("new/music.rsc", Packed({B("overture")}));
  // The demo's programs: netup-publish takes only programs of the new version.
  const fs::path programs = NETUP_DEMO_PROGRAMS;
  fs::copy_file(programs / "uninstall-new.exe", dir.Native("new/uninstall.exe"));
  for (const char* v : {"R", "T"}) {
    fs::copy_file(programs / (std::string("config-new-") + v + ".exe"), dir.Native(std::string("new/") + v + "/config.exe"));
    fs::copy_file(programs / (std::string("vrnwin-new-") + v + ".exe"), dir.Native(std::string("new/") + v + "/vrnwin.exe"));
  }
  const std::vector<std::string> args{NETUP_PUBLISH, dir.Native("base").string(), dir.Native("new").string(),
                                      dir.Native("pub/rel").string()};
  ASSERT_EQ(RunTool(args), 0);
  const Snapshot previous = TakeSnapshot(dir.Native("pub/rel"));
  WriteBig(dir.Native("new/music.rsc"), 4, kBigEntry, 3);

  ASSERT_TRUE(KillWhileWriting(args, dir.Native("pub"), 8 * kMiB)) << "netup-publish ended before the kill";
  EXPECT_TRUE(TakeSnapshot(dir.Native("pub/rel")) == previous) << "the previous release, whole";

  ASSERT_EQ(RunTool(args), 0);
  EXPECT_EQ(Names(dir.Native("pub")), std::vector<std::string>{"rel"});
  EXPECT_TRUE(Read(dir.Native("pub/rel/content/music/music.rsc")) == Read(dir.Native("new/music.rsc")));
}

}  // namespace
}  // namespace netup::test
