// netupdate.exe /silent under Wine: no window, no message box, the exit code
// says what happened and /log= names the support log; a second copy ends at
// once while one runs.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_proxy.h"
#include "file_holder.h"
#include "game_folder.h"
#include "program_path.h"
#include "subprocess.h"
#include "support_log.h"

namespace {

namespace fs = netup::test::fs;
using netup::test::Has;
using netup::test::LogLines;

std::wstring Server() { return L"--server=127.0.0.1:" + std::to_wstring(netup::test::ServerPort()); }

// The exit code, or -1 when it runs past the time limit.
long RunToTheEnd(const std::wstring& args, DWORD timeoutMs = 60000) {
  return netup::test::RunToTheEnd(netup::test::ProgramPath(L"netupdate.exe"), args, timeoutMs);
}

class Unattended : public ::testing::Test {
 protected:
  fs::path log_ = netup::test::LanePath("unattended-win32.log");
  fs::path game_ = netup::test::LanePath("game-unattended-win32");
  std::wstring Silent() const { return L"/silent /log=" + log_.wstring() + L" "; }
};

TEST_F(Unattended, EveryEndHasAnExitCodeOfItsOwn) {
  const struct {
    const char* name;
    int type;  // -1: no folder
    void (*spoil)(const fs::path& dir);
    std::wstring server;
    long exitCode;
    std::string message;
  } kCases[] = {
      {"updated", 0, nullptr, Server(), 0, "Update is complete!"},
      {"already up to date", 0,
       [](const fs::path& d) {
         fs::remove(d / "vrnwin.exe");  // copy_file's overwrite fails under mingw
         fs::copy_file(netup::test::BuildPath("e2e/demo/expected-R/vrnwin.exe"), d / "vrnwin.exe");
       },
       Server(), 3, "The installed version of Varnholt is the most recent."},
      {"no game folder", -1, nullptr, Server(), 4, "Unable to determine where the game is installed"},
      {"no game executable", 0, [](const fs::path& d) { fs::remove(d / "vrnwin.exe"); }, Server(), 5,
       "Unable to determine where the game is installed"},
      {"no server", 0, nullptr, L"--server=127.0.0.1:1", 6, "This program requires an Internet connection"},
      {"--server= names no server", 0, nullptr, L"--server=[::1]:0", 1,
       "The update server named on the command line, [::1]:0, is not a server's name or address."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::wstring args = Silent() + c.server;
    if (c.type >= 0) {
      netup::test::MakeInstallation(c.type, game_);
      if (c.spoil) c.spoil(game_);
      args += L" --loc=" + game_.wstring();
    }
    EXPECT_EQ(RunToTheEnd(args), c.exitCode);
    const std::vector<std::string> lines = LogLines(log_);
    EXPECT_TRUE(Has(lines, "Message: " + c.message)) << c.message;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Exit code " + std::to_string(c.exitCode));
  }
}

TEST_F(Unattended, AFailedDownloadEndsWithCode1) {
  netup::test::ProxyDamage("f=BAILED", "behead");
  netup::test::MakeInstallation(2, game_);
  const long code = RunToTheEnd(Silent() + L"--server=127.0.0.1:" + std::to_wstring(netup::test::ProxyPort()) +
                                L" --loc=" + game_.wstring());
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(LogLines(log_), "Message: A file of the update was damaged or altered on its way"));
}

// A network's sign-in page in the server's place, through WinHTTP: to the
// contact in each form it comes in, and to a file once the contact has
// passed. Exit code 12, the message names who answered, nothing changes.
TEST_F(Unattended, ASignInPageOfTheNetworkEndsWithCode12AndChangesNothing) {
  const std::string port = std::to_string(netup::test::ProxyPort());
  const std::string proxy = "127.0.0.1:" + port, login = "localhost:" + port;
  const struct {
    const char* form;
    const char* target;
    std::string by;
  } kCases[] = {
      {"length", "netup.php", proxy}, {"redirect", "netup.php", login}, {"chunked", "netup.php", proxy},
      {"chunked", "f=", proxy},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.form) + " for " + c.target);
    netup::test::ProxyControl(std::string("/__proxy/reset?portal=") + c.form + "&target=" + c.target);
    netup::test::MakeInstallation(0, game_);
    const netup::test::Folder before = netup::test::ReadFolder(game_);
    EXPECT_EQ(RunToTheEnd(Silent() + L"--server=" + std::wstring(proxy.begin(), proxy.end()) + L" --loc=" +
                          game_.wstring()),
              12);
    EXPECT_EQ(netup::test::ReadFolder(game_), before);
    const std::vector<std::string> lines = LogLines(log_);
    EXPECT_TRUE(Has(lines, "The answer came from " + c.by + ", not from the update server"));
    EXPECT_TRUE(Has(lines, "Message: This computer's network answered in place of the update server, with a web "
                           "page of its own from " + c.by + ". It asks you to sign in"));
  }
  netup::test::ProxyControl("/__proxy/reset");
}

