// The installation inspection over small game folders made by the test, on
// the platform's own file and version ports, with fake runtime probes.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "judge_support.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "platform/version_info.h"
#include "string_ids.h"
#include "tests/support/forwarding_files.h"
#include "update/inspect.h"
#include "update/inspect.h"
#include "update/locate.h"
#include "update/run.h"

namespace {

using netup::IFile;
using netup::IFileSystem;
using netup::Text;

// Expected progress totals, written out as numbers so that the tests don't take them from the code
// under test. Type 0 comes to 59816818, type 1 to 6922622 and type 2 to 1799952; the table expects
// the type 2 total for type 3 as well.
constexpr uint32_t kType0 = 55306818 + 4500000 + 10000;
constexpr uint32_t kType1 = 2412622 + 4500000 + 10000;
constexpr uint32_t kType2 = 1789952 + 10000;
// Added to the type total when DirectX is needed, so type 0 with it gives 61027818.
constexpr uint32_t kDirectX = 1211000;

// Bytes whose sum is `sum`: 0xFF bytes and one remainder byte.
std::string BytesSumming(uint32_t sum) {
  // A sum of 600 gives two 0xFF bytes (510) and one byte of 90. A zero remainder adds no byte, so
  // the string never holds a NUL; the decision table passes it on through c_str(), which would be
  // cut at one.
  std::string s(sum / 255, '\xFF');
  if (sum % 255) s.push_back(static_cast<char>(sum % 255));
  return s;
}

// The system's file port, but whose files fail the `failAt`-th read (1-based;
// 0 never), and which records the size of every read asked for.
class FlakyFiles final : public netup::test::ForwardingFiles {
 public:
  explicit FlakyFiles(int failAt) {
    // The hook captures this, so the object has to stay where it was built for as long as it is
    // used.
    before = [this, failAt](const netup::test::FileCall& c) -> std::optional<uint32_t> {
      if (c.op != netup::test::FileOp::kRead) return std::nullopt;
      // Recorded before the comparison, so the size of the list is the 1-based number of the
      // current read and the failing read is counted too. The list is never empty at that point,
      // which is why a failAt of 0 matches nothing.
      reads.push_back(c.size);
      if (static_cast<int>(reads.size()) == failAt) return netup::kErrGenFailure;
      return std::nullopt;
    };
  }
  std::vector<uint32_t> reads;
};

// GoogleTest builds a new fixture object for each test, so folder and notifier start empty. The
// run is null until Inspect() is called, and both Expect helpers dereference it, so Inspect() must
// come first.
class Inspection : public ::testing::Test {
 protected:
  // Runs the inspection on the scratch folder; the members it must not
  // write on a refusal start with marker values.
  bool Inspect(netup::IProbes* probes = nullptr, IFileSystem* files = nullptr) {
    netup::Ports ports;
    ports.notify = &notifier;
    ports.strings = &netup::BuiltInStrings();
    ports.files = files ? files : &netup::SystemFileSystem();
    ports.versions = &netup::SystemVersionInfo();
    ports.probes = probes;
    // Each call replaces the run, so a test can inspect the same folder repeatedly without old
    // state. The notifier is not reset: a test that goes on after a refusal has to clear its
    // errors itself.
    run = std::make_unique<netup::Run>(ports);
    run->state.m_strInstallDir = game.text();
    // Neither -7 here nor the total of 7 below is a result that a test expects from an accepted
    // folder, so a write before a refusal shows up.
    run->state.m_nInstallType = static_cast<netup::InstallType>(-7);
    run->ctx.progress.SetTotal(7);
    return netup::RunStep(*run, netup::InspectInstallation);
  }
  void ExpectRefused(unsigned id) {
    // Compares the whole list, so a second error posted for the same refusal fails too.
    EXPECT_EQ(notifier.errors, (std::vector<unsigned>{id}));
    EXPECT_EQ(static_cast<int>(run->state.m_nInstallType), -7);
    EXPECT_EQ(run->ctx.progress.total(), 7u);
  }
  void ExpectType(int type, uint32_t total) {
    EXPECT_TRUE(notifier.errors.empty());
    EXPECT_EQ(static_cast<int>(run->state.m_nInstallType), type);
    EXPECT_EQ(run->ctx.progress.total(), total);
  }

