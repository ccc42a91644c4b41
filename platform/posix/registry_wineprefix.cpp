// The registry port on Linux: a Wine prefix's system.reg.
//
// The file, as Wine saves it: a "WINE REGISTRY Version 2" line, a header with
// "#arch=win32" or "#arch=win64", then one section per key:
//
//   [Software\\Wow6432Node\\Brannoch\\Varnholt] 1700000000
//   #time=1d9...
//   "InstallDir"="C:\\Games\\V\xe4rnholt"
//   "Exp"=str(2):"%ProgramFiles%\\V"
//   "Dw"=dword:00000007
//   "Bin"=hex:01,02,\  (a backslash at the end continues the data)
//     03
//   @=""
//
// Names and strings are ASCII with C-like escapes (\\, \", \xHHHH, octal,
// \n and friends). A string's data is its text plus the NUL that the file
// leaves out. Strings of odd length or without their NUL, and every other
// type, are saved as hex(N): bytes.
//
// Wine keeps the registry in its server and saves the file a few seconds
// after a change, and when the server ends: a value written a moment ago may
// not be in the file yet.
#include "platform/posix/registry_wineprefix.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/errors.h"
#include "platform/posix/posix_path.h"

namespace netup {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Registry names compare without letter case. Only ASCII and Latin-1 are
// folded here, which covers what the game's key and value are made of.
char16_t Fold(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  return c;
}

bool SameName(TextView a, TextView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// Decodes an escaped name or string from `*pos` up to the unescaped `end`
// character, which is consumed. False when the line ends first.
bool ParseEscaped(std::string_view line, size_t* pos, char end, Text* out) {
  size_t i = *pos;
  out->clear();
  while (i < line.size()) {
    char c = line[i++];
    if (c == end) {
      *pos = i;
      return true;
    }
    if (c != '\\') {
      out->push_back(static_cast<unsigned char>(c));
      continue;
    }
    if (i >= line.size()) return false;
    c = line[i++];
    switch (c) {
      case 'a': out->push_back(u'\a'); break;
      case 'b': out->push_back(u'\b'); break;
      case 'e': out->push_back(u'\x1b'); break;
      case 'f': out->push_back(u'\f'); break;
      case 'n': out->push_back(u'\n'); break;
      case 'r': out->push_back(u'\r'); break;
      case 't': out->push_back(u'\t'); break;
      case 'v': out->push_back(u'\v'); break;
      case 'x': {
        unsigned value = 0;
        int digits = 0;
        for (; digits < 4 && i < line.size() && HexDigit(line[i]) >= 0; ++digits) value = value * 16 + HexDigit(line[i++]);
        if (digits == 0) out->push_back(u'x'); else out->push_back(static_cast<char16_t>(value));
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          unsigned value = static_cast<unsigned>(c - '0');
          for (int digits = 1; digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7'; ++digits)
            value = value * 8 + static_cast<unsigned>(line[i++] - '0');
          out->push_back(static_cast<char16_t>(value));
        } else {
          out->push_back(static_cast<unsigned char>(c));  // \\ and \" and anything else: the character itself
        }
    }
  }
  return false;
}

void AppendUnits(const Text& text, std::vector<uint8_t>* bytes) {
  for (char16_t u : text) {
    bytes->push_back(static_cast<uint8_t>(u & 0xFF));
    bytes->push_back(static_cast<uint8_t>(u >> 8));
  }
}

// Comma-separated byte pairs of one line, after `pos`; *more when the line
// ends with the backslash that continues the data on the next line.
bool ParseHexLine(std::string_view line, size_t pos, std::vector<uint8_t>* bytes, bool* more) {
  *more = false;
  size_t i = pos;
  for (;;) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    if (i >= line.size()) return true;
    if (line[i] == '\\') {
      ++i;
      while (i < line.size() && IsSpace(line[i])) ++i;
      *more = true;
      return i == line.size();
    }
    int hi = HexDigit(line[i]);
    if (hi < 0) return false;
    unsigned value = static_cast<unsigned>(hi);
    ++i;
    if (i < line.size() && HexDigit(line[i]) >= 0) value = value * 16 + HexDigit(line[i++]);
    bytes->push_back(static_cast<uint8_t>(value));
    while (i < line.size() && IsSpace(line[i])) ++i;
    if (i < line.size() && line[i] == ',') ++i;
  }
}

// The data after "name=": its type and bytes. Reads continuation lines of
// hex data from `in`.
bool ParseData(std::string_view line, size_t pos, std::istream& in, RegistryValue* value) {
  std::string_view d = line.substr(pos);
  value->data.clear();
  auto string_of_type = [&](size_t skip, uint32_t type) {
    size_t p = pos + skip;
    Text text;
    if (!ParseEscaped(line, &p, '"', &text)) return false;
    value->type = type;
    AppendUnits(text, &value->data);
    value->data.push_back(0);
    value->data.push_back(0);
    return true;
  };
  if (d.substr(0, 1) == "\"") return string_of_type(1, kRegSz);
  if (d.substr(0, 5) == "str:\"") return string_of_type(5, kRegSz);
  if (d.substr(0, 8) == "str(2):\"") return string_of_type(8, kRegExpandSz);
  if (d.substr(0, 8) == "str(7):\"") return string_of_type(8, kRegMultiSz);
  if (d.substr(0, 6) == "dword:") {
    uint32_t v = 0;
    size_t i = 6;
    int digits = 0;
    for (; i < d.size() && HexDigit(d[i]) >= 0; ++i, ++digits) v = v * 16 + static_cast<uint32_t>(HexDigit(d[i]));
    if (digits == 0 || digits > 8) return false;
    value->type = kRegDword;
    for (int b = 0; b < 4; ++b) value->data.push_back(static_cast<uint8_t>(v >> (8 * b)));
    return true;
  }
  size_t hexStart;
  if (d.substr(0, 4) == "hex:") {
    value->type = kRegBinary;
    hexStart = 4;
  } else if (d.substr(0, 4) == "hex(") {
    size_t close = d.find(')');
    if (close == std::string_view::npos || close == 4 || close > 12 || d.substr(close, 2) != "):") return false;
    uint64_t type = 0;
    for (size_t i = 4; i < close; ++i) {
      int h = HexDigit(d[i]);
      if (h < 0) return false;
      type = type * 16 + static_cast<uint64_t>(h);
    }
    if (type > 0xFFFFFFFFu) return false;
    value->type = static_cast<uint32_t>(type);
    hexStart = close + 2;
  } else {
    return false;
  }
  bool more = false;
  if (!ParseHexLine(line, pos + hexStart, &value->data, &more)) return false;
  std::string next;
  while (more) {
    if (!std::getline(in, next)) return false;
    if (!ParseHexLine(next, 0, &value->data, &more)) return false;
  }
  return true;
}

// "Software\X" as an x86 program sees it in a 64-bit prefix. The registry's
// few keys that are shared between the views are not the game's business.
Text Wow64View(TextView keyPath) {
  constexpr TextView kSoftware = u"Software";
  constexpr TextView kWow = u"Wow6432Node";
  bool software = keyPath.size() >= kSoftware.size() && SameName(keyPath.substr(0, kSoftware.size()), kSoftware) &&
                  (keyPath.size() == kSoftware.size() || keyPath[kSoftware.size()] == u'\\');
  if (!software) return Text(keyPath);
  TextView rest = keyPath.substr(kSoftware.size());
  if (rest.size() > kWow.size() && SameName(rest.substr(1, kWow.size()), kWow) &&
      (rest.size() == kWow.size() + 1 || rest[kWow.size() + 1] == u'\\'))
    return Text(keyPath);  // already the 32-bit view's own path
  Text out(keyPath.substr(0, kSoftware.size()));
  out += u"\\";
  out += kWow;
  out += rest;
  return out;
}

}  // namespace

uint32_t ReadWineRegistryValue(std::istream& in, TextView keyPath, TextView valueName, uint32_t capacity,
                               RegistryValue* value) {
  std::string line;
  if (!std::getline(in, line)) return kErrInvalidData;
  if (line.rfind("WINE REGISTRY Version 2", 0) != 0) return kErrInvalidData;

  // The header, up to the first key, says whether this is a 64-bit prefix.
  bool win64 = false;
  bool haveLine = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') { haveLine = true; break; }
    if (line.rfind("#arch=win64", 0) == 0) win64 = true;
  }
  const Text wanted = win64 ? Wow64View(keyPath) : Text(keyPath);

