// Feeds an existing resource file and a patch to the applier, over the
// in-memory port, and compares the result with a plain model of the format:
// the same answer, and on true the same bytes. Any read or write outside a
// buffer is the sanitizers' to catch.
//
// Input: 2 bytes (little-endian) that give the existing file's length (taken
// modulo what is left), the existing file, then the patch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "patch/apply.h"
#include "patch/resource_file.h"
#include "tests/support/memory_files.h"

namespace {

using Bytes = std::vector<unsigned char>;
using netup::LoadLe32;

// More output than this from a small input is only entries that share bytes
// over and over; it teaches the fuzzer nothing and costs time.
constexpr int64_t kOutputCap = 256 << 10;

struct Entry {
  int64_t offset, size;
};

// The directory, as the applier must accept it; nullopt when it must refuse.
std::optional<std::vector<Entry>> ModelDirectory(const Bytes& file) {
  if (file.size() < 8) return std::nullopt;
  int64_t offset = LoadLe32(&file[file.size() - 8]);
  int64_t count = LoadLe32(&file[file.size() - 4]);
  if (offset < 0 || count < 0 || offset + 8 * count > static_cast<int64_t>(file.size())) return std::nullopt;
  std::vector<Entry> entries;
  for (int64_t i = 0; i < count; ++i) {
    Entry e{LoadLe32(&file[offset + 8 * i]), LoadLe32(&file[offset + 8 * i + 4])};
    if (e.offset < 0 || e.size < 0 || e.offset + e.size > static_cast<int64_t>(file.size())) return std::nullopt;
    entries.push_back(e);
  }
  return entries;
}

// The whole applier in a few lines: the output, or nullopt for false.
std::optional<Bytes> Model(const Bytes& existing, const std::vector<Entry>& dir, const Bytes& patch) {
  const int64_t count = static_cast<int64_t>(dir.size());
  std::vector<Bytes> entries;
  auto keep = [&](int64_t p) {
    entries.emplace_back(existing.begin() + dir[p].offset, existing.begin() + dir[p].offset + dir[p].size);
  };
  size_t at = 0;
  while (patch.size() - at >= 4) {
    if (patch.size() - at < 8) return std::nullopt;
    int64_t index = LoadLe32(&patch[at]);
    int64_t size = LoadLe32(&patch[at + 4]);
    at += 8;
    if (index >= count || static_cast<int64_t>(entries.size()) >= count || size < 0) return std::nullopt;
    while (static_cast<int64_t>(entries.size()) < index) keep(static_cast<int64_t>(entries.size()));
    if (static_cast<int64_t>(patch.size() - at) < size) return std::nullopt;
    entries.emplace_back(patch.begin() + at, patch.begin() + at + size);
    at += size;
  }
  while (static_cast<int64_t>(entries.size()) < count) keep(static_cast<int64_t>(entries.size()));
  Bytes out, directory;
  for (const Bytes& e : entries) {
    unsigned char raw[8];
    netup::StoreLe32(raw, static_cast<int32_t>(out.size()));
    netup::StoreLe32(raw + 4, static_cast<int32_t>(e.size()));
    directory.insert(directory.end(), raw, raw + 8);
    out.insert(out.end(), e.begin(), e.end());
  }
  unsigned char trailer[8];
  netup::StoreLe32(trailer, static_cast<int32_t>(out.size()));
  netup::StoreLe32(trailer + 4, static_cast<int32_t>(count));
  out.insert(out.end(), directory.begin(), directory.end());
  out.insert(out.end(), trailer, trailer + 8);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t split = (data[0] | data[1] << 8) % (size - 2 + 1);
  Bytes existing(data + 2, data + 2 + split);
  Bytes patch(data + 2 + split, data + size);

  std::optional<std::vector<Entry>> dir = ModelDirectory(existing);
  if (dir) {
    int64_t kept = 0;
    for (const Entry& e : *dir) kept += e.size;
    if (kept > kOutputCap) return 0;
  }

  netup::test::MemoryFileSystem fs;
  fs.files[u"existing"] = existing;
  fs.files[u"patch"] = patch;
  netup::ApplyOutcome outcome;
  bool ok = netup::ApplyResourcePatch(fs, u"existing", u"patch", u"output", &outcome);

  std::optional<Bytes> expected = dir ? Model(existing, *dir, patch) : std::nullopt;
  if (ok != expected.has_value()) std::abort();
  if (ok && fs.files[u"output"] != *expected) std::abort();
  if (!ok && outcome.error == netup::ApplyError::kNone) std::abort();
  if (!dir && fs.files.count(u"output")) std::abort();  // a bad file is refused before any output exists
  return 0;
}
