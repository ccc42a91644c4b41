// Sections: names and lists, Windows' choice, libcurl's environment,
// automatic detection.
#include "platform/proxy_rules.h"

#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/log.h"

namespace netup {
namespace {

// ---- Names and lists --------------------------------------------------------

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The entries of a list, split at any of `separators`, empty ones dropped.
std::vector<std::string_view> Entries(std::string_view list, std::string_view separators) {
  std::vector<std::string_view> out;
  size_t at = 0;
  // After a trailing separator `at` equals list.size(): substr() still allows that and gives an
  // empty entry, which is dropped. The last entry moves `at` to size() + 1, which ends the loop.
  while (at <= list.size()) {
    size_t end = list.find_first_of(separators, at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view e = Trim(list.substr(at, end - at));
    if (!e.empty()) out.push_back(e);
    at = end + 1;
  }
  return out;
}

// `pattern` with '*' for any run of characters, against `text`, ignoring case.
bool Wildcard(std::string_view pattern, std::string_view text) {
  // On a mismatch the scan goes back to the latest '*' and lets it take one character more; an
  // earlier '*' never needs another try. "*.a.com" against "x.a.a.com" first matches ".a." at 1,
  // fails on 'c' against 'a', then matches from 3 to the end.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && Lower(pattern[p]) == Lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The scheme of "scheme://rest", lower case, and the rest; no scheme: "".
std::string_view SplitScheme(std::string_view s, std::string* scheme) {
  // The view returned points into `s`, so it lives no longer than the caller's text; only the
  // scheme is copied.
  const size_t sep = s.find("://");
  scheme->clear();
  if (sep == std::string_view::npos) return s;
  for (char c : s.substr(0, sep)) scheme->push_back(Lower(c));
  return s.substr(sep + 3);
}

// A port after the last ':' of "host:port" (not inside an IPv6 literal).
bool HasPort(std::string_view hostPort) {
  // "proxy:3128" and "[::1]:3128" have a port. "[::1]" has none, as a ']' follows its last colon,
  // and neither has a bare "::1", whose first and last colons differ. front() is reached only once
  // a colon was found, so never on empty text.
  const size_t colon = hostPort.rfind(':');
  return colon != std::string_view::npos && hostPort.find(']', colon) == std::string_view::npos &&
         (hostPort.front() == '[' || hostPort.find(':') == colon);
}

std::string AddressWithPort(std::string_view text, uint16_t defaultPort) {
  std::string address = ProxyAddress(text);
  if (!address.empty() && !HasPort(address)) address += ":" + std::to_string(defaultPort);
  return address;
}

// A dotted IPv4 address as a number; nullopt for anything else.
std::optional<uint32_t> Ipv4(std::string_view s) {
  // Entries() drops empty parts and trims blanks, so "1..2.3.4" or "1. 2.3.4" would pass as four
  // good parts if they were not refused here first.
  if (s.empty() || s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos ||
      s.find_first_of(" \t\r\n") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::vector<std::string_view> parts = Entries(s, ".");
  if (parts.size() != 4) return std::nullopt;
  uint32_t value = 0;
  for (std::string_view part : parts) {
    // Three digits at most keep `n` within 999, so it cannot overflow before the check against
    // 255. Leading zeros are read as decimal: "010" is 10.
    if (part.size() > 3) return std::nullopt;
    unsigned n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > 255) return std::nullopt;
    value = value << 8 | n;
  }
  return value;
}

// Up to 4 hex digits as a number; nullopt for anything else.
std::optional<uint16_t> HexGroup(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned n = 0;
  for (char c : s) {
    const char l = Lower(c);
    if (l >= '0' && l <= '9') n = n * 16 + static_cast<unsigned>(l - '0');
    else if (l >= 'a' && l <= 'f') n = n * 16 + static_cast<unsigned>(l - 'a' + 10);
    else return std::nullopt;
  }
  return static_cast<uint16_t>(n);
}

// The groups of one side of "::" into `out`; false when one is not a group
// (the last of them may be a dotted IPv4 address, when `lastMayBeIpv4`).
bool Ipv6Groups(std::string_view side, bool lastMayBeIpv4, std::vector<uint16_t>* out) {
  // Nothing on one side of "::" is valid, as on the left of "::1". An empty group between or after
  // single colons is not: HexGroup() refuses it.
  if (side.empty()) return true;
  size_t at = 0;
  while (true) {
    const size_t colon = side.find(':', at);
    const std::string_view group = side.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
    if (colon == std::string_view::npos && lastMayBeIpv4 && group.find('.') != std::string_view::npos) {
      const std::optional<uint32_t> v4 = Ipv4(group);
      if (!v4) return false;
      out->push_back(static_cast<uint16_t>(*v4 >> 16));
      out->push_back(static_cast<uint16_t>(*v4 & 0xFFFF));
      return true;
    }
    const std::optional<uint16_t> g = HexGroup(group);
    if (!g) return false;
    out->push_back(*g);
    if (colon == std::string_view::npos) return true;
    at = colon + 1;
  }
}

// "[address]" or "[address]/bits" without its brackets: "address", "address/bits".
std::string Unbracketed(std::string_view s) {
  // Only the brackets go, what follows them stays: "[fe80::]/10" becomes "fe80::/10". Text without
  // a closing bracket comes back unchanged.
  if (s.empty() || s.front() != '[') return std::string(s);
  const size_t close = s.find(']');
  if (close == std::string_view::npos) return std::string(s);
  return std::string(s.substr(1, close - 1)) + std::string(s.substr(close + 1));
}

// An address of either family as bytes (4 or 16 of them); empty for a name.
std::vector<uint8_t> AddressBytes(std::string_view s) {
  if (const std::optional<uint32_t> v4 = Ipv4(s)) {
    return {static_cast<uint8_t>(*v4 >> 24), static_cast<uint8_t>(*v4 >> 16), static_cast<uint8_t>(*v4 >> 8),
            static_cast<uint8_t>(*v4)};
  }
  if (const std::optional<std::array<uint8_t, 16>> v6 = Ipv6Address(s)) return std::vector<uint8_t>(v6->begin(), v6->end());
  return {};
}

// Whether `address` is in the network "net" or "net/bits" (of its family).
bool InNetwork(const std::vector<uint8_t>& address, std::string_view entry) {
  const std::string plain = Unbracketed(entry);
  const size_t slash = plain.find('/');
  const std::vector<uint8_t> net = AddressBytes(std::string_view(plain).substr(0, slash));
  // The byte count tells the family, so an IPv4 address never matches an IPv6 network, not even
  // one written as ::ffff:10.0.0.0.
  if (net.empty() || net.size() != address.size()) return false;
  size_t bits = net.size() * 8;
  if (slash != std::string::npos) {
    const std::string_view digits = std::string_view(plain).substr(slash + 1);
    // With one to three digits and nothing else, std::stoul() below can neither throw nor
    // overflow.
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    bits = static_cast<size_t>(std::stoul(std::string(digits)));
    if (bits > net.size() * 8) return false;
  }
  for (size_t i = 0; i < net.size() && bits > 0; ++i, bits = bits > 8 ? bits - 8 : 0) {
    const uint8_t mask = bits >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - bits));
    if ((address[i] ^ net[i]) & mask) return false;
  }
  return true;
}

}  // namespace

std::string ProxyAddress(std::string_view text) {
  std::string scheme;
  std::string_view s = SplitScheme(Trim(text), &scheme);
  // The path is cut before the '@' is looked for, so that an '@' within the path is not taken for
  // the end of the user name.
  const size_t path = s.find('/');
  if (path != std::string_view::npos) s = s.substr(0, path);
  const size_t at = s.rfind('@');
  if (at != std::string_view::npos) s = s.substr(at + 1);
  std::string out;
  // Blanks, control characters and bytes beyond ASCII become '?', so the result is always
  // printable ASCII on one line.
  for (char c : s) out.push_back(c > 0x20 && c < 0x7f ? c : '?');
  return out;
}

std::optional<std::array<uint8_t, 16>> Ipv6Address(std::string_view text) {
  // The shortest address is "::"; the longest has six groups of four digits with their colons (30)
  // and a dotted address of 15 characters.
  if (text.size() < 2 || text.size() > 45) return std::nullopt;
  const size_t gap = text.find("::");
  std::vector<uint16_t> head, tail;
  if (gap == std::string_view::npos) {
    if (!Ipv6Groups(text, true, &head) || head.size() != 8) return std::nullopt;
  } else {
    // Searching from gap + 1 also refuses ":::", where the second "::" overlaps the first.
    if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    // A dotted address may only end the whole text, so the side before "::" cannot have one. The
    // two sides hold at most 7 groups, as "::" stands for at least one group of zeros.
    if (!Ipv6Groups(text.substr(0, gap), false, &head) || !Ipv6Groups(text.substr(gap + 2), true, &tail) ||
        head.size() + tail.size() > 7) {
      return std::nullopt;
    }
  }
  // The zeros of "::" go between the sides: for "fe80::1" head grows from 1 group to 7 and tail
  // adds the eighth. Without "::" head already has 8 and stays as it is.
  head.resize(8 - tail.size(), 0);
  head.insert(head.end(), tail.begin(), tail.end());
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(head[i] >> 8);
    bytes[2 * i + 1] = static_cast<uint8_t>(head[i] & 0xFF);
  }
  return bytes;
}

