// Making patches: the publisher's side of the applier. A patch made here from
// OLD and NEW, applied to OLD, gives NEW's entries in packed form.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "platform/files.h"
#include "platform/text.h"

namespace netup {

struct DiffSummary {
  int32_t entryCount = 0;
  int32_t changedCount = 0;  // records in the patch
  int32_t alsoCount = 0;     // of them, the records of entries asked for that do not differ
  uint64_t patchSize = 0;    // bytes
};

// Writes to `patchPath` one record, in ascending index order, for each entry
// whose contents differ between the two resource files, and for each entry
// in `alsoWrite` (NEW's contents all the same; indices past the entries are
// passed over): so the patch also turns a file whose other entries were
// changed before into NEW. Both must have the same entry count: a patch
// cannot add or remove entries. On failure no patch is left behind and
// `error` says why, in English.
bool DiffResourceFiles(IFileSystem& files, const Text& oldPath, const Text& newPath,
                       const Text& patchPath, DiffSummary* summary, std::string* error,
                       const std::set<int32_t>& alsoWrite = {});

// The entries that a patch writes, as the applier fills them: each record
// the entry after the one before it, or the one its index names if that is
// further on. False, with `error`, when the patch cannot be read.
bool PatchEntries(IFileSystem& files, const Text& patchPath, std::set<int32_t>* entries, std::string* error);

}  // namespace netup