TEST_F(Unattended, TheGameRunningEndsWithCode1BeforeAnythingIsAsked) {
  netup::test::MakeInstallation(0, game_);
  // Taken before the run, so that only requests made from here on are counted below.
  const size_t logStart = netup::test::ServerLog().size();
  netup::test::FileHolder game(game_ / "vrnwin.exe", 0);
  // Without this wait the updater could open vrnwin.exe before the holder has it.
  ASSERT_TRUE(game.WaitForHolds(1));
  EXPECT_EQ(RunToTheEnd(Silent() + Server() + L" --loc=" + game_.wstring()), 1);
  const std::vector<std::string> lines = LogLines(log_);
  EXPECT_TRUE(Has(lines, "vrnwin.exe is in use (sharing violation (32)): the game seems to be running."));
  EXPECT_TRUE(Has(lines, "Message: Varnholt seems to be running"));
  EXPECT_TRUE(netup::test::RequestsSince(logStart).empty());
}

// A game copied from a CD, every file read-only, into a folder of 250
// characters: the updater's own names in it and the game's pass 260. Wine
// takes such paths and moves onto read-only files as Windows does not (the
// port's tests stand in for Windows there); this is the whole run on them.
TEST_F(Unattended, AReadOnlyGameInAFolderOf250CharactersIsUpdated) {
  std::wstring deep = game_.wstring() + L"-";
  deep.append(250 - deep.size(), L'd');
  const fs::path game(deep);
  netup::test::MakeInstallation(0, game);
  const netup::test::Folder updated = netup::test::Updated(0, game);
  for (const auto& entry : fs::directory_iterator(game))
    ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(RunToTheEnd(Silent() + Server() + L" --loc=" + deep), 0);
  EXPECT_EQ(netup::test::ReadFolder(game), updated);
  for (const auto& entry : fs::directory_iterator(game)) {
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_FALSE(::GetFileAttributesW(entry.path().c_str()) & FILE_ATTRIBUTE_READONLY);
  }
  EXPECT_EQ(RunToTheEnd(Silent() + L"/verify --loc=" + deep), 0);
  for (const auto& entry : fs::directory_iterator(game))
    ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  fs::remove_all(game);
}

