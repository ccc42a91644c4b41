// The end-to-end tests' hold on the proxy in front of the lane's update
// server (tests/net/fault_proxy.py, started by server_fixture.sh, and in
// front of the mirrors by tests/net/intermediaries.py): set how it lets the
// connection down or which file it damages, and read what it passed on.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <map>
#include <sstream>
#include <string>

#include "game_folder.h"

namespace netup::test {

// A GET to the proxy's own paths; the body of the answer.
inline std::string ProxyControl(const std::string& path, int port = ProxyPort()) {
#ifdef _WIN32
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
#else
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
#endif
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<unsigned short>(port));
  std::string answer;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: proxy\r\n\r\n";
    ::send(s, request.data(), static_cast<int>(request.size()), 0);
    char buf[4096];
    for (int n; (n = static_cast<int>(::recv(s, buf, sizeof buf, 0))) > 0;) answer.append(buf, static_cast<size_t>(n));
  }
#ifdef _WIN32
  ::closesocket(s);
#else
  ::close(s);
#endif
  const size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

// Each file request's first `drops` answers cut at a point of their own.
inline void ProxyDrops(int drops, int seed) {
  ProxyControl("/__proxy/reset?drops=" + std::to_string(drops) + "&seed=" + std::to_string(seed));
}

// From now on, the lane's files whose requests hold `request` ("f=BAILED")
// are served as if they were damaged so: "flip" (the middle byte changed),
// "longer" (a byte more at the end), "shorter" (the last byte gone) or
// "behead" (the first byte gone). The served tree stays as it is.
inline void ProxyDamage(const std::string& request, const std::string& kind) {
  ProxyControl("/__proxy/reset?drops=0&damage=" + request + "&kind=" + kind);
}

// The body bytes passed on for each request target since the last reset.
inline std::map<std::string, unsigned long long> ProxyBodyBytes(int port = ProxyPort()) {
  std::map<std::string, unsigned long long> bytes;
  std::istringstream in(ProxyControl("/__proxy/stats", port));
  std::string target;
  unsigned long long answers = 0, n = 0;
  while (in >> target >> answers >> n) bytes[target] = n;
  return bytes;
}

// The files a type 0 update downloads, as the demo serves them.
inline unsigned long long Type0ContentBytes() {
  unsigned long long n = 0;
  for (const char* f : {"music/music.rsc", "patches/vrn.rsc.patch", "patches/voices.rsc.patch",
                        "programs/uninstall.exe", "programs/R/config.exe", "programs/R/vrnwin.exe"}) {
    n += ReadAll(BuildPath(std::string("e2e/demo/content/") + f)).size();
  }
  return n;
}

}  // namespace netup::test
