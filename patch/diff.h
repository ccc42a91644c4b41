// Making patches: the publisher's side of the applier. A patch made here from
// OLD and NEW, applied to OLD, gives NEW's entries in packed form.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "platform/text.h"

namespace netup {

struct DiffSummary {
  int32_t entryCount = 0;
  int32_t changedCount = 0;  // records in the patch
  uint64_t patchSize = 0;    // bytes
};

// Writes to `patchPath` one record, in ascending index order, for each entry
// whose contents differ between the two resource files. Both must have the
// same entry count: a patch cannot add or remove entries. On failure no patch
// is left behind and `error` says why, in English.
bool DiffResourceFiles(IFileSystem& files, const Text& oldPath, const Text& newPath,
                       const Text& patchPath, DiffSummary* summary, std::string* error);

}  // namespace netup
