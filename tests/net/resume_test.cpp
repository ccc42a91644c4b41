// Downloads over a bad connection, through the platform's real HTTP port
// (libcurl natively, WinHTTP under Wine) against the fault server's file
// that drops, resets, trickles or lies about its ranges: attempts with a
// short policy, the rest asked for with Range (and If-Range where no
// manifest decides), and nothing taken that is not the file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "net/part_record.h"
#include "net_support.h"
#include "platform/sha256.h"

namespace netup::test {
namespace {

constexpr size_t kSize = 20000;

std::string Query(const std::string& name, const std::string& rest) {
  return "fault/file?name=" + name + "&n=" + std::to_string(kSize) + rest;
}

Sha256Digest DigestOf(const Bytes& b) {
  Sha256Digest d{};
  std::unique_ptr<ISha256> h = MakePlainSha256();
  h->Update(b.data(), b.size());
  EXPECT_TRUE(h->Finish(&d));
  return d;
}

// What the server saw of one name: requests, bytes sent, each Range header.
struct Served {
  unsigned requests = 0;
  uint64_t bytes = 0;
  std::vector<std::string> ranges;
};

class Resume : public ::testing::Test {
 protected:
  void SetUp() override {
    BypassProxyForLoopback();
    ports_ = ReadFaultPorts();
    ASSERT_NE(ports_.port, 0) << "the fault server is not running (ctest fixture net_servers)";
    // Names are the server's state: each test's own.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    prefix_ = std::string(info->name()) + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    for (char& c : prefix_)
      if (!isalnum(static_cast<unsigned char>(c))) c = 'x';
  }

  std::unique_ptr<NetRun> Run() {
    auto run = std::make_unique<NetRun>(&notifier_, http_.get(), ports_.port);
    run->ports().retry.attempts = RetryPolicy::kMaxAttempts;
    for (uint32_t& ms : run->ports().retry.waitMs) ms = 10;
    run->ports().retry.floorBytesPerSecond = 1024;
    run->ports().retry.floorWindowMs = 500;
    run->meter().MoveTo(0, kSize);
    run->meter().SetTotal(kSize);
    return run;
  }

  // One checked download of `request` (the manifest lists version 1, with
  // its blocks of `blockBytes` where that is not 0).
  TransferOutcome Download(const Text& request, const Text& record = Text(), uint32_t blockBytes = 0) {
    auto run = Run();
    std::vector<uint8_t> blocks;
    const Bytes file = Pattern(kSize);
    for (size_t at = 0; blockBytes && at < file.size(); at += blockBytes) {
      const Sha256Digest d = DigestOf(Bytes(file.begin() + at, file.begin() + std::min<size_t>(at + blockBytes, file.size())));
      blocks.insert(blocks.end(), d.begin(), d.end());
    }
    const ManifestEntry entry{request.c_str(), kSize, DigestOf(file), blockBytes ? blocks.data() : nullptr, blockBytes};
    StdoutCapture out;
    TransferOutcome o = netup::DownloadFile(run->ports(), request, &entry, dir_("tempfile.dat"), run->meter(),
                                            record);
    printed_ = out.Take();
    return o;
  }

  Served ServedFor(const std::string& name) {
    auto control = std::make_unique<NetRun>(&quiet_, http_.get(), ports_.port);
    std::istringstream in(Utf8FromText(control->FetchText(TextFromUtf8("__file?name=" + name))));
    Served s;
    in >> s.requests >> s.bytes;
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) s.ranges.push_back(line);
    return s;
  }

