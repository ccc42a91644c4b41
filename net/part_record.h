// The record beside a download's part, and the names of both: the part at
// the download's names, and the parts set aside under names of their own
// requests. The record is ours, but it stands in a folder that others may
// write to: its reader is a pure function of the text, so that a fuzzer can
// call it (tests/net/fuzz).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace netup {

// Every download of a run lands in this one file of the game folder, which
// each step creates anew and then moves, patches from or deletes.
constexpr char16_t kDownloadFileName[] = u"tempfile.dat";
// Beside a download cut off for good: what it is a part of, so that the
// next run can go on from where it stopped.
constexpr char16_t kDownloadRecordName[] = u"tempfile.rec";

// Where a download into `folder` lands, and where the record of its part
// stands: the one place that names them.
struct DownloadPaths {
  Text part;
  Text record;
};
DownloadPaths DownloadPathsIn(const Text& folder);

// The record beside a part: what the part is of, and how much of it was on
// the disk (flushed) when the record was written.
struct PartRecord {
  std::string request;    // the server path and query
  uint64_t size = 0;      // the whole file's
  std::string sha256;     // the manifest's digest in hex, or "-" without one
  std::string validator;  // as StrongValidator gives it; may be empty
  uint64_t have = 0;      // bytes of the part flushed before the record was written
};

std::string FormatPartRecord(const PartRecord& record);
// Nullopt unless the text is a record as FormatPartRecord writes them: every
// field there once, no control character in a value, `have` within `size`.
std::optional<PartRecord> ParsePartRecord(std::string_view text);

// A part cut off for good stays at the download's names until the download
// of another request comes there. That one moves it aside, to names of the
// part's own request ("tempfile.<key>.dat", "tempfile.<key>.rec"), where only
// a download of that request takes it up again. The key is a hash of the
// request, so that a name made from a planted record is still one of ours.
std::string RequestKey(std::string_view request);

// "folder\stem.ext" as "folder\stem.KEY.ext".
Text KeptName(const Text& path, const std::string& key);

// Whether `name` (without a folder) is a kept name made of `path`.
bool IsKeptName(const Text& name, const Text& path);

}  // namespace netup
