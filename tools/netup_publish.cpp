// netup-publish. The inputs are all checked first; the release is then made
// whole in a staging folder beside OUT and swapped in at the end, so that OUT
// is always one complete release: the new one, or the one before.
#include "tools/netup_publish.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "game/manifest.h"
#include "game/requests.h"
#include "patch/diff.h"
#include "patch/resource_file.h"
#include "platform/errors.h"
#include "platform/sha256.h"
#include "platform/tool_paths.h"
#include "tools/publish_checks.h"
#include "tools/runtime_archive.h"
#include "tools/tool_outputs.h"

namespace netup {
namespace {

const char kUsage[] =
    "usage: netup-publish BASE NEW OUT [--runtime=ARCHIVE [--ca-file=FILE]] [--full]\n"
    "                     [--previous=DIR] [--drop-release=N]...\n"
    "\n"
    "Makes the update server's content for a new version of the game, and the\n"
    "content manifest that the updater is built with (NETUP_CONTENT_MANIFEST).\n"
    "\n"
    "  BASE   folder of the base game's files: vrn.rsc, voices.rsc and, if they\n"
    "         are at hand, the base version's executables (without one, the\n"
    "         updater cannot tell that file's old version from a damaged one):\n"
    "           uninstall.exe, R/config.exe, R/vrnwin.exe, T/config.exe,\n"
    "           T/vrnwin.exe\n"
    "  NEW    folder of the new version's files:\n"
    "           vrn.rsc, voices.rsc, music.rsc, uninstall.exe,\n"
    "           R/config.exe, R/vrnwin.exe   (the variant for types 0, 1 and 2)\n"
    "           T/config.exe, T/vrnwin.exe   (the variant for type 3)\n"
    "         each a Windows program; each vrnwin.exe of version " NETUP_TARGET_VERSION ", the\n"
    "         version the updater brings (BASE's must be older)\n"
    "  --runtime=ARCHIVE  the DirectX runtime's archive: a zip whose\n"
    "         redist/DXSETUP.exe is signed by its publisher, with every other\n"
    "         entry directly in redist/ (the updater removes that folder one\n"
    "         level deep); without it the updater cannot install the runtime.\n"
    "         Its setup program must carry an Authenticode signature that matches\n"
    "         it, by \"" NETUP_RUNTIME_SIGNER "\" (common name and organisation: the\n"
    "         build setting NETUP_RUNTIME_SIGNER, which the updater expects)\n"
    "  --ca-file=FILE  trusted root certificates (PEM) for the check of that\n"
    "         signature's chain, in place of the system's\n"
    "  --full also publishes the new vrn.rsc and voices.rsc whole, so that the\n"
    "         updater can repair a resource file that no patch can update\n"
    "         (music.rsc and the executables are always published whole)\n"
    "  --previous=DIR  the release before this one, as netup-publish made it\n"
    "         (by default OUT, when it holds one): the new release is its next\n"
    "         (the same, if NEW and the options give the very same files), and\n"
    "         the server goes on serving it and the releases it served, each\n"
    "         under content/earlier/N/, for the updaters already shipped\n"
    "  --drop-release=N  serve release N no more: its updaters then tell the\n"
    "         player to download the current one, before they change anything\n"
    "  OUT    the release folder, replaced whole once the new release is\n"
    "         complete (made beside it, in OUT.netup-publish-partial); it must\n"
    "         be missing, empty or a release netup-publish made, and must not\n"
    "         hold or lie inside BASE or NEW:\n"
    "           content/               the server's content tree:\n"
    "             music/music.rsc, patches/vrn.rsc.patch, patches/voices.rsc.patch,\n"
    "             programs/uninstall.exe, programs/{R,T}/{config,vrnwin}.exe,\n"
    "             directx/dxredist.zip (with --runtime),\n"
    "             whole/vrn.rsc, whole/voices.rsc (with --full),\n"
    "             contact.txt (the contact reply, naming every release served),\n"
    "             earlier/N/... (each earlier release still served)\n"
    "           allow-list.conf        the reference server's map of requests to\n"
    "                                  files (server/start.sh ... ALLOW_LIST)\n"
    "           content-manifest.txt   each request's size and SHA-256, and for\n"
    "                                  each installation type every file its\n"
    "                                  update produces: the new version's size\n"
    "                                  and SHA-256, the base version's (or its\n"
    "                                  absence), and the request of the whole file\n"
    "\n"
    "The patches turn BASE's resource files into NEW's, and so do they the new\n"
    "files of every release before; each pair must have the same entry count.\n"
    "Each release has a number, which its requests carry (v=N), and an identity\n"
    "that the manifest and the contact reply state. Nothing is written unless\n"
    "every input is there and usable;\n"
    "a failure or an interruption leaves OUT the release it was.\n"
    "Exit code 0 on success, 1 on refused inputs or a failed write, 2 on usage.\n";

enum class Source { Copy, Patch, Runtime, Whole };

struct Published {
  ServerFile file;
  InstallType installType;  // of the variant it is published for
  const char16_t* path;  // in the content tree, "\"-separated
  Source source;         // Whole: a copy, with --full only
  const char16_t* input; // in NEW (Copy, Whole, and Patch with the same name in BASE)
};

// An installation type of each variant of the programs.
constexpr InstallType kR = InstallType::kWithoutMusic, kT = InstallType::kVoicesFolderPatched;

constexpr Published kPublished[] = {
    {ServerFile::DirectX, kR, u"directx\\dxredist.zip", Source::Runtime, nullptr},
    {ServerFile::MusicResources, kR, u"music\\music.rsc", Source::Copy, u"music.rsc"},
    {ServerFile::GameResources, kR, u"patches\\vrn.rsc.patch", Source::Patch, u"vrn.rsc"},
    {ServerFile::VoiceResources, kR, u"patches\\voices.rsc.patch", Source::Patch, u"voices.rsc"},
    {ServerFile::WholeGameResources, kR, u"whole\\vrn.rsc", Source::Whole, u"vrn.rsc"},
    {ServerFile::WholeVoiceResources, kR, u"whole\\voices.rsc", Source::Whole, u"voices.rsc"},
    {ServerFile::Uninstaller, kR, u"programs\\uninstall.exe", Source::Copy, u"uninstall.exe"},
    {ServerFile::ConfigTool, kT, u"programs\\T\\config.exe", Source::Copy, u"T\\config.exe"},
    {ServerFile::ConfigTool, kR, u"programs\\R\\config.exe", Source::Copy, u"R\\config.exe"},
    {ServerFile::GameExecutable, kT, u"programs\\T\\vrnwin.exe", Source::Copy, u"T\\vrnwin.exe"},
    {ServerFile::GameExecutable, kR, u"programs\\R\\vrnwin.exe", Source::Copy, u"R\\vrnwin.exe"},
};

// The files that each installation type's update produces in the game
// folder, in the order of its steps. scripts.rsc is not among them: its sum
// is what tells the variants apart, and no update writes it.
enum class Old {
  Required,  // BASE has it, checked with the other inputs
  Optional,  // the base version's copy if BASE has it; else unknown
  Absent,    // the base installation has no such file
};

struct GameFile {
  const char16_t* name;   // in the game folder
  const char16_t* input;  // in NEW, and in BASE for the old version; "%s": the variant
  InstallTypes types;     // the installation types whose update produces it
  Old old;
  ServerFile whole;       // the request that brings the whole new file, if published
};

constexpr InstallTypes kResourceTypes{InstallType::kWithoutMusic, InstallType::kWithMusic};
constexpr InstallTypes kAllTypes = InstallTypes::Every();

constexpr GameFile kGameFiles[] = {
    {u"music.rsc", u"music.rsc", {InstallType::kWithoutMusic}, Old::Absent, ServerFile::MusicResources},
    {u"vrn.rsc", u"vrn.rsc", kResourceTypes, Old::Required, ServerFile::WholeGameResources},
    {u"voices.rsc", u"voices.rsc", kResourceTypes, Old::Required, ServerFile::WholeVoiceResources},
    {u"uninstall.exe", u"uninstall.exe", kAllTypes, Old::Optional, ServerFile::Uninstaller},
    {u"config.exe", u"%s\\config.exe", kAllTypes, Old::Optional, ServerFile::ConfigTool},
    {u"vrnwin.exe", u"%s\\vrnwin.exe", kAllTypes, Old::Optional, ServerFile::GameExecutable},
};

// The game file's path under NEW or BASE for that type: "T\config.exe".
Text GameInput(const GameFile& g, InstallType installType) { return FormatText(g.input, VariantLetter(installType)); }

constexpr uint32_t kPiece = 64 * 1024;

// Beside OUT: the release being made, and (where two folders cannot be
// swapped in one step) the previous one while the new one takes its place.
constexpr char16_t kStaging[] = u".netup-publish-partial";
constexpr char16_t kPrevious[] = u".netup-publish-previous";

// What OUT may hold for netup-publish to replace it: what it writes there.
const char16_t* const kReleaseNames[] = {u"content", u"allow-list.conf", u"content-manifest.txt"};

std::string U8(const Text& t) { return DisplayPath(t); }
Text Join(const Text& folder, const Text& name) { return folder + u"\\" + name; }

struct FileDigest {
  uint64_t size = 0;
  Sha256Digest sha256{};
};
std::string Stated(const FileDigest& d) { return std::to_string(d.size) + " " + HexDigest(d.sha256); }

// The digests of a file's blocks of kBlockBytes, fed as it is read: the
// hex of its "#blocks" line.
class BlockHexes {
 public:
  bool Add(const char* data, uint32_t size) {
    while (size > 0) {
      if (!block_ && !(block_ = MakePlainSha256())) return false;
      const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(size, kBlockBytes - filled_));
      block_->Update(data, take);
      filled_ += take;
      data += take;
      size -= take;
      if (filled_ == kBlockBytes && !EndBlock()) return false;
    }
    return true;
  }
  bool Finish(std::string* hex) {
    if (filled_ > 0 && !EndBlock()) return false;
    *hex = std::move(hex_);
    return true;
  }

