// With no update server at all, a run stops at the contact request with
// string 143, and no file of the game folder changes: in the real dialog
// (Win32 build) and in the terminal front end (Linux build).
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <string>

#include "game_folder.h"
#include "program_path.h"

#ifdef _WIN32
#include "ui_driver.h"
#else
#include "subprocess.h"
#endif

namespace {

const char kNoServer[] =
    "This program requires an Internet connection\nto the update server at Brannoch Entertainment's\n"
    "website. At this time access to the server appears\nto be unavailable. Your computer may not be\n"
    "connected to the Internet, or there is a problem\nwith the server.\n\nPlease run this update "
    "program again after you have\nconfirmed that your Internet connection is active.";

#ifdef _WIN32
using Socket = SOCKET;
using SockLen = int;
void CloseSocket(Socket s) { ::closesocket(s); }
#else
using Socket = int;
using SockLen = socklen_t;
void CloseSocket(Socket s) { ::close(s); }
#endif

// A loopback port that is bound but never listens: every connection to it is
// refused, and no one else can take it while the test runs.
class RefusingPort {
 public:
  RefusingPort() {
#ifdef _WIN32
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    s_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    SockLen len = sizeof a;
    ::getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() {
    CloseSocket(s_);
#ifdef _WIN32
    ::WSACleanup();
#endif
  }
  std::string Option() const { return "--server=127.0.0.1:" + std::to_string(port_); }

 private:
  Socket s_;
  int port_ = 0;
};

#ifdef _WIN32

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST(NoServer, TheDialogShowsString143AndNoGameFileChanges) {
  RefusingPort refusing;
  const auto dir = netup::test::LanePath("game-dialog-no-server");
  netup::test::MakeInstallation(0, dir);
  const netup::test::Folder before = netup::test::ReadFolder(dir);

  netup::e2e::UiDriver ui;
  ASSERT_TRUE(ui.Launch(netup::test::ProgramPath(L"netupdate.exe"),
                        L"--loc=" + dir.wstring() + L" " + Wide(refusing.Option())));
  HWND dlg = ui.WaitWindow(L"Varnholt Net Updater 1.0");
  ASSERT_NE(dlg, nullptr);
  netup::e2e::UiDriver::Click(dlg, 1);  // Start
  HWND box = ui.WaitWindow(L"Updater Message", 30000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(netup::e2e::UiDriver::MessageBoxText(box), Wide(kNoServer));
  netup::e2e::UiDriver::Click(box, IDOK);
  EXPECT_NE(ui.WaitExit(), -1000);
  EXPECT_EQ(netup::test::ReadFolder(dir), before);
}

#else

std::string OneLine(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c == '\n') s += "\\n"; else s += c;
  }
  return s;
}

TEST(NoServer, TheTerminalShowsString143AndNoGameFileChanges) {
  RefusingPort refusing;
  const auto dir = netup::test::LanePath("game-terminal-no-server");
  netup::test::MakeInstallation(0, dir);
  const netup::test::Folder before = netup::test::ReadFolder(dir);

  netup::test::ProcessResult r = netup::test::RunProcess(
      {netup::test::ProgramPath("netupdate"), "--loc=" + dir.string(), refusing.Option()}, "start\nok\n");
  EXPECT_EQ(r.exitCode, 6) << r.out;
  ASSERT_FALSE(r.lines().empty());
  EXPECT_EQ(r.lines().back(), "message: Updater Message: " + OneLine(kNoServer));
  EXPECT_EQ(netup::test::ReadFolder(dir), before);
}

#endif

}  // namespace
