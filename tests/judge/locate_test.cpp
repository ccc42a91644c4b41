// The installation locator: the command line's rules, the registry value's
// acceptance rules, and the order and outcome of the two sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "judge_support.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/strings.h"
#include "string_ids.h"
#include "tests/support/memory_files.h"
#include "tests/support/temp_folder.h"
#include "update/inspect.h"
#include "update/locate.h"
#include "update/run.h"

namespace {

using netup::RegistryValue;
using netup::Text;

struct CommandLineCase {
  const char16_t* line;
  std::optional<Text> folder;  // nullopt: no option, the registry is asked
};

TEST(LocatorCommandLine, RulesOfTheWholeLine) {
  const CommandLineCase cases[] = {
      // unquoted and last on the line: the rest of the line
      {u"C:\\Games\\netupdate.exe --loc=C:\\Games\\Varnholt", u"C:\\Games\\Varnholt"},
      // the whole option quoted: up to the closing quote, spaces included
      {u"\"C:\\Games\\netupdate.exe\" \"--loc=C:\\Program Files\\Varnholt\" x", u"C:\\Program Files\\Varnholt"},
      // ... without its closing quote: the rest of the line
      {u"netupdate.exe \"--loc=C:\\Program Files\\Varnholt", u"C:\\Program Files\\Varnholt"},
      // the value quoted: the terminator is a space, the opening quote stays
      {u"netupdate.exe --loc=\"C:\\Program Files\\Varnholt\"", u"\"C:\\Program"},
      // another argument after it
      {u"netupdate.exe --loc=C:\\Games\\Varnholt --server=127.0.0.1", u"C:\\Games\\Varnholt"},
      // empty values, before a space and at the end of the line
      {u"netupdate.exe --loc= --server=127.0.0.1", u""},
      {u"netupdate.exe --loc=", u""},
      {u"netupdate.exe \"--loc=\"", u""},
      // other letter case: not the option
      {u"netupdate.exe --LOC=C:\\Games", std::nullopt},
      {u"netupdate.exe --Loc=C:\\Games", std::nullopt},
      {u"netupdate.exe", std::nullopt},
      // glued to other text
      {u"netupdate.exe /x--loc=C:\\Games", u"C:\\Games"},
      {u"netupdate.exe x\"--loc=C:\\A B\"", u"C:\\A B"},
      // twice: the first counts
      {u"netupdate.exe --loc=C:\\A --loc=C:\\B", u"C:\\A"},
      // inside the program's own path, quoted or not
      {u"C:\\--loc=odd\\netupdate.exe --loc=C:\\Real", u"odd\\netupdate.exe"},
      {u"\"C:\\--loc=odd dir\\netupdate.exe\" --loc=C:\\Real", u"odd"},
      {u"\"--loc=C:\\x\\netupdate.exe\" --loc=C:\\Real", u"C:\\x\\netupdate.exe"},
      // at the very start of the line: a space ends it, even after a quote
      {u"--loc=C:\\Games\\Varnholt rest", u"C:\\Games\\Varnholt"},
      {u"--loc=C:\\a\"b c", u"C:\\a\"b"},
      // tabs are not terminators; a trailing backslash stays
      {u"netupdate.exe --loc=C:\\Var\tholt x", u"C:\\Var\tholt"},
      {u"netupdate.exe --loc=C:\\Games\\Varnholt\\ x", u"C:\\Games\\Varnholt\\"},
      // a quote inside a space-terminated value is text
      {u"netupdate.exe --loc=C:\\a\"b c", u"C:\\a\"b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(netup::Utf8FromText(c.line));
    EXPECT_EQ(netup::FolderFromCommandLine(c.line), c.folder);
  }
}

RegistryValue Value(uint32_t type, std::vector<uint8_t> bytes) { return RegistryValue{type, std::move(bytes)}; }

TEST(LocatorRegistryValue, AcceptanceRules) {
  struct Case {
    const char* name;
    RegistryValue value;
    uint32_t result;
    Text text;
  };
  const Case cases[] = {
      {"REG_SZ", Value(netup::kRegSz, {'C', 0, ':', 0, 0, 0}), netup::kErrSuccess, u"C:"},
      {"REG_EXPAND_SZ, unexpanded", Value(netup::kRegExpandSz, {'%', 0, 'P', 0, '%', 0, 0, 0}), netup::kErrSuccess,
       u"%P%"},
      {"no bytes", Value(netup::kRegSz, {}), netup::kErrSuccess, u""},
      {"only the NUL", Value(netup::kRegSz, {0, 0}), netup::kErrSuccess, u""},
      {"text up to the first NUL", Value(netup::kRegSz, {'A', 0, 0, 0, 'B', 0, 0, 0}), netup::kErrSuccess, u"A"},
      {"odd byte count", Value(netup::kRegSz, {'C', 0, ':', 0, 0}), netup::kErrInvalidData, u"keep"},
      {"no NUL at the end", Value(netup::kRegSz, {'C', 0, ':', 0}), netup::kErrInvalidData, u"keep"},
      {"half a NUL at the end", Value(netup::kRegSz, {'C', 0, 0, ':'}), netup::kErrInvalidData, u"keep"},
      {"REG_DWORD", Value(netup::kRegDword, {7, 0, 0, 0}), netup::kErrInvalidData, u"keep"},
      {"REG_MULTI_SZ", Value(netup::kRegMultiSz, {'C', 0, 0, 0, 0, 0}), netup::kErrInvalidData, u"keep"},
      {"REG_BINARY", Value(netup::kRegBinary, {'C', 0, 0, 0}), netup::kErrInvalidData, u"keep"},
      {"REG_NONE", Value(netup::kRegNone, {}), netup::kErrInvalidData, u"keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Text text = u"keep";
    EXPECT_EQ(netup::StringFromRegistryValue(c.value, &text), c.result);
    EXPECT_EQ(text, c.text);
  }
}

// A registry that answers one query with a given result.
class FakeRegistry final : public netup::IRegistry {
 public:
  FakeRegistry(uint32_t result, RegistryValue value, std::optional<Text> host = std::nullopt)
      : result_(result), value_(std::move(value)), host_(std::move(host)) {}
  uint32_t QueryLocalMachineValue(const Text& key, const Text& name, uint32_t capacity,
                                  RegistryValue* value) override {
    ++queries;
    askedKey = key;
    askedName = name;
    askedCapacity = capacity;
    if (result_ == 0) *value = value_;
    return result_;
  }
  std::optional<Text> HostFolder(const Text& folder) override {
    hostAsked = folder;
    if (host_) return *host_ == u"unmapped" ? std::nullopt : host_;
    return folder;
  }
  uint32_t DriveType(char16_t letter) override {
    drivesAsked += letter;
    return driveType;
  }
  std::optional<Text> MappedNetworkShare(char16_t letter) override {
    if (share.empty()) return std::nullopt;
    return letter == u'N' ? std::optional<Text>(share) : std::nullopt;
  }
  uint32_t driveType = netup::kDriveUnknown;
  Text share;  // what N: is mapped to; empty: nothing
  Text drivesAsked;
  int queries = 0;
  Text askedKey, askedName, hostAsked;
  uint32_t askedCapacity = 0;

 private:
  uint32_t result_;
  RegistryValue value_;
  std::optional<Text> host_;
};

class Locator : public ::testing::Test {
 protected:
  bool Locate(const Text& commandLine, netup::IRegistry* registry) {
    netup::Ports ports;
    ports.notify = &notifier;
    ports.strings = &netup::BuiltInStrings();
    ports.registry = registry;
    ports.files = &files;
    ports.commandLine = commandLine;
    run = std::make_unique<netup::Run>(ports);
    run->state.m_strInstallDir = u"before";
    return netup::RunStep(*run, netup::LocateInstallation);
  }
  judge::RecordingNotifier notifier;
  netup::test::MemoryFileSystem files;  // no folders: none is looked at unless put here
  std::unique_ptr<netup::Run> run;
};

RegistryValue StringValue(const Text& text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) bytes.insert(bytes.end(), {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)});
  bytes.insert(bytes.end(), {0, 0});
  return Value(netup::kRegSz, bytes);
}

// Windows drops the trailing spaces and dots of a folder's name when it
// makes it: a value that names the folder so is the game's folder, where
// the value as given is none.
TEST_F(Locator, TheRegistrysFolderWithoutTheTrailingSpacesAndDotsWindowsDrops) {
  const struct {
    const char* what;
    Text value;
    std::vector<Text> folders;
    Text found;
  } kCases[] = {
      {"a space", u"C:\\Games\\Varnholt ", {u"C:\\Games\\Varnholt"}, u"C:\\Games\\Varnholt"},
      {"dots and spaces", u"C:\\Games\\Varnholt. .", {u"C:\\Games\\Varnholt"}, u"C:\\Games\\Varnholt"},
      {"the value as given is a folder", u"C:\\Games\\Varnholt ", {u"C:\\Games\\Varnholt ", u"C:\\Games\\Varnholt"},
       u"C:\\Games\\Varnholt "},
      {"neither is a folder: as given, for the inspection to say", u"C:\\Games\\Varnholt.", {}, u"C:\\Games\\Varnholt."},
      {"only the last component", u"C:\\Games \\Varnholt", {u"C:\\Games\\Varnholt"}, u"C:\\Games \\Varnholt"},
      {"nothing left of the name", u"C:\\Games\\..", {u"C:\\Games"}, u"C:\\Games\\.."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    files.folders = {c.folders.begin(), c.folders.end()};
    FakeRegistry registry(0, StringValue(c.value));
    EXPECT_TRUE(Locate(u"netupdate.exe", &registry));
    EXPECT_EQ(run->state.m_strInstallDir, c.found);
    EXPECT_TRUE(notifier.errors.empty());
  }
}

// The same on the disk, through the system's file port: Windows finds the
// folder "Varnholt. ." by its attributes, but none of its files.
TEST_F(Locator, TheRegistrysFolderWithoutTheTrailingSpacesAndDotsOnTheDisk) {
  netup::test::TempFolder disk;
  std::filesystem::create_directory(disk.path() / "Varnholt");
  const Text folder = disk.text() + u"/Varnholt";
  FakeRegistry registry(0, StringValue(folder + u". ."));
  netup::Ports ports;
  ports.notify = &notifier;
  ports.strings = &netup::BuiltInStrings();
  ports.registry = &registry;
  ports.files = &netup::SystemFileSystem();
  ports.commandLine = u"netupdate.exe";
  netup::Run located(ports);
  EXPECT_TRUE(netup::RunStep(located, netup::LocateInstallation));
  EXPECT_EQ(located.state.m_strInstallDir, folder);
}

// An elevated process does not see the drive letters its user mapped: the
// message says so, and names the folder by its network path, only where
// the system sees no such drive and the user mapped it to a share.
TEST_F(Locator, AFolderOnAMappedDriveThatThisProcessCannotSeeIsNamedByItsNetworkPath) {
  constexpr uint32_t kRemote = 4, kFixed = 3;
  const struct {
    const char* what;
    Text value;
    uint32_t driveType;
    Text share;
    bool folder;      // the value names a folder here
    Text message;     // the folder by its share; empty: the value is the result
  } kCases[] = {
      {"unseen and mapped", u"N:\\Games\\Varnholt", netup::kDriveNoRootDir, u"\\\\nas\\games",
       false, u"\\\\nas\\games\\Games\\Varnholt"},
      {"a lower-case letter, the share with a backslash", u"n:\\Varnholt", netup::kDriveNoRootDir,
       u"\\\\nas\\games\\", false, u"\\\\nas\\games\\Varnholt"},
      {"the drive's root", u"N:", netup::kDriveNoRootDir, u"\\\\nas\\games", false, u"\\\\nas\\games"},
      {"unseen, but not mapped by the user", u"N:\\Varnholt", netup::kDriveNoRootDir, u"", false, u""},
      {"seen: a network drive without the folder", u"N:\\Varnholt", kRemote, u"\\\\nas\\games", false, u""},
      {"a local drive", u"N:\\Varnholt", kFixed, u"\\\\nas\\games", false, u""},
      {"the folder is there", u"N:\\Varnholt", netup::kDriveNoRootDir, u"\\\\nas\\games", true, u""},
      {"a network path already", u"\\\\nas\\games\\Varnholt", netup::kDriveNoRootDir, u"\\\\nas\\games", false, u""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    notifier.errors.clear();
    notifier.errorArgs.clear();
    files.folders.clear();
    if (c.folder) files.folders.insert(c.value);
    FakeRegistry registry(0, StringValue(c.value));
    registry.driveType = c.driveType;
    registry.share = c.share;
    const bool found = Locate(u"netupdate.exe", &registry);
    EXPECT_EQ(found, c.message.empty());
    if (found) {
      EXPECT_EQ(run->state.m_strInstallDir, c.value);
      EXPECT_TRUE(notifier.errors.empty());
    } else {
      EXPECT_EQ(notifier.errors, (std::vector<unsigned>{IDS_NETWORK_DRIVE}));
      EXPECT_EQ(notifier.errorArgs, (std::vector<Text>{c.message}));
      EXPECT_EQ(run->ctx.end.reported(), netup::RunEnd::kNotFound);
      EXPECT_EQ(run->state.m_strInstallDir, u"before");
      EXPECT_EQ(registry.drivesAsked, u"N");
    }
  }
}

const RegistryValue kGamesValue = Value(netup::kRegSz, {'C', 0, ':', 0, '\\', 0, 'G', 0, 0, 0});

TEST_F(Locator, TheCommandLineWinsAndTheRegistryIsNotAsked) {
  FakeRegistry registry(0, kGamesValue);
  EXPECT_TRUE(Locate(u"netupdate.exe --loc=", &registry));
  EXPECT_EQ(run->state.m_strInstallDir, u"");
  EXPECT_EQ(registry.queries, 0);
  EXPECT_TRUE(notifier.errors.empty());
}

TEST_F(Locator, WithoutTheOptionTheRegistryValueIsRead) {
  FakeRegistry registry(0, kGamesValue);
  EXPECT_TRUE(Locate(u"netupdate.exe --LOC=D:\\x", &registry));
  EXPECT_EQ(run->state.m_strInstallDir, u"C:\\G");
  EXPECT_EQ(registry.askedKey, u"Software\\Brannoch\\Varnholt");
  EXPECT_EQ(registry.askedName, u"InstallDir");
  EXPECT_EQ(registry.askedCapacity, 520u);
  EXPECT_EQ(registry.hostAsked, u"C:\\G");
  EXPECT_TRUE(notifier.errors.empty());
}

TEST_F(Locator, TheHostFolderOfTheValueIsTheResult) {
  FakeRegistry registry(0, kGamesValue, Text(u"/home/u/.wine/drive_c/G"));
  EXPECT_TRUE(Locate(u"netupdate", &registry));
  EXPECT_EQ(run->state.m_strInstallDir, u"/home/u/.wine/drive_c/G");
}

TEST_F(Locator, EveryRegistryFailureReportsNoInstallDirAndAssignsNothing) {
  struct Case {
    const char* name;
    uint32_t result;
    RegistryValue value;
    std::optional<Text> host;
  };
  const Case cases[] = {
      {"no key or no value", netup::kErrFileNotFound, {}, std::nullopt},
      {"longer than the buffer", netup::kErrMoreData, {}, std::nullopt},
      {"access denied", netup::kErrAccessDenied, {}, std::nullopt},
      {"wrong type", 0, Value(netup::kRegDword, {1, 0, 0, 0}), std::nullopt},
      {"not NUL-terminated", 0, Value(netup::kRegSz, {'C', 0}), std::nullopt},
      {"a drive the prefix does not have", 0, kGamesValue, Text(u"unmapped")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notifier.errors.clear();
    FakeRegistry registry(c.result, c.value, c.host);
    EXPECT_FALSE(Locate(u"netupdate.exe", &registry));
    EXPECT_EQ(notifier.errors, (std::vector<unsigned>{IDS_NO_INSTALL_DIR}));
    EXPECT_EQ(run->state.m_strInstallDir, u"before");
  }
}

TEST_F(Locator, WithoutARegistryPortTheLookupFails) {
  EXPECT_FALSE(Locate(u"netupdate.exe", nullptr));
  EXPECT_EQ(notifier.errors, (std::vector<unsigned>{IDS_NO_INSTALL_DIR}));
}

}  // namespace
