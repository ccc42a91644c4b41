// The update over fake ports, as the tests of the file steps and of the
// check and repair of the game files use it: an in-memory game folder of each
// installation type, a scripted update server, and the manifest of what it
// serves.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_http.h"
#include "game/manifest.h"
#include "game/requests.h"
#include "net/held_files.h"
#include "platform/probes.h"
#include "platform/strings.h"
#include "platform/version_info.h"
#include "string_ids.h"
#include "tests/support/forwarding_files.h"
#include "tests/support/memory_files.h"
#include "tests/support/resource_builder.h"
#include "update/notify.h"
#include "update/run.h"

namespace netup::test {

struct Recorder : INotifier {
  std::vector<std::string> statuses;
  std::vector<unsigned> progress;
  std::vector<std::string> errors;
  bool done = false;
  void PostStatus(unsigned id, const char16_t* arg) override {
    statuses.push_back(Utf8FromText(FormatText(BuiltInStrings().Load(id), arg ? arg : u"")));
  }
  void PostProgress(unsigned v) override { progress.push_back(v); }
  void PostEnd(RunEnd end, unsigned id, const char16_t* arg) override {
    if (end == RunEnd::kCompleted || end == RunEnd::kCompletedWithDifferences) done = true;
    else errors.push_back(std::to_string(id) + (arg ? " " + Utf8FromText(arg) : ""));
  }
};

// The game executable's version comes from its contents here.
struct ContentVersions : IVersionInfo {
  // Borrowed and without a default: the Game constructor sets it before the first run.
  MemoryFileSystem* files;
  std::optional<FixedFileVersion> ReadFileVersion(const Text& path) override {
    auto it = files->files.find(path);
    if (it == files->files.end()) return std::nullopt;
    std::string body(it->second.begin(), it->second.end());
    // The old body must match whole, the new one only by its start, because new bodies end in the
    // variant's letter, as in "GAME-NEW-R". Other contents have no version.
    if (body == "GAME-OLD") return FixedFileVersion{0x00010001, 0x00000006};
    if (body.rfind("GAME-NEW", 0) == 0) return FixedFileVersion{0x00010001, 0x00000007};
    return std::nullopt;
  }
  SysError LastError() const override { return {kErrResourceDataNotFound, "version resource"}; }
};

// Before Vista unless told otherwise: no DirectX step.
struct Probes : IProbes {
  // Tests get the DirectX step with vista on and xaudio off; turning xaudio on as well takes it
  // away again.
  bool vista = false, xaudio = false;
  bool IsVistaOrLater() override { return vista; }
  bool IsXAudio2Available() override { return xaudio; }
  SysError LastError() const override { return {}; }
};

// A file port that dies, as a process that is killed does: after the chosen
// number of changes (creates, writes, deletes, moves, replacements) every
// further call fails and nothing changes any more.
class DyingFiles final : public ForwardingFiles {
 public:
  DyingFiles(MemoryFileSystem& inner, int changesBeforeDeath)
      : ForwardingFiles(inner), changesLeft_(changesBeforeDeath) {
    before = [this](const FileCall& c) -> std::optional<uint32_t> {
      if (c.op == FileOp::kReplace && c.to == refuseReplaceOf) return kErrAccessDenied;
      switch (c.op) {
        case FileOp::kCreateWrite: case FileOp::kOpenAppend: case FileOp::kDelete: case FileOp::kMove:
        case FileOp::kReplace: case FileOp::kWrite: case FileOp::kCreatePrivateFolder:
          return Dies() ? std::optional<uint32_t>(kErrGenFailure) : std::nullopt;
        case FileOp::kOpenRead: case FileOp::kOpenOwnRead: case FileOp::kOpenOwnReadShared:
        case FileOp::kGetAttributes: case FileOp::kListFolder:
        case FileOp::kCreateDirectory: case FileOp::kRemoveDirectory:
          return dead_ ? std::optional<uint32_t>(kErrGenFailure) : std::nullopt;
        default:  // an open file's reads, seeks, sizes and flushes; the current folder
          return std::nullopt;
      }
    };
  }
  bool dead() const { return dead_; }
  int changes = 0;
  Text refuseReplaceOf;  // a target that cannot be replaced (in use, read-only)

