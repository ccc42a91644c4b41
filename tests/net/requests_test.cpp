// The request table: every request of the protocol, with the variant letter
// by installation type.
#include <gtest/gtest.h>

#include "game/manifest.h"
#include "game/requests.h"

namespace netup {
namespace {

// One row of the table: the request expected for a file under each variant. Files that don't
// depend on the variant carry the same text twice, so a letter added to them by mistake fails the
// test.
struct RequestCase {
  ServerFile file;
  const char* typeR;  // types 0, 1, 2
  const char* typeT;  // type 3
};

TEST(Requests, EveryFileRequestWithItsVariantByInstallationType) {
  const RequestCase cases[] = {
      {ServerFile::DirectX, "vrn/netup.php?f=DXUP&v=1", "vrn/netup.php?f=DXUP&v=1"},
      {ServerFile::MusicResources, "vrn/netup.php?f=MARBLE&v=1", "vrn/netup.php?f=MARBLE&v=1"},
      {ServerFile::GameResources, "vrn/netup.php?f=PHYSICS&v=1", "vrn/netup.php?f=PHYSICS&v=1"},
      {ServerFile::VoiceResources, "vrn/netup.php?f=BLAHNESS&v=1", "vrn/netup.php?f=BLAHNESS&v=1"},
      {ServerFile::Uninstaller, "vrn/netup.php?f=BAILED&v=1", "vrn/netup.php?f=BAILED&v=1"},
      {ServerFile::ConfigTool, "vrn/netup.php?f=CHOOSYR&v=1", "vrn/netup.php?f=CHOOSYT&v=1"},
      {ServerFile::GameExecutable, "vrn/netup.php?f=SUNDRIEDR&v=1", "vrn/netup.php?f=SUNDRIEDT&v=1"},
      {ServerFile::WholeGameResources, "vrn/netup.php?f=WHOLEPHYSICS&v=1", "vrn/netup.php?f=WHOLEPHYSICS&v=1"},
      {ServerFile::WholeVoiceResources, "vrn/netup.php?f=WHOLEBLAHNESS&v=1", "vrn/netup.php?f=WHOLEBLAHNESS&v=1"},
  };
  for (const RequestCase& c : cases) {
    for (int type = 0; type <= 3; ++type) {
      // The R request names the row even for type 3, and the number tells the four passes apart.
      SCOPED_TRACE(std::string(c.typeR) + " type " + std::to_string(type));
      // Only type 3 selects the T column: ConfigTool gives CHOOSYR for types 0, 1 and 2, and
      // CHOOSYT for 3.
      EXPECT_EQ(FileRequest(c.file, static_cast<InstallType>(type), kFirstRelease), TextFromUtf8(type == 3 ? c.typeT : c.typeR));
    }
  }
}

// A later release's files come under requests of their own.
TEST(Requests, CarryTheirReleaseAsTheVersion) {
  // Both arguments show in the result: the installation type gives the T, and release 12 gives
  // v=12 where kFirstRelease gives v=1.
  EXPECT_EQ(FileRequest(ServerFile::GameExecutable, InstallType::kVoicesFolderPatched, 12),
            u"vrn/netup.php?f=SUNDRIEDT&v=12");
}

// This is the same path and query that the reference server's test looks for in the access log.
TEST(Requests, TheContactRequest) { EXPECT_EQ(ContactRequest(), u"vrn/netup.php?a=vrn"); }

}  // namespace
}  // namespace netup
