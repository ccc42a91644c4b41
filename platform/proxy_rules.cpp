// Sections: names and lists, Windows' choice, libcurl's environment,
// automatic detection.
#include "platform/proxy_rules.h"

#include <condition_variable>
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
  // The end of the list counts as a separator: the last entry sets `at` to size + 1, which ends
  // the loop, also for an empty list. The entries are views into `list`, so its text must outlive
  // them.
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
  // `star` is the last '*' seen and `resume` the place in the text where its run ends for now. On
  // a mismatch that '*' takes one character more and matching restarts after it: "*ab" against
  // "aab" fails at the second 'a', moves `resume` to 1 and then matches. Earlier stars need no
  // second try.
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
  const size_t sep = s.find("://");
  scheme->clear();
  if (sep == std::string_view::npos) return s;
  for (char c : s.substr(0, sep)) scheme->push_back(Lower(c));
  return s.substr(sep + 3);
}

// A port after the last ':' of "host:port" (not inside an IPv6 literal).
bool HasPort(std::string_view hostPort) {
  const size_t colon = hostPort.rfind(':');
  // "proxy:8080" and "[::1]:80" have a port. In "[::1]" a ']' follows the last colon, and a bare
  // "::1" has several colons without a bracket, so neither does. The first test also keeps front()
  // from an empty view.
  return colon != std::string_view::npos && hostPort.find(']', colon) == std::string_view::npos &&
         (hostPort.front() == '[' || hostPort.find(':') == colon);
}

std::string AddressWithPort(std::string_view text, uint16_t defaultPort) {
  std::string address = ProxyAddress(text);
  // An empty address stays empty rather than becoming ":80", since callers read the empty string
  // as "no proxy".
  if (!address.empty() && !HasPort(address)) address += ":" + std::to_string(defaultPort);
  return address;
}

// A dotted IPv4 address as a number; nullopt for anything else.
std::optional<uint32_t> Ipv4(std::string_view s) {
  // Entries() drops empty parts and trims blanks, so "1..2.3.4" or "1. 2.3.4" would pass as four
  // parts if they were not refused here.
  if (s.empty() || s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos ||
      s.find_first_of(" \t\r\n") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::vector<std::string_view> parts = Entries(s, ".");
  if (parts.size() != 4) return std::nullopt;
  uint32_t value = 0;
  for (std::string_view part : parts) {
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

}  // namespace

std::string ProxyAddress(std::string_view text) {
  std::string scheme;
  std::string_view s = SplitScheme(Trim(text), &scheme);
  const size_t path = s.find('/');
  if (path != std::string_view::npos) s = s.substr(0, path);
  const size_t at = s.rfind('@');
  if (at != std::string_view::npos) s = s.substr(at + 1);
  std::string out;
  for (char c : s) out.push_back(c > 0x20 && c < 0x7f ? c : '?');
  return out;
}

// In "other:3128;http=web:8080" the "http=" entry wins wherever it stands, and the first plain
// entry is only the fallback. Entries for other protocols are skipped; an empty result means no
// proxy for HTTP.
std::string HttpProxyFromList(std::string_view list) {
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
      if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos) return true;
      continue;
    }
    if (e.front() == '<') continue;  // another keyword, not a name
    std::string scheme;
    std::string_view name = SplitScheme(e, &scheme);
    if (!scheme.empty() && scheme != "http") continue;
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (name.empty()) continue;
    // A pattern with a port must match host and port together, so "*.corp:8080" leaves "a.corp" on
    // port 80 off the list; one without a port matches the host on any port.
    if (Wildcard(name, HasPort(name) ? std::string_view(hostPort) : host)) return true;
  }
  return false;
}

// ---- Windows' choice ----------------------------------------------------------

