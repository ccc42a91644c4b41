// The Win32 shell port for real, under Wine: the wait box from the program's
// own template while a stand-in setup program runs, the current directory
// around it, the signature checks, zip extraction as far as Wine's shell
// goes, and what the step holds against other programs meanwhile.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <functional>
#include <vector>

#include "game/manifest.h"
#include "one_file_server.h"
#include "platform/files.h"
#include "platform/probes.h"
#include "platform/shell.h"
#include "platform/win32/main_window.h"
#include "platform/win32/shell_win32.h"
#include "platform/win32/unique.h"
#include "program_path.h"
#include "resource.h"
#include "string_ids.h"
#include "temp_game.h"
#include "tests/update/stand_in_plan.h"
#include "update/contact.h"
#include "update/directx.h"
#include "update/directx.h"
#include "update/inspect.h"
#include "update/locate.h"
#include "update/notify.h"
#include "update/run.h"

namespace netup {
namespace {

namespace fs = std::filesystem;
using test::Log;

const Text kPublisher = u"Varnholt Test Publisher";
const wchar_t kBoxCaption[] = L"Install DirectX Update";

fs::path Signed(const char* name) {
  std::string dir = NETUP_SIGNING_DIR;
  std::wstring w = L"Z:";
  for (char c : dir) w.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
  return fs::path(w) / name;
}

// The window text as stored, without a message to its thread (which may be
// blocked in a wait).
std::wstring StoredText(HWND w) {
  wchar_t buf[256];
  int n = ::InternalGetWindowText(w, buf, 256);
  return std::wstring(buf, n > 0 ? n : 0);
}

BOOL CALLBACK AddChildText(HWND child, LPARAM texts) {
  reinterpret_cast<std::vector<std::wstring>*>(texts)->push_back(StoredText(child));
  return TRUE;
}

std::vector<std::wstring> ChildTexts(HWND parent) {
  std::vector<std::wstring> texts;
  ::EnumChildWindows(parent, &AddChildText, reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// Dispatches this thread's messages while waiting: the owner window lives
// here, and the box's thread may send it messages.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 15000) {
  const ULONGLONG end = ::GetTickCount64() + timeoutMs;
  while (!done()) {
    if (::GetTickCount64() > end) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  return true;
}

struct LoggingNotifier final : INotifier {
  Log log;
  void PostStatus(unsigned id, const char16_t* arg) override {
    log.push_back("status " + std::to_string(id) + (arg ? " " + Utf8FromText(arg) : ""));
  }
  void PostProgress(unsigned) override {}
  void PostEnd(RunEnd end, unsigned id, const char16_t*) override {
    log.push_back(end == RunEnd::kCompleted || end == RunEnd::kCompletedWithDifferences ? "done" : "error " + std::to_string(id));
  }
};

// Vista or later, without the engine.
struct EngineMissing final : IProbes {
  bool IsVistaOrLater() override { return true; }
  bool IsXAudio2Available() override { return false; }
  SysError LastError() const override { return {}; }
};

bool Passes(const PlannedStep&, RunState&, RunContext&) { return true; }
bool AsksTheProbes(const PlannedStep&, RunState& run, RunContext& ctx) {
  run.m_bDirectXNeeded = DirectXStepNeeded(ctx.ports.probes);
  return true;
}

// The update, whose preparation passes, and whose inspection asks the probes.
const StepPlan& EngineMissingPlan() {
  static const test::StandInPlan plan(
      UpdatePlan(), {{LocateInstallation, Passes}, {InspectInstallation, AsksTheProbes}, {ContactServer, Passes}});
  return plan.get();
}

class Win32Shell : public ::testing::Test {
 protected:
  Win32Shell() : shell_(MakeWin32Shell(kPublisher)) {
    // The wait box's template comes from the program's own resources.
    resources_ = ::LoadLibraryExW(test::ProgramPath(L"netupdate.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    SetResourceInstance(resources_);
    SetWaitBoxTemplate(IDD_DXWAIT);
    // Hidden: under Xvfb without a window manager, Wine waits on every
    // visible window's destruction.
    owner_ = ::CreateWindowExW(0, L"STATIC", L"Owner standing for the main dialog", WS_POPUP | WS_CAPTION,
                               100, 100, 400, 200, nullptr, nullptr, nullptr, nullptr);
    SetMainWindow(owner_);
    saved_ = fs::current_path();
    redist_ = game_.path() / "redist";
    fs::create_directories(redist_);
  }
  ~Win32Shell() override {
    fs::current_path(saved_);
    SetMainWindow(nullptr);
    ::DestroyWindow(owner_);
    SetResourceInstance(nullptr);
    SetWaitBoxTemplate(0);
    if (resources_) ::FreeLibrary(resources_);
  }

  Ports MakePorts() {
    Ports p;
    p.notify = &notifier_;
    p.files = &SystemFileSystem();
    p.shell = shell_.get();
    p.probes = &probes_;
    p.manifest = &kUnverifiedDownloads;  // the extraction and the setup are under test here
    return p;
  }
  Text RedistText() const { return TextFromUtf8(redist_.u8string()); }
  void PlaceSetup(const char* signedName) { fs::copy_file(Signed(signedName), redist_ / "DXSETUP.exe"); }

  test::TempFolder game_;
  fs::path redist_;
  std::unique_ptr<IShell> shell_;
  LoggingNotifier notifier_;
  EngineMissing probes_;
  HMODULE resources_ = nullptr;
  HWND owner_ = nullptr;
  fs::path saved_;
};

// RunDirectXSetup on a worker thread of its own, as in the program; the
// thread stays until released, so that what it leaves behind can be seen
// before its end would clean it up.
class SetupThread {
 public:
  SetupThread(netup::Run* run, Text folder) : run_(run), folder_(std::move(folder)) {
    returned_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    release_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = ::CreateThread(nullptr, 0, &Main, this, 0, nullptr);
  }
  ~SetupThread() {
    ::SetEvent(release_);
    if (::WaitForSingleObject(thread_, 30000) != WAIT_OBJECT_0) ADD_FAILURE() << "the setup thread did not end";
    ::CloseHandle(thread_);
    ::CloseHandle(returned_);
    ::CloseHandle(release_);
  }
  bool Returned() const { return ::WaitForSingleObject(returned_, 0) == WAIT_OBJECT_0; }
  SetupOutcome outcome() const { return outcome_; }

 private:
  static DWORD WINAPI Main(void* p) {
    auto* self = static_cast<SetupThread*>(p);
    ::CoInitialize(nullptr);  // where a successful extraction leaves the worker
    self->outcome_ = RunDirectXSetup(self->run_->ctx.ports, self->folder_);
    ::SetEvent(self->returned_);
    ::WaitForSingleObject(self->release_, 30000);
    ::CoUninitialize();
    return 0;
  }
  netup::Run* run_;
  Text folder_;
  HANDLE returned_, release_, thread_;
  SetupOutcome outcome_ = SetupOutcome::kNotStarted;
};

HWND FindWaitBox() { return ::FindWindowW(L"#32770", kBoxCaption); }

TEST_F(Win32Shell, WaitBoxShowsWhileTheSetupRunsInItsFolderThenGoes) {
  ASSERT_NE(resources_, nullptr) << "netupdate.exe not found";
  PlaceSetup("dxsetup_publisher.exe");
  netup::Run run(MakePorts(), EngineMissingPlan());
  const fs::path before = fs::current_path();

  SetupThread worker(&run, RedistText());
  HWND box = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (box = FindWaitBox()) != nullptr; })) << "no wait box";
  EXPECT_EQ(::GetWindow(box, GW_OWNER), owner_);
  // Shown and brought forward as it is created; on a busy machine the window
  // manager's side of that can come a moment after the window exists.
  EXPECT_TRUE(PumpUntil([&] { return ::IsWindowVisible(box) != FALSE; }, 5000));
  EXPECT_FALSE(::GetWindowLongW(box, GWL_STYLE) & WS_SYSMENU);
  EXPECT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == box; }, 5000))
      << "foreground: " << ::GetForegroundWindow() << ", box: " << box;
  RECT r;
  ::GetWindowRect(box, &r);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  ::GetMonitorInfoW(::MonitorFromWindow(box, MONITOR_DEFAULTTONEAREST), &mi);
  EXPECT_NEAR((r.left + r.right) / 2, (mi.rcWork.left + mi.rcWork.right) / 2, 2);
  EXPECT_NEAR((r.top + r.bottom) / 2, (mi.rcWork.top + mi.rcWork.bottom) / 2, 2);
  EXPECT_EQ(ChildTexts(box),
            (std::vector<std::wstring>{L"Determining version of Windows software.", L"Please wait..."}));

