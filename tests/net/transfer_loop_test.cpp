// The transfer loop over a scripted HTTP port: the calls it makes and their
// order, and the failures that a real server cannot be made to cause (a read
// that fails, a buffer that cannot be had, a write that fails).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "net/in_flight.h"
#include "net_support.h"
#include "tests/support/forwarding_files.h"

namespace netup::test {
namespace {

using Log = std::vector<std::string>;
namespace fs = std::filesystem;

// One pass of the script: what QueryDataAvailable and ReadData do.
struct Pass {
  // The defaults describe the end of a body: a query that succeeds with 0 bytes available, then a
  // read that succeeds and delivers nothing.
  bool queryOk = true;
  // Kept apart from the size of data so that a pass can announce bytes it does not deliver, as the
  // failed read does with 4 announced and none given.
  uint32_t available = 0;
  bool readOk = true;
  Bytes data;  // what ReadData delivers
};

struct Script {
  bool openOk = true, connectOk = true, requestOk = true, sendOk = true, receiveOk = true;
  uint32_t status = 200;
  std::optional<uint64_t> length;
  std::map<HttpHeader, std::string> headers;
  std::deque<Pass> passes;
  Log log;
  bool lends = false;           // the port hands out its own bytes (ReadInPlace), as libcurl's does
  fs::path watched;             // a file whose size each query writes down, when set
  std::vector<long long> sizes;  // ... in onDisk, -1 where there is none
};

class ScriptedRequest final : public IHttpRequest {
 public:
  explicit ScriptedRequest(Script& s) : s_(s) {}
  ~ScriptedRequest() override { s_.log.push_back("close request"); }
  bool Send(TextView headers) override {
    s_.log.push_back(headers.empty() ? "send" : "send " + Utf8FromText(headers));
    return s_.sendOk;
  }
  bool ReceiveResponse() override { s_.log.push_back("receive"); return s_.receiveOk; }
  uint32_t StatusCode() override { return s_.status; }
  std::optional<uint64_t> ContentLength() override { return s_.length; }
  std::optional<std::string> Header(HttpHeader which) override {
    auto it = s_.headers.find(which);
    if (it == s_.headers.end()) return std::nullopt;
    return it->second;
  }
  bool QueryDataAvailable(uint32_t* available) override {
    s_.log.push_back("query");
    if (!s_.watched.empty()) {
      std::error_code ec;
      const auto size = fs::file_size(s_.watched, ec);
      s_.sizes.push_back(ec ? -1 : static_cast<long long>(size));
    }
    pass_ = s_.passes.empty() ? Pass{} : s_.passes.front();
    if (!s_.passes.empty()) s_.passes.pop_front();
    *available = pass_.queryOk ? pass_.available : 0;
    return pass_.queryOk;
  }
  bool ReadInPlace(const char** data, uint32_t size, uint32_t* read) override {
    *data = nullptr;
    *read = 0;
    if (!s_.lends) return true;
    s_.log.push_back("read in place " + std::to_string(size));
    if (!pass_.readOk) return false;
    *data = pass_.data.data();
    *read = static_cast<uint32_t>(pass_.data.size());
    return true;
  }
  bool ReadData(void* buffer, uint32_t size, uint32_t* read) override {
    s_.log.push_back("read " + std::to_string(size));
    auto* p = static_cast<unsigned char*>(buffer);
    *read = 0;
    if (!pass_.readOk) return false;
    std::copy(pass_.data.begin(), pass_.data.end(), p);
    *read = static_cast<uint32_t>(pass_.data.size());
    return true;
  }
  SysError LastError() const override { return 12030; }

 private:
  Script& s_;
  Pass pass_;
};

class ScriptedConnection final : public IHttpConnection {
 public:
  explicit ScriptedConnection(Script& s) : s_(s) {}
  ~ScriptedConnection() override { s_.log.push_back("close connection"); }
  std::unique_ptr<IHttpRequest> OpenRequest(const Text& verb, const Text& object) override {
    s_.log.push_back("request " + Utf8FromText(verb) + " " + Utf8FromText(object));
    if (!s_.requestOk) return nullptr;
    return std::make_unique<ScriptedRequest>(s_);
  }
  SysError LastError() const override { return 12004; }

