// The resources of the built netupdate.exe, read back through the system's
// own resource functions, against the texts and numbers the program must
// carry (written out here, not taken from the program's sources).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/strings.h"
#include "dialog_template.h"
#include "program_path.h"

namespace {

using netup::test::Dialog;
using netup::test::DialogItem;

// Maps netupdate.exe into the test process as data, takes one resource at a time by type and
// number, and compares it with values in the test. Dialogs go from raw bytes through the template
// parser to a control-by-control comparison, while the icon group is decoded by offset and the
// manifest searched as text. The string test also holds the portable table to the same texts, so a
// changed text must change in both. The version block is read by the file's path instead of
// through the shared module handle, which is opened before each test and freed after it.
class ProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // As a data file the program is mapped without running its entry point or loading its imports,
    // so the handle serves the resource functions and nothing else.
    module_ = ::LoadLibraryExW(netup::test::ProgramPath(L"netupdate.exe").c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE);
    // A fatal failure here makes gtest skip the test's body but still run TearDown, which is why
    // TearDown checks for null.
    ASSERT_NE(module_, nullptr) << "cannot load netupdate.exe: " << ::GetLastError();
  }
  void TearDown() override { if (module_) ::FreeLibrary(module_); }

  // Gives an empty vector when the resource is not found, so each caller checks the size before it
  // reads the bytes.
  std::vector<BYTE> Resource(LPCWSTR type, int id) {
    HRSRC r = ::FindResourceExW(module_, type, MAKEINTRESOURCEW(id), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!r) return {};
    HGLOBAL g = ::LoadResource(module_, r);
    // The pointer leads into the mapped module and needs no unlocking; the copy stays valid after
    // the module is freed.
    auto* p = static_cast<const BYTE*>(::LockResource(g));
    return std::vector<BYTE>(p, p + ::SizeofResource(module_, r));
  }

  // ASSERT macros need a void function, so a missing dialog is recorded as a failure and an empty
  // Dialog returned; the caller's own comparisons then run, and fail, on that.
  Dialog ReadDialog(int id) {
    std::vector<BYTE> raw = Resource(RT_DIALOG, id);
    if (raw.empty()) { ADD_FAILURE() << "no dialog " << id; return Dialog{}; }
    bool extended = false;
    Dialog d = netup::test::ParseDialogTemplate(raw, &extended);
    EXPECT_TRUE(extended);
    EXPECT_EQ(d.menu, L"");
    EXPECT_EQ(d.cls, L"");
    for (size_t i = 0; i < d.items.size(); ++i) EXPECT_EQ(d.items[i].exStyle, 0u) << "item " << i << " has no extended style";
    return d;
  }

  HMODULE module_ = nullptr;
};

// Class names may be stored as the system's ordinals.
std::wstring ClassName(const std::wstring& cls) {
  // Dialog templates store the predefined classes as numbers: 0x80 (128) is the button, 0x82 (130)
  // the static text. Any other ordinal passes through unchanged and fails against a class name.
  if (cls == L"#128") return L"button";
  if (cls == L"#130") return L"static";
  std::wstring lower;
  // Windows ignores case in class names, so a template may spell them either way; the expected
  // tables must use lower case.
  for (wchar_t c : cls) lower.push_back(static_cast<wchar_t>(towlower(c)));
  return lower;
}

// One row for each control. Position and size are in dialog units, not pixels, and the style is
// the complete value.
struct ExpectedItem {
  DWORD id;
  const wchar_t* cls;
  const wchar_t* text;
  DWORD style;
  short x, y, cx, cy;
};

// Rows are matched by index, so they must stand in the template's order, which is also the tab
// order. A different count stops this helper before it indexes past either list, but the calling
// test goes on.
void ExpectItems(const Dialog& d, const std::vector<ExpectedItem>& expected) {
  ASSERT_EQ(d.items.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("control " + std::to_string(i));
    const DialogItem& got = d.items[i];
    const ExpectedItem& want = expected[i];
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(ClassName(got.cls), want.cls);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.style, want.style) << std::hex << got.style << " vs " << want.style;
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
  }
}

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// Extended templates hold 32-bit control ids, so -1 appears as eight F digits, not the 0xFFFF of
// the older format.
constexpr DWORD kStaticId = 0xFFFFFFFF;  // -1

