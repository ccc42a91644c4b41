/*
 * Turns the program's arguments into a run's mode, log path and update server. ServerFromArguments
 * and RefusedServerOption judge the same first "--server=" value through ParseServerOption, so a
 * value is either used or reported as refused. Both that search and the mode's loop skip the first
 * argument, the program's path.
 */
#include "app/options.h"

#include <algorithm>

#include "platform/proxy_rules.h"
#include "update/locate.h"

namespace netup {

std::vector<Text> ArgumentsOf(TextView commandLine) { return ParseCommandLine(commandLine).arguments; }

namespace {

constexpr TextView kServerOption = u"--server=";

// The first "--server=" argument's value; nullopt without one.
std::optional<TextView> ServerOptionValue(const std::vector<Text>& args) {
  // An empty list has no path to skip, and stepping over it would pass the end.
  auto option = std::find_if(args.begin() + (args.empty() ? 0 : 1), args.end(), [](const Text& a) {
    return TextView(a).substr(0, kServerOption.size()) == kServerOption;
  });
  if (option == args.end()) return std::nullopt;
  // A view into `args`, valid only as long as they are; callers copy what they keep.
  return TextView(*option).substr(kServerOption.size());
}

std::optional<uint16_t> Port(TextView digits) {
  // Five digits keep the sum at 99999 or less, so it cannot overflow before the range check.
  // Leading zeros count towards the five: "00080" is 80, "000080" is refused.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned long port = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
    port = port * 10 + (c - u'0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

// A name or an IPv4 address: letters, digits, '-', '_' and dots, in ASCII.
bool IsHostName(TextView host) {
  if (host.empty() || host.size() > 253 || host.front() == u'-' || host.front() == u'.') return false;
  return std::all_of(host.begin(), host.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
           c == u'_' || c == u'.';
  });
}

}  // namespace

std::optional<ServerAddress> ParseServerOption(TextView value) {
  ServerAddress server{Text(), static_cast<uint16_t>(NETUP_SERVER_PORT)};
  TextView rest;
  if (!value.empty() && value.front() == u'[') {
    const size_t close = value.find(u']');
    if (close == TextView::npos) return std::nullopt;
    // For "[::1]:8080" `close` is 4, so the address is "::1" and `rest` becomes ":8080".
    const TextView address = value.substr(1, close - 1);
    if (!std::all_of(address.begin(), address.end(), [](char16_t c) { return c < 0x80; }) ||
        !Ipv6Address(Utf8FromText(address))) {
      return std::nullopt;
    }
    server.host = Text(address);
    rest = value.substr(close + 1);
  } else {
    const size_t colon = value.find(u':');
    if (colon != TextView::npos && value.find(u':', colon + 1) != TextView::npos) return std::nullopt;  // bare IPv6
    // Without a colon the length is npos, which takes the whole value.
    server.host = Text(value.substr(0, colon));
    if (!IsHostName(server.host)) return std::nullopt;
    rest = colon == TextView::npos ? TextView() : value.substr(colon);
  }
  if (!rest.empty()) {
    // Text after the host must be a colon and a port: "[::1]80" fails for want of the colon,
    // "host:" for want of digits.
    const std::optional<uint16_t> port = rest.front() == u':' ? Port(rest.substr(1)) : std::nullopt;
    if (!port) return std::nullopt;
    server.port = *port;
  }
  return server;
}

ServerAddress ServerFromArguments(const std::vector<Text>& args) {
  const std::optional<TextView> value = ServerOptionValue(args);
  const std::optional<ServerAddress> chosen = value ? ParseServerOption(*value) : std::nullopt;
  if (chosen) return *chosen;
  return ServerAddress{TextFromUtf8(NETUP_SERVER_HOST), static_cast<uint16_t>(NETUP_SERVER_PORT)};
}

std::optional<Text> RefusedServerOption(const std::vector<Text>& args) {
  const std::optional<TextView> value = ServerOptionValue(args);
  // Nullopt covers both no option and a good one, so a result means a refusal, even when its text
  // is empty.
  if (!value || ParseServerOption(*value)) return std::nullopt;
  return Text(*value);
}

RunMode RunModeFromArguments(const std::vector<Text>& args) {
  RunMode mode;
  for (size_t i = 1; i < args.size(); ++i) {
    const TextView a = args[i];
    if (a == u"/silent" || a == u"--silent") mode.silent = true;
    // Verify replaces only the default, while repair replaces whatever is set, so repair wins in
    // either order.
    if ((a == u"/verify" || a == u"--verify") && mode.action == RunAction::kUpdate) mode.action = RunAction::kVerify;
    if (a == u"/repair" || a == u"--repair") mode.action = RunAction::kRepair;
    for (TextView option : {TextView(u"/log="), TextView(u"--log=")}) {
      // An option with nothing after "=" is ignored; of several paths the last one stands, unlike
      // "--server=", where the first does.
      if (a.substr(0, option.size()) == option && a.size() > option.size()) mode.logPath = Text(a.substr(option.size()));
    }
  }
  return mode;
}

}  // namespace netup
