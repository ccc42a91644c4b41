// What the transfer reads that others wrote: the fields of an answer's
// header, and the record beside a part (ours, but in a folder that others
// may write to). Pure functions of their text, so that a fuzzer can call them
// (tests/net/fuzz). The Content-Length reader is the ports' own
// (ParseContentLength in platform/http.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace netup {

// "bytes FIRST-LAST/TOTAL", the only form a part of a known file comes in.
struct ContentRange {
  uint64_t first = 0, last = 0, total = 0;
};
// Nullopt for any other form, and unless FIRST <= LAST < TOTAL.
std::optional<ContentRange> ParseContentRange(std::string_view value);

// A Retry-After in delay-seconds, as milliseconds; a wait too long to count
// saturates at UINT64_MAX. Nullopt for anything else (an HTTP-date included).
std::optional<uint64_t> ParseRetryAfterMs(std::string_view value);

// What If-Range may carry of an answer: its ETag when it is a strong one,
// else its Last-Modified; empty for none. A value with a control character
// (a bare CR would end the header line it goes into) is none.
std::string StrongValidator(const std::optional<std::string>& etag, const std::optional<std::string>& lastModified);

// The record beside a part: what the part is of, and how much of it was on
// the disk (flushed) when the record was written.
struct PartRecord {
  std::string request;    // the server path and query
  uint64_t size = 0;      // the whole file's
  std::string sha256;     // the manifest's digest in hex, or "-" without one
  std::string validator;  // as StrongValidator gives it; may be empty
  uint64_t have = 0;      // bytes of the part flushed before the record was written
};

std::string FormatPartRecord(const PartRecord& record);
// Nullopt unless the text is a record as FormatPartRecord writes them: every
// field there once, no control character in a value, `have` within `size`.
std::optional<PartRecord> ParsePartRecord(std::string_view text);

}  // namespace netup
