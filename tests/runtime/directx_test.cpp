// The DirectX step's sequence with a scripted shell and server, over the real
// file port (POSIX natively, Win32 under Wine): in a temporary folder that
// stands for the runtime's own, which the step makes, and beside a game
// folder that it leaves alone.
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

#include "forwarding_files.h"
#include "game/manifest.h"
#include "one_file_server.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/probes.h"
#include "platform/shell.h"
#include "string_ids.h"
#include "temp_game.h"
#include "update/directx.h"
#include "update/notify.h"
#include "update/run.h"

namespace netup {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;
using test::FileCall;
using test::FileOp;
using test::ForwardingFiles;

using test::Log;
using test::OneFileServer;

// Names paths in the log relative to the game folder, as "@\name", and to
// the runtime's folder, as "$\name". Both separators read as "\\", as the
// file port takes them.
struct Namer {
  Text root;
  Text runtime;
  static Text Backslashed(Text t) {
    for (char16_t& c : t)
      if (c == u'/') c = u'\\';
    return t;
  }
  std::string operator()(const Text& path) const {
    const Text p = Backslashed(path);
    for (const auto& [folder, mark] : {std::pair{Backslashed(runtime), "$"}, std::pair{Backslashed(root), "@"}}) {
      if (!folder.empty() && p.compare(0, folder.size(), folder) == 0) return mark + Utf8FromText(p.substr(folder.size()));
    }
    return Utf8FromText(p);
  }
};

// A path of the file port's as the test's own file calls take it.
fs::path FsPath(Text t) {
  for (char16_t& c : t)
    if (c == u'\\') c = u'/';
  return fs::path(t);
}

// The folder's entries come in the file system's order: runs of deletions,
// and of files let go, compare as sets.
Log SortRuns(Log log) {
  for (const char* prefix : {"delete $\\redist\\", "release $\\redist\\"}) {
    for (auto i = log.begin(); i != log.end();) {
      auto j = i;
      while (j != log.end() && j->rfind(prefix, 0) == 0) ++j;
      std::sort(i, j);
      i = j == i ? j + 1 : j;
    }
  }
  return log;
}

// The real file port, with the calls that change, hold or list something
// logged. Its private folder stands in a temporary folder of the test's.
class LoggingFiles final : public IFileSystem {
 public:
  LoggingFiles(Log* log, Namer* name, Text privateParent)
      : log_(log), name_(name), privateParent_(std::move(privateParent)) {}
  int moveFailures = 0;  // the next moves that fail, with moveError
  uint32_t moveError = kErrAlreadyExists;
  Text failDeleteOf;     // a file that will not go
  Text linkAt;           // reported as a link (a junction), whatever stands there
  Text refuseHoldOf;     // a file that cannot be held: a link
  bool noPrivateFolder = false;
  std::string rewriteAfterMove;  // what the moved file holds once moved, when not empty