  // The stand-in setup program says how it was started, and waits.
  const fs::path record = redist_ / "record.txt";
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(record); })) << "the setup program did not start";
  std::string bytes = test::ReadFile(record);
  std::wstring lines(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  const std::wstring commandLine = lines.substr(0, lines.find(L'\n'));
  const std::wstring cwd = lines.substr(lines.find(L'\n') + 1, lines.rfind(L'\n') - lines.find(L'\n') - 1);
  EXPECT_NE(commandLine.find((redist_ / "DXSETUP.exe").wstring()), std::wstring::npos) << commandLine;
  EXPECT_NE(commandLine.find(L" /silent"), std::wstring::npos) << commandLine;
  EXPECT_TRUE(fs::equivalent(fs::path(cwd), redist_)) << cwd;
  EXPECT_TRUE(fs::equivalent(fs::current_path(), redist_));  // process-wide while it runs
  EXPECT_FALSE(worker.Returned());  // the wait has no time-out
  EXPECT_NE(FindWaitBox(), nullptr);

  test::WriteFile(redist_ / "go.txt", "go");
  ASSERT_TRUE(PumpUntil([&] { return worker.Returned(); })) << "RunDirectXSetup did not return";
  EXPECT_EQ(worker.outcome(), SetupOutcome::kRan);
  EXPECT_FALSE(::IsWindow(box));
  EXPECT_EQ(FindWaitBox(), nullptr);
  EXPECT_EQ(fs::current_path(), before);
}

