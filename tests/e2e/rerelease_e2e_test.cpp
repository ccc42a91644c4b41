// The updater of release 1, as shipped, against the server after release 2
// was published (tests/e2e/rerelease_fixture.sh): where the server keeps
// release 1 it updates as ever, with release 1's files; where it does not,
// it stops at the contact request with its message and exit code, the game
// folder as it was, byte for byte. Unattended, on Linux and under Wine.
#ifdef _WIN32
#include <windows.h>
#else
#include "subprocess.h"
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_folder.h"
#include "program_path.h"
#include "support_log.h"

namespace {

namespace fs = netup::test::fs;
using netup::test::Has;
using netup::test::LogLines;

// netupdate /silent on the game folder, against the server on `port`: the
// exit code (-1 past the time limit).
int RunSilently(const fs::path& game, const fs::path& log, const std::string& port) {
#ifdef _WIN32
  std::wstring line = L"\"" + netup::test::ProgramPath(L"netupdate.exe") + L"\" /silent /log=" + log.wstring() +
                      L" --loc=" + game.wstring() + L" --server=127.0.0.1:" + fs::path(port).wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -2;
  ::CloseHandle(pi.hThread);
  DWORD code = static_cast<DWORD>(-1);
  if (::WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &code);
  else ::TerminateProcess(pi.hProcess, 99);
  ::CloseHandle(pi.hProcess);
  return static_cast<int>(code);
#else
  return netup::test::RunProcess({netup::test::ProgramPath("netupdate"), "--silent", "--log=" + log.string(),
                                  "--loc=" + game.string(), "--server=127.0.0.1:" + port},
                                 "", 60000)
      .exitCode;
#endif
}

TEST(Rerelease, TheUpdaterOfTheReleaseBeforeUpdatesOrStopsBeforeAnyChange) {
  const struct {
    const char* server;
    int exitCode;
    std::string message;
  } kCases[] = {
      {"kept", 0, "Update is complete!"},
      {"dropped", 11, "This update program is out of date. Download the current one from " NETUP_DOWNLOAD_ADDRESS},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.server);
    const fs::path game = netup::test::BuildPath(std::string("e2e-rerelease/game-") + c.server);
    const fs::path log = netup::test::BuildPath(std::string("e2e-rerelease/") + c.server + ".log");
    // Type 0: its first step would install music.rsc.
    netup::test::MakeInstallation(0, game);
    const netup::test::Folder before = netup::test::ReadFolder(game);
    const std::string port = netup::test::ReadAll(netup::test::BuildPath(std::string("e2e-rerelease/") + c.server + ".port"));
    EXPECT_EQ(RunSilently(game, log, port.substr(0, port.find('\n'))), c.exitCode);
    const std::vector<std::string> lines = LogLines(log);
    EXPECT_TRUE(Has(lines, "Message: " + c.message)) << c.message;
    if (c.exitCode == 0) {
      EXPECT_TRUE(netup::test::ReadFolder(game) == netup::test::Updated(0, game)) << "release 1's new version";
    } else {
      EXPECT_TRUE(Has(lines, "The server serves releases 2 (")) << "the log says why";
      EXPECT_TRUE(netup::test::ReadFolder(game) == before) << "the game folder as it was";
    }
  }
}

}  // namespace
