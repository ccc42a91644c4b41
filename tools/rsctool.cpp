// The rsctool commands. Everything goes through the file port, so the tool
// opens files exactly as the updater does (no sharing), on both platforms.
// Every output is checked against the inputs first, made under a temporary
// name beside it and put in place whole (tools/tool_outputs.h).
#include "tools/rsctool.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "patch/apply.h"
#include "patch/diff.h"
#include "patch/resource_file.h"
#include "platform/errors.h"
#include "platform/tool_paths.h"
#include "tools/tool_outputs.h"

namespace netup {
namespace {

// The piece in which list, pack and unpack stream entry data, so that memory use does not grow
// with an entry's size.
constexpr uint32_t kToolPiece = 64 * 1024;

// An output is made under its own name with this added, and a folder output
// set aside under the second while its successor takes its place. A stale one
// from a killed run is removed by the next.
constexpr char16_t kPartial[] = u".rsctool-partial";
// Both suffixes are appended to the whole path, so the temporary names lie in the output's own
// parent folder and taking its place is a rename there, not a copy from elsewhere.
constexpr char16_t kPrevious[] = u".rsctool-previous";

const char kUsage[] =
    "usage: rsctool COMMAND ARGS...\n"
    "\n"
    "Resource files and patches for the game's update server.\n"
    "\n"
    "  list FILE              one line per entry: index, data offset, data size,\n"
    "                         CRC-32 of its data (hex); then the entry count\n"
    "  pack DIR OUT           pack the files 0, 1, ... of DIR (no gaps, nothing\n"
    "                         else) into the resource file OUT\n"
    "  unpack FILE DIR        write the entries of FILE as files 0, 1, ... into\n"
    "                         DIR (created if missing; must be empty)\n"
    "  diff OLD NEW PATCH     write a patch that turns OLD into NEW: one record\n"
    "                         per entry whose contents differ (same entry count)\n"
    "  apply OLD PATCH OUT    apply PATCH to OLD, writing OUT, as the updater does\n"
    "  --help                 this text\n"
    "\n"
    "No output may be, hold or lie inside an input. Each is made under a\n"
    "temporary name beside it (.rsctool-partial) and put in place only when\n"
    "complete: a failed or interrupted run leaves the old output, or none.\n"
    "Exit code 0 on success, 1 on any failure (the reason on standard error).\n";

// argCount leaves out the command's own name. RunRsctool compares it before calling `run`, which
// is why the commands index their arguments without checking how many there are.
struct Command {
  const char* name;
  size_t argCount;
  const char* args;
  bool (*run)(IFileSystem&, const std::vector<Text>&, std::ostream&, std::ostream&);
};

std::string U8(const Text& t) { return DisplayPath(t); }

// Returning false lets a caller report and fail in one expression, as in `return Error(...)` or
// `done || Error(...)`.
bool Error(std::ostream& err, const std::string& message) {
  err << "rsctool: " << message << "\n";
  return false;
}
bool SysError(std::ostream& err, const std::string& message, uint32_t code) {
  // A code of 0 means that the system gave no reason, and the message then stands alone.
  return Error(err, code ? message + ": " + DescribeSysError(code) : message);
}

// Eight digits and the terminator fill the 9 bytes. Leading zeros are kept, so 0x1a prints as
// 0000001a.
std::string Hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v));
  return buf;
}

bool Open(IFileSystem& files, const Text& path, OpenedResource* r, std::ostream& err) {
  std::string why;
  return OpenResourceFile(files, path, r, &why) || Error(err, U8(path) + ": " + why);
}

// Refused before anything is opened for writing.
bool CheckOutputs(const std::vector<ToolPath>& inputs, const std::vector<ToolPath>& outputs, std::ostream& err) {
  std::string why;
  // The qualification picks the function of namespace netup itself, not this wrapper of the same
  // name, which adds only the printing of the reason.
  return netup::CheckOutputs(inputs, outputs, &why) || Error(err, why);
}

