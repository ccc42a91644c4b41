// A loopback port that takes connections and answers nothing: a run that
// contacts it waits there, for as long as a test needs it to.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace netup::test {

class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }
  // Whether a connection has come (it stays in the backlog, unanswered).
  bool Contacted(int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd_, &set);
      timeval t{0, 10000};
      if (::select(fd_ + 1, &set, nullptr, nullptr, &t) > 0) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace netup::test
