// The version resource of a PE file, found the way the Windows version
// functions find it:
//
//   MZ header -> e_lfanew -> "PE\0\0", file header, optional header (PE32 or
//   PE32+) -> data directory 2 (resources) -> the section that holds it ->
//   resource tree: type 16 (RT_VERSION) -> name 1 (VS_VERSION_INFO) ->
//   language: neutral, then English, then the first there is -> data entry ->
//   VS_VERSIONINFO block: wLength, wValueLength, wType, key, padding to 4,
//   then the value, VS_FIXEDFILEINFO.
//
// Addresses in the resource tree are relative virtual addresses; they are
// turned into file offsets through the section table, and only bytes that
// the file really holds (a section's raw data) are read.
//
// Where Windows would read past a value that is too short (a block whose
// wValueLength is smaller than VS_FIXEDFILEINFO), we answer "none".
#include "platform/posix/pe_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/posix/posix_path.h"

namespace netup {
namespace {

constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kVsVersionInfo = 1;
constexpr uint16_t kLanguages[] = {0x0000, 0x0409, 0x0009};  // neutral, English (US), English
constexpr uint32_t kHighBit = 0x80000000u;
constexpr size_t kFixedInfoBytes = 52;                         // sizeof(VS_FIXEDFILEINFO)
constexpr size_t kMaxBlockBytes = 0xFFFF;                      // wLength is 16 bits

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

struct Section {
  uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

class PeImage {
 public:
  explicit PeImage(const ByteSource& file) : file_(file) {}

