// netup-publish over the platform's files: what it writes serves a real
// update (its patches, applied by the updater's applier, give the new files
// byte for byte; the manifest states the content tree's own sizes and
// digests), and inputs that cannot make an update, or an OUT that would
// overwrite them, are refused with nothing written.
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
#include "tests/patch/folder_snapshot.h"
#include "tests/patch/resource_builder.h"
#include "tests/patch/temp_folder.h"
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

// An OUT that is, holds or lies inside an input would have the input
// overwritten with the release. Refused before anything is written.
TEST(Publish, AnOutThatWouldOverwriteAnInputIsRefused) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    const char* out;
    const char* says;
    void (*prepare)(Release& r);
  };
  const Case cases[] = {
      {"OUT is BASE", "base", "is BASE", nullptr},
      {"OUT is NEW", "new", "is NEW", nullptr},
      {"OUT holds BASE and NEW", ".", "holds BASE", nullptr},
      {"OUT lies inside NEW", "new/R", "lies inside NEW", nullptr},
      {"OUT lies inside BASE", "base/release", "lies inside BASE", nullptr},
      {"OUT holds the runtime archive", "rel", "holds the runtime archive",
       [](Release& r) {
         fs::create_directories(r.dir.Native("rel"));
         fs::rename(r.dir.Native("dx.zip"), r.dir.Native("rel/dx.zip"));
       }},
      {"OUT a link to BASE", "link", "is BASE",
       [](Release& r) { fs::create_directory_symlink(r.dir.Native("base"), r.dir.Native("link")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Release r;
    Text runtime = r.dir("dx.zip");
    if (c.prepare) {
      try {
        c.prepare(r);
      } catch (const fs::filesystem_error&) {
        continue;  // no links here (Wine may not make them)
      }
    }
    if (!r.dir.Exists("dx.zip")) runtime = r.dir("rel/dx.zip");
    std::vector<Text> args{r.dir("base"), r.dir("new"), r.dir(c.out), u"--runtime=" + runtime};
    const Snapshot before = TakeSnapshot(r.dir.Native(""));
    std::ostringstream out, err;
    EXPECT_EQ(RunPublish(SystemFileSystem(), args, out, err), 1);
    std::string errors = err.str();
    for (char& ch : errors) if (ch == '\\') ch = '/';
    EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    EXPECT_NE(errors.find("an output must never overwrite an input"), std::string::npos) << errors;
    EXPECT_EQ(TakeSnapshot(r.dir.Native("")), before);
  }
}

}  // namespace
}  // namespace netup::test
