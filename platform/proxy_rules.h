// How a request's proxy is chosen, as each platform's own programs choose
// it: the small languages of the settings (Internet Options' proxy and
// bypass lists, libcurl's proxy variables and no_proxy), the order in which
// Windows programs consult the user's settings, and automatic detection run
// once per process. Pure rules, so that both ports' choices are tested on
// every platform; the ports read the settings and apply the choice.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace netup {

// "host:port" of a proxy given as "[scheme://][user[:password]@]host[:port][/...]":
// credentials never leave here (they would end up in the log and in
// messages), nor does anything but printable ASCII.
std::string ProxyAddress(std::string_view text);

// An IPv6 address as its 16 bytes, from its text without brackets ("::1",
// "2001:db8::7", "::ffff:192.0.2.1"); nullopt for anything else, a zone
// ("%eth0") included.
std::optional<std::array<uint8_t, 16>> Ipv6Address(std::string_view text);

// ---- Windows: Internet Options and netsh winhttp ----------------------------

// The proxy for plain HTTP from a WinHTTP/Internet Options proxy list
// ("host:port", or "http=host:port;https=host:port", entries separated by
// ';' or white space): its "http=" entry, else its first entry for every
// scheme; empty when it names none for HTTP.
std::string HttpProxyFromList(std::string_view list);

// Whether a bypass list (ProxyOverride: entries separated by ';' or white
// space, '*' wildcards, "<local>" for names without a dot) names the server.
bool OnBypassList(std::string_view list, std::string_view host, uint16_t port);

// WinHttpGetIEProxyConfigForCurrentUser's answer.
struct InternetOptions {
  bool autoDetect = false;
  std::string configScript;  // the configuration script's URL
  std::string proxy, bypass;
};

// The machine's setting (netsh winhttp, WinHttpGetDefaultProxyConfiguration).
struct NetshSetting {
  std::string proxy, bypass;
};

// What the system's lookups answer, each a WinHTTP call in the port.
struct ProxyLookups {
  // The configuration script that automatic detection found; nullopt: none.
  std::function<std::optional<std::string>()> detectedScript;
  // A script's proxy for the URL ("" for DIRECT); nullopt when the script
  // could not be had or run.
  std::function<std::optional<std::string>(const std::string& script, const std::string& url)> runScript;
};

struct ProxyDecision {
  // The user set nothing: the session's own default (netsh) applies, and
  // route only describes it.
  bool sessionDefault = false;
  HttpRoute route;
};

// The order of Windows programs: automatic detection, then the configuration
// script, then the named proxy with its bypass list (a script that cannot be
// had falls back to the named proxy, else to no proxy); the netsh setting
// when the user has set nothing, or when Internet Options cannot be read.
ProxyDecision DecideWindowsProxy(const std::optional<InternetOptions>& user, const NetshSetting& netsh,
                                 const std::string& url, const std::string& host, uint16_t port,
                                 const ProxyLookups& lookups);

// ---- libcurl's environment ------------------------------------------------

// Whether no_proxy names the host: entries separated by commas (or white
// space); "*" alone for every host; a name matches itself and the names
// below it (a leading or trailing dot aside); an IPv4 or IPv6 address,
// the latter with or without brackets, matches itself, and with "/bits"
// every address of that network ("127.0.0.0/8", "::1/128", "[fd00::]/8").
// Addresses match by value ("0:0::1" is "::1"), never a name by its address.
bool OnNoProxyList(std::string_view list, std::string_view host);

// The one decision of a request's route from the environment, which the
// port hands libcurl as it is (so that libcurl reads none of it again):
// http_proxy (lower case only), else all_proxy, else ALL_PROXY, an empty
// variable counting as unset; no_proxy, else NO_PROXY, names the hosts
// reached without it. `host` is the server's name or address (an IPv6 one
// with or without brackets); `getenv` is the environment.
struct EnvironmentProxy {
  std::string url;  // for CURLOPT_PROXY, scheme and login included; empty: none
  HttpRoute route;  // for the log and the messages: the address alone
};
EnvironmentProxy EnvironmentRoute(const std::function<const char*(const char*)>& getenv, std::string_view host);

// ---- Automatic detection ----------------------------------------------------

// Detection is slow exactly where it finds nothing (a DHCP query and DNS
// lookups on the usual home network, where it is on by default), so it runs
// once per process, on a thread of its own, and the first request waits for
// it at most `wait`; an answer that comes later still serves the requests
// after it.
class ProxyDetection {
 public:
  using Detector = std::function<std::optional<std::string>()>;
  ProxyDetection(Detector detect, std::chrono::milliseconds wait);
  // The configuration script found; nullopt when none was found (yet).
  std::optional<std::string> Script();

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the detecting thread, which may outlive this object
  Detector detect_;
  std::chrono::milliseconds wait_;
};

}  // namespace netup