  bool ReadHeaders() {
    uint8_t dos[64];
    if (!file_.ReadAt(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const uint64_t nt = Le32(dos + 0x3C);
    uint8_t head[24];
    if (!file_.ReadAt(nt, head, sizeof head) || std::memcmp(head, "PE\0\0", 4) != 0) return false;
    const uint16_t sectionCount = Le16(head + 6);
    const uint16_t optionalSize = Le16(head + 20);

    std::vector<uint8_t> opt(optionalSize);
    if (optionalSize < 2 || !file_.ReadAt(nt + 24, opt.data(), opt.size())) return false;
    size_t countAt, dirsAt;
    switch (Le16(opt.data())) {
      case kPe32Magic: countAt = 92; dirsAt = 96; break;
      case kPe32PlusMagic: countAt = 108; dirsAt = 112; break;
      default: return false;
    }
    const size_t dirAt = dirsAt + 8 * kResourceDirectory;
    if (dirAt + 8 > opt.size() || Le32(opt.data() + countAt) <= kResourceDirectory) return false;
    resourceRva_ = Le32(opt.data() + dirAt);
    if (resourceRva_ == 0 || Le32(opt.data() + dirAt + 4) == 0) return false;

    std::vector<uint8_t> table(static_cast<size_t>(sectionCount) * 40);
    if (!file_.ReadAt(nt + 24 + optionalSize, table.data(), table.size())) return false;
    for (size_t i = 0; i < sectionCount; ++i) {
      const uint8_t* s = table.data() + i * 40;
      sections_.push_back({Le32(s + 12), Le32(s + 8), Le32(s + 16), Le32(s + 20)});
    }
    return true;
  }

  // `n` bytes at `rva`, all within one section's raw data.
  bool ReadRva(uint64_t rva, void* out, size_t n) const {
    for (const Section& s : sections_) {
      if (rva < s.virtualAddress) continue;
      const uint64_t into = rva - s.virtualAddress;
      if (into >= s.rawSize || n > s.rawSize - into) continue;
      return file_.ReadAt(static_cast<uint64_t>(s.rawOffset) + into, out, n);
    }
    return false;
  }

  // Subdirectory or data entry offset (relative to the resource tree's root)
  // of the entry with `id`, or of the first entry when `id` is empty.
  std::optional<uint32_t> FindEntry(uint32_t dirOffset, std::optional<uint32_t> id) const {
    uint8_t dir[16];
    if (!ReadRva(resourceRva_ + static_cast<uint64_t>(dirOffset), dir, sizeof dir)) return std::nullopt;
    const size_t named = Le16(dir + 12), ids = Le16(dir + 14);
    std::vector<uint8_t> entries((named + ids) * 8);
    if (!ReadRva(resourceRva_ + static_cast<uint64_t>(dirOffset) + 16, entries.data(), entries.size()))
      return std::nullopt;
    if (!id) {
      if (entries.empty()) return std::nullopt;
      return Le32(entries.data() + 4);
    }
    for (size_t i = named; i < named + ids; ++i) {
      const uint8_t* e = entries.data() + i * 8;
      if (Le32(e) == *id) return Le32(e + 4);
    }
    return std::nullopt;
  }

  std::optional<uint32_t> Subdirectory(uint32_t dirOffset, uint32_t id) const {
    auto entry = FindEntry(dirOffset, id);
    if (!entry || !(*entry & kHighBit)) return std::nullopt;
    return *entry & ~kHighBit;
  }

  // The bytes of the version resource, at most one block's worth.
  std::optional<std::vector<uint8_t>> VersionResource() const {
    auto names = Subdirectory(0, kRtVersion);
    if (!names) return std::nullopt;
    auto languages = Subdirectory(*names, kVsVersionInfo);
    if (!languages) return std::nullopt;
    std::optional<uint32_t> data;
    for (uint16_t lang : kLanguages)
      if ((data = FindEntry(*languages, lang))) break;
    if (!data) data = FindEntry(*languages, std::nullopt);
    if (!data || (*data & kHighBit)) return std::nullopt;

    uint8_t entry[16];
    if (!ReadRva(resourceRva_ + static_cast<uint64_t>(*data), entry, sizeof entry)) return std::nullopt;
    std::vector<uint8_t> bytes(std::min<size_t>(Le32(entry + 4), kMaxBlockBytes));
    if (!ReadRva(Le32(entry), bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
  }

 private:
  const ByteSource& file_;
  uint32_t resourceRva_ = 0;
  std::vector<Section> sections_;
};

// The root block's value, when it is a whole VS_FIXEDFILEINFO.
std::optional<FixedFileVersion> FixedInfoOf(const std::vector<uint8_t>& block) {
  if (block.size() < 6) return std::nullopt;
  const uint16_t valueLength = Le16(block.data() + 2);
  if (block[4] >= 0x20) return std::nullopt;  // the 16-bit layout, which PE files do not carry
  size_t at = 6;
  for (;;) {  // the key, up to and with its NUL
    if (at + 2 > block.size()) return std::nullopt;
    at += 2;
    if (Le16(block.data() + at - 2) == 0) break;
  }
  at = (at + 3) & ~static_cast<size_t>(3);
  if (valueLength < kFixedInfoBytes || at + kFixedInfoBytes > block.size()) return std::nullopt;
  return FixedFileVersion{Le32(block.data() + at + 8), Le32(block.data() + at + 12)};
}

class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ReadAt(uint64_t offset, void* out, size_t n) const override {
    if (offset > size_ || n > size_ - offset) return false;
    if (n) std::memcpy(out, data_ + offset, n);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  bool ReadAt(uint64_t offset, void* out, size_t n) const override {
    if (offset > size_ || n > size_ - offset) return false;
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
      ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      offset += static_cast<uint64_t>(got);
      n -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_;
};

thread_local SysError t_lastError;

// The codes the version functions give under Wine: a folder is access
// denied, and a file without a version resource (a PE or not) has no data.
class PeVersionInfo final : public IVersionInfo {
 public:
  std::optional<FixedFileVersion> ReadFileVersion(const Text& path) override {
    // Non-blocking, so that a FIFO by that name cannot stall the run.
    int fd = ::open(FoundPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      t_lastError = {TranslateErrno(errno), "open"};
      return std::nullopt;
    }
    std::optional<FixedFileVersion> version;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      t_lastError = {TranslateErrno(errno), "fstat"};
    } else if (S_ISDIR(st.st_mode)) {
      t_lastError = {kErrAccessDenied, "open"};
    } else if (!S_ISREG(st.st_mode)) {
      t_lastError = {kErrBadFileType, "open"};
    } else {
      version = ReadPeFileVersion(FileSource(fd, static_cast<uint64_t>(st.st_size)));
      if (!version) t_lastError = {kErrResourceDataNotFound, "version resource"};
    }
    ::close(fd);
    return version;
  }
  SysError LastError() const override { return t_lastError; }
};

}  // namespace

std::optional<FixedFileVersion> ReadPeFileVersion(const ByteSource& file) {
  PeImage image(file);
  if (!image.ReadHeaders()) return std::nullopt;
  auto block = image.VersionResource();
  if (!block) return std::nullopt;
  return FixedInfoOf(*block);
}

std::optional<FixedFileVersion> ReadPeFileVersion(const uint8_t* data, size_t size) {
  return ReadPeFileVersion(MemorySource(data, size));
}

IVersionInfo& SystemVersionInfo() {
  static auto* versions = new PeVersionInfo();  // never destroyed: a worker may still use it at exit
  return *versions;
}

}  // namespace netup