 private:
  bool EndBlock() {
    Sha256Digest d{};
    if (!block_->Finish(&d)) return false;
    hex_ += HexDigest(d);
    block_.reset();
    filled_ = 0;
    return true;
  }
  std::unique_ptr<ISha256> block_;
  uint64_t filled_ = 0;
  std::string hex_;
};

// What the game folder keeps as it came, so that the repair can heal it by
// blocks: the whole resource files and the copies (music, the programs);
// not the patches, which are applied, nor the runtime's archive.
bool KeptAsItCame(Source source) { return source == Source::Copy || source == Source::Whole; }

// The name as a reader expects it: "R/config.exe".
std::string Shown(const char16_t* path) {
  std::string s = Utf8FromText(path);
  for (char& c : s) if (c == '\\') c = '/';
  return s;
}

// ---- Releases ---------------------------------------------------------------
// Every release of the content has a number, which its requests carry as
// their "v", and an identity: the digest of its requests' lines, sizes and
// digests, which the manifest of its updater states. The contact reply names
// both for every release the server holds, so that an updater built for one
// that the server no longer holds stops before it changes anything. A new
// release keeps serving the ones before it, each under content/earlier/N/,
// for the updaters already in players' hands.

constexpr char16_t kEarlier[] = u"earlier";
constexpr char16_t kContactReply[] = u"contact.txt";
constexpr char kContactGreeting[] = "Varnholt update server\n";
constexpr uint64_t kManifestLimit = 1 << 20;

// One file of a release: its row of kPublished and what it is.
struct ReleaseFile {
  size_t row;
  FileDigest digest;
  std::string blocks;  // the hex of its block digests, for the files kept as they came
};

struct ReleaseContent {
  uint32_t number = 0;
  std::string id;  // ReleaseIdOf
  Text folder;  // under content/, "\"-separated: empty for the newest, "earlier\N" for the others
  std::vector<ReleaseFile> files;
};

std::string RequestLine(const ReleaseContent& r, const ReleaseFile& f) {
  const Published& p = kPublished[f.row];
  return Utf8FromText(FileRequest(p.file, p.installType, r.number)) + " " + Stated(f.digest) + "\n";
}

// The first 16 hex digits of the SHA-256 of its request lines, sorted: the
// same files make the same identity, in whatever order they were listed.
bool ReleaseIdOf(const ReleaseContent& r, std::string* id) {
  std::vector<std::string> lines;
  for (const ReleaseFile& f : r.files) lines.push_back(RequestLine(r, f));
  std::sort(lines.begin(), lines.end());
  std::unique_ptr<ISha256> hash = MakeSha256();
  Sha256Digest digest{};
  if (!hash) return false;
  for (const std::string& line : lines) hash->Update(line.data(), line.size());
  if (!hash->Finish(&digest)) return false;
  *id = HexDigest(digest).substr(0, 16);
  return true;
}

// "music\music.rsc" of the release in `folder`: "earlier\2\music\music.rsc".
Text InRelease(const Text& folder, const char16_t* path) { return folder.empty() ? Text(path) : folder + u"\\" + path; }

// Where an earlier release that the content still serves lies in it:
// "earlier\2".
Text EarlierFolder(uint32_t n) { return Text(kEarlier) + u"\\" + TextFromUtf8(std::to_string(n)); }

// What the release before this one left: its newest release, the earlier
// ones it still served, and the entries its patches wrote.
struct PreviousRelease {
  Text dir;
  uint32_t newest = 0;
  std::string newestId;                  // as its manifest states it; empty in one made before releases had one
  std::map<std::string, std::string> newestLines;  // its manifest's requests without their "v": "SIZE SHA256"
  std::vector<uint32_t> earlier;         // content/earlier/N, in ascending order
  std::map<Text, std::set<int32_t>> patched;  // patch file -> every entry a patch of any release wrote
};

// The entries that the previous releases' patches of `patch` wrote.
const std::set<int32_t>& EarlierEntries(const PreviousRelease* prev, const char16_t* patch) {
  static const std::set<int32_t> kNone;
  if (!prev) return kNone;
  const auto it = prev->patched.find(patch);
  return it == prev->patched.end() ? kNone : it->second;
}

// "vrn/netup.php?f=MARBLE&v=2" -> "vrn/netup.php?f=MARBLE"
std::string WithoutVersion(const std::string& request) { return request.substr(0, request.rfind("&v=")); }

bool ParseReleaseNumber(const Text& name, uint32_t* number) {
  if (name.empty() || name.size() > 9 || name[0] == u'0') return false;
  uint32_t n = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + static_cast<uint32_t>(c - u'0');
  }
  *number = n;
  return true;
}