 private:
  Script& s_;
};

class ScriptedSession final : public IHttpSession {
 public:
  explicit ScriptedSession(Script& s) : s_(s) {}
  ~ScriptedSession() override { s_.log.push_back("close session"); }
  std::unique_ptr<IHttpConnection> Connect(const Text& host, uint16_t port) override {
    s_.log.push_back("connect " + Utf8FromText(host) + " " + std::to_string(port));
    if (!s_.connectOk) return nullptr;
    return std::make_unique<ScriptedConnection>(s_);
  }
  SysError LastError() const override { return 12007; }

 private:
  Script& s_;
};

class ScriptedClient final : public IHttpClient {
 public:
  explicit ScriptedClient(Script& s) : s_(s) {}
  std::unique_ptr<IHttpSession> Open(const Text& userAgent) override {
    s_.log.push_back("open " + Utf8FromText(userAgent));
    if (!s_.openOk) return nullptr;
    return std::make_unique<ScriptedSession>(s_);
  }
  SysError LastError() const override { return 12004; }
  Text DecodeAnsi(const char* bytes, uint32_t size) const override {
    return Text(bytes, bytes + size);  // ASCII is all these tests send
  }

 private:
  Script& s_;
};

// The real file port, whose files fail the nth write with "disk full": each
// file that it creates, counted from its creation.
class FailingWrites final : public ForwardingFiles {
 public:
  explicit FailingWrites(int nth) {
    before = [this, nth](const FileCall& c) -> std::optional<uint32_t> {
      if (c.op == FileOp::kCreateWrite) writes_[c.path] = 0;
      if (c.op == FileOp::kOpenAppend) writes_.erase(c.path);  // opened again to go on: not counted
      if (c.op == FileOp::kWrite && writes_.count(c.path) && ++writes_[c.path] == nth) return kErrDiskFull;
      return std::nullopt;
    };
  }

 private:
  std::map<Text, int> writes_;
};

// The real file port, with what is done to the files written down in order:
// "create NAME", "append NAME", "write NAME", "flush NAME".
class Journal final : public ForwardingFiles {
 public:
  Journal() {
    before = [this](const FileCall& c) -> std::optional<uint32_t> {
      const char* what = c.op == FileOp::kCreateWrite ? "create"
                         : c.op == FileOp::kOpenAppend ? "append"
                         : c.op == FileOp::kWrite      ? "write"
                         : c.op == FileOp::kFlush      ? "flush"
                                                       : nullptr;
      if (what) log.push_back(std::string(what) + " " + Utf8FromText(c.path.substr(c.path.find_last_of(u"/\\") + 1)));
      return std::nullopt;
    };
  }
  Log log;
};

// A pass without failures, which announces exactly what it delivers: "abc" gives 3 bytes available
// and 3 read.
Pass Chunk(const Bytes& data) { return Pass{true, static_cast<uint32_t>(data.size()), true, data}; }

Sha256Digest DigestOf(const Bytes& b) {
  Sha256Digest d{};
  std::unique_ptr<ISha256> h = MakePlainSha256();
  h->Update(b.data(), b.size());
  h->Finish(&d);
  return d;
}

class Loop : public ::testing::Test {
 protected:
  // The meter is set up so that the bar can be read as bytes: it runs to 1000 and the total is
  // 1000, so one byte is one step. The file's share is 100, which is why a finished transfer ends
  // its posts with 100 however short the body was.
  std::unique_ptr<NetRun> MakeRun(IFileSystem* files = &SystemFileSystem()) {
    auto run = std::make_unique<NetRun>(&notifier, &client, 8080, files);
    run->ports().server.host = u"updates.example";
    run->meter().MoveTo(0, 100);
    run->meter().SetTotal(1000);
    return run;
  }
  // Runs one download without manifest or record and keeps what it printed. The run is gone when
  // this returns, so the log then holds the closing of its handles too.
  bool Download(IFileSystem* files = &SystemFileSystem()) {
    auto run = MakeRun(files);
    StdoutCapture out;
    bool ok = run->DownloadFile(u"vrn/netup.php?f=BAILED&v=1", dir("tempfile.dat"));
    printed = out.Take();
    return ok;
  }

