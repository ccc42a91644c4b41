/*
 * Builds resource files and patches as byte vectors, and takes such files apart again so that two
 * can be compared by content. A file is data, a directory of 8-byte entries (offset, size) and an
 * 8-byte trailer (directory offset, count). Packed and Scattered lay out the same entries in
 * different ways, and both end in WithTrailer, whose eight bytes are where EntriesOf starts
 * reading. Randomness comes from the caller's generator alone, so its state decides the layout.
 */
#include "tests/support/resource_builder.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace netup::test {

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes RandomBytes(std::mt19937& rng, size_t size) {
  Bytes out(size);
  for (auto& c : out) c = static_cast<unsigned char>(rng());
  return out;
}

void PutLe32(Bytes& out, int32_t value) {
  unsigned char raw[4];
  StoreLe32(raw, value);
  out.insert(out.end(), raw, raw + 4);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes WithTrailer(Bytes body, int32_t directoryOffset, int32_t count) {
  PutLe32(body, directoryOffset);
  PutLe32(body, count);
  return body;
}

Bytes WithDirectory(Bytes data, const std::vector<ResourceEntry>& entries) {
  // Taken before the loop grows `data`, as this is where the directory starts: 5 bytes of data and
  // two entries put the directory at 5 and the trailer at 21.
  int32_t offset = static_cast<int32_t>(data.size());
  for (const ResourceEntry& e : entries) {
    PutLe32(data, e.dataOffset);
    PutLe32(data, e.dataSize);
  }
  return WithTrailer(std::move(data), offset, static_cast<int32_t>(entries.size()));
}

Bytes Packed(const std::vector<Bytes>& entries) {
  Bytes data;
  std::vector<ResourceEntry> directory;
  for (const Bytes& e : entries) {
    // The offset is the size before the entry is appended: entries of 3, 0 and 2 bytes get offsets
    // 0, 3 and 3.
    directory.push_back({static_cast<int32_t>(data.size()), static_cast<int32_t>(e.size())});
    data.insert(data.end(), e.begin(), e.end());
  }
  return WithDirectory(std::move(data), directory);
}

Bytes Scattered(const std::vector<Bytes>& entries, std::mt19937& rng) {
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  Bytes pool = RandomBytes(rng, rng() % 40);
  // Indexed by the entry's own number, not by its turn in `order`, so the directory keeps the
  // caller's order however the data is shuffled.
  std::vector<int32_t> offsets(entries.size(), 0);
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t i : order) {
    const Bytes& e = entries[i];
    auto found = e.empty() ? pool.end() : std::search(pool.begin(), pool.end(), e.begin(), e.end());
    if (e.empty()) {
      // An empty entry may point anywhere, the end of the pool included; the + 1 also keeps the
      // modulus above zero when the pool is empty.
      offsets[i] = static_cast<int32_t>(rng() % (pool.size() + 1));
    } else if (found != pool.end() && chance(80)) {
      offsets[i] = static_cast<int32_t>(found - pool.begin());  // shares bytes with an earlier entry
    } else {
      if (chance(50)) {
        Bytes gap = RandomBytes(rng, rng() % 30);
        pool.insert(pool.end(), gap.begin(), gap.end());
      }
      offsets[i] = static_cast<int32_t>(pool.size());
      pool.insert(pool.end(), e.begin(), e.end());
    }
  }
  int32_t directorySize = static_cast<int32_t>(8 * entries.size());
  bool directoryFirst = chance(30);
  Bytes file;
  // Offsets were counted from the start of the pool; a directory in front moves them all. With 3
  // entries, pool offset 10 becomes 34.
  int32_t shift = directoryFirst ? directorySize : 0;
  int32_t directoryOffset = directoryFirst ? 0 : static_cast<int32_t>(pool.size());
  if (!directoryFirst) file = pool;
  for (size_t i = 0; i < entries.size(); ++i) {
    PutLe32(file, offsets[i] + shift);
    PutLe32(file, static_cast<int32_t>(entries[i].size()));
  }
  if (directoryFirst) file.insert(file.end(), pool.begin(), pool.end());
  // Junk here leaves the directory offset right, since that counts from the front and the trailer
  // is found from the end.
  if (chance(30)) {
    Bytes junk = RandomBytes(rng, rng() % 12);
    file.insert(file.end(), junk.begin(), junk.end());
  }
  return WithTrailer(std::move(file), directoryOffset, static_cast<int32_t>(entries.size()));
}

Bytes Header(int32_t index, int32_t size) {
  Bytes out;
  PutLe32(out, index);
  PutLe32(out, size);
  return out;
}

Bytes Patch(const std::vector<Record>& records) {
  Bytes out;
  for (const Record& r : records) {
    Bytes h = Header(r.index, static_cast<int32_t>(r.data.size()));
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), r.data.begin(), r.data.end());
  }
  return out;
}

std::vector<Bytes> EntriesOf(const Bytes& file) {
  if (file.size() < 8) throw std::runtime_error("no trailer");
  int32_t offset = LoadLe32(&file[file.size() - 8]);
  int32_t count = LoadLe32(&file[file.size() - 4]);
  // Negative values are refused before the casts, which would turn them into huge sizes.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + 8 * static_cast<size_t>(count) > file.size()) {
    throw std::runtime_error("directory outside the file");
  }
  std::vector<Bytes> out;
  for (int32_t i = 0; i < count; ++i) {
    int32_t at = LoadLe32(&file[offset + 8 * i]);
    int32_t size = LoadLe32(&file[offset + 8 * i + 4]);
    // Entries may overlap or share bytes, as those of Scattered do; only their bounds are checked.
    if (at < 0 || size < 0 || static_cast<size_t>(at) + size > file.size()) throw std::runtime_error("entry outside the file");
    out.emplace_back(file.begin() + at, file.begin() + at + size);
  }
  return out;
}

::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // Stops at the end of the shorter one when it is a prefix of the other: 3 bytes against 5 that
  // begin the same report a difference at 3.
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at " << at;
}

}  // namespace netup::test