  judge::ScratchFolder game;
  judge::RecordingNotifier notifier;
  std::unique_ptr<netup::Run> run;
};

// The decision table, one game folder per row.
struct Row {
  const char* name;
  const char* exe;      // fixture copied to vrnwin.exe; nullptr: none
  char voicesFolder;    // 'd' a folder named "Varnholt Voices", 'f' a plain file, 0 none
  bool voicesRsc, musicRsc;
  const char* scripts;  // scripts.rsc content, nullptr: none
  unsigned refusal;     // 0: accepted
  // The type and the total are compared only in accepted rows; refused rows hold 0 here as filler.
  int type;
  uint32_t total;
};

// Must stay defined above kRows, which keeps pointers into both strings: objects in one source
// file are initialised in order of definition.
const std::string kSum = BytesSumming(netup::kType3ScriptsSum);
const std::string kSumPlusOne = kSum + '\x01';

// Some rows fix the order of the checks. With no other files, v1107.exe is up to date while
// v1106.exe is a minimum install, so the version is judged first. A voices folder without
// scripts.rsc is damaged even with both .rsc files present, which would otherwise make type 1.
const Row kRows[] = {
    {"no game executable", nullptr, 'd', true, true, "", IDS_NO_INSTALL_DIR, 0, 0},
    {"up to date", "v1107.exe", 'd', true, true, "", IDS_UP_TO_DATE, 0, 0},
    {"up to date in a minimum install", "v1107.exe", 0, false, false, nullptr, IDS_UP_TO_DATE, 0, 0},
    {"newer by a revision", "v1108.exe", 0, true, false, nullptr, IDS_TOO_NEW, 0, 0},
    {"newer by a major version", "v2000.exe", 0, true, false, nullptr, IDS_TOO_NEW, 0, 0},
    {"minimum install", "v1106.exe", 0, false, false, nullptr, IDS_MINIMUM_INSTALL, 0, 0},
    {"minimum install with music", "v1099.exe", 0, false, true, nullptr, IDS_MINIMUM_INSTALL, 0, 0},
    {"type 0", "v1106.exe", 0, true, false, nullptr, 0, 0, kType0},
    {"type 0, no version resource", "noversion.exe", 0, true, false, nullptr, 0, 0, kType0},
    {"type 0, product version at the target", "v1106_product1107.exe", 0, true, false, nullptr, 0, 0, kType0},
    {"type 1", "v1099.exe", 0, true, true, nullptr, 0, 1, kType1},
    {"voices folder without scripts.rsc", "v1106.exe", 'd', true, true, nullptr, IDS_DAMAGED, 0, 0},
    {"empty scripts.rsc", "v1106.exe", 'd', false, false, "", 0, 2, kType2},
    {"a plain file as the voices folder", "v1106.exe", 'f', false, false, "abc", 0, 2, kType2},
    {"the type 3 sum", "v1106.exe", 'd', false, false, kSum.c_str(), 0, 3, kType2},
    {"one more than the type 3 sum", "v1106.exe", 'd', false, false, kSumPlusOne.c_str(), 0, 2, kType2},
};

TEST_F(Inspection, DecisionTable) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // A new folder for each row, so no file of an earlier row can influence a later one; the
    // fixture's own folder and Inspect() are not used here.
    judge::ScratchFolder folder;
    if (row.exe) folder.Copy("vrnwin.exe", row.exe);
    if (row.voicesFolder == 'd') folder.MakeFolder("Varnholt Voices");
    if (row.voicesFolder == 'f') folder.Write("Varnholt Voices", "not a folder");
    if (row.voicesRsc) folder.Write("voices.rsc", "v");
    if (row.musicRsc) folder.Write("music.rsc", "m");
    if (row.scripts) folder.Write("scripts.rsc", row.scripts);

    notifier.errors.clear();
    netup::Ports ports;
    ports.notify = &notifier;
    ports.strings = &netup::BuiltInStrings();
    ports.files = &netup::SystemFileSystem();
    ports.versions = &netup::SystemVersionInfo();
    netup::Run r(ports);
    r.state.m_strInstallDir = folder.text();
    r.state.m_nInstallType = static_cast<netup::InstallType>(-7);
    r.ctx.progress.SetTotal(7);
    bool accepted = netup::RunStep(r, netup::InspectInstallation);
    EXPECT_EQ(accepted, row.refusal == 0);
    if (row.refusal) {
      EXPECT_EQ(notifier.errors, (std::vector<unsigned>{row.refusal}));
      EXPECT_EQ(static_cast<int>(r.state.m_nInstallType), -7);
      EXPECT_EQ(r.ctx.progress.total(), 7u);
    } else {
      EXPECT_TRUE(notifier.errors.empty());
      EXPECT_EQ(static_cast<int>(r.state.m_nInstallType), row.type);
      EXPECT_EQ(r.ctx.progress.total(), row.total);
    }
    // Statuses and progress are not cleared between rows, so a post in one row makes the later
    // rows fail as well; the first row reported is the one to look at.
    EXPECT_TRUE(notifier.statuses.empty());
    EXPECT_EQ(notifier.progress, 0);
  }
}

TEST_F(Inspection, TheInstalledVersionIsKeptEvenOnARefusal) {
  game.Copy("vrnwin.exe", "v1108.exe");
  EXPECT_FALSE(Inspect());
  ExpectRefused(IDS_TOO_NEW);
  // In 16-bit groups the constant reads 1, 1, 0, 8, the version of the v1108.exe fixture.
  EXPECT_EQ(run->state.m_nInstalledVersion, static_cast<netup::PackedVersion>(0x0001000100000008));
}

