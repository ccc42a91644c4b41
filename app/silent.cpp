#include "app/silent.h"

#include <condition_variable>
#include <mutex>

#include "app/exit_codes.h"
#include "app/worker.h"
#include "platform/log.h"
#include "platform/strings.h"

namespace netup {
namespace {

class Silent final : public INotifier {
 public:
  void PostStatus(unsigned id, const char16_t* arg) override { LogEvent("Status: %s", Message(id, arg).c_str()); }
  void PostError(unsigned id, const char16_t* arg) override {
    LogEvent("Message: %s", Message(id, arg).c_str());
    End();
  }
  void PostProgress(unsigned) override {}
  void PostDone() override {
    LogEvent("Message: %s", Message(IDS_COMPLETE, nullptr).c_str());
    End();
  }

  void WaitForTheEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [this] { return over_; });
  }

 private:
  static std::string Message(unsigned id, const char16_t* arg) {
    const Text pattern = SystemStrings().Load(id);
    return Utf8FromText(arg ? FormatText(pattern, arg) : pattern);
  }
  void End() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      over_ = true;
    }
    ended_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable ended_;
  bool over_ = false;
};

Silent& TheSilent() {
  static auto* silent = new Silent;
  return *silent;
}

}  // namespace

INotifier& SilentNotifier() { return TheSilent(); }

int RunSilently(std::shared_ptr<UpdateRun> run) {
  LogEvent("Running unattended");
  if (!StartUpdateWorker(run)) {
    LogEvent("The worker thread could not be started");
    return kExitFailed;
  }
  TheSilent().WaitForTheEnd();
  return ExitCodeOf(run->context().errors.end());
}

}  // namespace netup
