// The real netupdate.exe in a real window (under Wine and Xvfb here), driven
// as a user would drive it.
#include <windows.h>

#include <gtest/gtest.h>

#include "program_path.h"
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

TEST_F(Dialog, EnterStartsTheRunAndTheCompletionEndsTheProgram) {
  Launch();
  UiDriver::PressKey(dlg, VK_RETURN);
  HWND box = ui.WaitWindow(kBoxCaption);
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(UiDriver::Enabled(dlg, kStart));
  EXPECT_EQ(UiDriver::ControlText(dlg, kExit), L"Abort");
  EXPECT_EQ(UiDriver::ControlText(dlg, kStatus), L"Identifying installed version of Varnholt");
  EXPECT_EQ(UiDriver::ProgressPos(dlg, kProgress), 1000);
  EXPECT_EQ(UiDriver::MessageBoxText(box), L"Update is complete!");
  EXPECT_TRUE(UiDriver::MessageBoxIsPlainOk(box));
  EXPECT_EQ(::GetWindow(box, GW_OWNER), dlg);
  UiDriver::Click(box, IDOK);
  // The exit code is what the modal dialog call returns when the quit
  // request ends it (IDOK under Wine); what matters is that the program ends.
  EXPECT_NE(ui.WaitExit(), -1000);
}

}  // namespace