std::string HttpProxyFromList(std::string_view list) {
  // An "http=" entry wins wherever it stands, and the first entry without a protocol is kept in
  // case there is none: "proxy:8080;http=web" gives "web:80". A list with only "https=" entries
  // gives "", a direct connection.
  std::string forEvery;
  for (std::string_view e : Entries(list, "; \t\r\n")) {
    const size_t eq = e.find('=');
    const size_t sep = e.find("://");
    if (eq != std::string_view::npos && (sep == std::string_view::npos || eq < sep)) {
      if (SameText(Trim(e.substr(0, eq)), "http")) return AddressWithPort(e.substr(eq + 1), 80);
      continue;
    }
    std::string scheme;
    SplitScheme(e, &scheme);
    if (forEvery.empty() && (scheme.empty() || scheme == "http")) forEvery = AddressWithPort(e, 80);
  }
  return forEvery;
}

bool OnBypassList(std::string_view list, std::string_view host, uint16_t port) {
  const std::string hostPort = std::string(host) + ":" + std::to_string(port);
  for (std::string_view e : Entries(list, "; \t\r\n")) {
    if (SameText(e, "<local>")) {
      // A host with a colon is an IPv6 literal, which has no dot either but is not a local name.
      if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos) return true;
      continue;
    }
    if (e.front() == '<') continue;  // another keyword, not a name
    std::string scheme;
    std::string_view name = SplitScheme(e, &scheme);
    if (!scheme.empty() && scheme != "http") continue;
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (name.empty()) continue;
    // An entry with a port is held against "host:port" and so covers that port alone; one without
    // covers the host on every port.
    if (Wildcard(name, HasPort(name) ? std::string_view(hostPort) : host)) return true;
  }
  return false;
}

