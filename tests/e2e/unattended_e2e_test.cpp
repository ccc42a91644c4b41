// The Linux netupdate unattended (--silent) and its support log (--log=):
// every exit code, the log's lines of a complete run, a refusal, a failed
// download and an Abort, read back from the file, and a second copy that
// ends at once while one runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "game_folder.h"
#include "program_path.h"
#include "subprocess.h"

namespace {

namespace fs = netup::test::fs;
using netup::test::ProcessResult;
using netup::test::ProgramPath;
using netup::test::RunProcess;

std::string Server() { return "--server=127.0.0.1:" + std::to_string(netup::test::ServerPort()); }

// The log's lines without their timestamps.
std::vector<std::string> LogLines(const fs::path& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string l; std::getline(in, l);) lines.push_back(l.size() > 25 ? l.substr(25) : l);
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

// A port that takes connections and answers nothing.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }
  // Whether a connection has come (it stays in the backlog, unanswered).
  bool Contacted(int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd_, &set);
      timeval t{0, 10000};
      if (::select(fd_ + 1, &set, nullptr, nullptr, &t) > 0) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class Unattended : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test's own files: ctest runs them at the same time.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    log_ = netup::test::BuildPath("e2e/unattended-" + name + "/netupdate.log");
    game_ = netup::test::BuildPath("e2e/unattended-" + name + "/game");
    fs::remove_all(log_.parent_path());
    fs::create_directories(log_.parent_path());
  }
  ProcessResult Silent(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{ProgramPath("netupdate"), "--silent", "--log=" + log_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, "", 60000, env);
  }
  fs::path log_, game_;
};

TEST_F(Unattended, EveryEndHasAnExitCodeOfItsOwn) {
  const fs::path empty = netup::test::BuildPath("e2e/no-wine-prefix");
  fs::create_directories(empty);
  const struct {
    const char* name;
    int type;                           // -1: no folder made
    void (*spoil)(const fs::path& dir);
    std::vector<std::string> args;      // beyond --silent and --log=
    int exitCode;
    std::string message;                // the last "Message:" of the log
  } kCases[] = {
      {"updated", 0, nullptr, {Server()}, 0, "Update is complete!"},
      {"already up to date", 0, [](const fs::path& d) { fs::copy_file(netup::test::BuildPath("e2e/demo/expected-R/vrnwin.exe"), d / "vrnwin.exe", fs::copy_options::overwrite_existing); },
       {Server()}, 3, "The installed version of Varnholt is the most recent."},
      {"no game folder", -1, nullptr, {Server()}, 4, "Unable to determine where the game is installed"},
      {"no game executable", 0, [](const fs::path& d) { fs::remove(d / "vrnwin.exe"); }, {Server()}, 5,
       "Unable to determine where the game is installed"},
      {"a minimum install", 0, [](const fs::path& d) { fs::remove(d / "voices.rsc"); }, {Server()}, 5,
       "The version of Varnholt on your system appears"},
      {"no server", 0, nullptr, {"--server=127.0.0.1:1"}, 6, "This program requires an Internet connection"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    if (c.type >= 0) {
      netup::test::MakeInstallation(c.type, game_);
      if (c.spoil) c.spoil(game_);
      args.push_back("--loc=" + game_.string());
    }
    ProcessResult r = Silent(args, {"WINEPREFIX=" + empty.string()});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    const std::vector<std::string> lines = LogLines(log_);
    EXPECT_TRUE(Has(lines, "Message: " + c.message)) << c.message;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Exit code " + std::to_string(c.exitCode));
  }
}

TEST_F(Unattended, AFailedDownloadEndsWithCode1AndItsReasonInTheLog) {
  const fs::path served = netup::test::BuildPath("e2e/demo/content/programs/R/config.exe");
  const std::string good = netup::test::ReadAll(served);
  std::string bad = good;
  bad[bad.size() / 2] ^= 0x01;
  std::ofstream(served, std::ios::binary | std::ios::trunc) << bad;
  netup::test::MakeInstallation(2, game_);
  ProcessResult r = Silent({Server(), "--loc=" + game_.string()});
  std::ofstream(served, std::ios::binary | std::ios::trunc) << good;
  EXPECT_EQ(r.exitCode, 1) << r.out;
  const std::vector<std::string> lines = LogLines(log_);
  EXPECT_TRUE(Has(lines, "Received " + std::to_string(good.size()) + " bytes with SHA-256 "));
  EXPECT_TRUE(Has(lines, "Message: A file of the update was damaged or altered on its way"));
  EXPECT_TRUE(Has(lines, "Replaced uninstall.exe"));
  EXPECT_FALSE(Has(lines, "Replaced config.exe"));
}

// What a support person reads of a whole run, and of an Abort.
TEST_F(Unattended, TheLogOfACompleteRunAndOfAnAbort) {
  netup::test::MakeInstallation(0, game_);
  ProcessResult r = RunProcess({ProgramPath("netupdate"), "--log=" + log_.string(), "--loc=" + game_.string(), Server()},
                               "start\nok\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> lines = LogLines(log_);
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0].rfind("netupdate 1.0.0.1 started: " + ProgramPath("netupdate") + " --log=", 0), 0u) << lines[0];
  for (const std::string& expected : {"Game folder from --loc=: \"" + game_.string() + "\"",
                                      std::string("vrnwin.exe is version 1.1.0.6; this updater brings 1.1.0.7"),
                                      std::string("Installation type 0; no DirectX step"),
                                      std::string("GET vrn/netup.php?a=vrn: status 200, Content-Length 23, 23 bytes in "),
                                      std::string("GET vrn/netup.php?f=MARBLE&v=1: status 200, Content-Length "),
                                      std::string("Installed music.rsc"), std::string("Patched vrn.rsc"),
                                      std::string("Patched voices.rsc"), std::string("Replaced uninstall.exe"),
                                      std::string("Replaced config.exe"), std::string("Replaced vrnwin.exe"),
                                      std::string("Message: Update is complete!")}) {
    EXPECT_TRUE(Has(lines, expected)) << expected;
  }
  EXPECT_EQ(lines.back(), "Exit code 0");

  // Abort while the contact request waits for its answer.
  SilentListener silent;
  netup::test::MakeInstallation(0, game_);
  netup::test::ChildProcess p({ProgramPath("netupdate"), "--log=" + log_.string(), "--loc=" + game_.string(),
                               "--server=127.0.0.1:" + std::to_string(silent.port())});
  p.Write("start\n");
  ASSERT_TRUE(silent.Contacted(10000));
  p.Write("exit\n");
  EXPECT_EQ(p.Wait(), 2);
  lines = LogLines(log_);
  EXPECT_TRUE(Has(lines, "Aborted by the user"));
  EXPECT_EQ(lines.back(), "Exit code 2");
  EXPECT_TRUE(fs::exists(log_.parent_path() / "netupdate.old.log")) << "the previous run's log is kept";
}

