#include "platform/strings.h"

#include <iterator>

namespace netup {
namespace {

struct Entry {
  unsigned id;
  const char16_t* text;
};

constexpr Entry kTable[] = {
#include "string_table.inc"
};

class BuiltIn final : public IStringTable {
 public:
  Text Load(unsigned id, size_t capacity) const override {
    for (const Entry& e : kTable) {
      if (e.id != id) continue;
      Text t = e.text;
      if (capacity == 0) return Text();
      if (t.size() > capacity - 1) t.resize(capacity - 1);
      return t;
    }
    return Text();
  }
};

}  // namespace

const IStringTable& BuiltInStrings() {
  static const auto* table = new BuiltIn;  // never destroyed: a worker may use it until the process ends
  return *table;
}

}  // namespace netup
