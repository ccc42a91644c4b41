// The DirectX step's sequence with a scripted shell and server, over the real
// file port in a temporary game folder (POSIX natively, Win32 under Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/http.h"
#include "platform/notify.h"
#include "platform/probes.h"
#include "platform/shell.h"
#include "one_file_server.h"
#include "temp_game.h"
#include "tests/support/forwarding_files.h"
#include "runtime/directx.h"
#include "string_ids.h"
#include "platform/manifest.h"
#include "update/run.h"

namespace netup {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

using test::Log;
using test::OneFileServer;

// Names paths in the log relative to the game folder, as "@\name".
// Both separators read as "\\", as the file port takes them.
struct Namer {
  Text root;
  static Text Backslashed(Text t) {
    for (char16_t& c : t)
      if (c == u'/') c = u'\\';
    return t;
  }
  std::string operator()(const Text& path) const {
    const Text p = Backslashed(path), r = Backslashed(root);
    if (p.compare(0, r.size(), r) == 0) return "@" + Utf8FromText(p.substr(r.size()));
    return Utf8FromText(p);
  }
};

// The folder's entries come in the file system's order: runs of deletions
// compare as sets.
Log SortDeletions(Log log) {
  for (auto i = log.begin(); i != log.end();) {
    auto j = i;
    while (j != log.end() && j->rfind("delete @\\redist\\", 0) == 0) ++j;
    std::sort(i, j);
    i = j == i ? j + 1 : j;
  }
  return log;
}

// The real file port, with the calls that change something logged.
class LoggingFiles final : public test::ForwardingFiles {
 public:
  LoggingFiles(Log* log, Namer name) {
    using test::FileOp;
    before = [this, log, name](const test::FileCall& c) -> std::optional<uint32_t> {
      switch (c.op) {
        case FileOp::kDelete:
          log->push_back("delete " + name(c.path));
          if (c.path == failDeleteOf) return kErrAccessDenied;
          break;
        case FileOp::kMove:
          log->push_back("move " + name(c.path) + " " + name(c.to));
          if (moveFailures > 0 && moveFailures--) return moveError;
          break;
        case FileOp::kRemoveDirectory:
          log->push_back("rmdir " + name(c.path));
          break;
        case FileOp::kSetCurrentDirectory:
          log->push_back("cd " + name(c.path));
          break;
        default:
          break;
      }
      return std::nullopt;
    };
  }
  int moveFailures = 0;  // the next moves that fail, with moveError
  uint32_t moveError = kErrAlreadyExists;
  Text failDeleteOf;     // a file that will not go
};

// What the archive held, for the scripted extraction.
enum class Archive { kRedist, kRedistWithSubfolder, kNoRedist };

// The shell, scripted: extraction copies a fixed layout into the game folder
// when the archive is there with the downloaded bytes; the signature check
// answers as told for a file that exists.
class ScriptedShell final : public IShell {
 public:
  ScriptedShell(Log* log, Namer name, const fs::path& game) : log_(log), name_(std::move(name)), game_(game) {}

  bool extractOk = true;
  Archive archive = Archive::kRedist;
  SignatureCheck signature = SignatureCheck::kValid;
  bool starts = true;
  std::string expectedArchive;  // the bytes the archive must hold

  bool ExtractZip(const Text& zip, const Text& destination) override {
    log_->push_back("extract " + name_(zip) + " " + name_(destination));
    std::error_code ec;
    if (!fs::exists(game_ / "directx_redist.zip", ec)) return false;
    if (ReadFile(game_ / "directx_redist.zip") != expectedArchive) return false;
    if (!extractOk) return false;
    if (archive != Archive::kNoRedist) {
      WriteFile(game_ / "redist" / "DXSETUP.exe", "MZ setup");
      WriteFile(game_ / "redist" / "dxupdate.cab", "cab");
    }
    if (archive == Archive::kRedistWithSubfolder) WriteFile(game_ / "redist" / "x64" / "inner.cab", "cab");
    return true;
  }
  std::unique_ptr<IWaitBox> ShowWaitBox() override {
    log_->push_back("box");
    return std::make_unique<Box>(log_);
  }
  bool RunAndWait(const Text& verb, const Text& file, const Text& parameters) override {
    auto cwd = SystemFileSystem().GetCurrentDirectory();
    log_->push_back("run " + Utf8FromText(verb) + " " + name_(file) + " " + Utf8FromText(parameters) +
                    " in " + (cwd ? name_(*cwd) : "?"));
    return starts;
  }
  SignatureCheck VerifySignature(const Text& file) override {
    log_->push_back("verify " + name_(file));
    if (!SystemFileSystem().GetAttributes(file)) return SignatureCheck::kMissing;
    return signature;
  }
  SysError LastError() const override { return error; }
  SysError error;  // what the failing calls say

