// A publisher who serves from several machines: two reference servers with
// the same content, copied a day apart (so each has its own ETag and
// Last-Modified), behind HAProxy, which sends successive requests to
// alternating machines; the fault proxy in front of it cuts bodies and
// counts what passes (tests/net/intermediaries.py). A part is finished by
// the other machine with Range alone, and the update costs no more than
// its content.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fault_proxy.h"
#include "game_folder.h"
#include "program_path.h"
#include "subprocess.h"
#include "support_log.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = netup::test::fs;
using netup::test::ProcessResult;
using netup::test::ProgramPath;

fs::path Mirrors(const std::string& relative) { return netup::test::BuildPath("e2e-mirrors/" + relative); }
int FrontPort() { return std::stoi(netup::test::ReadAll(Mirrors("proxy.port"))); }
int HaproxyPort() { return std::stoi(netup::test::ReadAll(Mirrors("haproxy.port"))); }
std::string Server() { return "--server=127.0.0.1:" + std::to_string(FrontPort()); }

std::string MachineLog(const char* machine) {
  return netup::test::ReadAll(Mirrors(std::string(machine) + "/run/access.log"));
}

// Where the machines' logs stood when a test began.
struct Marks {
  size_t a = MachineLog("mirror-a").size(), b = MachineLog("mirror-b").size();
};

// What one machine answered to file requests since `from`: "TARGET STATUS" lines.
std::vector<std::string> FileAnswers(const char* machine, size_t from) {
  std::vector<std::string> answers;
  const std::string log = MachineLog(machine).substr(from);
  for (size_t at = 0; (at = log.find("\"GET ", at)) != std::string::npos;) {
    const size_t end = log.find(" HTTP/", at);
    const std::string target = log.substr(at + 5, end - at - 5);
    const size_t status = log.find("\" ", end) + 2;
    if (target.find("f=") != std::string::npos) answers.push_back(target + " " + log.substr(status, 3));
    at = end;
  }
  return answers;
}

bool Has(const std::vector<std::string>& v, const std::string& s) {
  for (const std::string& x : v)
    if (x == s) return true;
  return false;
}

