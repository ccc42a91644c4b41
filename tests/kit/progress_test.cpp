// The run's progress value and its status line: what the dialog is posted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/progress_meter.h"
#include "update/status_line.h"
#include "update/notify.h"
#include "platform/text.h"
#include "string_ids.h"

namespace netup {
namespace {

struct Statuses : INotifier {
  std::vector<std::string> posted;
  void PostStatus(unsigned id, const char16_t* arg) override {
    posted.push_back(std::to_string(id) + (arg ? " " + Utf8FromText(arg) : ""));
  }
  void PostError(unsigned, const char16_t*) override {}
  void PostProgress(unsigned) override {}
  void PostDone() override {}
};

TEST(Progress, ThousandthsUseA64BitProduct) {
  EXPECT_EQ(ProgressThousandths(5000000, 59816818), 83u);
  EXPECT_EQ(ProgressThousandths(59816818, 59816818), 1000u);
  EXPECT_EQ(ProgressThousandths(4294967295u, 4294967295u), 1000u);
  EXPECT_EQ(ProgressThousandths(2000, 1000), 2000u);  // not clamped
  EXPECT_EQ(ProgressThousandths(5, 0), 0u);
}

// Which attempt follows of how many, for every attempt that can follow a
// lost connection, and nothing for one that cannot; the step's own text
// comes back once, when the body flows again.
TEST(StatusLine, SaysWhichAttemptFollowsThenTheStepsOwnTextAgain) {
  const std::string retrying = std::to_string(IDS_RETRYING) + " ";
  for (unsigned attempts = 0; attempts <= 6; ++attempts) {
    for (unsigned attempt = 0; attempt <= 6; ++attempt) {
      SCOPED_TRACE(std::to_string(attempt) + " of " + std::to_string(attempts));
      Statuses n;
      StatusLine line(&n);
      line.Post(IDS_DOWNLOADING, u"music.rsc");
      line.Retrying(attempt, attempts);
      line.Flowing();
      line.Flowing();
      const std::string step = std::to_string(IDS_DOWNLOADING) + " music.rsc";
      if (attempt >= 2 && attempt <= attempts && attempts <= 5) {
        const std::string of = std::to_string(attempt) + " of " + std::to_string(attempts);
        EXPECT_EQ(n.posted, (std::vector<std::string>{step, retrying + of, step}));
      } else {
        EXPECT_EQ(n.posted, (std::vector<std::string>{step}));
      }
    }
  }
}

}  // namespace
}  // namespace netup
