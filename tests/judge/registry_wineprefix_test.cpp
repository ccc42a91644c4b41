// The Linux registry port: the system.reg format as Wine writes it, the
// 32-bit view, the dosdevices mapping, and the values that `wine reg add`
// wrote into real 32-bit and 64-bit prefixes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "judge_support.h"
#include "platform/errors.h"
#include "platform/posix/registry_wineprefix.h"
#include "reg_cases.h"

namespace {

using netup::ReadWineRegistryValue;
using netup::RegistryValue;
using netup::Text;

// Splits UTF-16 units into bytes, low byte first, the order in which registry string data is
// stored: u"AB" becomes 41 00 42 00. No terminator is added, so a caller that expects one appends
// u'\0' itself.
std::vector<uint8_t> Units(const std::u16string& text) {
  std::vector<uint8_t> b;
  for (char16_t u : text) {
    b.push_back(static_cast<uint8_t>(u & 0xFF));
    b.push_back(static_cast<uint8_t>(u >> 8));
  }
  return b;
}

// Two layers of escaping meet here: four backslashes in the source are two in the hive text, which
// stand for one in the key or value. \xe4 is a raw single byte in the text, while \\x00e4 is the
// hive's own escape, which takes four hex digits, so the b after it is an ordinary letter. The
// values cover each notation once, with a continued hex line, duplicates, unloadable data, escaped
// brackets and some CRLF line ends among them.
const char kHive[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to REGISTRY\\\\Machine\n"
    "\n"
    "#arch=win32\n"
    "\n"
    "[Software\\\\Brannoch\\\\Varnholt] 1797595213\n"
    "#time=1dd8ee756874488\n"
    "\"InstallDir\"=\"C:\\\\Games\\\\V\\xe4rnholt \\\"q\\\" \\x00e4b \\x9f8d1\"\n"
    "\"Octal\"=\"a\\0b\\1c\\0123\\t\\n\\e\"\n"
    "\"Exp\"=str(2):\"%ProgramFiles%\\\\V\"\n"
    "\"Multi\"=str(7):\"a\\0b\\0\"\n"
    "\"Plain\"=str:\"x\"\n"
    "\"Dw\"=dword:0000abcd\n"
    "\"Bin\"=hex:01,02,ff\n"
    "\"Long\"=hex(1):41,00,42,00,\\\n"
    "  43,00,00,00\n"
    "\"Odd\"=hex(1):41,00,42\n"
    "\"None\"=hex(0):\n"
    "\"Big\"=hex(80000001):00\n"
    "\"Broken\"=hex:zz\n"
    "\"Twice\"=\"first\"\n"
    "\"Twice\"=\"second\"\n"
    "\"Kept\"=\"good\"\n"
    "\"Kept\"=hex:zz\n"
    "@=\"default\"\n"
    "\r\n"
    "[Software\\\\Brannoch\\\\Other] 1797595213\n"
    "\"InstallDir\"=\"elsewhere\"\n"
    "[Software\\\\Sq\\[x\\]] 1\n"
    "\"InstallDir\"=\"bracketed\"\r\n";

struct Lookup {
  uint32_t result;
  RegistryValue value;
};

// Every call parses the hive from its start in a fresh stream, so no lookup depends on an earlier
// one. The capacity is in bytes, not in UTF-16 units.
Lookup Read(const std::string& hive, const Text& key, const Text& name, uint32_t capacity = 4096) {
  std::istringstream in(hive);
  Lookup l;
  l.result = ReadWineRegistryValue(in, key, name, capacity, &l.value);
  return l;
}

TEST(WineSystemReg, ValueFormats) {
  struct Case {
    const char16_t* name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  // Stored strings carry their null terminator as part of the data, so the expected bytes need one
  // too.
  auto sz = [](const std::u16string& t) { return Units(t + u'\0'); };
  // Texts with embedded nulls are given an explicit length, or they would end at the first null.
  // In "Octal" an escape takes at most three octal digits: \0123 is 012, a line feed, and then the
  // digit 3, which makes 10 units. "Dw" turns 0000abcd into cd ab 00 00, and "Odd" keeps its three
  // bytes with neither padding nor terminator.
  const Case cases[] = {
      {u"InstallDir", netup::kRegSz, sz(u"C:\\Games\\V\u00e4rnholt \"q\" \u00e4b \u9f8d1")},
      {u"Octal", netup::kRegSz, sz(Text(u"a\0b\1c\n3\t\n\x1b", 10))},
      {u"Exp", netup::kRegExpandSz, sz(u"%ProgramFiles%\\V")},
      {u"Multi", netup::kRegMultiSz, sz(Text(u"a\0b\0", 4))},
      {u"Plain", netup::kRegSz, sz(u"x")},
      {u"Dw", netup::kRegDword, {0xcd, 0xab, 0, 0}},
      {u"Bin", netup::kRegBinary, {1, 2, 0xff}},
      {u"Long", netup::kRegSz, {'A', 0, 'B', 0, 'C', 0, 0, 0}},
      {u"Odd", netup::kRegSz, {'A', 0, 'B'}},
      {u"None", netup::kRegNone, {}},
      {u"Big", 0x80000001u, {0}},
      {u"Twice", netup::kRegSz, sz(u"second")},  // a later line replaces an earlier one
      {u"Kept", netup::kRegSz, sz(u"good")},     // ... unless Wine could not load it
      {u"", netup::kRegSz, sz(u"default")},
      {u"installdir", netup::kRegSz, sz(u"C:\\Games\\V\u00e4rnholt \"q\" \u00e4b \u9f8d1")},  // any letter case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(netup::Utf8FromText(c.name));
    Lookup l = Read(kHive, u"Software\\Brannoch\\Varnholt", c.name);
    ASSERT_EQ(l.result, netup::kErrSuccess);
    EXPECT_EQ(l.value.type, c.type);
    EXPECT_EQ(l.value.data, c.data);
  }
  EXPECT_EQ(Read(kHive, u"SOFTWARE\\brannoch\\VARNHOLT", u"InstallDir").result, netup::kErrSuccess);
  // The key is asked for with plain brackets though the hive escapes them, and the carriage return
  // that ends the value's line must not reach the data.
  EXPECT_EQ(Read(kHive, u"Software\\Sq[x]", u"InstallDir").value.data, sz(u"bracketed"));
}

TEST(WineSystemReg, Failures) {
  // The only line for this name holds no valid hex, so the value counts as absent and not as
  // corrupt data.
  EXPECT_EQ(Read(kHive, u"Software\\Brannoch\\Varnholt", u"Broken").result, netup::kErrFileNotFound);
  EXPECT_EQ(Read(kHive, u"Software\\Brannoch\\Varnholt", u"Absent").result, netup::kErrFileNotFound);
  // A key matches as a whole: neither the parent of a section nor a made-up subkey may find the
  // section's values.
  EXPECT_EQ(Read(kHive, u"Software\\Brannoch", u"InstallDir").result, netup::kErrFileNotFound);
  EXPECT_EQ(Read(kHive, u"Software\\Brannoch\\Varnholt\\Sub", u"InstallDir").result, netup::kErrFileNotFound);
  // The section and value would match, but the first line is not Wine's header, so the whole text
  // is refused.
  EXPECT_EQ(Read("REGEDIT4\n[Software\\\\Brannoch\\\\Varnholt]\n\"InstallDir\"=\"x\"\n",
                 u"Software\\Brannoch\\Varnholt", u"InstallDir").result,
            netup::kErrInvalidData);
  EXPECT_EQ(Read("", u"Software\\Brannoch\\Varnholt", u"InstallDir").result, netup::kErrInvalidData);
  // The buffer's size: 8 bytes fit in 8, not in 7.
  EXPECT_EQ(Read(kHive, u"Software\\Brannoch\\Varnholt", u"Long", 8).result, netup::kErrSuccess);
  EXPECT_EQ(Read(kHive, u"Software\\Brannoch\\Varnholt", u"Long", 7).result, netup::kErrMoreData);
}

TEST(WineSystemReg, A64BitPrefixIsReadInThe32BitView) {
  const std::string hive =
      "WINE REGISTRY Version 2\n#arch=win64\n"
      "[Software\\\\Brannoch\\\\Varnholt] 1\n\"InstallDir\"=\"64-bit view\"\n"
      "[Software\\\\Wow6432Node\\\\Brannoch\\\\Varnholt] 1\n\"InstallDir\"=\"32-bit view\"\n"
      "[System\\\\Thing] 1\n\"InstallDir\"=\"not redirected\"\n";
  Lookup l = Read(hive, u"Software\\Brannoch\\Varnholt", u"InstallDir");
  ASSERT_EQ(l.result, netup::kErrSuccess);
  EXPECT_EQ(l.value.data, Units(Text(u"32-bit view") + u'\0'));
  // The redirection to Wow6432Node ignores the letter case of "Software", a path that already
  // names the node is not redirected twice, and keys under System stay where they are.
  EXPECT_EQ(Read(hive, u"software\\Brannoch\\Varnholt", u"InstallDir").value.data, l.value.data);
  EXPECT_EQ(Read(hive, u"Software\\Wow6432Node\\Brannoch\\Varnholt", u"InstallDir").value.data, l.value.data);
  EXPECT_EQ(Read(hive, u"System\\Thing", u"InstallDir").value.data, Units(Text(u"not redirected") + u'\0'));
  // The same file without "#arch=win64" is a 32-bit prefix's.
  std::string win32 = hive;
  // Both markers are 11 characters long, so only the architecture changes and the sections stay
  // the same.
  win32.replace(win32.find("#arch=win64"), 11, "#arch=win32");
  EXPECT_EQ(Read(win32, u"Software\\Brannoch\\Varnholt", u"InstallDir").value.data,
            Units(Text(u"64-bit view") + u'\0'));
}

// A prefix folder with the drive links that wineboot makes.
class DriveLinks : public ::testing::Test {
 protected:
  // Relative link targets resolve from dosdevices, so "../drive_c" is the folder beside it. The d:
  // link is made although its target does not exist, which gives the tests a dangling drive.
  void SetUp() override {
    prefix.MakeFolder("drive_c");
    prefix.MakeFolder("dosdevices");
    std::filesystem::create_directory_symlink("../drive_c", prefix.path() / "dosdevices" / "c:");
    std::filesystem::create_directory_symlink("/", prefix.path() / "dosdevices" / "z:");
    std::filesystem::create_directory_symlink("../missing", prefix.path() / "dosdevices" / "d:");
    registry = std::make_unique<netup::WinePrefixRegistry>(prefix.path().string());
  }
  judge::ScratchFolder prefix;
  std::unique_ptr<netup::WinePrefixRegistry> registry;
};

TEST_F(DriveLinks, DrivePathsMapThroughTheLinks) {
  // The expected paths start from the resolved folder, because the scratch folder's own path may
  // run through links.
  const std::string driveC = std::filesystem::canonical(prefix.path() / "drive_c").string();
  struct Case {
    const char16_t* folder;
    std::optional<std::string> host;
  };
  // A trailing backslash survives as a slash, a bare "C:" means the drive's root, and the root
  // link must give "/" and not "//".
  const Case cases[] = {
      {u"C:\\Games\\Varnholt", driveC + "/Games/Varnholt"},
      {u"c:\\Games\\Varnholt\\", driveC + "/Games/Varnholt/"},
      {u"C:", driveC + "/"},
      {u"Z:\\tmp\\x", "/tmp/x"},
      {u"Z:\\", "/"},
      {u"Q:\\Games", std::nullopt},  // no such drive
      {u"D:\\Games", std::nullopt},  // a link to nothing
      {u"%ProgramFiles%\\Varnholt", "%ProgramFiles%\\Varnholt"},  // not a drive path: as it is
      {u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(netup::Utf8FromText(c.folder));
    auto host = registry->HostFolder(c.folder);
    // This has to stop the test on a mismatch, since the comparison below dereferences both
    // optionals.
    ASSERT_EQ(host.has_value(), c.host.has_value());
    if (host) {
      EXPECT_EQ(netup::Utf8FromText(*host), *c.host);
    }
  }
}

// SetUp writes no system.reg, and that reads as a missing key, whereas an empty hive stream is
// invalid data.
TEST_F(DriveLinks, APrefixWithoutARegistryHasNoKey) {
  RegistryValue value;
  EXPECT_EQ(registry->QueryLocalMachineValue(u"Software\\Brannoch\\Varnholt", u"InstallDir", 520, &value),
            netup::kErrFileNotFound);
}

// Sets an environment variable for the scope, and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    // The old value is copied before the change, because setenv may invalidate the pointer that
    // getenv returned.
    if (old) saved_ = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    // A variable that was unset before is unset again, not left as an empty string.
    if (saved_) setenv(name_, saved_->c_str(), 1); else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object, as string literals do.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(WinePrefix, FromWINEPREFIXElseHome) {
  ScopedEnv home("HOME", "/home/player");
  {
    ScopedEnv prefix("WINEPREFIX", "/somewhere/prefix");
    EXPECT_EQ(netup::DefaultWinePrefix(), "/somewhere/prefix");
  }
  // An empty WINEPREFIX counts as none, so the folder under HOME is used.
  ScopedEnv empty("WINEPREFIX", "");
  EXPECT_EQ(netup::DefaultWinePrefix(), "/home/player/.wine");
}

// The prefixes that make_reg_prefix.sh made with `wine reg add`.
class RealPrefix : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Without wine the tests are skipped, but with wine present a missing stamp fails them; in
    // both cases the test body does not run.
    if (std::system("command -v wine >/dev/null 2>&1") != 0) GTEST_SKIP() << "wine is not installed";
    prefix = std::string(JUDGE_PREFIX_BASE) + "-" + GetParam();
    ASSERT_TRUE(std::filesystem::exists(prefix + "/judge-stamp")) << "no test prefix at " << prefix;
  }
  std::string prefix;
};

TEST_P(RealPrefix, EveryValueAsTheWin32BuildReadsIt) {
  netup::WinePrefixRegistry registry(prefix);
  // The Win32 build's test runs the same cases, which holds both ports to the same answers.
  judge::CheckRegCases(registry, std::string(GetParam()) == "win64");
}

TEST_P(RealPrefix, TheGamesKeyIsNotThereAndItsDriveMapsIntoThePrefix) {
  netup::WinePrefixRegistry registry(prefix);
  RegistryValue value;
  EXPECT_EQ(registry.QueryLocalMachineValue(u"Software\\Brannoch\\Varnholt", u"InstallDir", 520, &value),
            netup::kErrFileNotFound);
  auto host = registry.HostFolder(u"C:\\Games\\Varnholt");
  ASSERT_TRUE(host);
  EXPECT_EQ(netup::Utf8FromText(*host), std::filesystem::canonical(prefix + "/drive_c").string() + "/Games/Varnholt");
}

// Each name is both the suffix of the prefix's folder and what the "win64" comparison reads.
INSTANTIATE_TEST_SUITE_P(Prefixes, RealPrefix, ::testing::Values("win32", "win64"));

}  // namespace
