// The real netupdate.exe in a real window (under Wine and Xvfb here), driven
// as a user would drive it.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>


#include "fault_proxy.h"
#include "file_holder.h"
#include "game_folder.h"
#include "program_path.h"
#include "support_log.h"
#include "ui_driver.h"

namespace {

using netup::e2e::UiDriver;

constexpr int kStart = 1, kExit = 2, kAbout = 57664, kStatus = 1001, kProgress = 1000;
const wchar_t kCaption[] = L"Varnholt Net Updater 1.0";
const wchar_t kBoxCaption[] = L"Updater Message";

class Dialog : public ::testing::Test {
 protected:
  void Launch(const std::wstring& args = L"") {
    ASSERT_TRUE(ui.Launch(netup::test::ProgramPath(L"netupdate.exe"), args));
    dlg = ui.WaitWindow(kCaption);
    ASSERT_NE(dlg, nullptr) << "the main dialog did not appear";
  }
  UiDriver ui;
  HWND dlg = nullptr;
};

std::wstring ServerOption(int port) { return L"--server=127.0.0.1:" + std::to_wstring(port); }

// The line with which our own failure messages end: where the log is.
[[maybe_unused]] std::wstring LogLine() {  // not in every variant of these tests
  wchar_t temp[MAX_PATH + 1];
  ::GetTempPathW(MAX_PATH + 1, temp);
  return std::wstring(L"\n\nLog for support: ") + temp + L"netupdate.log";
}

#ifndef NETUP_E2E_NO_AUDIO_ENGINE
TEST_F(Dialog, OpensWithTemplateTextsAndAnEmptyBar) {
  Launch();
  EXPECT_EQ(UiDriver::ControlText(dlg, kStatus), L"Press the Start button to begin the update process.");
  EXPECT_EQ(UiDriver::ControlText(dlg, kStart), L"Start");
  EXPECT_EQ(UiDriver::ControlText(dlg, kExit), L"Exit");
  EXPECT_EQ(UiDriver::ControlText(dlg, kAbout), L"&About...");
  EXPECT_EQ(UiDriver::ProgressPos(dlg, kProgress), 0);
  EXPECT_TRUE(UiDriver::Enabled(dlg, kStart));
  // The bar's range is 0 to 1000.
  EXPECT_EQ(::SendDlgItemMessageW(dlg, kProgress, 0x0407 /* PBM_GETRANGE */, FALSE, 0), 1000);
}

TEST_F(Dialog, EscapeEndsTheProgramAtOnceWhenIdle) {
  Launch();
  UiDriver::PressKey(dlg, VK_ESCAPE);
  EXPECT_EQ(ui.WaitExit(), IDCANCEL);
}

TEST_F(Dialog, TheCloseBoxEndsTheProgram) {
  Launch();
  UiDriver::Close(dlg);
  EXPECT_EQ(ui.WaitExit(), IDCANCEL);
}

TEST_F(Dialog, AboutBoxOpensAtTheOwnersClientOriginAndCloses) {
  Launch();
  UiDriver::Click(dlg, kAbout);
  HWND about = ui.WaitWindow(L"About Varnholt Net Updater");
  ASSERT_NE(about, nullptr);
  // Not centred: the template's position 0, 0 is the owner's client origin.
  POINT origin{0, 0}, aboutOrigin{0, 0};
  ::ClientToScreen(dlg, &origin);
  ::ClientToScreen(about, &aboutOrigin);
  EXPECT_EQ(aboutOrigin.x, origin.x);
  EXPECT_EQ(aboutOrigin.y, origin.y);
  EXPECT_EQ(::GetWindow(about, GW_OWNER), dlg);
  EXPECT_EQ(UiDriver::ControlText(about, 1), L"OK");
  UiDriver::PressKey(about, VK_ESCAPE);
  EXPECT_TRUE(UiDriver::WaitFor([&] { return !::IsWindow(about); }));
  EXPECT_TRUE(ui.Running());
}


// A listener that takes connections and never answers: a run against it
// stays in its first request for the transfer's time-out.
class SilentServer {
 public:
  SilentServer() {
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s_, 4);
    int len = sizeof a;
    ::getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() {
    ::closesocket(s_);
    ::WSACleanup();
  }
  int port() const { return port_; }

