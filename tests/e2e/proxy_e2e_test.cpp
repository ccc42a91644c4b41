// The Linux netupdate behind the player's proxy, Debian's Squid, set as
// libcurl reads it (http_proxy, no_proxy): the requests go through it, or
// past it for a server that no_proxy names, and a proxy that asks for a
// login or is not there ends the run with our message naming it. Squid's
// own log says which requests it saw (tests/net/intermediaries.py).
#include <gtest/gtest.h>

#include <algorithm>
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
using netup::test::ProcessResult;
using netup::test::ProgramPath;

fs::path Squid(const std::string& relative) { return netup::test::BuildPath("e2e-squid/" + relative); }
std::string Port(const char* name) {
  std::string p = netup::test::ReadAll(Squid(std::string(name) + ".port"));
  while (!p.empty() && (p.back() == '\n' || p.back() == '\r')) p.pop_back();
  return p;
}

struct ProxyCase {
  const char* name;
  std::vector<std::string> env;
  std::string server;              // --server=
  int exitCode;
  std::vector<std::string> squid;  // the requests Squid saw, as "PORT URL STATUS"
  std::string route;               // the end of each request's log line
  std::string message;             // the start of the run's message
  std::string why = "";            // in the last request's log line
};

// A run of the updater with the case's environment, against its server.
void RunBehindTheProxy(const ProxyCase& c) {
  SCOPED_TRACE(c.name);
  const fs::path dir = netup::test::BuildPath("e2e/game-proxy"), log = dir.string() + ".log";
  netup::test::MakeInstallation(0, dir);
  const netup::test::Folder updated = netup::test::Updated(0, dir), before = netup::test::ReadFolder(dir);
  const size_t squidFrom = netup::test::ReadAll(Squid("squid/access.log")).size();
  ProcessResult r = netup::test::RunProcess({ProgramPath("netupdate"), "--silent", "--log=" + log.string(),
                                             "--loc=" + dir.string(), "--server=" + c.server},
                                            "", 60000, c.env);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
  EXPECT_EQ(netup::test::ReadFolder(dir), c.exitCode == 0 ? updated : before);

  const std::vector<std::string> lines = LogLines(log);
  bool messaged = false;
  std::string last;
  size_t requests = 0;
  for (const std::string& l : lines) {
    messaged |= l.rfind(c.message, 0) == 0;
    if (l.rfind("GET ", 0) != 0) continue;
    ++requests;
    last = l;
    EXPECT_EQ(l.substr(l.size() - std::min(l.size(), c.route.size())), c.route) << l;
    EXPECT_EQ(l.find("secret"), std::string::npos) << "a proxy's password stays out of the log";
  }
  EXPECT_TRUE(messaged) << c.message;
  EXPECT_GT(requests, 0u);
  EXPECT_NE(last.find(c.why), std::string::npos) << last;

  EXPECT_EQ(netup::test::SquidRequestsSince(Squid("squid/access.log"), squidFrom, c.squid.size()), c.squid);
}

const char kRefused[] = "Message: This computer reaches the Internet through the proxy server ";
const char kNoServer[] = "Message: This program requires an Internet connection";

std::vector<std::string> SquidSaw(const std::string& server) {
  std::vector<std::string> all;
  for (const std::string& r : netup::test::ExpectedRequests(0)) all.push_back(Port("squid") + " http://" + server + r + " 200");
  return all;
}

TEST(Proxy, TheEnvironmentsProxyIsUsedAsLibcurlReadsIt) {
  const std::string server = "127.0.0.1:" + Port("server");
  const std::string open = "127.0.0.2:" + Port("squid"), login = "127.0.0.2:" + Port("login"),
                    dead = "127.0.0.2:" + Port("dead");
  const ProxyCase kCases[] = {
      {"http_proxy", {"http_proxy=http://" + open, "no_proxy=", "NO_PROXY="}, server, 0, SquidSaw(server),
       ", through proxy " + open + " (http_proxy)", "Message: Update is complete!"},
      {"no_proxy names the server", {"http_proxy=http://" + open, "no_proxy=localhost,127.0.0.1", "NO_PROXY="},
       server, 0, {}, ", direct (no_proxy)", "Message: Update is complete!"},
      {"the proxy asks for a login", {"http_proxy=http://player:secret@" + login, "no_proxy=", "NO_PROXY="},
       server, 6, {Port("login") + " http://" + server + "/vrn/netup.php?a=vrn 407"},
       ", through proxy " + login + " (http_proxy)",
       kRefused + login + ", which refused the connection or asked for a user name"},
      {"nothing listens at the proxy", {"http_proxy=" + dead, "no_proxy=", "NO_PROXY="}, server, 6, {},
       ", through proxy " + dead + " (http_proxy)", kRefused + dead + ", which refused"},
  };
  for (const ProxyCase& c : kCases) RunBehindTheProxy(c);
}