// A second copy ends at once, and leaves the running copy's log as it is,
// even where it names the same file.
TEST_F(Unattended, ASecondCopyEndsAtOnceWhileOneRuns) {
  // The first copy waits on a server that takes the request and answers
  // nothing.
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(s, 4);
  int len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  netup::test::MakeInstallation(0, game_);
  const fs::path firstLog = netup::test::LanePath("unattended-win32-first/netupdate.log");
  fs::remove_all(firstLog.parent_path());
  fs::create_directories(firstLog.parent_path());
  netup::test::ChildProcess first(netup::test::ProgramPath(L"netupdate.exe"),
                                  L"/silent /log=" + firstLog.wstring() + L" --loc=" + game_.wstring() +
                                      L" --server=127.0.0.1:" + std::to_wstring(ntohs(a.sin_port)));
  ASSERT_TRUE(first.started());
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval wait{20, 0};
  ASSERT_EQ(::select(0, &set, nullptr, nullptr, &wait), 1) << "the first copy did not reach its first request";

  const ULONGLONG start = ::GetTickCount64();
  EXPECT_EQ(RunToTheEnd(Silent() + L"--loc=" + game_.wstring() + L" " + Server()), 7);
  EXPECT_LT(::GetTickCount64() - start, 5000u);
  EXPECT_TRUE(Has(LogLines(log_), "Another copy of the updater is running"));
  EXPECT_EQ(RunToTheEnd(L"/silent /log=" + firstLog.wstring() + L" " + Server()), 7);
  const std::vector<std::string> lines = LogLines(firstLog);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("netupdate 1.0.0.1 started: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("--loc="), std::string::npos) << "not the first copy's line: " << lines[0];
  EXPECT_FALSE(Has(lines, "Another copy of the updater is running"));
  EXPECT_FALSE(fs::exists(firstLog.parent_path() / "netupdate.old.log")) << "rotated away by a second copy";
  ::closesocket(s);
  ::WSACleanup();
}

}  // namespace

namespace {

// TEMP and TMP, which GetTempPathW reads, set for the programs started
// while it lives.
class TemporaryFolderSetting {
 public:
  explicit TemporaryFolderSetting(const std::wstring& folder) {
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
      wchar_t value[MAX_PATH] = {};
      saved_.push_back(::GetEnvironmentVariableW(name, value, MAX_PATH) ? value : L"");
      ::SetEnvironmentVariableW(name, folder.c_str());
    }
  }
  ~TemporaryFolderSetting() {
    ::SetEnvironmentVariableW(L"TMP", saved_[0].empty() ? nullptr : saved_[0].c_str());
    ::SetEnvironmentVariableW(L"TEMP", saved_[1].empty() ? nullptr : saved_[1].c_str());
  }

 private:
  std::vector<std::wstring> saved_;
};

fs::path Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  return ::GetEnvironmentVariableW(name, value, MAX_PATH) ? fs::path(value) : fs::path();
}

}  // namespace

// A Temp folder that a cleaning tool deleted: made again where it is the
// last component of a name in the user's profile; else the log goes to the
// user's local application data folder, and the log says why.
TEST_F(Unattended, TheLogHasAPlaceWhenTheTemporaryFolderIsGone) {
  const fs::path profile = Environment(L"USERPROFILE"), local = Environment(L"LOCALAPPDATA");
  ASSERT_FALSE(profile.empty());
  ASSERT_FALSE(local.empty());
  const struct {
    const char* name;
    fs::path temp;
    bool made;
  } kCases[] = {
      {"in the profile", profile / "netup-temp-gone", true},
      {"outside the profile", netup::test::LanePath("gone") / "Temp", false},
      {"two components missing", profile / "netup-gone" / "Temp", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(c.temp);
    const fs::path log = (c.made ? c.temp : local) / "netupdate.log";
    fs::remove(log);
    {
      TemporaryFolderSetting temp(c.temp.wstring());
      EXPECT_EQ(RunToTheEnd(L"/silent --loc=C:\\nonexistent\\varnholt"), 5);
    }
    EXPECT_EQ(fs::is_directory(c.temp), c.made);
    const std::vector<std::string> lines = LogLines(log);
    ASSERT_FALSE(lines.empty()) << log.string();
    const std::string note = "The temporary folder " + c.temp.string();
    EXPECT_TRUE(Has(lines, note + (c.made ? " was missing and was made" : " cannot be used ("))) << note;
    EXPECT_EQ(lines.back(), "Exit code 5");
    fs::remove_all(c.temp);
  }
}
