// Reads a zip archive's end of central directory record and its central
// directory, and nothing else: the names are all the updater's rule needs.
// Only plain archives are taken, as a Windows extractor surely reads them:
// one disk, 32-bit sizes and offsets (no ZIP64 records).
#include "tools/runtime_archive.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "patch/resource_file.h"
#include "platform/errors.h"

namespace netup {
namespace {

// The record's fixed part; its comment has a 16-bit length, hence the maximum below. The two
// together bound how far back from the end of the file the record can start.
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kMaxCommentSize = 0xFFFF;
constexpr uint32_t kEntryHeaderSize = 46;
constexpr uint32_t kZip64LocatorSize = 20;
constexpr uint32_t kEndSignature = 0x06054b50;      // "PK\5\6"
constexpr uint32_t kEntrySignature = 0x02014b50;    // "PK\1\2"
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;  // "PK\6\7"
// A field with all bits set means that the real value did not fit and stands in a ZIP64 record.
constexpr uint16_t kZip64Count = 0xFFFF;
constexpr uint32_t kZip64Value = 0xFFFFFFFF;

// Names are compared byte for byte, so "Redist/" is a different folder to these checks.
const char kFolder[] = "redist/";
const char kSetup[] = "redist/DXSETUP.exe";

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool Refuse(std::string* why, const std::string& message) {
  *why = message;
  return false;
}

// entriesHere counts the entries on this disk and entries those of the whole archive; they are
// equal when the archive is one file.
struct EndRecord {
  uint32_t offset = 0;  // of the record in the file
  uint16_t disk = 0, directoryDisk = 0, entriesHere = 0, entries = 0;
  uint32_t directorySize = 0, directoryOffset = 0;
};

bool ReadAt(IFile& file, uint32_t offset, void* buffer, uint32_t size) {
  return file.Seek(static_cast<int32_t>(offset), SeekFrom::Begin) && ReadExactly(file, buffer, size);
}

bool ReadError(IFile& file, std::string* why) {
  // A file that simply ends too soon may leave no system error, and end of file is then given as
  // the reason.
  return Refuse(why, "cannot read: " + DescribeSysError(file.LastError() ? file.LastError() : kErrHandleEof));
}

// The record sits in the last 22 + 65535 bytes; its comment must run exactly
// to the end of the file, so that a "PK\5\6" inside the comment is not taken.
bool FindEndRecord(IFile& file, uint32_t size, EndRecord* end, std::string* why) {
  const uint32_t tail = std::min<uint32_t>(size, kEndRecordSize + kMaxCommentSize);
  std::vector<unsigned char> bytes(tail);
  // Tested before the search, whose start would wrap below zero for a file shorter than the
  // record.
  if (tail < kEndRecordSize) return Refuse(why, "not a zip archive: no end of central directory record");
  if (!ReadAt(file, size - tail, bytes.data(), tail)) return ReadError(file, why);
  // Searches backwards, so the match nearest the end wins. Starting one too high and decrementing
  // in the condition lets the unsigned index reach 0 and stop there. In a 100-byte file without a
  // comment the first position tried is 78, and 78 + 22 + 0 = 100 matches.
  for (uint32_t at = tail - kEndRecordSize + 1; at-- > 0;) {
    const unsigned char* p = bytes.data() + at;
    if (Le32(p) != kEndSignature || at + kEndRecordSize + Le16(p + 20) != tail) continue;
    // Turns a position in the tail into one in the file: for 100000 bytes the tail is the last
    // 65557, so position 65535 is offset 34443 + 65535 = 99978.
    end->offset = size - tail + at;
    end->disk = Le16(p + 4);
    end->directoryDisk = Le16(p + 6);
    end->entriesHere = Le16(p + 8);
    end->entries = Le16(p + 10);
    end->directorySize = Le32(p + 12);
    end->directoryOffset = Le32(p + 16);
    // The locator stands directly before the end record when there is one. The first condition
    // keeps the look back inside the buffer.
    if (at >= kZip64LocatorSize && Le32(p - kZip64LocatorSize) == kZip64LocatorSignature) {
      return Refuse(why, "a ZIP64 archive (it has a ZIP64 end of central directory locator): "
                         "only a plain zip archive is taken");
    }
    return true;
  }
  return Refuse(why, "not a zip archive: no end of central directory record");
}

bool CheckEndRecord(const EndRecord& end, std::string* why) {
  // The placeholders are tested first: taken as real numbers, they would fail the tests below with
  // a misleading reason.
  if (end.entries == kZip64Count || end.entriesHere == kZip64Count || end.directorySize == kZip64Value ||
      end.directoryOffset == kZip64Value) {
    return Refuse(why, "a ZIP64 archive (its end record defers to ZIP64 fields): only a plain zip archive is taken");
  }
  if (end.disk != 0 || end.directoryDisk != 0 || end.entriesHere != end.entries) {
    return Refuse(why, "a split archive (more than one disk): only a single-file zip archive is taken");
  }
  // Added in 64 bits: in 32, an offset of 0xFFFFFFF0 and a size of 0x20 would wrap to 0x10 and
  // pass. Passing also means that the directory is smaller than the file, which bounds the
  // allocation in FindRuntimeSetup.
  if (uint64_t{end.directoryOffset} + end.directorySize > end.offset) {
    return Refuse(why, "its central directory (offset " + std::to_string(end.directoryOffset) + ", " +
                           std::to_string(end.directorySize) + " bytes) does not fit before its end record at " +
                           std::to_string(end.offset));
  }
  return true;
}

// One name against the updater's rule; "" when it passes.
std::string NameProblem(const std::string& name) {
  // sizeof counts the terminator, so this is 7, the length of "redist/".
  const size_t folder = sizeof kFolder - 1;
  // The slash tests below would not see a folder in "redist/a\b", so backslashes are ruled out
  // first.
  if (name.find('\\') != std::string::npos) {
    return "\"" + name + "\" has a backslash, which an extractor on Windows takes as a folder";
  }
  if (name.compare(0, folder, kFolder) != 0) {
    return "\"" + name + "\" lies outside redist/, and the updater would leave it in the game folder";
  }
  // The entry for the folder itself, "redist/", leaves an empty rest and passes. "redist/a.cab"
  // passes too, while "redist/a/" and "redist/a/b.cab" are refused.
  const std::string rest = name.substr(folder);
  if (rest.find('/') != std::string::npos || rest == "." || rest == "..") {
    return "\"" + name + "\" lies deeper than redist/, which the updater removes one level deep: it would be "
           "left in the game folder";
  }
  return std::string();
}

bool CheckEntries(const unsigned char* directory, uint32_t size, uint16_t count, ArchiveEntry* setupEntry,
                  std::string* why) {
  bool setup = false;
  uint32_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string entry = "entry " + std::to_string(i) + " of its central directory";
    // `at` never exceeds `size`, so the remaining length is found by a subtraction that cannot
    // wrap. The header must fit before any of its fields is read.
    if (size - at < kEntryHeaderSize || Le32(directory + at) != kEntrySignature) {
      return Refuse(why, entry + " is damaged or missing");
    }
    const unsigned char* p = directory + at;
    // The lengths of the name, the extra field and the comment, which follow the fixed header in
    // that order. An entry with the 18-byte name "redist/DXSETUP.exe" and neither of the others
    // takes 46 + 18 = 64 bytes.
    const uint32_t variable = uint32_t{Le16(p + 28)} + Le16(p + 30) + Le16(p + 32);
    if (size - at - kEntryHeaderSize < variable) {
      return Refuse(why, entry + " runs past the end of the directory");
    }
    // The name has no terminator in the file; its length comes from the header.
    const std::string name(reinterpret_cast<const char*>(p + kEntryHeaderSize), Le16(p + 28));
    if (Le32(p + 20) == kZip64Value || Le32(p + 24) == kZip64Value || Le32(p + 42) == kZip64Value ||
        Le16(p + 34) == kZip64Count) {
      return Refuse(why, "a ZIP64 archive (\"" + name + "\" defers to ZIP64 fields): only a plain zip archive is taken");
    }
    const std::string problem = NameProblem(name);
    if (!problem.empty()) return Refuse(why, problem);
    // If the name occurs twice, the first entry is the one handed back. The walk goes on either
    // way, so every later name is still checked.
    if (name == kSetup && !setup) {
      setup = true;
      setupEntry->method = Le16(p + 10);
      setupEntry->crc32 = Le32(p + 16);
      setupEntry->compressedSize = Le32(p + 20);
      setupEntry->size = Le32(p + 24);
      setupEntry->localHeaderOffset = Le32(p + 42);
    }
    at += kEntryHeaderSize + variable;
  }
  // The walk must end exactly at the directory's end: bytes left over would be entries that the
  // count hides and that no check has seen.
  if (at != size) {
    return Refuse(why, "its central directory holds more than its " + std::to_string(count) + " entries");
  }
  if (!setup) return Refuse(why, std::string("it does not hold ") + kSetup + ", the setup program the updater runs");
  return true;
}

}  // namespace

