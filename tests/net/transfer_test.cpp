// DownloadFile, FetchText and ContactServer through the platform's real HTTP
// port (libcurl natively, WinHTTP under Wine) against the fault server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "game/manifest.h"
#include "game/requests.h"
#include "net_support.h"
#include "platform/log.h"
#include "string_ids.h"

namespace netup::test {
namespace {

std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

std::string PercentEncode(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    BypassProxyForLoopback();
    ports = ReadFaultPorts();
    ASSERT_NE(ports.port, 0) << "the fault server is not running (ctest fixture net_servers)";
  }

  std::unique_ptr<NetRun> Run(uint16_t port) { return std::make_unique<NetRun>(&notifier, http.get(), port); }
  std::unique_ptr<NetRun> Run() { return Run(ports.port); }

  // A control request to the fault server, through the port under test.
  Bytes Control(const std::string& path) {
    RecordingNotifier quiet;
    auto run = std::make_unique<NetRun>(&quiet, http.get(), ports.port);
    run->meter().SetTotal(1);
    Text text = run->FetchText(TextFromUtf8(path));
    Bytes bytes;
    for (char16_t c : text) bytes.push_back(static_cast<char>(c));  // ASCII and our own bytes only
    return bytes;
  }

  // A listener of the fault server that answers every request with this.
  uint16_t Spawn(int status, const Bytes& body) {
    Bytes port = Control("__spawn?status=" + std::to_string(status) + "&hex=" + Hex(body));
    return static_cast<uint16_t>(std::stoul(port));
  }

  FaultPorts ports;
  RecordingNotifier notifier;
  std::unique_ptr<IHttpClient> http = MakeHttpClient(TestTimeouts());
  TempFolder dir;
};

// The request line, then the header fields; the fields sorted, since their
// order carries no meaning (WinHTTP sends User-Agent first, libcurl Host).
std::vector<std::string> RequestLineAndSortedFields(const Bytes& request) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = request.find("\r\n", at)) != Bytes::npos; at = end + 2) {
    if (end == at) break;  // the blank line that ends the header
    lines.push_back(request.substr(at, end - at));
  }
  EXPECT_EQ(request.substr(at), "\r\n") << "the header ends with one blank line, and nothing follows";
  if (!lines.empty()) std::sort(lines.begin() + 1, lines.end());
  return lines;
}

TEST_F(Transfer, ContactSendsTheRequestLineAndHeadersOfWinHttpAndNothingElse) {
  uint16_t port = Spawn(200, "12345678");
  auto run = Run(port);
  run->meter().SetTotal(20000);
  EXPECT_TRUE(run->ContactServer());
  Bytes request = Control("__recorded?port=" + std::to_string(port) + "&target=" +
                          PercentEncode("/vrn/netup.php?a=vrn"));
  EXPECT_EQ(RequestLineAndSortedFields(request),
            (std::vector<std::string>{"GET /vrn/netup.php?a=vrn HTTP/1.1",
                                      "Connection: Keep-Alive",
                                      "Host: 127.0.0.1:" + std::to_string(port),
                                      "User-Agent: VRN Net Updater/1.0"}))
      << request;
  // Position 0, step end 10,000: one pass of 8 bytes, the empty pass, the end.
  EXPECT_EQ(notifier.progress, (std::vector<unsigned>{0, 0, 500}));
  EXPECT_EQ(run->meter().position(), 10000u);
  EXPECT_TRUE(notifier.errors.empty());
}

// Each hop of a redirect names its own server: a Host header kept from the
// first would send the second server's request to a host it does not serve.
TEST_F(Transfer, ARedirectToAnotherPortSendsThatServersHost) {
  uint16_t second = Spawn(200, "moved here");
  auto run = Run();
  run->meter().SetTotal(1);
  Text text = run->FetchText(TextFromUtf8("fault/redirect?status=301&port=" + std::to_string(second) +
                                          "&to=%2Fvrn%2Fnetup.php%3Fa%3Dvrn"));
  EXPECT_EQ(text, u"moved here");
  Bytes request = Control("__recorded?port=" + std::to_string(second) + "&target=" +
                          PercentEncode("/vrn/netup.php?a=vrn"));
  EXPECT_EQ(RequestLineAndSortedFields(request),
            (std::vector<std::string>{"GET /vrn/netup.php?a=vrn HTTP/1.1",
                                      "Connection: Keep-Alive",
                                      "Host: 127.0.0.1:" + std::to_string(second),
                                      "User-Agent: VRN Net Updater/1.0"}))
      << request;
}