// Our own failure messages end with where the log is.
TEST_F(Unattended, AFailureMessageNamesTheLog) {
  netup::test::MakeInstallation(2, game_);
  const fs::path served = netup::test::BuildPath("e2e/demo/content/programs/uninstall.exe");
  const std::string good = netup::test::ReadAll(served);
  std::ofstream(served, std::ios::binary | std::ios::trunc) << good + "x";
  ProcessResult r = RunProcess({ProgramPath("netupdate"), "--log=" + log_.string(), "--loc=" + game_.string(),
                                Server()}, "start\nok\n");
  std::ofstream(served, std::ios::binary | std::ios::trunc) << good;
  ASSERT_FALSE(r.lines().empty());
  const std::string last = r.lines().back();
  EXPECT_EQ(last.rfind("message: Updater Message: A file of the update was damaged", 0), 0u) << last;
  EXPECT_NE(last.find("\\n\\nLog for support: " + log_.string()), std::string::npos) << last;
}

// One copy at a time: a second one says so and ends at once, whichever way
// either is run.
TEST_F(Unattended, ASecondCopyEndsAtOnceWhileOneRuns) {
  SilentListener silent;
  netup::test::MakeInstallation(0, game_);
  // The two copies share the lock's folder, as two copies of one user do.
  const std::vector<std::string> shared{"XDG_RUNTIME_DIR=" + log_.parent_path().string()};
  const std::string held = "--server=127.0.0.1:" + std::to_string(silent.port());
  netup::test::ChildProcess first({ProgramPath("netupdate"), "--silent", "--log=" + log_.string() + ".first",
                                   "--loc=" + game_.string(), held},
                                  "/dev/null", shared);
  ASSERT_TRUE(silent.Contacted(10000)) << "the first copy is in its run";
  const auto start = std::chrono::steady_clock::now();
  ProcessResult second = Silent({held, "--loc=" + game_.string()}, shared);
  EXPECT_EQ(second.exitCode, 7);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(Has(LogLines(log_), "Another copy of the updater is running"));
  ProcessResult scripted = RunProcess({ProgramPath("netupdate"), "--log=" + log_.string()}, "start\nok\n", 20000, shared);
  EXPECT_EQ(scripted.exitCode, 7);
  EXPECT_EQ(scripted.lines(), (std::vector<std::string>{
                                  "message: Updater Message: Another copy of this update program is already running.\\n"
                                  "Please let it finish before you start it again."}));
  first.Kill();
  // Its lock went with it.
  ProcessResult after = Silent({"--loc=" + game_.string(), "--server=127.0.0.1:1"}, shared);
  EXPECT_NE(after.exitCode, 7);
}

}  // namespace
