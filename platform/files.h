// The file port: what the core asks of the file system. One implementation on
// Win32 (CreateFileW and friends), one on POSIX.
//
// Paths are Windows-shaped text: the core forms them as "%s\name". The POSIX
// layer takes "\" as a separator, so the same patterns name the same files.
// Every failing call leaves its SysError (platform/errors.h) in LastError().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"

namespace netup {

enum class SeekFrom { Begin, Current, End };

// File attribute bits, as GetFileAttributesW reports them.
constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrNormal = 0x80;
// A junction or a symbolic link: the name is not the thing it leads to.
constexpr uint32_t kAttrReparsePoint = 0x400;

// One open file. Closing is the destructor's job.
class IFile {
 public:
  virtual ~IFile() = default;
  // Synchronous; *done is the count actually moved. False on a system error.
  virtual bool Read(void* buffer, uint32_t size, uint32_t* done) = 0;
  virtual bool Write(const void* buffer, uint32_t size, uint32_t* done) = 0;
  // SetFilePointer with a 32-bit distance and no high part: the new position
  // must lie in 0..2^32-1.
  virtual bool Seek(int32_t distance, SeekFrom from) = 0;
  virtual bool GetSize(uint64_t* size) = 0;
  // Flushes the file's data to the device (FlushFileBuffers, fsync).
  virtual bool Flush() = 0;
  virtual SysError LastError() const = 0;

  // Positional: at `offset` from the file's start, whatever Read, Write and
  // Seek have done (pread and pwrite; ReadFile and WriteFile with an
  // OVERLAPPED offset), so that one thread may read back what another
  // writes. They leave the file pointer where they end on Windows: a file
  // written with WriteAt is read and written with these alone. Read access
  // comes with CreateWrite and OpenAppend. A port without them (a test's)
  // fails them, even for 0 bytes, and the caller reads no file back.
  virtual bool ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* done);
  virtual bool WriteAt(uint64_t offset, const void* buffer, uint32_t size, uint32_t* done);
};

inline bool IFile::ReadAt(uint64_t, void*, uint32_t, uint32_t* done) {
  *done = 0;
  return false;
}
inline bool IFile::WriteAt(uint64_t, const void*, uint32_t, uint32_t* done) {
  *done = 0;
  return false;
}

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  // GENERIC_READ, share mode 0, OPEN_EXISTING: fails while anyone else holds
  // the file open. Only a regular file opens (a FIFO would block the run); a
  // link to one is followed, so a game may keep its resources elsewhere.
  virtual std::unique_ptr<IFile> OpenRead(const Text& path) = 0;
  // OpenRead of a regular file of its own only (not a link, one name): what
  // the updater itself left in a folder others may write to, so that a link
  // planted there never has it read a file elsewhere.
  virtual std::unique_ptr<IFile> OpenOwnRead(const Text& path) = 0;
  // A new regular file of its own, written without sharing: whatever stands
  // at the name goes first, removed as a name (a link, a hard link, a FIFO;
  // never what a link points to), and the file is created exclusively, so
  // that nothing planted at the name is ever written through.
  virtual std::unique_ptr<IFile> CreateWrite(const Text& path) = 0;
  // An existing regular file of its own (not a link, one name only), for
  // writing on at its end without sharing.
  virtual std::unique_ptr<IFile> OpenAppend(const Text& path) = 0;
  // OpenOwnRead that lets others read the file while it is open, but not
  // write, delete or rename it: a file handed to another program to read or
  // run, held as it was checked. A port that cannot share (a test's) holds
  // it as OpenOwnRead does.
  virtual std::unique_ptr<IFile> OpenOwnReadShared(const Text& path) { return OpenOwnRead(path); }
  // GetFileAttributesW, of the name itself: a link is reported with
  // kAttrReparsePoint, not followed. nullopt for INVALID_FILE_ATTRIBUTES.
  virtual std::optional<uint32_t> GetAttributes(const Text& path) = 0;
  virtual bool DeleteFile(const Text& path) = 0;
  // MoveFileW: fails when `to` exists.
  virtual bool MoveFile(const Text& from, const Text& to) = 0;
  // Puts `from` in the place of `to` in one atomic step, durable once it
  // returns true: the old `to` (if any) or the new one is there, never
  // neither. `from` must be a regular file of its own (kErrBadFileType
  // otherwise); `to` is replaced as a name, a link there included.
  virtual bool ReplaceFile(const Text& from, const Text& to) = 0;
  // Names (without "." and "..") in `folder`, in enumeration order.
  virtual bool ListFolder(const Text& folder, std::vector<Text>* names) = 0;
  virtual bool CreateDirectory(const Text& path) = 0;
  // A new folder for the run's own use, under a name made for it: only the
  // system's administrators and the system itself may change anything in
  // it, its entries inherit that and nothing of its parent's, and it stands
  // in a folder of the system's where a process without those rights can
  // neither delete, rename nor replace it. Its path; nullopt (with the code)
  // when none could be made. A port without such folders (a test's) makes
  // none.
  virtual std::optional<Text> CreatePrivateFolder() { return std::nullopt; }
  virtual bool RemoveDirectory(const Text& path) = 0;
  virtual std::optional<Text> GetCurrentDirectory() = 0;
  virtual bool SetCurrentDirectory(const Text& path) = 0;
  virtual SysError LastError() const = 0;
};

// "folder\name": how every path in the game folder is formed, without
// normalisation (a trailing backslash on the folder gives two in a row).
inline Text JoinPath(const Text& folder, TextView name) {
  Text path = folder;
  path += u'\\';
  path.append(name);
  return path;
}

// Where the last component of `path` begins: after its last separator of
// either kind, or at 0.
inline size_t NameStart(const Text& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == Text::npos ? 0 : slash + 1;
}

// The platform's file system: a process-wide object that is never destroyed,
// so that a worker thread may use it until the process ends.
IFileSystem& SystemFileSystem();

}  // namespace netup
