// The game file table this updater is built with, from the demo content that
// the native build's netup-publish made and the build's generator compiled:
// each installation type's files in the order of its steps, stated as the
// demo's new version has them and as its base had them, each with the
// request of the whole file, listed in the manifest as that same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/manifest.h"
#include "platform/sha256.h"

namespace netup::test {
namespace {

namespace fs = std::filesystem;

fs::path Demo(const std::string& relative) {
  std::string p = std::string(NETUP_DEMO_CONTENT_DIR) + "/" + relative;
#ifdef _WIN32
  p = "Z:" + p;
  for (char& c : p) if (c == '/') c = '\\';
#endif
  return fs::path(p);
}

struct Stated {
  uint64_t size;
  Sha256Digest sha256;
};

Stated Of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string body = bytes.str();
  std::unique_ptr<ISha256> h = MakeSha256();
  h->Update(body.data(), body.size());
  Stated s{body.size(), {}};
  EXPECT_TRUE(h->Finish(&s.sha256));
  return s;
}

TEST(BuiltInManifest, StatesEveryTypesGameFilesAsTheDemoHasThem) {
  const ContentManifest& m = BuiltInManifest();
  if (!fs::exists(Demo("new/vrn.rsc"))) GTEST_SKIP() << "built with a manifest other than the demo's";
  ASSERT_TRUE(m.HasGameFiles());
  const std::vector<std::string> kNames[] = {
      {"music.rsc", "vrn.rsc", "voices.rsc", "uninstall.exe", "config.exe", "vrnwin.exe"},
      {"vrn.rsc", "voices.rsc", "uninstall.exe", "config.exe", "vrnwin.exe"},
      {"uninstall.exe", "config.exe", "vrnwin.exe"},
      {"uninstall.exe", "config.exe", "vrnwin.exe"},
  };
  for (int32_t t = 0; t < 4; ++t) {
    const InstallType type = static_cast<InstallType>(t);
    const std::vector<const GameFileEntry*> files = m.GameFiles(type);
    std::vector<std::string> names;
    for (const GameFileEntry* f : files) names.push_back(Utf8FromText(f->name));
    EXPECT_EQ(names, kNames[t]) << "type " << t;
    for (const GameFileEntry* f : files) {
      const std::string name = Utf8FromText(f->name);
      SCOPED_TRACE("type " + std::to_string(t) + " " + name);
      const std::string input = name.find(".exe") != std::string::npos && name != "uninstall.exe"
                                    ? std::string(t == 3 ? "T/" : "R/") + name
                                    : name;
      const Stated now = Of(Demo("new/" + input));
      EXPECT_EQ(f->size, now.size);
      EXPECT_EQ(f->sha256, now.sha256);
      if (name == "music.rsc") {
        EXPECT_EQ(f->old, OldVersion::Absent);
      } else {
        const Stated before = Of(Demo("base/" + input));
        EXPECT_EQ(f->old, OldVersion::Known);
        EXPECT_EQ(f->oldSize, before.size);
        EXPECT_EQ(f->oldSha256, before.sha256);
      }
      ASSERT_NE(f->wholeRequest, nullptr) << "the demo is published with --full";
      const ManifestEntry* whole = m.Find(f->wholeRequest);
      ASSERT_NE(whole, nullptr);
      EXPECT_EQ(whole->size, now.size);
      EXPECT_EQ(whole->sha256, now.sha256);
      EXPECT_EQ(m.FindGameFile(type, f->name), f);
    }
  }
  EXPECT_EQ(m.FindGameFile(InstallType::kWithoutMusic, u"scripts.rsc"), nullptr);
  EXPECT_EQ(m.FindGameFile(InstallType::kWithMusic, u"music.rsc"), nullptr) << "type 1 keeps its own";
  EXPECT_EQ(m.FindGameFile(InstallType::kWithoutMusic, u"VRN.RSC"), nullptr);
  EXPECT_TRUE(m.GameFiles(static_cast<InstallType>(4)).empty());
}

}  // namespace
}  // namespace netup::test
