// The floor for the applier: IN copied to OUT in 4096-byte reads and writes,
// with the same calls and open modes the file port uses, and nothing else.
// With --flush, OUT is flushed to the disk before it is closed, as rsctool
// does before it puts an output in place.
// usage: copy4k IN OUT [--flush]
#ifdef _WIN32
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && !(argc == 4 && lstrcmpW(argv[3], L"--flush") == 0)) return 2;
  HANDLE in = CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) return 1;
  static char buffer[4096];
  for (;;) {
    DWORD got = 0, put = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr)) return 1;
    if (got == 0) break;
    if (!WriteFile(out, buffer, got, &put, nullptr) || put != got) return 1;
  }
  if (argc == 4 && !FlushFileBuffers(out)) return 1;
  CloseHandle(in);
  CloseHandle(out);
  return 0;
}
#else
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && strcmp(argv[3], "--flush") == 0)) return 2;
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (in < 0 || out < 0 || flock(in, LOCK_EX | LOCK_NB) || flock(out, LOCK_EX | LOCK_NB) || ftruncate(out, 0)) return 1;
  static char buffer[4096];
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0) return 1;
    if (got == 0) break;
    if (write(out, buffer, static_cast<size_t>(got)) != got) return 1;
  }
  if (argc == 4 && fsync(out) != 0) return 1;
  close(in);
  close(out);
  return 0;
}
#endif
