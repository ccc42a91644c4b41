// netup-publish over the platform's files: what it writes serves a real
// update (its patches, applied by the updater's applier, give the new files
// byte for byte; its whole files are the new ones; the manifest states the
// content tree's own sizes and digests, and those of every game file of
// every installation type, new and old); inputs that cannot make an update
// are refused with nothing written; and OUT is always one whole release, the
// new one or the one before, whatever stops a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "game/manifest.h"
#include "game/requests.h"
#include "patch/apply.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "tests/support/faulty_files.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/memory_files.h"
#include "tests/support/resource_builder.h"
#include "tests/support/temp_folder.h"
#include "tools/netup_publish.h"

namespace netup::test {
namespace {

std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The runtime archives made for these tests by make_runtime_archives.py.
std::filesystem::path Archive(const std::string& name) {
  return std::filesystem::path(NETUP_RUNTIME_ARCHIVES) / name;
}
// The demo's programs (demo/CMakeLists.txt), and the ones made here to be
// refused.
std::filesystem::path Program(const std::string& name) { return std::filesystem::path(NETUP_DEMO_PROGRAMS) / name; }
std::filesystem::path TestProgram(const std::string& name) {
  return std::filesystem::path(NETUP_TEST_PROGRAMS) / name;
}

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
    Copy(Program("uninstall-new.exe"), "new/uninstall.exe");
    for (const char* v : {"R", "T"}) {
      Copy(Program(std::string("config-new-") + v + ".exe"), std::string("new/") + v + "/config.exe");
      Copy(Program(std::string("vrnwin-new-") + v + ".exe"), std::string("new/") + v + "/vrnwin.exe");
    }
    std::filesystem::copy_file(Archive("valid.zip"), dir.Native("dx.zip"));
  }
  void Put(const std::string& name, const Bytes& b) { dir.Write(name, b); }
  void Copy(const std::filesystem::path& from, const std::string& name) {
    std::filesystem::copy_file(from, dir.Native(name), std::filesystem::copy_options::overwrite_existing);
  }
  void Remove(const std::string& name) { std::filesystem::remove(dir.Native(name)); }
  int Publish(std::vector<Text> extra = {}, IFileSystem& files = SystemFileSystem()) {
    return PublishTo(dir("out"), extra, files);
  }
  int PublishTo(const Text& dest, std::vector<Text> extra = {}, IFileSystem& files = SystemFileSystem()) {
    std::vector<Text> args{dir("base"), dir("new"), dest};
    args.insert(args.end(), extra.begin(), extra.end());
    out.str("");
    err.str("");
    int code = RunPublish(files, args, out, err);
    errors = err.str();
    for (char& c : errors) if (c == '\\') c = '/';
    return code;
  }
  std::string File(const std::string& name) const {
    return dir.Exists(name) ? S(dir.Read<Bytes>(name)) : std::string("<missing>");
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

// The manifest's lines of requests (`game` false) or of game files.
std::string ManifestLines(const std::string& manifest, bool game) {
  std::istringstream in(manifest);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    const bool isGame = line.rfind("#game ", 0) == 0;
    if (isGame == game && (isGame || line.rfind("#", 0) != 0)) kept += line + "\n";
  }
  return kept;
}

TEST(Publish, ItsPatchesGiveTheNewResourceFilesAndItsManifestStatesTheContent) {
  Release r;
  ASSERT_EQ(r.Publish({u"--runtime=" + r.dir("dx.zip"), u"--full"}), 0) << r.err.str();

  for (const std::string name : {"vrn", "voices"}) {
    SCOPED_TRACE(name);
    ApplyOutcome outcome;
    ASSERT_TRUE(ApplyResourcePatch(SystemFileSystem(), r.dir("base/" + name + ".rsc"),
                                   r.dir("out/content/patches/" + name + ".rsc.patch"), r.dir("applied"), &outcome))
        << DescribeApplyError(outcome.error);
    EXPECT_EQ(r.File("applied"), r.File("new/" + name + ".rsc"));
  }
  EXPECT_EQ(r.File("out/content/music/music.rsc"), r.File("new/music.rsc"));
  for (const char* name : {"uninstall.exe", "R/config.exe", "T/config.exe", "R/vrnwin.exe", "T/vrnwin.exe"}) {
    EXPECT_EQ(r.File(std::string("out/content/programs/") + name), r.File(std::string("new/") + name)) << name;
  }
  EXPECT_EQ(r.File("out/content/directx/dxredist.zip"), r.File("dx.zip"));
  EXPECT_EQ(r.File("out/content/whole/vrn.rsc"), r.File("new/vrn.rsc"));
  EXPECT_EQ(r.File("out/content/whole/voices.rsc"), r.File("new/voices.rsc"));

  // One line per file request, each naming its content file's size and digest.
  struct Line { ServerFile file; int type; const char* content; };
  const Line lines[] = {
      {ServerFile::DirectX, 0, "directx/dxredist.zip"},
      {ServerFile::MusicResources, 0, "music/music.rsc"},
      {ServerFile::GameResources, 0, "patches/vrn.rsc.patch"},
      {ServerFile::VoiceResources, 0, "patches/voices.rsc.patch"},
      {ServerFile::WholeGameResources, 0, "whole/vrn.rsc"},
      {ServerFile::WholeVoiceResources, 0, "whole/voices.rsc"},
      {ServerFile::Uninstaller, 0, "programs/uninstall.exe"},
      {ServerFile::ConfigTool, 3, "programs/T/config.exe"},
      {ServerFile::ConfigTool, 0, "programs/R/config.exe"},
      {ServerFile::GameExecutable, 3, "programs/T/vrnwin.exe"},
      {ServerFile::GameExecutable, 0, "programs/R/vrnwin.exe"},
  };
  std::string expected;
  for (const Line& l : lines) {
    const std::string body = r.File(std::string("out/content/") + l.content);
    expected += Utf8FromText(FileRequest(l.file, static_cast<InstallType>(l.type), kFirstRelease)) + " " + std::to_string(body.size()) + " " +
                Sha256Hex(body) + "\n";
  }
  EXPECT_EQ(ManifestLines(r.File("out/content-manifest.txt"), false), expected);

  // The reference server's allow-list is the one written for this program,
  // with every file it can ask for.
  std::ifstream committed(NETUP_SOURCE_DIR "/server/allow-list.conf", std::ios::binary);
  std::stringstream text;
  text << committed.rdbuf();
  EXPECT_EQ(r.File("out/allow-list.conf"), text.str());
}

// The files that the game folder keeps as they came, and only those of
// more than one block, have their blocks stated: the music (two blocks and
// a short third) and the whole vrn.rsc of --full; not the patches, the
// runtime's archive, nor a file of one block, whose digest is stated
// already.
TEST(Publish, StatesTheBlocksOfTheFilesKeptAsTheyCame) {
  Release r;
  const Bytes music = Packed({Bytes(2 * kBlockBytes, 'm'), B("end")});
  const Bytes vrn = Packed({B("a"), Bytes(kBlockBytes, 'v'), B(""), B("d"), B("")});
  r.Put("new/music.rsc", music);
  r.Put("new/vrn.rsc", vrn);
  ASSERT_EQ(r.Publish({u"--runtime=" + r.dir("dx.zip"), u"--full"}), 0) << r.errors;
  auto line = [](const std::string& request, const Bytes& file) {
    const std::string body = S(file);
    std::string hexes;
    for (size_t at = 0; at < body.size(); at += kBlockBytes) hexes += Sha256Hex(body.substr(at, kBlockBytes));
    return "#blocks " + request + " 1048576 " + hexes;
  };
  std::istringstream in(r.File("out/content-manifest.txt"));
  std::vector<std::string> blocks;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("#blocks ", 0) == 0) blocks.push_back(l);
  }
  EXPECT_EQ(blocks, (std::vector<std::string>{line("vrn/netup.php?f=MARBLE&v=1", music),
                                              line("vrn/netup.php?f=WHOLEPHYSICS&v=1", vrn)}));
}