// The route is decided once, and libcurl takes it as it is: IPv6 servers
// and no_proxy's IPv6 entries, and a SOCKS proxy, whose report that the
// server cannot be reached is the server's failure, not the proxy's.
TEST(Proxy, OneRouteForTheLogTheMessageAndTheTransfer) {
  const std::string server = "127.0.0.1:" + Port("server"), server6 = "[::1]:" + Port("server6");
  const std::string squid = "127.0.0.2:" + Port("squid"), dead = "127.0.0.2:" + Port("dead"),
                    socks = "127.0.0.2:" + Port("socks"), socksLogin = "127.0.0.2:" + Port("socks-login");
  // The case's variables, and every other one empty (unset, to libcurl and to us).
  auto with = [](std::vector<std::string> env) {
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      const std::string set = std::string(name) + "=";
      if (std::none_of(env.begin(), env.end(), [&set](const std::string& e) { return e.rfind(set, 0) == 0; })) {
        env.push_back(set);
      }
    }
    return env;
  };
  const ProxyCase kCases[] = {
      {"no_proxy=[::1]", with({"http_proxy=http://" + dead, "no_proxy=[::1]"}), server6, 0, {},
       ", direct (no_proxy)", "Message: Update is complete!"},
      {"no_proxy=::1/128", with({"http_proxy=http://" + dead, "NO_PROXY=::1/128"}), server6, 0, {},
       ", direct (NO_PROXY)", "Message: Update is complete!"},
      {"an IPv6 server through Squid", with({"http_proxy=http://" + squid, "no_proxy=::2"}), server6, 0,
       SquidSaw(server6), ", through proxy " + squid + " (http_proxy)", "Message: Update is complete!"},
      {"SOCKS5", with({"all_proxy=socks5://player:secret@" + socks}), server, 0, {},
       ", through proxy " + socks + " (all_proxy)", "Message: Update is complete!"},
      {"SOCKS5, the server refuses", with({"ALL_PROXY=socks5://" + socks}), dead, 6, {},
       ", through proxy " + socks + " (ALL_PROXY)", kNoServer,
       "no answer, the proxy reports that the server refused the connection (0x20000001)"},
      {"socks5h, no such server", with({"all_proxy=socks5h://" + socks}), "no-such-server.invalid", 6, {},
       ", through proxy " + socks + " (all_proxy)", kNoServer,
       "no answer, the proxy reports that the server cannot be reached (0x20000002)"},
      {"SOCKS5 wants a login", with({"all_proxy=socks5://" + socksLogin}), server, 6, {},
       ", through proxy " + socksLogin + " (all_proxy)", kRefused + socksLogin,
       "no answer, the proxy asks for a login that this program cannot give (0x20000011)"},
  };
  for (const ProxyCase& c : kCases) RunBehindTheProxy(c);
}

// Squid answers for a server whose connection it lost with its own 502: the
// run tries it again as it would a dropped connection, names Squid in the
// log by its Via and Server, and completes.
TEST(Proxy, AConnectionLostBehindSquidIsItsBadGatewayAndTriedAgain) {
  const int faulty = std::stoi(Port("faulty"));
  netup::test::ProxyControl("/__proxy/reset?nohead=1&target=netup.php", faulty);
  const fs::path dir = netup::test::BuildPath("e2e/game-proxy-gateway"), log = dir.string() + ".log";
  netup::test::MakeInstallation(0, dir);
  const netup::test::Folder updated = netup::test::Updated(0, dir);
  ProcessResult r = netup::test::RunProcess(
      {ProgramPath("netupdate"), "--silent", "--log=" + log.string(), "--loc=" + dir.string(),
       "--server=127.0.0.1:" + std::to_string(faulty)},
      "", 60000, {"http_proxy=http://127.0.0.2:" + Port("squid"), "no_proxy=", "NO_PROXY="});
  netup::test::ProxyControl("/__proxy/reset", faulty);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(netup::test::ReadFolder(dir), updated);
  size_t badGateways = 0;
  for (const std::string& l : LogLines(log)) {
    if (l.rfind("GET ", 0) != 0 || l.find(": status 502,") == std::string::npos) continue;
    ++badGateways;
    EXPECT_NE(l.find(", from the gateway Via: 1.1 "), std::string::npos) << l;
    EXPECT_NE(l.find("(squid/"), std::string::npos) << l;
    EXPECT_NE(l.find(", Server: squid/"), std::string::npos) << l;
  }
  EXPECT_EQ(badGateways, netup::test::ExpectedRequests(0).size()) << "one for the contact and one for each file";
}

}  // namespace