class Publisher {
 public:
  Publisher(IFileSystem& files, std::ostream& err) : files_(files), err_(err) {}

  bool Report(const std::string& message) {
    err_ << "netup-publish: " << message << "\n";
    return false;
  }
  bool ReportSysError(const std::string& message, uint32_t code) {
    return Report(code ? message + ": " + DescribeSysError(code) : message);
  }

  bool IsFile(const Text& path) {
    std::optional<uint32_t> a = files_.GetAttributes(path);
    return a && !(*a & kAttrDirectory);
  }

  // The entry count of a resource file; false (and said why) if it is none.
  bool EntryCount(const Text& path, int32_t* count) {
    OpenedResource r;
    std::string why;
    if (!OpenResourceFile(files_, path, &r, &why)) return Report(U8(path) + ": " + why);
    *count = r.count;
    return true;
  }

  // OUT is replaced whole: only a folder that holds no more than a release
  // (or nothing) may be, never one that holds the publisher's other files.
  bool MayReplace(const Text& out) {
    if (!files_.GetAttributes(out)) return true;
    if (!IsFolder(files_, out)) return Report(U8(out) + ": not a folder");
    std::vector<Text> names;
    if (!files_.ListFolder(out, &names)) return ReportSysError(U8(out) + ": cannot list", files_.LastError().code);
    for (const Text& name : names) {
      if (std::find(std::begin(kReleaseNames), std::end(kReleaseNames), name) != std::end(kReleaseNames)) continue;
      return Report(U8(out) + " holds " + U8(name) + ", which is no part of a release: OUT is replaced whole, so it "
                  "must be missing, empty or a release that netup-publish made");
    }
    return true;
  }

