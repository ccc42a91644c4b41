// netup-publish. The inputs are all checked first; the release is then made
// whole in a staging folder beside OUT and swapped in at the end, so that OUT
// is always one complete release: the new one, or the one before.
#include "tools/netup_publish.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "game/manifest.h"
#include "game/requests.h"
#include "patch/diff.h"
#include "patch/resource_file.h"
#include "platform/errors.h"
#include "platform/sha256.h"
#include "platform/tool_paths.h"
#include "tools/runtime_archive.h"
#include "tools/tool_outputs.h"

namespace netup {
namespace {

const char kUsage[] =
    "usage: netup-publish BASE NEW OUT [--runtime=ARCHIVE] [--full]\n"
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
    "  --runtime=ARCHIVE  the DirectX runtime's archive: a zip whose\n"
    "         redist/DXSETUP.exe is signed by its publisher, with every other\n"
    "         entry directly in redist/ (the updater removes that folder one\n"
    "         level deep); without it the updater cannot install the runtime\n"
    "  --full also publishes the new vrn.rsc and voices.rsc whole, so that the\n"
    "         updater can repair a resource file that no patch can update\n"
    "         (music.rsc and the executables are always published whole)\n"
    "  OUT    the release folder, replaced whole once the new release is\n"
    "         complete (made beside it, in OUT.netup-publish-partial); it must\n"
    "         be missing, empty or a release netup-publish made, and must not\n"
    "         hold or lie inside BASE or NEW:\n"
    "           content/               the server's content tree:\n"
    "             music/music.rsc, patches/vrn.rsc.patch, patches/voices.rsc.patch,\n"
    "             programs/uninstall.exe, programs/{R,T}/{config,vrnwin}.exe,\n"
    "             directx/dxredist.zip (with --runtime),\n"
    "             whole/vrn.rsc, whole/voices.rsc (with --full)\n"
    "           allow-list.conf        the reference server's map of requests to\n"
    "                                  files (server/start.sh ... ALLOW_LIST)\n"
    "           content-manifest.txt   each request's size and SHA-256, and for\n"
    "                                  each installation type every file its\n"
    "                                  update produces: the new version's size\n"
    "                                  and SHA-256, the base version's (or its\n"
    "                                  absence), and the request of the whole file\n"
    "\n"
    "The patches turn BASE's resource files into NEW's; each pair must have the\n"
    "same entry count. Nothing is written unless every input is there and usable;\n"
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

// The name as a reader expects it: "R/config.exe".
std::string Shown(const char16_t* path) {
  std::string s = Utf8FromText(path);
  for (char& c : s) if (c == '\\') c = '/';
  return s;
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
    if (!files_.ListFolder(out, &names)) return ReportSysError(U8(out) + ": cannot list", files_.LastError());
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
    if (!f || !f->Flush()) return ReportSysError(U8(path) + ": cannot write", f ? f->LastError() : files_.LastError());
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
      if (!files_.CreateDirectory(dir)) return ReportSysError(U8(dir) + ": cannot create", files_.LastError());
    }
    return true;
  }

