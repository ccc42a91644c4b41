#include "update/version.h"

#include <cstdint>
#include <limits>

#include "platform/diagnostics.h"
#include "platform/errors.h"

namespace netup {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// wcstol's rules for one field in base 10 with a 32-bit long: leading blanks,
// one sign, digits up to the first other character, saturation at the ends.
int32_t FieldValue(TextView field) {
  size_t i = 0;
  while (i < field.size() && IsBlank(field[i])) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == u'+' || field[i] == u'-')) negative = field[i++] == u'-';
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  int64_t magnitude = 0;  // capped just past the range, so it cannot overflow
  for (; i < field.size() && field[i] >= u'0' && field[i] <= u'9'; ++i) {
    magnitude = magnitude * 10 + (field[i] - u'0');
    if (magnitude > kMax + 1) magnitude = kMax + 1;
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value > kMax) return static_cast<int32_t>(kMax);
  if (value < kMin) return static_cast<int32_t>(kMin);
  return static_cast<int32_t>(value);
}

}  // namespace

PackedVersion ParseVersionText(TextView text) {
  // In unsigned arithmetic: a negative field sets every high bit, and the
  // shift must not be undefined for it.
  uint64_t packed = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == u'.') { ++pos; continue; }  // a run of dots is one separator
    size_t end = text.find(u'.', pos);
    if (end == TextView::npos) end = text.size();
    int64_t field = FieldValue(text.substr(pos, end - pos));
    packed = (packed << 16) | static_cast<uint64_t>(field);
    pos = end;
  }
  return static_cast<PackedVersion>(packed);
}

std::string DottedVersion(PackedVersion version) {
  const uint64_t u = static_cast<uint64_t>(version);
  return std::to_string(u >> 48) + "." + std::to_string((u >> 32) & 0xFFFF) + "." +
         std::to_string((u >> 16) & 0xFFFF) + "." + std::to_string(u & 0xFFFF);
}

PackedVersion ParseVersionString(const IStringTable& strings, unsigned id) {
  return ParseVersionText(strings.Load(id, kVersionTextUnits));
}

bool GetFileVersion(IFileSystem& files, IVersionInfo* versions, const Text& path, PackedVersion* version) {
  *version = 0;
  if (!files.GetAttributes(path)) return false;
  if (!versions) return true;
  if (auto fixed = versions->ReadFileVersion(path)) {
    uint64_t packed = static_cast<uint64_t>(fixed->fileVersionMS) << 32 | fixed->fileVersionLS;
    *version = static_cast<PackedVersion>(packed);
  } else {
    Diagnostic("No version can be read from %s: %s.\n", Utf8FromText(path).c_str(),
               DescribeSysError(versions->LastError()).c_str());
  }
  return true;
}

}  // namespace netup