  std::unique_ptr<IFile> OpenRead(const Text& p) override { return real_.OpenRead(p); }
  std::unique_ptr<IFile> OpenOwnRead(const Text& p) override { return real_.OpenOwnRead(p); }
  std::unique_ptr<IFile> OpenOwnReadShared(const Text& p) override {
    log_->push_back("hold " + (*name_)(p));
    if (p == refuseHoldOf) {
      error_ = kErrBadFileType;
      return nullptr;
    }
    std::unique_ptr<IFile> f = real_.OpenOwnReadShared(p);
    error_ = 0;
    return f ? std::make_unique<Held>(std::move(f), log_, "release " + (*name_)(p)) : nullptr;
  }
  std::unique_ptr<IFile> CreateWrite(const Text& p) override { return real_.CreateWrite(p); }
  std::unique_ptr<IFile> OpenAppend(const Text& p) override { return real_.OpenAppend(p); }
  std::optional<uint32_t> GetAttributes(const Text& p) override {
    if (!linkAt.empty() && p == linkAt) return kAttrDirectory | kAttrReparsePoint;
    return real_.GetAttributes(p);
  }
  bool DeleteFile(const Text& p) override {
    log_->push_back("delete " + (*name_)(p));
    if (p == failDeleteOf) return Fail(kErrAccessDenied);
    return Real(real_.DeleteFile(p));
  }
  bool MoveFile(const Text& from, const Text& to) override {
    log_->push_back("move " + (*name_)(from) + " " + (*name_)(to));
    if (moveFailures > 0 && moveFailures--) return Fail(moveError);
    const bool moved = Real(real_.MoveFile(from, to));
    if (moved && !rewriteAfterMove.empty()) test::WriteFile(FsPath(to), rewriteAfterMove);
    return moved;
  }
  bool ReplaceFile(const Text& from, const Text& to) override { return real_.ReplaceFile(from, to); }
  bool ListFolder(const Text& f, std::vector<Text>* names) override {
    log_->push_back("list " + (*name_)(f));
    return Real(real_.ListFolder(f, names));
  }
  bool CreateDirectory(const Text& p) override { return real_.CreateDirectory(p); }
  std::optional<Text> CreatePrivateFolder() override {
    if (noPrivateFolder) {
      log_->push_back("make refused");
      Fail(kErrAccessDenied);
      return std::nullopt;
    }
    name_->runtime = JoinPath(privateParent_, u"netupdate-1");
    log_->push_back("make " + (*name_)(name_->runtime));
    if (!Real(real_.CreateDirectory(name_->runtime))) return std::nullopt;
    return name_->runtime;
  }
  bool RemoveDirectory(const Text& p) override {
    log_->push_back("rmdir " + (*name_)(p));
    return Real(real_.RemoveDirectory(p));
  }
  std::optional<Text> GetCurrentDirectory() override { return real_.GetCurrentDirectory(); }
  bool SetCurrentDirectory(const Text& p) override {
    log_->push_back("cd " + (*name_)(p));
    return real_.SetCurrentDirectory(p);
  }
  SysError LastError() const override { return error_ ? error_ : real_.LastError(); }

 private:
  // A held file, whose letting go is logged.
  class Held final : public IFile {
   public:
    Held(std::unique_ptr<IFile> f, Log* log, std::string line) : f_(std::move(f)), log_(log), line_(std::move(line)) {}
    ~Held() override { log_->push_back(line_); }
    bool Read(void* b, uint32_t n, uint32_t* d) override { return f_->Read(b, n, d); }
    bool Write(const void* b, uint32_t n, uint32_t* d) override { return f_->Write(b, n, d); }
    bool Seek(int32_t d, SeekFrom f) override { return f_->Seek(d, f); }
    bool GetSize(uint64_t* s) override { return f_->GetSize(s); }
    bool Flush() override { return f_->Flush(); }
    SysError LastError() const override { return f_->LastError(); }

   private:
    std::unique_ptr<IFile> f_;
    Log* log_;
    std::string line_;
  };

  bool Fail(uint32_t code) {
    error_ = code;
    return false;
  }
  bool Real(bool ok) {
    error_ = 0;
    return ok;
  }
  IFileSystem& real_ = SystemFileSystem();
  uint32_t error_ = 0;
  Log* log_;
  Namer* name_;
  Text privateParent_;
};

// What the archive held, for the scripted extraction.
enum class Archive { kRedist, kRedistWithSubfolder, kNoRedist };

// The shell, scripted: extraction copies a fixed layout into the
// destination when the archive is there with the downloaded bytes; the
// signature check answers as told for a file that exists.
class ScriptedShell final : public IShell {
 public:
  ScriptedShell(Log* log, Namer* name) : log_(log), name_(name) {}

  bool extractOk = true;
  Archive archive = Archive::kRedist;
  SignatureCheck signature = SignatureCheck::kValid;
  bool starts = true;
  std::string expectedArchive;  // the bytes the archive must hold

