#include "patch/resource_file.h"

#include <cstring>
#include <new>

#include "platform/errors.h"

namespace netup {

int32_t LoadLe32(const unsigned char* p) {
  uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  int32_t out;
  std::memcpy(&out, &v, sizeof out);
  return out;
}

void StoreLe32(unsigned char* p, int32_t value) {
  uint32_t v;
  std::memcpy(&v, &value, sizeof v);
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

bool ReadExactly(IFile& file, void* buffer, uint32_t size) {
  uint32_t done = 0;
  return file.Read(buffer, size, &done) && done == size;
}

bool WriteExactly(IFile& file, const void* buffer, uint32_t size) {
  uint32_t done = 0;
  return file.Write(buffer, size, &done) && done == size;
}

std::unique_ptr<ResourceEntry[]> ReadResourceDirectory(IFile& file, int32_t* entryCount) {
  *entryCount = 0;
  uint64_t fileSize = 0;
  if (!file.GetSize(&fileSize) || fileSize < kResourceTrailerSize) return nullptr;

  unsigned char trailer[kResourceTrailerSize];
  if (!file.Seek(-static_cast<int32_t>(kResourceTrailerSize), SeekFrom::End)) return nullptr;
  if (!ReadExactly(file, trailer, sizeof trailer)) return nullptr;
  int32_t directoryOffset = LoadLe32(trailer);
  int32_t count = LoadLe32(trailer + 4);
  if (directoryOffset < 0 || count < 0) return nullptr;
  // In 64 bits: count × 8 alone may pass 2^32.
  uint64_t directorySize = uint64_t{kResourceEntrySize} * static_cast<uint64_t>(count);
  if (static_cast<uint64_t>(directoryOffset) + directorySize > fileSize) return nullptr;
  // A file past 4 GiB could hold a directory larger than one read can move.
  if (directorySize > UINT32_MAX) return nullptr;

  // The count is bounded by the file's size now, but that may still be more
  // than this process can hold: failing is the answer then, not an exception.
  std::unique_ptr<ResourceEntry[]> entries(new (std::nothrow) ResourceEntry[static_cast<size_t>(count)]);
  if (!entries) return nullptr;
  if (!file.Seek(directoryOffset, SeekFrom::Begin)) return nullptr;
  if (!ReadExactly(file, entries.get(), static_cast<uint32_t>(directorySize))) return nullptr;

  // The records hold little-endian bytes as read; decoding them in place is a
  // no-op on the machines we build for.
  for (int32_t i = 0; i < count; ++i) {
    unsigned char raw[kResourceEntrySize];
    std::memcpy(raw, &entries[i], sizeof raw);
    entries[i].dataOffset = LoadLe32(raw);
    entries[i].dataSize = LoadLe32(raw + 4);
    const ResourceEntry& e = entries[i];
    if (e.dataOffset < 0 || e.dataSize < 0) return nullptr;
    if (static_cast<uint64_t>(e.dataOffset) + static_cast<uint64_t>(e.dataSize) > fileSize) return nullptr;
  }
  *entryCount = count;
  return entries;
}

bool OpenResourceFile(IFileSystem& files, const Text& path, OpenedResource* out, std::string* why) {
  *out = OpenedResource{};
  out->file = files.OpenRead(path);
  if (!out->file) {
    *why = "cannot open: " + DescribeSysError(files.LastError());
    return false;
  }
  out->directory = ReadResourceDirectory(*out->file, &out->count);
  if (out->directory) return true;
  // A failed read is the disk's fault, not the file's: say which it was.
  const uint32_t code = out->file->LastError().code;
  *why = code ? "cannot read its directory: " + DescribeSysError(code)
              : "not a resource file: its trailer, directory or an entry lies outside it";
  out->file.reset();
  return false;
}

bool WriteResourceDirectory(IFile& output, const ResourceEntry* entries, int32_t count,
                            int32_t directoryOffset, unsigned char* buffer) {
  uint32_t used = 0;
  auto put = [&](int32_t value) {
    if (used == kCopyPieceSize) {
      if (!WriteExactly(output, buffer, used)) return false;
      used = 0;
    }
    StoreLe32(buffer + used, value);
    used += 4;
    return true;
  };
  for (int32_t i = 0; i < count; ++i) {
    if (!put(entries[i].dataOffset) || !put(entries[i].dataSize)) return false;
  }
  if (!put(directoryOffset) || !put(count)) return false;
  return WriteExactly(output, buffer, used);
}

}  // namespace netup