  bool keyFound = false, valueFound = false, inKey = false;
  RegistryValue found;
  Text name;
  while (haveLine || std::getline(in, line)) {
    haveLine = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '[') {
      size_t pos = 1;
      inKey = ParseEscaped(line, &pos, ']', &name) && SameName(name, wanted);
      keyFound = keyFound || inKey;
      continue;
    }
    if (!inKey) continue;
    size_t pos;
    if (line[0] == '@') {
      name.clear();
      pos = 1;
    } else if (line[0] == '"') {
      pos = 1;
      if (!ParseEscaped(line, &pos, '"', &name)) continue;
    } else {
      continue;  // "#time=", "#class=", a comment or a continuation of another value
    }
    if (!SameName(name, valueName)) continue;
    while (pos < line.size() && IsSpace(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] != '=') continue;
    ++pos;
    while (pos < line.size() && IsSpace(line[pos])) ++pos;
    // As when Wine loads the file: a line it cannot read sets nothing, and a
    // later line for the same value replaces an earlier one.
    RegistryValue v;
    if (ParseData(line, pos, in, &v)) {
      found = std::move(v);
      valueFound = true;
    }
  }

  if (!keyFound) return kErrFileNotFound;
  if (!valueFound) return kErrFileNotFound;
  if (found.data.size() > capacity) return kErrMoreData;
  *value = std::move(found);
  return kErrSuccess;
}