ProxyDecision DecideWindowsProxy(const std::optional<InternetOptions>& user, const NetshSetting& netsh,
                                 const std::string& url, const std::string& host, uint16_t port,
                                 const ProxyLookups& lookups) {
  // An empty `proxy` stands for a direct connection; `why` tells which setting decided.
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
      // Detection counts only when a script is found and also runs. An answer that names no HTTP
      // proxy still decides, for a direct connection; no answer at all falls through to the next
      // setting.
      const std::optional<std::string> proxy = script ? lookups.runScript(*script, url) : std::nullopt;
      if (proxy) return through(HttpProxyFromList(*proxy), "automatic detection");
      detectedNothing = true;
    }
    if (!user->configScript.empty()) {
      if (const std::optional<std::string> proxy = lookups.runScript(user->configScript, url)) {
        return through(HttpProxyFromList(*proxy), "configuration script");
      }
      // A script that gives no answer yields to the fixed proxy below if one is set. Otherwise the
      // request goes direct, without asking the netsh setting.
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
  // Only a list that is "*" alone covers every host; there are no wildcards within entries.
  if (list == "*") return true;
  std::string_view name = host;
  const bool literal6 = !name.empty() && name.front() == '[';
  // "[::1]" becomes "::1", so that an entry matches with or without brackets.
  if (literal6) name = name.substr(1, name.find(']') - 1);
  const std::optional<uint32_t> address = Ipv4(name);
  if (!address && !literal6 && !name.empty() && name.back() == '.') name.remove_suffix(1);
  for (std::string_view token : Entries(list, ", \t")) {
    if (address || literal6) {
      std::string_view net = token;
      unsigned bits = 0;
      const size_t slash = net.find('/');
      if (slash != std::string_view::npos) {
        // Anything but a number makes `bits` 99, and once above 32 it stays too large, so a long
        // run of digits cannot overflow; the entry is then skipped below.
        for (char c : net.substr(slash + 1)) bits = c >= '0' && c <= '9' && bits <= 32 ? bits * 10 + (c - '0') : 99;
        net = net.substr(0, slash);
      }
      if (literal6) {  // IPv6 networks are taken only as the address itself
        if (!net.empty() && net.front() == '[') net = net.substr(1, net.find(']') - 1);
        if (SameText(net, name)) return true;
        continue;
      }
      const std::optional<uint32_t> check = Ipv4(net);
      if (!check || bits > 32) continue;
      const uint32_t mask = bits == 0 || bits == 32 ? 0xFFFFFFFFu : 0xFFFFFFFFu << (32 - bits);
      if (((*address ^ *check) & mask) == 0) return true;
      continue;
    }
    if (token.back() == '.') token.remove_suffix(1);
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

HttpRoute EnvironmentRoute(const std::function<const char*(const char*)>& getenv, std::string_view host) {
  const char* proxy = nullptr;
  const char* which = nullptr;
  for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
    // The first variable that is set decides, even when empty: an empty http_proxy means a direct
    // connection and hides all_proxy. An empty no_proxy hides NO_PROXY in the same way.
    if ((proxy = getenv(name)) != nullptr) {
      which = name;
      break;
    }
  }
  if (!proxy || !*proxy) return HttpRoute{"", "nothing set"};
  const char* noProxyName = "no_proxy";
  const char* noProxy = getenv(noProxyName);
  if (!noProxy) noProxy = getenv(noProxyName = "NO_PROXY");
  if (noProxy && OnNoProxyList(noProxy, host)) return HttpRoute{"", noProxyName};
  // libcurl's default proxy port.
  return HttpRoute{AddressWithPort(proxy, 1080), which};
}

// ---- Automatic detection --------------------------------------------------------

struct ProxyDetection::State {
  // `m` guards the other fields. The detached thread holds a share of this state, so it can still
  // store its answer after the ProxyDetection is gone.
  std::mutex m;
  std::condition_variable cv;
  bool started = false, done = false;
  std::optional<std::string> script;
};

ProxyDetection::ProxyDetection(Detector detect, std::chrono::milliseconds wait)
    : state_(std::make_shared<State>()), detect_(std::move(detect)), wait_(wait) {}

// The first call starts the detection and waits up to `wait_`. Later calls never start or wait:
// they return what is known by then, so a late answer still serves them, while a call made during
// the first one's wait gets nullopt.
std::optional<std::string> ProxyDetection::Script() {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.m);
  if (!s.started) {
    s.started = true;
    try {
      // The detector is copied into the thread and runs without the lock. Capturing `this` instead
      // would leave the thread with a dangling pointer if the object were destroyed first.
      std::thread([state = state_, detect = detect_] {
        std::optional<std::string> found;
        try {
          // An exception leaving a detached thread would end the process. Caught here, it counts
          // as nothing found, and `done` is still set, so the waiting caller is woken early.
          found = detect();
        } catch (...) {
        }
        std::lock_guard<std::mutex> done(state->m);
        state->script = std::move(found);
        state->done = true;
        state->cv.notify_all();
      }).detach();
    } catch (...) {  // no thread to be had: no detection
      // The lock is still held, and with `done` set the wait below returns at once.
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
