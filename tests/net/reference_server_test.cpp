// The reference update server (server/, nginx) through the platform's real
// HTTP port: every request of the protocol is answered with its file, and
// nothing else is.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "game/requests.h"
#include "net_support.h"

namespace netup::test {
namespace {

// Each test gets its port from SetUp and makes its requests through runs built by Run(). The runs
// of one test share the fixture's notifier, HTTP client and temporary folder, so errors recorded
// by one run are still there for the next.
class ReferenceServer : public ::testing::Test {
 protected:
  void SetUp() override {
    BypassProxyForLoopback();
    port = ReadNginxPort();
    // ReadNginxPort gives 0 when the port file is missing or holds no number. A fatal assertion in
    // SetUp keeps the test body from running against port 0.
    ASSERT_NE(port, 0) << "the reference server is not running (ctest fixture net_servers)";
  }
  // The run keeps plain pointers to the fixture's notifier and client, so it must not outlive the
  // test.
  std::unique_ptr<NetRun> Run() {
    auto run = std::make_unique<NetRun>(&notifier, http.get(), port);
    run->meter().SetTotal(1000);
    return run;
  }

  uint16_t port = 0;
  RecordingNotifier notifier;
  std::unique_ptr<IHttpClient> http = MakeHttpClient(TestTimeouts());
  TempFolder dir;
};

TEST_F(ReferenceServer, AnswersTheContactRequest) {
  auto run = Run();
  EXPECT_TRUE(run->ContactServer());
  EXPECT_TRUE(notifier.errors.empty());
  // The access log records the request line as it came, with the agent;
  // nginx writes it just after the response, so give it a moment.
  const std::string line = "\"GET /vrn/netup.php?a=vrn HTTP/1.1\" 200 23 \"VRN Net Updater/1.0\"";
  Bytes log;
  // The log starts empty, so the first read always happens, and without a pause. At most 40 reads
  // with 39 pauses of 50 ms wait about two seconds before the check below fails.
  for (int i = 0; i < 40 && log.find(line) == Bytes::npos; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = ReadAll(StatePath("nginx-run/access.log"));
  }
  EXPECT_NE(log.find(line), std::string::npos) << log;
}

TEST_F(ReferenceServer, ServesEveryFileRequestOfBothVariants) {
  const std::pair<ServerFile, const char*> files[] = {
      {ServerFile::DirectX, "directx/dxredist.zip"},
      {ServerFile::MusicResources, "music/music.rsc"},
      {ServerFile::GameResources, "patches/vrn.rsc.patch"},
      {ServerFile::VoiceResources, "patches/voices.rsc.patch"},
      {ServerFile::WholeGameResources, "whole/vrn.rsc"},
      {ServerFile::WholeVoiceResources, "whole/voices.rsc"},
      {ServerFile::Uninstaller, "programs/uninstall.exe"},
  };
  // Two types cover both letters: 0 stands for the R variant, which types 0 to 2 share, and 3 is
  // the one that gets T.
  for (int type : {0, 3}) {
    // Copied anew for each type, so that the R programs are not still in the list when T is
    // checked.
    std::vector<std::pair<ServerFile, std::string>> all(std::begin(files), std::end(files));
    const std::string variant = type == 3 ? "T" : "R";
    all.push_back({ServerFile::ConfigTool, "programs/" + variant + "/config.exe"});
    all.push_back({ServerFile::GameExecutable, "programs/" + variant + "/vrnwin.exe"});
    for (const auto& [file, name] : all) {
      SCOPED_TRACE(name);
      auto run = Run();
      EXPECT_TRUE(run->DownloadFile(FileRequest(file, static_cast<InstallType>(type), kFirstRelease), dir("tempfile.dat")));
      EXPECT_EQ(dir.Read("tempfile.dat"), ReadAll(StatePath("content/" + name)));
    }
  }
}

TEST_F(ReferenceServer, AnythingElseIsNotFound) {
  // Near misses of valid requests: another version, a parameter missing, added or out of order,
  // the wrong letter case, CHOOSY without its variant letter, and direct paths to content that is
  // served only through the query.
  const char* paths[] = {
      "vrn/netup.php?f=MARBLE&v=2",
      "vrn/netup.php?f=MARBLE",
      "vrn/netup.php?v=1&f=MARBLE",
      "vrn/netup.php?f=MARBLE&v=1&x=1",
      "vrn/netup.php?f=marble&v=1",
      "vrn/netup.php?f=CHOOSY&v=1",
      "vrn/netup.php?f=WHOLEPHYSICS&v=2",
      "vrn/netup.php?f=wholephysics&v=1",
      "vrn/netup.php?f=secret.txt&v=1",
      "vrn/netup.php?f=../secret.txt&v=1",
      "vrn/netup.php?a=vrn&f=MARBLE&v=1",
      "vrn/netup.php",
      "vrn/netup.php/music/music.rsc?f=MARBLE&v=1",
      "content/music/music.rsc",
      "contact",
      "contact.txt",
      "secret.txt",
      "music/music.rsc",
      "",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    auto run = Run();
    // GoogleTest allows one capture of stdout at a time, so each path has its own, ended by Take()
    // before the next begins.
    StdoutCapture out;
    EXPECT_FALSE(run->DownloadFile(TextFromUtf8(path), dir("tempfile.dat")));
    // A false result alone could also mean a failed connection. The exact text proves that the
    // server answered 404, and it appears once because NetRun makes a single attempt.
    EXPECT_EQ(out.Take(), "HTTP status 404.\n");
  }
}

}  // namespace
}  // namespace netup::test
