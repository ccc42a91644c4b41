// netup-publish over an in-memory file system: what it writes serves a real
// update (its patches, applied by the updater's applier, give the new files
// byte for byte; the manifest states the content tree's own sizes and
// digests), and inputs that cannot make an update are refused with nothing
// written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/manifest.h"
#include "net/requests.h"
#include "patch/apply.h"
#include "platform/sha256.h"
#include "platform/files.h"
#include "tests/patch/temp_folder.h"
#include "tests/patch/resource_builder.h"
#include "tools/netup_publish.h"

namespace netup::test {
namespace {

std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A release's inputs in a fresh folder: base/, new/ and dx.zip.
struct Release {
  TempFolder dir;
  Release() {
    for (const char* d : {"base", "new", "new/R", "new/T"}) std::filesystem::create_directories(dir.Native(d));
    Put("base/vrn.rsc", Packed({B("a"), B("b"), B(""), B("d"), B("e")}));
    Put("new/vrn.rsc", Packed({B("a"), B("B, longer"), B("now filled"), B("d"), B("")}));
    Put("base/voices.rsc", Packed({B("hello"), B("world")}));
    Put("new/voices.rsc", Packed({B("hello"), B("WORLD!")}));
    Put("new/music.rsc", Packed({B("overture"), B("tavern")}));
    Put("new/uninstall.exe", B("UNINSTALL-2"));
    for (const char* v : {"R", "T"}) {
      Put(std::string("new/") + v + "/config.exe", B(std::string("CONFIG-2-") + v));
      Put(std::string("new/") + v + "/vrnwin.exe", B(std::string("GAME-2-") + v));
    }
    Put("dx.zip", B("PK-runtime"));
  }
  void Put(const std::string& name, const Bytes& b) { dir.Write(name, b); }
  void Remove(const std::string& name) { std::filesystem::remove(dir.Native(name)); }
  int Publish(std::vector<Text> extra = {}) {
    std::vector<Text> args{dir("base"), dir("new"), dir("out")};
    args.insert(args.end(), extra.begin(), extra.end());
    out.str("");
    err.str("");
    int code = RunPublish(SystemFileSystem(), args, out, err);
    errors = err.str();
    for (char& c : errors) if (c == '\\') c = '/';
    return code;
  }
  std::string File(const std::string& name) const {
    return dir.Exists(name) ? S(dir.Read(name)) : std::string("<missing>");
  }
  std::ostringstream out, err;
  std::string errors;  // with "/" separators
};

std::string Sha256Hex(const std::string& body) {
  std::unique_ptr<ISha256> h = MakeSha256();
  h->Update(body.data(), body.size());
  Sha256Digest d{};
  EXPECT_TRUE(h->Finish(&d));
  return HexDigest(d);
}

TEST(Publish, ItsPatchesGiveTheNewResourceFilesAndItsManifestStatesTheContent) {
  Release r;
  ASSERT_EQ(r.Publish({u"--runtime=" + r.dir("dx.zip")}), 0) << r.err.str();

  for (const std::string name : {"vrn", "voices"}) {
    SCOPED_TRACE(name);
    ApplyOutcome outcome;
    ASSERT_TRUE(ApplyResourcePatch(SystemFileSystem(), r.dir("base/" + name + ".rsc"),
                                   r.dir("out/content/patches/" + name + ".rsc.patch"), r.dir("applied"), &outcome))
        << DescribeApplyError(outcome.error);
    EXPECT_EQ(r.File("applied"), r.File("new/" + name + ".rsc"));
  }
  EXPECT_EQ(r.File("out/content/music/music.rsc"), r.File("new/music.rsc"));
  EXPECT_EQ(r.File("out/content/programs/uninstall.exe"), "UNINSTALL-2");
  EXPECT_EQ(r.File("out/content/programs/R/config.exe"), "CONFIG-2-R");
  EXPECT_EQ(r.File("out/content/programs/T/config.exe"), "CONFIG-2-T");
  EXPECT_EQ(r.File("out/content/programs/R/vrnwin.exe"), "GAME-2-R");
  EXPECT_EQ(r.File("out/content/programs/T/vrnwin.exe"), "GAME-2-T");
  EXPECT_EQ(r.File("out/content/directx/dxredist.zip"), "PK-runtime");

  // One line per file request, each naming its content file's size and digest.
  struct Line { ServerFile file; int type; const char* content; };
  const Line lines[] = {
      {ServerFile::DirectX, 0, "directx/dxredist.zip"},
      {ServerFile::MusicResources, 0, "music/music.rsc"},
      {ServerFile::GameResources, 0, "patches/vrn.rsc.patch"},
      {ServerFile::VoiceResources, 0, "patches/voices.rsc.patch"},
      {ServerFile::Uninstaller, 0, "programs/uninstall.exe"},
      {ServerFile::ConfigTool, 3, "programs/T/config.exe"},
      {ServerFile::ConfigTool, 0, "programs/R/config.exe"},
      {ServerFile::GameExecutable, 3, "programs/T/vrnwin.exe"},
      {ServerFile::GameExecutable, 0, "programs/R/vrnwin.exe"},
  };
  std::string expected;
  for (const Line& l : lines) {
    const std::string body = r.File(std::string("out/content/") + l.content);
    expected += Utf8FromText(FileRequest(l.file, l.type)) + " " + std::to_string(body.size()) + " " +
                Sha256Hex(body) + "\n";
  }
  std::string manifest = r.File("out/content-manifest.txt");
  while (manifest.rfind("#", 0) == 0) manifest.erase(0, manifest.find('\n') + 1);
  EXPECT_EQ(manifest, expected);

  // The reference server's allow-list is the one written for this program.
  std::ifstream committed(NETUP_SOURCE_DIR "/server/allow-list.conf", std::ios::binary);
  std::stringstream text;
  text << committed.rdbuf();
  EXPECT_EQ(r.File("out/allow-list.conf"), text.str());
}

TEST(Publish, WithoutARuntimeArchiveNothingOfItIsListed) {
  Release r;
  ASSERT_EQ(r.Publish(), 0) << r.err.str();
  EXPECT_EQ(r.File("out/content-manifest.txt").find("DXUP"), std::string::npos);
  EXPECT_EQ(r.File("out/allow-list.conf").find("DXUP"), std::string::npos);
  EXPECT_FALSE(r.dir.Exists("out/content/directx/dxredist.zip"));
}

TEST(Publish, InputsThatCannotMakeAnUpdateAreRefusedWithNothingWritten) {
  struct Case {
    const char* what;
    void (*spoil)(Release&);
    bool runtime;
    const char* error;  // the end of the message's first part
  };
  const Case cases[] = {
      {"a variant's executable missing", [](Release& r) { r.Remove("new/T/vrnwin.exe"); }, false,
       "new/T/vrnwin.exe"},
      {"a base resource file missing", [](Release& r) { r.Remove("base/voices.rsc"); }, false, "base/voices.rsc"},
      {"the runtime archive missing", [](Release& r) { r.Remove("dx.zip"); }, true, "dx.zip"},
      {"an entry more in the new version",
       [](Release& r) { r.Put("new/vrn.rsc", Packed({B("a"), B("b"), B(""), B("d"), B("e"), B("f")})); }, false,
       "vrn.rsc: the base version has 5 entries and the new one 6"},
      {"a resource file that is none", [](Release& r) { r.Put("new/music.rsc", B("not a resource file")); }, false,
       "new/music.rsc: not a resource file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Release r;
    c.spoil(r);
    std::vector<Text> extra;
    if (c.runtime) extra.push_back(u"--runtime=" + r.dir("dx.zip"));
    EXPECT_EQ(r.Publish(extra), 1);
    EXPECT_NE(r.errors.find(c.error), std::string::npos) << r.errors;
    EXPECT_FALSE(r.dir.Exists("out")) << "nothing written";
  }
}

}  // namespace
}  // namespace netup::test