// What an output file passes before anything is written: it and its
// temporary are no input, and it is no folder (it goes in place by a rename,
// which a folder would refuse only once the work is done).
bool MayWrite(IFileSystem& files, const std::vector<ToolPath>& inputs, const ToolPath& output, std::ostream& err) {
  // The temporary is checked as an output of its own: for an OUT of "x", an input called
  // "x.rsctool-partial" is refused, because making the temporary would destroy it.
  if (!CheckOutputs(inputs, {output, {output.role + "'s temporary", output.path + kPartial}}, err)) return false;
  return !IsFolder(files, output.path) || Error(err, output.role + " " + U8(output.path) + ": is a folder");
}

bool Commit(PendingFile& pending, const Text& path, std::ostream& err) {
  uint32_t code = 0;
  return pending.Commit(&code) || SysError(err, U8(path) + ": cannot put in place", code);
}

// Reads `size` bytes at `offset` of `file`, handing each piece to `sink`.
template <typename Sink>
bool ReadRange(IFile& file, int32_t offset, int32_t size, std::vector<unsigned char>& buffer, Sink sink) {
  // False covers a failed seek, a short read and a sink that gave up; the caller finds out which
  // from the files' last errors. `size` must not be negative, as it is taken as unsigned below.
  if (!file.Seek(offset, SeekFrom::Begin)) return false;
  uint32_t left = static_cast<uint32_t>(size);
  // A size of 0 succeeds without calling the sink.
  while (left > 0) {
    // With a 64 KiB buffer, 150000 bytes arrive as 65536, 65536 and 18928.
    uint32_t piece = std::min(left, static_cast<uint32_t>(buffer.size()));
    if (!ReadExactly(file, buffer.data(), piece)) return false;
    if (!sink(buffer.data(), piece)) return false;
    left -= piece;
  }
  return true;
}

bool List(IFileSystem& files, const std::vector<Text>& a, std::ostream& out, std::ostream& err) {
  OpenedResource r;
  if (!Open(files, a[0], &r, err)) return false;
  std::vector<unsigned char> buffer(kToolPiece);
  for (int32_t i = 0; i < r.count; ++i) {
    const ResourceEntry& e = r.directory[i];
    // Carried from piece to piece, so the result does not depend on where the pieces end. An empty
    // entry keeps 0 and prints 00000000.
    uint32_t crc = 0;
    bool ok = ReadRange(*r.file, e.dataOffset, e.dataSize, buffer, [&](const unsigned char* p, uint32_t n) {
      crc = Crc32(crc, p, n);
      return true;
    });
    if (!ok) return SysError(err, U8(a[0]) + ": cannot read entry " + std::to_string(i), r.file->LastError().code);
    out << i << ' ' << e.dataOffset << ' ' << e.dataSize << ' ' << Hex8(crc) << '\n';
  }
  // Entries are printed as they are read, so a failure leaves the earlier lines in the output.
  // This closing count appears only when all of them could be read.
  out << r.count << (r.count == 1 ? " entry\n" : " entries\n");
  return true;
}

// "0", "1", ... "2147483646": decimal, no sign, no leading zero.
bool ParseIndex(const Text& name, int32_t* index) {
  // Refusing a leading zero gives each index exactly one spelling, so "7" and "07" cannot both
  // claim entry 7. Ten digits at most also keep the sum below far inside 64 bits.
  if (name.empty() || name.size() > 10 || (name.size() > 1 && name[0] == u'0')) return false;
  int64_t v = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
  }
  // Tested on the 64-bit value, before it is narrowed: 4294967296 has ten digits and would
  // otherwise become index 0.
  if (v >= kResourceMaxOffset) return false;
  *index = static_cast<int32_t>(v);
  return true;
}

// The inverse of ParseIndex: it spells an index the one way that ParseIndex accepts.
Text EntryPath(const Text& dir, int32_t index) { return dir + u"\\" + TextFromUtf8(std::to_string(index)); }

