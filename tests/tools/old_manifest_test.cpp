// A manifest written before netup-publish stated the game files still makes
// an updater: every request is verified as before, and the table is empty,
// which is how the updater learns that it cannot verify the game folder.
#include <gtest/gtest.h>

#include "game/manifest.h"

namespace netup::test {
namespace {

TEST(OldManifest, KeepsEveryRequestAndStatesNoGameFiles) {
  const ContentManifest& m = BuiltInManifest();
  EXPECT_FALSE(m.acceptUnverified);
  EXPECT_EQ(m.count, 9u);
  const ManifestEntry* music = m.Find(u"vrn/netup.php?f=MARBLE&v=1");
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(music->size, 70000u);
  EXPECT_EQ(music->sha256[0], 0x45);
  EXPECT_FALSE(m.HasGameFiles());
  for (InstallType type : kInstallTypes) EXPECT_TRUE(m.GameFiles(type).empty());
  EXPECT_EQ(m.FindGameFile(InstallType::kWithoutMusic, u"vrn.rsc"), nullptr);
}

}  // namespace
}  // namespace netup::test
