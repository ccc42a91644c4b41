// The run's progress value and its status line: what the dialog is posted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "string_ids.h"
#include "update/notify.h"
#include "update/progress_meter.h"
#include "update/status_line.h"

namespace netup {
namespace {

struct Statuses : INotifier {
  std::vector<std::string> posted;
  void PostStatus(unsigned id, const char16_t* arg) override {
    posted.push_back(std::to_string(id) + (arg ? " " + Utf8FromText(arg) : ""));
  }
  void PostProgress(unsigned) override {}
  void PostEnd(RunEnd, unsigned, const char16_t*) override {}
};

TEST(Progress, ThousandthsOf64BitUnits) {
  EXPECT_EQ(ProgressThousandths(5000000, 59816818), 83u);
  EXPECT_EQ(ProgressThousandths(59816818, 59816818), 1000u);
  EXPECT_EQ(ProgressThousandths(4294967295u, 4294967295u), 1000u);
  EXPECT_EQ(ProgressThousandths(2000, 1000), 2000u);  // not clamped
  EXPECT_EQ(ProgressThousandths(5, 0), 0u);
  // Units past 32 bits (a check over files of more than 4 GiB), and past
  // what a product with the range can hold.
  EXPECT_EQ(ProgressThousandths(3000000000000ull, 6000000000000ull), 500u);
  EXPECT_NEAR(ProgressThousandths(UINT64_MAX / 2, UINT64_MAX), 500u, 1u);
  EXPECT_EQ(ProgressThousandths(UINT64_MAX, UINT64_MAX), 1000u);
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