TEST(Publish, WithoutARuntimeArchiveOrFullTheirFilesAreNotListed) {
  Release r;
  ASSERT_EQ(r.Publish(), 0) << r.err.str();
  const std::string manifest = r.File("out/content-manifest.txt");
  const std::string listed = ManifestLines(manifest, false) + ManifestLines(manifest, true);
  for (const char* code : {"DXUP", "WHOLE"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(listed.find(code), std::string::npos);
    EXPECT_EQ(r.File("out/allow-list.conf").find(code), std::string::npos);
  }
  EXPECT_FALSE(r.dir.Exists("out/content/directx/dxredist.zip"));
  EXPECT_FALSE(r.dir.Exists("out/content/whole"));
}

// For each installation type, every file its update produces: the new
// version's size and digest, the base version's (absent for music.rsc, which
// type 0 lacks; unknown for an executable BASE has no copy of), and the
// request that brings the whole new file (the resource files' only with
// --full). scripts.rsc is never listed.
TEST(Publish, TheManifestStatesEveryGameFileOfEveryTypeNewAndOld) {
  struct File {
    int type;
    const char* name;
    const char* now;    // of the inputs
    const char* old;    // of the inputs, or "absent" or "unknown"
    const char* whole;  // its request's code word
  };
  const File kFiles[] = {
      {0, "music.rsc", "new/music.rsc", "absent", "MARBLE"},
      {0, "vrn.rsc", "new/vrn.rsc", "base/vrn.rsc", "WHOLEPHYSICS"},
      {0, "voices.rsc", "new/voices.rsc", "base/voices.rsc", "WHOLEBLAHNESS"},
      {0, "uninstall.exe", "new/uninstall.exe", "base/uninstall.exe", "BAILED"},
      {0, "config.exe", "new/R/config.exe", "base/R/config.exe", "CHOOSYR"},
      {0, "vrnwin.exe", "new/R/vrnwin.exe", "base/R/vrnwin.exe", "SUNDRIEDR"},
      {1, "vrn.rsc", "new/vrn.rsc", "base/vrn.rsc", "WHOLEPHYSICS"},
      {1, "voices.rsc", "new/voices.rsc", "base/voices.rsc", "WHOLEBLAHNESS"},
      {1, "uninstall.exe", "new/uninstall.exe", "base/uninstall.exe", "BAILED"},
      {1, "config.exe", "new/R/config.exe", "base/R/config.exe", "CHOOSYR"},
      {1, "vrnwin.exe", "new/R/vrnwin.exe", "base/R/vrnwin.exe", "SUNDRIEDR"},
      {2, "uninstall.exe", "new/uninstall.exe", "base/uninstall.exe", "BAILED"},
      {2, "config.exe", "new/R/config.exe", "base/R/config.exe", "CHOOSYR"},
      {2, "vrnwin.exe", "new/R/vrnwin.exe", "base/R/vrnwin.exe", "SUNDRIEDR"},
      {3, "uninstall.exe", "new/uninstall.exe", "base/uninstall.exe", "BAILED"},
      {3, "config.exe", "new/T/config.exe", "unknown", "CHOOSYT"},
      {3, "vrnwin.exe", "new/T/vrnwin.exe", "unknown", "SUNDRIEDT"},
  };
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "--full" : "without --full");
    Release r;
    r.Put("base/uninstall.exe", B("UNINSTALL-1"));
    std::filesystem::create_directories(r.dir.Native("base/R"));
    r.Put("base/R/config.exe", B("CONFIG-1-R"));
    r.Put("base/R/vrnwin.exe", B("GAME-1-R"));
    r.Put("base/scripts.rsc", Packed({B("scripts")}));
    ASSERT_EQ(r.Publish(full ? std::vector<Text>{u"--full"} : std::vector<Text>{}), 0) << r.err.str();

    std::string expected;
    auto stated = [&](const std::string& body) { return std::to_string(body.size()) + " " + Sha256Hex(body); };
    for (const File& f : kFiles) {
      std::string old = f.old;
      if (old != "absent" && old != "unknown") {
        old = stated(r.File(f.old));
        old[old.find(' ')] = ':';
      }
      const bool published = full || std::string(f.whole).rfind("WHOLE", 0) != 0;
      expected += "#game " + std::to_string(f.type) + " " + f.name + " " + stated(r.File(f.now)) + " " + old + " " +
                  (published ? std::string("vrn/netup.php?f=") + f.whole + "&v=1" : "none") + "\n";
    }
    EXPECT_EQ(ManifestLines(r.File("out/content-manifest.txt"), true), expected);
    std::string said = r.out.str();
    for (char& c : said) if (c == '\\') c = '/';
    EXPECT_NE(said.find("base/T/config.exe"), std::string::npos) << "the unknown old versions are named: " << said;
  }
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
      // The base version's executables may be missing, but not be what
      // cannot be read.
      {"a base executable that is a folder",
       [](Release& r) { std::filesystem::create_directories(r.dir.Native("base/R/vrnwin.exe")); }, false,
       "base/R/vrnwin.exe: cannot open"},
