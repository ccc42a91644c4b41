// Ending the program while the worker is in the middle of a request: the
// user's exit must end the process without the worker ever seeing the
// program's objects torn down (a User-Agent read from freed memory, a crash,
// a sanitizer report). Many short runs at once, each holding the contact
// reply until the exit has been typed, then letting the worker go on into the
// next request while the process ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "game_folder.h"
#include "program_path.h"
#include "subprocess.h"

namespace {

constexpr char kUserAgent[] = "VRN Net Updater/1.0";

// Answers the contact request only once released, then holds every later
// request open; records each request's User-Agent.
class HoldingServer {
 public:
  HoldingServer() {
    // Not inherited by the programs that other threads start meanwhile.
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HoldingServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    // Closed only once the thread is done with it: a closed descriptor's
    // number may be another thread's new socket by then.
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }

  int port() const { return port_; }

  bool WaitForContact(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return contactHeld_; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  std::vector<std::string> agents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return agents_;
  }

 private:
  void Serve() {
    std::vector<int> held;
    for (;;) {
      int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) break;
      std::string head;
      char buf[2048];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      std::string agent = "<none>";
      size_t at = head.find("\r\nUser-Agent: ");
      if (at != std::string::npos) {
        at += 14;
        agent = head.substr(at, head.find("\r\n", at) - at);
      }
      const bool contact = head.rfind("GET /vrn/netup.php?a=vrn ", 0) == 0;
      std::unique_lock<std::mutex> lock(mutex_);
      agents_.push_back(agent);
      if (contact) {
        contactHeld_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_ || stopping_; });
        lock.unlock();
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\nVRN-UPDATE-OK";
        (void)!::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
      }
      held.push_back(c);  // a later request is never answered
    }
    for (int c : held) ::close(c);
  }

  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool contactHeld_ = false, released_ = false, stopping_ = false;
  std::vector<std::string> agents_;
};

struct RunResult {
  int exitCode = -1;
  int signal = 0;
  bool contacted = false;
  std::vector<std::string> agents;
};

RunResult StartThenExit(const netup::test::fs::path& game, unsigned delayUs) {
  HoldingServer server;
  RunResult r;
  netup::test::ChildProcess p({netup::test::ProgramPath("netupdate"), "--loc=" + game.string(),
                               "--server=127.0.0.1:" + std::to_string(server.port())},
                              game.string() + ".out");
  p.Write("start\n");
  r.contacted = server.WaitForContact(10000);
  p.Write("exit\n");
  // The worker goes on while the program ends, at a point a little later
  // each run, so that some runs meet every stage of the ending.
  if (delayUs) std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
  server.Release();
  r.exitCode = p.Wait();
  r.signal = p.endSignal();
  r.agents = server.agents();
  return r;
}

TEST(EndingDuringARun, TheWorkerNeverSeesTheProgramTornDown) {
  constexpr int kThreads = 8;
  constexpr int kRunsPerThread = 100;
  std::mutex mutex;
  std::vector<std::string> faults;
  std::atomic<int> followed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A folder per thread: the game's files are opened without sharing.
      // Never changed: each run ends before its first file.
      const auto game = netup::test::BuildPath("e2e/game-exit-race-" + std::to_string(t));
      netup::test::MakeInstallation(0, game);
      std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
      for (int i = 0; i < kRunsPerThread; ++i) {
        RunResult r = StartThenExit(game, random() % 3000);
        std::string fault;
        if (!r.contacted) fault = "the contact request never came: " + netup::test::ReadAll(game.string() + ".out");
        else if (r.exitCode != 2) fault = "exit code " + std::to_string(r.exitCode) + " signal " + std::to_string(r.signal);
        for (const std::string& a : r.agents) {
          // <none>: a connection that the ending cut before it sent anything.
          if (a != kUserAgent && a != "<none>") fault += " User-Agent \"" + a + "\"";
        }
        if (r.agents.size() > 1) ++followed;
        if (!fault.empty()) {
          std::lock_guard<std::mutex> lock(mutex);
          faults.push_back("run " + std::to_string(t) + "." + std::to_string(i) + ": " + fault);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const std::string& f : faults) ADD_FAILURE() << f;
  // Informative: how many runs reached their next request before the end.
  std::printf("%d of %d runs sent a request after the exit\n", followed.load(), kThreads * kRunsPerThread);
}

}  // namespace
