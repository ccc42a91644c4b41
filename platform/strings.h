// The program's string table. On Windows it is the .rc STRINGTABLE read with
// LoadStringW; elsewhere the same list compiled in (both come from
// res/strings.txt).
#pragma once

#include "platform/text.h"

namespace netup {

class IStringTable {
 public:
  virtual ~IStringTable() = default;
  // Loads string `id` into a buffer of `capacity` UTF-16 units, NUL included,
  // as LoadStringW does: longer text is cut to capacity - 1 units. An unknown
  // id gives empty text.
  virtual Text Load(unsigned id, size_t capacity = 4096) const = 0;
};

// The portable table, compiled from res/strings.txt.
const IStringTable& BuiltInStrings();
// The platform's table: LoadStringW on Windows, the built-in one elsewhere.
const IStringTable& SystemStrings();

}  // namespace netup
