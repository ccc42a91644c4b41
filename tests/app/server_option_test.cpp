/*
 * Checks how the server's address is read from the command line, with two tables of cases. The
 * first runs whole argument lists through ServerFromArguments, which falls back on the built-in
 * host and port. The second gives each bare value to ParseServerOption and then, behind its
 * prefix, to RefusedServerOption, so the two must agree on what is acceptable.
 */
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
      {{u"netupdate.exe", u"--server=[::1]:8080"}, u"::1", 8080},
      {{u"netupdate.exe", u"--server=m:0"}, defaultHost, NETUP_SERVER_PORT},  // refused at start
      // Inside another argument it is text, not the option: a game folder
      // may be named so, and the real option after it wins.
      {{u"netupdate.exe", u"--loc=C:\\x--server=127.0.0.1:2", u"--server=127.0.0.1:1"}, u"127.0.0.1", 1},
      {{u"netupdate.exe", u"--loc=/games/x--server=127.0.0.1:2"}, defaultHost, NETUP_SERVER_PORT},
      {{u"x--server=evil:1"}, defaultHost, NETUP_SERVER_PORT},  // the program's own path
      {{u"netupdate.exe", u"--server=a:81", u"--server=b:82"}, u"a", 81},
  };
  for (const auto& c : kCases) {
    // Names the failing row by its last argument, so each row needs at least one.
    SCOPED_TRACE(Utf8FromText(c.args.back()));
    // The first option wins: a:81 before b:82 gives a and 81. A refused value such as m:0 falls
    // back on both defaults, not just the port.
    ServerAddress s = ServerFromArguments(c.args);
    EXPECT_EQ(s.host, c.host);
    EXPECT_EQ(s.port, c.port);
  }
}

// What --server= takes, and what the program refuses at start.
TEST(ServerOption, TakesNamesAndAddressesOfBothFamiliesAndRefusesTheRest) {
  // In rows with taken false, host and port are fillers that are never compared.
  const struct {
    const char16_t* value;
    bool taken;
    const char16_t* host;
    uint16_t port;
  } kCases[] = {
      {u"updates.example", true, u"updates.example", NETUP_SERVER_PORT},
      {u"localhost:8080", true, u"localhost", 8080},
      {u"127.0.0.1:65535", true, u"127.0.0.1", 65535},
      {u"[::1]", true, u"::1", NETUP_SERVER_PORT},
      {u"[::1]:8080", true, u"::1", 8080},
      {u"[2001:DB8::7]:1", true, u"2001:DB8::7", 1},
      {u"[::ffff:127.0.0.1]:80", true, u"::ffff:127.0.0.1", 80},
      {u"", false, u"", 0},
      {u"::1", false, u"", 0},            // bare: is "1" a port?
      {u"2001:db8::1:8080", false, u"", 0},
      {u"[::1]8080", false, u"", 0},
      {u"[::1]:", false, u"", 0},
      {u"[::1", false, u"", 0},
      {u"[mirror.example]", false, u"", 0},
      {u"[fe80::1%eth0]", false, u"", 0},  // a zone
      {u"m:0", false, u"", 0},
      {u"m:99999", false, u"", 0},
      {u"m:80a", false, u"", 0},
      {u"m:", false, u"", 0},
      {u":8080", false, u"", 0},
      {u"-m", false, u"", 0},
      {u"m/x", false, u"", 0},
      {u"m x", false, u"", 0},
      {u"m\u00e4rchen.example", false, u"", 0},  // international names go in their ASCII form
      {u"user@m", false, u"", 0},
      {u"http://m", false, u"", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Utf8FromText(c.value));
    const std::optional<ServerAddress> s = ParseServerOption(c.value);
    // Fatal, since s is dereferenced below; a mismatch also skips the remaining rows.
    ASSERT_EQ(s.has_value(), c.taken);
    const std::vector<Text> args = {u"netupdate.exe", u"--server=" + Text(c.value)};
    // The result holds a value when the option is refused, hence the negation.
    EXPECT_EQ(RefusedServerOption(args).has_value(), !c.taken);
    if (!c.taken) continue;
    // The brackets are dropped and the case is kept: [2001:DB8::7]:1 gives 2001:DB8::7 and port 1.
    EXPECT_EQ(s->host, c.host);
    EXPECT_EQ(s->port, c.port);
  }
  // The table refuses ::1 as a value, but here it is only part of the folder's name.
  EXPECT_FALSE(RefusedServerOption({u"netupdate.exe", u"--loc=C:\\x--server=::1"}));
}

}  // namespace
}  // namespace netup
