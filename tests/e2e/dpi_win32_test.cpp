// The main dialog and the About box at the system's DPI, under Wine in a
// prefix whose LogPixels is the test's (own_wine_prefix.sh, with
// NETUP_PREFIX_DPI): each control of the running program where its
// template puts it, in dialog units of the template's font at that DPI, and
// each text whole in its control. A program that Windows took for one of
// 96 DPI would be laid out at 96 and stretched, and fail both.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

#include "dialog_template.h"
#include "program_path.h"
#include "ui_driver.h"

namespace {

using netup::e2e::UiDriver;
using netup::test::Dialog;

constexpr int kAbout = 57664;

// Set before the first window: the test measures in the pixels that the
// program, system aware by its manifest, lays itself out in.
const bool kAware = ::SetProcessDPIAware() != FALSE;

int SystemDpi() {
  HDC dc = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
  ::ReleaseDC(nullptr, dc);
  return dpi;
}

Dialog Template(int id) {
  HMODULE exe = ::LoadLibraryExW(netup::test::ProgramPath(L"netupdate.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC r = exe ? ::FindResourceW(exe, MAKEINTRESOURCEW(id), RT_DIALOG) : nullptr;
  std::vector<BYTE> raw;
  if (r) {
    auto* p = static_cast<const BYTE*>(::LockResource(::LoadResource(exe, r)));
    raw.assign(p, p + ::SizeofResource(exe, r));
  }
  if (exe) ::FreeLibrary(exe);
  bool extended = false;
  return netup::test::ParseDialogTemplate(raw, &extended);
}

// The template's font at `dpi`, as a dialog makes it.
HFONT TemplateFont(const Dialog& d, int dpi) {
  return ::CreateFontW(-MulDiv(d.pointSize, dpi, 72), 0, 0, 0, d.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, d.font.c_str());
}

// The dialog base units of that font, as the system reckons them: the mean
// width of the 52 letters, and the height.
SIZE BaseUnits(HDC dc) {
  static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE extent{};
  ::GetTextExtentPoint32W(dc, kLetters, 52, &extent);
  TEXTMETRICW tm{};
  ::GetTextMetricsW(dc, &tm);
  return SIZE{(extent.cx / 26 + 1) / 2, tm.tmHeight};
}

// Class names may be stored as the system's ordinals.
std::wstring ClassName(const std::wstring& cls) {
  if (cls == L"#128") return L"button";
  if (cls == L"#130") return L"static";
  std::wstring lower;
  for (wchar_t c : cls) lower.push_back(static_cast<wchar_t>(towlower(c)));
  return lower;
}

// A rectangle of the window in its dialog's client coordinates.
RECT InClient(HWND window, HWND dialog) {
  RECT r{};
  ::GetWindowRect(window, &r);
  ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

// Each control where the template puts it (within a pixel, as the system
// rounds position and size apart), the client area the template's size,
// and each text in one control's width and height at most.
void ExpectLaidOutFromTheTemplate(HWND dialog, const Dialog& d, int dpi) {
  HDC dc = ::CreateCompatibleDC(nullptr);
  HFONT font = TemplateFont(d, dpi);
  HGDIOBJ old = ::SelectObject(dc, font);
  const SIZE base = BaseUnits(dc);
  auto px = [&](short units, bool across) { return MulDiv(units, across ? base.cx : base.cy, across ? 4 : 8); };
  RECT client{};
  ::GetClientRect(dialog, &client);
  EXPECT_NEAR(client.right, px(d.cx, true), 1);
  EXPECT_NEAR(client.bottom, px(d.cy, false), 1);
  // The controls are made in the template's order, and stay in it.
  std::vector<HWND> controls;
  for (HWND c = ::GetWindow(dialog, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) controls.push_back(c);
  ASSERT_EQ(controls.size(), d.items.size());
  for (size_t i = 0; i < controls.size(); ++i) {
    const netup::test::DialogItem& item = d.items[i];
    SCOPED_TRACE("control " + std::to_string(i));
    EXPECT_EQ(static_cast<DWORD>(::GetDlgCtrlID(controls[i])), item.id);
    const RECT r = InClient(controls[i], dialog);
    RECT want{px(item.x, true), px(item.y, false), px(item.x, true) + px(item.cx, true),
              px(item.y, false) + px(item.cy, false)};
    if ((item.style & SS_TYPEMASK) == SS_ICON && ClassName(item.cls) == L"static") {
      // An icon's control takes the size of the icon, the system's at this DPI.
      want.right = want.left + ::GetSystemMetrics(SM_CXICON);
      want.bottom = want.top + ::GetSystemMetrics(SM_CYICON);
    }
    EXPECT_NEAR(r.left, want.left, 1) << Describe(r) << " vs " << Describe(want);
    EXPECT_NEAR(r.top, want.top, 1) << Describe(r) << " vs " << Describe(want);
    EXPECT_NEAR(r.right, want.right, 1) << Describe(r) << " vs " << Describe(want);
    EXPECT_NEAR(r.bottom, want.bottom, 1) << Describe(r) << " vs " << Describe(want);
  }
  // Every control's text, whole: a wrapped static's lines within its
  // height, a button's one line within its width less its frame.
  for (HWND c = ::GetWindow(dialog, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    const std::wstring text = UiDriver::Text(c);
    const LONG style = ::GetWindowLongW(c, GWL_STYLE);
    wchar_t cls[32] = {};
    ::GetClassNameW(c, cls, 32);
    if (text.empty() || (style & SS_ICON) == SS_ICON) continue;
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    RECT area{};
    ::GetClientRect(c, &area);
    const bool button = std::wstring(cls) == L"Button";
    RECT need{0, 0, button ? 0 : area.right, 0};
    ::DrawTextW(dc, text.c_str(), -1, &need, DT_CALCRECT | (button ? DT_SINGLELINE : DT_WORDBREAK));
    if (button) EXPECT_LE(need.right + 2 * ::GetSystemMetrics(SM_CXEDGE) + 2, area.right);
    else EXPECT_LE(need.bottom, area.bottom);
  }
  ::SelectObject(dc, old);
  ::DeleteObject(font);
  ::DeleteDC(dc);
}

TEST(Dpi, TheDialogAndTheAboutBoxAreLaidOutFromTheirTemplatesAtTheSystemsDpi) {
  ASSERT_TRUE(kAware);
  const int dpi = SystemDpi();
  const char* asked = std::getenv("NETUP_PREFIX_DPI");
  if (asked) {
    EXPECT_EQ(dpi, std::atoi(asked)) << "the prefix's LogPixels";
  }
  SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
  UiDriver ui;
  ASSERT_TRUE(ui.Launch(netup::test::ProgramPath(L"netupdate.exe")));
  HWND dlg = ui.WaitWindow(L"Varnholt Net Updater 1.0");
  ASSERT_NE(dlg, nullptr);
  {
    SCOPED_TRACE("the main dialog");
    ExpectLaidOutFromTheTemplate(dlg, Template(129), dpi);
  }
  UiDriver::Click(dlg, kAbout);
  HWND about = ui.WaitWindow(L"About Varnholt Net Updater");
  ASSERT_NE(about, nullptr);
  {
    SCOPED_TRACE("the About box");
    ExpectLaidOutFromTheTemplate(about, Template(100), dpi);
  }
  UiDriver::PressKey(about, VK_ESCAPE);
  ASSERT_TRUE(UiDriver::WaitFor([&] { return !::IsWindow(about); }));
  UiDriver::PressKey(dlg, VK_ESCAPE);
  EXPECT_EQ(ui.WaitExit(), 2);
}

}  // namespace