// A support log of the test's own, read back as its events; closed at the
// end (a log path that cannot be opened closes the one before), so that
// its folder can go under Windows.
class TestLog {
 public:
  explicit TestLog(const TempFolder& dir) : dir_(dir) { EXPECT_TRUE(OpenSupportLog(dir_("support.log"), LogRole::kRunning)); }
  ~TestLog() { OpenSupportLog(dir_("no such folder/support.log"), LogRole::kRunning); }
  // The events that contain `part`, without their timestamps.
  std::vector<std::string> Events(const std::string& part) const {
    std::vector<std::string> out;
    std::istringstream in(dir_.Read("support.log"));
    for (std::string line; std::getline(in, line);) {
      const size_t space = line.find(' ');
      if (space != std::string::npos && line.find(part) != std::string::npos) out.push_back(line.substr(space + 1));
    }
    return out;
  }

 private:
  const TempFolder& dir_;
};

// The support log names each hop of a redirect (its status and the host and
// port of its Location, relative or not) and where the answer came from; a
// loop ends after as many hops as libcurl follows, each of them in the log.
TEST_F(Transfer, RedirectsAreInTheSupportLog) {
  const TestLog log(dir);
  const std::string last = std::to_string(Spawn(200, "moved here"));
  const std::string middle = Control("__spawn?status=307&location=" + PercentEncode("http://127.0.0.1:" + last + "/x"));
  const std::string loop = Control("__spawn?status=302&location=again");  // relative: the same server
  auto run = Run();
  run->meter().SetTotal(1);
  EXPECT_EQ(run->FetchText(TextFromUtf8("fault/redirect?port=" + middle + "&to=%2Fhere")), u"moved here");
  auto looped = Run(static_cast<uint16_t>(std::stoul(loop)));
  looped->meter().SetTotal(1);
  EXPECT_EQ(looped->FetchText(u"vrn/netup.php?a=vrn"), u"");

  std::vector<std::string> expected = {
      "Redirect 1 (of at most 10): status 302, Location to 127.0.0.1:" + middle,
      "Redirect 2 (of at most 10): status 307, Location to 127.0.0.1:" + last,
      "The answer came from 127.0.0.1:" + last + ", after 2 redirects",
  };
  for (int hop = 1; hop <= 10; ++hop) {
    expected.push_back("Redirect " + std::to_string(hop) + " (of at most 10): status 302, Location to 127.0.0.1:" + loop);
  }
  std::vector<std::string> hops = log.Events("Redirect ");
  const std::vector<std::string> origins = log.Events("The answer came from");
  hops.insert(hops.begin() + std::min<size_t>(2, hops.size()), origins.begin(), origins.end());
  EXPECT_EQ(hops, expected) << dir.Read("support.log");
  const std::vector<std::string> loopEnd = log.Events("GET vrn/netup.php?a=vrn: no answer, too many redirects (12156)");
  EXPECT_EQ(loopEnd.size(), 1u) << "the loop's exchange ends with WinHTTP's code for it";
}

// A Location that is a query alone keeps the path it came from, on both
// systems (the Windows port follows redirects itself).
TEST_F(Transfer, ALocationOfAQueryAloneKeepsThePath) {
  const std::string loop = Control("__spawn?status=302&location=%3Fy");
  auto run = Run(static_cast<uint16_t>(std::stoul(loop)));
  run->meter().SetTotal(1);
  EXPECT_EQ(run->FetchText(u"vrn/netup.php?a=vrn"), u"");
  const std::string targets = Control("__targets?port=" + loop);
  EXPECT_NE(targets.find("/vrn/netup.php?y"), std::string::npos) << targets;
}

TEST_F(Transfer, AFileRequestGoesOutAsTheTableWritesIt) {
  auto run = Run();
  run->meter().SetTotal(1);
  Text path = FileRequest(ServerFile::ConfigTool, InstallType::kVoicesFolderPatched, kFirstRelease);
  EXPECT_FALSE(run->DownloadFile(path, dir("tempfile.dat")));  // 404 from the fault server
  Bytes request = Control("__recorded?port=" + std::to_string(ports.port) + "&target=" +
                          PercentEncode("/vrn/netup.php?f=CHOOSYT&v=1"));
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /vrn/netup.php?f=CHOOSYT&v=1 HTTP/1.1");
}

