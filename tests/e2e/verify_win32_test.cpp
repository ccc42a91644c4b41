// netupdate.exe /verify and /repair under Wine, unattended: the exit code,
// the table of what each game file is, the message, what the folder holds
// afterwards and what the server was asked for. A check changes nothing and
// asks nothing; a repair asks only for what it brings back.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fault_proxy.h"
#include "file_holder.h"
#include "game_folder.h"
#include "program_path.h"
#include "subprocess.h"
#include "support_log.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = netup::test::fs;
using netup::test::BuildPath;
using netup::test::LanePath;
using netup::test::Folder;
using netup::test::ReadAll;
using netup::test::ReadFolder;
using netup::test::RequestsSince;
using netup::test::WriteAll;

const std::string kRepaired = "The game files were repaired, and each is now the new version.";
const std::string kRequest = "/vrn/netup.php?";

std::wstring Server(int port = netup::test::ServerPort()) { return L"--server=127.0.0.1:" + std::to_wstring(port); }

// The game files that a type's check goes through, in the table's order.
std::vector<std::string> FilesOf(int type) {
  std::vector<std::string> files;
  if (type == 0) files.push_back("music.rsc");
  if (type <= 1) files.insert(files.end(), {"vrn.rsc", "voices.rsc"});
  files.insert(files.end(), {"uninstall.exe", "config.exe", "vrnwin.exe"});
  return files;
}

// The table lines: each file of the type is `word`, but those in `others`.
std::vector<std::string> Table(int type, const std::string& word,
                               const std::map<std::string, std::string>& others = {}) {
  std::vector<std::string> table;
  for (const std::string& name : FilesOf(type)) {
    const auto other = others.find(name);
    table.push_back(name + ": " + (other == others.end() ? word : other->second));
  }
  return table;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += (text.empty() ? "" : "\n") + l;
  return text;
}

bool AllNew(const std::vector<std::string>& table) {
  for (const std::string& l : table)
    if (l.find(": new version") == std::string::npos) return false;
  return true;
}

// The message a check ends with.
std::string Checked(const std::vector<std::string>& table) {
  if (AllNew(table)) return "The game files were checked, and each is\nthe new version:\n\n" + Joined(table);
  return "The game files were checked, and some are not\nthe new version:\n\n" + Joined(table) +
         "\n\nRun this update program with /repair to bring back\nthe new version of each of them.";
}

// The message a repair ends with when the release has no whole copy of some.
std::string NotRepaired(const std::vector<std::string>& list) {
  return "These game files could not be repaired, as this release\nof the update has no whole copy of them:\n\n" +
         Joined(list) +
         "\n\nEvery other game file is the new version. Please re-install\nthe game, or ask for a release of the update "
         "that can repair them.";
}

void FlipByte(const fs::path& file, size_t at) {
  std::string bytes = ReadAll(file);
  bytes.at(at) ^= 0x01;
  WriteAll(file, bytes);
}

std::vector<std::string> Requests(std::initializer_list<const char*> queries) {
  std::vector<std::string> r;
  for (const char* q : queries) r.push_back(kRequest + q);
  return r;
}

class VerifyRepair : public ::testing::Test {
 protected:
  // `mode` ("/verify", "/repair" or "" for the update) on the game folder,
  // unattended; the exit code.
  long Run(const std::wstring& mode, const wchar_t* exe = L"netupdate.exe", const std::wstring& server = Server()) {
    return netup::test::RunToTheEnd(netup::test::ProgramPath(exe), Options(mode, server));
  }
  std::wstring Options(const std::wstring& mode, const std::wstring& server) const {
    return L"/silent /log=" + log_.wstring() + L" " + mode + L" --loc=" + game_.wstring() + L" " + server;
  }