// The box lives on the worker's thread and is owned by the dialog's: while
// the setup program runs, the worker must answer what the dialog's thread
// sends the box (a minimise of the dialog hides it), or the dialog hangs,
// Abort and all, until the setup program ends.
TEST_F(Win32Shell, TheBoxAndItsOwnerAnswerWhileTheSetupRuns) {
  ASSERT_NE(resources_, nullptr) << "netupdate.exe not found";
  PlaceSetup("dxsetup_publisher.exe");
  ::ShowWindow(owner_, SW_SHOWNORMAL);
  netup::Run run(MakePorts(), EngineMissingPlan());
  SetupThread worker(&run, RedistText());
  HWND box = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (box = FindWaitBox()) != nullptr; })) << "no wait box";
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(redist_ / "record.txt"); })) << "the setup program did not start";

  DWORD_PTR answer = 0;
  EXPECT_NE(::SendMessageTimeoutW(box, WM_NULL, 0, 0, SMTO_BLOCK, 2000, &answer), 0)
      << "the box does not answer while the setup program runs";

  // Another thread asks the owner meanwhile, as the system and other
  // programs do; the owner's thread is busy minimising and restoring.
  std::atomic<bool> ownerAnswered{false};
  std::thread asker([&] {
    DWORD_PTR r = 0;
    ownerAnswered = ::SendMessageTimeoutW(owner_, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &r) != 0;
  });
  const ULONGLONG start = ::GetTickCount64();
  ::ShowWindow(owner_, SW_MINIMIZE);
  ::ShowWindow(owner_, SW_RESTORE);
  const ULONGLONG took = ::GetTickCount64() - start;
  EXPECT_TRUE(PumpUntil([&] { return ownerAnswered.load(); }, 5000));
  asker.join();
  EXPECT_LT(took, 2000u) << "minimising and restoring the owner waited on the worker";
  EXPECT_TRUE(ownerAnswered) << "the owner did not answer";
  EXPECT_FALSE(worker.Returned()) << "all this while the setup program runs";

  test::WriteFile(redist_ / "go.txt", "go");
  ASSERT_TRUE(PumpUntil([&] { return worker.Returned(); })) << "RunDirectXSetup did not return";
  EXPECT_EQ(worker.outcome(), SetupOutcome::kRan);
  ::ShowWindow(owner_, SW_HIDE);
}

// Changes one byte that the signature covers (the DOS stub's message).
void Tamper(const fs::path& file) {
  std::string bytes = test::ReadFile(file);
  size_t at = bytes.find("This program cannot be run");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 't';
  test::WriteFile(file, bytes);
}

struct SignatureCase {
  const char* name;
  const char* source;  // nullptr: no file
  bool tamper;
  SignatureCheck expected;
  uint32_t code;  // what LastError() says of a check that did not pass
};

