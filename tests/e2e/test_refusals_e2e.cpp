// Every refusal of the installation judge through the real dialog (Win32
// build, under Wine and Xvfb): the message box shows the exact text, with the
// support address of the build, the program ends when it is dismissed, and
// the update server's log shows no request at all.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "game_folder.h"
#include "program_path.h"
#include "ui_driver.h"

namespace {

namespace fs = std::filesystem;
using netup::e2e::UiDriver;

// Widens each char by itself, which gives the right text only for ASCII, so the support address
// must hold nothing else.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

const std::wstring kNoInstallDir = L"Unable to determine where the game is installed on your system.\n"
                                   L"Please contact us at " + Wide(NETUP_SUPPORT_EMAIL) + L" for assistance.";
const std::wstring kUpToDate = L"The installed version of Varnholt is the most recent.\nAn update is not needed.";
const std::wstring kTooNew =
    L"The installed version of Varnholt is the more recent\nthan this updater supports. Unable to update.";
const std::wstring kMinimum =
    L"The version of Varnholt on your system appears\nto be a minimum install. This updater can only work on a "
    L"full install.\nPlease perform a full install from the game CD\nand then try to update again.";
const std::wstring kDamaged = L"Your installation of Varnholt appears to be damaged.\nPlease re-install before updating.";

// One case: what is put in the folder and the text it must lead to. `text` points at one of the
// constants above, so a row holds only an address.
struct Refusal {
  const char* name;
  const char* exe;  // PE fixture as vrnwin.exe, nullptr for none
  bool voicesFolder, voicesRsc;
  bool withLoc;     // false: no --loc=, and the test prefix has no game key
  const std::wstring* text;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class DialogRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(DialogRefusal, ShowsItsMessageAndContactsNoServer) {
  const Refusal& c = GetParam();
  const fs::path dir = netup::test::LanePath(std::string("refusal-") + c.name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (c.exe) fs::copy_file(fs::path(JUDGE_FIXTURE_DIR).make_preferred() / c.exe, dir / "vrnwin.exe");
  if (c.voicesFolder) fs::create_directory(dir / "Varnholt Voices");
  if (c.voicesRsc) std::ofstream(dir / "voices.rsc") << "v";

  const size_t logStart = netup::test::ServerLog().size();
  std::wstring args = L"--server=127.0.0.1:" + std::to_wstring(netup::test::ServerPort());
  if (c.withLoc) args = L"--loc=" + dir.wstring() + L" " + args;
  UiDriver ui;
  ASSERT_TRUE(ui.Launch(netup::test::ProgramPath(L"netupdate.exe"), args));
  HWND dlg = ui.WaitWindow(L"Varnholt Net Updater 1.0");
  ASSERT_NE(dlg, nullptr);
  UiDriver::Click(dlg, 1);  // Start

  HWND box = ui.WaitWindow(L"Updater Message");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(UiDriver::MessageBoxText(box), *c.text);
  EXPECT_TRUE(UiDriver::MessageBoxIsPlainOk(box));
  EXPECT_EQ(::GetWindow(box, GW_OWNER), dlg);
  EXPECT_EQ(UiDriver::ControlText(dlg, 1001), L"Identifying installed version of Varnholt");
  UiDriver::Click(box, IDOK);
  EXPECT_NE(ui.WaitExit(), -1000);
  EXPECT_TRUE(netup::test::RequestsSince(logStart).empty());
}

// The rows also fix the order of the checks: v1107.exe comes without any voices and must still
// count as up to date, so the version is judged before completeness. With v1106.exe the voices
// decide: neither the folder nor voices.rsc means a minimum install, both together mean damaged.
INSTANTIATE_TEST_SUITE_P(
    Judge, DialogRefusal,
    ::testing::Values(Refusal{"no_registry_key", nullptr, false, false, false, &kNoInstallDir},
                      Refusal{"no_game_executable", nullptr, false, true, true, &kNoInstallDir},
                      Refusal{"up_to_date", "v1107.exe", false, false, true, &kUpToDate},
                      Refusal{"too_new", "v2000.exe", false, true, true, &kTooNew},
                      Refusal{"minimum_install", "v1106.exe", false, false, true, &kMinimum},
                      Refusal{"damaged", "v1106.exe", true, true, true, &kDamaged}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