 private:
  struct Box : IWaitBox {
    explicit Box(Log* log) : log(log) {}
    ~Box() override { log->push_back("box gone"); }
    Log* log;
  };
  Log* log_;
  Namer name_;
  fs::path game_;
};

struct LoggingNotifier final : INotifier {
  explicit LoggingNotifier(Log* log) : log(log) {}
  void PostStatus(unsigned id, const char16_t* arg) override {
    log->push_back("status " + std::to_string(id) + (arg ? " " + Utf8FromText(arg) : ""));
  }
  void PostError(unsigned id, const char16_t*) override { log->push_back("error " + std::to_string(id)); }
  void PostProgress(unsigned) override {}  // the transfer's own business
  void PostDone() override { log->push_back("done"); }
  Log* log;
};

// Probes that answer as told, and are logged.
class ScriptedProbes final : public IProbes {
 public:
  explicit ScriptedProbes(Log* log) : log_(log) {}
  bool vista = true;
  bool engineBeforeExtraction = false, engineAfterExtraction = false;
  bool extracted = false;  // set by the fixture's shell wrapper
  bool IsVistaOrLater() override {
    log_->push_back("vista?");
    return vista;
  }
  bool IsXAudio2Available() override {
    log_->push_back("xaudio?");
    return extracted ? engineAfterExtraction : engineBeforeExtraction;
  }
  SysError LastError() const override { return {}; }

 private:
  Log* log_;
};

const Text kArchiveRequest = u"vrn/netup.php?f=DXUP&v=1";
const std::string kArchiveBytes = "PK\3\4 the runtime's archive";

class DirectXStep : public ::testing::Test {
 protected:
  DirectXStep()
      : name_{game_.text()},
        files_(&log_, name_),
        shell_(&log_, name_, game_.path()),
        server_(&log_, kArchiveRequest, kArchiveBytes),
        notifier_(&log_),
        probes_(&log_),
        run_(MakePorts()) {
    run_.m_strInstallDir = game_.text();
    run_.context().progress.MoveTo(0, 5000);
    run_.context().progress.SetTotal(5000 + kDirectXBudget);
    shell_.expectedArchive = kArchiveBytes;
    saved_ = fs::current_path();
  }
  ~DirectXStep() override { fs::current_path(saved_); }

  Ports MakePorts() {
    Ports p;
    p.notify = &notifier_;
    p.files = &files_;
    p.http = &server_;
    p.shell = &shellProxy_;
    p.probes = &probes_;
    p.manifest = &kUnverifiedDownloads;
    p.retry.attempts = 1;  // the step's sequence is under test, not the transfer's attempts
    for (uint32_t& ms : p.held.waitMs) ms = 0;
    return p;
  }

  bool Install() {
    log_.clear();
    return run_.InstallDirectX();
  }

  // Tells the run when extraction has happened, so that the probes can
  // answer as a thread in the shell's apartment would.
  class ShellProxy final : public IShell {
   public:
    explicit ShellProxy(DirectXStep* t) : t_(t) {}
    bool ExtractZip(const Text& a, const Text& d) override {
      t_->probes_.extracted = t_->shell_.ExtractZip(a, d);
      return t_->probes_.extracted;
    }
    std::unique_ptr<IWaitBox> ShowWaitBox() override { return t_->shell_.ShowWaitBox(); }
    bool RunAndWait(const Text& v, const Text& f, const Text& p) override { return t_->shell_.RunAndWait(v, f, p); }
    SignatureCheck VerifySignature(const Text& f) override { return t_->shell_.VerifySignature(f); }
    SysError LastError() const override { return t_->shell_.LastError(); }

