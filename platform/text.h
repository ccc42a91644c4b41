// Text as the program handles it: UTF-16, as on Windows, on every platform,
// so that rules that count UTF-16 units mean the same everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace netup {

using Text = std::u16string;
using TextView = std::u16string_view;

// ASCII or UTF-8 to UTF-16. A byte that begins no valid UTF-8 sequence
// becomes the unpaired surrogate U+DC00 + byte (0x80 to 0xFF), which
// Utf8FromText turns back into that byte: a Linux name is bytes, and one
// that is not UTF-8 ("Spiele-M\xfcller") reaches the file system as it was
// given, and the log escapes its byte.
Text TextFromUtf8(std::string_view utf8);
// UTF-16 to UTF-8; U+DC80 to U+DCFF unpaired become their bytes again, any
// other unpaired surrogate U+FFFD.
std::string Utf8FromText(TextView text);

// The printf subset that the program's patterns use: each "%s" takes `arg`,
// "%%" is one "%", and any other "%" sequence stands as it is, so a pattern
// can never read an argument that is not there.
Text FormatText(TextView pattern, TextView arg);

// A printf-style integer in place of "%d" (request formats).
Text FormatNumber(TextView pattern, long value);

// UTF-8 text as it may be logged or put on a terminal: every control
// character (C0, DEL, C1) and every byte that is not part of valid UTF-8
// becomes "\xNN", so that text from a server or a file can neither forge a
// line nor send the terminal a command. Line breaks stay when
// `keepLineBreaks`: our own texts mean them.
std::string PrintableText(std::string_view utf8, bool keepLineBreaks);

}  // namespace netup
