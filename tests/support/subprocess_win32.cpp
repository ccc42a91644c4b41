/*
 * Starts a program, waits for it with a time limit, and kills it if it still runs when its owning
 * object is destroyed.
 */
#include "subprocess.h"

#include <windows.h>

namespace netup::test {

ChildProcess::ChildProcess(const std::wstring& program, const std::wstring& args, bool windowless) {
  // CreateProcessW may write into its command line, hence a mutable string; the quotes keep a path
  // with spaces one argument.
  std::wstring line = L"\"" + program + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, windowless ? CREATE_NO_WINDOW : 0, nullptr,
                        nullptr, &si, &pi)) {
    return;
  }
  ::CloseHandle(pi.hThread);
  process_ = pi.hProcess;
}

ChildProcess::~ChildProcess() {
  if (!process_) return;
  Kill();
  ::CloseHandle(process_);
}

long ChildProcess::Wait(unsigned long timeoutMs) {
  // -1 means no process or a timeout, but an exit code of 0xFFFFFFFF also reads as -1.
  if (!process_ || ::WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  return static_cast<long>(code);
}

bool ChildProcess::Running() const { return process_ && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

// TerminateProcess only starts the ending, so the wait, at most 10 seconds, lets the child be gone
// on return.
void ChildProcess::Kill() {
  if (!Running()) return;
  ::TerminateProcess(process_, 99);
  ::WaitForSingleObject(process_, 10000);
}

long RunToTheEnd(const std::wstring& program, const std::wstring& args, unsigned long timeoutMs) {
  ChildProcess p(program, args);
  if (!p.started()) return -2;
  // After a timeout (-1), p's destructor kills the child.
  return p.Wait(timeoutMs);
}

}  // namespace netup::test