  // The patch maker writes but does not flush: its bytes reach the disk
  // here, before the release that lists them goes into place.
  bool Sync(const Text& path) {
    std::unique_ptr<IFile> f = files_.OpenAppend(path);
    if (!f || !f->Flush()) return ReportSysError(U8(path) + ": cannot write", f ? f->LastError().code : files_.LastError().code);
    return true;
  }

  bool MakeFolders(const Text& out, bool full) {
    for (const char16_t* sub : {u"", u"\\content", u"\\content\\music", u"\\content\\patches",
                                u"\\content\\programs", u"\\content\\programs\\R", u"\\content\\programs\\T",
                                u"\\content\\directx", u"\\content\\whole"}) {
      if (!full && sub == std::u16string_view(u"\\content\\whole")) continue;
      const Text dir = out + sub;
      std::optional<uint32_t> a = files_.GetAttributes(dir);
      if (a && (*a & kAttrDirectory)) continue;
      if (!files_.CreateDirectory(dir)) return ReportSysError(U8(dir) + ": cannot create", files_.LastError().code);
    }
    return true;
  }

  // Copies `from` to `to` (when `to` is not empty) and hashes it on the way;
  // with `blocks`, each block of kBlockBytes too, as the hex of a "#blocks"
  // line.
  bool CopyAndHash(const Text& from, const Text& to, uint64_t* size, Sha256Digest* digest,
                   std::string* blocks = nullptr) {
    std::unique_ptr<IFile> in = files_.OpenRead(from);
    if (!in) return ReportSysError(U8(from) + ": cannot open", files_.LastError().code);
    std::unique_ptr<IFile> out;
    if (!to.empty()) {
      out = files_.CreateWrite(to);
      if (!out) return ReportSysError(U8(to) + ": cannot create", files_.LastError().code);
    }
    std::unique_ptr<ISha256> hash = MakeSha256();
    if (!hash) return Report("no SHA-256 provider");
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    BlockHexes blockHexes;
    *size = 0;
    for (;;) {
      uint32_t got = 0;
      if (!in->Read(buffer.get(), kPiece, &got)) return ReportSysError(U8(from) + ": cannot read", in->LastError().code);
      if (got == 0) break;
      hash->Update(buffer.get(), got);
      if (blocks && !blockHexes.Add(buffer.get(), got)) return Report("cannot make the SHA-256 digest of " + U8(from));
      *size += got;
      if (out && !WriteExactly(*out, buffer.get(), got)) {
        return ReportSysError(U8(to) + ": cannot write", out->LastError().code);
      }
    }
    if (out && !out->Flush()) return ReportSysError(U8(to) + ": cannot write", out->LastError().code);
    if (!hash->Finish(digest)) return Report("cannot make the SHA-256 digest of " + U8(from));
    if (blocks && !blockHexes.Finish(blocks)) return Report("cannot make the SHA-256 digest of " + U8(from));
    return true;
  }

  // The size and digest of an input, hashed once however often it is asked.
  bool Digest(const Text& path, FileDigest* d) {
    auto known = digests_.find(path);
    if (known == digests_.end()) {
      FileDigest made;
      if (!CopyAndHash(path, Text(), &made.size, &made.sha256)) return false;
      known = digests_.emplace(path, made).first;
    }
    *d = known->second;
    return true;
  }

  // "#game" lines: for each installation type, every file its update
  // produces, as NEW has it and as BASE had it, and the request of its
  // whole copy where one was published.
  bool GameFileLines(const Text& base, const Text& next, const std::set<Text>& published, uint32_t release,
                     std::string* lines) {
    for (InstallType type : kInstallTypes) {
      for (const GameFile& g : kGameFiles) {
        if (!g.types.Has(type)) continue;
        const Text input = GameInput(g, type);
        FileDigest now, before;
        if (!Digest(Join(next, input), &now)) return false;
        std::string old = "absent";
        if (g.old != Old::Absent) {
          old = "unknown";
          if (g.old == Old::Required || files_.GetAttributes(Join(base, input))) {
            if (!Digest(Join(base, input), &before)) return false;
            old = std::to_string(before.size) + ":" + HexDigest(before.sha256);
          }
        }
        const Text whole = FileRequest(g.whole, type, release);
        *lines += "#game " + std::to_string(static_cast<int32_t>(type)) + " " + Utf8FromText(g.name) + " " + Stated(now) + " " + old +
                  " " + (published.count(whole) ? Utf8FromText(whole) : std::string("none")) + "\n";
      }
    }
    return true;
  }

  bool WriteText(const Text& path, const std::string& text) {
    std::unique_ptr<IFile> f = files_.CreateWrite(path);
    if (!f || !WriteExactly(*f, text.data(), static_cast<uint32_t>(text.size())) || !f->Flush()) {
      return ReportSysError(U8(path) + ": cannot write", f ? f->LastError().code : files_.LastError().code);
    }
    return true;
  }

