// The Linux netupdate unattended (--silent) and its support log (--log=):
// every exit code, the log's lines of a complete run, a refusal, a failed
// download and an Abort, read back from the file, and a second copy that
// ends at once while one runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fault_proxy.h"
#include "game_folder.h"
#include "program_path.h"
#include "silent_listener.h"
#include "subprocess.h"
#include "support_log.h"

namespace {

namespace fs = netup::test::fs;
using netup::test::Has;
using netup::test::LogLines;
using netup::test::ProcessResult;
using netup::test::ProgramPath;
using netup::test::RunProcess;
using netup::test::SilentListener;

std::string Server() { return "--server=127.0.0.1:" + std::to_string(netup::test::ServerPort()); }

class Unattended : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test's own files: ctest runs them at the same time.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    log_ = netup::test::LanePath("unattended-" + name + "/netupdate.log");
    game_ = netup::test::LanePath("unattended-" + name + "/game");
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
  const fs::path empty = netup::test::LanePath("no-wine-prefix");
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
      {"--server= names no server", 0, nullptr, {"--server=::1"}, 1,
       "The update server named on the command line, ::1, is not a server's name or address."},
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
  const std::string good = netup::test::ReadAll(netup::test::BuildPath("e2e/demo/content/programs/R/config.exe"));
  netup::test::ProxyDamage("f=CHOOSYR", "flip");
  netup::test::MakeInstallation(2, game_);
  ProcessResult r = Silent({"--server=127.0.0.1:" + std::to_string(netup::test::ProxyPort()), "--loc=" + game_.string()});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  const std::vector<std::string> lines = LogLines(log_);
  EXPECT_TRUE(Has(lines, "Received " + std::to_string(good.size()) + " bytes with SHA-256 "));
  EXPECT_TRUE(Has(lines, "Message: A file of the update was damaged or altered on its way"));
  EXPECT_TRUE(Has(lines, "Replaced uninstall.exe"));
  EXPECT_FALSE(Has(lines, "Replaced config.exe"));
}

// What a support person reads of a whole run, and of an Abort.
// A network that wants a sign-in first (a hotel's, an airport's) answers in
// the server's place with its page, in each form it comes in, to the contact
// or, once the contact has passed, to a file: the run ends with a message of
// its own that names who answered, exit code 12, and the game folder is as
// it was.
TEST_F(Unattended, ASignInPageOfTheNetworkEndsWithCode12AndChangesNothing) {
  const std::string port = std::to_string(netup::test::ProxyPort());
  const std::string proxy = "127.0.0.1:" + port, login = "localhost:" + port;
  const struct {
    const char* form;
    const char* target;  // the requests that get the page
    std::string by;
  } kCases[] = {
      {"length", "netup.php", proxy}, {"redirect", "netup.php", login}, {"chunked", "netup.php", proxy},
      {"length", "f=", proxy},        {"redirect", "f=", login},        {"chunked", "f=", proxy},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.form) + " for " + c.target);
    netup::test::ProxyControl(std::string("/__proxy/reset?portal=") + c.form + "&target=" + c.target);
    netup::test::MakeInstallation(0, game_);
    const netup::test::Folder before = netup::test::ReadFolder(game_);
    ProcessResult r = Silent({"--server=" + proxy, "--loc=" + game_.string()});
    EXPECT_EQ(r.exitCode, 12) << r.out;
    EXPECT_EQ(netup::test::ReadFolder(game_), before);
    const std::vector<std::string> lines = LogLines(log_);
    EXPECT_TRUE(Has(lines, "The answer came from " + c.by + ", not from the update server"));
    EXPECT_TRUE(Has(lines, "Message: This computer's network answered in place of the update server, with a web "
                           "page of its own from " + c.by + ". It asks you to sign in"));
  }
  netup::test::ProxyControl("/__proxy/reset");
}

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
                                      std::string("GET vrn/netup.php?a=vrn: status 200, Content-Length "),
                                      std::string("The server serves this updater's release 1 ("),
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
  netup::test::ProxyDamage("f=BAILED", "longer");
  ProcessResult r = RunProcess({ProgramPath("netupdate"), "--log=" + log_.string(), "--loc=" + game_.string(),
                                "--server=127.0.0.1:" + std::to_string(netup::test::ProxyPort())}, "start\nok\n");
  ASSERT_FALSE(r.lines().empty());
  const std::string last = r.lines().back();
  EXPECT_EQ(last.rfind("message: Updater Message: A file of the update was damaged", 0), 0u) << last;
  EXPECT_NE(last.find("\\n\\nLog for support: " + log_.string()), std::string::npos) << last;
}

