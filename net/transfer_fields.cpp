#include "net/transfer_fields.h"

#include "platform/http.h"

namespace netup {
namespace {

constexpr std::string_view kRecordHeader = "netupdate partial download 2\n";

std::optional<uint64_t> Decimal(std::string_view s) { return ParseContentLength(s); }

bool HasControlCharacter(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

bool IsDigestText(std::string_view s) {
  if (s == "-") return true;
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  const std::string_view v = value.substr(kUnit.size());
  const size_t dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = Decimal(v.substr(0, dash));
  const auto last = Decimal(v.substr(dash + 1, slash - dash - 1));
  const auto total = Decimal(v.substr(slash + 1));
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

std::optional<uint64_t> ParseRetryAfterMs(std::string_view value) {
  if (value.empty()) return std::nullopt;
  uint64_t ms = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // ms * 10 + digit * 1000 past UINT64_MAX: a wait that no one waits for.
    if (ms > (UINT64_MAX - digit * 1000) / 10) {
      ms = UINT64_MAX;
    } else {
      ms = ms * 10 + digit * 1000;
    }
  }
  return ms;
}

std::string StrongValidator(const std::optional<std::string>& etag, const std::optional<std::string>& lastModified) {
  if (etag && !etag->empty() && etag->compare(0, 2, "W/") != 0) {
    return HasControlCharacter(*etag) ? std::string() : *etag;
  }
  if (lastModified && !HasControlCharacter(*lastModified)) return *lastModified;
  return std::string();
}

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

}  // namespace netup
