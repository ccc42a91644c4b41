#include "app/silent.h"

#include <condition_variable>
#include <mutex>

#include "app/exit_codes.h"
#include "app/worker.h"
#include "net/in_flight.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "string_ids.h"

namespace netup {
namespace {

class Silent final : public INotifier {
 public:
  void PostStatus(unsigned id, const char16_t* arg) override { LogEvent("Status: %s", Message(id, arg).c_str()); }
  void PostProgress(unsigned) override {}
  void PostEnd(RunEnd end, unsigned id, const char16_t* arg) override {
    LogEvent("Message: %s", Message(id, arg).c_str());
    End(end);
  }

  // How the run ended; RunEnd::kNone, with *stopped, when a signal ended
  // the wait before it.
  RunEnd WaitForTheEnd(bool* stopped) {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [this] { return over_; });
    *stopped = stopped_;
    return end_;
  }

  void Stop(const char* signal) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (over_) return;  // the run's own end came first and stands
      HoldTheWorkerBetweenWrites();
      LogEvent("Stopped by %s", signal);  // before the waiter can log the exit code
      LogRequestInFlight();
      over_ = stopped_ = true;
    }
    ended_.notify_all();
  }

 private:
  static std::string Message(unsigned id, const char16_t* arg) {
    const Text pattern = SystemStrings().Load(id);
    return Utf8FromText(arg ? FormatText(pattern, arg) : pattern);
  }
  void End(RunEnd end) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (over_) return;  // a signal came first and stands
      over_ = true;
      end_ = end;
    }
    ended_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable ended_;
  bool over_ = false;
  bool stopped_ = false;
  RunEnd end_ = RunEnd::kNone;
};

Silent& TheSilent() {
  static auto* silent = new Silent;
  return *silent;
}

}  // namespace

INotifier& SilentNotifier() { return TheSilent(); }

void StopSilently(const char* what) { TheSilent().Stop(what); }

int RunSilently(std::shared_ptr<Run> run) {
  LogEvent("Running unattended");
  WatchStopSignals(&StopSilently);  // before the worker: it holds them back too
  if (!StartUpdateWorker(run)) {
    LogEvent("The worker thread could not be started");
    return ExitCode(ProgramEnd::kFailed);
  }
  bool stopped = false;
  const RunEnd end = TheSilent().WaitForTheEnd(&stopped);
  return ExitCode(EndOf(end, stopped));
}

}  // namespace netup