  // The whole release in `dest`: the content tree (the new release's files,
  // and those of the earlier releases it goes on serving), the allow-list,
  // the contact reply and the manifest, each file flushed.
  bool MakeRelease(const Text& base, const Text& next, const Text& runtime, bool full, const Text& dest,
                   const PreviousRelease* prev, const std::set<uint32_t>& drops, std::ostream& out) {
    if (!MakeFolders(dest, full)) return false;
    const Text content = Join(dest, u"content");
    ReleaseContent made;
    for (size_t row = 0; row < std::size(kPublished); ++row) {
      const Published& f = kPublished[row];
      if (f.source == Source::Runtime && runtime.empty()) continue;
      if (f.source == Source::Whole && !full) continue;
      const Text target = Join(content, f.path);
      ReleaseFile file{row, {}, {}};
      if (f.source == Source::Patch) {
        DiffSummary summary;
        std::string why;
        if (!DiffResourceFiles(files_, Join(base, f.input), Join(next, f.input), target, &summary, &why,
                               EarlierEntries(prev, f.path))) {
          return Report(why);
        }
        out << Shown(f.input) << ": " << summary.changedCount - summary.alsoCount << " of " << summary.entryCount
            << " entries change";
        if (summary.alsoCount) out << ", and the patch writes " << summary.alsoCount << " more that an earlier release changed";
        out << "\n";
        if (!Sync(target) || !CopyAndHash(target, Text(), &file.digest.size, &file.digest.sha256)) return false;
      } else {
        const Text from = f.source == Source::Runtime ? runtime : Join(next, f.input);
        if (!CopyAndHash(from, target, &file.digest.size, &file.digest.sha256,
                         KeptAsItCame(f.source) ? &file.blocks : nullptr)) {
          return false;
        }
        digests_[from] = file.digest;
      }
      made.files.push_back(file);
    }
    std::vector<ReleaseContent> carried;
    if (!CarryEarlier(prev, drops, content, &made, &carried, out)) return false;

    std::string manifest =
        "# Content manifest for the updater build (NETUP_CONTENT_MANIFEST), written by\n"
        "# netup-publish: the release (#release NUMBER ID), then one line per file\n"
        "# request: REQUEST SIZE SHA256.\n"
        "# Then, for each installation type, one line per file its update produces,\n"
        "# \"#game TYPE NAME SIZE SHA256 OLD WHOLE\" (OLD: the base version's\n"
        "# SIZE:SHA256, absent or unknown; WHOLE: the request of the whole new file,\n"
        "# or none). Then \"#blocks REQUEST BLOCKSIZE SHA256...\": the SHA-256 of\n"
        "# each block of the files kept as they came, for the repair. A reader of\n"
        "# requests alone takes these for comments.\n";
    manifest += "#release " + std::to_string(made.number) + " " + made.id + "\n";
    std::set<Text> published;
    for (const ReleaseFile& f : made.files) {
      manifest += RequestLine(made, f);
      published.insert(FileRequest(kPublished[f.row].file, kPublished[f.row].installType, made.number));
    }
    if (!GameFileLines(base, next, published, made.number, &manifest)) return false;
    for (const ReleaseFile& f : made.files) {
      // A file of one block has its digest stated already.
      if (f.blocks.size() <= 2 * sizeof(Sha256Digest)) continue;
      manifest += "#blocks " + Utf8FromText(FileRequest(kPublished[f.row].file, kPublished[f.row].installType, made.number)) +
                  " " + std::to_string(kBlockBytes) + " " + f.blocks + "\n";
    }
    std::vector<const ReleaseContent*> served{&made};
    for (const ReleaseContent& r : carried) served.push_back(&r);
    return WriteServed(dest, served) && WriteText(Join(dest, u"content-manifest.txt"), manifest);
  }

  // ---- Releases -------------------------------------------------------------

  // The new release's number and identity, and the earlier releases that it
  // goes on serving, copied under content/earlier/: the previous one's newest,
  // unless the new one is the very same files, and the earlier ones that it
  // served, but for those dropped.
  bool CarryEarlier(const PreviousRelease* prev, const std::set<uint32_t>& drops, const Text& content,
                    ReleaseContent* made, std::vector<ReleaseContent>* carried, std::ostream& out) {
    made->number = kFirstRelease;
    std::vector<std::pair<uint32_t, Text>> sources;  // each release to carry, and its folder in the previous content
    if (prev) {
      // The same requests with the same sizes and digests, whatever their "v".
      std::map<std::string, std::string> lines;
      for (const ReleaseFile& f : made->files) {
        const Published& p = kPublished[f.row];
        lines[WithoutVersion(Utf8FromText(FileRequest(p.file, p.installType, kFirstRelease)))] = Stated(f.digest);
      }
      const bool same = lines == prev->newestLines;
      made->number = same ? prev->newest : prev->newest + 1;
      if (same) {
        out << "the same files as release " << prev->newest << " of " << U8(prev->dir) << ": this is that release again\n";
        if (drops.count(made->number)) return Report("--drop-release=" + std::to_string(made->number) + ": that is the release made now");
      } else {
        sources.push_back({prev->newest, Text()});
      }
      for (auto n = prev->earlier.rbegin(); n != prev->earlier.rend(); ++n) {
        sources.push_back({*n, EarlierFolder(*n)});
      }
    }
    if (!ReleaseIdOf(*made, &made->id)) return Report("no SHA-256 provider");
    for (const auto& [number, from] : sources) {
      if (drops.count(number)) {
        out << "release " << number << " is served no more\n";
        continue;
      }
      ReleaseContent r;
      r.number = number;
      if (!CarryRelease(*prev, from, content, &r) || !ReleaseIdOf(r, &r.id)) return false;
      if (from.empty() && !prev->newestId.empty() && r.id != prev->newestId) {
        out << "warning: the content of release " << number << " in " << U8(prev->dir)
            << " is not what its manifest states; its updaters will find that the server does not serve their release\n";
      }
      carried->push_back(std::move(r));
    }
    return true;
  }

