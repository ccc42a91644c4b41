// netupdate.exe /silent under Wine behind the player's proxy, Debian's
// Squid, set in the user's Internet Options the way Windows keeps them
// (ProxyEnable, ProxyServer, ProxyOverride, AutoConfigURL, and the
// connection's DefaultConnectionSettings that WinHTTP reads): a named proxy,
// a bypass list that names the server, a configuration script served by a
// local server, automatic detection that finds nothing, a proxy that asks
// for a login and one where nothing listens. Squid's own log says which
// requests it saw. Runs in a Wine prefix of its own (own_wine_prefix.sh):
// these settings are the user's, for every program of the prefix.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_proxy.h"
#include "game_folder.h"
#include "program_path.h"
#include "subprocess.h"
#include "support_log.h"
#include "tests/support/squid_log.h"

namespace {

namespace fs = netup::test::fs;
using netup::test::LogLines;

fs::path Squid(const std::string& relative) { return netup::test::BuildPath("e2e-squid/" + relative); }
std::string Port(const char* name) {
  std::string p = netup::test::ReadAll(Squid(std::string(name) + ".port"));
  while (!p.empty() && (p.back() == '\n' || p.back() == '\r')) p.pop_back();
  return p;
}
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The user's Internet Options, as the Connections tab sets them, and the
// machine's setting (netsh winhttp set proxy).
struct Options {
  bool autoDetect = false;
  std::string script;           // "Use automatic configuration script"
  std::string proxy, bypass;    // "Use a proxy server", "Advanced": exceptions
  std::string netsh{};
};

constexpr wchar_t kInternetSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

void SetString(HKEY key, const wchar_t* name, const std::string& value) {
  if (value.empty()) {
    ::RegDeleteValueW(key, name);
    return;
  }
  const std::wstring w = Wide(value);
  ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                   static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
}

// DefaultConnectionSettings: a version (0x46), a counter, the flags (1
// direct, 2 proxy, 4 script, 8 detection), then the proxy, the bypass list
// and the script's URL, each an ANSI string after its length, then fields
// that are zero here. netsh's WinHttpSettings: 0x18, 0, the flags, the
// proxy and the bypass list.
class Settings {
 public:
  Settings& Dword(DWORD v) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<BYTE>(v >> (8 * i)));
    return *this;
  }
  Settings& String(const std::string& s) {
    Dword(static_cast<DWORD>(s.size()));
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  Settings& Zeros(size_t n) {
    b_.insert(b_.end(), n, 0);
    return *this;
  }
  void WriteTo(HKEY root, const wchar_t* name) const {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(root, (std::wstring(kInternetSettings) + L"\\Connections").c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    ::RegSetValueExW(key, name, 0, REG_BINARY, b_.data(), static_cast<DWORD>(b_.size()));
    ::RegCloseKey(key);
  }

 private:
  std::vector<BYTE> b_;
};

void SetInternetOptions(const Options& o) {
  static DWORD counter = 1;
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr), ERROR_SUCCESS);
  const DWORD enable = o.proxy.empty() ? 0 : 1;
  ::RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
  SetString(key, L"ProxyServer", o.proxy);
  SetString(key, L"ProxyOverride", o.bypass);
  SetString(key, L"AutoConfigURL", o.script);
  ::RegCloseKey(key);
  Settings()
      .Dword(0x46)
      .Dword(++counter)
      .Dword(1 | (o.proxy.empty() ? 0 : 2) | (o.script.empty() ? 0 : 4) | (o.autoDetect ? 8 : 0))
      .String(o.proxy)
      .String(o.bypass)
      .String(o.script)
      .Zeros(32)
      .WriteTo(HKEY_CURRENT_USER, L"DefaultConnectionSettings");
  Settings().Dword(0x18).Dword(0).Dword(o.netsh.empty() ? 1 : 3).String(o.netsh).String("")
      .WriteTo(HKEY_LOCAL_MACHINE, L"WinHttpSettings");
}

// The exit code, or -1 when it runs past the time limit.
long RunSilent(const std::wstring& args) {
  return netup::test::RunToTheEnd(netup::test::ProgramPath(L"netupdate.exe"), L"/silent " + args);
}

