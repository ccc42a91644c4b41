// What a benchmark driver reports of its own memory, read from the process
// itself: getrusage's ru_maxrss is no good here, as Linux carries the peak
// of the process that exec'd the driver (the Python harness, 20 MB) over
// into it.
//
// Two figures: the peak resident set (VmHWM; on Windows the peak working
// set), and the peak of anonymous memory (heap, stacks, buffers: RssAnon,
// sampled every millisecond by a thread of its own while a PeakSampler
// lives; on Windows the peak of private bytes, PeakPagefileUsage, which
// Wine's own pages swell). The resident set also counts the mapped pages of
// libcurl and OpenSSL, which every process using them shares; the
// anonymous memory is the program's own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#endif

namespace bench {

#ifdef _WIN32

inline long PeakResidentKilobytes() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof(pmc);
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc))) return -1;
  return static_cast<long>(pmc.PeakWorkingSetSize / 1024);
}

// The system keeps this peak itself: nothing to sample.
class PeakSampler {
 public:
  long PeakAnonymousKilobytes() const {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof(pmc);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc))) return -1;
    return static_cast<long>(pmc.PeakPagefileUsage / 1024);
  }
};

#else

// A field of /proc/self/status in kB; -1 when it cannot be read.
inline long StatusKilobytes(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  long kb = -1;
  char line[256];
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      kb = std::atol(line + n + 1);
      break;
    }
  }
  std::fclose(f);
  return kb;
}

inline long PeakResidentKilobytes() { return StatusKilobytes("VmHWM"); }

// The kernel keeps no peak of anonymous memory: a thread reads RssAnon every
// millisecond while this lives. Only for the memory runs: it costs a little
// of a core.
class PeakSampler {
 public:
  PeakSampler() : thread_([this] { Run(); }) {}
  ~PeakSampler() {
    done_ = true;
    thread_.join();
  }
  long PeakAnonymousKilobytes() const {
    const long now = StatusKilobytes("RssAnon");
    return now > peak_ ? now : peak_.load();
  }

 private:
  void Run() {
    while (!done_) {
      const long now = StatusKilobytes("RssAnon");
      if (now > peak_) peak_ = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::atomic<bool> done_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

#endif

}  // namespace bench