bool CountEntryFiles(IFileSystem& files, const Text& dir, int32_t* count, std::ostream& err) {
  std::vector<Text> names;
  if (!files.ListFolder(dir, &names)) return SysError(err, U8(dir) + ": cannot list", files.LastError().code);
  std::vector<int32_t> indices;
  for (const Text& name : names) {
    int32_t index = 0;
    // A subfolder is refused even when its name is a valid index, since an entry's data must come
    // from a file.
    if (!ParseIndex(name, &index) || IsFolder(files, dir + u"\\" + name)) {
      return Error(err, U8(dir) + ": unexpected \"" + U8(name) + "\": only files named 0, 1, 2, ... belong there");
    }
    indices.push_back(index);
  }
  // Sorted as numbers, the indices must equal their positions, in whatever order the folder was
  // listed: 0, 1, 3 fails at position 2 with "entry 2 is missing". An empty folder gives a count
  // of 0, which is accepted.
  std::sort(indices.begin(), indices.end());
  for (size_t i = 0; i < indices.size(); ++i) {
    if (indices[i] != static_cast<int32_t>(i)) return Error(err, U8(dir) + ": entry " + std::to_string(i) + " is missing");
  }
  *count = static_cast<int32_t>(indices.size());
  return true;
}

bool PackInto(IFileSystem& files, const Text& dir, int32_t count, IFile& output, int64_t* dataBytes,
              std::ostream& err) {
  std::vector<ResourceEntry> directory(static_cast<size_t>(count));
  std::vector<unsigned char> buffer(kToolPiece);
  // Total size of the entries copied so far, and so the next one's offset: sizes 100, 0 and 50 get
  // offsets 0, 100 and 100. It is 64 bits wide so that the limit can be tested on the true sum.
  int64_t running = 0;
  for (int32_t i = 0; i < count; ++i) {
    Text path = EntryPath(dir, i);
    std::unique_ptr<IFile> in = files.OpenRead(path);
    if (!in) return SysError(err, U8(path) + ": cannot open", files.LastError().code);
    uint64_t size = 0;
    if (!in->GetSize(&size)) return SysError(err, U8(path) + ": cannot read", in->LastError().code);
    // This must come before the casts below: once it passes, the offset and the size both fit an
    // int32_t. It also stops before any byte of the entry that goes over is written.
    if (running + static_cast<int64_t>(size) > kResourceMaxOffset) {
      return Error(err, U8(dir) + ": the entries add up to 2 GiB or more, which a resource file cannot hold");
    }
    directory[i] = ResourceEntry{static_cast<int32_t>(running), static_cast<int32_t>(size)};
    // The output is never seeked here. Entries are written back to back from its start, which is
    // what makes the offsets in `directory` true.
    bool ok = ReadRange(*in, 0, static_cast<int32_t>(size), buffer, [&](const unsigned char* p, uint32_t n) {
      return WriteExactly(output, p, n);
    });
    // ReadRange does not tell a failed read from a failed write, so the input's error is taken if
    // it has one, else the output's.
    if (!ok) return SysError(err, "cannot copy " + U8(path), in->LastError().code ? in->LastError().code : output.LastError().code);
    running += static_cast<int64_t>(size);
  }
  // WriteResourceDirectory gets a bare pointer and cannot see the buffer's length, so the buffer
  // is first brought to the patch code's own piece size. The directory follows the data, as its
  // offsets are known only now.
  buffer.resize(kCopyPieceSize);
  if (!WriteResourceDirectory(output, directory.data(), count, static_cast<int32_t>(running), buffer.data())) {
    return SysError(err, "cannot write the directory", output.LastError().code);
  }
  *dataBytes = running;
  return true;
}