TEST(Proxy, TheUsersInternetOptionsChooseTheProxyOfEachRequest) {
  const std::string server = "127.0.0.1:" + Port("server");
  const std::string open = "127.0.0.2:" + Port("squid"), login = "127.0.0.2:" + Port("login"),
                    dead = "127.0.0.2:" + Port("dead");
  // The script sends the update server's requests to Squid, the rest nowhere.
  std::ofstream(Squid("pac/proxy.pac"), std::ios::binary | std::ios::trunc)
      << "function FindProxyForURL(url, host) {\n"
      << "  if (shExpMatch(url, \"http://" << server << "/vrn/netup.php*\")) return \"PROXY " << open << "\";\n"
      << "  return \"DIRECT\";\n}\n";
  const std::string script = "http://127.0.0.1:" + Port("pac") + "/proxy.pac";
  const std::string server6 = "[::1]:" + Port("server6");
  auto squidSaw = [](const std::string& at) {
    std::vector<std::string> all;
    for (const std::string& r : netup::test::ExpectedRequests(0)) all.push_back(Port("squid") + " http://" + at + r + " 200");
    return all;
  };
  const std::vector<std::string> all = squidSaw(server);
  const std::string complete = "Message: Update is complete!";
  const std::string refused = "Message: This computer reaches the Internet through the proxy server ";
  const struct {
    const char* name;
    Options options;
    int exitCode;
    std::vector<std::string> squid;  // the requests Squid saw, as "PORT URL STATUS"
    std::string route;               // the end of each request's log line
    std::string message;             // the start of the run's message
    std::string at = "";             // --server=, if not the IPv4 one
  } kCases[] = {
      {"netsh's setting, where the user set nothing", {false, "", "", "", open}, 0, all,
       ", through proxy " + open + " (netsh default)", complete},
      {"Internet Options", {false, "", open, "<local>"}, 0, all, ", through proxy " + open + " (Internet Options)",
       complete},
      {"the bypass list names the server", {false, "", open, "update.example;127.0.0.1;<local>"}, 0, {},
       ", direct (bypass list)", complete},
      {"a configuration script", {false, script, "", ""}, 0, all, ", through proxy " + open + " (configuration script)",
       complete},
      {"automatic detection finds nothing", {true, "", "", ""}, 0, {}, ", direct (automatic detection found nothing)",
       complete},
      {"the proxy asks for a login", {false, "", login, ""}, 6,
       {Port("login") + " http://" + server + "/vrn/netup.php?a=vrn 407"}, ", through proxy " + login + " (Internet Options)",
       refused + login + ", which refused the connection or asked for a user name"},
      {"nothing listens at the proxy", {false, "", dead, ""}, 6, {}, ", through proxy " + dead + " (Internet Options)",
       refused + dead + ", which refused"},
      {"an IPv6 server", {false, "", "", ""}, 0, {}, ", direct (nothing set)", complete, server6},
      {"an IPv6 server through the proxy", {false, "", open, ""}, 0, squidSaw(server6),
       ", through proxy " + open + " (Internet Options)", complete, server6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetInternetOptions(c.options);
    const fs::path dir = netup::test::BuildPath("e2e/game-proxy-win32"), log = netup::test::BuildPath("e2e/proxy-win32.log");
    netup::test::MakeInstallation(0, dir);
    const netup::test::Folder updated = netup::test::Updated(0, dir), before = netup::test::ReadFolder(dir);
    const size_t squidFrom = netup::test::ReadAll(Squid("squid/access.log")).size();
    EXPECT_EQ(RunSilent(L"/log=" + log.wstring() + L" --loc=" + dir.wstring() + L" --server=" + Wide(c.at.empty() ? server : c.at)),
              c.exitCode);
    EXPECT_EQ(netup::test::ReadFolder(dir), c.exitCode == 0 ? updated : before);

    const std::vector<std::string> lines = LogLines(log);
    bool messaged = false;
    size_t requests = 0, detections = 0, detectionLines = 0;
    for (const std::string& l : lines) {
      messaged |= l.rfind(c.message, 0) == 0;
      detections += l.rfind("Automatic proxy detection found", 0) == 0;
      detectionLines += l.rfind("Automatic proxy detection", 0) == 0;  // its answer, or that it gave none in time
      if (l.rfind("GET ", 0) != 0) continue;
      ++requests;
      EXPECT_EQ(l.substr(l.size() - std::min(l.size(), c.route.size())), c.route) << l;
    }
    EXPECT_TRUE(messaged) << c.message;
    EXPECT_GT(requests, 0u);
    EXPECT_LE(detections, 1u) << "detection runs once a run";
    EXPECT_EQ(detectionLines > 0, c.options.autoDetect) << "and only where it is on";
    EXPECT_EQ(netup::test::SquidRequestsSince(Squid("squid/access.log"), squidFrom, c.squid.size()), c.squid);
  }
}

// Squid answers for a server whose connection it lost with its own 502:
// through WinHTTP the run tries it again as it would a dropped connection,
// names Squid in the log by its Via and Server, and completes.
TEST(Proxy, AConnectionLostBehindSquidIsItsBadGatewayAndTriedAgain) {
  const int faulty = std::stoi(Port("faulty"));
  SetInternetOptions({false, "", "127.0.0.2:" + Port("squid"), "<local>"});
  netup::test::ProxyControl("/__proxy/reset?nohead=1&target=netup.php", faulty);
  const fs::path dir = netup::test::BuildPath("e2e/game-proxy-gateway-win32");
  const fs::path log = netup::test::BuildPath("e2e/proxy-gateway-win32.log");
  netup::test::MakeInstallation(0, dir);
  const netup::test::Folder updated = netup::test::Updated(0, dir);
  EXPECT_EQ(RunSilent(L"/log=" + log.wstring() + L" --loc=" + dir.wstring() + L" --server=127.0.0.1:" +
                      std::to_wstring(faulty)),
            0);
  netup::test::ProxyControl("/__proxy/reset", faulty);
  SetInternetOptions({});
  EXPECT_EQ(netup::test::ReadFolder(dir), updated);
  size_t badGateways = 0;
  for (const std::string& l : LogLines(log)) {
    if (l.rfind("GET ", 0) != 0 || l.find(": status 502,") == std::string::npos) continue;
    ++badGateways;
    EXPECT_NE(l.find(", from the gateway Via: 1.1 "), std::string::npos) << l;
    EXPECT_NE(l.find(", Server: squid/"), std::string::npos) << l;
  }
  EXPECT_EQ(badGateways, netup::test::ExpectedRequests(0).size()) << "one for the contact and one for each file";
}

}  // namespace