  bool ReadText(const Text& path, uint64_t limit, std::string* text) {
    std::unique_ptr<IFile> f = files_.OpenRead(path);
    if (!f) return ReportSysError(U8(path) + ": cannot open", files_.LastError().code);
    char piece[4096];
    for (;;) {
      uint32_t got = 0;
      if (!f->Read(piece, sizeof piece, &got)) return ReportSysError(U8(path) + ": cannot read", f->LastError().code);
      if (got == 0) return true;
      text->append(piece, got);
      if (text->size() > limit) return Report(U8(path) + ": too large for a content manifest");
    }
  }

  // The release in `dir`, as netup-publish made it: its manifest names its
  // newest release (release 1 in one made before releases had a number), and
  // content/earlier/ holds the others it served.
  bool ReadPrevious(const Text& dir, PreviousRelease* prev) {
    prev->dir = dir;
    std::string manifest;
    if (!IsFile(Join(dir, u"content-manifest.txt")) || !IsFolder(files_, Join(dir, u"content"))) {
      return Report(U8(dir) + ": not a release that netup-publish made (no content-manifest.txt and content/)");
    }
    if (!ReadText(Join(dir, u"content-manifest.txt"), kManifestLimit, &manifest)) return false;
    prev->newest = kFirstRelease;
    std::istringstream lines(manifest);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("#release ", 0) == 0) {
        std::istringstream fields(line.substr(9));
        std::string number;
        fields >> number >> prev->newestId;
        if (!ParseReleaseNumber(TextFromUtf8(number), &prev->newest)) {
          return Report(U8(dir) + ": its manifest names no release it could be: " + line);
        }
      } else if (!line.empty() && line[0] != '#') {
        const size_t space = line.find(' ');
        if (space != std::string::npos) prev->newestLines[WithoutVersion(line.substr(0, space))] = line.substr(space + 1);
      }
    }
    const Text earlier = Join(Join(dir, u"content"), kEarlier);
    if (files_.GetAttributes(earlier)) {
      std::vector<Text> names;
      if (!files_.ListFolder(earlier, &names)) return ReportSysError(U8(earlier) + ": cannot list", files_.LastError().code);
      for (const Text& name : names) {
        uint32_t n = 0;
        if (!ParseReleaseNumber(name, &n) || n >= prev->newest || !IsFolder(files_, Join(earlier, name))) {
          return Report(U8(Join(earlier, name)) + ": not the folder of an earlier release");
        }
        prev->earlier.push_back(n);
      }
      std::sort(prev->earlier.begin(), prev->earlier.end());
    }
    // Every entry that a patch of any of them wrote: the new patch writes
    // them too, so that it fits the files of each of those releases as well.
    std::vector<Text> folders{Text()};
    for (uint32_t n : prev->earlier) folders.push_back(EarlierFolder(n));
    for (const Text& folder : folders) {
      for (const Published& f : kPublished) {
        if (f.source != Source::Patch) continue;
        const Text patch = Join(Join(dir, u"content"), InRelease(folder, f.path));
        if (!IsFile(patch)) continue;
        std::string why;
        if (!PatchEntries(files_, patch, &prev->patched[f.path], &why)) return Report(why);
      }
    }
    return true;
  }

  // Copies a release of the previous one's content into the new content,
  // under content/earlier/N/, hashing each file on the way.
  bool CarryRelease(const PreviousRelease& prev, const Text& from, const Text& content, ReleaseContent* r) {
    r->folder = EarlierFolder(r->number);
    for (size_t row = 0; row < std::size(kPublished); ++row) {
      const Text source = Join(Join(prev.dir, u"content"), InRelease(from, kPublished[row].path));
      if (!IsFile(source)) continue;
      const Text target = Join(content, InRelease(r->folder, kPublished[row].path));
      if (!MakeParents(content, InRelease(r->folder, kPublished[row].path))) return false;
      ReleaseFile f{row, {}, {}};
      if (!CopyAndHash(source, target, &f.digest.size, &f.digest.sha256)) return false;
      r->files.push_back(f);
    }
    if (r->files.empty()) return Report(U8(Join(prev.dir, u"content")) + ": release " + std::to_string(r->number) + " has no files");
    return true;
  }

  // Every folder above `relative` (a path under `root`), made where missing.
  bool MakeParents(const Text& root, const Text& relative) {
    for (size_t at = relative.find(u'\\'); at != Text::npos; at = relative.find(u'\\', at + 1)) {
      const Text dir = Join(root, relative.substr(0, at));
      if (IsFolder(files_, dir)) continue;
      if (!files_.CreateDirectory(dir)) return ReportSysError(U8(dir) + ": cannot create", files_.LastError().code);
    }
    return true;
  }

  // "release 2 (0123456789abcdef), release 1 (...): the first for ..."
  std::string ServedSummary() const { return served_; }

  // The allow-list of every release served and the contact reply that names
  // them, the newest first.
  bool WriteServed(const Text& dest, const std::vector<const ReleaseContent*>& served) {
    served_.clear();
    for (const ReleaseContent* r : served) {
      served_ += (served_.empty() ? "release " : ", release ") + std::to_string(r->number) + " (" + r->id + ")";
    }
    if (served.size() > 1) served_ += ": the first for the new updater, the others for those shipped before";
    std::string allow =
        "# The reference server's allow-list, written by netup-publish: query string ->\n"
        "# file of the content tree. The match is on the whole query, byte for byte\n"
        "# (anchored, case-sensitive regexes: a plain string in a map would match in\n"
        "# any case).\n"
        "map $args $netup_file {\n"
        "  default \"\";\n";
    std::string contact = kContactGreeting;
    for (const ReleaseContent* release : served) {
      const ReleaseContent& r = *release;
      for (const ReleaseFile& f : r.files) {
        const Text request = FileRequest(kPublished[f.row].file, kPublished[f.row].installType, r.number);
        std::string line = "  \"~^" + Utf8FromText(request.substr(request.find(u'?') + 1)) + "$\"";
        line.resize(std::max<size_t>(line.size() + 1, 24), ' ');
        allow += line + "/" + Shown(InRelease(r.folder, kPublished[f.row].path).c_str()) + ";\n";
      }
      contact += ReleaseLine(NamedRelease{r.number, r.id});
    }
    allow += "}\n";
    return WriteText(Join(dest, u"allow-list.conf"), allow) &&
           WriteText(Join(Join(dest, u"content"), kContactReply), contact);
  }

  IFileSystem& files_;
  std::ostream& err_;
  std::map<Text, FileDigest> digests_;
  std::string served_;
};