void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class Signatures : public Win32Shell, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(Signatures, OnlyThePublishersIntactSetupRuns) {
  const SignatureCase& c = GetParam();
  // The unsigned stand-in is the program that the signed ones were made from.
  if (c.source) fs::copy_file(std::string(c.source) == "unsigned" ? fs::path(test::ProgramPath(L"fake_dxsetup.exe")) : Signed(c.source),
                              redist_ / "DXSETUP.exe");
  if (c.tamper) Tamper(redist_ / "DXSETUP.exe");

  EXPECT_EQ(shell_->VerifySignature(RedistText() + u"\\DXSETUP.exe"), c.expected);
  if (c.expected == SignatureCheck::kValid) return;  // its run is the test above
  EXPECT_EQ(shell_->LastError().code, c.code) << DescribeSysError(shell_->LastError());

  netup::Run run(MakePorts(), EngineMissingPlan());
  const fs::path before = fs::current_path();
  SetupThread worker(&run, RedistText());
  ASSERT_TRUE(PumpUntil([&] { return worker.Returned(); }));
  EXPECT_EQ(worker.outcome(), SetupOutcome::kRefused);
  EXPECT_FALSE(fs::exists(redist_ / "record.txt")) << "a refused setup program ran";
  EXPECT_EQ(FindWaitBox(), nullptr);
  EXPECT_EQ(fs::current_path(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Signatures,
    ::testing::Values(SignatureCase{"Publisher", "dxsetup_publisher.exe", false, SignatureCheck::kValid, 0},
                      SignatureCase{"Unsigned", "unsigned", false, SignatureCheck::kInvalid, 0x800B0100u},
                      SignatureCase{"ChangedAfterSigning", "dxsetup_publisher.exe", true, SignatureCheck::kInvalid,
                                    0x80096010u},
                      // A valid signature, so no system error: only the name is wrong.
                      SignatureCase{"OtherSigner", "dxsetup_other.exe", false, SignatureCheck::kOtherSigner, 0},
                      SignatureCase{"PublishersNameOnlyAsCommonName", "dxsetup_lookalike.exe", false,
                                    SignatureCheck::kOtherSigner, 0},
                      SignatureCase{"Missing", nullptr, false, SignatureCheck::kMissing, kErrFileNotFound}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs a program of this build to its end: its exit code.
DWORD RunProgram(const wchar_t* name, const std::vector<std::wstring>& args) {
  std::wstring line = L"\"" + test::ProgramPath(name) + L"\"";
  for (const std::wstring& a : args) line += L" \"" + a + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return 1000;
  ::CloseHandle(pi.hThread);
  DWORD code = 1001;
  if (::WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  return code;
}

// The Win32 shell but for the extraction, which Wine's shell cannot do: the
// archive's "redist" holds the publisher's stand-in setup program and a DLL
// beside it. While the archive is extracted, another program tries to
// change it.
class ExtractingShell final : public IShell {
 public:
  explicit ExtractingShell(IShell& real) : real_(real) {}
  fs::path folder;                 // where the step extracts
  DWORD archiveChanges = 99;       // what another program could do to the archive meanwhile

  bool ExtractZip(const Text& archive, const Text& destination) override {
    folder = fs::path(Wide(destination));
    archiveChanges = RunProgram(L"try_write.exe", {Wide(archive)});
    fs::create_directories(folder / "redist");
    fs::copy_file(Signed("dxsetup_publisher.exe"), folder / "redist" / "DXSETUP.exe");
    test::WriteFile(folder / "redist" / "dsetup.dll", "MZ the setup program's DLL");
    return true;
  }
  std::unique_ptr<IWaitBox> ShowWaitBox() override { return real_.ShowWaitBox(); }
  bool RunAndWait(const Text& v, const Text& f, const Text& p) override { return real_.RunAndWait(v, f, p); }
  SignatureCheck VerifySignature(const Text& f) override { return real_.VerifySignature(f); }
  SysError LastError() const override { return real_.LastError(); }

 private:
  IShell& real_;
};

// The step on the real file port, in its own folder: while the archive is
// extracted, and while the setup program runs, another program can neither
// write nor delete it, the setup program or the DLL beside it. The setup
// program starts and checks out all the same; afterwards the folder is gone
// and the game folder has nothing of it.
TEST_F(Win32Shell, WhatTheStepHoldsNoOtherProgramCanChange) {
  ASSERT_NE(resources_, nullptr) << "netupdate.exe not found";
  fs::remove_all(redist_);
  test::OneFileServer server(&notifier_.log, u"vrn/netup.php?f=DXUP&v=1", "PK\3\4 the runtime's archive");
  ExtractingShell shell(*shell_);
  Ports ports = MakePorts();
  ports.http = &server;
  ports.shell = &shell;
  netup::Run run(ports, EngineMissingPlan());
  run.state.m_strInstallDir = game_.text();

  std::atomic<bool> returned{false};
  bool installed = false;
  std::thread worker([&] {
    ::CoInitialize(nullptr);  // where a successful extraction leaves the worker
    installed = RunStep(run, InstallDirectX);
    ::CoUninitialize();
    returned = true;
  });
  const bool started = PumpUntil([&] { return !shell.folder.empty() && fs::exists(shell.folder / "redist" / "record.txt"); });
  DWORD setupChanges = 99;
  if (started) {
    setupChanges = RunProgram(L"try_write.exe", {(shell.folder / "redist" / "DXSETUP.exe").wstring(),
                                                 (shell.folder / "redist" / "dsetup.dll").wstring()});
    test::WriteFile(shell.folder / "redist" / "go.txt", "go");
  }
  const bool ended = PumpUntil([&] { return returned.load(); }, 30000);
  if (ended) worker.join(); else worker.detach();
  ASSERT_TRUE(started) << "the setup program did not start";
  ASSERT_TRUE(ended) << "the step did not end";
  EXPECT_EQ(shell.archiveChanges, 0u) << "another program opened the archive to change it while it was extracted";
  EXPECT_EQ(setupChanges, 0u) << "another program opened the setup program or its DLL to change them as it ran";
  EXPECT_TRUE(installed);
  EXPECT_FALSE(fs::exists(shell.folder)) << "the runtime's folder stays";
  EXPECT_TRUE(fs::is_empty(game_.path())) << "the game folder got something";
}

// Wine's shell has no zip folders: the real extraction fails, and with it the
// step and the run, with the run's message.
TEST_F(Win32Shell, ExtractionFailureEndsTheRunWithItsMessage) {
  fs::remove_all(redist_);
  const std::string archive = test::ReadFile(Signed("directx_redist.zip"));
  ASSERT_FALSE(archive.empty());
  test::OneFileServer server(&notifier_.log, u"vrn/netup.php?f=DXUP&v=1", archive);
  Ports ports = MakePorts();
  ports.http = &server;
  netup::Run run(ports, EngineMissingPlan());
  run.state.m_strInstallDir = game_.text();

  ::testing::internal::CaptureStdout();
  RunUpdate(run);
  const std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("Cannot extract directx_redist.zip: Shell.NameSpace(archive): not supported (50)."),
            std::string::npos) << said;

  EXPECT_EQ(notifier_.log, (Log{"status " + std::to_string(IDS_IDENTIFYING),
                                "status " + std::to_string(IDS_DOWNLOADING) + " DirectX update",
                                "GET vrn/netup.php?f=DXUP&v=1", "error " + std::to_string(IDS_UPDATE_FAILED)}));
  EXPECT_FALSE(fs::exists(game_ / "directx_redist.zip"));
  EXPECT_FALSE(fs::exists(game_ / "tempfile.dat"));
  EXPECT_FALSE(fs::exists(redist_));
  // A failed extraction leaves the thread's COM state as it found it.
  EXPECT_EQ(::CoInitialize(nullptr), S_OK);
  ::CoUninitialize();
}

// What the port says when it cannot do what was asked, for the step's log:
// the call that failed and the system's code.
TEST_F(Win32Shell, FailuresSayWhichCallFailedAndWhy) {
  const Text archive = game_.text() + u"\\directx_redist.zip";
  EXPECT_FALSE(shell_->ExtractZip(archive, game_.text()));
  EXPECT_EQ(shell_->LastError().code, kErrFileNotFound) << DescribeSysError(shell_->LastError());
  EXPECT_STREQ(shell_->LastError().call, "Shell.NameSpace(archive)");
  ::CoUninitialize();  // the apartment the failed extraction left as it found it: none

  test::WriteFile(game_.path() / "directx_redist.zip", test::ReadFile(Signed("directx_redist.zip")));
  EXPECT_FALSE(shell_->ExtractZip(archive, game_.text()));
  EXPECT_EQ(shell_->LastError().code, kErrNotSupported) << DescribeSysError(shell_->LastError());  // no zip folders here

  // Unattended: no window of ours, and no error box of the system's that
  // nobody would answer; the call comes back with the code.
  SetMainWindow(nullptr);
  std::atomic<bool> started{true};
  SysError why;
  std::thread launch([&] {
    started = shell_->RunAndWait(u"open", RedistText() + u"\\no-such-setup.exe", u"/silent");
    why = shell_->LastError();
  });
  HWND box = nullptr;
  const bool returned = PumpUntil([&] { return !started.load() || (box = ::FindWindowW(L"#32770", L"Error")); }, 10000);
  if (box) ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  launch.join();
  EXPECT_TRUE(returned && !box) << "an error box waited for an answer";
  EXPECT_FALSE(started.load());
  EXPECT_EQ(why.code, kErrFileNotFound) << DescribeSysError(why);
  EXPECT_STREQ(why.call, "ShellExecuteExW");
}

}  // namespace
}  // namespace netup
