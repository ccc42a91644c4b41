/*
 * Turns the record beside a download's part into text and back, and makes and recognises the names
 * of parts set aside. The writer and the reader must change together: the reader wants the exact
 * header and the five keys that the writer puts out, and otherwise refuses the whole record.
 * KeptName and IsKeptName are such a pair too, both splitting the path with NameParts. Nothing
 * here touches the disk or keeps state between calls.
 */
#include "net/part_record.h"

#include <utility>

#include "net/transfer_fields.h"
#include "platform/files.h"
#include "platform/http.h"

namespace netup {
namespace {

constexpr std::string_view kRecordHeader = "netupdate partial download 2\n";
constexpr size_t kKeyDigits = 16;

std::optional<uint64_t> Decimal(std::string_view s) { return ParseContentLength(s); }

bool IsDigestText(std::string_view s) {
  if (s == "-") return true;
  if (s.size() != 64) return false;
  // Lower case only, so that a digest has a single spelling.
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Where the name of `path` begins, and where its extension does (or its end).
std::pair<size_t, size_t> NameParts(const Text& path) {
  const size_t name = NameStart(path);
  const size_t dot = path.rfind(u'.');
  // A dot before the name belongs to a folder: "dir.d\part" has no extension, and its end is given
  // instead.
  return {name, dot == Text::npos || dot < name ? path.size() : dot};
}

}  // namespace

DownloadPaths DownloadPathsIn(const Text& folder) {
  return {JoinPath(folder, kDownloadFileName), JoinPath(folder, kDownloadRecordName)};
}

// Values go in as they are: a line break within one would give a record that ParsePartRecord
// refuses.
std::string FormatPartRecord(const PartRecord& r) {
  std::string text(kRecordHeader);
  text += "request " + r.request + "\n";
  text += "size " + std::to_string(r.size) + "\n";
  text += "sha256 " + r.sha256 + "\n";
  text += "validator " + r.validator + "\n";
  text += "have " + std::to_string(r.have) + "\n";
  return text;
}

std::optional<PartRecord> ParsePartRecord(std::string_view text) {
  if (text.substr(0, kRecordHeader.size()) != kRecordHeader) return std::nullopt;
  text.remove_prefix(kRecordHeader.size());
  PartRecord r;
  // Views into `text`, null until their key is met; the result gets copies, as it may outlive the
  // text.
  std::optional<std::string_view> request, size, sha256, validator, have;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // a record ends with its last line
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, space), value = line.substr(space + 1);
    if (HasControlCharacter(value)) return std::nullopt;
    std::optional<std::string_view>* field = key == "request"     ? &request
                                             : key == "size"      ? &size
                                             : key == "sha256"    ? &sha256
                                             : key == "validator" ? &validator
                                             : key == "have"      ? &have
                                                                  : nullptr;
    // An unknown key, or one met before; the order of the lines is free.
    if (!field || *field) return std::nullopt;
    *field = value;
  }
  if (!request || !size || !sha256 || !validator || !have || request->empty() || !IsDigestText(*sha256)) {
    return std::nullopt;
  }
  const auto sizeValue = Decimal(*size), haveValue = Decimal(*have);
  if (!sizeValue || !haveValue || *haveValue > *sizeValue) return std::nullopt;
  r.request = std::string(*request);
  r.size = *sizeValue;
  r.sha256 = std::string(*sha256);
  r.validator = std::string(*validator);
  r.have = *haveValue;
  return r;
}

std::string RequestKey(std::string_view request) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a: the same key on every platform and build
  for (char c : request) {
    // Where char is signed, a byte from 0x80 up would otherwise be sign-extended and change the
    // key.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string key(kKeyDigits, '0');
  // Filled from the last digit back, four bits at a time, leading zeros kept: 0x2a gives fourteen
  // zeros, then "2a".
  for (size_t i = kKeyDigits; i-- > 0; h >>= 4) key[i] = kHex[h & 15];
  return key;
}

Text KeptName(const Text& path, const std::string& key) {
  const size_t dot = NameParts(path).second;
  return path.substr(0, dot) + u'.' + TextFromUtf8(key) + path.substr(dot);
}

bool IsKeptName(const Text& name, const Text& path) {
  const auto [start, dot] = NameParts(path);
  const Text stem = path.substr(start, dot - start), ext = path.substr(dot);
  // For "tempfile.dat" that is 8 + 1 + 16 + 4 = 29 characters; the exact length also keeps the
  // indexes below within the name.
  if (name.size() != stem.size() + 1 + kKeyDigits + ext.size()) return false;
  if (name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != u'.' ||
      name.compare(name.size() - ext.size(), ext.size(), ext) != 0) {
    return false;
  }
  for (size_t i = stem.size() + 1; i < stem.size() + 1 + kKeyDigits; ++i) {
    const char16_t c = name[i];
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

}  // namespace netup