// Applies the same rules as FindRuntimeSetup, for a caller that has no use for the entry itself.
bool CheckRuntimeArchive(IFileSystem& files, const Text& path, std::string* why) {
  ArchiveEntry setup;
  return FindRuntimeSetup(files, path, &setup, why);
}

// `setup` may already be filled in when a later entry is refused, so it means something only when
// this returns true.
bool FindRuntimeSetup(IFileSystem& files, const Text& path, ArchiveEntry* setup, std::string* why) {
  std::unique_ptr<IFile> file = files.OpenRead(path);
  if (!file) {
    const uint32_t code = files.LastError().code;
    return Refuse(why, code == kErrBadFileType ? "not a regular file" : "cannot open: " + DescribeSysError(code));
  }
  uint64_t size = 0;
  if (!file->GetSize(&size)) return ReadError(*file, why);
  // Without ZIP64 no offset passes 4 GiB, and the port seeks no further.
  if (size > UINT32_MAX) return Refuse(why, "4 GiB or more: a plain zip archive cannot be that large");

  EndRecord end;
  // The order matters: the end record is found, then judged, and only then are its size and offset
  // used to allocate and read.
  if (!FindEndRecord(*file, static_cast<uint32_t>(size), &end, why) || !CheckEndRecord(end, why)) return false;
  // Bounded by the file's size, which may still be more than this process
  // can hold: failing is the answer then.
  std::unique_ptr<unsigned char[]> directory(new (std::nothrow) unsigned char[end.directorySize + 1]);
  if (!directory) return Refuse(why, "its central directory is too large to read");
  // An empty directory is not read at all; CheckEntries then refuses it, as it cannot hold the
  // setup program.
  if (end.directorySize && !ReadAt(*file, end.directoryOffset, directory.get(), end.directorySize)) {
    return ReadError(*file, why);
  }
  return CheckEntries(directory.get(), end.directorySize, end.entries, setup, why);
}

}  // namespace netup
