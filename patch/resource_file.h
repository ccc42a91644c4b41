// Resource files: numbered entries whose data lies anywhere in the file, a
// directory of (data offset, data size) records, and an 8-byte trailer at the
// very end that gives the directory's offset and the entry count. Every field
// is a signed 32-bit little-endian integer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/text.h"

namespace netup {

struct ResourceEntry {
  int32_t dataOffset;
  int32_t dataSize;
};
static_assert(sizeof(ResourceEntry) == 8, "a directory record is two 32-bit fields, read and written as stored");

constexpr uint32_t kResourceEntrySize = 8;
constexpr uint32_t kResourceTrailerSize = 8;
// Largest offset or size the format can hold; a resource file stays below 2 GiB.
constexpr int64_t kResourceMaxOffset = 0x7FFFFFFF;

// Every copy between resource files and patches moves at most this much at a
// time, through one buffer of this size (an output that the applier digests
// is gathered into larger writes: patch/apply.cpp).
constexpr uint32_t kCopyPieceSize = 4096;

// Reads the trailer and then the directory of an open resource file. Null when
// the directory cannot be read, or when the file is shorter than its trailer,
// a count, offset or size is negative, or the directory or an entry's data
// does not lie wholly inside the file: a caller may then read every entry
// without leaving the file. On success *entryCount holds the count (possibly
// 0, with a non-null empty array).
std::unique_ptr<ResourceEntry[]> ReadResourceDirectory(IFile& file, int32_t* entryCount);

// A resource file open for reading, its directory read and checked.
struct OpenedResource {
  std::unique_ptr<IFile> file;
  std::unique_ptr<ResourceEntry[]> directory;
  int32_t count = 0;
};

// Opens `path` (without sharing, as every reader here does) and reads its
// directory. False when it cannot be opened or is no resource file, with
// `why` in English, without the path: "cannot open: file not found (2)".
bool OpenResourceFile(IFileSystem& files, const Text& path, OpenedResource* out, std::string* why);

// Writes a directory of `count` records followed by the trailer (directory
// offset, count), in pieces through `buffer` (kCopyPieceSize bytes). False on
// a failed or short write.
bool WriteResourceDirectory(IFile& output, const ResourceEntry* entries, int32_t count,
                            int32_t directoryOffset, unsigned char* buffer);

int32_t LoadLe32(const unsigned char* p);
void StoreLe32(unsigned char* p, int32_t value);

// Reads exactly `size` bytes or fails: false on a system error or when the
// file ends first.
bool ReadExactly(IFile& file, void* buffer, uint32_t size);
bool WriteExactly(IFile& file, const void* buffer, uint32_t size);

}  // namespace netup