TEST_F(ProgramResources, MainDialogTemplate) {
  Dialog d = ReadDialog(129);
  // The whole style is compared, so an extra bit fails as a missing one does.
  EXPECT_EQ(d.style, static_cast<DWORD>(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT)) << std::hex << d.style;
  EXPECT_EQ(d.exStyle, 0u);
  EXPECT_EQ(d.cx, 241);
  EXPECT_EQ(d.cy, 76);
  EXPECT_EQ(d.caption, L"Varnholt Net Updater 1.0");
  EXPECT_EQ(d.font, L"MS Sans Serif");
  EXPECT_EQ(d.pointSize, 8);
  // Ids 1 and 2 are IDOK and IDCANCEL, which the dialog manager sends for Enter and Esc.
  ExpectItems(d, {
      {1, L"button", L"Start", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 184, 7, 50, 14},
      {2, L"button", L"Exit", kChild | WS_TABSTOP | BS_PUSHBUTTON, 184, 24, 50, 14},
      {57664, L"button", L"&About...", kChild | WS_TABSTOP | BS_PUSHBUTTON, 184, 55, 50, 14},
      {1001, L"static", L"Press the Start button to begin the update process.", kChild | WS_GROUP | SS_LEFT, 7, 7, 174, 10},
      {1000, L"msctls_progress32", L"", kChild | WS_BORDER, 7, 24, 159, 14},
      {kStaticId, L"static", L"Note: This program requires an active Internet connection to function properly.",
       kChild | WS_GROUP | SS_LEFT, 7, 50, 159, 19},
  });
}

TEST_F(ProgramResources, AboutBoxTemplate) {
  Dialog d = ReadDialog(100);
  EXPECT_EQ(d.style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT)) << std::hex << d.style;
  EXPECT_EQ(d.exStyle, 0u);
  EXPECT_EQ(d.cx, 180);
  EXPECT_EQ(d.cy, 116);
  EXPECT_EQ(d.caption, L"About Varnholt Net Updater");
  EXPECT_EQ(d.font, L"MS Sans Serif");
  EXPECT_EQ(d.pointSize, 8);
  // The icon control's text "#128" is a resource number, the icon group tested below; it has
  // nothing to do with the button class ordinal that ClassName translates.
  ExpectItems(d, {
      {1, L"button", L"OK", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 64, 95, 50, 14},
      {kStaticId, L"static",
       L"Varnholt Net Updater 1.0\n\nCopyright (C) 2026 Brannoch Entertainment\nAll rights reserved.",
       kChild | WS_GROUP | SS_CENTER, 17, 47, 145, 32},
      {kStaticId, L"static", L"#128", kChild | SS_ICON, 79, 21, 21, 20},
      {kStaticId, L"button", L"", kChild | BS_GROUPBOX, 7, 7, 166, 81},
  });
}

TEST_F(ProgramResources, DirectXWaitBoxTemplate) {
  Dialog d = ReadDialog(114);
  EXPECT_EQ(d.style, static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_CENTER |
                                        DS_SETFOREGROUND | DS_SETFONT | DS_FIXEDSYS)) << std::hex << d.style;
  EXPECT_EQ(d.exStyle, 0u);
  EXPECT_EQ(d.cx, 167);
  EXPECT_EQ(d.cy, 41);
  EXPECT_EQ(d.caption, L"Install DirectX Update");
  EXPECT_EQ(d.font, L"MS Shell Dlg");
  EXPECT_EQ(d.pointSize, 8);
  // 400 is FW_NORMAL. Only extended templates carry a weight.
  EXPECT_EQ(d.weight, 400);
  ExpectItems(d, {
      {kStaticId, L"static", L"Determining version of Windows software.", kChild | WS_GROUP | SS_LEFT, 7, 7, 153, 12},
      {kStaticId, L"static", L"Please wait...", kChild | WS_GROUP | SS_LEFT, 7, 22, 133, 8},
  });
}

TEST_F(ProgramResources, StringTable) {
  // The empty wide literal makes the macro's adjoining narrow literal wide too.
  const std::wstring email = L"" NETUP_SUPPORT_EMAIL;
  const struct { UINT id; std::wstring text; } kStrings[] = {
      {129, L"Abort"},
      {130, L"Identifying installed version of Varnholt"},
      {131, L"Software\\Brannoch\\Varnholt"},
      {132, L"Unable to determine where the game is installed on your system.\nPlease contact us at " + email + L" for assistance."},
      {134, L"1.1.0.7"},
      {135, L"The installed version of Varnholt is the most recent.\nAn update is not needed."},
      {136, L"The installed version of Varnholt is the more recent\nthan this updater supports. Unable to update."},
      {137, L"Updater Message"},
      {139, L"The version of Varnholt on your system appears\nto be a minimum install. This updater can only work on a full install.\nPlease perform a full install from the game CD\nand then try to update again."},
      {140, L"Downloading %s"},
      {141, L"Update is complete!"},
      {142, L"Updating file %s"},
      {143, L"This program requires an Internet connection\nto the update server at Brannoch Entertainment's\nwebsite. At this time access to the server appears\nto be unavailable. Your computer may not be\nconnected to the Internet, or there is a problem\nwith the server.\n\nPlease run this update program again after you have\nconfirmed that your Internet connection is active."},
      {144, L"Your installation of Varnholt appears to be damaged.\nPlease re-install before updating."},
  };
  for (const auto& s : kStrings) {
    SCOPED_TRACE(s.id);
    wchar_t buf[1024] = {};
    int n = ::LoadStringW(module_, s.id, buf, 1024);
    // LoadStringW returns the number of characters copied, 0 for a missing string, which then
    // compares as empty and fails.
    EXPECT_EQ(std::wstring(buf, n > 0 ? n : 0), s.text);
    // The portable table (the Linux build's) says the same.
    netup::Text portable = netup::BuiltInStrings().Load(s.id);
    EXPECT_EQ(std::wstring(portable.begin(), portable.end()), s.text);
  }
  // Our own message for a run that stops without one.
  wchar_t buf[1024] = {};
  // String 145 has no expected wording here: it must exist, and both tables must agree on it.
  EXPECT_GT(::LoadStringW(module_, 145, buf, 1024), 0);
  netup::Text portable = netup::BuiltInStrings().Load(145);
  EXPECT_EQ(std::wstring(portable.begin(), portable.end()), std::wstring(buf));
}