// One copy at a time: a second one says so and ends at once, whichever way
// either is run, and leaves the running copy's log as it is, even where it
// names the same file: a copy that does not run adds its lines only to a
// log that nobody writes in.
TEST_F(Unattended, ASecondCopyEndsAtOnceWhileOneRuns) {
  SilentListener silent;
  netup::test::MakeInstallation(0, game_);
  // The copies share the lock's folder, as copies of one user do.
  const std::vector<std::string> shared{"XDG_RUNTIME_DIR=" + log_.parent_path().string()};
  const std::string held = "--server=127.0.0.1:" + std::to_string(silent.port());
  const fs::path firstLog = log_.parent_path() / "first" / "netupdate.log";
  fs::create_directories(firstLog.parent_path());
  const std::string firstArgs = "--silent --log=" + firstLog.string() + " --loc=" + game_.string() + " " + held;
  netup::test::ChildProcess first({ProgramPath("netupdate"), "--silent", "--log=" + firstLog.string(),
                                   "--loc=" + game_.string(), held},
                                  "/dev/null", shared);
  ASSERT_TRUE(silent.Contacted(10000)) << "the first copy is in its run";
  const auto start = std::chrono::steady_clock::now();
  ProcessResult second = Silent({held, "--loc=" + game_.string()}, shared);
  EXPECT_EQ(second.exitCode, 7);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(Has(LogLines(log_), "Another copy of the updater is running"));
  const std::vector<std::string> onTheFirstsLog{ProgramPath("netupdate"), "--log=" + firstLog.string()};
  ProcessResult scripted = RunProcess(onTheFirstsLog, "start\nok\n", 20000, shared);
  EXPECT_EQ(scripted.exitCode, 7);
  EXPECT_EQ(scripted.lines(), (std::vector<std::string>{
                                  "message: Updater Message: Another copy of this update program is already running.\\n"
                                  "Please let it finish before you start it again."}));
  std::vector<std::string> silentOnIt = onTheFirstsLog;
  silentOnIt.push_back("--silent");
  EXPECT_EQ(RunProcess(silentOnIt, "", 20000, shared).exitCode, 7);

  const std::vector<std::string> lines = LogLines(firstLog);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "netupdate 1.0.0.1 started: " + ProgramPath("netupdate") + " " + firstArgs);
  EXPECT_FALSE(Has(lines, "Another copy of the updater is running"));
  EXPECT_TRUE(Has(lines, "Running unattended"));
  EXPECT_FALSE(fs::exists(firstLog.parent_path() / "netupdate.old.log")) << "rotated away by a second copy";
  first.Kill();
  // Its lock went with it.
  ProcessResult after = Silent({"--loc=/nonexistent/varnholt", "--server=127.0.0.1:1"}, shared);
  EXPECT_NE(after.exitCode, 7);
}