  bool ExtractZip(const Text& zip, const Text& destination) override {
    log_->push_back("extract " + (*name_)(zip) + " " + (*name_)(destination));
    std::error_code ec;
    if (!fs::exists(FsPath(zip), ec)) return false;
    if (ReadFile(FsPath(zip)) != expectedArchive) return false;
    if (!extractOk) return false;
    const fs::path redist = FsPath(destination) / "redist";
    if (archive != Archive::kNoRedist) {
      WriteFile(redist / "DXSETUP.exe", "MZ setup");
      WriteFile(redist / "dsetup.dll", "MZ its DLL");
      WriteFile(redist / "dxupdate.cab", "cab");
    }
    if (archive == Archive::kRedistWithSubfolder) WriteFile(redist / "x64" / "inner.cab", "cab");
    return true;
  }
  std::unique_ptr<IWaitBox> ShowWaitBox() override {
    log_->push_back("box");
    return std::make_unique<Box>(log_);
  }
  bool RunAndWait(const Text& verb, const Text& file, const Text& parameters) override {
    auto cwd = SystemFileSystem().GetCurrentDirectory();
    log_->push_back("run " + Utf8FromText(verb) + " " + (*name_)(file) + " " + Utf8FromText(parameters) +
                    " in " + (cwd ? (*name_)(*cwd) : "?"));
    return starts;
  }
  SignatureCheck VerifySignature(const Text& file) override {
    log_->push_back("verify " + (*name_)(file));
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
  Namer* name_;
};

struct LoggingNotifier final : INotifier {
  explicit LoggingNotifier(Log* log) : log(log) {}
  void PostStatus(unsigned id, const char16_t* arg) override {
    log->push_back("status " + std::to_string(id) + (arg ? " " + Utf8FromText(arg) : ""));
  }
  void PostProgress(unsigned) override {}  // the transfer's own business
  void PostEnd(RunEnd end, unsigned id, const char16_t*) override {
    log->push_back(end == RunEnd::kCompleted || end == RunEnd::kCompletedWithDifferences ? "done" : "error " + std::to_string(id));
  }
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
 public:
  // Where the step's folder is made, and where it goes.
  Text Runtime() const { return JoinPath(system_.text(), u"netupdate-1"); }

  // The archive's size and digest, checked as a release's manifest has them.
  void CheckAgainstAManifest() {
    entry_ = ManifestEntry{kArchiveRequest.c_str(), kArchiveBytes.size(), {}};
    std::unique_ptr<ISha256> hash = MakeSha256();
    hash->Update(kArchiveBytes.data(), kArchiveBytes.size());
    ASSERT_TRUE(hash->Finish(&entry_.sha256));
    manifest_ = ContentManifest{&entry_, 1, false};
    run_.ctx.ports.manifest = &manifest_;
    run_.ctx.ports.hashes = &SystemHasher();
  }

