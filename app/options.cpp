#include "app/options.h"

namespace netup {

ServerAddress ServerFromCommandLine(TextView line) {
  ServerAddress server{TextFromUtf8(NETUP_SERVER_HOST), static_cast<uint16_t>(NETUP_SERVER_PORT)};
  constexpr TextView kOption = u"--server=";
  size_t at = line.find(kOption);
  if (at == TextView::npos) return server;
  TextView value = line.substr(at + kOption.size());
  value = value.substr(0, value.find_first_of(u" \""));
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

}  // namespace netup
