#include <gtest/gtest.h>

#include "app/options.h"

namespace netup {
namespace {

TEST(ServerOption, OverridesHostAndPortOnlyAsAnArgumentOfItsOwn) {
  const Text defaultHost = TextFromUtf8(NETUP_SERVER_HOST);
  const struct {
    std::vector<Text> args;
    Text host;
    uint16_t port;
  } kCases[] = {
      {{u"netupdate.exe"}, defaultHost, NETUP_SERVER_PORT},
      {{u"netupdate.exe", u"--server=127.0.0.1:8080"}, u"127.0.0.1", 8080},
      {{u"netupdate.exe", u"--server=mirror.example", u"--loc=C:\\x"}, u"mirror.example", NETUP_SERVER_PORT},
      {{u"netupdate.exe", u"--server=m:0"}, u"m", NETUP_SERVER_PORT},
      {{u"netupdate.exe", u"--server=m:99999"}, u"m", NETUP_SERVER_PORT},
      {{u"netupdate.exe", u"--server="}, defaultHost, NETUP_SERVER_PORT},
      // Inside another argument it is text, not the option: a game folder
      // may be named so, and the real option after it wins.
      {{u"netupdate.exe", u"--loc=C:\\x--server=127.0.0.1:2", u"--server=127.0.0.1:1"}, u"127.0.0.1", 1},
      {{u"netupdate.exe", u"--loc=/games/x--server=127.0.0.1:2"}, defaultHost, NETUP_SERVER_PORT},
      {{u"x--server=evil:1"}, defaultHost, NETUP_SERVER_PORT},  // the program's own path
      {{u"netupdate.exe", u"--server=a:81", u"--server=b:82"}, u"a", 81},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Utf8FromText(c.args.back()));
    ServerAddress s = ServerFromArguments(c.args);
    EXPECT_EQ(s.host, c.host);
    EXPECT_EQ(s.port, c.port);
  }
}

}  // namespace
}  // namespace netup