#ifndef _WIN32
      {"a base executable that is a FIFO",
       [](Release& r) {
         std::filesystem::create_directories(r.dir.Native("base/T"));
         ASSERT_EQ(::mkfifo(r.dir.Native("base/T/config.exe").c_str(), 0600), 0);
       },
       false, "base/T/config.exe: cannot open"},
#endif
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


// What publishing leaves: OUT and whatever stands beside it under its name.
Snapshot Outputs(const Release& r) {
  return Filtered(TakeSnapshot(r.dir.Native("")), [](const std::string& name) { return name.rfind("out", 0) == 0; });
}
bool IsStaging(const std::string& name) { return name.find(".netup-publish-") != std::string::npos; }
Snapshot WithoutStaging(const Snapshot& s) {
  return Filtered(s, [](const std::string& name) { return !IsStaging(name); });
}
// The folder set aside while the new release takes OUT's place, as if it
// were OUT.
Snapshot AsideAsOut(const Snapshot& s) {
  const std::string aside = "out.netup-publish-previous";
  Snapshot out;
  for (const auto& [name, body] : s) {
    if (name.rfind(aside, 0) == 0) out.emplace("out" + name.substr(aside.size()), body);
  }
  return out;
}

// The inputs one version later, to publish over the release of the first.
void NextVersion(Release& r) {
  r.Put("new/vrn.rsc", Packed({B("a"), B("B, third"), B("3"), B("d"), B("")}));
  r.Put("new/music.rsc", Packed({B("overture 3"), B("tavern")}));
  // Other programs of the same version.
  r.Copy(Program("config-new-R.exe"), "new/uninstall.exe");
  r.Copy(Program("vrnwin-new-T.exe"), "new/R/vrnwin.exe");
}

std::vector<Text> AllOptions(const Release& r) { return {u"--runtime=" + r.dir("dx.zip"), u"--full"}; }

// The second release over the first, as a run that nothing stops makes it.
Snapshot SecondRelease() {
  Release r;
  EXPECT_EQ(r.Publish(AllOptions(r)), 0) << r.err.str();
  NextVersion(r);
  EXPECT_EQ(r.Publish(AllOptions(r)), 0) << r.err.str();
  return Outputs(r);
}

