#include <gtest/gtest.h>

#include "app/options.h"

namespace netup {
namespace {

TEST(ServerOption, OverridesHostAndPort) {
  const Text defaultHost = TextFromUtf8(NETUP_SERVER_HOST);
  const struct {
    const char16_t* line;
    Text host;
    uint16_t port;
  } kCases[] = {
      {u"netupdate.exe", defaultHost, NETUP_SERVER_PORT},
      {u"netupdate.exe --server=127.0.0.1:8080", u"127.0.0.1", 8080},
      {u"netupdate.exe --server=mirror.example --loc=C:\\x", u"mirror.example", NETUP_SERVER_PORT},
      {u"\"netupdate.exe\" \"--server=m:81\"", u"m", 81},
      {u"netupdate.exe --server=m:0", u"m", NETUP_SERVER_PORT},
      {u"netupdate.exe --server=m:99999", u"m", NETUP_SERVER_PORT},
      {u"netupdate.exe --server=", defaultHost, NETUP_SERVER_PORT},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Utf8FromText(c.line));
    ServerAddress s = ServerFromCommandLine(c.line);
    EXPECT_EQ(s.host, c.host);
    EXPECT_EQ(s.port, c.port);
  }
}

}  // namespace
}  // namespace netup
