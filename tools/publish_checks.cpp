// netup-publish's checks of what players would trip over. Each reads the
// inputs only; the content is made after all of them passed.
#include "tools/publish_checks.h"

#include <cstdio>
#include <memory>

#include "patch/resource_file.h"
#include "platform/errors.h"
#include "platform/tool_paths.h"
#include "tools/runtime_archive.h"
#include "tools/runtime_signature.h"

namespace netup {

// Both strings are fixed when the tool is built, so one build checks for one target version and
// one signer, and no argument can change them.
const char kPublishTargetVersion[] = NETUP_TARGET_VERSION;
const char kPublishRuntimeSigner[] = NETUP_RUNTIME_SIGNER;

namespace {

// A DLL normally carries both bits, so NotAProgram tests kDll first and can say what the file is.
constexpr uint16_t kExecutableImage = 0x0002, kDll = 0x2000;  // IMAGE_FILE_* characteristics
// The optional header's magic: 32-bit and 64-bit images. Either kind passes.
constexpr uint16_t kPe32 = 0x10B, kPe32Plus = 0x20B;

// Paths below NEW. Each must be a program; only those in kGamePrograms are also held to the target
// version.
const char16_t* const kNewPrograms[] = {u"uninstall.exe", u"R\\config.exe", u"R\\vrnwin.exe", u"T\\config.exe",
                                        u"T\\vrnwin.exe"};
const char16_t* const kGamePrograms[] = {u"R\\vrnwin.exe", u"T\\vrnwin.exe"};
// Bare names: CheckBaseExecutables looks for each at BASE's top, then under both variant folders.
const char16_t* const kVariantPrograms[] = {u"config.exe", u"vrnwin.exe"};

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) {
  // Each byte is widened before its shift. Left as a promoted int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

Text Join(const Text& folder, const char16_t* name) { return folder + u"\\" + name; }

// "R/vrnwin.exe", as a reader expects it.
std::string Shown(const char16_t* name) {
  std::string s = Utf8FromText(name);
  for (char& c : s) if (c == '\\') c = '/';
  return s;
}

bool Refuse(std::string* why, const std::string& message) {
  *why = message;
  return false;
}

// "" when the file is a PE image of a program (not a DLL); else what it is.
// One that cannot be opened now is the copy's to report, with its reason.
std::string NotAProgram(IFileSystem& files, const Text& path) {
  std::unique_ptr<IFile> file = files.OpenRead(path);
  if (!file) return std::string();
  // nt takes the 4-byte signature, the 20-byte file header and the first 2 bytes of the optional
  // header. That puts the characteristics at 4 + 18 = 22 and the magic at 24.
  unsigned char dos[64], nt[26];
  if (!ReadExactly(*file, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return "is not a Windows program";
  // The last field of the 64-byte DOS header, at 0x3C, holds the file offset of the PE signature.
  const uint32_t at = Le32(dos + 0x3C);
  // The limit comes before the cast: an offset of 0x80000000 or more would turn negative as an
  // int32_t.
  if (at > 0x10000000u || !file->Seek(static_cast<int32_t>(at), SeekFrom::Begin) ||
      !ReadExactly(*file, nt, sizeof nt) || nt[0] != 'P' || nt[1] != 'E' || nt[2] || nt[3]) {
    return "is not a Windows program (an MZ header, but no PE image)";
  }
  const uint16_t characteristics = Le16(nt + 22), magic = Le16(nt + 24);
  if (magic != kPe32 && magic != kPe32Plus) return "is not a Windows program (a PE image of no known kind)";
  if (characteristics & kDll) return "is a DLL, not a program";
  if (!(characteristics & kExecutableImage)) return "is not a Windows program (its image is marked not executable)";
  return std::string();
}

struct Version {
  uint32_t ms = 0, ls = 0;
  bool operator==(const Version& o) const { return ms == o.ms && ls == o.ls; }
  bool operator<(const Version& o) const { return ms < o.ms || (ms == o.ms && ls < o.ls); }
};

Version Target() {
  // Parts that sscanf does not reach stay 0, so "1.1" would read as 1.1.0.0.
  unsigned a = 0, b = 0, c = 0, d = 0;
  std::sscanf(kPublishTargetVersion, "%u.%u.%u.%u", &a, &b, &c, &d);
  return Version{(a & 0xFFFF) << 16 | (b & 0xFFFF), (c & 0xFFFF) << 16 | (d & 0xFFFF)};
}

std::string Dotted(const Version& v) {
  return std::to_string(v.ms >> 16) + "." + std::to_string(v.ms & 0xFFFF) + "." + std::to_string(v.ls >> 16) + "." +
         std::to_string(v.ls & 0xFFFF);
}

std::string Commas(const char* dotted) {
  std::string s = dotted;
  for (char& c : s) if (c == '.') c = ',';
  return s;
}

}  // namespace

bool CheckNewExecutables(IFileSystem& files, IVersionInfo& versions, const Text& next, std::string* why) {
  for (const char16_t* name : kNewPrograms) {
    const std::string problem = NotAProgram(files, Join(next, name));
    if (!problem.empty()) {
      return Refuse(why, DisplayPath(Join(next, name)) + " " + problem + ": NEW/" + Shown(name) +
                             " must be the new version's program, as players are to have it");
    }
  }
  // Versions are read only after every program in the list has passed, so a file of the wrong kind
  // is reported as that and not as one without a version.
  const Version target = Target();
  for (const char16_t* name : kGamePrograms) {
    const Text path = Join(next, name);
    const std::optional<FixedFileVersion> read = versions.ReadFileVersion(path);
    // Held by another program, it cannot be read here either: the copy says so.
    if (!read && !files.OpenRead(path)) continue;
    // The file could be opened just now, so what is missing is its version resource, not access to
    // it.
    if (!read) {
      return Refuse(why, DisplayPath(path) + " has no version resource: the updater reads vrnwin.exe's file version "
                    "to tell an installation that needs the update from one that has it, and would update this one "
                    "again at every run. Build it with a version resource of FILEVERSION " +
                    Commas(kPublishTargetVersion));
    }
    const Version version{read->fileVersionMS, read->fileVersionLS};
    if (!(version == target)) {
      return Refuse(why, DisplayPath(path) + " is version " + Dotted(version) + ", and this updater brings " +
                    kPublishTargetVersion + ": an installation it updated would then be taken " +
                    (version < target ? "for one that needs the update, and updated again at every run"
                                      : "for one newer than the updater, which it refuses") +
                    ". Build it with FILEVERSION " + Commas(kPublishTargetVersion) +
                    ", or build an updater for its version (IDS_TARGET_VERSION in res/strings.txt)");
    }
  }
  return true;
}

bool CheckBaseExecutables(IFileSystem& files, IVersionInfo& versions, const Text& base, std::string* why) {
  for (const char16_t* name : kVariantPrograms) {
    // Only a copy at the top raises the question. With config.exe there, both R/config.exe and
    // T/config.exe must exist; with none there, a missing variant is accepted.
    if (!files.GetAttributes(Join(base, name))) continue;
    for (const char16_t* variant : {u"R\\", u"T\\"}) {
      const Text inVariant = Text(variant) + name;
      if (files.GetAttributes(Join(base, inVariant.c_str()))) continue;
      return Refuse(why, DisplayPath(base) + " holds " + Shown(name) + " at its top, and no " +
                             Shown(inVariant.c_str()) + ": the base version's " + Shown(name) +
                             " is read from BASE/R/ and BASE/T/ (the same copy in both where the base version had "
                             "one build for both variants). Copy it there, or take it out of BASE to publish without "
                             "it (the updater then cannot tell that file's old version from a damaged one)");
    }
  }
  const Version target = Target();
  for (const char16_t* name : kGamePrograms) {
    const Text path = Join(base, name);
    if (!files.GetAttributes(path)) continue;
    const std::optional<FixedFileVersion> read = versions.ReadFileVersion(path);
    // Without a readable version there is nothing to compare, and the file passes.
    if (!read) continue;
    const Version version{read->fileVersionMS, read->fileVersionLS};
    if (version < target) continue;
    return Refuse(why, DisplayPath(path) + " is version " + Dotted(version) + ", and this updater brings " +
                           kPublishTargetVersion + ": BASE must hold the version that players have, which the "
                           "update brings up to " + kPublishTargetVersion + " (an installation of " +
                           kPublishTargetVersion + " or later is refused by the updater)");
  }
  return true;
}

bool CheckRuntimeSigner(IFileSystem& files, const Text& runtime, const Text& caFile, std::ostream& out,
                        std::string* why) {
  ArchiveEntry setup;
  // FindRuntimeSetup has already put its reason in `why`. On success, `setup` says where the
  // program lies in the archive, which the signature check is given.
  if (!FindRuntimeSetup(files, runtime, &setup, why)) return false;
  const SetupSignature found = CheckSetupSignature(files, runtime, setup, kPublishRuntimeSigner, caFile);
  if (found.refused) {
    return Refuse(why, found.problem + ". The updater would refuse to run it, and so every player's update "
                       "that needs the runtime would fail");
  }
  // A problem without `refused` set does not stop the publishing. The warning and the signer's
  // line are independent, so one run may print both.
  if (!found.problem.empty()) out << "warning: " << found.problem << "\n";
  if (!found.signer.empty()) out << "the runtime archive: redist/DXSETUP.exe signed by " << found.signer << "\n";
  return true;
}

}  // namespace netup