 private:
  // Counts one change; true when the process is (now) dead.
  bool Dies() {
    if (dead_) return true;
    ++changes;
    // Starting from 2, the calls find 2, 1 and 0, and the third one kills. A negative start fails
    // the first test, so it is never decremented and never gets to 0.
    if (changesLeft_ >= 0 && changesLeft_-- == 0) dead_ = true;
    return dead_;
  }

  int changesLeft_;
  bool dead_ = false;
};

// ---- The game and the server's content -----------------------------------

inline const Bytes kVrnOld = Packed({B("physics-1"), B("physics-2"), B("physics-3")});
// Only the second record differs from the old file, and in length too, so a patch must also cope
// with the record behind it moving.
inline const Bytes kVrnNew = Packed({B("physics-1"), B("PHYSICS-2-NEW"), B("physics-3")});
inline const Bytes kVoicesOld = Packed({B("hello"), B("world")});
inline const Bytes kVoicesNew = Packed({B("HELLO!"), B("world")});
// Records count from 0, so 1 is "physics-2". Applied to kVrnOld this must give kVrnNew byte for
// byte, since tests compare whole files.
inline const Bytes kVrnPatch = Patch({{1, B("PHYSICS-2-NEW")}});
inline const Bytes kVoicesPatch = Patch({{0, B("HELLO!")}});

inline std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }
// Makes the shortest content whose byte values add up to `sum`: 20090685 is 78787 times 255 and
// gives 78787 bytes; 20090686 gives one more byte, of value 1.
inline Bytes Scripts(uint32_t sum) {
  Bytes b(sum / 255, 255);
  if (sum % 255) b.push_back(static_cast<unsigned char>(sum % 255));
  return b;
}

inline std::map<Text, Bytes> Installation(int type) {
  std::map<Text, Bytes> f;
  f[u"G\\vrnwin.exe"] = B("GAME-OLD");
  f[u"G\\config.exe"] = B("CONFIG-OLD");
  f[u"G\\uninstall.exe"] = B("UNINSTALL-OLD");
  f[u"G\\vrn.rsc"] = kVrnOld;
  // Type 0 lacks music.rsc, which its update downloads; type 1 has it already.
  if (type <= 1) f[u"G\\voices.rsc"] = kVoicesOld;
  if (type == 1) f[u"G\\music.rsc"] = B("MUSIC");
  if (type >= 2) {
    f[u"G\\Varnholt Voices"] = B("");  // a plain file counts as the folder
    // This sum, one apart, is all that distinguishes a type 3 folder from a type 2 one.
    f[u"G\\scripts.rsc"] = Scripts(type == 3 ? 20090685 : 20090686);
  }
  return f;
}

inline std::map<Text, Bytes> Updated(int type) {
  // Starting from the old folder keeps the files no step touches, such as scripts.rsc, in the
  // comparison, so an unwanted change to them fails the test.
  std::map<Text, Bytes> f = Installation(type);
  const char* v = type == 3 ? "T" : "R";
  f[u"G\\vrnwin.exe"] = B(std::string("GAME-NEW-") + v);
  f[u"G\\config.exe"] = B(std::string("CONFIG-NEW-") + v);
  f[u"G\\uninstall.exe"] = B("UNINSTALL-NEW");
  if (type <= 1) {
    f[u"G\\vrn.rsc"] = kVrnNew;
    f[u"G\\voices.rsc"] = kVoicesNew;
    f[u"G\\music.rsc"] = B("MUSIC");
  }
  return f;
}

// Replaces each listed reply whole, which also undoes a cut or an erased path from an earlier run.
// Paths a test added itself stay, and so does the request log.
inline void Serve(FakeHttp& http) {
  // Chunks of 7 bytes split most bodies over several reads: the 12 bytes of "CONFIG-NEW-R" come as
  // 7 and 5.
  auto put = [&](const char16_t* path, const std::string& body) { http.replies[path] = FakeReply{200, body, 7}; };
  put(u"vrn/netup.php?a=vrn", "VRN-UPDATE-OK");
  put(u"vrn/netup.php?f=MARBLE&v=1", "MUSIC");
  put(u"vrn/netup.php?f=PHYSICS&v=1", S(kVrnPatch));
  put(u"vrn/netup.php?f=BLAHNESS&v=1", S(kVoicesPatch));
  put(u"vrn/netup.php?f=BAILED&v=1", "UNINSTALL-NEW");
  put(u"vrn/netup.php?f=CHOOSYR&v=1", "CONFIG-NEW-R");
  put(u"vrn/netup.php?f=CHOOSYT&v=1", "CONFIG-NEW-T");
  put(u"vrn/netup.php?f=SUNDRIEDR&v=1", "GAME-NEW-R");
  put(u"vrn/netup.php?f=SUNDRIEDT&v=1", "GAME-NEW-T");
  // The two whole resource files are not in Requests(); StateGameFiles(true) names them as the way
  // to fetch those files complete.
  put(u"vrn/netup.php?f=WHOLEPHYSICS&v=1", S(kVrnNew));
  put(u"vrn/netup.php?f=WHOLEBLAHNESS&v=1", S(kVoicesNew));
}