bool Pack(IFileSystem& files, const std::vector<Text>& a, std::ostream& out, std::ostream& err) {
  const Text& dir = a[0];
  const Text& outPath = a[1];
  int32_t count = 0;
  if (!CountEntryFiles(files, dir, &count, err)) return false;
  std::vector<ToolPath> inputs{{"DIR", dir}};
  // The entry files are listed beside their folder so that the check covers every file that will
  // be read, not just DIR's own path.
  for (int32_t i = 0; i < count; ++i) inputs.push_back({"entry", EntryPath(dir, i)});
  if (!MayWrite(files, inputs, {"OUT", outPath}, err)) return false;

  PendingFile pending(files, outPath, outPath + kPartial);
  int64_t dataBytes = 0;
  {
    // The inner block closes the file before Commit renames it. Files are opened without sharing,
    // so on Windows a rename would fail while this handle is open.
    std::unique_ptr<IFile> file = pending.Create();
    if (!file) return SysError(err, U8(pending.temporary()) + ": cannot create", files.LastError().code);
    if (!PackInto(files, dir, count, *file, &dataBytes, err)) return false;
  }
  if (!Commit(pending, outPath, err)) return false;
  out << "packed " << count << (count == 1 ? " entry, " : " entries, ") << dataBytes << " data bytes\n";
  return true;
}

// The entries go into a staging folder beside DIR, which takes DIR's place
// once every entry is there: DIR never holds part of a file's entries.
bool UnpackInto(IFileSystem& files, OpenedResource& r, const Text& staging, std::ostream& err) {
  // Unpack has run RecoverFolderOutput by now, so that a staging folder left by a killed run does
  // not stand in the way.
  if (!files.CreateDirectory(staging)) return SysError(err, U8(staging) + ": cannot create", files.LastError().code);
  std::vector<unsigned char> buffer(kToolPiece);
  for (int32_t i = 0; i < r.count; ++i) {
    Text path = EntryPath(staging, i);
    // Each file is closed at the end of its turn, so none is open inside the staging folder when
    // that folder is renamed.
    std::unique_ptr<IFile> output = files.CreateWrite(path);
    if (!output) return SysError(err, U8(path) + ": cannot create", files.LastError().code);
    const ResourceEntry& e = r.directory[i];
    bool ok = ReadRange(*r.file, e.dataOffset, e.dataSize, buffer, [&](const unsigned char* p, uint32_t n) {
      return WriteExactly(*output, p, n);
    });
    // The flush is part of the test: a write error that shows only then must still keep the folder
    // from taking DIR's place.
    if (!ok || !output->Flush()) {
      uint32_t code = r.file->LastError().code ? r.file->LastError().code : output->LastError().code;
      return SysError(err, "cannot copy entry " + std::to_string(i) + " to " + U8(path), code);
    }
  }
  return true;
}

bool Unpack(IFileSystem& files, const std::vector<Text>& a, std::ostream& out, std::ostream& err) {
  const Text& dir = a[1];
  const FolderOutput names{dir, dir + kPartial, dir + kPrevious};
  // All three names are checked, because the run may create, rename or remove each of them.
  if (!CheckOutputs({{"FILE", a[0]}},
                    {{"DIR", dir}, {"DIR's temporary", names.staging}, {"DIR's temporary", names.aside}}, err)) {
    return false;
  }
  OpenedResource r;
  // FILE is opened before anything on disk is changed, so a damaged or missing one leaves DIR and
  // any leftovers as they were.
  if (!Open(files, a[0], &r, err)) return false;
  std::string why;
  // This comes before DIR is looked at: a run killed in the middle of its swap may have left DIR's
  // old folder under the name for setting aside, and DIR itself missing.
  if (!RecoverFolderOutput(files, names, &why)) return Error(err, why);
  // A missing DIR is fine, and so is an empty folder; anything else is refused before staging
  // begins.
  if (files.GetAttributes(dir)) {
    std::vector<Text> present;
    if (!IsFolder(files, dir)) return Error(err, U8(dir) + ": not a folder");
    if (!files.ListFolder(dir, &present)) return SysError(err, U8(dir) + ": cannot list", files.LastError().code);
    // Files left from before would be packed with the new ones later.
    if (!present.empty()) return Error(err, U8(dir) + ": not empty");
  }
  // The swap is reached only when every entry has been written. Either step prints its own reason,
  // so the branch below only cleans up.
  const bool ok = UnpackInto(files, r, names.staging, err) && (SwapInFolder(files, names, &why) || Error(err, why));
  if (!ok) {
    // A failed removal is not reported: the run has already failed, and its real reason has been
    // printed.
    uint32_t ignored = 0;
    RemoveTree(files, names.staging, &ignored);
    return false;
  }
  out << "unpacked " << r.count << (r.count == 1 ? " entry\n" : " entries\n");
  return true;
}