// A FIFO or a device named as the log is left as it is (a FIFO's reader
// would wait, a device would be gone), and the run goes on without a log.
TEST_F(Unattended, ALogNameThatIsNoRegularFileIsLeftAsItIs) {
  const struct {
    const char* name;
    mode_t type;
  } kCases[] = {{"a FIFO", S_IFIFO}, {"a character device (the null device's numbers)", S_IFCHR}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    if (::mknod(log_.c_str(), c.type | 0666, c.type == S_IFCHR ? makedev(1, 3) : 0) != 0) {
      ADD_FAILURE() << "mknod: " << std::strerror(errno) << " (the tests run as root)";
      continue;
    }
    ProcessResult r = Silent({"--loc=/nonexistent/varnholt", "--server=127.0.0.1:1"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 5);
    struct stat st;
    ASSERT_EQ(::lstat(log_.c_str(), &st), 0) << "removed";
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    EXPECT_FALSE(fs::exists(log_.parent_path() / "netupdate.old.log"));
  }
}

// Without a runtime folder the lock is in the shared temporary folder, where
// another user may have made the name first (and hold it) or planted a
// link: such a file is never obeyed, the run goes on, and the log says that
// no lock could be taken.
TEST_F(Unattended, ALockFileThatIsNotTheUsersOwnIsNotObeyed) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
  const fs::path tmp = log_.parent_path() / "tmp";
  const fs::path name = tmp / ("netupdate-" + std::to_string(::geteuid()) + ".lock");
  const fs::path elsewhere = log_.parent_path() / "elsewhere";
  const struct {
    const char* name;
    void (*plant)(const fs::path& name, const fs::path& elsewhere);
  } kCases[] = {
      {"a file of user nobody, mode 0666, held",
       [](const fs::path& n, const fs::path&) {
         std::ofstream{n};
         ASSERT_EQ(::chown(n.c_str(), 65534, 65534), 0);
         ASSERT_EQ(::chmod(n.c_str(), 0666), 0);
       }},
      {"a link to a file of the user's",
       [](const fs::path& n, const fs::path& e) {
         std::ofstream(e) << "not a lock";
         fs::create_symlink(e, n);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
    c.plant(name, elsewhere);
    const int held = ::open(name.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ProcessResult r = Silent({"--loc=/nonexistent/varnholt", "--server=127.0.0.1:1"},
                             {"XDG_RUNTIME_DIR=", "TMPDIR=" + tmp.string()});
    ::close(held);
    EXPECT_EQ(r.exitCode, 5) << "not 7: the lock of another was obeyed";
    EXPECT_TRUE(Has(LogLines(log_), "No lock could be taken, so a second copy would not be kept off: " + name.string()));
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(netup::test::ReadAll(elsewhere), "not a lock");
    }
  }
}

// A runtime folder that is missing, or a link planted at the lock's name
// there: the lock is taken in the temporary folder instead, and a second
// copy still ends at once.
TEST_F(Unattended, AnUnusableRuntimeFolderStillKeepsASecondCopyOff) {
  const fs::path runtime = log_.parent_path() / "runtime";
  const fs::path tmp = log_.parent_path() / "tmp";
  const struct {
    const char* name;
    void (*spoil)(const fs::path& runtime);
  } kCases[] = {
      {"no such folder", [](const fs::path& r) { fs::remove_all(r); }},
      {"a link at the lock's name",
       [](const fs::path& r) {
         fs::create_directories(r);
         fs::permissions(r, fs::perms::owner_all);
         fs::create_symlink(r / "target", r / "netupdate.lock");
       }},
      {"a folder that others can write to",
       [](const fs::path& r) {
         fs::create_directories(r);
         fs::permissions(r, fs::perms::all);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(runtime);
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    c.spoil(runtime);
    const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime.string(), "TMPDIR=" + tmp.string()};
    SilentListener silent;
    netup::test::MakeInstallation(0, game_);
    netup::test::ChildProcess first({ProgramPath("netupdate"), "--silent", "--log=" + log_.string() + ".first",
                                     "--loc=" + game_.string(), "--server=127.0.0.1:" + std::to_string(silent.port())},
                                    "/dev/null", env);
    ASSERT_TRUE(silent.Contacted(10000));
    EXPECT_EQ(Silent({"--loc=/nonexistent/varnholt"}, env).exitCode, 7);
    const std::vector<std::string> lines = LogLines(log_.string() + ".first");
    EXPECT_TRUE(Has(lines, "One copy at a time: " + tmp.string() + "/netupdate-" + std::to_string(::geteuid()) + ".lock"));
    EXPECT_FALSE(fs::exists(runtime / "target")) << "the link was followed";
  }
}

// A temporary folder that is gone: made again where it is the last
// component of a name in the user's home folder; anywhere else the log and
// the lock go to the runtime folder, and the final message names the log.
TEST_F(Unattended, TheLogHasAPlaceWhenTheTemporaryFolderIsGone) {
  const fs::path root = log_.parent_path();
  const fs::path home = root / "home", runtime = root / "runtime";
  const struct {
    const char* name;
    fs::path tmp;
    bool made;     // tmp made, and the log and lock there
    bool runtime;  // a runtime folder of the user's alone to fall back on (else the lock is in tmp)
  } kCases[] = {
      {"in the home folder", home / "Temp", true, false},
      {"in the home folder, the lock in the runtime folder", home / "Temp", true, true},
      {"outside the home folder", root / "elsewhere" / "Temp", false, true},
      {"two components missing", home / "AppData" / "Temp", false, true},
      {"through a link out of the home folder", home / "out" / "Temp", false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home);
    fs::remove_all(runtime);
    fs::remove_all(root / "elsewhere");
    fs::create_directories(home);
    fs::create_directories(root / "elsewhere");
    fs::create_symlink(root / "elsewhere", home / "out");
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const std::vector<std::string> env{"HOME=" + home.string(), "TMPDIR=" + c.tmp.string(),
                                       "XDG_RUNTIME_DIR=" + (c.runtime ? runtime.string() : "")};
    // The terminal's dialog, which shows the final message.
    const ProcessResult r = RunProcess({ProgramPath("netupdate"), "--loc=/nonexistent/varnholt"}, "start\nok\n", 20000, env);
    EXPECT_EQ(r.exitCode, 5);
    ASSERT_FALSE(r.lines().empty());
    const std::string message = r.lines().back();
    EXPECT_EQ(message.rfind("message: Updater Message: Unable to determine where the game is installed", 0), 0u);
    EXPECT_EQ(fs::is_directory(c.tmp), c.made);
    const fs::path log = (c.made ? c.tmp : runtime) / "netupdate.log";
    const std::vector<std::string> lines = LogLines(log.string());
    ASSERT_FALSE(lines.empty()) << log;
    if (c.made) {
      EXPECT_TRUE(Has(lines, "The temporary folder " + c.tmp.string() + " was missing and was made"));
      EXPECT_EQ(fs::status(c.tmp).permissions() & fs::perms::all, fs::perms::owner_all);
      EXPECT_EQ(message.find("Log for support"), std::string::npos) << "where it always is";
    } else {
      EXPECT_TRUE(Has(lines, "The temporary folder " + c.tmp.string() + " cannot be used ("));
      EXPECT_NE(message.find("\\n\\nLog for support: " + log.string()), std::string::npos) << message;
    }
    const std::string lock =
        c.runtime ? runtime.string() + "/netupdate.lock" : c.tmp.string() + "/netupdate-" + std::to_string(::geteuid()) + ".lock";
    EXPECT_TRUE(Has(lines, "One copy at a time: " + lock));
  }
  EXPECT_FALSE(fs::exists(root / "elsewhere" / "Temp"));
}

// Linux names are bytes: a game folder and a temporary folder whose names
// are not UTF-8 are the folders the run works in, and the log escapes them.
TEST_F(Unattended, NamesThatAreNotUtf8ReachTheDiskAsTheyWere) {
  const fs::path root = log_.parent_path();
  const fs::path game = root / "Spiele-M\xfcller", tmp = root / "Temp-\xff";
  fs::create_directories(tmp);
  netup::test::MakeInstallation(0, game);
  const ProcessResult r = RunProcess({ProgramPath("netupdate"), "--silent", "--loc=" + game.string(), Server()}, "",
                                     60000, {"TMPDIR=" + tmp.string(), "XDG_RUNTIME_DIR="});
  EXPECT_EQ(r.exitCode, 0);
  const std::vector<std::string> lines = LogLines((tmp / "netupdate.log").string());
  const std::string escaped = root.string() + "/Spiele-M\\xfcller";
  EXPECT_TRUE(Has(lines, "Game folder from --loc=: \"" + escaped + "\"")) << escaped;
  EXPECT_TRUE(Has(lines, "One copy at a time: " + root.string() + "/Temp-\\xff/netupdate-"));
  const fs::path fresh = root / "fresh";
  netup::test::MakeInstallation(0, fresh);
  EXPECT_EQ(netup::test::ReadFolder(game), netup::test::Updated(0, fresh));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Spiele-M\xfcller", "Temp-\xff", "fresh"})) << "nothing beside them";
}

// SIGTERM, SIGINT or SIGHUP during an unattended run: the log says so, and
// what was in flight (the contact request, which has no part), and the exit
// code is 8.
TEST_F(Unattended, ASignalEndsTheRunWithCode8AndALine) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    SilentListener silent;
    netup::test::MakeInstallation(0, game_);
    netup::test::ChildProcess p({ProgramPath("netupdate"), "--silent", "--log=" + log_.string(), "--loc=" + game_.string(),
                                 "--server=127.0.0.1:" + std::to_string(silent.port())});
    ASSERT_TRUE(silent.Contacted(10000));
    p.Signal(signal);
    EXPECT_EQ(p.Wait(), 8) << "ended by signal " << p.endSignal();
    const std::vector<std::string> lines = LogLines(log_);
    const std::string name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
    EXPECT_TRUE(Has(lines, "Stopped by " + name));
    EXPECT_TRUE(Has(lines, "In flight when stopped: GET vrn/netup.php?a=vrn: 0 bytes received"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Exit code 8");
  }
}

// A signal during a download: the log names the request in flight, with
// the bytes received and those kept in the part, which the next run finds.
// Each chunk is in the part before the next is received: while the body
// stalls, every byte received is kept; while it flows, all but the chunk in
// hand (the libcurl port's are 128 KiB at most).
TEST_F(Unattended, ASignalDuringADownloadNamesTheRequestInFlight) {
  namespace fs = netup::test::fs;
  const auto size = netup::test::ReadAll(netup::test::BuildPath("e2e/demo/content/music/music.rsc")).size();
  const struct {
    const char* name;
    const char* proxy;     // how the proxy passes the music file on
    size_t signalAt;       // the part's size when the signal comes
    uint64_t offTheDisk;   // what may be received and not yet in the part
  } kCases[] = {
      {"stalled half-way", "hold=0.5&holdtarget=MARBLE", size / 2, 0},
      {"flowing at 2 MB/s", "pace=2000000&holdtarget=MARBLE", size / 4, 128 * 1024},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game_);
    netup::test::MakeInstallation(0, game_);
    netup::test::ProxyControl(std::string("/__proxy/reset?drops=0&") + c.proxy);
    netup::test::ChildProcess p({ProgramPath("netupdate"), "--silent", "--log=" + log_.string(),
                                 "--loc=" + game_.string(),
                                 "--server=127.0.0.1:" + std::to_string(netup::test::ProxyPort())});
    bool reached = false;
    for (int i = 0; i < 1000 && !reached; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::error_code ec;
      reached = fs::file_size(game_ / "tempfile.dat", ec) >= c.signalAt && !ec;
    }
    ASSERT_TRUE(reached);
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 8);
    unsigned long long received = 0, kept = 0;
    const std::vector<std::string> lines = LogLines(log_);
    ASSERT_TRUE(netup::test::InFlight(lines, "GET vrn/netup.php?f=MARBLE&v=1", &received, &kept))
        << netup::test::ReadAll(log_);
    EXPECT_LT(received, size) << "the signal came while the body was on its way";
    EXPECT_LE(kept, received);
    EXPECT_LE(received - kept, c.offTheDisk) << "received and not in the part";
    EXPECT_GE(fs::file_size(game_ / "tempfile.dat"), kept);
    EXPECT_EQ(lines.back(), "Exit code 8");
  }
  netup::test::ProxyDrops(0, 1);
}

// A loopback server that answers each request (its head) as `answer` says,
// then closes the connection.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<std::string(const std::string& head)> answer) : answer_(std::move(answer)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(listen_, 8);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  std::string address() const { return "--server=127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve() {
    for (;;) {
      const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(c, buf, sizeof buf);
        if (got <= 0) break;
        head.append(buf, static_cast<size_t>(got));
      }
      const std::string reply = answer_(head);
      (void)!::write(c, reply.data(), reply.size());
      ::close(c);
    }
  }
  std::function<std::string(const std::string&)> answer_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

