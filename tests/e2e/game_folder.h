// Game folders for the end-to-end tests, made from the demo that
// tests/e2e/server_fixture.sh builds, and compared byte for byte; the lane
// that a test runs in, with its update server.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <string>

#include "tests/support/read_whole.h"

namespace netup::test {

namespace fs = std::filesystem;
using Folder = std::map<std::string, std::string>;  // relative name -> contents ("<dir>" for a folder)

// BUILD_DIR as this platform sees it (Wine shows the Linux root as Z:).
inline fs::path BuildPath(const std::string& relative) {
#ifdef _WIN32
  std::string p = std::string("Z:") + NETUP_BUILD_DIR + "/" + relative;
  for (char& c : p) if (c == '/') c = '\\';
  return fs::path(p);
#else
  return fs::path(std::string(NETUP_BUILD_DIR) + "/" + relative);
#endif
}

inline std::string ReadAll(const fs::path& p) { return ReadWhole(p); }

// The lane the test runs in (tests/e2e/server_fixture.sh): an update server,
// a fault proxy and a folder of its own, and under Wine a prefix, a
// wineserver and an X display of its own. No other test runs in the lane
// meanwhile: the server's log holds this test's requests alone, the proxy
// does what it set, and the names in the folder are its own. The lane is the
// one ctest gave the test (its resource group), or NETUP_E2E_LANE (which
// scripts/wine-run.sh sets), or else, for a test run by hand, the first that
// no other test holds, held until the test ends.
// (Linux: the lane is held with a lock until the test ends, so that one that
// takes a lane itself waits for it; under Wine scripts/wine-run.sh holds it.)
inline int Lane() {
  static const int lane = [] {
    int given = -1;
    if (const char* named = std::getenv("NETUP_E2E_LANE"); named && *named) given = std::atoi(named);
    const char* group = std::getenv("CTEST_RESOURCE_GROUP_0_E2E_LANE");
    if (given < 0 && group && std::string(group).rfind("id:", 0) == 0) given = std::atoi(group + 3);
#ifndef _WIN32
    // The lock's descriptor stays open till the end.
    auto take = [](int k, int how) {
      const std::string lock = BuildPath("e2e/lane-" + std::to_string(k) + "/lock").string();
      const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0 && ::flock(fd, how) == 0) return true;
      if (fd >= 0) ::close(fd);
      return false;
    };
    if (given < 0) {
      const int count = std::max(1, std::atoi(ReadAll(BuildPath("e2e/lanes")).c_str()));
      for (int k = 0; k < count && given < 0; ++k)
        if (take(k, LOCK_EX | LOCK_NB)) return k;
      given = static_cast<int>(::getpid()) % count;
    }
    take(given, LOCK_EX);
#endif
    return std::max(given, 0);
  }();
  return lane;
}

// A file or a folder of the test's lane.
inline fs::path LanePath(const std::string& relative) {
  return BuildPath("e2e/lane-" + std::to_string(Lane()) + "/" + relative);
}

inline void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline Folder ReadFolder(const fs::path& dir) {
  Folder f;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(e.path(), dir).generic_string();
    f[name] = e.is_directory() ? "<dir>" : ReadAll(e.path());
  }
  return f;
}

// The lane's update server, and the proxy in front of it that lets the
// connection down or damages a file on request (fault_proxy.h).
inline int ServerPort() { return std::stoi(ReadAll(LanePath("server.port"))); }
inline int ProxyPort() { return std::stoi(ReadAll(LanePath("proxy.port"))); }
inline std::string ServerLog() { return ReadAll(LanePath("server/access.log")); }

// The installation of a type (0 to 3) in a fresh folder `dir`.
inline void MakeInstallation(int type, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path base = BuildPath("e2e/demo/base");
  for (const char* name : {"vrnwin.exe", "config.exe", "uninstall.exe", "vrn.rsc"})
    fs::copy_file(base / name, dir / name);
  if (type <= 1) fs::copy_file(base / "voices.rsc", dir / "voices.rsc");
  if (type == 1) fs::copy_file(BuildPath("e2e/demo/content/music/music.rsc"), dir / "music.rsc");
  if (type >= 2) {
    fs::create_directory(dir / "Varnholt Voices");
    // 78787 bytes of 255 add up to 20090685, the one sum that makes type 3.
    std::ofstream(dir / "scripts.rsc", std::ios::binary) << std::string(type == 3 ? 78787 : 78786, '\xff');
  }
}

// What an installation of that type is once updated.
inline Folder Updated(int type, const fs::path& dir) {
  Folder before = ReadFolder(dir);
  const fs::path expected = BuildPath(type == 3 ? "e2e/demo/expected-T" : "e2e/demo/expected-R");
  for (const char* name : {"vrnwin.exe", "config.exe", "uninstall.exe"}) before[name] = ReadAll(expected / name);
  if (type <= 1)
    for (const char* name : {"vrn.rsc", "voices.rsc", "music.rsc"}) before[name] = ReadAll(expected / name);
  return before;
}

// An installation of that type as the update leaves it, made without one.
inline void MakeUpdatedInstallation(int type, const fs::path& dir) {
  MakeInstallation(type, dir);
  for (const auto& [name, bytes] : Updated(type, dir))
    if (bytes != "<dir>") WriteAll(dir / name, bytes);
}

// The request lines the server logged after `offset` bytes of its log.
inline std::vector<std::string> RequestsSince(size_t offset) {
  std::vector<std::string> lines;
  std::string log = ServerLog().substr(offset);
  size_t at = 0;
  while ((at = log.find("\"GET ", at)) != std::string::npos) {
    size_t end = log.find(" HTTP/", at);
    lines.push_back(log.substr(at + 5, end - at - 5));
    at = end;
  }
  return lines;
}

inline std::vector<std::string> ExpectedRequests(int type) {
  const std::string v = type == 3 ? "T" : "R";
  std::vector<std::string> r{"/vrn/netup.php?a=vrn"};
  if (type == 0) r.push_back("/vrn/netup.php?f=MARBLE&v=1");
  if (type <= 1) {
    r.push_back("/vrn/netup.php?f=PHYSICS&v=1");
    r.push_back("/vrn/netup.php?f=BLAHNESS&v=1");
  }
  r.push_back("/vrn/netup.php?f=BAILED&v=1");
  r.push_back("/vrn/netup.php?f=CHOOSY" + v + "&v=1");
  r.push_back("/vrn/netup.php?f=SUNDRIED" + v + "&v=1");
  return r;
}

}  // namespace netup::test
