#include "net/transfer_fields.h"

#include "platform/http.h"

namespace netup {
namespace {

std::optional<uint64_t> Decimal(std::string_view s) { return ParseContentLength(s); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `s` begins with `lowerPrefix`, in any case.
bool StartsWithNoCase(std::string_view s, std::string_view lowerPrefix) {
  if (s.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    if (Lower(s[i]) != lowerPrefix[i]) return false;
  }
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

}  // namespace

bool HasControlCharacter(std::string_view s) {
  for (char c : s) {
    // Where plain char is signed, bytes from 0x80 up are negative and would pass for control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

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
      // "12" gives 1000, then 10000 + 2000 = 12000. Once saturated, ms stays so, yet a later
      // non-digit still refuses the value.
      ms = ms * 10 + digit * 1000;
    }
  }
  return ms;
}

bool IsHtmlType(const std::optional<std::string>& contentType) {
  if (!contentType) return false;
  std::string_view v = *contentType;
  while (!v.empty() && IsSpace(v.front())) v.remove_prefix(1);
  if (!StartsWithNoCase(v, "text/html")) return false;
  v.remove_prefix(9);
  return v.empty() || v.front() == ';' || IsSpace(v.front());
}

bool LooksLikeHtml(std::string_view b) {
  if (b.substr(0, 3) == "\xEF\xBB\xBF") b.remove_prefix(3);
  while (!b.empty() && IsSpace(b.front())) b.remove_prefix(1);
  if (StartsWithNoCase(b, "<!--") || StartsWithNoCase(b, "<!doctype html")) return true;
  for (std::string_view tag : {"<html", "<head", "<body", "<title", "<meta", "<script"}) {
    if (!StartsWithNoCase(b, tag)) continue;
    // The tag's name ends there: "<header" is no <head>, "<htmlx" no <html>.
    return b.size() == tag.size() || b[tag.size()] == '>' || b[tag.size()] == '/' || IsSpace(b[tag.size()]);
  }
  return false;
}

std::string StrongValidator(const std::optional<std::string>& etag, const std::optional<std::string>& lastModified) {
  if (etag && !etag->empty() && etag->compare(0, 2, "W/") != 0) {
    // A strong ETag with a control character ends the search; Last-Modified is tried only when the
    // ETag is missing, empty or weak.
    return HasControlCharacter(*etag) ? std::string() : *etag;
  }
  if (lastModified && !HasControlCharacter(*lastModified)) return *lastModified;
  return std::string();
}

}  // namespace netup