inline Sha256Digest DigestOf(const Bytes& b) {
  std::unique_ptr<ISha256> h = MakeSha256();
  h->Update(b.data(), b.size());
  Sha256Digest d{};
  EXPECT_TRUE(h->Finish(&d));
  return d;
}

// The manifest of what Serve() serves: every file request's size and SHA-256.
class ServedManifest {
 public:
  ServedManifest() {
    FakeHttp http;
    Serve(http);
    Make(http);
  }
  // The manifest of what `http` serves now (a publisher's mistake, say).
  void Make(const FakeHttp& http) {
    paths_.clear();
    entries_.clear();
    bodies_.clear();
    for (const auto& [path, reply] : http.replies) {
      if (path.find(u"?f=") == Text::npos) continue;  // the contact reply is not a file
      paths_.push_back(path);
      bodies_.push_back(reply.body);
      ManifestEntry e{nullptr, reply.body.size(), {}};
      std::unique_ptr<ISha256> h = MakeSha256();
      h->Update(reply.body.data(), reply.body.size());
      EXPECT_TRUE(h->Finish(&e.sha256));
      entries_.push_back(e);
    }
    for (size_t i = 0; i < entries_.size(); ++i) entries_[i].request = paths_[i].c_str();
    manifest_ = ContentManifest{entries_.data(), entries_.size(), false, gameFiles_.data(), gameFiles_.size()};
  }
  // States every type's game files, as the new version and the base have
  // them, each with the request that brings it whole (`whole`: the resource
  // files' too, as a release made with --full has them).
  void StateGameFiles(bool whole) {
    gameFiles_.clear();
    const char16_t* const kOrder[] = {u"music.rsc", u"vrn.rsc", u"voices.rsc", u"uninstall.exe", u"config.exe", u"vrnwin.exe"};
    for (int type = 0; type < 4; ++type) {
      const std::map<Text, Bytes> before = Installation(type), after = Updated(type);
      const bool t = type == 3;
      for (const char16_t* name : kOrder) {
        const Text path = Text(u"G\\") + name;
        if (type >= 2 && Text(name).find(u".rsc") != Text::npos) continue;
        if (type == 1 && Text(name) == u"music.rsc") continue;
        GameFileEntry g{static_cast<InstallType>(type), name, after.at(path).size(), DigestOf(after.at(path)), OldVersion::Absent, 0, {}, nullptr};
        if (before.count(path)) {
          g.old = OldVersion::Known;
          g.oldSize = before.at(path).size();
          g.oldSha256 = DigestOf(before.at(path));
        }
        const Text n(name);
        if (n == u"music.rsc") g.wholeRequest = u"vrn/netup.php?f=MARBLE&v=1";
        if (n == u"vrn.rsc" && whole) g.wholeRequest = u"vrn/netup.php?f=WHOLEPHYSICS&v=1";
        if (n == u"voices.rsc" && whole) g.wholeRequest = u"vrn/netup.php?f=WHOLEBLAHNESS&v=1";
        if (n == u"uninstall.exe") g.wholeRequest = u"vrn/netup.php?f=BAILED&v=1";
        if (n == u"config.exe") g.wholeRequest = t ? u"vrn/netup.php?f=CHOOSYT&v=1" : u"vrn/netup.php?f=CHOOSYR&v=1";
        if (n == u"vrnwin.exe") g.wholeRequest = t ? u"vrn/netup.php?f=SUNDRIEDT&v=1" : u"vrn/netup.php?f=SUNDRIEDR&v=1";
        gameFiles_.push_back(g);
      }
    }
    manifest_.gameFiles = gameFiles_.data();
    manifest_.gameFileCount = gameFiles_.size();
  }
  // States the blocks of every file of more than one, as netup-publish
  // does, in blocks of `blockBytes`.
  void StateBlocks(uint32_t blockBytes) {
    blocks_.assign(entries_.size(), {});
    for (size_t i = 0; i < entries_.size(); ++i) {
      const std::string& body = bodies_[i];
      if (body.size() <= blockBytes) continue;
      for (size_t at = 0; at < body.size(); at += blockBytes) {
        const std::string block = body.substr(at, blockBytes);
        const Sha256Digest d = DigestOf(Bytes(block.begin(), block.end()));
        blocks_[i].insert(blocks_[i].end(), d.begin(), d.end());
      }
      entries_[i].blockDigests = blocks_[i].data();
      entries_[i].blockBytes = blockBytes;
    }
  }
  // The release it is of, as "#release N ID" states it.
  void SetRelease(uint32_t number, const char* id) {
    manifest_.release = number;
    manifest_.releaseId = id;
  }
  ServedManifest(const ServedManifest&) = delete;
  ServedManifest& operator=(const ServedManifest&) = delete;
  const ContentManifest* get() const { return &manifest_; }
  // Drops a request's entry.
  void Forget(const Text& request) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (paths_[i] == request) entries_[i].request = u"";
    }
  }

 private:
  std::vector<Text> paths_;
  std::vector<std::string> bodies_;
  std::vector<std::vector<uint8_t>> blocks_;
  std::vector<ManifestEntry> entries_;
  std::vector<GameFileEntry> gameFiles_;
  ContentManifest manifest_{};
};