bool Diff(IFileSystem& files, const std::vector<Text>& a, std::ostream& out, std::ostream& err) {
  if (!MayWrite(files, {{"OLD", a[0]}, {"NEW", a[1]}}, {"PATCH", a[2]}, err)) return false;
  PendingFile pending(files, a[2], a[2] + kPartial);
  DiffSummary summary;
  std::string error;
  // The differ is given the temporary's path and writes that file itself, which is why there is no
  // Create here as there is in Pack.
  if (!DiffResourceFiles(files, a[0], a[1], pending.temporary(), &summary, &error)) return Error(err, error);
  if (!Commit(pending, a[2], err)) return false;
  out << summary.changedCount << " of " << summary.entryCount << " entries differ; patch of "
      << summary.patchSize << " bytes\n";
  return true;
}

// The updater's applier itself, into a temporary: unlike the updater, which
// leaves what it wrote, the tool leaves no part of a failed output.
bool Apply(IFileSystem& files, const std::vector<Text>& a, std::ostream& out, std::ostream& err) {
  if (!MayWrite(files, {{"OLD", a[0]}, {"PATCH", a[1]}}, {"OUT", a[2]}, err)) return false;
  PendingFile pending(files, a[2], a[2] + kPartial);
  ApplyOutcome outcome;
  // The outcome carries two reasons: the applier's own error, which is always described, and a
  // system code, which SysError adds only when it is not 0.
  if (!ApplyResourcePatch(files, a[0], a[1], pending.temporary(), &outcome)) {
    return SysError(err, "apply: " + std::string(DescribeApplyError(outcome.error)), outcome.systemError);
  }
  return Commit(pending, a[2], err);
}

// A command's argument count must cover the highest index its function uses. A new row here makes
// a command callable, but its help text has to be added to kUsage separately.
const Command kCommands[] = {
    {"list", 1, "FILE", List},
    {"pack", 2, "DIR OUT", Pack},
    {"unpack", 2, "FILE DIR", Unpack},
    {"diff", 3, "OLD NEW PATCH", Diff},
    {"apply", 3, "OLD PATCH OUT", Apply},
};

}  // namespace

int RunRsctool(IFileSystem& files, const std::vector<Text>& args, std::ostream& out, std::ostream& err) {
  // Called without arguments, the tool has failed to do anything: the usage goes to the error
  // stream with exit code 1, whereas a request for help prints it as a result with 0.
  if (args.empty()) {
    err << kUsage;
    return 1;
  }
  const std::string name = U8(args[0]);
  if (name == "--help" || name == "-h" || name == "help") {
    out << kUsage;
    return 0;
  }
  for (const Command& c : kCommands) {
    if (name != c.name) continue;
    // The subtraction cannot wrap, as an empty `args` has already returned.
    if (args.size() - 1 != c.argCount) {
      Error(err, std::string("usage: rsctool ") + c.name + " " + c.args);
      return 1;
    }
    // The command's name is dropped, so that a[0] is its first real argument.
    std::vector<Text> rest(args.begin() + 1, args.end());
    return c.run(files, rest, out, err) ? 0 : 1;
  }
  Error(err, "unknown command \"" + name + "\" (rsctool --help lists the commands)");
  return 1;
}

uint32_t Crc32(uint32_t crc, const unsigned char* data, size_t size) {
  // Built once, at the first call, and shared by all later ones.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Eight steps, lowest bit first, with the polynomial's bits reversed to match. Index 128
      // moves down to 1 in seven steps, and the eighth turns it into 0xEDB88320, its table entry.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // This undoes the inversion at the end of the previous call, so Crc32(Crc32(0, a), b) equals the
  // CRC of a followed by b. A start value of 0 begins a new one, and no data returns `crc`
  // unchanged. The nine bytes "123456789" give cbf43926.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace netup
