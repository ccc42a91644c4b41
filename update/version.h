// Version numbers: the dotted target version of the string table and a
// file's fixed file version, as comparable PackedVersion values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "platform/version_info.h"

namespace netup {

// A signed 64-bit version number of four 16-bit fields, major first.
using PackedVersion = int64_t;

// The string table's buffer for a version text: 31 units and the NUL.
constexpr size_t kVersionTextUnits = 32;

// Dotted text to a PackedVersion: each field, read as a signed 32-bit number,
// is OR-ed in after a 16-bit shift of what came before. Fields are neither
// masked nor range-checked, so 1.65537 packs like 1.1 and only the last four
// fields count.
PackedVersion ParseVersionText(TextView text);

// The four 16-bit fields of `version` as "A.B.C.D", for the log.
std::string DottedVersion(PackedVersion version);

// String `id` of the table, cut to 31 units, through ParseVersionText.
PackedVersion ParseVersionString(const IStringTable& strings, unsigned id);

// False when `path` names nothing. True otherwise, with *version the file's
// fixed file version, or 0 when it has none that can be read (a folder, an
// executable without a version resource, no version port).
bool GetFileVersion(IFileSystem& files, IVersionInfo* versions, const Text& path, PackedVersion* version);

}  // namespace netup
