// The rules by which each port chooses a request's proxy: the settings'
// lists, Windows programs' order of the user's settings, libcurl's
// variables, and automatic detection run once per process.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "platform/proxy_rules.h"

namespace netup {
namespace {

TEST(ProxyRules, AProxyIsNamedByItsAddressAlone) {
  const struct { const char* text; const char* address; } kCases[] = {
      {"127.0.0.2:3128", "127.0.0.2:3128"},
      {"http://player:secret@proxy.example:8080/", "proxy.example:8080"},  // never the password
      {"  http://[::1]:3128 ", "[::1]:3128"},
      {"proxy\x1b[2J:3128", "proxy?[2J:3128"},  // nothing that a terminal or a log would act on
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ProxyAddress(c.text), c.address);
  }
}

TEST(ProxyRules, TheProxyForHttpFromAnInternetOptionsList) {
  const struct { const char* list; const char* proxy; } kCases[] = {
      {"127.0.0.2:3128", "127.0.0.2:3128"},
      {"http=a:1;https=b:2", "a:1"},
      {"https=b:2;HTTP=a:1", "a:1"},
      {"https=b:2 c:3", "c:3"},
      {"https=b:2;ftp=c:3;socks=d:4", ""},
      {"http://a:8080", "a:8080"},
      {"socks://d:1080", ""},
      {"proxy", "proxy:80"},  // WinHTTP's own default port
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(HttpProxyFromList(c.list), c.proxy);
  }
}

TEST(ProxyRules, TheBypassListOfInternetOptions) {
  const struct { const char* list; const char* host; uint16_t port; bool bypassed; } kCases[] = {
      {"127.0.0.1", "127.0.0.1", 8080, true},
      {"other.example;127.0.0.1", "127.0.0.1", 80, true},
      {"127.0.0.10", "127.0.0.1", 80, false},
      {"<local>", "updates", 80, true},
      {"<local>", "127.0.0.1", 80, false},  // an address has dots: not an intranet name
      {"<LOCAL>;*.example.com", "www.example.com", 80, true},
      {"*.example.com", "example.com", 80, false},
      {"192.168.*", "192.168.1.5", 80, true},
      {"EXAMPLE.com", "example.COM", 80, true},
      {"127.0.0.1:8080", "127.0.0.1", 8080, true},
      {"127.0.0.1:8080", "127.0.0.1", 80, false},
      {"http://127.0.0.1", "127.0.0.1", 80, true},
      {"https://127.0.0.1", "127.0.0.1", 80, false},  // for another scheme
      {"<-loopback>", "127.0.0.1", 80, false},
      {"", "127.0.0.1", 80, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host + ":" + std::to_string(c.port));
    EXPECT_EQ(OnBypassList(c.list, c.host, c.port), c.bypassed);
  }
}

TEST(ProxyRules, TheNoProxyList) {
  const struct { const char* list; const char* host; bool bypassed; } kCases[] = {
      {"*", "update.example", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.10", false},
      {"127.0.0.0/8", "127.0.0.2", true},
      {"10.0.0.0/8", "127.0.0.2", false},
      {"example.com", "www.example.com", true},
      {"example.com", "notexample.com", false},
      {".example.com", "example.com", true},
      {"a.example, example.com", "update.example.com.", true},
      {"*.example.com", "www.example.com", false},  // "*" alone is the only wildcard
      {"localhost", "127.0.0.1", false},
      {"", "127.0.0.1", false},
      {" * ", "update.example", true},
      {"*,example.com", "update.example", false},  // "*" among others is no entry
      // IPv6: with or without brackets, on either side, by value, and networks.
      {"[::1]", "::1", true},
      {"::1", "[::1]", true},
      {"0:0:0:0:0:0:0:1", "::1", true},
      {"::1/128", "::1", true},
      {"::1/128", "::2", false},
      {"[fd00::]/8", "fd12:3456::7", true},
      {"fd00::/16", "fd01::7", false},
      {"2001:DB8::/32", "2001:db8:0:1::5", true},
      {"::1", "127.0.0.1", false},
      {"127.0.0.0/8", "::1", false},     // another family
      {"::ffff:127.0.0.1", "::ffff:7f00:1", true},
      {"::1/129", "::1", false},         // no such network
      {"[::1", "::1", false},
      {"::1", "localhost", false},       // a name by its name only
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    EXPECT_EQ(OnNoProxyList(c.list, c.host), c.bypassed);
  }
}

// The one decision handed to libcurl: the variable's value as it is, and
// the log's account of it without the login.
TEST(ProxyRules, TheRouteFromLibcurlsVariables) {
  using Env = std::map<std::string, std::string>;
  const struct { const char* name; Env env; const char* host; const char* url; HttpRoute route; } kCases[] = {
      {"nothing", {}, "127.0.0.1", "", {"", "nothing set"}},
      {"http_proxy", {{"http_proxy", "http://u:p@127.0.0.2:3128/"}}, "127.0.0.1", "http://u:p@127.0.0.2:3128/",
       {"127.0.0.2:3128", "http_proxy"}},
      {"HTTP_PROXY is not read", {{"HTTP_PROXY", "127.0.0.2:3128"}}, "127.0.0.1", "", {"", "nothing set"}},
      {"all_proxy, libcurl's port", {{"all_proxy", "socks5h://127.0.0.2"}}, "127.0.0.1", "socks5h://127.0.0.2",
       {"127.0.0.2:1080", "all_proxy"}},
      {"http_proxy first", {{"ALL_PROXY", "b:2"}, {"http_proxy", "a:1"}}, "127.0.0.1", "a:1", {"a:1", "http_proxy"}},
      {"an empty one is unset", {{"http_proxy", ""}, {"ALL_PROXY", "b:2"}}, "127.0.0.1", "b:2", {"b:2", "ALL_PROXY"}},
      {"no_proxy", {{"http_proxy", "a:1"}, {"no_proxy", "127.0.0.1"}}, "127.0.0.1", "", {"", "no_proxy"}},
      {"NO_PROXY", {{"http_proxy", "a:1"}, {"NO_PROXY", "127.0.0.0/8"}}, "127.0.0.1", "", {"", "NO_PROXY"}},
      {"an empty no_proxy is unset", {{"http_proxy", "a:1"}, {"no_proxy", ""}, {"NO_PROXY", "127.0.0.1"}},
       "127.0.0.1", "", {"", "NO_PROXY"}},
      {"no_proxy for others", {{"http_proxy", "a:1"}, {"no_proxy", "example.com"}}, "127.0.0.1", "a:1",
       {"a:1", "http_proxy"}},
      {"no_proxy, IPv6 in brackets", {{"http_proxy", "a:1"}, {"no_proxy", "[::1]"}}, "::1", "", {"", "no_proxy"}},
      {"no_proxy, IPv6 network", {{"http_proxy", "a:1"}, {"no_proxy", "::1/128"}}, "::1", "", {"", "no_proxy"}},
      {"no_proxy, another IPv6", {{"http_proxy", "a:1"}, {"no_proxy", "::2"}}, "::1", "a:1", {"a:1", "http_proxy"}},
      {"an IPv6 proxy", {{"http_proxy", "http://[::1]:3128"}}, "127.0.0.1", "http://[::1]:3128",
       {"[::1]:3128", "http_proxy"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Env& env = c.env;
    const EnvironmentProxy r = EnvironmentRoute(
        [&env](const char* name) {
          auto it = env.find(name);
          return it == env.end() ? nullptr : it->second.c_str();
        },
        c.host);
    EXPECT_EQ(r.url, c.url);
    EXPECT_EQ(r.route.proxy, c.route.proxy);
    EXPECT_EQ(r.route.why, c.route.why);
  }
}

TEST(ProxyRules, Ipv6AddressesAsTheirBytes) {
  const struct { const char* text; bool valid; } kCases[] = {
      {"::1", true}, {"::", true}, {"2001:db8::7", true}, {"1:2:3:4:5:6:7:8", true}, {"::ffff:192.0.2.1", true},
      {"1::2:3:4:5:6:7", true}, {"FE80::1", true},
      {"1:2:3:4:5:6:7", false}, {"1:2:3:4:5:6:7:8:9", false}, {"1::2::3", false}, {":1", false},
      {"12345::1", false}, {"fe80::1%eth0", false}, {"[::1]", false}, {"::1.2.3", false}, {"g::1", false},
      {"1.2.3.4", false}, {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Ipv6Address(c.text).has_value(), c.valid);
  }
  const std::array<uint8_t, 16> v4mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1};
  EXPECT_EQ(Ipv6Address("::ffff:192.0.2.1"), v4mapped);
  EXPECT_EQ(Ipv6Address("2001:DB8::7"), Ipv6Address("2001:db8:0:0:0:0:0:7"));
}

// Windows programs' order: detection, the script, the named proxy with its
// bypass list; netsh's setting only where the user set nothing.
TEST(ProxyRules, WindowsChoosesAsItsOwnProgramsDo) {
  constexpr const char* kUrl = "http://127.0.0.1:8080/vrn/netup.php?a=vrn";
  constexpr const char* kDetected = "http://wpad.example/wpad.dat";
  constexpr const char* kScript = "http://127.0.0.1:9/proxy.pac";
  struct Case {
    const char* name;
    std::optional<InternetOptions> user;
    NetshSetting netsh;
    std::optional<std::string> detected;  // what detection finds
    std::map<std::string, std::string> scripts;  // script -> its answer; a script not here fails
    bool sessionDefault;
    HttpRoute route;
  };
  auto user = [](bool detect, std::string script, std::string proxy, std::string bypass) {
    return std::optional<InternetOptions>(InternetOptions{detect, std::move(script), std::move(proxy), std::move(bypass)});
  };
  const Case kCases[] = {
      {"unreadable", std::nullopt, {}, std::nullopt, {}, true, {"", "nothing set"}},
      {"nothing set", user(false, "", "", ""), {}, std::nullopt, {}, true, {"", "nothing set"}},
      {"netsh", user(false, "", "", ""), {"n:8080", ""}, std::nullopt, {}, true, {"n:8080", "netsh default"}},
      {"netsh bypass", std::nullopt, {"n:8080", "127.0.0.1"}, std::nullopt, {}, true, {"", "netsh default, bypass list"}},
      {"detection finds nothing", user(true, "", "", ""), {}, std::nullopt, {}, true,
       {"", "automatic detection found nothing"}},
      {"detection", user(true, "", "p:1", ""), {}, kDetected, {{kDetected, "d:3128"}}, false,
       {"d:3128", "automatic detection"}},
      {"detected script says DIRECT", user(true, "", "", ""), {}, kDetected, {{kDetected, ""}}, false,
       {"", "automatic detection"}},
      {"script", user(true, kScript, "p:1", ""), {"n:8080", ""}, std::nullopt, {{kScript, "s:3128"}}, false,
       {"s:3128", "configuration script"}},
      {"script unavailable, proxy", user(false, kScript, "p:1", ""), {}, std::nullopt, {}, false,
       {"p:1", "Internet Options"}},
      {"script unavailable", user(false, kScript, "", ""), {"n:8080", ""}, std::nullopt, {}, false,
       {"", "configuration script unavailable"}},
      {"Internet Options", user(false, "", "http=p:3128;https=q:1", "other"), {"n:8080", ""}, std::nullopt, {},
       false, {"p:3128", "Internet Options"}},
      {"bypass list", user(false, "", "p:3128", "<local>;127.0.0.1"), {}, std::nullopt, {}, false,
       {"", "bypass list"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int detections = 0;
    std::vector<std::string> urls;
    ProxyLookups lookups;
    lookups.detectedScript = [&] {
      ++detections;
      return c.detected;
    };
    lookups.runScript = [&](const std::string& script, const std::string& url) -> std::optional<std::string> {
      urls.push_back(url);
      auto it = c.scripts.find(script);
      if (it == c.scripts.end()) return std::nullopt;
      return it->second;
    };
    const ProxyDecision d = DecideWindowsProxy(c.user, c.netsh, kUrl, "127.0.0.1", 8080, lookups);
    EXPECT_EQ(d.sessionDefault, c.sessionDefault);
    EXPECT_EQ(d.route.proxy, c.route.proxy);
    EXPECT_EQ(d.route.why, c.route.why);
    EXPECT_EQ(detections, c.user && c.user->autoDetect ? 1 : 0);
    for (const std::string& u : urls) EXPECT_EQ(u, kUrl) << "the script is asked about the request itself";
  }
}

// Detection that gives no answer holds the first request up for the wait
// and no longer, the ones after it not at all, and runs once; its late
// answer serves the requests after it.
TEST(ProxyRules, DetectionRunsOncePerProcessAndIsWaitedForBriefly) {
  std::atomic<int> calls{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ProxyDetection slow([&calls, released] {
    ++calls;
    released.wait();
    return std::optional<std::string>("http://wpad.example/wpad.dat");
  }, std::chrono::milliseconds(20));
  EXPECT_EQ(slow.Script(), std::nullopt);
  EXPECT_EQ(slow.Script(), std::nullopt);
  release.set_value();
  std::optional<std::string> late;
  for (int i = 0; i < 500 && !late; ++i) {
    late = slow.Script();
    if (!late) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(late, std::optional<std::string>("http://wpad.example/wpad.dat"));
  EXPECT_EQ(calls.load(), 1);

  ProxyDetection none([&calls] {
    ++calls;
    return std::optional<std::string>();
  }, std::chrono::seconds(30));
  EXPECT_EQ(none.Script(), std::nullopt);
  EXPECT_EQ(none.Script(), std::nullopt);
  EXPECT_EQ(calls.load(), 2);
}

}  // namespace
}  // namespace netup
