// What the transfer reads of an answer's header, which others wrote. Pure
// functions of their text, so that a fuzzer can call them (tests/net/fuzz),
// as it calls the reader of a part's record (net/part_record.h). The
// Content-Length reader is the ports' own (ParseContentLength in
// platform/http.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace netup {

// A byte below 0x20, or DEL: what no value that goes into a header line or
// a record may hold.
bool HasControlCharacter(std::string_view s);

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

// Whether a Content-Type names an HTML page ("text/html", any case, with or
// without parameters): what a network's sign-in page is sent as, never a
// file or a reply of the update server.
bool IsHtmlType(const std::optional<std::string>& contentType);

// Whether the first bytes of a body are an HTML page: after white space (and
// a UTF-8 byte order mark), a doctype, an <html>, <head>, <body>, <title>,
// <meta> or <script> tag, or a comment, in any case.
bool LooksLikeHtml(std::string_view firstBytes);

}  // namespace netup