const char kNotFound[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// What a server says is escaped before it reaches the log or standard
// output: it can neither forge a log line nor command the terminal.
TEST_F(Unattended, AServersWordsReachTheLogAndTheOutputEscaped) {
  // It cuts the music file short, then answers the request for its rest
  // with a Content-Range that holds a terminal's commands and a forged log
  // line.
  const std::string music = netup::test::ReadAll(netup::test::BuildPath("e2e/demo/content/music/music.rsc"));
  const std::string size = std::to_string(music.size());
  const std::string forged = "\x1b]0;owned\x07\x1b[2J\r2026-12-19T00:00:00.000Z Message: Update is complete!";
  int requests = 0;
  ScriptedServer server([&](const std::string& head) -> std::string {
    const int n = requests++;
    if (head.find("a=vrn") != std::string::npos)
      return "HTTP/1.1 200 OK\r\nContent-Length: 23\r\nConnection: close\r\n\r\nVarnholt update server\n";
    if (n == 1)
      return "HTTP/1.1 200 OK\r\nETag: \"m1\"\r\nAccept-Ranges: bytes\r\nContent-Length: " + size +
             "\r\nConnection: close\r\n\r\n" + music.substr(0, 1000);
    if (n == 2)
      return "HTTP/1.1 206 Partial Content\r\nETag: \"m1\"\r\nContent-Range: bytes 1000-" +
             std::to_string(music.size() - 1) + "/" + size + forged + "\r\nContent-Length: " +
             std::to_string(music.size() - 1000) + "\r\nConnection: close\r\n\r\n" + music.substr(1000);
    return kNotFound;
  });
  netup::test::MakeInstallation(0, game_);
  ProcessResult r = Silent({server.address(), "--loc=" + game_.string()});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  const std::string log = netup::test::ReadAll(log_);
  for (const auto& [what, text] : {std::pair<const char*, const std::string&>{"the log", log}, {"the output", r.out}}) {
    SCOPED_TRACE(what);
    EXPECT_NE(text.find("A part that is not the rest of the file: bytes 1000-"), std::string::npos) << text;
    EXPECT_NE(text.find("\\x1b]0;owned\\x07\\x1b[2J\\x0d2026-12-19T00:00:00.000Z Message: Update is complete!"),
              std::string::npos) << text;
    for (char c : {'\x1b', '\x07', '\r'}) EXPECT_EQ(text.find(c), std::string::npos) << static_cast<int>(c);
  }
}

// Started with a standard descriptor closed, the program does not let the
// log take its number: the diagnostic lines stay out of the log file, whose
// every line is one event with its timestamp.
TEST_F(Unattended, AClosedStandardStreamIsNotTheLog) {
  const struct {
    const char* name;
    bool silent;
    int closed;
  } kCases[] = {{"--silent >&-", true, 1}, {"the scripted front end 2>&-", false, 2}};
  ScriptedServer server([](const std::string&) { return std::string(kNotFound); });  // "HTTP status 404."
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    netup::test::MakeInstallation(0, game_);
    std::vector<std::string> argv{ProgramPath("netupdate"), "--log=" + log_.string(), "--loc=" + game_.string(),
                                  server.address()};
    if (c.silent) argv.push_back("--silent");
    EXPECT_EQ(netup::test::RunWithClosedStreams(argv, {c.closed}, c.silent ? "" : "start\nok\n"), 6) << "no server";
    std::ifstream in(log_);
    int lines = 0;
    for (std::string l; std::getline(in, l); ++lines)
      EXPECT_EQ(l.size() > 24 && l[4] == '-' && l[10] == 'T' && l[23] == 'Z', true) << "no event: " << l;
    EXPECT_GE(lines, 3);
  }
}

}  // namespace