// ---- Windows' choice ----------------------------------------------------------

ProxyDecision DecideWindowsProxy(const std::optional<InternetOptions>& user, const NetshSetting& netsh,
                                 const std::string& url, const std::string& host, uint16_t port,
                                 const ProxyLookups& lookups) {
  auto through = [](std::string proxy, const char* why) {
    ProxyDecision d;
    d.route.proxy = std::move(proxy);
    d.route.why = why;
    return d;
  };
  bool detectedNothing = false;
  if (user) {
    if (user->autoDetect) {
      const std::optional<std::string> script = lookups.detectedScript();
      const std::optional<std::string> proxy = script ? lookups.runScript(*script, url) : std::nullopt;
      // Any answer from the script is final, even one that leaves no proxy and so means a direct
      // connection. Only a missing script or a failed run goes on to the next setting.
      if (proxy) return through(HttpProxyFromList(*proxy), "automatic detection");
      detectedNothing = true;
    }
    if (!user->configScript.empty()) {
      if (const std::optional<std::string> proxy = lookups.runScript(user->configScript, url)) {
        return through(HttpProxyFromList(*proxy), "configuration script");
      }
      // When the script fails, a proxy set by hand takes over below. Without one the request goes
      // direct, and the netsh setting is not consulted.
      if (user->proxy.empty()) return through("", "configuration script unavailable");
    }
    if (!user->proxy.empty()) {
      if (OnBypassList(user->bypass, host, port)) return through("", "bypass list");
      return through(HttpProxyFromList(user->proxy), "Internet Options");
    }
  }
  // The user has set nothing: WinHTTP's own default, the netsh setting.
  ProxyDecision d;
  d.sessionDefault = true;
  const std::string proxy = HttpProxyFromList(netsh.proxy);
  if (!proxy.empty() && !OnBypassList(netsh.bypass, host, port)) {
    d.route = HttpRoute{proxy, "netsh default"};
  } else if (!proxy.empty()) {
    d.route = HttpRoute{"", "netsh default, bypass list"};
  } else {
    d.route = HttpRoute{"", detectedNothing ? "automatic detection found nothing" : "nothing set"};
  }
  return d;
}

