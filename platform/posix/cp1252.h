// Windows-1252, the ANSI code page of a US-English Windows: what a text reply
// is decoded from on a system that has no ANSI code page of its own.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace netup {

// Byte by byte, every byte one UTF-16 unit, zero bytes included. The five
// bytes that 1252 leaves undefined map to the C1 controls of the same value,
// as MultiByteToWideChar maps them.
Text DecodeCp1252(const char* bytes, uint32_t size);

}  // namespace netup