  Script script;
  // Bound to script by reference, so script has to be declared before it. A test may assign a new
  // Script to the member between runs, and the client sees the new contents.
  ScriptedClient client{script};
  RecordingNotifier notifier;
  TempFolder dir;
  std::string printed;
};

TEST_F(Loop, CallsInWinHttpOrderAndClosesRequestConnectionSession) {
  script.length = 5;
  script.passes = {Chunk("abc"), Chunk("de")};
  EXPECT_TRUE(Download());
  EXPECT_EQ(script.log, (Log{"open VRN Net Updater/1.0", "connect updates.example 8080",
                             "request GET vrn/netup.php?f=BAILED&v=1", "send", "receive",
                             "query", "read 3", "query", "read 2", "query", "read 0",
                             "close request", "close connection", "close session"}));
  EXPECT_EQ(dir.Read("tempfile.dat"), "abcde");
  EXPECT_EQ(notifier.progress, (std::vector<unsigned>{3, 5, 5, 100}));
}

// A port that holds the bytes itself lends them: nothing is read into a
// buffer of the loop's, and the file gets the same bytes.
TEST_F(Loop, APortThatLendsItsBytesIsReadInPlace) {
  script.length = 5;
  script.lends = true;
  script.passes = {Chunk("abc"), Chunk("de")};
  EXPECT_TRUE(Download());
  EXPECT_EQ(script.log, (Log{"open VRN Net Updater/1.0", "connect updates.example 8080",
                             "request GET vrn/netup.php?f=BAILED&v=1", "send", "receive",
                             "query", "read in place 3", "query", "read in place 2", "query", "read in place 0",
                             "close request", "close connection", "close session"}))
      << "no ReadData";
  EXPECT_EQ(dir.Read("tempfile.dat"), "abcde");
}

// Each chunk is in the file before the next is asked for, checked or not:
// a body that stalls stalls in the query, and whatever came before is on
// the disk for as long as it waits, so that a run killed then, or while the
// body flows, loses at most the chunk in hand.
TEST_F(Loop, EveryChunkIsInTheFileBeforeTheNextIsAskedFor) {
  const ManifestEntry entry{u"vrn/netup.php?f=BAILED&v=1", 6, DigestOf("abcdef")};
  const struct {
    const char* name;
    const ManifestEntry* expected;
    bool lends;
  } kCases[] = {{"unchecked", nullptr, false}, {"checked", &entry, false}, {"checked, lent", &entry, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    script = Script{};
    script.length = 6;
    script.lends = c.lends;
    script.watched = fs::path(Utf8FromText(dir("tempfile.dat")));
    script.passes = {Chunk("abc"), Chunk("de"), Chunk("f")};
    auto run = MakeRun();
    StdoutCapture out;
    const TransferOutcome o = netup::DownloadFile(run->ports(), u"vrn/netup.php?f=BAILED&v=1", c.expected,
                                                  dir("tempfile.dat"), run->meter());
    EXPECT_EQ(out.Take(), "");
    EXPECT_TRUE(o.ok());
    EXPECT_EQ(script.sizes, (std::vector<long long>{0, 3, 5, 6}));
    EXPECT_EQ(dir.Read("tempfile.dat"), "abcdef");
  }
}

// With neither a Content-Length nor a manifest there is no size to compare with, so the empty pass
// after "abc" is what makes the body complete.
TEST_F(Loop, ABodyWithoutContentLengthIsWholeWhenItEnds) {
  script.passes = {Chunk("abc")};
  EXPECT_TRUE(Download());
  EXPECT_EQ(dir.Read("tempfile.dat"), "abc");
}

struct SetupFailure {
  const char* name;
  // A pointer to the Script flag to switch off, so that one test body can fail any of the five
  // steps.
  bool Script::*flag;
  const char* printed;
  size_t closes;  // the handles obtained before the failure, each closed once
};

void PrintTo(const SetupFailure& c, std::ostream* os) { *os << c.name; }

class BeforeTheResponse : public Loop, public ::testing::WithParamInterface<SetupFailure> {};

TEST_P(BeforeTheResponse, LeavesTheFileAndTheProgressAlone) {
  script.*GetParam().flag = false;
  // An earlier file under the same name must survive, which holds only if the loop does not create
  // its file before a response has been received.
  dir.Write("tempfile.dat", "old");
  EXPECT_FALSE(Download());
  EXPECT_EQ(printed, GetParam().printed);
  EXPECT_EQ(dir.Read("tempfile.dat"), "old");
  // Not even the closing 100 is posted here, unlike a failure in the middle of a body.
  EXPECT_TRUE(notifier.progress.empty());
  size_t closes = 0;
  // The prefix comparison adds 1 for each entry that begins with "close", whichever object wrote
  // it.
  for (const std::string& l : script.log) closes += l.rfind("close", 0) == 0;
  EXPECT_EQ(closes, GetParam().closes);
}

// The steps are in calling order, so each handle obtained adds one to the closes: a failed Connect
// leaves the session, a failed OpenRequest the session and the connection, and a failed Send or
// Receive all three. The first three failures print nothing; the last two print the request's
// code.
INSTANTIATE_TEST_SUITE_P(Failures, BeforeTheResponse, ::testing::Values(
    SetupFailure{"Open", &Script::openOk, "", 0},
    SetupFailure{"Connect", &Script::connectOk, "", 1},
    SetupFailure{"OpenRequest", &Script::requestOk, "", 2},
    SetupFailure{"Send", &Script::sendOk, "Error 12030 has occurred.\n", 3},
    SetupFailure{"Receive", &Script::receiveOk, "Error 12030 has occurred.\n", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Loop, AFailedQueryEndsTheLoopAndTheDownload) {
  script.passes = {Chunk("abc"), Pass{false, 0, true, ""}};
  EXPECT_FALSE(Download());
  EXPECT_EQ(printed, "Error 12030 in WinHttpQueryDataAvailable.\n");
  // The failed pass still posts, with the count unchanged at 3, before the share is closed at 100.
  EXPECT_EQ(notifier.progress, (std::vector<unsigned>{3, 3, 100}));
}

TEST_F(Loop, AFailedReadSkipsItsChunkButCountsItAndGoesOn) {
  script.passes = {Chunk("abc"), Pass{true, 4, false, ""}, Chunk("de")};
  EXPECT_FALSE(Download());
  EXPECT_EQ(printed, "Error 12030 in WinHttpReadData.\n");
  EXPECT_EQ(std::count(script.log.begin(), script.log.end(), "query"), 4) << "the loop went on after the failed read";
  EXPECT_FALSE(dir.Exists("tempfile.dat")) << "a body with a hole is not kept";
  // The 4 bytes that could not be read are counted as if they had come: 3, 3 + 4 = 7, 7 + 2 = 9, 9
  // for the empty last pass, then 100. The count therefore cannot tell that the body has a hole;
  // the failed read has to be remembered by itself.
  EXPECT_EQ(notifier.progress, (std::vector<unsigned>{3, 7, 9, 9, 100}));
}

TEST_F(Loop, ABufferThatCannotBeHadEndsTheLoopWithoutAPostForThatPass) {
  // Announces the largest size a query can report, so the buffer for it, with its extra byte,
  // cannot be had.
  script.passes = {Chunk("abc"), Pass{true, UINT32_MAX, true, ""}};
  EXPECT_FALSE(Download());
  EXPECT_EQ(printed, "Out of memory\n");
  // A failed query would have posted 3 a second time; this pass leaves the loop before its post.
  EXPECT_EQ(notifier.progress, (std::vector<unsigned>{3, 100}));
}

TEST_F(Loop, TheFirstFailedWriteEndsTheDownloadAndRemovesTheFile) {
  script.passes = {Chunk("abc"), Chunk("de"), Chunk("f")};
  FailingWrites files(2);
  EXPECT_FALSE(Download(&files));
  EXPECT_EQ(printed, "Error 112 in WriteFile.\n");
  EXPECT_FALSE(dir.Exists("tempfile.dat"));
  EXPECT_EQ(std::count(script.log.begin(), script.log.end(), "query"), 2) << "nothing read after the failed write";
  // The second chunk is counted although its write failed, so 5 is posted before the closing 100.
  // The third chunk is never asked for.
  EXPECT_EQ(notifier.progress, (std::vector<unsigned>{3, 5, 100}));
}

// A checked download's failed write ends it as a write failure with the
// system's code, with its digest reading the file back, and leaves no file.
TEST_F(Loop, AFailedWriteOfACheckedDownloadEndsItAndRemovesTheFile) {
  // Length, manifest size and digest all agree with the scripted body, so the failed write is the
  // one thing that can end this download.
  script.length = 6;
  script.passes = {Chunk("abc"), Chunk("de"), Chunk("f")};
  // Failing the first write makes the test independent of how many writes the three chunks become.
  FailingWrites files(1);
  auto run = MakeRun(&files);
  const ManifestEntry entry{u"vrn/netup.php?f=BAILED&v=1", 6, DigestOf("abcdef")};
  StdoutCapture out;
  const TransferOutcome o = netup::DownloadFile(run->ports(), u"vrn/netup.php?f=BAILED&v=1", &entry,
                                                dir("tempfile.dat"), run->meter());
  EXPECT_EQ(out.Take(), "Error 112 in WriteFile.\n");
  EXPECT_EQ(static_cast<int>(o.result), static_cast<int>(TransferResult::kWriteFailed));
  // The code has to be carried over from the thread that wrote, so that the caller gets it in the
  // outcome and not just in the printed line.
  EXPECT_EQ(o.systemError, kErrDiskFull);
  EXPECT_FALSE(dir.Exists("tempfile.dat"));
}

// A part is on the disk before its record says how much of it there is: a
// power cut after the record must not leave it claiming bytes that never
// reached the disk. So too when its digest reads it back.
TEST_F(Loop, APartCutOffIsFlushedBeforeItsRecordIsWritten) {
  const ManifestEntry entry{u"vrn/netup.php?f=BAILED&v=1", 5, DigestOf("abcde")};
  const struct {
    const char* name;
    const ManifestEntry* expected;
  } kCases[] = {{"unchecked", nullptr}, {"checked", &entry}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts each case with a full script again, since the case before has used up its passes.
    script = Script{};
    script.length = 5;
    // The unchecked case needs a validator: without a manifest, a part that has none could not be
    // continued and would have to be started again.
    script.headers[HttpHeader::kETag] = "\"v1\"";
    // Three of the five bytes come and then the connection fails, which leaves a part worth
    // keeping.
    script.passes = {Chunk("abc"), Pass{false, 0, true, ""}};
    Journal files;
    auto run = MakeRun(&files);
    StdoutCapture out;
    const TransferOutcome o = netup::DownloadFile(run->ports(), u"vrn/netup.php?f=BAILED&v=1", c.expected,
                                                  dir("tempfile.dat"), run->meter(), dir("tempfile.rec"));
    out.Take();
    EXPECT_EQ(static_cast<int>(o.result), static_cast<int>(TransferResult::kConnectionFailed));
    // The record is written twice: once before the first byte of the body, and again after the
    // flush with the length reached. The order "flush tempfile.dat", "create tempfile.rec" is the
    // point of the test and must be the same with and without a digest.
    EXPECT_EQ(files.log, (Log{"create tempfile.dat", "create tempfile.rec", "write tempfile.rec", "write tempfile.dat",
                              "flush tempfile.dat", "create tempfile.rec", "write tempfile.rec"}));
    EXPECT_EQ(dir.Read("tempfile.dat"), "abc");
    const Bytes record = dir.Read("tempfile.rec");
    // The line breaks on both sides tie the match to a whole line, so "have 30" would not pass for
    // 3.
    EXPECT_NE(record.find("\nhave 3\n"), Bytes::npos) << record;
    // Both files go, so that the next case does not find a part and record to take up; its log
    // must begin with a creation as well.
    files.DeleteFile(dir("tempfile.dat"));
    files.DeleteFile(dir("tempfile.rec"));
  }
}

// A 503 is waited for as long as its Retry-After asks, up to the policy's
// longest; a longer one, however it is written, ends the attempts at once,
// and so does one longer than what is left of the silent budget.
TEST_F(Loop, AServiceUnavailableIsTriedAgainOnlyForAShortRetryAfter) {
  // The huge number of seconds is chosen for its overflow: times 1000 it is 18446744073709552000,
  // which in 64 bits wraps round to 384 ms and would look like a short wait. In the last row the
  // first wait of 1 s leaves 500 ms of the 1500 ms budget, too little for another, so there are
  // two attempts.
  const struct {
    const char* retryAfter;
    unsigned attempts;
    uint32_t silentBudgetMs = 60000;
  } kCases[] = {
      {"0", 5},
      {"30", 1},  // past this test's longest wait, 29 s
      {"18446744073709552", 1},     // as milliseconds, past 2^64
      {"99999999999999999999999", 1},
      {"Fri, 31 Dec 2027 23:59:59 GMT", 5},  // a date: the policy's own waits
      {"1", 2, 1500},  // the second wait would outlast the budget
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.retryAfter);
    script.status = 503;
    script.headers[HttpHeader::kRetryAfter] = c.retryAfter;
    auto run = MakeRun();
    run->ports().retry.attempts = RetryPolicy::kMaxAttempts;
    // The policy's own waits are set to 0, so the rows that run through all five attempts take no
    // time over them.
    for (uint32_t& ms : run->ports().retry.waitMs) ms = 0;
    run->ports().retry.maxRetryAfterMs = 29000;
    run->ports().retry.silentBudgetMs = c.silentBudgetMs;
    StdoutCapture out;
    run->DownloadFile(u"vrn/netup.php?f=BAILED&v=1", dir("tempfile.dat"));
    out.Take();
    EXPECT_EQ(run->last.attempts, c.attempts);
  }
}

// A validator goes back to the server in If-Range: one with a control
// character in it (a bare CR would end that header line and begin another)
// is none, and without a manifest a part without a validator is started
// again.
TEST_F(Loop, AValidatorWithAControlCharacterIsNeverSentBack) {
  // Either header can serve as the validator, so each is tried alone; the new Script clears the
  // one set before.
  for (HttpHeader which : {HttpHeader::kETag, HttpHeader::kLastModified}) {
    script = Script();
    script.length = 5;
    script.headers[which] = "\"v1\"\rX-Planted: 1";
    // The first attempt breaks off after 3 of 5 bytes, which is when a usable validator would be
    // sent back. The second attempt finds no passes left and gets an empty body, so the result of
    // the download is not looked at.
    script.passes = {Chunk("abc"), Pass{false, 0, true, ""}};
    auto run = MakeRun();
    run->ports().retry.attempts = 2;
    for (uint32_t& ms : run->ports().retry.waitMs) ms = 0;
    StdoutCapture out;
    run->DownloadFile(u"vrn/netup.php?f=BAILED&v=1", dir("tempfile.dat"));
    out.Take();
    // Counts entries that are exactly "send". A request with Range or If-Range would be logged
    // with its headers after the word and would not be counted.
    EXPECT_EQ(std::count(script.log.begin(), script.log.end(), "send"), 2) << "both requests plain";
  }
}

// The query announces 3 bytes although the Content-Length was 2. The loop must compare its count
// with that length and refuse the body, even though every call succeeded.
TEST_F(Loop, MoreBytesThanAnnouncedIsNotTheResource) {
  script.length = 2;
  script.passes = {Chunk("abc")};
  EXPECT_FALSE(Download());
  EXPECT_EQ(printed, "Received 3 of 2 bytes.\n");
}

TEST_F(Loop, FetchTextAppendsEveryChunkAndGivesNothingForAnErrorStatus) {
  script.passes = {Chunk("hello "), Chunk("world")};
  auto run = MakeRun();
  EXPECT_EQ(run->FetchText(u"vrn/netup.php?a=vrn"), u"hello world");

  script.status = 404;
  // The error answer is given a body on purpose: an empty result then shows that the text was held
  // back because of the status, not that there was none.
  script.passes = {Chunk("a long error page")};
  StdoutCapture out;
  EXPECT_EQ(run->FetchText(u"vrn/netup.php?a=vrn"), u"");
  EXPECT_EQ(out.Take(), "HTTP status 404.\n");
}

// A heal's ranged requests run inside the download whose spliced file they
// mend: once they end, a stop still names the download and its part (the
// whole file may come next).
TEST(InFlight, ARequestInsideAnotherLeavesTheOuterOneInTheRecord) {
  {
    RequestInFlight download(u"vrn/netup.php?f=MARBLE&v=1", /*download=*/true);
    NotePart(nullptr, 1000);
    {
      RequestInFlight heal(u"vrn/netup.php?f=MARBLE&v=1", /*download=*/false);
      NoteReceived(24);
    }
    EXPECT_EQ(RequestInFlightText(), "GET vrn/netup.php?f=MARBLE&v=1: 24 bytes received, 1000 kept in the part");
  }
  EXPECT_EQ(RequestInFlightText(), "");
}

}  // namespace
}  // namespace netup::test
