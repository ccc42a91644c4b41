// The session's end and the Win32 file port's changes to the disk: the
// gate, closed while a replacement is in progress, waits for it to end
// whole, and lets no change begin after it. A binary of its own: the gate
// stays closed for the rest of the process, as it does in the program.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/win32/files_win32.h"
#include "platform/write_gate.h"
#include "tests/runtime/temp_game.h"
#include "tests/support/wait_until.h"

namespace netup::test {
namespace {

TEST(WriteGate, TheSessionsEndWaitsForTheReplacementInProgressAndLetsNoChangeBegin) {
  TempFolder folder;
  WriteFile(folder / "tempfile.dat", "new vrn.rsc");
  WriteFile(folder / "vrn.rsc", "old vrn.rsc");
  std::promise<void> moving, letGo;
  // Static: the detached thread may touch them after the test's end.
  static std::atomic<bool> moved{false}, created{false}, closed{false}, next{false};
  Win32FileCalls calls;
  std::shared_future<void> released = letGo.get_future().share();
  calls.moveFileEx = [&moving, released](LPCWSTR from, LPCWSTR to, DWORD flags) {
    moving.set_value();
    released.wait();
    const BOOL ok = ::MoveFileExW(from, to, flags);
    moved = true;
    return ok;
  };
  calls.createFile = [](LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                         DWORD flags, HANDLE tmpl) {
    if (disposition == CREATE_NEW) created = true;
    return ::CreateFileW(path, access, share, sa, disposition, flags, tmpl);
  };
  std::shared_ptr<IFileSystem> files = MakeWin32FileSystem(calls);
  // Never joined: once the gate is closed it waits until the process ends,
  // holding what it uses.
  std::thread([files, from = folder("tempfile.dat"), to = folder("vrn.rsc"), more = folder("music.rsc")] {
    files->ReplaceFile(from, to);
    while (!closed) std::this_thread::yield();
    next = true;
    files->CreateWrite(more);
  }).detach();
  moving.get_future().wait();

  // Closed on this thread, which outlives the test as the program's closing
  // thread outlives the run; the replacement is let go meanwhile.
  std::thread release([&] { letGo.set_value(); });
  EXPECT_TRUE(FileWriteGate().Close(std::chrono::seconds(10)));
  const bool closedAfterTheMove = moved.load();
  closed = true;
  release.join();
  EXPECT_TRUE(closedAfterTheMove) << "the gate closed while the replacement was in progress";
  EXPECT_EQ(ReadFile(folder / "vrn.rsc"), "new vrn.rsc");
  ASSERT_TRUE(WaitUntil([&] { return next.load(); }));
  EXPECT_FALSE(WaitUntil([&] { return created.load(); }, 200)) << "a change began after the gate closed";
  EXPECT_FALSE(fs::exists(folder / "music.rsc"));
}

}  // namespace
}  // namespace netup::test
