// Holds a file the way another program does, for the end-to-end tests:
//
//   hold_file.exe FILE MS REPORT
//
// Opens FILE without sharing as soon as it can (right after it appears, or
// once its writer lets it go), holds it MS milliseconds (0: until ended),
// and lets it go; then does the same with the next file at that name, or
// with the same one once it has been written again: a virus scanner looking
// at each file it has seen written. REPORT, a file outside the folder under
// watch, holds the number of holds begun so far.
//
// Between holds it looks at the file through a handle without any access,
// which keeps nobody out.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

void Report(const std::wstring& report, unsigned holds) {
  const std::wstring temp = report + L".tmp";
  HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const std::string text = std::to_string(holds);
  DWORD done = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  ::CloseHandle(h);
  ::MoveFileExW(temp.c_str(), report.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Which file stands at the name, and how far it has been written.
struct Seen {
  DWORD indexHigh = 0, indexLow = 0, sizeHigh = 0, sizeLow = 0;
  FILETIME written{};
  bool operator==(const Seen& o) const {
    return indexHigh == o.indexHigh && indexLow == o.indexLow && sizeHigh == o.sizeHigh && sizeLow == o.sizeLow &&
           ::CompareFileTime(&written, &o.written) == 0;
  }
};

bool Look(HANDLE h, Seen* seen) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return false;
  *seen = {info.nFileIndexHigh, info.nFileIndexLow, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime};
  return true;
}

// The file at the name, without keeping anyone from it.
bool LookAt(const std::wstring& file, Seen* seen) {
  HANDLE h = ::CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = Look(h, seen);
  ::CloseHandle(h);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const std::wstring file = argv[1], report = argv[3];
  const DWORD ms = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  unsigned holds = 0;
  Report(report, holds);
  Seen held;
  bool any = false;
  for (;; ::Sleep(1)) {
    Seen now;
    if (!LookAt(file, &now) || (any && now == held)) continue;
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;  // its writer still has it
    if (!Look(h, &held)) {
      ::CloseHandle(h);
      continue;
    }
    any = true;
    Report(report, ++holds);
    ::Sleep(ms ? ms : INFINITE);
    ::CloseHandle(h);
  }
}
