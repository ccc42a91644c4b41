/*
 * Hands out the built-in string table as the platform's own.
 */
#include "platform/strings.h"

namespace netup {

const IStringTable& SystemStrings() { return BuiltInStrings(); }

}  // namespace netup