// "#release N ID" of a manifest: "N ID".
std::string ReleaseOf(const std::string& manifest) {
  const size_t at = manifest.find("\n#release ");
  return at == std::string::npos ? "" : manifest.substr(at + 10, manifest.find('\n', at + 1) - at - 10);
}

std::vector<Text> With(std::vector<Text> options, const Text& more) {
  options.push_back(more);
  return options;
}

// A release made over the one before: its requests carry its own number, the
// earlier one is served on as it was, the contact reply names both, and the
// new patches turn the earlier release's files into the new ones as well as
// the base version's. The same inputs again make the same release; a
// release dropped is served no more.
TEST(Publish, AReleaseOverTheOneBeforeGoesOnServingItAndItsPatchesFitBoth) {
  Release r;
  ASSERT_EQ(r.Publish(AllOptions(r)), 0) << r.err.str();
  const Snapshot first = Outputs(r);
  const std::string firstRelease = ReleaseOf(r.File("out/content-manifest.txt"));
  ASSERT_EQ(firstRelease.rfind("1 ", 0), 0u) << firstRelease;
  EXPECT_EQ(r.File("out/content/contact.txt"), "Varnholt update server\nrelease " + firstRelease + "\n");

  // Two of release 1's changes to vrn.rsc undone, one made anew.
  r.Put("new/vrn.rsc", Packed({B("a"), B("B, again"), B(""), B("d"), B("e")}));
  r.Copy(Program("vrnwin-new-T.exe"), "new/R/vrnwin.exe");  // another program of the same version
  ASSERT_EQ(r.Publish(AllOptions(r)), 0) << r.err.str();
  const std::string manifest = r.File("out/content-manifest.txt");
  const std::string secondRelease = ReleaseOf(manifest);
  ASSERT_EQ(secondRelease.rfind("2 ", 0), 0u) << secondRelease;
  EXPECT_EQ(ManifestLines(manifest, false).find("&v=1 "), std::string::npos) << "every request of release 2 is v=2";
  EXPECT_EQ(r.File("out/content/contact.txt"),
            "Varnholt update server\nrelease " + secondRelease + "\nrelease " + firstRelease + "\n");
  for (const auto& [name, body] : first) {
    const std::string content = "out/content/";
    if (name.rfind(content, 0) != 0 || name == "out/content/contact.txt" || body == "<folder>") continue;
    EXPECT_EQ(r.File(content + "earlier/1/" + name.substr(content.size())), body) << name;
  }
  const std::string allow = r.File("out/allow-list.conf");
  EXPECT_NE(allow.find("\"~^f=SUNDRIEDR&v=2$\"  /programs/R/vrnwin.exe;"), std::string::npos) << allow;
  EXPECT_NE(allow.find("\"~^f=SUNDRIEDR&v=1$\"  /earlier/1/programs/R/vrnwin.exe;"), std::string::npos) << allow;
  for (const char* from : {"base/vrn.rsc", "out/content/earlier/1/whole/vrn.rsc"}) {
    SCOPED_TRACE(from);
    ApplyOutcome outcome;
    ASSERT_TRUE(ApplyResourcePatch(SystemFileSystem(), r.dir(from), r.dir("out/content/patches/vrn.rsc.patch"),
                                   r.dir("applied"), &outcome))
        << DescribeApplyError(outcome.error);
    EXPECT_EQ(r.File("applied"), r.File("new/vrn.rsc"));
  }

  const Snapshot second = Outputs(r);
  ASSERT_EQ(r.Publish(AllOptions(r)), 0) << r.err.str();
  EXPECT_EQ(Outputs(r), second) << "the same files make the same release";

  r.Copy(Program("config-new-T.exe"), "new/uninstall.exe");
  ASSERT_EQ(r.Publish(With(AllOptions(r), u"--drop-release=1")), 0) << r.err.str();
  const std::string third = ReleaseOf(r.File("out/content-manifest.txt"));
  ASSERT_EQ(third.rfind("3 ", 0), 0u) << third;
  EXPECT_EQ(r.File("out/content/contact.txt"),
            "Varnholt update server\nrelease " + third + "\nrelease " + secondRelease + "\n");
  EXPECT_FALSE(r.dir.Exists("out/content/earlier/1"));
  EXPECT_EQ(r.File("out/content/earlier/2/programs/R/vrnwin.exe"), r.File("new/R/vrnwin.exe"));
}

