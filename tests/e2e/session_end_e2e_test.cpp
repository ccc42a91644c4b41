// Windows ending the session (shutdown, restart, logoff) while the updater
// runs, under Wine: the messages Windows sends every top-level window, sent
// here as it sends them (WM_QUERYENDSESSION, then WM_ENDSESSION), to the
// dialog and to the hidden window of /silent; and Wine's own
// `wineboot --end-session`.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fault_proxy.h"
#include "game_folder.h"
#include "program_path.h"
#include "subprocess.h"
#include "support_log.h"
#include "ui_driver.h"

namespace {

namespace fs = netup::test::fs;
using netup::e2e::UiDriver;
using netup::test::Has;
using netup::test::LogLines;

const wchar_t kCaption[] = L"Varnholt Net Updater 1.0";

struct Search {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<Search*>(p);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(w, &owner);
  if (owner == s->pid) s->found.push_back(w);
  return TRUE;
}

// The top-level windows of process `pid`, shown or not.
std::vector<HWND> WindowsOf(DWORD pid) {
  Search search{pid, {}};
  ::EnumWindows(&Collect, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Sends `msg` to every top-level window of `pid`, as Windows does; true
// when each answered it with TRUE.
bool SendToAll(DWORD pid, UINT msg, WPARAM wParam, LPARAM lParam) {
  bool all = true;
  for (HWND w : WindowsOf(pid)) {
    DWORD_PTR answer = 0;
    if (!::SendMessageTimeoutW(w, msg, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &answer)) continue;  // ended under it
    all = all && answer;
  }
  return all;
}

bool MayTheSessionEnd(DWORD pid, LPARAM how = 0) { return SendToAll(pid, WM_QUERYENDSESSION, 0, how); }
void EndTheSession(DWORD pid, LPARAM how = 0) { SendToAll(pid, WM_ENDSESSION, TRUE, how); }

class SessionEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    netup::test::MakeInstallation(0, game_);
    base_ = netup::test::ReadFolder(game_);
    updated_ = netup::test::Updated(0, game_);
  }

  // Starts the updater on the game folder, through the proxy, which holds
  // the music file's download at half for a minute.
  void StartHeld(const std::wstring& mode) {
    netup::test::ProxyControl("/__proxy/reset?drops=0&hold=0.5&holdtarget=MARBLE");
    ASSERT_TRUE(ui_.Launch(netup::test::ProgramPath(L"netupdate.exe"),
                           mode + L" /log=" + log_.wstring() + L" --loc=" + game_.wstring() + L" --server=127.0.0.1:" +
                               std::to_wstring(netup::test::ProxyPort())));
  }
  void WaitForTheHold() {
    const auto half = netup::test::ReadAll(netup::test::BuildPath("e2e/demo/content/music/music.rsc")).size() / 2;
    ASSERT_TRUE(UiDriver::WaitFor([&] {
      std::error_code ec;
      return fs::file_size(game_ / "tempfile.dat", ec) >= half && !ec;
    }));
  }
  // Each game file is as it was or the new version's, never anything else.
  void ExpectEveryFileOldOrNew() {
    for (const auto& [name, bytes] : netup::test::ReadFolder(game_)) {
      if (name.rfind("tempfile", 0) == 0) continue;  // the part, which the next run takes up
      SCOPED_TRACE(name);
      const auto old = base_.find(name), now = updated_.find(name);
      EXPECT_TRUE((old != base_.end() && old->second == bytes) || (now != updated_.end() && now->second == bytes));
    }
  }
  void TearDown() override {
    netup::test::ProxyDrops(0, 1);  // no hold for the next test
  }

  fs::path game_ = netup::test::LanePath("game-session-end");
  fs::path log_ = netup::test::LanePath("session-end.log");
  netup::test::Folder base_, updated_;  // the folder before and after an update
  UiDriver ui_;
};

// Asked again and again through a whole update: no while it runs, and the
// run goes on to its end.
TEST_F(SessionEnd, DuringARunWindowsIsAskedToWaitAndTheRunGoesOn) {
  for (const std::wstring mode : {L"", L"/silent"}) {
    SCOPED_TRACE(mode.empty() ? "the dialog" : "/silent");
    netup::test::MakeInstallation(0, game_);
    ASSERT_TRUE(ui_.Launch(netup::test::ProgramPath(L"netupdate.exe"),
                           mode + L" /log=" + log_.wstring() + L" --loc=" + game_.wstring() + L" --server=127.0.0.1:" +
                               std::to_wstring(netup::test::ServerPort())));
    HWND dlg = mode.empty() ? ui_.WaitWindow(kCaption) : nullptr;
    if (mode.empty()) {
      ASSERT_NE(dlg, nullptr);
      EXPECT_TRUE(MayTheSessionEnd(ui_.ProcessId())) << "not in a run yet";
      UiDriver::PressKey(dlg, VK_RETURN);
    }
    std::atomic<int> refusals{0};
    std::atomic<bool> done{false};
    std::thread asker([&] {
      while (!done) {
        if (!MayTheSessionEnd(ui_.ProcessId(), ENDSESSION_LOGOFF)) ++refusals;
        ::Sleep(5);
      }
    });
    if (mode.empty()) {
      HWND box = ui_.WaitWindow(L"Updater Message", 30000);
      ASSERT_NE(box, nullptr);
      EXPECT_TRUE(MayTheSessionEnd(ui_.ProcessId())) << "the run is over";
      UiDriver::PressKey(box, VK_RETURN);
    }
    const long code = ui_.WaitExit(30000);
    done = true;
    asker.join();
    EXPECT_EQ(code, 0);
    EXPECT_GT(refusals.load(), 0);
    EXPECT_EQ(netup::test::ReadFolder(game_), updated_);
    const std::vector<std::string> lines = LogLines(log_);
    EXPECT_TRUE(Has(lines, "Windows ending the session (logoff) asked; told no: Varnholt is being updated"));
    EXPECT_TRUE(Has(lines, "Message: Update is complete!"));
  }
}

// Ended anyway during a download: the run stops between two writes, the
// log says why and names the request, and the exit code is the table's for
// a run stopped before its end.
TEST_F(SessionEnd, EndedAnywayTheRunStopsAndTheLogSaysWhy) {
  for (const std::wstring mode : {L"", L"/silent"}) {
    SCOPED_TRACE(mode.empty() ? "the dialog" : "/silent");
    netup::test::MakeInstallation(0, game_);
    StartHeld(mode);
    if (mode.empty()) {
      HWND dlg = ui_.WaitWindow(kCaption);
      ASSERT_NE(dlg, nullptr);
      UiDriver::PressKey(dlg, VK_RETURN);
    }
    WaitForTheHold();
    EXPECT_FALSE(MayTheSessionEnd(ui_.ProcessId()));
    EndTheSession(ui_.ProcessId());
    EXPECT_EQ(ui_.WaitExit(10000), 8);
    const std::vector<std::string> lines = LogLines(log_);
    EXPECT_TRUE(Has(lines, "Stopped by Windows ending the session (shutdown or restart)"));
    unsigned long long received = 0, kept = 0;
    EXPECT_TRUE(netup::test::InFlight(lines, "GET vrn/netup.php?f=MARBLE&v=1", &received, &kept));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Exit code 8");
    ExpectEveryFileOldOrNew();
    netup::test::ProxyDrops(0, 1);
  }
}

// Outside a run the dialog lets the session end, and ends with it.
TEST_F(SessionEnd, OutsideARunTheDialogLetsWindowsGo) {
  ASSERT_TRUE(ui_.Launch(netup::test::ProgramPath(L"netupdate.exe"),
                         L"/log=" + log_.wstring() + L" --loc=" + game_.wstring()));
  ASSERT_NE(ui_.WaitWindow(kCaption), nullptr);
  EXPECT_TRUE(MayTheSessionEnd(ui_.ProcessId(), ENDSESSION_LOGOFF));
  EndTheSession(ui_.ProcessId(), ENDSESSION_LOGOFF);
  EXPECT_EQ(ui_.WaitExit(10000), 2);
  const std::vector<std::string> lines = LogLines(log_);
  EXPECT_TRUE(Has(lines, "Ended by Windows ending the session (logoff)"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Exit code 2");
}

// Wine's own end of the session, `wineboot --end-session`: an idle dialog
// ends with it; a run says no, and wineboot gives up (its --force does not
// end a program that said no, so the stop is shown by the test above).
TEST_F(SessionEnd, WinebootEndsTheIdleDialogAndIsToldNoDuringARun) {
  const std::wstring wineboot = L"C:\\windows\\system32\\wineboot.exe";
  ASSERT_TRUE(ui_.Launch(netup::test::ProgramPath(L"netupdate.exe"),
                         L"/log=" + log_.wstring() + L" --loc=" + game_.wstring()));
  ASSERT_NE(ui_.WaitWindow(kCaption), nullptr);
  EXPECT_EQ(netup::test::RunToTheEnd(wineboot, L"--end-session", 20000), 0);
  EXPECT_EQ(ui_.WaitExit(10000), 2);
  EXPECT_TRUE(Has(LogLines(log_), "Ended by Windows ending the session (shutdown or restart)"));

  StartHeld(L"/silent");
  WaitForTheHold();
  EXPECT_NE(netup::test::RunToTheEnd(wineboot, L"--end-session", 20000), 0);
  EXPECT_TRUE(ui_.Running());
  EndTheSession(ui_.ProcessId());
  EXPECT_EQ(ui_.WaitExit(10000), 8);
  EXPECT_TRUE(Has(LogLines(log_), "Windows ending the session (shutdown or restart) asked; told no: Varnholt is being updated"));
}

}  // namespace
