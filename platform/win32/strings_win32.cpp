/*
 * Copies string resources out of the executable's own module.
 */
#include <windows.h>

#include "platform/strings.h"

namespace netup {
namespace {

class ResourceStrings final : public IStringTable {
 public:
  Text Load(unsigned id, size_t capacity) const override {
    // Given size 0, LoadStringW would write a pointer into the buffer, not text.
    if (capacity == 0) return Text();
    std::wstring buf(capacity, L'\0');
    int n = ::LoadStringW(::GetModuleHandleW(nullptr), id, &buf[0], static_cast<int>(capacity));
    // The count excludes the terminator: capacity 8 yields at most 7 characters, a missing id
    // none.
    return Text(buf.begin(), buf.begin() + (n > 0 ? n : 0));
  }
};

}  // namespace

const IStringTable& SystemStrings() {
  static const auto* table = new ResourceStrings;  // never destroyed, like every port
  return *table;
}

}  // namespace netup