  // Copies `from` to `to` (when `to` is not empty) and hashes it on the way.
  bool CopyAndHash(const Text& from, const Text& to, uint64_t* size, Sha256Digest* digest) {
    std::unique_ptr<IFile> in = files_.OpenRead(from);
    if (!in) return ReportSysError(U8(from) + ": cannot open", files_.LastError());
    std::unique_ptr<IFile> out;
    if (!to.empty()) {
      out = files_.CreateWrite(to);
      if (!out) return ReportSysError(U8(to) + ": cannot create", files_.LastError());
    }
    std::unique_ptr<ISha256> hash = MakeSha256();
    if (!hash) return Report("no SHA-256 provider");
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    *size = 0;
    for (;;) {
      uint32_t got = 0;
      if (!in->Read(buffer.get(), kPiece, &got)) return ReportSysError(U8(from) + ": cannot read", in->LastError());
      if (got == 0) break;
      hash->Update(buffer.get(), got);
      *size += got;
      if (out && !WriteExactly(*out, buffer.get(), got)) {
        return ReportSysError(U8(to) + ": cannot write", out->LastError());
      }
    }
    if (out && !out->Flush()) return ReportSysError(U8(to) + ": cannot write", out->LastError());
    if (!hash->Finish(digest)) return Report("cannot make the SHA-256 digest of " + U8(from));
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
  bool GameFileLines(const Text& base, const Text& next, const std::set<Text>& published, std::string* lines) {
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
        const Text whole = FileRequest(g.whole, type);
        *lines += "#game " + std::to_string(static_cast<int32_t>(type)) + " " + Utf8FromText(g.name) + " " + Stated(now) + " " + old +
                  " " + (published.count(whole) ? Utf8FromText(whole) : std::string("none")) + "\n";
      }
    }
    return true;
  }

  bool WriteText(const Text& path, const std::string& text) {
    std::unique_ptr<IFile> f = files_.CreateWrite(path);
    if (!f || !WriteExactly(*f, text.data(), static_cast<uint32_t>(text.size())) || !f->Flush()) {
      return ReportSysError(U8(path) + ": cannot write", f ? f->LastError() : files_.LastError());
    }
    return true;
  }

  // The whole release in `dest`: the content tree, the allow-list and the
  // manifest, each file flushed.
  bool MakeRelease(const Text& base, const Text& next, const Text& runtime, bool full, const Text& dest,
                   std::ostream& out) {
    if (!MakeFolders(dest, full)) return false;
    const Text content = Join(dest, u"content");
    std::string manifest =
        "# Content manifest for the updater build (NETUP_CONTENT_MANIFEST), written by\n"
        "# netup-publish: one line per file request: REQUEST SIZE SHA256.\n"
        "# Then, for each installation type, one line per file its update produces,\n"
        "# \"#game TYPE NAME SIZE SHA256 OLD WHOLE\" (OLD: the base version's\n"
        "# SIZE:SHA256, absent or unknown; WHOLE: the request of the whole new file,\n"
        "# or none). A reader of requests alone takes them for comments.\n";
    std::set<Text> published;
    std::string allow =
        "# The reference server's allow-list, written by netup-publish: query string ->\n"
        "# file of the content tree. The match is on the whole query, byte for byte\n"
        "# (anchored, case-sensitive regexes: a plain string in a map would match in\n"
        "# any case).\n"
        "map $args $netup_file {\n"
        "  default \"\";\n";
    for (const Published& f : kPublished) {
      if (f.source == Source::Runtime && runtime.empty()) continue;
      if (f.source == Source::Whole && !full) continue;
      const Text target = Join(content, f.path);
      uint64_t size = 0;
      Sha256Digest digest{};
      if (f.source == Source::Patch) {
        DiffSummary summary;
        std::string why;
        if (!DiffResourceFiles(files_, Join(base, f.input), Join(next, f.input), target, &summary, &why)) {
          return Report(why);
        }
        out << Shown(f.input) << ": " << summary.changedCount << " of " << summary.entryCount
            << " entries change\n";
        if (!Sync(target) || !CopyAndHash(target, Text(), &size, &digest)) return false;
      } else {
        const Text from = f.source == Source::Runtime ? runtime : Join(next, f.input);
        if (!CopyAndHash(from, target, &size, &digest)) return false;
        digests_[from] = FileDigest{size, digest};
      }
      const Text request = FileRequest(f.file, f.installType);
      published.insert(request);
      const std::string query = Utf8FromText(request.substr(request.find(u'?') + 1));
      manifest += Utf8FromText(request) + " " + std::to_string(size) + " " + HexDigest(digest) + "\n";
      std::string line = "  \"~^" + query + "$\"";
      line.resize(std::max<size_t>(line.size() + 1, 24), ' ');
      allow += line + "/" + Shown(f.path) + ";\n";
    }
    allow += "}\n";
    if (!GameFileLines(base, next, published, &manifest)) return false;
    return WriteText(Join(dest, u"allow-list.conf"), allow) && WriteText(Join(dest, u"content-manifest.txt"), manifest);
  }

  IFileSystem& files_;
  std::ostream& err_;
  std::map<Text, FileDigest> digests_;
};

}  // namespace