// Whether one machine sent the file's first answer, cut, and the other its
// rest. The machines log an answer once its connection is done, a moment
// after the client has what it needs: they are given that moment.
bool PartsFromBothMachines(const std::string& target, const Marks& since) {
  for (int i = 0; i < 200; ++i) {
    const std::vector<std::string> a = FileAnswers("mirror-a", since.a), b = FileAnswers("mirror-b", since.b);
    if ((Has(a, target + " 200") && Has(b, target + " 206")) || (Has(b, target + " 200") && Has(a, target + " 206")))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

unsigned long long FileBytesReceived() {
  unsigned long long n = 0;
  for (const auto& [target, bytes] : netup::test::ProxyBodyBytes(FrontPort()))
    if (target.find("f=") != std::string::npos) n += bytes;
  return n;
}

void Report(const char* what, unsigned long long received) {
  const unsigned long long content = netup::test::Type0ContentBytes();
  std::printf("%s: %llu bytes received for %llu bytes of content (%.3f)\n", what, received, content,
              static_cast<double>(received) / content);
  EXPECT_LE(received, content * 102 / 100) << "each part once, whichever machine sent it";
}

// HAProxy as a gateway answers 504 for a machine that is slow for a moment
// (its answer to music.rsc held back past HAProxy's 300 ms): the run tries
// it again as it would a dropped connection, and completes.
TEST(Mirrors, AGatewayTimeoutOfHaproxyIsTriedAgain) {
  const int slow = std::stoi(netup::test::ReadAll(Mirrors("slow.port")));
  const int gateway = std::stoi(netup::test::ReadAll(Mirrors("gateway.port")));
  const fs::path dir = netup::test::BuildPath("e2e/game-mirrors-gateway"), log = dir.string() + ".log";
  netup::test::MakeInstallation(0, dir);
  const netup::test::Folder expected = netup::test::Updated(0, dir);
  netup::test::ProxyControl("/__proxy/reset?slow=1&slowms=1000&target=f%3DMARBLE", slow);
  ProcessResult r = netup::test::RunProcess({ProgramPath("netupdate"), "--silent", "--log=" + log.string(),
                                             "--loc=" + dir.string(), "--server=127.0.0.1:" + std::to_string(gateway)},
                                            "", 60000, {"NETUP_TEST_WAITS_MS=20"});
  netup::test::ProxyControl("/__proxy/reset", slow);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(netup::test::ReadFolder(dir), expected);
  std::vector<std::string> timeouts;
  for (const std::string& l : netup::test::LogLines(log))
    if (l.rfind("GET ", 0) == 0 && l.find(": status 504,") != std::string::npos) timeouts.push_back(l.substr(0, l.find(':')));
  EXPECT_EQ(timeouts, std::vector<std::string>{"GET vrn/netup.php?f=MARBLE&v=1"});
}

// Every body cut at half: its rest comes from the other machine, under its
// own validator, and is taken.
TEST(Mirrors, EveryBodyCutAtHalfIsFinishedByTheOtherMachine) {
  const fs::path dir = netup::test::BuildPath("e2e/game-mirrors-cut");
  netup::test::MakeInstallation(0, dir);
  const netup::test::Folder expected = netup::test::Updated(0, dir);
  const Marks marks;
  netup::test::ProxyControl("/__proxy/reset?drops=1&cutat=0.5", FrontPort());
  ProcessResult r = netup::test::RunProcess({ProgramPath("netupdate"), "--loc=" + dir.string(), Server()},
                                            "start\nok\n", 120000);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(netup::test::ReadFolder(dir), expected);
  Report("every body cut at half", FileBytesReceived());

  for (const char* file : {"MARBLE", "PHYSICS", "BLAHNESS", "BAILED", "CHOOSYR", "SUNDRIEDR"})
    EXPECT_TRUE(PartsFromBothMachines(std::string("/vrn/netup.php?f=") + file + "&v=1", marks)) << file;
}

// Killed half-way through the music file: the next run's rest of it comes
// from the other machine.
TEST(Mirrors, ARunKilledMidDownloadIsFinishedByTheOtherMachine) {
  const std::string music = "/vrn/netup.php?f=MARBLE&v=1";
  const auto size = netup::test::ReadAll(netup::test::BuildPath("e2e/demo/content/music/music.rsc")).size();
  const fs::path dir = netup::test::BuildPath("e2e/game-mirrors-killed");
  netup::test::MakeInstallation(0, dir);
  const netup::test::Folder expected = netup::test::Updated(0, dir);
  const Marks marks;
  netup::test::ProxyControl("/__proxy/reset?drops=0&hold=0.5&holdtarget=MARBLE", FrontPort());
  {
    netup::test::ChildProcess p({ProgramPath("netupdate"), "--loc=" + dir.string(), Server()}, dir.string() + ".out");
    p.Write("start\n");
    ASSERT_TRUE(netup::test::WaitUntil([&] { return netup::test::FileHolds(dir / "tempfile.dat", size / 2); }))
        << netup::test::ReadAll(dir.string() + ".out");
    p.Kill();
  }
  const unsigned long long first = FileBytesReceived();
  // The first run asked two things of the machines, the contact and the
  // music file, and the next one asks the same two first: one request
  // between them has the rest asked of the other machine.
  netup::test::RunProcess({"/usr/bin/curl", "-s", "-o", "/dev/null",
                           "http://127.0.0.1:" + std::to_string(HaproxyPort()) + "/vrn/netup.php?a=vrn"}, "");
  netup::test::ProxyControl("/__proxy/reset?drops=0", FrontPort());
  ProcessResult r = netup::test::RunProcess({ProgramPath("netupdate"), "--loc=" + dir.string(), Server()},
                                            "start\nok\n", 120000);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(netup::test::ReadFolder(dir), expected);
  const unsigned long long again = netup::test::ProxyBodyBytes(FrontPort())[music];
  EXPECT_LE(again, size * 52 / 100) << "of " << size << " bytes: only the rest";
  Report("killed half-way and run again", first + FileBytesReceived());
  EXPECT_TRUE(PartsFromBothMachines(music, marks));
}

}  // namespace
