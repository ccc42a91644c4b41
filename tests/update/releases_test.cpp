// The updater against a server that holds other releases of the content
// than its own: the contact reply names them, and an updater whose release
// is not among them stops there, before anything in the game folder
// changes; one whose release is there updates as ever. And a folder that an
// earlier release's run left half done is brought to the end by the next.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "game_fixture.h"
#include "string_ids.h"

namespace netup::test {
namespace {

constexpr char kOurs[] = "00000000000000aa";

TEST(Releases, AnUpdaterWhoseReleaseTheServerNoLongerServesStopsBeforeAnyChange) {
  const std::string greeting = "Varnholt update server\n";
  const struct {
    const char* what;
    uint32_t release;   // of the updater's manifest
    const char* id;     // "": a manifest of the time before releases had an identity
    std::string reply;
    std::vector<std::string> errors;  // none: it updates
    RunEnd end;
  } kCases[] = {
      {"a server that names no release", 1, kOurs, greeting, {}, RunEnd::kCompleted},
      {"ours alone", 1, kOurs, greeting + "release 1 " + kOurs + "\n", {}, RunEnd::kCompleted},
      {"ours among later ones", 1, kOurs,
       greeting + "release 3 00000000000000cc\nrelease 2 00000000000000bb\nrelease 1 " + kOurs + "\n", {},
       RunEnd::kCompleted},
      {"lines ending in CR LF", 1, kOurs, "Varnholt\r\nrelease 1 " + std::string(kOurs) + "\r\n", {}, RunEnd::kCompleted},
      {"ours by its number, for a manifest without an identity", 1, "", greeting + "release 1 00000000000000bb\n", {},
       RunEnd::kCompleted},
      {"lines that name no release", 1, kOurs,
       greeting + "release 01 00000000000000bb\nrelease 2 00000000000000BB\nRelease 2 00000000000000bb\n"
                  "release 2 00000000000000bb trailing\nrelease 2\n",
       {}, RunEnd::kCompleted},
      {"a later one only", 1, kOurs, greeting + "release 2 00000000000000bb\n", {std::to_string(IDS_OUT_OF_DATE)},
       RunEnd::kOutOfDate},
      {"our number, but another release's identity", 1, kOurs, greeting + "release 1 00000000000000bb\n",
       {std::to_string(IDS_OUT_OF_DATE)}, RunEnd::kOutOfDate},
      {"earlier ones only: the server is behind", 3, kOurs,
       greeting + "release 2 00000000000000bb\nrelease 1 00000000000000cc\n", {std::to_string(IDS_NO_SERVER)},
       RunEnd::kNoServer},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Game g(0);
    g.http.replies[u"vrn/netup.php?a=vrn"].body = c.reply;
    g.manifest.SetRelease(c.release, c.id);
    g.Run();
    EXPECT_EQ(g.notes.errors, c.errors);
    EXPECT_EQ(g.end, c.end);
    if (c.errors.empty()) {
      EXPECT_EQ(g.files.files, Updated(0));
    } else {
      EXPECT_EQ(g.http.requests, std::vector<std::string>{"vrn/netup.php?a=vrn"}) << "nothing asked after it";
      EXPECT_EQ(g.files.files, Installation(0)) << "the game folder as it was";
    }
  }
}

// ---- A folder that an earlier release left half done -----------------------

// Release 2 changes every file; its patches, as netup-publish makes them,
// also write the entries that release 1's patches wrote, so that they fit
// release 1's files as well as the base version's.
const Bytes kVrnNew2 = Packed({B("PHYSICS-1-R2"), B("physics-2"), B("physics-3")});
const Bytes kVoicesNew2 = Packed({B("HELLO!"), B("WORLD!")});

void ServeRelease2(FakeHttp& http) {
  http.replies.clear();
  auto put = [&](const char16_t* path, const std::string& body) { http.replies[path] = FakeReply{200, body, 7}; };
  put(u"vrn/netup.php?a=vrn", "VRN-UPDATE-OK");
  put(u"vrn/netup.php?f=MARBLE&v=2", "MUSIC-2");
  put(u"vrn/netup.php?f=PHYSICS&v=2", S(Patch({{0, B("PHYSICS-1-R2")}, {1, B("physics-2")}})));
  put(u"vrn/netup.php?f=BLAHNESS&v=2", S(Patch({{0, B("HELLO!")}, {1, B("WORLD!")}})));
  put(u"vrn/netup.php?f=BAILED&v=2", "UNINSTALL-NEW2");
  put(u"vrn/netup.php?f=CHOOSYR&v=2", "CONFIG-NEW2-R");
  put(u"vrn/netup.php?f=CHOOSYT&v=2", "CONFIG-NEW2-T");
  put(u"vrn/netup.php?f=SUNDRIEDR&v=2", "GAME-NEW2-R");
  put(u"vrn/netup.php?f=SUNDRIEDT&v=2", "GAME-NEW2-T");
}

std::map<Text, Bytes> UpdatedByRelease2(int type) {
  std::map<Text, Bytes> f = Installation(type);
  const char* v = type == 3 ? "T" : "R";
  f[u"G\\vrnwin.exe"] = B(std::string("GAME-NEW2-") + v);
  f[u"G\\config.exe"] = B(std::string("CONFIG-NEW2-") + v);
  f[u"G\\uninstall.exe"] = B("UNINSTALL-NEW2");
  if (type <= 1) {
    f[u"G\\vrn.rsc"] = kVrnNew2;
    f[u"G\\voices.rsc"] = kVoicesNew2;
  }
  if (type == 0) f[u"G\\music.rsc"] = B("MUSIC-2");
  return f;
}

// The next run is release 2's.
bool FinishedByRelease2(Game& g, int type) {
  const bool musicFromRelease1 = type == 0 && g.files.files.count(u"G\\music.rsc");
  g.http.down = false;
  ServeRelease2(g.http);
  g.manifest.Make(g.http);
  g.manifest.SetRelease(2, "");
  g.Run();
  std::map<Text, Bytes> expected = UpdatedByRelease2(type);
  // music.rsc makes the folder one of type 1, whose update leaves it.
  if (musicFromRelease1) expected[u"G\\music.rsc"] = B("MUSIC");
  EXPECT_EQ(g.files.files, expected);
  return g.notes.done && g.files.files == expected;
}

// Release 1's run cut short at every change it makes to the disk and in the
// middle of every body, then release 2's updater: the game ends as release
// 2's update makes it, no part of release 1 left behind.
TEST(Releases, AFolderThatAnEarlierReleaseLeftHalfDoneIsBroughtToTheEnd) {
  for (int type = 0; type <= 3; ++type) {
    SCOPED_TRACE("type " + std::to_string(type));
    int totalChanges;
    {
      Game g(type);
      DyingFiles counting(g.files, -1);
      g.Run(&counting);
      ASSERT_TRUE(g.notes.done);
      totalChanges = counting.changes;
    }
    for (int n = 0; n < totalChanges; ++n) {
      Game g(type);
      DyingFiles dying(g.files, n);
      g.Run(&dying);
      EXPECT_TRUE(FinishedByRelease2(g, type)) << "killed at change " << n;
    }
    const std::vector<std::string> requests = Requests(type);
    for (size_t k = 1; k < requests.size(); ++k) {
      Game g(type);
      const Text path = TextFromUtf8(requests[k]);
      g.http.replies[path].cutAfter = g.http.replies[path].body.size() / 2;
      g.Run();
      EXPECT_TRUE(FinishedByRelease2(g, type)) << "cut at " << requests[k] << " mid-body";
    }
  }
}

}  // namespace
}  // namespace netup::test
