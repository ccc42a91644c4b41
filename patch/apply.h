// The resource patch applier: builds the packed, updated resource file from
// the installed one and a patch.
//
// A patch is a sequence of records, from its first byte to its end, each an
// (entry index, data size) header followed by that many bytes: the entry's new
// contents. Entries without a record keep their contents.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace netup {

// Why an application failed: the updater says it in its log, and tells by it
// a folder that cannot be written from a resource file that is the trouble;
// the publisher's tools say it to the publisher.
enum class ApplyError {
  kNone,
  kOpenExisting,        // missing, or held open by another program
  kBadExisting,         // trailer, directory or an entry out of bounds, or unreadable
  kOpenPatch,
  kCreateOutput,
  kNoMemory,            // the output's directory could not be allocated
  kPatchHeaderCut,      // the patch ends between an entry index and its data size
  kIndexOutOfRange,     // a record's index is at or above the entry count
  kTooManyRecords,      // a record after every entry has been written
  kNegativeSize,        // a record's data size is negative
  kOutputTooLarge,      // the output's data would pass 2 GiB
  kReadExisting,        // failed or short read of an existing entry
  kReadPatch,           // failed read, or the patch ends inside a record's data
  kWriteOutput,         // failed or short write
};

struct ApplyOutcome {
  ApplyError error = ApplyError::kNone;
  uint32_t systemError = 0;  // the port's code where a file operation failed, else 0
};

// Builds `outputPath`, a new file of its own (whatever stood at the name
// goes first), from `existingPath` and `patchPath`. All three are opened
// without sharing. True only when the patch
// was read to its end and the whole output, directory and trailer included,
// was written; on false an output that was created is left, partly written.
// `outputDigest`, where given, is fed every byte of the output as it is
// written, so that the result can be checked without reading it again; the
// output is then written in pieces of 256 KiB instead of the copies' 4 KiB.
bool ApplyResourcePatch(IFileSystem& files, const Text& existingPath, const Text& patchPath,
                        const Text& outputPath);
bool ApplyResourcePatch(IFileSystem& files, const Text& existingPath, const Text& patchPath,
                        const Text& outputPath, ApplyOutcome* outcome, ISha256* outputDigest = nullptr);

// A short English phrase: "the patch ends inside a record's data".
const char* DescribeApplyError(ApplyError error);

}  // namespace netup