#ifndef _WIN32
// The libcurl layer takes the proxy from the environment, where WinHTTP
// takes the system's default configuration.
TEST_F(Transfer, GoesThroughTheProxyOfTheEnvironment) {
  uint16_t port = Spawn(200, "through the proxy");
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  ::setenv("http_proxy", proxy.c_str(), 1);
  auto run = Run(80);
  run->ports().server.host = u"updates.example";
  run->meter().SetTotal(1);
  Text text = run->FetchText(u"vrn/netup.php?a=vrn");
  ::unsetenv("http_proxy");
  EXPECT_EQ(text, u"through the proxy");
  Bytes request = Control("__recorded?port=" + std::to_string(port) + "&target=" +
                          PercentEncode("http://updates.example/vrn/netup.php?a=vrn"));
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET http://updates.example/vrn/netup.php?a=vrn HTTP/1.1")
      << Control("__targets?port=" + std::to_string(port));
}
#endif

struct ContactCase {
  const char* name;
  int status;
  Bytes body;
  bool passes;
};

void PrintTo(const ContactCase& c, std::ostream* os) { *os << c.name; }

class Contact : public Transfer, public ::testing::WithParamInterface<ContactCase> {};

TEST_P(Contact, NeedsEightCharactersWithStatus200) {
  const ContactCase& c = GetParam();
  auto run = Run(Spawn(c.status, c.body));
  run->meter().SetTotal(20000);
  EXPECT_EQ(run->ContactServer(), c.passes);
  EXPECT_EQ(notifier.errors, c.passes ? std::vector<unsigned>{} : std::vector<unsigned>{IDS_NO_SERVER});
  EXPECT_EQ(run->meter().position(), 10000u);
}