struct Game {
  MemoryFileSystem files;
  ContentVersions versions;
  Probes probes;
  FakeHttp http;
  Recorder notes;
  ServedManifest manifest;
  explicit Game(int type) {
    files.files = Installation(type);
    versions.files = &files;
    Serve(http);
  }
  // One run of the updater, as from a fresh program start.
  void Run(IFileSystem* fs = nullptr, const StepPlan& plan = UpdatePlan()) {
    notes = Recorder();
    Ports p;
    p.notify = &notes;
    p.strings = &BuiltInStrings();
    p.files = fs ? fs : &files;
    p.versions = &versions;
    p.probes = &probes;
    p.http = &http;
    p.commandLine = u"netupdate.exe --loc=G";
    p.server = {u"updates.test", 80};
    p.hashes = &SystemHasher();
    p.manifest = manifest.get();
    for (uint32_t& ms : p.retry.waitMs) ms = 0;  // every attempt, without the waits
    for (uint32_t& ms : p.held.waitMs) ms = 0;
    netup::Run run(p, plan);
    RunUpdate(run);
    lastStepEnd = run.ctx.progress.stepEnd();
    lastTotal = run.ctx.progress.total();
    end = run.ctx.end.reported();
  }
  uint64_t lastStepEnd = 0, lastTotal = 0;
  RunEnd end = RunEnd::kNone;
};

// The contact request comes first, so step k, counted from 1, is at index k. Requests repeated
// after a drop are not included.
inline std::vector<std::string> Requests(int type) {
  const std::string v = type == 3 ? "T" : "R";
  std::vector<std::string> r{"vrn/netup.php?a=vrn"};
  if (type == 0) r.push_back("vrn/netup.php?f=MARBLE&v=1");
  if (type <= 1) {
    r.push_back("vrn/netup.php?f=PHYSICS&v=1");
    r.push_back("vrn/netup.php?f=BLAHNESS&v=1");
  }
  r.push_back("vrn/netup.php?f=BAILED&v=1");
  r.push_back("vrn/netup.php?f=CHOOSY" + v + "&v=1");
  r.push_back("vrn/netup.php?f=SUNDRIED" + v + "&v=1");
  return r;
}

// Patched files are announced as "Updating file", those fetched whole as "Downloading". The
// contact request adds no status, so type 2 has four.
inline std::vector<std::string> Statuses(int type) {
  std::vector<std::string> s{"Identifying installed version of Varnholt"};
  if (type == 0) s.push_back("Downloading music.rsc");
  if (type <= 1) {
    s.push_back("Updating file vrn.rsc");
    s.push_back("Updating file voices.rsc");
  }
  for (const char* f : {"uninstall.exe", "config.exe", "vrnwin.exe"}) s.push_back(std::string("Downloading ") + f);
  return s;
}

}  // namespace netup::test