TEST_F(Inspection, TheDirectXShareFollowsTheProbesAndTheEngineIsAskedOnlyOnVista) {
  game.Copy("vrnwin.exe", "v1106.exe");
  game.Write("voices.rsc", "v");
  struct Case {
    bool vista, xaudio;
    uint32_t total;
    int xaudioAsked;
  };
  for (const Case& c : {Case{false, false, kType0, 0}, Case{false, true, kType0, 0},
                        Case{true, false, kType0 + kDirectX, 1}, Case{true, true, kType0, 1}}) {
    SCOPED_TRACE(std::to_string(c.vista) + std::to_string(c.xaudio));
    // New probes for each case, so the counters below start from 0.
    judge::FakeProbes probes(c.vista, c.xaudio);
    ASSERT_TRUE(Inspect(&probes));
    EXPECT_EQ(run->ctx.progress.total(), c.total);
    EXPECT_EQ(run->state.m_bDirectXNeeded, c.vista && !c.xaudio) << "the run keeps the decision";
    EXPECT_EQ(probes.vistaAsked, 1);
    EXPECT_EQ(probes.xaudioAsked, c.xaudioAsked);
  }
}

TEST_F(Inspection, ScriptsHeldOpenByAnotherHandleIsDamaged) {
  game.Copy("vrnwin.exe", "v1106.exe");
  game.MakeFolder("Varnholt Voices");
  game.Write("scripts.rsc", "abc");
  auto holder = netup::SystemFileSystem().OpenRead(game("scripts.rsc"));
  ASSERT_TRUE(holder);
  EXPECT_FALSE(Inspect());
  ExpectRefused(IDS_DAMAGED);
  // The holder must be released before the second inspection, which shows that the open handle
  // alone caused the refusal. The bytes of "abc" sum to 294, hence type 2.
  holder.reset();
  notifier.errors.clear();
  EXPECT_TRUE(Inspect());
  ExpectType(2, kType2);
}

TEST_F(Inspection, AReadErrorInTheMiddleOfScriptsIsDamaged) {
  game.Copy("vrnwin.exe", "v1106.exe");
  game.MakeFolder("Varnholt Voices");
  game.Write("scripts.rsc", kSum);  // a partial sum would say type 2
  FlakyFiles files(/*failAt=*/3);
  EXPECT_FALSE(Inspect(nullptr, &files));
  ExpectRefused(IDS_DAMAGED);
  // The failed read is the last one: the sum is given up, with no retry and no further reading.
  EXPECT_EQ(files.reads.size(), 3u);
}

TEST(GetFileByteSum, SumsEveryByteIn1024BytePieces) {
  judge::ScratchFolder folder;
  struct Case {
    size_t length;
    size_t reads;  // the last read is short, or 0 bytes after a full one
  };
  // The count is length / 1024 + 1, as reading ends at the first read that returns less than a
  // full piece: 3000 bytes come as 1024, 1024 and 952, while 2048 bytes need a third read that
  // returns 0.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{1023, 1}, Case{1024, 2}, Case{2048, 3}, Case{3000, 3}}) {
    SCOPED_TRACE(c.length);
    std::string bytes(c.length, '\0');
    uint32_t expected = 0;
    for (size_t i = 0; i < c.length; ++i) {
      bytes[i] = static_cast<char>(0x80 + i % 128);  // every byte above 127: no sign may creep in
      expected += 0x80 + i % 128;
    }
    folder.Write("scripts.rsc", bytes);
    FlakyFiles files(0);
    // Starts at 99 so that a sum added to the caller's value, rather than replacing it, would be
    // noticed.
    uint32_t sum = 99;
    ASSERT_TRUE(netup::GetFileByteSum(files, folder("scripts.rsc"), &sum));
    EXPECT_EQ(sum, expected);
    // Also checks that each read asks for the full 1024 bytes, even the last one.
    EXPECT_EQ(files.reads, std::vector<uint32_t>(c.reads, 1024u));
  }
}

TEST(GetFileByteSum, TheSumWrapsAt32Bits) {
  // 16843010 bytes of 0xFF sum to 2^32 + 254.
  judge::ScratchFolder folder;
  // The shortest run of 0xFF bytes that wraps: one byte fewer sums to exactly 2^32 - 1.
  folder.Write("big.rsc", std::string(16843010, '\xFF'));
  uint32_t sum = 0;
  ASSERT_TRUE(netup::GetFileByteSum(netup::SystemFileSystem(), folder("big.rsc"), &sum));
  EXPECT_EQ(sum, 254u);
}

TEST(GetFileByteSum, AMissingFileCannotBeSummed) {
  judge::ScratchFolder folder;
  uint32_t sum = 99;
  EXPECT_FALSE(netup::GetFileByteSum(netup::SystemFileSystem(), folder("scripts.rsc"), &sum));
  // On failure the caller's variable keeps its old value.
  EXPECT_EQ(sum, 99u);
}

}  // namespace