// ---- libcurl's environment ------------------------------------------------------

bool OnNoProxyList(std::string_view list, std::string_view host) {
  if (Trim(list) == "*") return true;
  const std::string plain = Unbracketed(host);
  std::string_view name = plain;
  // A host that is an address is compared by its bytes, so "::1" also matches "0:0:0:0:0:0:0:1",
  // and only against addresses and networks, never by name suffix.
  const std::vector<uint8_t> address = AddressBytes(name);
  if (address.empty() && !name.empty() && name.back() == '.') name.remove_suffix(1);
  for (std::string_view token : Entries(list, ", \t")) {
    if (!address.empty()) {
      if (InNetwork(address, token)) return true;
      continue;
    }
    if (token.back() == '.') token.remove_suffix(1);
    // The token "." is empty by now, hence the second check for emptiness below.
    if (!token.empty() && token.front() == '.') token.remove_prefix(1);
    if (token.empty()) continue;
    if (SameText(token, name)) return true;
    if (token.size() < name.size() && name[name.size() - token.size() - 1] == '.' &&
        SameText(token, name.substr(name.size() - token.size()))) {
      return true;
    }
  }
  return false;
}

EnvironmentProxy EnvironmentRoute(const std::function<const char*(const char*)>& getenv, std::string_view host) {
  // An empty variable is as good as none, as libcurl has always read them.
  auto first = [&getenv](std::initializer_list<const char*> names, const char** which) -> const char* {
    for (const char* name : names) {
      const char* value = getenv(name);
      if (value && *value) {
        *which = name;
        return value;
      }
    }
    return nullptr;
  };
  const char* which = nullptr;
  // The order is the precedence. As in libcurl, HTTP_PROXY in capitals is not read: under CGI that
  // name carries a request's Proxy header.
  const char* proxy = first({"http_proxy", "all_proxy", "ALL_PROXY"}, &which);
  EnvironmentProxy out;
  if (!proxy) {
    out.route = HttpRoute{"", "nothing set"};
    return out;
  }
  const char* noProxyName = nullptr;
  const char* noProxy = first({"no_proxy", "NO_PROXY"}, &noProxyName);
  if (noProxy && OnNoProxyList(noProxy, host)) {
    out.route = HttpRoute{"", noProxyName};
    return out;
  }
  // `url` keeps the variable's value whole, including any user name and password; route.proxy gets
  // the reduced address with its port.
  out.url = proxy;
  out.route = HttpRoute{AddressWithPort(proxy, 1080), which};  // libcurl's default proxy port
  return out;
}

// ---- Automatic detection --------------------------------------------------------

struct ProxyDetection::State {
  // `m` guards all the other members. The detecting thread holds its own reference to the State,
  // so it may finish after the ProxyDetection is gone.
  std::mutex m;
  std::condition_variable cv;
  bool started = false, done = false;
  std::optional<std::string> script;
};

ProxyDetection::ProxyDetection(Detector detect, std::chrono::milliseconds wait)
    : state_(std::make_shared<State>()), detect_(std::move(detect)), wait_(wait) {}

std::optional<std::string> ProxyDetection::Script() {
  State& s = *state_;
  // Only the first call starts the detection and waits. A call made meanwhile returns nullopt at
  // once, and an answer that comes after the time limit still serves later calls.
  std::unique_lock<std::mutex> lock(s.m);
  if (!s.started) {
    s.started = true;
    try {
      // State and detector are captured by value: the detached thread must not touch `this`, which
      // may be destroyed before it ends.
      std::thread([state = state_, detect = detect_] {
        std::optional<std::string> found;
        // An exception leaving the thread would end the process. Caught here it counts as no
        // script, and `done` is still set so that the waiting call wakes.
        try {
          found = detect();
        } catch (...) {
        }
        std::lock_guard<std::mutex> done(state->m);
        state->script = std::move(found);
        state->done = true;
        state->cv.notify_all();
      }).detach();
    } catch (...) {  // no thread to be had: no detection
      // With `done` set the wait below returns immediately, and later calls do not try again.
      s.done = true;
    }
    if (!s.cv.wait_for(lock, wait_, [&s] { return s.done; })) {
      LogEvent("Automatic proxy detection gave no answer within %lld ms; the requests go on without it",
               static_cast<long long>(wait_.count()));
    }
  }
  return s.done ? s.script : std::nullopt;
}

}  // namespace netup