// Whether nothing would make the release fail in players' hands: every
// check of it, false with the first that fails in `why`.
bool FitForPlayers(IFileSystem& files, IVersionInfo& versions, const Text& base, const Text& next,
                       const Text& runtime, const Text& caFile, std::ostream& out, std::string* why) {
  if (!CheckNewExecutables(files, versions, next, why) || !CheckBaseExecutables(files, versions, base, why)) {
    return false;
  }
  if (!runtime.empty() && !CheckRuntimeSigner(files, runtime, caFile, out, why)) {
    *why = "the runtime archive " + U8(runtime) + ": " + *why;
    return false;
  }
  return true;
}

// What the command line asks for.
struct PublishOptions {
  Text base, next, dest;
  Text runtime, caFile, previous;
  std::set<uint32_t> drops;
  bool full = false;
};

// The options of `a`, an argument that begins with "--"; false, with the
// reason on `err`, for one that is not ours or wants its value.
bool TakeOption(const Text& a, PublishOptions* o, std::ostream& err) {
  const struct {
    const char16_t* name;
    Text* value;
    const char* wants;
  } kValued[] = {{u"--runtime=", &o->runtime, "--runtime= needs the archive's path"},
                 {u"--ca-file=", &o->caFile, "--ca-file= needs the file's path"},
                 {u"--previous=", &o->previous, "--previous= needs the folder of the release before"}};
  if (a == u"--full") {
    o->full = true;
    return true;
  }
  for (const auto& v : kValued) {
    const TextView name = v.name;
    if (a.rfind(name, 0) != 0) continue;
    *v.value = a.substr(name.size());
    if (v.value->empty()) err << "netup-publish: " << v.wants << "\n";
    return !v.value->empty();
  }
  if (a.rfind(u"--drop-release=", 0) == 0) {
    uint32_t n = 0;
    if (!ParseReleaseNumber(a.substr(15), &n)) {
      err << "netup-publish: --drop-release= needs a release's number\n";
      return false;
    }
    o->drops.insert(n);
    return true;
  }
  err << "netup-publish: unknown option " << Utf8FromText(a) << "\n" << kUsage;
  return false;
}

// The command line; nullopt to go on, else the exit code (0 after --help).
std::optional<int> ParseArguments(const std::vector<Text>& args, PublishOptions* o, std::ostream& out,
                                  std::ostream& err) {
  std::vector<Text> positional;
  for (const Text& a : args) {
    if (a == u"--help" || a == u"-h") {
      out << kUsage;
      return 0;
    }
    if (a.rfind(u"--", 0) != 0) positional.push_back(a);
    else if (!TakeOption(a, o, err)) return 2;
  }
  if (positional.size() != 3) {
    err << kUsage;
    return 2;
  }
  o->base = positional[0];
  o->next = positional[1];
  o->dest = positional[2];
  if (!o->caFile.empty() && o->runtime.empty()) {
    err << "netup-publish: --ca-file is for the runtime archive's signature: it needs --runtime\n";
    return 2;
  }
  return std::nullopt;
}

