// Feeds outside text to the transfer's readers of it and holds each answer
// to a plain model or to a round trip; anything outside a buffer is the
// sanitizers' to catch.
//
// Input: one byte that chooses the reader (modulo 6), then its text:
//   0 Content-Range, 1 Retry-After, 2 Content-Length (as bytes and as
//   UTF-16 units), 3 the validators (a byte of flags: bit 0 an ETag is
//   there, bit 1 a Last-Modified is; then the ETag, a zero byte, the
//   Last-Modified), 4 a part record, 5 a web page's type and first bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "net/part_record.h"
#include "net/transfer_fields.h"
#include "platform/http.h"

namespace {

using netup::ContentRange;
using netup::PartRecord;

[[noreturn]] void Fail() { std::abort(); }
void Check(bool ok) {
  if (!ok) Fail();
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

bool NoControlCharacter(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// Digits to a number, or nothing past UINT64_MAX.
std::optional<unsigned __int128> Wide(std::string_view digits) {
  unsigned __int128 n = 0;
  for (char c : digits) {
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > UINT64_MAX) return std::nullopt;
  }
  return n;
}

void ContentRanges(std::string_view text) {
  const std::optional<ContentRange> r = netup::ParseContentRange(text);
  if (!r) return;
  Check(text.substr(0, 6) == "bytes ");
  Check(r->first <= r->last && r->last < r->total);
  const std::string again = "bytes " + std::to_string(r->first) + "-" + std::to_string(r->last) + "/" +
                            std::to_string(r->total);
  const std::optional<ContentRange> back = netup::ParseContentRange(again);
  Check(back && back->first == r->first && back->last == r->last && back->total == r->total);
}

void RetryAfters(std::string_view text) {
  const std::optional<uint64_t> ms = netup::ParseRetryAfterMs(text);
  Check(ms.has_value() == AllDigits(text));
  if (!ms) return;
  // Saturated exactly when the milliseconds pass 64 bits.
  size_t start = text.find_first_not_of('0');
  const std::string_view significant = start == std::string_view::npos ? std::string_view() : text.substr(start);
  const std::optional<unsigned __int128> seconds = significant.size() > 20 ? std::nullopt : Wide(significant);
  const bool fits = seconds && *seconds * 1000 <= UINT64_MAX;
  Check(fits ? *ms == static_cast<uint64_t>(*seconds * 1000) : *ms == UINT64_MAX);
}

void ContentLengths(std::string_view text) {
  const std::optional<uint64_t> n = netup::ParseContentLength(text);
  Check(n.has_value() == (AllDigits(text) && text.size() <= 19));
  if (n) Check(*n == static_cast<uint64_t>(*Wide(text)));
  std::u16string units(text.begin(), text.end());
  for (char16_t& c : units) c = static_cast<unsigned char>(c);
  Check(netup::ParseContentLength(std::u16string_view(units)) == n);
}

void Validators(std::string_view text) {
  if (text.empty()) return;
  const unsigned flags = static_cast<unsigned char>(text[0]);
  text.remove_prefix(1);
  const size_t zero = text.find('\0');
  std::optional<std::string> etag, lastModified;
  if (flags & 1) etag = std::string(text.substr(0, zero));
  if (flags & 2) lastModified = std::string(zero == std::string_view::npos ? std::string_view() : text.substr(zero + 1));
  const std::string v = netup::StrongValidator(etag, lastModified);
  Check(NoControlCharacter(v));
  const bool strongEtag = etag && !etag->empty() && etag->compare(0, 2, "W/") != 0;
  if (strongEtag) {
    Check(v.empty() || v == *etag);
  } else {
    Check(v.empty() || (lastModified && v == *lastModified));
  }
}

bool Same(const PartRecord& a, const PartRecord& b) {
  return a.request == b.request && a.size == b.size && a.sha256 == b.sha256 && a.validator == b.validator &&
         a.have == b.have;
}

void Records(std::string_view text) {
  const std::optional<PartRecord> r = netup::ParsePartRecord(text);
  if (!r) return;
  Check(r->have <= r->size && !r->request.empty());
  Check(NoControlCharacter(r->request) && NoControlCharacter(r->validator));
  const std::optional<PartRecord> back = netup::ParsePartRecord(netup::FormatPartRecord(*r));
  Check(back && Same(*back, *r));
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// Neither reader minds the case of letters; a page begins with a tag after
// white space (and a byte order mark); a type is text/html whatever its
// parameters.
void HtmlPages(std::string_view text) {
  const bool page = netup::LooksLikeHtml(text);
  Check(page == netup::LooksLikeHtml(Upper(text)));
  if (page) {
    std::string_view b = text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
    const size_t first = b.find_first_not_of(" \t\r\n\f");
    Check(first != std::string_view::npos && b[first] == '<');
  }
  const bool type = netup::IsHtmlType(std::string(text));
  Check(type == netup::IsHtmlType(Upper(text)));
  Check(!type || Upper(text).find("TEXT/HTML") != std::string::npos);
  if (type) Check(netup::IsHtmlType(std::string(text) + "; charset=utf-8"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0: ContentRanges(text); break;
    case 1: RetryAfters(text); break;
    case 2: ContentLengths(text); break;
    case 3: Validators(text); break;
    case 4: Records(text); break;
    case 5: HtmlPages(text); break;
  }
  return 0;
}
