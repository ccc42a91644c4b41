#include "platform/posix/cp1252.h"

namespace netup {
namespace {

// 0x80 to 0x9F; every other byte is the code point of its own value.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

Text DecodeCp1252(const char* bytes, uint32_t size) {
  Text text;
  text.reserve(size);
  for (uint32_t i = 0; i < size; ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    text.push_back(b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : static_cast<char16_t>(b));
  }
  return text;
}

}  // namespace netup