// Every input, first, so that a refusal leaves nothing half written: each
// named in `inputs` for the check of the outputs against them, and those of
// the base version's optional executables that are not there in `unknown`.
bool GatherInputs(IFileSystem& files, Publisher& p, const PublishOptions& o, std::vector<ToolPath>* inputs,
                  std::string* unknown) {
  *inputs = {{"BASE", o.base}, {"NEW", o.next}};
  std::string missing;
  auto need = [&](const char* what, const Text& path) {
    if (!p.IsFile(path)) missing += " " + U8(path);
    inputs->push_back({what, path});
  };
  for (const char16_t* name : {u"vrn.rsc", u"voices.rsc"}) need("BASE's", Join(o.base, name));
  for (const Published& f : kPublished) {
    if (f.input && f.source != Source::Whole) need("NEW's", Join(o.next, f.input));
  }
  // The base version's executables are optional, but one that is there must
  // be a file that can be read: a folder or a FIFO by that name is a mistake,
  // not a version the updater should be told is unknown.
  std::set<Text> optional;
  for (const GameFile& g : kGameFiles) {
    if (g.old != Old::Optional) continue;
    for (InstallType type : {kR, kT}) optional.insert(Join(o.base, GameInput(g, type)));
  }
  for (const Text& old : optional) {
    if (!files.GetAttributes(old)) {
      *unknown += " " + U8(old);
      continue;
    }
    if (!files.OpenRead(old)) return p.ReportSysError(U8(old) + ": cannot open", files.LastError().code);
    inputs->push_back({"BASE's", old});
  }
  if (!o.runtime.empty()) need("the runtime archive", o.runtime);
  if (!o.caFile.empty()) need("the CA file", o.caFile);
  if (!missing.empty()) return p.Report("missing input files:" + missing);
  return true;
}

// What the inputs must be for a release: what players' updaters will take,
// and resource files whose versions a patch can join.
bool CheckInputs(IFileSystem& files, IVersionInfo& versions, Publisher& p, const PublishOptions& o, std::ostream& out) {
  std::string why;
  if (!FitForPlayers(files, versions, o.base, o.next, o.runtime, o.caFile, out, &why)) return p.Report(why);
  int32_t count = 0;
  if (!p.EntryCount(Join(o.next, u"music.rsc"), &count)) return false;
  for (const char16_t* name : {u"vrn.rsc", u"voices.rsc"}) {
    int32_t before = 0, after = 0;
    if (!p.EntryCount(Join(o.base, name), &before) || !p.EntryCount(Join(o.next, name), &after)) return false;
    if (before != after) {
      return p.Report(U8(name) + ": the base version has " + std::to_string(before) + " entries and the new one " +
                      std::to_string(after) + "; a patch cannot add or remove entries");
    }
  }
  return true;
}

// OUT ready to be made anew: apart from every input, recovered from a run
// stopped half-way, holding nothing but a release; and the release before,
// read from OUT itself unless --previous names another, with every release
// to drop one that it serves.
bool PrepareOutput(IFileSystem& files, Publisher& p, PublishOptions& o, const FolderOutput& names,
                   std::vector<ToolPath> inputs, PreviousRelease* prev) {
  // OUT named as the previous release is what is read by default, not an
  // input that OUT would overwrite.
  if (!o.previous.empty() && o.previous != o.dest) inputs.push_back({"the previous release", o.previous});
  std::string why;
  if (!CheckOutputs(inputs, {{"OUT", o.dest}, {"OUT's staging folder", names.staging},
                             {"OUT's staging folder", names.aside}}, &why)) {
    return p.Report(why);
  }
  if (!RecoverFolderOutput(files, names, &why)) return p.Report(why);
  if (!p.MayReplace(o.dest)) return false;
  if (o.previous.empty() && files.GetAttributes(Join(o.dest, u"content-manifest.txt"))) o.previous = o.dest;
  if (!o.previous.empty() && !p.ReadPrevious(o.previous, prev)) return false;
  for (uint32_t n : o.drops) {
    const bool served = !o.previous.empty() && (n == prev->newest || std::find(prev->earlier.begin(),
                                                                               prev->earlier.end(), n) != prev->earlier.end());
    if (!served) return p.Report("--drop-release=" + std::to_string(n) + ": the release before serves no release " + std::to_string(n));
  }
  return true;
}

}  // namespace

int RunPublish(IFileSystem& files, const std::vector<Text>& args, std::ostream& out, std::ostream& err) {
  return RunPublish(files, SystemVersionInfo(), args, out, err);
}

int RunPublish(IFileSystem& files, IVersionInfo& versions, const std::vector<Text>& args, std::ostream& out,
               std::ostream& err) {
  PublishOptions o;
  if (const std::optional<int> code = ParseArguments(args, &o, out, err)) return *code;
  Publisher p(files, err);
  std::vector<ToolPath> inputs;
  std::string unknown;
  if (!GatherInputs(files, p, o, &inputs, &unknown) || !CheckInputs(files, versions, p, o, out)) return 1;
  const FolderOutput names{o.dest, o.dest + kStaging, o.dest + kPrevious};
  PreviousRelease prev;
  if (!PrepareOutput(files, p, o, names, inputs, &prev)) return 1;

  std::string why;
  const bool made = p.MakeRelease(o.base, o.next, o.runtime, o.full, names.staging,
                                  o.previous.empty() ? nullptr : &prev, o.drops, out) &&
                    (SwapInFolder(files, names, &why) || p.Report(why));
  if (!made) {
    uint32_t ignored = 0;
    RemoveTree(files, names.staging, &ignored);
    return 1;
  }
  if (!unknown.empty()) out << "not in BASE, so the updater will not know these old versions:" << unknown << "\n";
  out << "content, allow-list.conf and content-manifest.txt written to " << U8(o.dest) << "\n";
  out << "serves " << p.ServedSummary() << "\n";
  return 0;
}

}  // namespace netup
