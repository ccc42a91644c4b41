// The repair's heal by blocks over fake ports: the check finds the blocks
// of the new version's vrn.rsc that differ, and the repair fetches only
// those, with Range requests on the file's whole request, into a copy that
// replaces the file once it is the new version; the whole file where the
// server does not answer ranges or the file is not of the new size. Blocks
// of 16 bytes, so that a file of a few of them shows every fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "game_fixture.h"
#include "net/heal.h"
#include "update/plan.h"

namespace netup::test {
namespace {

constexpr uint32_t kBlock = 16;
const char16_t kVrn[] = u"G\\vrn.rsc";
const char16_t kWholeVrn[] = u"vrn/netup.php?f=WHOLEPHYSICS&v=1";

// An updated type 0 game whose release states its files' blocks.
struct HealedGame : Game {
  HealedGame() : Game(0) {
    manifest.StateGameFiles(true);
    manifest.StateBlocks(kBlock);
    files.files = Updated(0);
  }
  void Repair(IFileSystem* fs = nullptr) {
    http.requests.clear();
    http.headers.clear();
    http.bodyBytesRead = 0;
    Run(fs, RepairPlan());
  }
  Bytes& Vrn() { return files.files[kVrn]; }
  // The bar over a run: it never goes back, and it ends full.
  void ExpectAWholeBar() {
    ASSERT_FALSE(notes.progress.empty());
    EXPECT_TRUE(std::is_sorted(notes.progress.begin(), notes.progress.end()));
    EXPECT_EQ(notes.progress.back(), 1000u);
  }
};

uint64_t Blocks(uint64_t size) { return (size + kBlock - 1) / kBlock; }

TEST(Heal, FetchesOnlyTheBlocksThatDiffer) {
  const uint64_t size = kVrnNew.size();
  ASSERT_GT(Blocks(size), 3u);
  ASSERT_NE(size % kBlock, 0u) << "the last block is to be a short one";
  const uint64_t lastStart = (Blocks(size) - 1) * kBlock;
  auto range = [](uint64_t first, uint64_t last) {
    return "Range: bytes=" + std::to_string(first) + "-" + std::to_string(last);
  };
  const struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    std::vector<std::string> ranges;  // the repair's headers after the contact request's
    uint64_t received;                // body bytes, over every request
  } kCases[] = {
      {"one byte flipped", [](Bytes& b) { b[kBlock + 3] ^= 1; }, {range(kBlock, 2 * kBlock - 1)}, kBlock},
      {"the last block, a short one", [&](Bytes& b) { b[size - 1] ^= 0x20; }, {range(lastStart, size - 1)},
       size - lastStart},
      {"two blocks apart, one request each",
       [](Bytes& b) {
         b[0] ^= 1;
         b[2 * kBlock] ^= 1;
       },
       {range(0, kBlock - 1), range(2 * kBlock, 3 * kBlock - 1)}, 2 * kBlock},
      {"two blocks side by side, one request",
       [](Bytes& b) {
         b[kBlock - 1] ^= 1;
         b[kBlock] ^= 1;
       },
       {range(0, 2 * kBlock - 1)}, 2 * kBlock},
      {"every block", [](Bytes& b) { for (auto& c : b) c ^= 0xff; }, {range(0, size - 1)}, size},
      {"one byte longer: the whole file", [](Bytes& b) { b.push_back('x'); }, {""}, size},
      {"missing: the whole file", nullptr, {""}, size},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    HealedGame g;
    if (c.spoil) c.spoil(g.Vrn());
    else g.files.files.erase(kVrn);
    g.Repair();
    EXPECT_EQ(g.end, RunEnd::kAllNew);
    EXPECT_EQ(g.files.files, Updated(0));
    std::vector<std::string> asked{"vrn/netup.php?a=vrn"}, headers{""};
    for (const std::string& h : c.ranges) {
      asked.push_back(Utf8FromText(kWholeVrn));
      headers.push_back(h);
    }
    EXPECT_EQ(g.http.requests, asked);
    EXPECT_EQ(g.http.headers, headers);
    EXPECT_EQ(g.http.bodyBytesRead, c.received + 13 /* the contact reply */);
    EXPECT_FALSE(g.files.files.count(u"G\\tempfile.heal"));
    g.ExpectAWholeBar();
    if (c.spoil && !c.ranges[0].empty()) {
      EXPECT_EQ(g.notes.statuses.back(), "Repairing file vrn.rsc");
    }
  }
}

// With the blocks stated, a file whose every block is the new version's is
// the new version; one that differs in a block is not.
TEST(Heal, TheCheckJudgesByTheBlocks) {
  HealedGame g;
  g.Run(nullptr, VerifyPlan());
  EXPECT_EQ(g.end, RunEnd::kAllNew);
  g.Vrn()[2 * kBlock] ^= 1;
  g.Run(nullptr, VerifyPlan());
  EXPECT_EQ(g.end, RunEnd::kNotAllNew);
  ASSERT_EQ(g.notes.errors.size(), 1u);
  EXPECT_NE(g.notes.errors[0].find("vrn.rsc: differs"), std::string::npos) << g.notes.errors[0];
}

// Where the ranges are not answered as asked, the file comes whole, and the
// answer that was not the range is not read.
TEST(Heal, WhereTheServerDoesNotAnswerRangesTheFileComesWhole) {
  HealedGame g;
  g.http.replies[kWholeVrn].ranges = false;
  g.Vrn()[kBlock] ^= 1;
  g.Repair();
  EXPECT_EQ(g.end, RunEnd::kAllNew);
  EXPECT_EQ(g.files.files, Updated(0));
  EXPECT_EQ(g.http.headers, (std::vector<std::string>{"", "Range: bytes=16-31", ""}));
  EXPECT_EQ(g.http.bodyBytesRead, kVrnNew.size() + 13);
  g.ExpectAWholeBar();
}

// A range cut short goes on from the byte it reached; a server that brings
// a block that is not the new version's has the file fetched whole.
TEST(Heal, ARangeCutShortGoesOnAndAWrongBlockFetchesTheFileWhole) {
  {
    HealedGame g;
    g.http.replies[kWholeVrn].cutAfter = kBlock + 5;
    g.http.replies[kWholeVrn].drops = 1;
    g.Vrn()[kBlock] ^= 1;
    g.Repair();
    EXPECT_EQ(g.end, RunEnd::kAllNew);
    EXPECT_EQ(g.files.files, Updated(0));
    EXPECT_EQ(g.http.headers, (std::vector<std::string>{"", "Range: bytes=16-31", "Range: bytes=21-31"}));
    EXPECT_EQ(g.http.bodyBytesRead, kBlock + 13);
  }
  {
    HealedGame g;
    std::string& served = g.http.replies[kWholeVrn].body;
    served[kBlock] ^= 2;  // the server's copy differs where the player's does
    g.Vrn()[kBlock] ^= 1;
    g.Repair();
    EXPECT_EQ(g.http.headers, (std::vector<std::string>{"", "Range: bytes=16-31", ""}));
    EXPECT_EQ(g.notes.errors, (std::vector<std::string>{std::to_string(IDS_DOWNLOAD_DAMAGED)}));
    EXPECT_FALSE(g.files.files.count(u"G\\tempfile.heal"));
    EXPECT_EQ(g.Vrn()[kBlock], kVrnNew[kBlock] ^ 1) << "the file stays as it was";
    g.ExpectAWholeBar();
  }
}

// A heal killed at any change leaves the file as it was (or the new
// version), and the next repair finishes it and leaves no copy behind.
TEST(Heal, KilledAnywhereIsFinishedByTheNextRepair) {
  int totalChanges;
  {
    HealedGame g;
    g.Vrn()[kBlock] ^= 1;
    DyingFiles counting(g.files, -1);
    g.Repair(&counting);
    ASSERT_EQ(g.end, RunEnd::kAllNew);
    totalChanges = counting.changes;
  }
  for (int n = 0; n < totalChanges; ++n) {
    HealedGame g;
    g.Vrn()[kBlock] ^= 1;
    const Bytes spoiled = g.Vrn();
    DyingFiles dying(g.files, n);
    g.Repair(&dying);
    EXPECT_TRUE(dying.dead());
    EXPECT_TRUE(g.Vrn() == spoiled || g.Vrn() == kVrnNew) << "killed at change " << n;
    g.Repair();
    EXPECT_EQ(g.end, RunEnd::kAllNew) << "killed at change " << n;
    EXPECT_EQ(g.files.files, Updated(0)) << "killed at change " << n;
  }
}

// A copy that a heal cut off left goes once an update is complete too.
TEST(Heal, ACopyLeftBehindGoesWithTheUpdate) {
  Game g(0);
  g.files.files[u"G\\tempfile.heal"] = B("half a heal");
  g.Run();
  EXPECT_EQ(g.files.files, Updated(0));
}

}  // namespace
}  // namespace netup::test