 protected:
  DirectXStep()
      : name_{game_.text(), {}},
        files_(&log_, &name_, system_.text()),
        shell_(&log_, &name_),
        server_(&log_, kArchiveRequest, kArchiveBytes),
        notifier_(&log_),
        probes_(&log_),
        run_(MakePorts()) {
    run_.state.m_strInstallDir = game_.text();
    run_.ctx.progress.MoveTo(0, 5000);
    run_.ctx.progress.SetTotal(5000 + kDirectXBudget);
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
    return RunStep(run_, InstallDirectX);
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
  TempFolder system_;  // stands for the system's folder where the step's own is made
  Namer name_;
  Log log_;
  LoggingFiles files_;
  ScriptedShell shell_;
  ShellProxy shellProxy_{this};
  OneFileServer server_;
  LoggingNotifier notifier_;
  ScriptedProbes probes_;
  ManifestEntry entry_{};
  ContentManifest manifest_{};
  netup::Run run_;
  fs::path saved_;
};

const std::string kStatus = "status " + std::to_string(IDS_DOWNLOADING) + " DirectX update";
const std::string kRefusal = "error " + std::to_string(IDS_DX_NOT_VERIFIED);
const std::string kGet = "GET vrn/netup.php?f=DXUP&v=1";
const Log kDownload = {kStatus, "make $", kGet};
const std::string kMove = "move $\\tempfile.dat $\\directx_redist.zip";
// Held from its check until it has been extracted.
const Log kExtract = {"hold $\\directx_redist.zip", "extract $\\directx_redist.zip $", "release $\\directx_redist.zip",
                      "delete $\\directx_redist.zip"};
const Log kHoldSetup = {"list $\\redist", "hold $\\redist\\DXSETUP.exe", "hold $\\redist\\dsetup.dll"};
const Log kSetupRuns = {"verify $\\redist\\DXSETUP.exe", "box", "cd $\\redist",
                        "run open $\\redist\\DXSETUP.exe /silent in $\\redist", "cd ?", "box gone"};
const Log kLetGo = {"release $\\redist\\DXSETUP.exe", "release $\\redist\\dsetup.dll"};
const Log kRemoveRuntime = {"list $", "rmdir $"};
const Log kRemoveAll = {"list $\\redist",         "delete $\\redist\\DXSETUP.exe", "delete $\\redist\\dsetup.dll",
                        "delete $\\redist\\dxupdate.cab", "rmdir $\\redist",            "list $",
                        "rmdir $"};

Log Then(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct StepCase {
  const char* name;
  void (*script)(DirectXStep*, ScriptedShell&, OneFileServer&, LoggingFiles&, ScriptedProbes&);
  Log expected;  // no probe questions: the inspection decided on the step
  bool result;
  bool runtimeRemains;
  std::vector<std::string> said = {};  // lines of the log, what the step goes past or stops at included
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

const Log kRuns = Then({kDownload, {kMove}, kExtract, kHoldSetup, kSetupRuns, kLetGo, kRemoveAll});

Log Refused() { return Then({kDownload, {kMove}, kExtract, kHoldSetup, {"verify $\\redist\\DXSETUP.exe"}, kLetGo,
                            kRemoveAll, {kRefusal}}); }

std::vector<StepCase> StepCases() {
  auto none = [](DirectXStep*, ScriptedShell&, OneFileServer&, LoggingFiles&, ScriptedProbes&) {};
  return {
      {"SetupRunsAndFolderIsRemoved", none, kRuns, true, false},
      // The step says why it ends the run, as the file steps do.
      {"DownloadFails",
       [](DirectXStep*, ScriptedShell&, OneFileServer& s, LoggingFiles&, ScriptedProbes&) { s.up = false; },
       Then({kDownload, kRemoveRuntime, {"error " + std::to_string(IDS_UPDATE_FAILED)}}), false, false},
      // The download goes with the folder.
      {"MoveFailsAndTheDownloadGoes",
       [](DirectXStep*, ScriptedShell&, OneFileServer&, LoggingFiles& f, ScriptedProbes&) { f.moveFailures = 99; },
       Then({kDownload, {kMove, "list $", "delete $\\tempfile.dat", "rmdir $"}}), false, false,
       {"Cannot move tempfile.dat: file exists (183)."}},
      {"MoveHeldForAMomentGoesOn",
       [](DirectXStep*, ScriptedShell&, OneFileServer&, LoggingFiles& f, ScriptedProbes&) {
         f.moveFailures = 2;
         f.moveError = kErrSharingViolation;
       },
       Then({kDownload, {kMove, kMove}, Log(kRuns.begin() + 3, kRuns.end())}),
       true, false, {"Cannot move tempfile.dat: sharing violation (32); it may be held for a moment"}},
      {"ExtractionFails",
       [](DirectXStep*, ScriptedShell& sh, OneFileServer&, LoggingFiles&, ScriptedProbes&) {
         sh.extractOk = false;
         sh.error = {kErrNotSupported, "Shell.NameSpace(archive)"};
       },
       Then({kDownload, {kMove}, kExtract, kRemoveRuntime}), false, false,
       {"Cannot extract directx_redist.zip: Shell.NameSpace(archive): not supported (50)."}},
      // What is extracted is what was downloaded and checked.
      {"ArchiveChangedAfterItsCheckIsNotExtracted",
       [](DirectXStep* t, ScriptedShell&, OneFileServer&, LoggingFiles& f, ScriptedProbes&) {
         t->CheckAgainstAManifest();
         f.rewriteAfterMove = "PK\3\4 another archive";
       },
       Then({kDownload, {kMove, "hold $\\directx_redist.zip", "release $\\directx_redist.zip", "list $",
                        "delete $\\directx_redist.zip", "rmdir $", "error " + std::to_string(IDS_DOWNLOAD_DAMAGED)}}),
       false, false, {"directx_redist.zip is no longer the file that was downloaded: not extracted."}},
      {"SetupCannotBeStarted",
       [](DirectXStep*, ScriptedShell& sh, OneFileServer&, LoggingFiles&, ScriptedProbes&) {
         sh.starts = false;
         sh.error = {kErrFileNotFound, "ShellExecuteExW"};
       },
       kRuns, true, false, {"Cannot start DXSETUP.exe: ShellExecuteExW: file not found (2)."}},
      {"RedistHoldsASubfolderThatStays",
       [](DirectXStep*, ScriptedShell& sh, OneFileServer&, LoggingFiles&, ScriptedProbes&) {
         sh.archive = Archive::kRedistWithSubfolder;
       },
       Then({kDownload, {kMove}, kExtract, kHoldSetup, kSetupRuns, kLetGo,
            {"list $\\redist", "delete $\\redist\\DXSETUP.exe", "delete $\\redist\\dsetup.dll",
             "delete $\\redist\\dxupdate.cab", "delete $\\redist\\x64", "rmdir $\\redist", "list $", "delete $\\redist",
             "rmdir $"}}),
       true, true,
       {"Cannot delete x64: access denied (5).", "Cannot remove redist: folder not empty (145).",
        "Cannot remove netupdate-1: folder not empty (145)."}},
      // The probes are not asked again, whatever they would say now.
      {"EngineThereByNowStillRunsTheSetup",
       [](DirectXStep*, ScriptedShell&, OneFileServer&, LoggingFiles&, ScriptedProbes& r) { r.engineAfterExtraction = true; },
       kRuns, true, false},
      // The safe forms: nothing but the publisher's own setup program runs.
      {"NoRedistFolderRunsNothing",
       [](DirectXStep*, ScriptedShell& sh, OneFileServer&, LoggingFiles&, ScriptedProbes&) { sh.archive = Archive::kNoRedist; },
       Then({kDownload, {kMove}, kExtract, {"list $\\redist"}, kRemoveRuntime, {kRefusal}}), false, false,
       {"DXSETUP.exe not run: it is missing."}},
      {"UnsignedOrChangedSetupIsRefused",
       [](DirectXStep*, ScriptedShell& sh, OneFileServer&, LoggingFiles&, ScriptedProbes&) {
         sh.signature = SignatureCheck::kInvalid;
         sh.error = {0x800B0100u, "WinVerifyTrust"};
       },
       Refused(), false, false,
       {"DXSETUP.exe not run: it is unsigned, changed since signing, or not trusted: WinVerifyTrust: not signed "
        "(0x800B0100)."}},
      {"SetupOfAnotherSignerIsRefused",
       [](DirectXStep*, ScriptedShell& sh, OneFileServer&, LoggingFiles&, ScriptedProbes&) {
         sh.signature = SignatureCheck::kOtherSigner;
       },
       Refused(), false, false},
      // A DLL beside the setup program that cannot be kept from changing
      // (here a link) lets nothing run.
      {"ASetupDllThatCannotBeHeldRunsNothing",
       [](DirectXStep* t, ScriptedShell&, OneFileServer&, LoggingFiles& f, ScriptedProbes&) {
         f.refuseHoldOf = JoinPath(JoinPath(t->Runtime(), u"redist"), u"dsetup.dll");
       },
       Then({kDownload, {kMove}, kExtract, kHoldSetup, {"release $\\redist\\DXSETUP.exe"}, kRemoveAll, {kRefusal}}),
       false, false, {"DXSETUP.exe not run: dsetup.dll cannot be held as it is checked: "}},
      // No folder of its own, no step: the game folder is no place for it.
      {"NoFolderOfItsOwnNothingIsAsked",
       [](DirectXStep*, ScriptedShell&, OneFileServer&, LoggingFiles& f, ScriptedProbes&) { f.noPrivateFolder = true; },
       {kStatus, "make refused"}, false, false,
       {"Cannot make a folder for the DirectX runtime: access denied (5)."}},
      // A link at the step's folder, or at the folder that the archive
      // makes: nothing is written, entered, listed or removed through it.
      {"ALinkAtItsFolderIsNotFollowed",
       [](DirectXStep* t, ScriptedShell&, OneFileServer&, LoggingFiles& f, ScriptedProbes&) { f.linkAt = t->Runtime(); },
       {kStatus, "make $"}, false, true,
       {"Not downloading into netupdate-1: it is a link (a junction or a symbolic link), which is never followed.",
        "Not clearing netupdate-1: it is a link"}},
      {"ALinkAtRedistIsNotFollowed",
       [](DirectXStep* t, ScriptedShell&, OneFileServer&, LoggingFiles& f, ScriptedProbes&) {
         f.linkAt = JoinPath(t->Runtime(), u"redist");
       },
       Then({kDownload, {kMove}, kExtract, {"list $", "delete $\\redist", "rmdir $", kRefusal}}), false, true,
       {"Not entering redist: it is a link", "Not clearing redist: it is a link"}},
  };
}

class DirectXStepCases : public DirectXStep, public ::testing::WithParamInterface<StepCase> {};

TEST_P(DirectXStepCases, CallsInOrderInAFolderOfItsOwn) {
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
  EXPECT_EQ(SortRuns(log_), SortRuns(expected));
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_TRUE(fs::is_empty(game_.path())) << "the game folder got something";
  EXPECT_EQ(fs::exists(FsPath(Runtime())), c.runtimeRemains);
  EXPECT_GE(run_.ctx.progress.position(), 5000u);  // the transfer moves it on to the mark
  EXPECT_EQ(run_.ctx.progress.stepEnd(), 5000u + kDirectXBudget);
}

INSTANTIATE_TEST_SUITE_P(Rows, DirectXStepCases, ::testing::ValuesIn(StepCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// What stands in the game folder, from an earlier version's run or planted
// by someone (an archive of the runtime's bytes, a setup program), is
// neither extracted, run nor removed: the step never looks there.
TEST_F(DirectXStep, WhatStandsInTheGameFolderIsLeftAlone) {
  for (bool serverUp : {true, false}) {
    SCOPED_TRACE(serverUp ? "the step runs" : "its download fails");
    server_.up = serverUp;
    WriteFile(game_ / "tempfile.dat", "an earlier step's part");
    WriteFile(game_ / "directx_redist.zip", kArchiveBytes);
    WriteFile(game_ / "redist" / "DXSETUP.exe", "planted");
    EXPECT_EQ(Install(), serverUp);
    for (const std::string& line : log_) EXPECT_EQ(line.find('@'), std::string::npos) << line;
    EXPECT_EQ(ReadFile(game_ / "tempfile.dat"), "an earlier step's part");
    EXPECT_EQ(ReadFile(game_ / "directx_redist.zip"), kArchiveBytes);
    EXPECT_EQ(ReadFile(game_ / "redist" / "DXSETUP.exe"), "planted");
    EXPECT_FALSE(fs::exists(FsPath(Runtime())));
  }
}

// RemoveFolder, on the real file port.
class RemoveFolderTest : public ::testing::Test {
 protected:
  TempFolder dir_;
  IFileSystem& files_ = SystemFileSystem();
  HeldFileWaits waits_{{0, 0, 0, 0, 0}};
  Text Path(const char* name) { return dir_.text() + u"\\" + TextFromUtf8(name); }
};

TEST_F(RemoveFolderTest, DeletesFilesOneLevelDeepAndKeepsSubfolders) {
  WriteFile(dir_ / "redist" / "a.cab", "a");
  WriteFile(dir_ / "redist" / "DXSETUP.exe", "b");
  WriteFile(dir_ / "redist" / "sub" / "c.cab", "c");
  EXPECT_TRUE(RemoveFolder(files_, waits_, Path("redist")));
  EXPECT_FALSE(fs::exists(dir_ / "redist" / "a.cab"));
  EXPECT_FALSE(fs::exists(dir_ / "redist" / "DXSETUP.exe"));
  EXPECT_TRUE(fs::exists(dir_ / "redist" / "sub" / "c.cab"));

  fs::remove_all(dir_ / "redist" / "sub");
  WriteFile(dir_ / "redist" / "d.cab", "d");
  EXPECT_TRUE(RemoveFolder(files_, waits_, Path("redist")));
  EXPECT_FALSE(fs::exists(dir_ / "redist"));
}

TEST_F(RemoveFolderTest, RefusesAFileAndDeletesNothing) {
  WriteFile(dir_ / "redist", "a file by that name");
  EXPECT_FALSE(RemoveFolder(files_, waits_, Path("redist")));
  EXPECT_EQ(ReadFile(dir_ / "redist"), "a file by that name");
}

// A link at the name (where the platform makes one here) is refused: not
// listed, nothing deleted through it, nor the link itself.
TEST_F(RemoveFolderTest, RefusesALinkAndDeletesNothingThroughIt) {
  WriteFile(dir_ / "elsewhere" / "precious.dll", "not the updater's");
  std::error_code ec;
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "redist", ec);
  if (ec) GTEST_SKIP() << "no links to folders here: " << ec.message();
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(RemoveFolder(files_, waits_, Path("redist")));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Not clearing redist: it is a link"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "elsewhere" / "precious.dll"), "not the updater's");
  EXPECT_TRUE(fs::is_symlink(dir_ / "redist"));
}

// A program that has just ended may still hold the folder as its current
// one, and a scanner a file in it: both are waited for, a subfolder is not.
TEST_F(RemoveFolderTest, WhatIsHeldForAMomentIsWaitedFor) {
  WriteFile(dir_ / "redist" / "a.cab", "a");
  ForwardingFiles files;
  int holds = 2;
  files.before = [&](const FileCall& call) -> std::optional<uint32_t> {
    const bool held = call.op == FileOp::kRemoveDirectory || call.op == FileOp::kDelete;
    if (held && holds-- > 0) return kErrSharingViolation;
    return std::nullopt;
  };
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(RemoveFolder(files, waits_, Path("redist")));
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(dir_ / "redist")) << log;

  WriteFile(dir_ / "outer" / "sub" / "c.cab", "c");
  int deletes = 0;
  files.before = [&](const FileCall& call) -> std::optional<uint32_t> {
    if (call.op == FileOp::kDelete) ++deletes;
    return std::nullopt;
  };
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(RemoveFolder(files, waits_, Path("outer")));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(deletes, 1) << "a subfolder, which no wait would delete, was waited for";
  EXPECT_TRUE(fs::exists(dir_ / "outer" / "sub" / "c.cab"));
}

TEST_F(RemoveFolderTest, NothingThereIsDone) {
  EXPECT_TRUE(RemoveFolder(files_, waits_, Path("redist")));
  EXPECT_TRUE(RemoveFolder(files_, waits_, Path("no\\such\\redist")));
}

}  // namespace
}  // namespace netup