int RunPublish(IFileSystem& files, const std::vector<Text>& args, std::ostream& out, std::ostream& err) {
  std::vector<Text> positional;
  Text runtime;
  bool full = false;
  for (const Text& a : args) {
    if (a == u"--help" || a == u"-h") {
      out << kUsage;
      return 0;
    }
    if (a == u"--full") {
      full = true;
    } else if (a.rfind(u"--runtime=", 0) == 0) {
      runtime = a.substr(10);
      if (runtime.empty()) {
        err << "netup-publish: --runtime= needs the archive's path\n";
        return 2;
      }
    } else if (a.rfind(u"--", 0) == 0) {
      err << "netup-publish: unknown option " << Utf8FromText(a) << "\n" << kUsage;
      return 2;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 3) {
    err << kUsage;
    return 2;
  }
  const Text& base = positional[0];
  const Text& next = positional[1];
  const Text& dest = positional[2];
  Publisher p(files, err);

  // Every input first, so that a refusal leaves nothing half written.
  std::vector<ToolPath> inputs{{"BASE", base}, {"NEW", next}};
  std::string missing;
  for (const char16_t* name : {u"vrn.rsc", u"voices.rsc"}) {
    if (!p.IsFile(Join(base, name))) missing += " " + U8(Join(base, name));
    inputs.push_back({"BASE's", Join(base, name)});
  }
  for (const Published& f : kPublished) {
    if (!f.input || f.source == Source::Whole) continue;
    if (!p.IsFile(Join(next, f.input))) missing += " " + U8(Join(next, f.input));
    inputs.push_back({"NEW's", Join(next, f.input)});
  }
  // The base version's executables are optional, but one that is there must
  // be a file that can be read: a folder or a FIFO by that name is a mistake,
  // not a version the updater should be told is unknown.
  std::set<Text> optional;
  for (const GameFile& g : kGameFiles) {
    if (g.old != Old::Optional) continue;
    for (InstallType type : {kR, kT}) optional.insert(Join(base, GameInput(g, type)));
  }
  std::string unknown;
  for (const Text& old : optional) {
    if (!files.GetAttributes(old)) {
      unknown += " " + U8(old);
      continue;
    }
    std::unique_ptr<IFile> f = files.OpenRead(old);
    if (!f) {
      p.ReportSysError(U8(old) + ": cannot open", files.LastError());
      return 1;
    }
    inputs.push_back({"BASE's", old});
  }
  if (!runtime.empty()) {
    if (!p.IsFile(runtime)) missing += " " + U8(runtime);
    inputs.push_back({"the runtime archive", runtime});
  }
  if (!missing.empty()) {
    p.Report("missing input files:" + missing);
    return 1;
  }
  std::string why;
  if (!runtime.empty() && !CheckRuntimeArchive(files, runtime, &why)) {
    p.Report("the runtime archive " + U8(runtime) + ": " + why);
    return 1;
  }
  int32_t count = 0;
  if (!p.EntryCount(Join(next, u"music.rsc"), &count)) return 1;
  for (const char16_t* name : {u"vrn.rsc", u"voices.rsc"}) {
    int32_t before = 0, after = 0;
    if (!p.EntryCount(Join(base, name), &before) || !p.EntryCount(Join(next, name), &after)) return 1;
    if (before != after) {
      p.Report(U8(name) + ": the base version has " + std::to_string(before) + " entries and the new one " +
             std::to_string(after) + "; a patch cannot add or remove entries");
      return 1;
    }
  }
  const FolderOutput names{dest, dest + kStaging, dest + kPrevious};
  if (!CheckOutputs(inputs, {{"OUT", dest}, {"OUT's staging folder", names.staging},
                             {"OUT's staging folder", names.aside}}, &why)) {
    p.Report(why);
    return 1;
  }
  if (!RecoverFolderOutput(files, names, &why)) {
    p.Report(why);
    return 1;
  }
  if (!p.MayReplace(dest)) return 1;

  const bool made = p.MakeRelease(base, next, runtime, full, names.staging, out) &&
                    (SwapInFolder(files, names, &why) || p.Report(why));
  if (!made) {
    uint32_t ignored = 0;
    RemoveTree(files, names.staging, &ignored);
    return 1;
  }
  if (!unknown.empty()) out << "not in BASE, so the updater will not know these old versions:" << unknown << "\n";
  out << "content, allow-list.conf and content-manifest.txt written to " << U8(dest) << "\n";
  return 0;
}

}  // namespace netup