  FaultPorts ports_;
  RecordingNotifier notifier_, quiet_;
  std::unique_ptr<IHttpClient> http_ = MakeHttpClient(TestTimeouts());
  TempFolder dir_;
  std::string prefix_;
  std::string printed_;
};

struct Case {
  const char* name;
  const char* rest;                   // of the query after name and size
  TransferResult result;
  std::vector<std::string> ranges;    // each request's Range header ("-": none); empty: not checked
  uint64_t maxServed;                 // bytes the server may send in all; 0: not checked
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Hostile : public Resume, public ::testing::WithParamInterface<Case> {};

// A taken file is always version 1, whole; anything else is not taken.
TEST_P(Hostile, NothingButTheFileIsTaken) {
  const Case& c = GetParam();
  const std::string name = prefix_;
  const TransferOutcome o = Download(TextFromUtf8(Query(name, c.rest)));
  EXPECT_EQ(static_cast<int>(o.result), static_cast<int>(c.result)) << printed_;
  if (c.result == TransferResult::kComplete) {
    EXPECT_EQ(dir_.Read("tempfile.dat"), Pattern(kSize));
  } else {
    EXPECT_FALSE(dir_.Exists("tempfile.dat")) << "nothing was taken, and nothing is kept without its record";
  }
  const Served s = ServedFor(name);
  if (!c.ranges.empty()) {
    EXPECT_EQ(s.ranges, c.ranges);
  }
  if (c.maxServed) {
    EXPECT_LE(s.bytes, c.maxServed);
    EXPECT_LE(o.bodyBytes, c.maxServed) << "received";  // the server's count may lag behind its last send
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, Hostile, ::testing::Values(
    Case{"DroppedOnceGoesOnFromThere", "&cut=7000", TransferResult::kComplete, {"-", "bytes=7000-"}, kSize},
    Case{"ResetThreeTimes", "&cut=r3000,r9000,r15000", TransferResult::kComplete,
         {"-", "bytes=3000-", "bytes=9000-", "bytes=15000-"}, kSize},
    // The first request is as always: no Range, no If-Range.
    Case{"WholeAtOnce", "", TransferResult::kComplete, {"-"}, kSize},
    Case{"APartStartingElsewhereIsNotTaken", "&cut=7000&mode=wrongstart", TransferResult::kComplete,
         {"-", "bytes=7000-", "-"}, 0},
    Case{"APartOfAnotherTotalIsNotTaken", "&cut=7000&mode=wrongtotal", TransferResult::kComplete,
         {"-", "bytes=7000-", "-"}, 0},
    Case{"APartAnsweringARequestWithoutRangeIsNotAFile", "&mode=partial", TransferResult::kConnectionFailed,
         {}, 0},
    // The same bytes under another validator (another mirror, the file
    // copied anew): with the manifest to decide, only the rest is sent.
    Case{"ANewValidatorGoesOnFromTheByteItReached", "&cut=7000&mode=newetag", TransferResult::kComplete,
         {"-", "bytes=7000-"}, kSize},
    Case{"ARangeNotSatisfiableStartsAgainFromZero", "&cut=7000&mode=unsatisfiable", TransferResult::kComplete,
         {"-", "bytes=7000-", "-"}, 0},
    // No length: the manifest's size says that the body was cut short.
    Case{"ABodyEndedByClosingGoesOnFromThere", "&cut=7000&length=none", TransferResult::kComplete,
         {"-", "bytes=7000-"}, kSize},
    Case{"AChunkedBodyCutShortGoesOnFromThere", "&cut=7000&length=chunked", TransferResult::kComplete,
         {"-", "bytes=7000-"}, kSize},
    Case{"ABodyEndedByClosingStartsAgainWithoutRanges", "&cut=7000&length=none&mode=ignore",
         TransferResult::kComplete, {"-", "bytes=7000-"}, 0},
    Case{"EveryResumedRequestReset", "&cut=7000&mode=resetrest", TransferResult::kConnectionFailed,
         {"-", "bytes=7000-", "bytes=7000-", "bytes=7000-", "bytes=7000-"}, 0},
    // Each part the right length, the second from another version of the
    // file: the digest over the whole is the last word, and the file is
    // asked for whole once more. Once: a whole file that is wrong as well
    // is refused.
    Case{"TwoVersionsSplicedAreDownloadedWholeOnceMore", "&cut=7000&mode=splice", TransferResult::kComplete,
         {"-", "bytes=7000-", "-"}, 0},
    Case{"AnotherVersionWholeAfterASpliceIsRefused", "&cut=7000&mode=switch", TransferResult::kRefused,
         {"-", "bytes=7000-", "-"}, 0},
    Case{"ATrickleCountsAsADroppedConnection", "&trickle=300", TransferResult::kConnectionFailed, {}, 0},
    Case{"ServiceUnavailableIsWaitedFor", "&mode=unavailable", TransferResult::kComplete, {"-", "-"}, kSize},
    Case{"AServerThatIgnoresRangesSendsItWhole", "&cut=7000&mode=ignore", TransferResult::kComplete,
         {"-", "bytes=7000-"}, 0},
    // A gateway's answer for a server it lost, or that was slow for a
    // moment, is a dropped connection; so is a 429 that asks for a short
    // pause. Within the same attempts: one every time uses them up.
    Case{"ABadGatewayIsTriedAgain", "&gw=502", TransferResult::kComplete, {"-", "-"}, kSize},
    Case{"AGatewayTimeoutIsTriedAgain", "&gw=504", TransferResult::kComplete, {"-", "-"}, kSize},
    Case{"ARequestTimeoutIsTriedAgain", "&gw=408", TransferResult::kComplete, {"-", "-"}, kSize},
    Case{"TooManyRequestsIsWaitedFor", "&gw=429&ra=0", TransferResult::kComplete, {"-", "-"}, kSize},
    Case{"TooManyRequestsForAnHourEndsTheDownload", "&gw=429&ra=3600", TransferResult::kHttpStatus, {"-"}, 0},
    Case{"ABadGatewayAfterAPartGoesOnFromThere", "&cut=7000&gw=502&gwat=1", TransferResult::kComplete,
         {"-", "bytes=7000-", "bytes=7000-"}, kSize},
    Case{"ABadGatewayEveryTimeUsesTheAttempts", "&gw=502&gwat=0,1,2,3,4", TransferResult::kHttpStatus,
         {"-", "-", "-", "-", "-"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a manifest If-Range is all that keeps another version's bytes out:
// a new validator has the file sent whole again.
TEST_F(Resume, WithoutAManifestANewValidatorStartsAgainFromZero) {
  auto run = Run();
  StdoutCapture out;
  const TransferOutcome o = netup::DownloadFile(run->ports(), TextFromUtf8(Query(prefix_, "&cut=7000&mode=newetag")),
                                                nullptr, dir_("tempfile.dat"), run->meter());
  printed_ = out.Take();
  EXPECT_EQ(static_cast<int>(o.result), static_cast<int>(TransferResult::kComplete)) << printed_;
  EXPECT_EQ(dir_.Read("tempfile.dat"), Pattern(kSize));
  EXPECT_EQ(ServedFor(prefix_).ranges, (std::vector<std::string>{"-", "bytes=7000-"}));
  EXPECT_EQ(o.bodyBytes, 7000 + kSize);
}

// A server that takes the request and sends nothing, or a header that never
// comes whole, holds the attempts of one request for the policy's silent
// budget in all (here 1.5 s, where the time-outs of five attempts would be
// 5 to 10 s), for a download and for a text alike.
TEST_F(Resume, ASilentServerHoldsTheAttemptsNoLongerThanTheBudget) {
  const struct {
    const char* name;
    const char* path;
  } kCases[] = {
      {"nothing sent", "fault/stallhead"},
      {"a header line every 300 ms", "fault/headtrickle?gap=300"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    // Measured: Wine's WinHTTP bounds each wait for a header line, never
    // the whole header, so a trickle lasts as long as the server sends it.
    if (std::string(c.path).find("trickle") != std::string::npos) continue;
#endif
    for (bool text : {false, true}) {
      auto run = Run();
      run->ports().retry.silentBudgetMs = 1500;
      run->ports().retry.floorWindowMs = 1000;
      StdoutCapture out;
      const auto start = std::chrono::steady_clock::now();
      if (text) {
        run->FetchText(TextFromUtf8(c.path));
      } else {
        run->DownloadFile(TextFromUtf8(c.path), dir_("tempfile.dat"));
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      printed_ = out.Take();
      EXPECT_EQ(static_cast<int>(run->last.result), static_cast<int>(TransferResult::kConnectionFailed));
      EXPECT_LE(run->last.attempts, 2u) << (text ? "text" : "download") << "\n" << printed_;
      EXPECT_LT(seconds, 4.5) << (text ? "text" : "download");
    }
  }
}

TEST_F(Resume, AGatewaysErrorToATextIsTriedAgain) {
  for (const char* status : {"502", "504", "408", "429"}) {
    SCOPED_TRACE(status);
    auto run = Run();
    StdoutCapture out;
    const Text text = run->FetchText(TextFromUtf8("fault/file?name=" + prefix_ + status + "&n=20&gw=" + status));
    out.Take();
    EXPECT_EQ(static_cast<int>(run->last.result), static_cast<int>(TransferResult::kComplete));
    EXPECT_EQ(run->last.attempts, 2u);
    EXPECT_EQ(text.size(), 20u);
  }
}

// A network that answers in the server's place with its sign-in page, in
// each form it comes in: for a file and for a text alike the answer is the
// network's, named by whoever sent it, and nothing of it is kept at the
// download's names. A redirect to a mirror is still followed, and the
// manifest decides.
TEST_F(Resume, ASignInPageIsTheNetworksInEachForm) {
  const struct {
    const char* form;
    const char* by;  // the host that sent the page
  } kCases[] = {
      {"length", "127.0.0.1"}, {"redirect", "localhost"}, {"chunked", "127.0.0.1"},
      {"typeless", "127.0.0.1"}, {"typelesschunked", "127.0.0.1"}, {"511", "127.0.0.1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.form);
    const Text request = TextFromUtf8(std::string("fault/portal?form=") + c.form);
    const Text by = TextFromUtf8(std::string(c.by) + ":" + std::to_string(ports_.port));
    const TransferOutcome o = Download(request, dir_("tempfile.rec"));
    EXPECT_EQ(static_cast<int>(o.result), static_cast<int>(TransferResult::kNetworkPage)) << printed_;
    EXPECT_EQ(Utf8FromText(o.answeredBy), Utf8FromText(by));
    EXPECT_EQ(o.attempts, 1u);
    EXPECT_FALSE(dir_.Exists("tempfile.dat"));
    EXPECT_FALSE(dir_.Exists("tempfile.rec"));

    auto run = Run();
    StdoutCapture out;
    const Text text = run->FetchText(request);
    out.Take();
    EXPECT_EQ(static_cast<int>(run->last.result), static_cast<int>(TransferResult::kNetworkPage));
    EXPECT_EQ(Utf8FromText(run->last.answeredBy), Utf8FromText(by));
    EXPECT_TRUE(text.empty());
  }
  const std::string mirror = "/" + Query(prefix_, "");
  std::string to;
  for (char ch : mirror) to += ch == '/' ? "%2F" : ch == '?' ? "%3F" : ch == '=' ? "%3D" : ch == '&' ? "%26" : std::string(1, ch);
  const TransferOutcome o = Download(TextFromUtf8("fault/portal?form=redirect&to=" + to));
  EXPECT_EQ(static_cast<int>(o.result), static_cast<int>(TransferResult::kComplete)) << printed_;
  EXPECT_EQ(dir_.Read("tempfile.dat"), Pattern(kSize));
}

// A wrong answer to the request for the rest never costs the part: a 200
// of another length is a failed attempt, a 404 or a sign-in page ends the
// call; the part and its record stay, and the next call goes on from the
// byte it reached.
TEST_F(Resume, AWrongAnswerToTheRequestForTheRestKeepsThePart) {
  const struct {
    const char* what;
    const char* rest;
    TransferResult result;
    size_t requests;
  } kCases[] = {
      {"a 200 of another length", "&rest=wrong&restn=4", TransferResult::kConnectionFailed, 5},
      {"a sign-in page", "&rest=portal&restn=1", TransferResult::kNetworkPage, 2},
      {"a 404", "&rest=404&restn=1", TransferResult::kHttpStatus, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string name = prefix_ + std::to_string(&c - kCases);
    const Text request = TextFromUtf8(Query(name, std::string("&cut=8000") + c.rest));
    const TransferOutcome first = Download(request, dir_("tempfile.rec"));
    EXPECT_EQ(static_cast<int>(first.result), static_cast<int>(c.result)) << printed_;
    EXPECT_EQ(dir_.Read("tempfile.dat"), Pattern(8000));
    EXPECT_TRUE(dir_.Exists("tempfile.rec"));
    EXPECT_EQ(ServedFor(name).requests, c.requests);

    const TransferOutcome second = Download(request, dir_("tempfile.rec"));
    EXPECT_EQ(static_cast<int>(second.result), static_cast<int>(TransferResult::kComplete)) << printed_;
    EXPECT_TRUE(second.resumed);
    EXPECT_EQ(dir_.Read("tempfile.dat"), Pattern(kSize));
    EXPECT_EQ(ServedFor(name).ranges.back(), "bytes=8000-");
  }
}

TEST_F(Resume, AnHttpErrorIsNotTriedAgain) {
  const TransferOutcome o = Download(u"fault/body?status=404&n=10");
  EXPECT_EQ(static_cast<int>(o.result), static_cast<int>(TransferResult::kHttpStatus));
  EXPECT_EQ(o.attempts, 1u);
}

// Cut off for good (every attempt failed, or the process killed): the part
// and its record stay, and the next call goes on from the byte it reached,
// after hashing what is there.
TEST_F(Resume, ThePartOfAnEarlierRunIsTakenUpWhenItsRecordMatches) {
  const std::string name = prefix_;
  const Text request = TextFromUtf8(Query(name, "&cut=8000,r0,r0,r0,r0"));
  TransferOutcome first = Download(request, dir_("tempfile.rec"));
  EXPECT_EQ(static_cast<int>(first.result), static_cast<int>(TransferResult::kConnectionFailed));
  EXPECT_EQ(dir_.Read("tempfile.dat"), Pattern(8000));
  EXPECT_TRUE(dir_.Exists("tempfile.rec"));
  const uint64_t servedBefore = ServedFor(name).bytes;

  TransferOutcome second = Download(request, dir_("tempfile.rec"));
  EXPECT_EQ(static_cast<int>(second.result), static_cast<int>(TransferResult::kComplete)) << printed_;
  EXPECT_TRUE(second.resumed);
  EXPECT_EQ(dir_.Read("tempfile.dat"), Pattern(kSize));
  EXPECT_FALSE(dir_.Exists("tempfile.rec"));
  EXPECT_EQ(ServedFor(name).bytes - servedBefore, kSize - 8000) << "only the rest";
  EXPECT_EQ(ServedFor(name).ranges.back(), "bytes=8000-");
}

// A part with a record that matches but bytes that do not (zeros, as a
// power cut can leave them): the file made with it is not the manifest's,
// and is downloaded whole once more in the same call.
TEST_F(Resume, APartOfZerosIsDownloadedWholeOnceMore) {
  const struct {
    const char* name;
    size_t zeros;                      // the part's length, all zero
    std::vector<std::string> ranges;   // the requests of the second call
  } kCases[] = {
      {"a part", 8000, {"bytes=8000-", "-"}},
      {"a part of the whole size", kSize, {"-"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = prefix_ + std::to_string(c.zeros);
    const Text request = TextFromUtf8(Query(name, "&cut=8000,r0,r0,r0,r0"));
    Download(request, dir_("tempfile.rec"));
    ASSERT_TRUE(dir_.Exists("tempfile.rec"));
    dir_.Write("tempfile.dat", Bytes(c.zeros, '\0'));
    const size_t before = ServedFor(name).ranges.size();

    const TransferOutcome o = Download(request, dir_("tempfile.rec"));
    EXPECT_EQ(static_cast<int>(o.result), static_cast<int>(TransferResult::kComplete)) << printed_;
    EXPECT_EQ(dir_.Read("tempfile.dat"), Pattern(kSize));
    EXPECT_FALSE(dir_.Exists("tempfile.rec"));
    const std::vector<std::string> ranges = ServedFor(name).ranges;
    EXPECT_EQ(std::vector<std::string>(ranges.begin() + static_cast<long>(before), ranges.end()), c.ranges);
  }
}

// With the file's blocks stated, a file put together from parts that is
// not the manifest's fetches again only the blocks that differ, with one
// Range request for each run of them, and the whole file only where that
// does not make it the file (the server sends the other version's blocks
// again).
TEST_F(Resume, ASplicedFileFetchesOnlyTheBlocksThatDifferThenTheWholeFile) {
  constexpr uint32_t kBlock = 4096;
  const struct {
    const char* name;
    const char* rest;
    bool zeros;                        // a part of 8000 zeros from an earlier call
    std::vector<std::string> ranges;   // the requests of the (second) call
    uint64_t served;                   // by it
  } kCases[] = {
      {"a part of zeros", "&cut=8000,r0,r0,r0,r0", true, {"bytes=8000-", "bytes=0-8191"}, kSize - 8000 + 2 * kBlock},
      {"two versions spliced", "&cut=7000&mode=splice", false, {"-", "bytes=7000-", "bytes=4096-19999", "-"},
       7000 + (kSize - 7000) + (kSize - kBlock) + kSize},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = prefix_ + (c.zeros ? "z" : "s");
    const Text request = TextFromUtf8(Query(name, c.rest));
    size_t before = 0;
    uint64_t servedBefore = 0;
    if (c.zeros) {
      Download(request, dir_("tempfile.rec"), kBlock);
      ASSERT_TRUE(dir_.Exists("tempfile.rec"));
      dir_.Write("tempfile.dat", Bytes(8000, '\0'));
      before = ServedFor(name).ranges.size();
      servedBefore = ServedFor(name).bytes;
    }
    const TransferOutcome o = Download(request, dir_("tempfile.rec"), kBlock);
    EXPECT_EQ(static_cast<int>(o.result), static_cast<int>(TransferResult::kComplete)) << printed_;
    EXPECT_EQ(dir_.Read("tempfile.dat"), Pattern(kSize));
    EXPECT_FALSE(dir_.Exists("tempfile.rec"));
    EXPECT_FALSE(dir_.Exists("tempfile.heal"));
    const Served served = ServedFor(name);
    EXPECT_EQ(std::vector<std::string>(served.ranges.begin() + static_cast<long>(before), served.ranges.end()), c.ranges);
    EXPECT_EQ(served.bytes - servedBefore, c.served);
    EXPECT_EQ(o.bodyBytes, c.served);
  }
}

// A part whose record is not of this request's file, or that holds less
// than its record says was on the disk, is not taken up: the part of
// another request is set aside for that request's download, the others go.
TEST_F(Resume, APartWhoseRecordDoesNotMatchIsDownloadedAnew) {
  const std::string name = prefix_;
  const Text request = TextFromUtf8(Query(name, ""));
  auto record = [&](const std::string& of, uint64_t size, uint64_t flushed = 5000) {
    return FormatPartRecord(PartRecord{of, size, HexDigest(DigestOf(Pattern(kSize))), "\"v1\"", flushed});
  };
  const struct {
    const char* what;
    std::string record;
    size_t setAside;  // files beside tempfile.dat afterwards: the part and record kept for their request
  } kStale[] = {
      {"garbage", "not a record", 0},
      {"another file", record(Utf8FromText(request), kSize + 1), 0},
      {"shorter than its record says", record(Utf8FromText(request), kSize, 5001), 0},
      {"another request", record("vrn/netup.php?f=MARBLE&v=1", kSize), 2},
  };
  for (const auto& stale : kStale) {
    SCOPED_TRACE(stale.what);
    dir_.Write("tempfile.dat", Pattern(5000));
    dir_.Write("tempfile.rec", stale.record);
    TransferOutcome o = Download(request, dir_("tempfile.rec"));
    EXPECT_EQ(static_cast<int>(o.result), static_cast<int>(TransferResult::kComplete));
    EXPECT_FALSE(o.resumed);
    EXPECT_EQ(dir_.Read("tempfile.dat"), Pattern(kSize));
    EXPECT_EQ(ServedFor(name).ranges.back(), "-");
    size_t beside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Native(""))) {
      beside += entry.path().filename() != "tempfile.dat";
    }
    EXPECT_EQ(beside, stale.setAside);
  }
}

// The game folder is open to others: a link planted at tempfile.dat, with a
// record that matches, is never taken up (nor read) as a part: the file it
// leads to stays as it was, and the download starts anew in a file of its own.
TEST_F(Resume, ALinkPlantedAsThePartIsNeverTakenUp) {
  namespace fs = std::filesystem;
  const std::string name = prefix_;
  const Text request = TextFromUtf8(Query(name, ""));
  TempFolder outside;
  outside.Write("secret", Pattern(5000));
  for (const bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "a symbolic link" : "a hard link");
    fs::remove(dir_.Native("tempfile.dat"));
    std::error_code ec;
    if (symbolic) fs::create_symlink(outside.Native("secret"), dir_.Native("tempfile.dat"), ec);
    else fs::create_hard_link(outside.Native("secret"), dir_.Native("tempfile.dat"), ec);
    if (ec) continue;  // not on this system (symbolic links under Wine)
    dir_.Write("tempfile.rec",
               FormatPartRecord(PartRecord{Utf8FromText(request), kSize, HexDigest(DigestOf(Pattern(kSize))), "\"v1\"", 5000}));
    const TransferOutcome o = Download(request, dir_("tempfile.rec"));
    EXPECT_EQ(static_cast<int>(o.result), static_cast<int>(TransferResult::kComplete)) << printed_;
    EXPECT_FALSE(o.resumed);
    EXPECT_EQ(ServedFor(name).ranges.back(), "-");
    EXPECT_EQ(outside.Read("secret"), Pattern(5000));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_.Native("tempfile.dat"))));
    EXPECT_EQ(dir_.Read("tempfile.dat"), Pattern(kSize));
  }
}

// The status says that the connection was lost and the download goes on,
// and the bar goes on from where the body stopped; a body that must start
// again from zero holds it there until it passes.
TEST_F(Resume, TheBarNeverGoesBack) {
  struct Notes : INotifier {
    std::vector<std::string> lines;
    void PostStatus(unsigned id, const char16_t* arg) override {
      lines.push_back("status " + std::to_string(id) + (arg ? " " + Utf8FromText(arg) : ""));
    }
    void PostProgress(unsigned v) override { lines.push_back("progress " + std::to_string(v)); }
    void PostEnd(RunEnd, unsigned, const char16_t*) override {}
  };
  const struct {
    const char* name;
    const char* rest;
  } kCases[] = {
      {"resumed", "&cut=r6000,r12000"},
      {"sent whole every time", "&cut=r6000,r3000&mode=ignore"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = prefix_ + (&c == kCases ? "a" : "b");
    Notes notes;
    NetRun run(&notes, http_.get(), ports_.port);
    run.ports().retry.attempts = RetryPolicy::kMaxAttempts;
    for (uint32_t& ms : run.ports().retry.waitMs) ms = 10;
    run.meter().SetTotal(kSize);
    run.status().Post(140, u"music.rsc");
    run.meter().MoveTo(0, kSize);
    StdoutCapture out;
    EXPECT_TRUE(run.DownloadFile(TextFromUtf8(Query(name, c.rest)), dir_("tempfile.dat")));
    out.Take();
    std::vector<std::string> statuses;
    unsigned last = 0;
    for (const std::string& l : notes.lines) {
      if (l.rfind("status ", 0) == 0) statuses.push_back(l);
      if (l.rfind("progress ", 0) == 0) {
        const unsigned v = std::stoul(l.substr(9));
        EXPECT_GE(v, last) << "the bar went back";
        last = v;
      }
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"status 140 music.rsc", "status 152 2 of 5", "status 140 music.rsc",
                                                  "status 152 3 of 5", "status 140 music.rsc"}));
    EXPECT_EQ(last, 1000u);
  }
}

}  // namespace
}  // namespace netup::test
