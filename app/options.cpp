#include "app/options.h"

#include <algorithm>

#include "update/locate.h"

namespace netup {

std::vector<Text> ArgumentsOf(TextView commandLine) { return ParseCommandLine(commandLine).arguments; }

ServerAddress ServerFromArguments(const std::vector<Text>& args) {
  ServerAddress server{TextFromUtf8(NETUP_SERVER_HOST), static_cast<uint16_t>(NETUP_SERVER_PORT)};
  constexpr TextView kOption = u"--server=";
  auto option = std::find_if(args.begin() + (args.empty() ? 0 : 1), args.end(),
                             [&](const Text& a) { return TextView(a).substr(0, kOption.size()) == kOption; });
  if (option == args.end()) return server;
  TextView value = TextView(*option).substr(kOption.size());
  size_t colon = value.rfind(u':');
  if (colon != TextView::npos) {
    TextView digits = value.substr(colon + 1);
    unsigned long port = 0;
    bool ok = !digits.empty() && digits.size() <= 5;
    for (char16_t c : digits) {
      if (c < u'0' || c > u'9') { ok = false; break; }
      port = port * 10 + (c - u'0');
    }
    if (ok && port >= 1 && port <= 65535) server.port = static_cast<uint16_t>(port);
    value = value.substr(0, colon);
  }
  if (!value.empty()) server.host = Text(value);
  return server;
}

RunMode RunModeFromArguments(const std::vector<Text>& args) {
  RunMode mode;
  for (size_t i = 1; i < args.size(); ++i) {
    const TextView a = args[i];
    if (a == u"/silent" || a == u"--silent") mode.silent = true;
    if ((a == u"/verify" || a == u"--verify") && mode.action == RunAction::kUpdate) mode.action = RunAction::kVerify;
    if (a == u"/repair" || a == u"--repair") mode.action = RunAction::kRepair;
    for (TextView option : {TextView(u"/log="), TextView(u"--log=")}) {
      if (a.substr(0, option.size()) == option && a.size() > option.size()) mode.logPath = Text(a.substr(option.size()));
    }
  }
  return mode;
}

}  // namespace netup
