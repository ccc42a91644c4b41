// libFuzzer target for the reader of a Wine prefix's system.reg, a file that
// another user of the machine may have written. The input is the key path, a
// line break, the value name, a line break, then the file (names byte for
// byte as Latin-1). Any bytes at all must give one of the reader's answers,
// and a value it gives must fit the room the caller gave it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/posix/registry_wineprefix.h"

namespace {

// As the locator asks: room for a path of 260 UTF-16 units.
constexpr uint32_t kCapacity = 260 * sizeof(char16_t);

netup::Text Widen(std::string_view bytes) {
  netup::Text t;
  for (char c : bytes) t.push_back(static_cast<unsigned char>(c));
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t keyEnd = in.find('\n');
  if (keyEnd == std::string_view::npos) return 0;
  const size_t nameEnd = in.find('\n', keyEnd + 1);
  if (nameEnd == std::string_view::npos) return 0;
  const netup::Text key = Widen(in.substr(0, keyEnd));
  const netup::Text name = Widen(in.substr(keyEnd + 1, nameEnd - keyEnd - 1));
  std::istringstream file(std::string(in.substr(nameEnd + 1)));

  netup::RegistryValue value;
  switch (netup::ReadWineRegistryValue(file, key, name, kCapacity, &value)) {
    case netup::kErrSuccess:
      if (value.data.size() > kCapacity) std::abort();
      break;
    case netup::kErrFileNotFound:
    case netup::kErrMoreData:
    case netup::kErrInvalidData:
      break;
    default:
      std::abort();  // an answer that the reader does not give
  }
  return 0;
}
