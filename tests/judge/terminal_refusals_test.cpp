// Refusals end to end through the Linux netupdate in its scripted form: each
// shows its message box with the exact text, the program ends with code 1,
// and the update server (a listener on 127.0.0.1) is never contacted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "judge_support.h"
#include "subprocess.h"

namespace {

using netup::test::ProcessResult;
using netup::test::RunProcess;
using Lines = std::vector<std::string>;

const std::string kNoInstallDir =
    "Unable to determine where the game is installed on your system.\\n"
    "Please contact us at " NETUP_SUPPORT_EMAIL " for assistance.";
const std::string kUpToDate = "The installed version of Varnholt is the most recent.\\nAn update is not needed.";
const std::string kTooNew =
    "The installed version of Varnholt is the more recent\\nthan this updater supports. Unable to update.";
const std::string kMinimum =
    "The version of Varnholt on your system appears\\nto be a minimum install. This updater can only work on a "
    "full install.\\nPlease perform a full install from the game CD\\nand then try to update again.";
const std::string kDamaged =
    "Your installation of Varnholt appears to be damaged.\\nPlease re-install before updating.";

// Stands where the update server would be, and counts who comes.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "no listener";
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // Connections that arrived since the last call.
  int Accepted() {
    int n = 0;
    for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0; ++n) ::close(c);
    return n;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class TerminalRefusals : public ::testing::Test {
 protected:
  ProcessResult Run(std::vector<std::string> args, const std::string& winePrefix) {
    std::vector<std::string> argv{std::string(NETUP_BIN_DIR) + "/netupdate",
                                  "--server=127.0.0.1:" + std::to_string(server.port())};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, "start\nok\n", 20000, {"WINEPREFIX=" + winePrefix});
  }
  // `code`: the refusal's exit code, as unattended.
  void ExpectRefusal(const ProcessResult& r, const std::string& text, int code) {
    EXPECT_EQ(r.exitCode, code);
    EXPECT_EQ(r.lines(), (Lines{"status: Press the Start button to begin the update process.", "button: Abort",
                                "status: Identifying installed version of Varnholt",
                                "message: Updater Message: " + text}));
    EXPECT_EQ(server.Accepted(), 0) << "the update server was contacted";
  }
  Listener server;
  judge::ScratchFolder noPrefix;  // a Wine prefix without a registry
};

TEST_F(TerminalRefusals, EachRefusalOfAGameFolder) {
  struct Case {
    const char* name;
    const char* exe;
    bool voicesFolder, voicesRsc;
    const std::string& text;
    int code;
  };
  const Case cases[] = {
      {"no game executable", nullptr, false, true, kNoInstallDir, 5},
      {"up to date", "v1107.exe", false, false, kUpToDate, 3},
      {"too new", "v1108.exe", false, true, kTooNew, 5},
      {"minimum install", "v1106.exe", false, false, kMinimum, 5},
      {"damaged", "v1106.exe", true, true, kDamaged, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    judge::ScratchFolder game;
    if (c.exe) game.Copy("vrnwin.exe", c.exe);
    if (c.voicesFolder) game.MakeFolder("Varnholt Voices");
    if (c.voicesRsc) game.Write("voices.rsc", "v");
    ExpectRefusal(Run({"--loc=" + game.path().string()}, noPrefix.path().string()), c.text, c.code);
  }
}

TEST_F(TerminalRefusals, AFolderWithSpacesInAQuotedOption) {
  judge::ScratchFolder parent;
  parent.MakeFolder("Varnholt Game");
  std::filesystem::copy_file(judge::FixtureFile("v1107.exe"), parent.path() / "Varnholt Game" / "vrnwin.exe");
  // One argument with a space: the command line quotes it, and the quote ends the value.
  ExpectRefusal(Run({"--loc=" + (parent.path() / "Varnholt Game").string()}, noPrefix.path().string()), kUpToDate, 3);
}

TEST_F(TerminalRefusals, NoOptionAndNoRegistry) {
  ExpectRefusal(Run({}, noPrefix.path().string()), kNoInstallDir, 4);
}

TEST_F(TerminalRefusals, TheFolderFromAWinePrefixsRegistry) {
  // A prefix as wineboot leaves it, with the game's value in the 32-bit view.
  judge::ScratchFolder prefix;
  prefix.MakeFolder("drive_c/Games/Varnholt");
  prefix.MakeFolder("dosdevices");
  std::filesystem::create_directory_symlink("../drive_c", prefix.path() / "dosdevices" / "c:");
  prefix.Copy("drive_c/Games/Varnholt/vrnwin.exe", "v2000.exe");
  prefix.Write("system.reg",
               "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n"
               "[Software\\\\Wow6432Node\\\\Brannoch\\\\Varnholt] 1797595213\n#time=1dd8ee755f4b866\n"
               "\"InstallDir\"=\"C:\\\\Games\\\\Varnholt\"\n");
  ExpectRefusal(Run({}, prefix.path().string()), kTooNew, 5);
}

}  // namespace