  // The last run's log lines, without their timestamps.
  std::vector<std::string> Lines() const { return netup::test::LogLines(log_); }
  bool Logged(const std::string& line) const {
    for (const std::string& l : Lines())
      if (l == line) return true;
    return false;
  }
  // The log's table: its "NAME: WORD" lines, in order.
  std::vector<std::string> TableLogged() const {
    static const std::vector<std::string> kWords = {": new version", ": old version", ": differs", ": missing",
                                                    ": cannot be read"};
    std::vector<std::string> table;
    for (const std::string& l : Lines())
      for (const std::string& name : FilesOf(0))
        for (const std::string& word : kWords)
          if (l == name + word) table.push_back(l);
    return table;
  }
  // What the last run ended with: its message (the log has its line breaks
  // as spaces) and its exit code, on the log's last two lines.
  void ExpectEnd(const std::string& message, long code) const {
    std::string oneLine = "Message: " + message;
    for (char& c : oneLine)
      if (c == '\n') c = ' ';
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], oneLine);
    EXPECT_EQ(lines.back(), "Exit code " + std::to_string(code));
  }
  // A check of the folder: its exit code, table and message, and that it
  // changed nothing and asked nothing of the server.
  void ExpectChecked(const std::vector<std::string>& table) {
    const Folder before = ReadFolder(game_);
    const size_t serverLog = netup::test::ServerLog().size();
    const long code = AllNew(table) ? 0 : 10;
    EXPECT_EQ(Run(L"/verify"), code);
    EXPECT_EQ(TableLogged(), table);
    ExpectEnd(Checked(table), code);
    EXPECT_TRUE(ReadFolder(game_) == before) << "a check changed the folder";
    EXPECT_EQ(RequestsSince(serverLog), std::vector<std::string>{});
  }
  // A repair that brings everything back: its table, its requests, and the
  // folder it leaves, byte for byte with nothing left over.
  void ExpectRepaired(const std::vector<std::string>& table, const std::vector<std::string>& requests,
                      const Folder& expected) {
    const size_t serverLog = netup::test::ServerLog().size();
    EXPECT_EQ(Run(L"/repair"), 0);
    EXPECT_EQ(TableLogged(), table);
    ExpectEnd(kRepaired, 0);
    EXPECT_EQ(RequestsSince(serverLog), requests);
    EXPECT_TRUE(ReadFolder(game_) == expected) << "not the new version, or something left over";
    for (const std::string& line : table) {
      if (line.find(": new version") == std::string::npos) {
        EXPECT_TRUE(Logged("Repaired " + line.substr(0, line.find(':')))) << line;
      }
    }
  }

  fs::path log_ = LanePath("verify-win32.log");
  fs::path game_ = LanePath("game-verify-win32");
};