 private:
  SOCKET s_;
  int port_ = 0;
};

TEST_F(Dialog, DuringARunTheAboutBoxOpensAndEscapeEndsTheProgramAtOnce) {
  SilentServer silent;
  const auto dir = netup::test::LanePath("game-dialog-abort");
  netup::test::MakeInstallation(2, dir);
  Launch(L"--loc=" + dir.wstring() + L" " + ServerOption(silent.port()));
  UiDriver::PressKey(dlg, VK_RETURN);
  ASSERT_TRUE(UiDriver::WaitFor([&] { return UiDriver::ControlText(dlg, kExit) == L"Abort"; }));
  EXPECT_FALSE(UiDriver::Enabled(dlg, kStart));
  EXPECT_TRUE(UiDriver::WaitFor(
      [&] { return UiDriver::ControlText(dlg, kStatus) == L"Identifying installed version of Varnholt"; }));

  UiDriver::Click(dlg, kAbout);
  HWND about = ui.WaitWindow(L"About Varnholt Net Updater");
  ASSERT_NE(about, nullptr) << "the About button stays enabled during a run";
  UiDriver::PressKey(about, VK_RETURN);
  ASSERT_TRUE(UiDriver::WaitFor([&] { return !::IsWindow(about); }));

  // Enter on the disabled Start does nothing; Escape ends the program at once,
  // with the run still waiting for the server.
  UiDriver::PressKey(dlg, VK_RETURN);
  Sleep(200);
  EXPECT_TRUE(ui.Running());
  UiDriver::PressKey(dlg, VK_ESCAPE);
  EXPECT_EQ(ui.WaitExit(3000), IDCANCEL);
}

// The process's exit code is the table's, as unattended, however the
// dialog ended, and the log's last line says it: 2 after Exit before any
// message, 0 after "Update is complete!", a refusal's own code after its
// message.
TEST_F(Dialog, EndsWithTheTablesExitCodeAndTheLogSaysIt) {
  const auto log = netup::test::BuildPath("e2e/dialog-exit-code/netupdate.log");
  std::filesystem::create_directories(log.parent_path());
  const auto dir = netup::test::BuildPath("e2e/game-dialog-exit-code");
  const struct {
    const char* name;
    int type;       // the installation
    bool updated;   // already the new version
    bool start;     // Start pressed, then the message box's OK; else Exit at once
    int exitCode;
  } kCases[] = {
      {"Exit before any message", 3, false, false, 2},
      {"Update is complete!", 3, false, true, 0},
      {"already up to date", 3, true, true, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (c.updated) netup::test::MakeUpdatedInstallation(c.type, dir);
    else netup::test::MakeInstallation(c.type, dir);
    Launch(L"/log=" + log.wstring() + L" --loc=" + dir.wstring() + L" " + ServerOption(netup::test::ServerPort()));
    if (c.start) {
      UiDriver::Click(dlg, kStart);
      HWND box = ui.WaitWindow(kBoxCaption, 30000);
      ASSERT_NE(box, nullptr);
      UiDriver::Click(box, IDOK);
    } else {
      UiDriver::Click(dlg, kExit);
    }
    EXPECT_EQ(ui.WaitExit(), c.exitCode);
    const std::vector<std::string> lines = netup::test::LogLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Exit code " + std::to_string(c.exitCode));
  }
}

// Abort during a download: the log names the request in flight, with the
// bytes received and those kept in the part, which the next run finds.
TEST_F(Dialog, AbortDuringADownloadNamesTheRequestInFlight) {
  namespace fs = netup::test::fs;
  const auto size = netup::test::ReadAll(netup::test::BuildPath("e2e/demo/content/music/music.rsc")).size();
  const auto dir = netup::test::BuildPath("e2e/game-dialog-abort-download");
  const fs::path log = netup::test::BuildPath("e2e/dialog-abort-download.log");
  netup::test::MakeInstallation(0, dir);
  netup::test::ProxyControl("/__proxy/reset?drops=0&hold=0.5&holdtarget=MARBLE");
  Launch(L"/log=" + log.wstring() + L" --loc=" + dir.wstring() + L" " + ServerOption(netup::test::ProxyPort()));
  UiDriver::PressKey(dlg, VK_RETURN);
  ASSERT_TRUE(UiDriver::WaitFor([&] {
    std::error_code ec;
    return fs::file_size(dir / "tempfile.dat", ec) >= size / 2 && !ec;
  }, 10000));
  UiDriver::PressKey(dlg, VK_ESCAPE);
  EXPECT_EQ(ui.WaitExit(3000), IDCANCEL);
  netup::test::ProxyDrops(0, 1);
  unsigned long long received = 0, kept = 0;
  const std::vector<std::string> lines = netup::test::LogLines(log);
  ASSERT_TRUE(netup::test::InFlight(lines, "GET vrn/netup.php?f=MARBLE&v=1", &received, &kept));
  EXPECT_TRUE(netup::test::Has(lines, "Aborted by the user"));
  EXPECT_EQ(received, fs::file_size(dir / "tempfile.dat"));
  EXPECT_EQ(kept, received) << "every byte received is in the part";
}

#endif

#ifdef NETUP_E2E_NO_AUDIO_ENGINE
// Without the audio engine the run goes for the DirectX runtime first; the
// demo server has no runtime archive, so that download fails and the run
// ends with its message. The bar shows the step's share in the total.
TEST_F(Dialog, WithoutTheAudioEngineTheRunStartsWithTheDirectXStep) {
  const auto dir = netup::test::LanePath("game-dialog-directx");
  netup::test::MakeInstallation(2, dir);
  const netup::test::Folder before = netup::test::ReadFolder(dir);
  const size_t logStart = netup::test::ServerLog().size();
  // ctest runs this test with the engine disabled (WINEDLLOVERRIDES).
  Launch(L"--loc=" + dir.wstring() + L" " + ServerOption(netup::test::ServerPort()));
  UiDriver::PressKey(dlg, VK_RETURN);
  HWND box = ui.WaitWindow(kBoxCaption, 30000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(UiDriver::ControlText(dlg, kStatus), L"Downloading DirectX update");
  // Type 2: 1,789,952 + 10,000 + 1,211,000 in all; the step ended at 1,221,000.
  EXPECT_EQ(UiDriver::ProgressPos(dlg, kProgress), 405);
  EXPECT_EQ(UiDriver::MessageBoxText(box).rfind(L"The update could not be completed.", 0), 0u)
      << std::string(UiDriver::MessageBoxText(box).begin(), UiDriver::MessageBoxText(box).end());
  UiDriver::Click(box, IDOK);
  EXPECT_EQ(ui.WaitExit(), 1);
  EXPECT_EQ(netup::test::RequestsSince(logStart),
            (std::vector<std::string>{"/vrn/netup.php?a=vrn", "/vrn/netup.php?f=DXUP&v=1"}));
  // Only the failed download's tempfile.dat is new; no game file changed.
  netup::test::Folder after = netup::test::ReadFolder(dir);
  after.erase("tempfile.dat");
  EXPECT_TRUE(after == before);
}

#else
class DialogUpdate : public Dialog, public ::testing::WithParamInterface<int> {};

// A real update of each installation type, through the real dialog.
TEST_P(DialogUpdate, EnterRunsTheUpdateAndTheCompletionEndsTheProgram) {
  const int type = GetParam();
  const auto dir = netup::test::LanePath("game-dialog-" + std::to_string(type));
  netup::test::MakeInstallation(type, dir);
  const netup::test::Folder expected = netup::test::Updated(type, dir);
  const size_t logStart = netup::test::ServerLog().size();

  Launch(L"--loc=" + dir.wstring() + L" " + ServerOption(netup::test::ServerPort()));
  UiDriver::PressKey(dlg, VK_RETURN);
  HWND box = ui.WaitWindow(kBoxCaption, 30000);
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(UiDriver::Enabled(dlg, kStart));
  EXPECT_EQ(UiDriver::ControlText(dlg, kExit), L"Abort");
  EXPECT_EQ(UiDriver::ControlText(dlg, kStatus), L"Downloading vrnwin.exe");
  EXPECT_EQ(UiDriver::ProgressPos(dlg, kProgress), 1000);
  EXPECT_EQ(UiDriver::MessageBoxText(box), L"Update is complete!");
  EXPECT_TRUE(UiDriver::MessageBoxIsPlainOk(box));
  EXPECT_EQ(::GetWindow(box, GW_OWNER), dlg);
  UiDriver::Click(box, IDOK);
  EXPECT_EQ(ui.WaitExit(), 0);
  EXPECT_TRUE(netup::test::ReadFolder(dir) == expected) << "byte for byte, and nothing left over";
  EXPECT_EQ(netup::test::RequestsSince(logStart), netup::test::ExpectedRequests(type));
}

INSTANTIATE_TEST_SUITE_P(Types, DialogUpdate, ::testing::Values(0, 1, 2, 3));

// Every file body dropped once at a point of its own: the real dialog rides
// it out and completes in one run, asking each time only for the rest.
TEST_F(Dialog, ADroppedConnectionGoesOnAndTheUpdateCompletes) {
  const auto dir = netup::test::LanePath("game-dialog-drops");
  netup::test::MakeInstallation(0, dir);
  const netup::test::Folder expected = netup::test::Updated(0, dir);
  netup::test::ProxyDrops(1, 5);
  Launch(L"--loc=" + dir.wstring() + L" " + ServerOption(netup::test::ProxyPort()));
  UiDriver::PressKey(dlg, VK_RETURN);
  HWND box = ui.WaitWindow(kBoxCaption, 90000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(UiDriver::MessageBoxText(box), L"Update is complete!");
  UiDriver::Click(box, IDOK);
  EXPECT_NE(ui.WaitExit(), -1000);
  EXPECT_TRUE(netup::test::ReadFolder(dir) == expected);
  unsigned long long received = 0;
  for (const auto& [target, bytes] : netup::test::ProxyBodyBytes())
    if (target.find("f=") != std::string::npos) received += bytes;
  EXPECT_LE(received, netup::test::Type0ContentBytes() * 102 / 100) << "resumed, not started again";
  EXPECT_GT(received, 0u);
}

// A file held open by another program without sharing (the game, say)
// cannot be patched or replaced: the run stops and names it, and nothing
// that was already updated is undone.
struct HeldOpenCase {
  int type;
  const char* held;
  std::wstring message;
  std::vector<std::string> updated;  // the files updated before the stop
};

// A download damaged on its way (here: by the lane's proxy) is refused: the
// run stops at its step with the message, and the game folder holds exactly
// the files of the steps before it.
struct DamagedCase {
  int type;
  const char* request;  // the served file's
  const char* kind;     // "flip" a byte flipped, "longer" a byte added, "shorter" a byte missing
  std::vector<std::string> updated;
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.request << " " << c.kind; }

class DialogDamaged : public Dialog, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DialogDamaged, IsRefusedAndLeavesTheGameAsBeforeItsStep) {
  const DamagedCase& c = GetParam();
  netup::test::ProxyDamage(c.request, c.kind);

  const auto dir = netup::test::LanePath("game-dialog-damaged");
  netup::test::MakeInstallation(c.type, dir);
  netup::test::Folder expected = netup::test::ReadFolder(dir);
  const netup::test::Folder updated = netup::test::Updated(c.type, dir);
  for (const std::string& name : c.updated) expected[name] = updated.at(name);

  Launch(L"--loc=" + dir.wstring() + L" " + ServerOption(netup::test::ProxyPort()));
  UiDriver::PressKey(dlg, VK_RETURN);
  HWND box = ui.WaitWindow(kBoxCaption, 30000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(UiDriver::MessageBoxText(box),
            L"A file of the update was damaged or altered on its way\n"
            L"from the update server, so it was not used. The files\n"
            L"updated so far are in place.\n\n"
            L"Please run this update program again later." + LogLine());
  UiDriver::Click(box, IDOK);
  EXPECT_NE(ui.WaitExit(), -1000);
  EXPECT_TRUE(netup::test::ReadFolder(dir) == expected) << "the earlier steps done, this one not, no tempfile.dat";
}

INSTANTIATE_TEST_SUITE_P(
    Files, DialogDamaged,
    ::testing::Values(DamagedCase{2, "f=SUNDRIEDR", "flip", {"uninstall.exe", "config.exe"}},
                      DamagedCase{1, "f=PHYSICS", "shorter", {}},
                      DamagedCase{3, "f=CHOOSYT", "longer", {"uninstall.exe"}}));

// A scanner that looks at each file the update has written, for a second,
// right after its writer lets it go: at the part after each dropped
// connection, and at each download before it is put in place. The update
// waits for it each time and completes in one run.
TEST_F(Dialog, AFileHeldForAMomentIsWaitedForAndTheUpdateCompletes) {
  // The waits are what is tried here: the program's own, not the tests'.
  ::SetEnvironmentVariableW(L"NETUP_TEST_WAITS_MS", nullptr);
  const auto dir = netup::test::LanePath("game-dialog-scanned");
  netup::test::MakeInstallation(2, dir);
  const netup::test::Folder expected = netup::test::Updated(2, dir);
  const auto log = netup::test::LanePath("dialog-scanned.log");
  netup::test::ProxyDrops(1, 11);
  netup::test::FileHolder scanner(dir / "tempfile.dat", 1000);
  ASSERT_TRUE(scanner.started());
  Launch(L"--loc=" + dir.wstring() + L" " + ServerOption(netup::test::ProxyPort()) + L" /log=" + log.wstring());
  UiDriver::PressKey(dlg, VK_RETURN);
  HWND box = ui.WaitWindow(kBoxCaption, 90000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(UiDriver::MessageBoxText(box), L"Update is complete!");
  UiDriver::Click(box, IDOK);
  EXPECT_NE(ui.WaitExit(), -1000);
  netup::test::ProxyDrops(0, 0);
  EXPECT_TRUE(netup::test::ReadFolder(dir) == expected) << "byte for byte, and nothing left over";
  // Each part is let go for the wait before the next attempt, and held then.
  const std::string said = netup::test::ReadAll(log);
  EXPECT_NE(said.find("Cannot open the part tempfile.dat: sharing violation (32); it may be held for a moment"),
            std::string::npos) << said;
  EXPECT_GE(scanner.Holds(), 3u);
}

// The game's program held for good, as a running game holds it: the run
// says so before anything is asked of the server, and changes nothing.
TEST_F(Dialog, TheGameRunningIsSaidBeforeAnythingIsDownloaded) {
  const auto dir = netup::test::LanePath("game-dialog-running");
  netup::test::MakeInstallation(0, dir);
  const netup::test::Folder before = netup::test::ReadFolder(dir);
  const size_t logStart = netup::test::ServerLog().size();
  {
    netup::test::FileHolder game(dir / "vrnwin.exe", 0);
    ASSERT_TRUE(game.WaitForHolds(1));
    Launch(L"--loc=" + dir.wstring() + L" " + ServerOption(netup::test::ServerPort()));
    UiDriver::PressKey(dlg, VK_RETURN);
    HWND box = ui.WaitWindow(kBoxCaption, 30000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(UiDriver::MessageBoxText(box),
              L"Varnholt seems to be running: its program vrnwin.exe is in use.\n"
              L"Nothing was downloaded or changed.\n\n"
              L"Please close the game and run this update program again." + LogLine());
    EXPECT_TRUE(UiDriver::MessageBoxIsPlainOk(box));
    UiDriver::Click(box, IDOK);
    EXPECT_NE(ui.WaitExit(), -1000);
  }
  EXPECT_TRUE(netup::test::RequestsSince(logStart).empty()) << netup::test::RequestsSince(logStart)[0];
  EXPECT_TRUE(netup::test::ReadFolder(dir) == before);
}

void PrintTo(const HeldOpenCase& c, std::ostream* os) { *os << c.held; }

class DialogHeldOpen : public Dialog, public ::testing::WithParamInterface<HeldOpenCase> {};

TEST_P(DialogHeldOpen, StopsTheRunAndNamesTheFile) {
  const HeldOpenCase& c = GetParam();
  const auto dir = netup::test::LanePath("game-dialog-held");
  netup::test::MakeInstallation(c.type, dir);
  netup::test::Folder expected = netup::test::ReadFolder(dir);
  const netup::test::Folder updated = netup::test::Updated(c.type, dir);
  for (const std::string& name : c.updated) expected[name] = updated.at(name);

  HANDLE held = ::CreateFileW((dir / c.held).wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Launch(L"--loc=" + dir.wstring() + L" " + ServerOption(netup::test::ServerPort()));
  UiDriver::PressKey(dlg, VK_RETURN);
  HWND box = ui.WaitWindow(kBoxCaption, 30000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(UiDriver::MessageBoxText(box), c.message + LogLine());
  EXPECT_TRUE(UiDriver::MessageBoxIsPlainOk(box));
  UiDriver::Click(box, IDOK);
  EXPECT_NE(ui.WaitExit(), -1000);
  ::CloseHandle(held);
  EXPECT_TRUE(netup::test::ReadFolder(dir) == expected) << "no download or patch output left, nothing undone";
}

INSTANTIATE_TEST_SUITE_P(
    Files, DialogHeldOpen,
    ::testing::Values(
        HeldOpenCase{2, "config.exe",
                     L"The file config.exe could not be replaced. It may be in use or read-only.\n"
                     L"The files updated so far are in place.\n\n"
                     L"Please close the game and run this update program again.",
                     {"uninstall.exe"}},
        HeldOpenCase{1, "vrn.rsc",
                     L"The update of vrn.rsc could not be applied, so the file was left as it was.\n"
                     L"It may be in use, or damaged.\n\n"
                     L"Please close the game and run this update program again.\n"
                     L"If this message comes again, please re-install the game.",
                     {}}));

// The check and the repair in the dialog: Start runs the one that the
// command line names, and the message box says how it ended. A new version
// of type 1 (spoilt: vrn.rsc with one byte flipped) or of type 3.
struct ModeCase {
  const char* name;
  const wchar_t* exe;
  const wchar_t* mode;
  int type;
  bool spoilt;
  std::wstring message;
  std::vector<std::string> requests;
  bool repaired;  // the folder is the new version afterwards; else as it was
  int exitCode;   // the run's, as unattended
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class DialogMode : public Dialog, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DialogMode, StartRunsItAndTheMessageSaysHowItEnded) {
  const ModeCase& c = GetParam();
  const auto dir = netup::test::LanePath("game-dialog-mode");
  netup::test::MakeUpdatedInstallation(c.type, dir);
  const netup::test::Folder updated = netup::test::ReadFolder(dir);
  if (c.spoilt) {
    std::string vrn = netup::test::ReadAll(dir / "vrn.rsc");
    vrn[70] ^= 0x01;
    netup::test::WriteAll(dir / "vrn.rsc", vrn);
  }
  const netup::test::Folder before = netup::test::ReadFolder(dir);
  const size_t logStart = netup::test::ServerLog().size();

  ASSERT_TRUE(ui.Launch(netup::test::ProgramPath(c.exe),
                        std::wstring(c.mode) + L" --loc=" + dir.wstring() + L" " +
                            ServerOption(netup::test::ServerPort())));
  dlg = ui.WaitWindow(kCaption);
  ASSERT_NE(dlg, nullptr);
  const bool check = std::wstring(c.mode).find(L"verify") != std::wstring::npos;
  EXPECT_EQ(UiDriver::ControlText(dlg, kStatus), check ? L"Press the Start button to check the game files."
                                                       : L"Press the Start button to repair the game files.");
  UiDriver::Click(dlg, kStart);
  HWND box = ui.WaitWindow(kBoxCaption, 30000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(UiDriver::ProgressPos(dlg, kProgress), 1000);
  EXPECT_EQ(UiDriver::MessageBoxText(box), c.message);
  EXPECT_TRUE(UiDriver::MessageBoxIsPlainOk(box));
  EXPECT_EQ(::GetWindow(box, GW_OWNER), dlg);
  UiDriver::Click(box, IDOK);
  EXPECT_EQ(ui.WaitExit(), c.exitCode);
  EXPECT_EQ(netup::test::RequestsSince(logStart), c.requests);
  EXPECT_TRUE(netup::test::ReadFolder(dir) == (c.repaired ? updated : before));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DialogMode,
    ::testing::Values(
        ModeCase{"verify, the new version", L"netupdate.exe", L"/verify", 3, false,
                 L"The game files were checked, and each is\nthe new version:\n\n"
                 L"uninstall.exe: new version\nconfig.exe: new version\nvrnwin.exe: new version",
                 {}, false, 0},
        ModeCase{"verify, a file that differs", L"netupdate.exe", L"--verify", 1, true,
                 L"The game files were checked, and some are not\nthe new version:\n\n"
                 L"vrn.rsc: differs\nvoices.rsc: new version\n"
                 L"uninstall.exe: new version\nconfig.exe: new version\nvrnwin.exe: new version\n\n"
                 L"Run this update program with /repair to bring back\nthe new version of each of them.",
                 {}, false, 10},
        ModeCase{"repair", L"netupdate.exe", L"/repair", 1, true,
                 L"The game files were repaired, and each is now the new version.",
                 {"/vrn/netup.php?a=vrn", "/vrn/netup.php?f=WHOLEPHYSICS&v=1"}, true, 0},
        // Nothing that it can bring back: the server is not asked.
        ModeCase{"repair without whole copies", L"netupdate-bare.exe", L"--repair", 1, true,
                 L"These game files could not be repaired, as this release\n"
                 L"of the update has no whole copy of them:\n\nvrn.rsc: differs\n\n"
                 L"Every other game file is the new version. Please re-install\n"
                 L"the game, or ask for a release of the update that can repair them." + LogLine(),
                 {}, false, 10}));

#endif

}  // namespace