TEST_F(ProgramResources, IconGroupHas32And16At8Bits) {
  std::vector<BYTE> group = Resource(RT_GROUP_ICON, 128);
  // The group starts with three WORDs, the image count being the third, at offset 4. Entries of 14
  // bytes follow, so two images need 6 + 28 = 34 bytes.
  ASSERT_GE(group.size(), 6u);
  WORD count;
  std::memcpy(&count, &group[4], 2);
  ASSERT_EQ(count, 2);
  ASSERT_GE(group.size(), 6u + 14u * count);
  std::vector<std::pair<int, int>> sizes;
  for (WORD i = 0; i < count; ++i) {
    // Width and height are an entry's first two bytes and the bit depth is the WORD at offset 6.
    // The second entry starts at 20, so its depth is at 26.
    const BYTE* e = &group[6 + 14 * i];
    WORD bits;
    std::memcpy(&bits, e + 6, 2);
    EXPECT_EQ(bits, 8);
    sizes.emplace_back(e[0], e[1]);
  }
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{32, 32}, {16, 16}}));
}

TEST_F(ProgramResources, VersionBlock) {
  std::wstring path = netup::test::ProgramPath(L"netupdate.exe");
  DWORD handle = 0;
  DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  // The pointer received leads into info, which must outlive every use of it.
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  auto value = [&](const wchar_t* name) {
    wchar_t* text = nullptr;
    UINT n = 0;
    // The block's name is the language 0409, US English, followed by code page 04b0, which is
    // 1200, Unicode.
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!::VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &n)) return std::wstring(L"<none>");
    return std::wstring(text);
  };
  EXPECT_EQ(value(L"FileDescription"), L"Net Update Application");
  EXPECT_EQ(value(L"ProductName"), L"Varnholt");
  EXPECT_EQ(value(L"FileVersion"), L"1.0.0.1");
  EXPECT_EQ(value(L"ProductVersion"), L"1.0.0.1");
}

TEST_F(ProgramResources, ManifestAsksForAdministratorAndCommonControls6) {
  // Type 24 is RT_MANIFEST, and id 1 is the one Windows reads when it starts a program.
  std::vector<BYTE> raw = Resource(MAKEINTRESOURCEW(24), 1);
  ASSERT_FALSE(raw.empty());
  std::string xml(raw.begin(), raw.end());
  // A plain substring search, so attribute order, quotes and spacing must match exactly.
  auto has = [&](const char* s) { return xml.find(s) != std::string::npos; };
  EXPECT_TRUE(has("<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"));
  EXPECT_TRUE(has("name=\"Microsoft.Windows.Common-Controls\""));
  EXPECT_TRUE(has("version=\"6.0.0.0\" processorArchitecture=\"x86\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\""));
  EXPECT_TRUE(has("type=\"win32\" name=\"Microsoft.Windows.Common-Controls\""));
}

// Drawn at the system's DPI rather than stretched as a bitmap of 96 DPI, and
// with paths past MAX_PATH where the system allows them.
TEST_F(ProgramResources, ManifestDeclaresDpiAwarenessAndLongPaths) {
  std::vector<BYTE> raw = Resource(MAKEINTRESOURCEW(24), 1);
  ASSERT_FALSE(raw.empty());
  std::string xml(raw.begin(), raw.end());
  const size_t settings = xml.find("<application xmlns=\"urn:schemas-microsoft-com:asm.v3\">");
  ASSERT_NE(settings, std::string::npos);
  // Searching from the opening tag means a setting placed before it does not count.
  auto hasAfter = [&](const char* s) { return xml.find(s, settings) != std::string::npos; };
  EXPECT_TRUE(hasAfter("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>"));
  EXPECT_TRUE(hasAfter("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"));
}

}  // namespace