// What the update left is the new version to the check, and a repair of it
// has nothing to do: it asks the server nothing. Type 0 has music.rsc once
// updated, and so is checked as type 1.
TEST_F(VerifyRepair, TheUpdatesResultIsTheNewVersionAndARepairAsksNothing) {
  const struct {
    int type;
    int checkedAs;
  } kCases[] = {{0, 1}, {3, 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    netup::test::MakeInstallation(c.type, game_);
    const Folder updated = netup::test::Updated(c.type, game_);
    ASSERT_EQ(Run(L""), 0);
    ASSERT_TRUE(ReadFolder(game_) == updated);
    const std::vector<std::string> table = Table(c.checkedAs, "new version");
    ExpectChecked(table);
    ExpectRepaired(table, {}, updated);
  }
}

// An old installation is old to the check in every file, and its repair is
// the update: the same requests, the same folder.
TEST_F(VerifyRepair, AnOldVersionIsOldInEveryFileAndItsRepairIsTheUpdate) {
  for (int type = 0; type <= 3; ++type) {
    SCOPED_TRACE("type " + std::to_string(type));
    netup::test::MakeInstallation(type, game_);
    const Folder updated = netup::test::Updated(type, game_);
    const std::vector<std::string> table = Table(type, "old version");
    ExpectChecked(table);
    ExpectRepaired(table, netup::test::ExpectedRequests(type), updated);
  }
}

// The game running (its program held without sharing) stops a check and a
// repair before any file is read or anything asked, as it stops the update.
TEST_F(VerifyRepair, TheGameRunningStopsACheckAndARepairBeforeAnything) {
  for (const wchar_t* mode : {L"/verify", L"/repair"}) {
    SCOPED_TRACE(std::string(mode, mode + wcslen(mode)));
    netup::test::MakeInstallation(0, game_);
    const Folder before = ReadFolder(game_);
    const size_t serverLog = netup::test::ServerLog().size();
    {
      netup::test::FileHolder game(game_ / "vrnwin.exe", 0);
      ASSERT_TRUE(game.WaitForHolds(1));
      EXPECT_EQ(Run(mode), 1);
    }
    EXPECT_TRUE(Logged("vrnwin.exe is in use (sharing violation (32)): the game seems to be running."));
    EXPECT_EQ(TableLogged(), std::vector<std::string>{});
    ExpectEnd("Varnholt seems to be running: its program vrnwin.exe is in use.\n"
              "Nothing was downloaded or changed.\n\n"
              "Please close the game and run this update program again.",
              1);
    EXPECT_EQ(RequestsSince(serverLog), std::vector<std::string>{});
    EXPECT_TRUE(ReadFolder(game_) == before);
  }
}

// Another program holding voices.rsc as the check starts, as a batch file
// starts it ("--loc=%~dp0", whose backslash stands before the quote): a
// hold of a moment is waited out (with the waits of a real run) and the
// file judged; one held for good is "cannot be read", and the repair
// leaves it as it is and asks nothing for it.
TEST_F(VerifyRepair, AFileHeldAsTheCheckStartsIsWaitedForAndOneHeldForGoodIsLeft) {
  netup::test::MakeUpdatedInstallation(1, game_);
  const Folder updated = ReadFolder(game_);
  auto batchLine = [&](const wchar_t* mode) {
    return L"\"--loc=" + game_.wstring() + L"\\\" /silent " + mode + L" /log=" + log_.wstring() + L" " + Server();
  };
  const std::wstring exe = netup::test::ProgramPath(L"netupdate.exe");
  {
    SCOPED_TRACE("held for a moment");
    wchar_t shortened[32] = {};
    ::GetEnvironmentVariableW(L"NETUP_TEST_WAITS_MS", shortened, 32);
    ::SetEnvironmentVariableW(L"NETUP_TEST_WAITS_MS", nullptr);
    // Let go once the check has waited for it, however late the check
    // comes to it on a loaded machine.
    auto waited = [&] {
      for (const std::string& l : Lines()) {
        if (l.rfind("Cannot read voices.rsc: sharing violation (32);", 0) == 0) return true;
      }
      return false;
    };
    auto scanner = std::make_unique<netup::test::FileHolder>(game_ / "voices.rsc", 0);
    ASSERT_TRUE(scanner->WaitForHolds(1));
    fs::remove(log_);
    netup::test::ChildProcess check(exe, batchLine(L"/verify"), /*windowless=*/true);
    for (int i = 0; i < 1500 && !waited() && check.Running(); ++i) ::Sleep(20);
    scanner.reset();
    const long code = check.Wait();
    ::SetEnvironmentVariableW(L"NETUP_TEST_WAITS_MS", shortened[0] ? shortened : nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(TableLogged(), Table(1, "new version"));
    EXPECT_TRUE(waited()) << "no wait in the log";
  }
  for (const wchar_t* mode : {L"/verify", L"/repair"}) {
    SCOPED_TRACE(std::string("held for good, ") + (mode[1] == L'v' ? "verify" : "repair"));
    const size_t serverLog = netup::test::ServerLog().size();
    {
      netup::test::FileHolder holder(game_ / "voices.rsc", 0);
      ASSERT_TRUE(holder.WaitForHolds(1));
      EXPECT_EQ(netup::test::RunToTheEnd(exe, batchLine(mode)), 10);
    }
    EXPECT_EQ(TableLogged(), Table(1, "new version", {{"voices.rsc", "cannot be read"}}));
    EXPECT_EQ(RequestsSince(serverLog), std::vector<std::string>{});
    EXPECT_TRUE(ReadFolder(game_) == updated);
  }
  EXPECT_TRUE(Logged("Not repaired voices.rsc: it cannot be read"));
}

// The patch replaces only the entries it changes: an entry that it keeps,
// changed by the player before the update, leaves a result that is not the
// new version. The update says so and ends with code 9; the check calls the
// file different, and the repair brings its whole new copy.
TEST_F(VerifyRepair, APatchedResultThatIsNotTheNewVersionIsSaidCheckedAndRepaired) {
  netup::test::MakeInstallation(0, game_);
  const Folder updated = netup::test::Updated(0, game_);
  FlipByte(game_ / "vrn.rsc", 0);  // in "terrain physics 1.0", the first entry, which the patch keeps
  EXPECT_EQ(Run(L""), 9);
  EXPECT_TRUE(Logged("vrn.rsc is not the new version after the update; /repair brings it back"));
  ExpectEnd("Update is complete!", 9);
  Folder expected = updated;
  expected["vrn.rsc"] = ReadAll(game_ / "vrn.rsc");
  EXPECT_NE(expected["vrn.rsc"], updated.at("vrn.rsc"));
  EXPECT_TRUE(ReadFolder(game_) == expected) << "every other file updated";

  const std::vector<std::string> table = Table(1, "new version", {{"vrn.rsc", "differs"}});
  ExpectChecked(table);
  ExpectRepaired(table, Requests({"a=vrn", "f=WHOLEPHYSICS&v=1"}), updated);
}

// A file of the new version spoilt afterwards: the check names it, and the
// repair asks for that file alone, whole where it is neither version, by
// the update's own step where it is the old one.
TEST_F(VerifyRepair, ASpoiltFileOfTheNewVersionIsNamedAndBroughtBackAlone) {
  const struct {
    const char* name;
    int type;
    void (*spoil)(const fs::path& dir);
    const char* file;
    const char* word;
    const char* request;
  } kCases[] = {
      {"one byte flipped", 1, [](const fs::path& d) { FlipByte(d / "vrn.rsc", 70); }, "vrn.rsc", "differs",
       "f=WHOLEPHYSICS&v=1"},
      {"cut short", 1,
       [](const fs::path& d) {
         const std::string bytes = ReadAll(d / "voices.rsc");
         WriteAll(d / "voices.rsc", bytes.substr(0, bytes.size() - 1));
       },
       "voices.rsc", "differs", "f=WHOLEBLAHNESS&v=1"},
      {"a byte added", 2, [](const fs::path& d) { WriteAll(d / "uninstall.exe", ReadAll(d / "uninstall.exe") + 'x'); },
       "uninstall.exe", "differs", "f=BAILED&v=1"},
      {"gone", 1, [](const fs::path& d) { fs::remove(d / "vrnwin.exe"); }, "vrnwin.exe", "missing", "f=SUNDRIEDR&v=1"},
      {"the other variant's", 3,
       [](const fs::path& d) { WriteAll(d / "config.exe", ReadAll(BuildPath("e2e/demo/expected-R/config.exe"))); },
       "config.exe", "differs", "f=CHOOSYT&v=1"},
      {"the old one back", 1,
       [](const fs::path& d) { WriteAll(d / "vrn.rsc", ReadAll(BuildPath("e2e/demo/base/vrn.rsc"))); }, "vrn.rsc",
       "old version", "f=PHYSICS&v=1"},
      {"the old one back", 3,
       [](const fs::path& d) { WriteAll(d / "vrnwin.exe", ReadAll(BuildPath("e2e/demo/base/vrnwin.exe"))); }, "vrnwin.exe",
       "old version", "f=SUNDRIEDT&v=1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.name + ", type " + std::to_string(c.type));
    netup::test::MakeUpdatedInstallation(c.type, game_);
    const Folder expected = ReadFolder(game_);
    c.spoil(game_);
    const std::vector<std::string> table = Table(c.type, "new version", {{c.file, c.word}});
    ExpectChecked(table);
    ExpectRepaired(table, Requests({"a=vrn", c.request}), expected);
  }
}

// Without vrnwin.exe the update refuses (the version test has nothing to
// read) and points at the repair; the check calls it missing, and the
// repair brings it back with the rest of the update. The hint holds for
// the folder's own type: type 3's executable is another file.
TEST_F(VerifyRepair, AMissingGameExecutableIsRefusedByTheUpdateAndBroughtBackByTheRepair) {
  for (int type : {0, 3}) {
    SCOPED_TRACE("type " + std::to_string(type));
    netup::test::MakeInstallation(type, game_);
    const Folder updated = netup::test::Updated(type, game_);
    fs::remove(game_ / "vrnwin.exe");
    const Folder before = ReadFolder(game_);
    const size_t serverLog = netup::test::ServerLog().size();
    EXPECT_EQ(Run(L""), 5);
    EXPECT_TRUE(Logged("Refused: the folder holds no vrnwin.exe; /repair can bring it back"));
    ExpectEnd(
        "Unable to determine where the game is installed on your system.\n"
        "Please contact us at " NETUP_SUPPORT_EMAIL " for assistance.",
        5);
    EXPECT_TRUE(RequestsSince(serverLog).empty());
    EXPECT_TRUE(ReadFolder(game_) == before);

    const std::vector<std::string> table = Table(type, "old version", {{"vrnwin.exe", "missing"}});
    ExpectChecked(table);
    ExpectRepaired(table, netup::test::ExpectedRequests(type), updated);
  }
}

// voices.rsc that is no resource file at all: its patch cannot be applied,
// the update stops there (exit 1) with the files before it updated and the
// log pointing at the repair, which brings it back whole and finishes the
// rest.
TEST_F(VerifyRepair, AVoicesFileThatCannotBePatchedIsBroughtBackWhole) {
  netup::test::MakeInstallation(0, game_);
  const Folder updated = netup::test::Updated(0, game_);
  WriteAll(game_ / "voices.rsc", std::string(91, '\x5a'));  // the old file's size, so that it is hashed
  Folder expected = ReadFolder(game_);
  for (const char* name : {"music.rsc", "vrn.rsc"}) expected[name] = updated.at(name);

  EXPECT_EQ(Run(L""), 1);
  const std::string start = "Cannot apply the update of voices.rsc: ";
  const std::string end = "; /repair can bring it back.";
  bool said = false;
  for (const std::string& l : Lines())
    said = said || (l.rfind(start, 0) == 0 && l.size() > start.size() + end.size() &&
                    l.compare(l.size() - end.size(), end.size(), end) == 0);
  EXPECT_TRUE(said) << "no line \"" << start << "...; /repair can bring it back.\"";
  ExpectEnd(
      "The update of voices.rsc could not be applied, so the file was left as it was.\n"
      "It may be in use, or damaged.\n\n"
      "Please close the game and run this update program again.\n"
      "If this message comes again, please re-install the game.",
      1);
  EXPECT_TRUE(ReadFolder(game_) == expected) << "music.rsc and vrn.rsc updated, the rest as it was, no voices.tmp";

  ExpectRepaired(Table(1, "old version", {{"vrn.rsc", "new version"}, {"voices.rsc", "differs"}}),
                 Requests({"a=vrn", "f=WHOLEBLAHNESS&v=1", "f=BAILED&v=1", "f=CHOOSYR&v=1", "f=SUNDRIEDR&v=1"}),
                 updated);
}

// A release published without whole copies of the resource files: the
// repair brings back what it can, leaves the rest as it found it, names
// those, and ends with code 10.
TEST_F(VerifyRepair, WithoutWholeCopiesTheRestIsRepairedAndTheOthersAreNamed) {
  netup::test::MakeInstallation(0, game_);
  const Folder updated = netup::test::Updated(0, game_);
  FlipByte(game_ / "vrn.rsc", 0);
  fs::remove(game_ / "voices.rsc");
  Folder expected = updated;
  expected["vrn.rsc"] = ReadAll(game_ / "vrn.rsc");
  expected.erase("voices.rsc");

  const size_t serverLog = netup::test::ServerLog().size();
  EXPECT_EQ(Run(L"/repair", L"netupdate-bare.exe"), 10);
  const std::vector<std::string> unrepaired = {"vrn.rsc: differs", "voices.rsc: missing"};
  EXPECT_EQ(TableLogged(), Table(0, "old version", {{"vrn.rsc", "differs"}, {"voices.rsc", "missing"}}));
  for (const char* name : {"vrn.rsc", "voices.rsc"})
    EXPECT_TRUE(Logged(std::string("Not repaired ") + name + ": this release has no whole copy of it")) << name;
  for (const char* name : {"music.rsc", "uninstall.exe", "config.exe", "vrnwin.exe"})
    EXPECT_TRUE(Logged(std::string("Repaired ") + name)) << name;
  ExpectEnd(NotRepaired(unrepaired), 10);
  EXPECT_EQ(RequestsSince(serverLog),
            Requests({"a=vrn", "f=MARBLE&v=1", "f=BAILED&v=1", "f=CHOOSYR&v=1", "f=SUNDRIEDR&v=1"}));
  EXPECT_TRUE(ReadFolder(game_) == expected) << "the others the new version, these two as they were";
}

// The update's refusals point at the repair only where this release can
// make it: with no whole copy of a file, the hint is not given.
TEST_F(VerifyRepair, TheUpdateHintsAtTheRepairOnlyWhereTheReleaseCanMakeIt) {
  const struct {
    const char* name;
    const wchar_t* exe;
    const char* missing;  // the file taken away, or null
    bool garbledVoices;
    long code;
    std::string line;  // the log line's start
    bool hint;
  } kCases[] = {
      {"no voices.rsc", L"netupdate.exe", "voices.rsc", false, 5, "Refused: a minimum install (no voices.rsc)", true},
      {"no voices.rsc, bare", L"netupdate-bare.exe", "voices.rsc", false, 5,
       "Refused: a minimum install (no voices.rsc)", false},
      {"no vrnwin.exe, bare", L"netupdate-bare.exe", "vrnwin.exe", false, 5, "Refused: the folder holds no vrnwin.exe",
       true},
      {"voices.rsc garbled, bare", L"netupdate-bare.exe", nullptr, true, 1,
       "Cannot apply the update of voices.rsc: ", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    netup::test::MakeInstallation(0, game_);
    if (c.missing) fs::remove(game_ / c.missing);
    if (c.garbledVoices) WriteAll(game_ / "voices.rsc", std::string(91, '\x5a'));
    EXPECT_EQ(Run(L"", c.exe), c.code);
    std::string said;
    for (const std::string& l : Lines())
      if (l.rfind(c.line, 0) == 0) said = l;
    ASSERT_FALSE(said.empty()) << "no line starting \"" << c.line << "\"";
    EXPECT_EQ(said.find("/repair") != std::string::npos, c.hint) << said;
    if (c.hint) {
      EXPECT_EQ(said, c.line + "; /repair can bring it back");
    }
  }
}

// A repair killed in the middle of a download leaves every game file as it
// was (the part aside), a check then changes nothing, not even the part,
// and the next repair finishes, asking only for the rest of the file.
TEST_F(VerifyRepair, ARepairKilledMidDownloadIsFinishedByTheNext) {
  const struct {
    const char* name;
    bool newVersion;  // else the old version
    void (*spoil)(const fs::path& dir);
    const char* held;  // the file request held half-way
    const char* served;
    std::vector<std::string> table;
  } kCases[] = {
      {"in the music file's update", false, [](const fs::path& d) { FlipByte(d / "vrn.rsc", 0); }, "MARBLE",
       "music/music.rsc", Table(0, "old version", {{"vrn.rsc", "differs"}})},
      {"in a whole file", true,
       [](const fs::path& d) {
         // Shorter: of another size than the new version's, it comes whole.
         const std::string bytes = ReadAll(d / "vrn.rsc");
         WriteAll(d / "vrn.rsc", bytes.substr(0, bytes.size() - 1));
         fs::remove(d / "vrnwin.exe");
       },
       "WHOLEPHYSICS", "whole/vrn.rsc", Table(1, "new version", {{"vrn.rsc", "differs"}, {"vrnwin.exe", "missing"}})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.newVersion)
      netup::test::MakeUpdatedInstallation(0, game_);
    else
      netup::test::MakeInstallation(0, game_);
    const Folder expected = netup::test::Updated(0, game_);
    c.spoil(game_);
    const Folder before = ReadFolder(game_);
    const std::string held = kRequest + "f=" + c.held + "&v=1";
    const uint64_t size = ReadAll(BuildPath(std::string("e2e/demo/content/") + c.served)).size();
    const std::wstring proxy = Server(netup::test::ProxyPort());

    netup::test::ProxyControl("/__proxy/reset?drops=0&hold=0.5&holdtarget=" + std::string(c.held));
    const size_t serverLog = netup::test::ServerLog().size();
    {
      netup::test::ChildProcess p(netup::test::ProgramPath(L"netupdate.exe"), Options(L"/repair", proxy));
      ASSERT_TRUE(p.started());
      // Half the file passed on, and written by the updater.
      auto half = [&] {
        return netup::test::ProxyBodyBytes()[held] >= size / 2 && netup::test::FileHolds(game_ / "tempfile.dat", size / 2);
      };
      netup::test::WaitUntil([&] { return half() || !p.Running(); }, 20000);
      ASSERT_TRUE(half()) << "the download did not reach its middle";
      p.Kill();
    }
    // The server logs the held request once the proxy lets it go: not in
    // the middle of the check below, which must ask nothing.
    EXPECT_TRUE(netup::test::WaitUntil([&] {
      const std::vector<std::string> asked = RequestsSince(serverLog);
      return std::find(asked.begin(), asked.end(), held) != asked.end();
    })) << held;
    Folder after = ReadFolder(game_);
    EXPECT_EQ(after.count("tempfile.dat"), 1u);
    after.erase("tempfile.dat");
    after.erase("tempfile.rec");
    EXPECT_TRUE(after == before) << "a game file changed by the killed run";

    ExpectChecked(c.table);  // the part kept too
    netup::test::ProxyDrops(0, 1);
    EXPECT_EQ(Run(L"/repair", L"netupdate.exe", proxy), 0);
    EXPECT_EQ(TableLogged(), c.table);
    ExpectEnd(kRepaired, 0);
    EXPECT_TRUE(ReadFolder(game_) == expected) << "not the new version, or the part left over";
    EXPECT_LE(netup::test::ProxyBodyBytes()[held], size * 52 / 100) << "of " << size << " bytes: only the rest";
  }
}

// The demo's vrn.rsc is two mebibyte blocks and a short third: a byte
// flipped in one of them is healed from that block alone, fetched with a
// Range request on the file's own request, and the rest stays as it was;
// with every block damaged, the blocks are the whole file, in one request.
TEST_F(VerifyRepair, AFlippedByteIsHealedFromItsBlockAlone) {
  constexpr size_t kBlock = 1 << 20, kSize = 2 * kBlock + 124;
  const struct {
    const char* name;
    std::vector<size_t> flips;
    const char* differ;
    const char* healed;
  } kCases[] = {
      {"in the second block", {kBlock + kBlock / 2}, "vrn.rsc: 1 of its 3 blocks differ",
       "Healed vrn.rsc: 1 of 3 blocks fetched, 1048576 bytes received"},
      {"in the last, short block", {kSize - 1}, "vrn.rsc: 1 of its 3 blocks differ",
       "Healed vrn.rsc: 1 of 3 blocks fetched, 124 bytes received"},
      {"in every block", {70, kBlock + 70, kSize - 1}, "vrn.rsc: 3 of its 3 blocks differ",
       "Healed vrn.rsc: 3 of 3 blocks fetched, 2097276 bytes received"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    netup::test::MakeUpdatedInstallation(1, game_);
    const Folder expected = ReadFolder(game_);
    ASSERT_EQ(fs::file_size(game_ / "vrn.rsc"), kSize) << "the demo's vrn.rsc is not what this test was written for";
    for (size_t at : c.flips) FlipByte(game_ / "vrn.rsc", at);
    const std::vector<std::string> table = Table(1, "new version", {{"vrn.rsc", "differs"}});
    ExpectRepaired(table, Requests({"a=vrn", "f=WHOLEPHYSICS&v=1"}), expected);
    EXPECT_TRUE(Logged(c.differ));
    EXPECT_TRUE(Logged(c.healed));
  }
}

// A repair killed in the middle of a heal leaves the file as it was and
// the copy beside it; a check then changes nothing, and the next repair
// heals the file from the same block and leaves no copy behind.
TEST_F(VerifyRepair, ARepairKilledMidHealIsFinishedByTheNext) {
  constexpr size_t kBlock = 1 << 20;
  netup::test::MakeUpdatedInstallation(1, game_);
  const Folder expected = ReadFolder(game_);
  FlipByte(game_ / "vrn.rsc", kBlock + 70);
  const Folder before = ReadFolder(game_);
  const std::string held = kRequest + "f=WHOLEPHYSICS&v=1";
  const std::wstring proxy = Server(netup::test::ProxyPort());
  const std::vector<std::string> table = Table(1, "new version", {{"vrn.rsc", "differs"}});

  // Held half-way through the second block's range.
  const double half = (kBlock + kBlock / 2.0) / static_cast<double>(fs::file_size(game_ / "vrn.rsc"));
  netup::test::ProxyControl("/__proxy/reset?drops=0&hold=" + std::to_string(half) + "&holdtarget=WHOLEPHYSICS");
  {
    netup::test::ChildProcess p(netup::test::ProgramPath(L"netupdate.exe"), Options(L"/repair", proxy));
    ASSERT_TRUE(p.started());
    auto halfWay = [&] {
      return netup::test::ProxyBodyBytes()[held] >= kBlock / 2 &&
             netup::test::FileHolds(game_ / "tempfile.heal", kBlock + kBlock / 2);
    };
    netup::test::WaitUntil([&] { return halfWay() || !p.Running(); }, 20000);
    ASSERT_TRUE(halfWay()) << "the heal did not reach the middle of its block";
    p.Kill();
  }
  Folder after = ReadFolder(game_);
  EXPECT_EQ(after.erase("tempfile.heal"), 1u);
  EXPECT_TRUE(after == before) << "a game file changed by the killed run";
  ExpectChecked(table);

  netup::test::ProxyControl("/__proxy/reset?drops=0");
  EXPECT_EQ(Run(L"/repair", L"netupdate.exe", proxy), 0);
  EXPECT_EQ(TableLogged(), table);
  ExpectEnd(kRepaired, 0);
  EXPECT_TRUE(Logged("Healed vrn.rsc: 1 of 3 blocks fetched, 1048576 bytes received"));
  EXPECT_TRUE(ReadFolder(game_) == expected) << "not the new version, or the copy left over";
}

}  // namespace