std::string DefaultWinePrefix() {
  if (const char* p = std::getenv("WINEPREFIX"); p && *p) return p;
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.wine";
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir) + "/.wine";
  return {};
}

std::string WinePrefixRegistry::Prefix() const { return prefix_.empty() ? DefaultWinePrefix() : prefix_; }

uint32_t WinePrefixRegistry::QueryLocalMachineValue(const Text& keyPath, const Text& valueName, uint32_t capacity,
                                                    RegistryValue* value) {
  std::string prefix = Prefix();
  if (prefix.empty()) return kErrFileNotFound;
  errno = 0;
  std::ifstream in(prefix + "/system.reg", std::ios::binary);
  if (!in) return errno && errno != ENOENT ? TranslateErrno(errno) : kErrFileNotFound;
  return ReadWineRegistryValue(in, keyPath, valueName, capacity, value);
}

std::optional<Text> WinePrefixRegistry::HostFolder(const Text& folder) {
  const bool drivePath = folder.size() >= 2 && folder[1] == u':' &&
                         ((folder[0] >= u'A' && folder[0] <= u'Z') || (folder[0] >= u'a' && folder[0] <= u'z'));
  if (!drivePath) return folder;
  std::string prefix = Prefix();
  if (prefix.empty()) return std::nullopt;
  char letter = static_cast<char>(folder[0] | 0x20);
  std::string link = prefix + "/dosdevices/" + letter + ":";
  char resolved[PATH_MAX];
  if (!::realpath(link.c_str(), resolved)) return std::nullopt;
  std::string root = resolved;
  if (!root.empty() && root.back() == '/') root.pop_back();  // z: -> /
  std::string rest = PosixPath(folder.substr(2));
  if (rest.empty() || rest[0] != '/') rest.insert(rest.begin(), '/');
  return TextFromUtf8(root + rest);
}

IRegistry& SystemRegistry() {
  static auto* registry = new WinePrefixRegistry();  // never destroyed: a worker may still use it at exit
  return *registry;
}

}  // namespace netup
