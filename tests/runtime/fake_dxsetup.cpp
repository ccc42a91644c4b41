// Stands in for the runtime's setup program in the Win32 tests: writes its
// command line and current directory to "record.txt" beside itself, then
// waits (bounded) until the test creates "go.txt" there, and ends.
#include <windows.h>

#include <string>

namespace {

std::wstring OwnFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L'\\'));
}

void WriteUtf16(const std::wstring& file, const std::wstring& text) {
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &done, nullptr);
  ::CloseHandle(h);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring folder = OwnFolder();
  wchar_t cwd[MAX_PATH] = L"";
  ::GetCurrentDirectoryW(MAX_PATH, cwd);
  // Written to a temporary name and renamed, so the test never reads half.
  WriteUtf16(folder + L"\\record.tmp", std::wstring(::GetCommandLineW()) + L"\n" + cwd + L"\n");
  ::MoveFileW((folder + L"\\record.tmp").c_str(), (folder + L"\\record.txt").c_str());

  const std::wstring go = folder + L"\\go.txt";
  for (int i = 0; i < 600 && ::GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(50);
  return 3;
}