TEST(Publish, APreviousReleaseItCannotTakeUpIsRefusedWithNothingWritten) {
  const struct {
    const char* what;
    const char* option;
    const char* says;
  } kCases[] = {
      {"a release that it does not serve", "--drop-release=7", "the release before serves no release 7"},
      {"no release", "--previous=new", "not a release that netup-publish made"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Release r;
    ASSERT_EQ(r.Publish(AllOptions(r)), 0) << r.err.str();
    const Snapshot first = Outputs(r);
    NextVersion(r);
    const std::string option = c.option;
    const Text arg = option.rfind("--previous=", 0) == 0 ? u"--previous=" + r.dir(option.substr(11)) : TextFromUtf8(option);
    EXPECT_EQ(r.Publish(With(AllOptions(r), arg)), 1);
    EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
    EXPECT_EQ(Outputs(r), first);
  }
}

// OUT named as the release before is what is read when none is named.
TEST(Publish, OutNamedAsThePreviousReleaseIsTheDefault) {
  const Snapshot second = SecondRelease();
  Release r;
  ASSERT_EQ(r.Publish(AllOptions(r)), 0) << r.err.str();
  NextVersion(r);
  EXPECT_EQ(r.Publish(With(AllOptions(r), u"--previous=" + r.dir("out"))), 0) << r.errors;
  EXPECT_EQ(Outputs(r), second);
}

TEST(Publish, RepublishingThatFailsMidwayLeavesThePreviousRelease) {
  Release r;
  ASSERT_EQ(r.Publish(AllOptions(r)), 0) << r.err.str();
  const Snapshot previous = Outputs(r);
  NextVersion(r);
  {
    // Held without sharing, as a running program holds it; it is the last
    // file published, so every other one was made before the failure.
    std::unique_ptr<IFile> held = SystemFileSystem().OpenRead(r.dir("new/R/vrnwin.exe"));
    ASSERT_TRUE(held);
    EXPECT_EQ(r.Publish(AllOptions(r)), 1);
  }
  EXPECT_NE(r.errors.find("new/R/vrnwin.exe: cannot open: sharing violation"), std::string::npos) << r.errors;
  EXPECT_EQ(Outputs(r), previous) << "the previous release, whole, and nothing beside it";
}

// The inputs of `r` and what is published from them, in the in-memory file
// port (with folders), under a folder that is not on the disk (MemoryRoot):
// the checks of OUT against the inputs, which look at the disk, find none of
// them there. A run there takes a fraction of the disk's time, which flushes
// each file.
struct MemoryRelease {
  // The programs' versions as the system reads them from the files on the
  // disk that the port's were copied from.
  struct DiskVersions final : IVersionInfo {
    DiskVersions(const Release& r, const Text& root) : r(r), root(root) {}
    std::optional<FixedFileVersion> ReadFileVersion(const Text& path) override {
      if (path.compare(0, root.size() + 1, root + u'\\') != 0) return std::nullopt;
      std::string relative = Utf8FromText(path.substr(root.size() + 1));
      for (char& c : relative) c = c == '\\' ? '/' : c;
      return SystemVersionInfo().ReadFileVersion(r.dir(relative));
    }
    SysError LastError() const override { return SystemVersionInfo().LastError(); }
    const Release& r;
    const Text& root;
  };

  explicit MemoryRelease(const Release& r) : root(MemoryRoot()), versions(r, root) {
    for (const char* name : {"base", "new"}) CopyIntoMemory(r.dir.Native(name), files, (*this)(name));
    const std::string zip = r.File("dx.zip");
    files.files[(*this)("dx.zip")].assign(zip.begin(), zip.end());
  }
  Text operator()(const std::string& relative) const { return MemoryPath(root, relative); }
  int Publish(IFileSystem& port) {
    std::ostringstream out, err;
    const int code = RunPublish(port, versions, {(*this)("base"), (*this)("new"), (*this)("out"),
                                                 u"--runtime=" + (*this)("dx.zip"), u"--full"}, out, err);
    errors = err.str();
    return code;
  }
  int Publish() { return Publish(files); }
  // As Outputs() has it: OUT and whatever stands beside it under its name.
  Snapshot Outputs() const {
    return Filtered(TakeSnapshot(files, root), [](const std::string& name) { return name.rfind("out", 0) == 0; });
  }
  MemoryFileSystem files;
  Text root;
  DiskVersions versions;
  std::string errors;
};

// What a run interrupted at a change left (`left`, with `code` its exit
// code), against the release before it and the complete new one. A run that
// fails at any change leaves the previous release and nothing else. A run
// killed there (`dies`: nothing after that point is done, the staging folder
// is not removed) leaves the previous release or the new one, whole, or,
// where two folders cannot be swapped in one step and the kill came between
// the renames, the previous one set aside.
void ExpectOneWholeRelease(const Snapshot& left, int code, bool dies, const Snapshot& previous,
                           const Snapshot& complete) {
  if (code == 0) {
    // Only the removal of the previous release was cut short.
    EXPECT_EQ(WithoutStaging(left), complete);
  } else if (!dies) {
    EXPECT_EQ(left, previous) << "a failed run leaves the previous release and nothing beside it";
  } else {
    const Snapshot release = WithoutStaging(left);
    const bool aside = !left.count("out") && AsideAsOut(left) == previous;
    EXPECT_TRUE(release == previous || release == complete || aside) << "OUT holds no whole release";
  }
}

// Publishes the second release over the first with the port failing at its
// first change, then its second, and so on, until a run makes fewer changes
// (ExpectOneWholeRelease); after a kill, or a failure that left the new
// release, the next run makes the new release and clears up. In memory: a
// run on the disk flushes each file, and this is a run for each change.
void InterruptAtEveryChange(bool dies) {
  Release r;
  MemoryRelease m(r);
  ASSERT_EQ(m.Publish(), 0) << m.errors;
  NextVersion(r);
  CopyIntoMemory(r.dir.Native("new"), m.files, m("new"));
  const MemoryFileSystem first = m.files;
  ASSERT_EQ(m.Publish(), 0) << m.errors;
  const Snapshot complete = m.Outputs();
  EXPECT_EQ(complete, SecondRelease()) << "the same release as on the disk";
  for (int n = 1;; ++n) {
    SCOPED_TRACE((dies ? "killed at change " : "failing at change ") + std::to_string(n));
    m.files = first;
    const Snapshot previous = m.Outputs();
    FaultyFileSystem files(m.files, n, dies);
    const int code = m.Publish(files);
    if (!files.struck()) {
      EXPECT_EQ(code, 0) << m.errors;
      break;
    }
    ExpectOneWholeRelease(m.Outputs(), code, dies, previous, complete);
    if (code == 0 || dies) {
      EXPECT_EQ(m.Publish(), 0) << m.errors;
      EXPECT_EQ(m.Outputs(), complete) << "the next run makes the new release and clears up";
    }
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(Publish, AFailureAtAnyChangeLeavesThePreviousRelease) { InterruptAtEveryChange(false); }
TEST(Publish, AKillAtAnyChangeLeavesOneWholeRelease) { InterruptAtEveryChange(true); }

#ifndef _WIN32
// The same kills on the disk, where the system swaps the two folders in one
// step (which the in-memory port cannot), and every change is the system's.
TEST(Publish, AKillAtAnyChangeOnTheDiskLeavesOneWholeRelease) {
  namespace fs = std::filesystem;
  const Snapshot complete = SecondRelease();
  Release r;
  ASSERT_EQ(r.Publish(AllOptions(r)), 0) << r.err.str();
  fs::rename(r.dir.Native("out"), r.dir.Native("first"));
  NextVersion(r);
  for (int n = 1;; ++n) {
    SCOPED_TRACE("killed at change " + std::to_string(n));
    for (const char* name : {"out", "out.netup-publish-partial", "out.netup-publish-previous"}) {
      fs::remove_all(r.dir.Native(name));
    }
    fs::copy(r.dir.Native("first"), r.dir.Native("out"), fs::copy_options::recursive);
    const Snapshot previous = Outputs(r);
    FaultyFileSystem files(SystemFileSystem(), n, true);
    const int code = r.Publish(AllOptions(r), files);
    if (!files.struck()) {
      EXPECT_EQ(code, 0) << r.err.str();
      break;
    }
    ExpectOneWholeRelease(Outputs(r), code, true, previous, complete);
    EXPECT_EQ(r.Publish(AllOptions(r)), 0) << r.err.str();
    EXPECT_EQ(Outputs(r), complete) << "the next run makes the new release and clears up";
    if (::testing::Test::HasFailure()) return;
  }
}
#endif

// What a killed run can leave, made by hand: on every platform the next run
// puts it right and makes the new release.
TEST(Publish, TheNextRunRecoversWhatAKilledRunLeft) {
  namespace fs = std::filesystem;
  const Snapshot complete = SecondRelease();
  struct Case {
    const char* what;
    void (*leave)(Release& r);  // from "out", the first release, and "second", the second one
  };
  const Case cases[] = {
      {"cut while the release was made",
       [](Release& r) {
         fs::rename(r.dir.Native("second"), r.dir.Native("out.netup-publish-partial"));
         fs::remove(r.dir.Native("out.netup-publish-partial/content-manifest.txt"));
       }},
      {"cut between the two renames",
       [](Release& r) {
         fs::rename(r.dir.Native("out"), r.dir.Native("out.netup-publish-previous"));
         fs::rename(r.dir.Native("second"), r.dir.Native("out.netup-publish-partial"));
       }},
      {"cut before the previous release was removed",
       [](Release& r) {
         fs::rename(r.dir.Native("out"), r.dir.Native("out.netup-publish-previous"));
         fs::rename(r.dir.Native("second"), r.dir.Native("out"));
       }},
      {"cut after a swap, before the previous release was removed",
       [](Release& r) {
         fs::rename(r.dir.Native("out"), r.dir.Native("out.netup-publish-partial"));
         fs::rename(r.dir.Native("second"), r.dir.Native("out"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Release r;
    ASSERT_EQ(r.Publish(AllOptions(r)), 0) << r.err.str();
    NextVersion(r);
    std::vector<Text> afterOut = AllOptions(r);
    afterOut.push_back(u"--previous=" + r.dir("out"));
    ASSERT_EQ(r.PublishTo(r.dir("second"), afterOut), 0) << r.err.str();
    c.leave(r);
    EXPECT_EQ(r.Publish(AllOptions(r)), 0) << r.err.str();
    EXPECT_EQ(Outputs(r), complete);
  }
}

TEST(Publish, ReplacesOnlyAReleaseOfItsOwn) {
  struct Case {
    const char* what;
    void (*make)(Release& r);
    const char* error;
  };
  const Case cases[] = {
      {"another file in OUT",
       [](Release& r) {
         std::filesystem::create_directories(r.dir.Native("out/content"));
         r.Put("out/notes.txt", B("the publisher's own"));
       },
       "out holds notes.txt, which is no part of a release"},
      {"OUT a file", [](Release& r) { r.Put("out", B("a file")); }, "out: not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Release r;
    c.make(r);
    const Snapshot before = TakeSnapshot(r.dir.Native(""));
    EXPECT_EQ(r.Publish(), 1);
    EXPECT_NE(r.errors.find(c.error), std::string::npos) << r.errors;
    EXPECT_EQ(TakeSnapshot(r.dir.Native("")), before);
  }
}

// OUT is replaced whole: one that is, holds or lies inside an input (or
// whose staging names are one) would take the input with it. Refused before
// anything is written.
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
      {"OUT's staging folder is BASE", "base.x", "OUT's staging folder",
       [](Release& r) { fs::rename(r.dir.Native("base"), r.dir.Native("base.x.netup-publish-partial")); }},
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
    std::vector<Text> args{r.dir(r.dir.Exists("base") ? "base" : "base.x.netup-publish-partial"), r.dir("new"),
                           r.dir(c.out), u"--runtime=" + runtime};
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

// The runtime archive must be a regular file holding a zip archive whose
// central directory lists redist/DXSETUP.exe and nothing that is not
// directly in redist/, which the updater removes one level deep.
TEST(Publish, TakesOnlyARuntimeArchiveTheUpdaterCanUseAndClearUp) {
  struct Case {
    const char* archive;  // of make_runtime_archives.py, or a special file this test makes
    const char* error;    // nullptr: taken
  };
  const Case cases[] = {
      {"valid.zip", nullptr},
      {"valid-comment.zip", nullptr},
      {"valid-zip-command.zip", nullptr},
#ifndef _WIN32
      {"/dev/null", "not a regular file"},
      {"<fifo>", "not a regular file"},
#endif
      {"<empty>", "not a zip archive"},
      {"text.txt", "not a zip archive"},
      {"cut.zip", "not a zip archive"},
      {"no-setup.zip", "it does not hold redist/DXSETUP.exe"},
      {"empty.zip", "it does not hold redist/DXSETUP.exe"},
      {"deeper.zip", "\"redist/sub/x.cab\" lies deeper than redist/"},
      {"outside.zip", "\"readme.txt\" lies outside redist/"},
      {"backslash.zip", "has a backslash"},
      {"zip64.zip", "a ZIP64 archive"},
      {"directory-past-end.zip", "does not fit before its end record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    Release r;
    const std::string name = c.archive;
    Text runtime = r.dir("runtime");
    if (name == "<empty>") {
      r.Put("runtime", Bytes());
#ifndef _WIN32
    } else if (name == "<fifo>") {
      ASSERT_EQ(::mkfifo(r.dir.Native("runtime").c_str(), 0600), 0);
    } else if (name[0] == '/') {
      runtime = TextFromUtf8(name);
#endif
    } else {
      std::filesystem::copy_file(Archive(name), r.dir.Native("runtime"));
    }
    const int code = r.Publish({u"--runtime=" + runtime});
    if (!c.error) {
      EXPECT_EQ(code, 0) << r.errors;
      EXPECT_EQ(r.File("out/content/directx/dxredist.zip"), r.File("runtime"));
      continue;
    }
    EXPECT_EQ(code, 1);
    EXPECT_NE(r.errors.find("the runtime archive"), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find(c.error), std::string::npos) << r.errors;
    EXPECT_FALSE(r.dir.Exists("out")) << "nothing written";
  }
}
// What would make the release fail in players' hands is refused, with
// nothing written and a message that says what to change: the updater tells
// versions by vrnwin.exe's version resource, and reads the base version's
// executables from BASE/R/ and BASE/T/.
TEST(Publish, RefusesProgramsThatTheUpdaterWouldTripOver) {
  struct Case {
    const char* what;
    void (*make)(Release& r);
    const char* error;  // nullptr: taken
  };
  const Case cases[] = {
      {"a new vrnwin.exe of a later version", [](Release& r) { r.Copy(TestProgram("vrnwin-1.2.0.0.exe"), "new/R/vrnwin.exe"); },
       "new/R/vrnwin.exe is version 1.2.0.0, and this updater brings 1.1.0.7"},
      {"a new vrnwin.exe of the base version", [](Release& r) { r.Copy(Program("vrnwin-old.exe"), "new/T/vrnwin.exe"); },
       "new/T/vrnwin.exe is version 1.1.0.6, and this updater brings 1.1.0.7: an installation it updated would then "
       "be taken for one that needs the update"},
      {"a new vrnwin.exe without a version resource",
       [](Release& r) { r.Copy(TestProgram("no-version.exe"), "new/R/vrnwin.exe"); },
       "new/R/vrnwin.exe has no version resource"},
      {"a new program that is none", [](Release& r) { r.Put("new/T/config.exe", B("CONFIG")); },
       "new/T/config.exe is not a Windows program"},
      {"a new program that is a DLL", [](Release& r) { r.Copy(TestProgram("library.dll"), "new/uninstall.exe"); },
       "new/uninstall.exe is a DLL, not a program"},
      {"a base vrnwin.exe of the target version",
       [](Release& r) {
         std::filesystem::create_directories(r.dir.Native("base/R"));
         r.Copy(Program("vrnwin-new-R.exe"), "base/R/vrnwin.exe");
       },
       "base/R/vrnwin.exe is version 1.1.0.7, and this updater brings 1.1.0.7: BASE must hold the version that "
       "players have"},
      {"a flat base", [](Release& r) { r.Copy(Program("vrnwin-old.exe"), "base/vrnwin.exe"); },
       "holds vrnwin.exe at its top, and no R/vrnwin.exe"},
      {"a flat base with R/ only",
       [](Release& r) {
         std::filesystem::create_directories(r.dir.Native("base/R"));
         r.Copy(Program("config-old.exe"), "base/config.exe");
         r.Copy(Program("config-old.exe"), "base/R/config.exe");
       },
       "holds config.exe at its top, and no T/config.exe"},
      {"a flat base with R/ and T/, as the demo's",
       [](Release& r) {
         for (const char* at : {"base/", "base/R/", "base/T/"}) {
           std::filesystem::create_directories(r.dir.Native(at));
           r.Copy(Program("vrnwin-old.exe"), std::string(at) + "vrnwin.exe");
         }
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Release r;
    c.make(r);
    const int code = r.Publish();
    if (!c.error) {
      EXPECT_EQ(code, 0) << r.errors;
      continue;
    }
    EXPECT_EQ(code, 1);
    EXPECT_NE(r.errors.find(c.error), std::string::npos) << r.errors;
    EXPECT_FALSE(r.dir.Exists("out")) << "nothing written";
  }
}

#ifndef _WIN32
// The root that the test setup programs' certificates chain to.
Text TestRoot() { return TextFromUtf8(NETUP_SIGNED_SETUPS "/root.pem"); }

// The runtime's setup program must pass the updater's own check: an
// Authenticode signature that matches it, by the expected signer (common
// name and organisation), under a chain that verifies as far as this machine
// can tell. A root that the trusted certificates lack is said, not refused.
TEST(Publish, TakesOnlyARuntimeSetupThatTheUpdaterWouldRun) {
  struct Case {
    const char* archive;
    bool testRoot;        // --ca-file with the test root
    const char* error;    // nullptr: taken
    const char* warning;  // of a taken one: nullptr, none
  };
  const Case cases[] = {
      {"setup-expected.zip", true, nullptr, nullptr},
      {"valid-stored.zip", true, nullptr, nullptr},
      {"setup-expected.zip", false, nullptr, "this machine's certificates do not hold"},
      {"setup-self.zip", true, nullptr, "--ca-file's certificates do not hold"},
      {"setup-unsigned.zip", true, "redist/DXSETUP.exe carries no Authenticode signature", nullptr},
      {"setup-not-a-program.zip", true, "redist/DXSETUP.exe is not a Windows program", nullptr},
      {"setup-tampered.zip", true, "does not match the file: it was changed after it was signed", nullptr},
      {"setup-other.zip", true, "redist/DXSETUP.exe is signed by /CN=Someone Else/O=Someone Else", nullptr},
      {"setup-lookalike.zip", true, "O=Someone Else, and the updater runs only", nullptr},
      {"setup-broken.zip", true, "does not verify: invalid CA certificate", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + (c.testRoot ? " with the test root" : ""));
    Release r;
    std::filesystem::copy_file(Archive(c.archive), r.dir.Native("dx.zip"),
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<Text> extra{u"--runtime=" + r.dir("dx.zip")};
    if (c.testRoot) extra.push_back(u"--ca-file=" + TestRoot());
    const int code = r.Publish(extra);
    if (!c.error) {
      EXPECT_EQ(code, 0) << r.errors;
      const std::string said = r.out.str();
      EXPECT_NE(said.find("redist/DXSETUP.exe signed by /CN=" NETUP_RUNTIME_SIGNER), std::string::npos) << said;
      if (c.warning) {
        EXPECT_NE(said.find(std::string("warning: ")), std::string::npos) << said;
        EXPECT_NE(said.find(c.warning), std::string::npos) << said;
        EXPECT_NE(said.find("--ca-file=FILE"), std::string::npos) << said;
      } else {
        EXPECT_EQ(said.find("warning"), std::string::npos) << said;
      }
      continue;
    }
    EXPECT_EQ(code, 1);
    EXPECT_NE(r.errors.find(c.error), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("The updater would refuse to run it"), std::string::npos) << r.errors;
    EXPECT_FALSE(r.dir.Exists("out")) << "nothing written";
  }
}
#endif

}  // namespace
}  // namespace netup::test
