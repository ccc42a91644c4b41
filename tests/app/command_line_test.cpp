// The command line as batch files, shortcuts, schedulers and the command
// prompt hand it over, read once for the game folder and the options: they
// must agree on where every argument ends.
#include <gtest/gtest.h>

#include <optional>

#include "app/options.h"
#include "update/locate.h"

namespace netup {
namespace {

// Each line goes through two readers: FolderFromCommandLine and ParseCommandLine must give the
// same folder, and what ArgumentsOf splits off must give the options. If a folder ended too early,
// its tail would be read as options; if it ended too late, it would swallow real ones.
TEST(CommandLine, TheFolderAndTheOptionsAgreeWhereEachArgumentEnds) {
  // In the first row the real line holds "--loc=C:\Games\Varnholt\" with its quotes: the backslash
  // must stay in the folder and the quote must still close it, or /silent and /verify would be
  // lost.
  const struct {
    const char* shape;
    Text line;
    // nullopt where the line has no --loc at all.
    std::optional<Text> folder;
    bool silent;
    // kUpdate where neither /verify nor /repair stands outside the folder.
    RunAction action;
    Text log;
    Text host;  // empty: the build's
  } kCases[] = {
      {"a batch file's \"--loc=%~dp0\": the backslash before the quote is the folder's",
       u"\"C:\\Games\\Varnholt\\netupdate.exe\" \"--loc=C:\\Games\\Varnholt\\\" /silent /verify /log=C:\\Temp\\v.log",
       u"C:\\Games\\Varnholt\\", true, RunAction::kVerify, u"C:\\Temp\\v.log", u""},
      {"--loc=\"%~dp0\": the value keeps its quote, as the locator always took it",
       u"netupdate.exe --loc=\"C:\\Games\\Varnholt\\\" /repair", u"\"C:\\Games\\Varnholt\\\"", false,
       RunAction::kRepair, u"", u""},
      {"a shortcut: the quoted program path, a folder with spaces, a quoted log",
       u"\"C:\\Program Files (x86)\\Varnholt\\netupdate.exe\" \"--loc=C:\\Program Files (x86)\\Varnholt\" "
       u"/silent /log=\"C:\\Users\\Ann\\My Logs\\n.log\"",
       u"C:\\Program Files (x86)\\Varnholt", true, RunAction::kUpdate, u"C:\\Users\\Ann\\My Logs\\n.log", u""},
      {"a quoted log option whose folder ends in a backslash",
       u"netupdate.exe \"/log=C:\\Logs\\\" /silent", std::nullopt, true, RunAction::kUpdate, u"C:\\Logs\\", u""},
      {"a scheduled task: nothing quoted, spaces doubled, a trailing one",
       u"C:\\Games\\Varnholt\\netupdate.exe  /silent   --server=10.0.0.2:8080  --loc=C:\\Games\\Varnholt ",
       u"C:\\Games\\Varnholt", true, RunAction::kUpdate, u"", u"10.0.0.2"},
      {"the options before the folder", u"netupdate.exe /silent /repair \"--loc=D:\\Spiele\\Varnholt\"",
       u"D:\\Spiele\\Varnholt", true, RunAction::kRepair, u"", u""},
      {"options inside the quoted folder are the folder's name",
       u"netupdate.exe \"--loc=C:\\Games\\x /silent --server=evil\" /verify", u"C:\\Games\\x /silent --server=evil",
       false, RunAction::kVerify, u"", u""},
      {"an option glued to the folder's closing quote",
       u"netupdate.exe \"--loc=C:\\Games\\Varnholt\\\"/silent", u"C:\\Games\\Varnholt\\", true, RunAction::kUpdate,
       u"", u""},
      {"a folder without its closing quote takes the rest of the line",
       u"netupdate.exe \"--loc=C:\\Games\\Varnholt /silent", u"C:\\Games\\Varnholt /silent", false,
       RunAction::kUpdate, u"", u""},
      {"Explorer: the program alone", u"\"C:\\Users\\Ann\\Downloads\\netupdate.exe\" ", std::nullopt, false,
       RunAction::kUpdate, u"", u""},
      {"the Linux build's line, an argument with a space quoted",
       u"/usr/bin/netupdate \"--loc=/home/ann/My Games/Varnholt\" --silent \"--log=/tmp/a b.log\"",
       u"/home/ann/My Games/Varnholt", true, RunAction::kUpdate, u"/tmp/a b.log", u""},
  };
  for (const auto& c : kCases) {
    // Names the row in a failure, as all rows share the checks below.
    SCOPED_TRACE(c.shape);
    EXPECT_EQ(FolderFromCommandLine(c.line), c.folder);
    // Both readers are held to the row's value rather than to each other, so that two equal wrong
    // answers fail as well.
    EXPECT_EQ(ParseCommandLine(c.line).folder, c.folder);
    const std::vector<Text> args = ArgumentsOf(c.line);
    const RunMode mode = RunModeFromArguments(args);
    EXPECT_EQ(mode.silent, c.silent);
    EXPECT_EQ(mode.action, c.action);
    EXPECT_EQ(mode.logPath, c.log);
    // The build's host is looked up here, so the rows hold for any configured server. In the row
    // with --server=evil inside the quoted folder, this shows that a folder's name cannot redirect
    // the download.
    EXPECT_EQ(ServerFromArguments(args).host, c.host.empty() ? TextFromUtf8(NETUP_SERVER_HOST) : c.host);
  }
}

}  // namespace
}  // namespace netup