   private:
    DirectXStep* t_;
  };

  TempFolder game_;
  Namer name_;
  Log log_;
  LoggingFiles files_;
  ScriptedShell shell_;
  ShellProxy shellProxy_{this};
  OneFileServer server_;
  LoggingNotifier notifier_;
  ScriptedProbes probes_;
  UpdateRun run_;
  fs::path saved_;
};

const std::string kStatus = "status " + std::to_string(IDS_DOWNLOADING) + " DirectX update";
const std::string kRefusal = "error " + std::to_string(IDS_DX_NOT_VERIFIED);
const std::string kGet = "GET vrn/netup.php?f=DXUP&v=1";
const Log kDownloadAndExtract = {kStatus, kGet, "delete @\\directx_redist.zip",
                                 "move @\\tempfile.dat @\\directx_redist.zip",
                                 "extract @\\directx_redist.zip @", "delete @\\directx_redist.zip"};

Log Then(Log head, const Log& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

struct StepCase {
  const char* name;
  void (*script)(DirectXStep*, ScriptedShell&, OneFileServer&, LoggingFiles&, ScriptedProbes&);
  Log expected;  // no probe questions: the inspection decided on the step
  bool result;
  bool redistRemains;
  std::vector<std::string> said = {};  // lines of the log, what the step goes past or stops at included
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

const Log kSetupRuns = {"verify @\\redist\\DXSETUP.exe", "box", "cd @\\redist",
                        "run open @\\redist\\DXSETUP.exe /silent in @\\redist"};
const Log kRemoveRedist = {"delete @\\redist\\DXSETUP.exe", "delete @\\redist\\dxupdate.cab", "rmdir @\\redist"};

Log Refused() {
  return Then({"verify @\\redist\\DXSETUP.exe"},
              Then(kRemoveRedist, {kRefusal}));
}

std::vector<StepCase> StepCases() {
  auto none = [](DirectXStep*, ScriptedShell&, OneFileServer&, LoggingFiles&, ScriptedProbes&) {};
  return {
      {"SetupRunsAndFolderIsRemoved", none, Then(kDownloadAndExtract, Then(kSetupRuns, Then({"cd ?", "box gone"}, kRemoveRedist))), true, false},
      // The step says why it ends the run, as the file steps do.
      {"DownloadFails",
       [](DirectXStep*, ScriptedShell&, OneFileServer& s, LoggingFiles&, ScriptedProbes&) { s.up = false; },
       {kStatus, kGet, "error " + std::to_string(IDS_UPDATE_FAILED)}, false, false},
      // The download goes with the archive that could not be made of it.
      {"MoveFailsAndTheDownloadGoes",
       [](DirectXStep*, ScriptedShell&, OneFileServer&, LoggingFiles& f, ScriptedProbes&) { f.moveFailures = 99; },
       {kStatus, kGet, "delete @\\directx_redist.zip", "move @\\tempfile.dat @\\directx_redist.zip",
        "delete @\\tempfile.dat"},
       false, false, {"Cannot move tempfile.dat: file exists (183)."}},
      {"MoveHeldForAMomentGoesOn",
       [](DirectXStep*, ScriptedShell&, OneFileServer&, LoggingFiles& f, ScriptedProbes&) {
         f.moveFailures = 2;
         f.moveError = kErrSharingViolation;
       },
       Then({kStatus, kGet, "delete @\\directx_redist.zip", "move @\\tempfile.dat @\\directx_redist.zip",
             "move @\\tempfile.dat @\\directx_redist.zip"},
            Then(std::vector<std::string>(kDownloadAndExtract.begin() + 3, kDownloadAndExtract.end()),
                 Then(kSetupRuns, Then({"cd ?", "box gone"}, kRemoveRedist)))),
       true, false, {"Cannot move tempfile.dat: sharing violation (32); it may be held for a moment"}},
      {"ExtractionFails",
       [](DirectXStep*, ScriptedShell& sh, OneFileServer&, LoggingFiles&, ScriptedProbes&) {
         sh.extractOk = false;
         sh.error = {kErrNotSupported, "Shell.NameSpace(archive)"};
       },
       kDownloadAndExtract, false, false,
       {"Cannot extract directx_redist.zip: Shell.NameSpace(archive): not supported (50)."}},
      {"SetupCannotBeStarted",
       [](DirectXStep*, ScriptedShell& sh, OneFileServer&, LoggingFiles&, ScriptedProbes&) {
         sh.starts = false;
         sh.error = {kErrFileNotFound, "ShellExecuteExW"};
       },
       Then(kDownloadAndExtract, Then(kSetupRuns, Then({"cd ?", "box gone"}, kRemoveRedist))), true, false,
       {"Cannot start DXSETUP.exe: ShellExecuteExW: file not found (2)."}},
      {"RedistHoldsASubfolderThatStays",
       [](DirectXStep*, ScriptedShell& sh, OneFileServer&, LoggingFiles&, ScriptedProbes&) {
         sh.archive = Archive::kRedistWithSubfolder;
       },
       Then(kDownloadAndExtract,
            Then(kSetupRuns, {"cd ?", "box gone", "delete @\\redist\\DXSETUP.exe", "delete @\\redist\\dxupdate.cab",
                              "delete @\\redist\\x64", "rmdir @\\redist"})),
       true, true, {"Cannot delete x64: access denied (5).", "Cannot remove redist: folder not empty (145)."}},
      // The probes are not asked again, whatever they would say now.
      {"EngineThereByNowStillRunsTheSetup",
       [](DirectXStep*, ScriptedShell&, OneFileServer&, LoggingFiles&, ScriptedProbes& r) { r.engineAfterExtraction = true; },
       Then(kDownloadAndExtract, Then(kSetupRuns, Then({"cd ?", "box gone"}, kRemoveRedist))), true, false},
      // The safe forms: nothing but the publisher's own setup program runs.
      {"NoRedistFolderRunsNothing",
       [](DirectXStep*, ScriptedShell& sh, OneFileServer&, LoggingFiles&, ScriptedProbes&) { sh.archive = Archive::kNoRedist; },
       Then(kDownloadAndExtract, {"verify @\\redist\\DXSETUP.exe", kRefusal}),
       false, false},
      {"UnsignedOrChangedSetupIsRefused",
       [](DirectXStep*, ScriptedShell& sh, OneFileServer&, LoggingFiles&, ScriptedProbes&) {
         sh.signature = SignatureCheck::kInvalid;
         sh.error = {0x800B0100u, "WinVerifyTrust"};
       },
       Then(kDownloadAndExtract, Refused()), false, false,
       {"DXSETUP.exe not run: it is unsigned, changed since signing, or not trusted: WinVerifyTrust: not signed "
        "(0x800B0100)."}},
      {"SetupOfAnotherSignerIsRefused",
       [](DirectXStep*, ScriptedShell& sh, OneFileServer&, LoggingFiles&, ScriptedProbes&) {
         sh.signature = SignatureCheck::kOtherSigner;
       },
       Then(kDownloadAndExtract, Refused()), false, false},
  };
}

class DirectXStepCases : public DirectXStep, public ::testing::WithParamInterface<StepCase> {};

TEST_P(DirectXStepCases, CallsInOrderAndLeavesNoArchive) {
  const StepCase& c = GetParam();
  c.script(this, shell_, server_, files_, probes_);
  const fs::path before = fs::current_path();

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Install(), c.result);
  const std::string said = ::testing::internal::GetCapturedStdout();
  for (const std::string& line : c.said) EXPECT_NE(said.find(line), std::string::npos) << line << "\nin\n" << said;

  // "cd ?" stands for the restore of whatever the directory was.
  Log expected = c.expected;
  for (std::string& line : expected)
    if (line == "cd ?") line = "cd " + name_(TextFromUtf8(before.u8string()));
  EXPECT_EQ(SortDeletions(log_), SortDeletions(expected));
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_FALSE(fs::exists(game_ / "directx_redist.zip"));
  EXPECT_FALSE(fs::exists(game_ / "tempfile.dat"));
  EXPECT_EQ(fs::exists(game_ / "redist"), c.redistRemains);
  EXPECT_GE(run_.progress().position(), 5000u);  // the transfer moves it on to the mark
  EXPECT_EQ(run_.progress().stepEnd(), 5000u + kDirectXBudget);
}

INSTANTIATE_TEST_SUITE_P(Rows, DirectXStepCases, ::testing::ValuesIn(StepCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectXStep, DownloadFailureLeavesTheTransferFileAlone) {
  server_.up = false;
  WriteFile(game_ / "tempfile.dat", "earlier");
  EXPECT_FALSE(Install());
  EXPECT_TRUE(fs::exists(game_ / "tempfile.dat"));
  EXPECT_FALSE(fs::exists(game_ / "directx_redist.zip"));
}

TEST_F(DirectXStep, LeftoverArchiveGivesWayToTheDownload) {
  WriteFile(game_ / "directx_redist.zip", "an archive of an earlier run");
  // The scripted extraction refuses an archive without the downloaded bytes.
  EXPECT_TRUE(Install());
  EXPECT_FALSE(fs::exists(game_ / "directx_redist.zip"));
  EXPECT_FALSE(fs::exists(game_ / "tempfile.dat"));
}

// Whatever stands at the archive's name when the download cannot be moved
// there (a leftover that would not go, a file someone planted) is not the
// download: it is never extracted into the game folder.
TEST_F(DirectXStep, AnArchiveThatWouldNotGoIsNeverExtracted) {
  WriteFile(game_ / "directx_redist.zip", kArchiveBytes);
  files_.failDeleteOf = game_.text() + u"\\directx_redist.zip";
  EXPECT_FALSE(Install());
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "extract @\\directx_redist.zip @"), 0) << "extracted";
  EXPECT_FALSE(fs::exists(game_ / "tempfile.dat"));
  EXPECT_FALSE(fs::exists(game_ / "redist"));
}

// RemoveFolder, on the real file port.
class RemoveFolderTest : public ::testing::Test {
 protected:
  TempFolder dir_;
  IFileSystem& files_ = SystemFileSystem();
  Text Path(const char* name) { return dir_.text() + u"\\" + TextFromUtf8(name); }
};

TEST_F(RemoveFolderTest, DeletesFilesOneLevelDeepAndKeepsSubfolders) {
  WriteFile(dir_ / "redist" / "a.cab", "a");
  WriteFile(dir_ / "redist" / "DXSETUP.exe", "b");
  WriteFile(dir_ / "redist" / "sub" / "c.cab", "c");
  EXPECT_TRUE(RemoveFolder(files_, Path("redist")));
  EXPECT_FALSE(fs::exists(dir_ / "redist" / "a.cab"));
  EXPECT_FALSE(fs::exists(dir_ / "redist" / "DXSETUP.exe"));
  EXPECT_TRUE(fs::exists(dir_ / "redist" / "sub" / "c.cab"));

  fs::remove_all(dir_ / "redist" / "sub");
  WriteFile(dir_ / "redist" / "d.cab", "d");
  EXPECT_TRUE(RemoveFolder(files_, Path("redist")));
  EXPECT_FALSE(fs::exists(dir_ / "redist"));
}

TEST_F(RemoveFolderTest, RefusesAFileAndDeletesNothing) {
  WriteFile(dir_ / "redist", "a file by that name");
  EXPECT_FALSE(RemoveFolder(files_, Path("redist")));
  EXPECT_EQ(ReadFile(dir_ / "redist"), "a file by that name");
}

TEST_F(RemoveFolderTest, NothingThereIsDone) {
  EXPECT_TRUE(RemoveFolder(files_, Path("redist")));
  EXPECT_TRUE(RemoveFolder(files_, Path("no\\such\\redist")));
}

}  // namespace
}  // namespace netup