INSTANTIATE_TEST_SUITE_P(Replies, Contact, ::testing::Values(
    ContactCase{"SevenCharacters", 200, "1234567", false},
    ContactCase{"EightCharacters", 200, "12345678", true},
    ContactCase{"EightWithZeroBytes", 200, Bytes("ab\0\0\0\0\0c", 8), true},
    ContactCase{"Empty", 200, "", false},
    ContactCase{"LongErrorPage", 404, Bytes(2000, 'x'), false},
    ContactCase{"ServerError", 500, "Internal Server Error", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transfer, ContactWithNoServerShowsString143AndPostsNoProgress) {
  auto run = Run(ports.refused);
  run->meter().SetTotal(20000);
  StdoutCapture out;
  EXPECT_FALSE(run->ContactServer());
  EXPECT_EQ(out.Take(), "Error 12029 has occurred.\n");
  EXPECT_EQ(notifier.errors, std::vector<unsigned>{IDS_NO_SERVER});
  EXPECT_TRUE(notifier.progress.empty());
}

TEST_F(Transfer, TextKeepsZeroBytesAndDecodesWindows1252) {
  Bytes body("a\0b\0\0c\x80\x81\x8d\x9f\xa0\xe9\xff", 13);
  auto run = Run();
  run->meter().SetTotal(1);
  Text text = run->FetchText(TextFromUtf8("fault/hex?b=" + Hex(body)));
  EXPECT_EQ(text, Text(u"a\0b\0\0c\u20AC\u0081\u008D\u0178\u00A0\u00E9\u00FF", 13));
}

// Progress for a body that comes in known pieces, a pause between them.
struct ProgressCase {
  const char* name;
  const char* sizes;
  uint32_t start, stepEnd, total;
  std::vector<unsigned> expected;
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class Progress : public Transfer, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(Progress, OnePostPerPassThenOneAtTheStepEnd) {
  const ProgressCase& c = GetParam();
  auto run = Run();
  run->meter().MoveTo(c.start, c.stepEnd);
  run->meter().SetTotal(c.total);
  EXPECT_TRUE(run->DownloadFile(TextFromUtf8(std::string("fault/chunks?gap=150&sizes=") + c.sizes),
                               dir("tempfile.dat")));
  EXPECT_EQ(notifier.progress, c.expected);
  EXPECT_EQ(run->meter().position(), c.stepEnd);
}

INSTANTIATE_TEST_SUITE_P(Chunks, Progress, ::testing::Values(
    ProgressCase{"KnownPieces", "1000,2500,300", 0, 3800, 10000, {100, 350, 380, 380, 380}},
    // Past the step's share, past 1000 even, then back to the step end.
    ProgressCase{"LargerThanTheBudget", "3000,3000", 0, 1000, 4000, {750, 1500, 1500, 250}},
    // 5,000,000 x 1000 needs more than 32 bits.
    ProgressCase{"ProductAbove32Bits", "1000", 4999000, 5010000, 59816818, {83, 83, 83}}),
    [](const auto& info) { return std::string(info.param.name); });

// DownloadFile over a file that was there before.
enum class After { kUntouched, kGone, kBody };

struct DownloadCase {
  const char* name;
  std::string path;          // on the fault server; "" for the refused port
  TransferResult result;
  After after;               // what tempfile.dat is after the call
  Bytes body;                // with kBody
  const char* diagnostic;    // a line the call prints, or ""
};

void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }

class Download : public Transfer, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(Download, LeavesAFileOnlyForTheWholeBodyOfA200) {
  const DownloadCase& c = GetParam();
  dir.Write("tempfile.dat", "old contents");
  auto run = Run(c.path.empty() ? ports.refused : ports.port);
  run->meter().MoveTo(100, 200);
  run->meter().SetTotal(1000);
  StdoutCapture out;
  bool ok = run->DownloadFile(TextFromUtf8(c.path), dir("tempfile.dat"));
  std::string printed = out.Take();
  EXPECT_EQ(ok, c.result == TransferResult::kComplete);
  EXPECT_EQ(static_cast<int>(run->last.result), static_cast<int>(c.result));
  switch (c.after) {
    case After::kUntouched: EXPECT_EQ(dir.Read("tempfile.dat"), "old contents"); break;
    case After::kGone: EXPECT_FALSE(dir.Exists("tempfile.dat")); break;
    case After::kBody: EXPECT_EQ(dir.Read("tempfile.dat"), c.body); break;
  }
  if (*c.diagnostic) {
    EXPECT_NE(printed.find(c.diagnostic), std::string::npos) << printed;
  }
  if (ok) {
    EXPECT_EQ(printed, "");
  }
  if (c.after != After::kUntouched) {
    ASSERT_FALSE(notifier.progress.empty());
    EXPECT_EQ(notifier.progress.back(), 200u);  // the step end, whatever came
    EXPECT_EQ(run->meter().position(), 200u);
  } else {
    EXPECT_TRUE(notifier.progress.empty());
    EXPECT_EQ(run->meter().position(), 100u);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, Download, ::testing::Values(
    DownloadCase{"RefusedConnection", "", TransferResult::kConnectionFailed, After::kUntouched, "",
                 "Error 12029 has occurred.\n"},
    DownloadCase{"NotFoundWithALongBody", "fault/body?status=404&n=20000", TransferResult::kHttpStatus,
                 After::kGone, "", "HTTP status 404.\n"},
    DownloadCase{"ServerError", "fault/body?status=500&n=10", TransferResult::kHttpStatus, After::kGone, "",
                 "HTTP status 500.\n"},
    DownloadCase{"CutShortOfContentLength", "fault/cut?cl=5000&send=3000", TransferResult::kConnectionFailed,
                 After::kGone, "", "Received 3000 of 5000 bytes.\n"},
    DownloadCase{"ResetMidBody", "fault/reset?cl=100000&send=2000", TransferResult::kConnectionFailed,
                 After::kGone, "", ""},
    DownloadCase{"StalledBody", "fault/stall?cl=5000&send=1000", TransferResult::kConnectionFailed, After::kGone,
                 "", ""},
    // A time-out (12002; Wine says 10060, the socket's own code).
    DownloadCase{"StalledBeforeTheResponse", "fault/stallhead", TransferResult::kConnectionFailed,
                 After::kUntouched, "", " has occurred.\n"},
    DownloadCase{"ChunkedBody", "fault/chunks?chunked=1&gap=20&sizes=700,9000,1", TransferResult::kComplete,
                 After::kBody, Pattern(9701), ""},
    DownloadCase{"EmptyBody", "fault/body?n=0", TransferResult::kComplete, After::kBody, Bytes(), ""},
    DownloadCase{"Redirected", "fault/redirect?to=%2Ffault%2Fbody%3Fn%3D10", TransferResult::kComplete,
                 After::kBody, Pattern(10), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A file the manifest knows that comes without end is cut off as soon as it
// passes its size, through the real HTTP stack: the download fails, the file
// is removed, and the call returns long before the server would stop.
TEST_F(Transfer, AnEndlessBodyIsCutOffAtTheManifestsSize) {
  const ManifestEntry entries[] = {{u"fault/endless", 100000, Sha256Digest{}}};
  const ContentManifest manifest{entries, 1, false};
  auto run = Run(ports.port);
  run->ports().manifest = &manifest;
  run->meter().MoveTo(0, 100000);
  run->meter().SetTotal(100000);
  StdoutCapture out;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run->DownloadFile(u"fault/endless", dir("tempfile.dat")));
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.Take();
  EXPECT_FALSE(dir.Exists("tempfile.dat"));
  EXPECT_LT(seconds, 30.0) << "the server sends for 60 s unless the client stops reading";
}

TEST_F(Transfer, ALocalFileThatCannotBeCreatedEndsTheDownloadAsAWriteFailure) {
  auto run = Run();
  run->meter().MoveTo(0, 5000);
  run->meter().SetTotal(10000);
  StdoutCapture out;
  EXPECT_FALSE(run->DownloadFile(u"fault/body?n=3000", dir("no such folder\\tempfile.dat")));
  EXPECT_EQ(out.Take(), "Cannot create file\n");
  EXPECT_EQ(static_cast<int>(run->last.result), static_cast<int>(TransferResult::kWriteFailed));
  EXPECT_NE(run->last.systemError, 0u);
  EXPECT_EQ(notifier.progress, std::vector<unsigned>{500u}) << "no body read, the step's end";
}

TEST_F(Transfer, TheLocalFileIsHeldWithoutSharingWhileItIsWritten) {
  auto run = Run();
  run->meter().SetTotal(1);
  std::atomic<bool> sawLocked{false}, done{false};
  std::thread probe([&] {
    // The body takes about a second; look while it comes.
    for (int i = 0; i < 40 && !done && !sawLocked; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!dir.Exists("tempfile.dat")) continue;
      sawLocked = SystemFileSystem().OpenRead(dir("tempfile.dat")) == nullptr;
    }
  });
  EXPECT_TRUE(run->DownloadFile(u"fault/chunks?gap=200&sizes=10,10,10,10,10", dir("tempfile.dat")));
  done = true;
  probe.join();
  EXPECT_TRUE(sawLocked);
  EXPECT_NE(SystemFileSystem().OpenRead(dir("tempfile.dat")), nullptr);
}

}  // namespace
}  // namespace netup::test

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace netup::test {
namespace {

// A small body cut short can be all there, its connection closed, before
// the request has quite gone out (a loaded machine, a server that answers
// at once): its header is still the response, and the cut shows in the
// body, so that the part is gone on with rather than fetched again.
TEST(CurlPort, AResponseThatCameWholeAndCutWhileSendingHasItsHeader) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::thread server([listener] {
    const int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) return;
    // Answered and ended before the request is read: it is then there,
    // with the end, as soon as the request has been written.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n" + std::string(32, 'x');
    (void)!::write(c, reply.data(), reply.size());
    ::shutdown(c, SHUT_WR);
    char buffer[4096];
    while (::recv(c, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(c);
  });

  std::unique_ptr<IHttpClient> http = MakeHttpClient(TestTimeouts());
  {
    std::unique_ptr<IHttpSession> session = http->Open(u"test");
    std::unique_ptr<IHttpConnection> connection = session->Connect(u"127.0.0.1", ntohs(addr.sin_port));
    std::unique_ptr<IHttpRequest> request = connection->OpenRequest(u"GET", u"f");
    // The server waits in accept by now, so it answers as the connection comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(request->Send(u"")) << DescribeSysError(request->LastError());
    EXPECT_TRUE(request->ReceiveResponse()) << DescribeSysError(request->LastError());
    EXPECT_EQ(request->StatusCode(), 200u);
    EXPECT_EQ(request->ContentLength(), std::optional<uint64_t>(64));
    std::string body;
    char buffer[128];
    uint32_t read = 0;
    while (request->ReadData(buffer, sizeof buffer, &read) && read > 0) body.append(buffer, read);
    EXPECT_EQ(body, std::string(32, 'x'));
    EXPECT_EQ(request->LastError(), kErrHttpConnectionError) << "the cut is seen in the body";
  }
  ::shutdown(listener, SHUT_RDWR);
  server.join();
  ::close(listener);
}
}  // namespace
}  // namespace netup::test
#endif
