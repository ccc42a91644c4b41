// A download's part on disk: what the file at the download's path holds
// and what it must become, across the attempts of one call and, through the
// record beside it, across runs; the part set aside for its own request's
// download, and the part that an earlier run left, taken up again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "game/manifest.h"
#include "net/part_record.h"
#include "net/ports.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace netup {

// What the local file holds so far and what it must become, across the
// attempts of one call and, through the record, across runs.
struct DownloadState {
  uint64_t have = 0;               // bytes in the file, every one of them hashed
  std::optional<uint64_t> total;   // the whole file's size: the manifest's, or the first response's length
  std::string validator;           // of the response that began the file: its ETag, else Last-Modified
  std::unique_ptr<ISha256> hash;   // over the `have` bytes (checked downloads)
  bool fileIsOurs = false;         // the file at the path is this download's
  bool pieced = false;             // bytes of it came from an earlier run or before a resumed request

  void Forget() {
    have = 0;
    total.reset();
    validator.clear();
    hash.reset();
    fileIsOurs = false;
    pieced = false;
  }
};

// A part of this file is worth a record, for a later attempt or run to go
// on from: its size is known, and either a validator keeps another
// version's bytes out or the manifest's digest will catch them.
bool WorthARecord(const DownloadState& s, const ManifestEntry* expected);

// The file at the path is this download's part, worth a record, and short
// of the whole: the rest of it can be asked for now.
bool CanAskForTheRest(const DownloadState& s, const ManifestEntry* expected);

// The record of the part as it stands; `flushed` bytes of it are on the disk.
std::string RecordText(const Text& request, const DownloadState& s, const ManifestEntry* expected,
                       uint64_t flushed);

// Deletes what stands at `path`, if anything does.
void RemoveIfThere(IFileSystem& files, const Text& path);
// A record of a part at `path`, as a new file of our own.
bool WriteRecord(IFileSystem& files, const Text& path, const std::string& text);

// Brings this request's part to the download's names: the one there, or
// the one kept aside for it. Parts of other requests are set aside.
void GatherPart(IFileSystem& files, const Text& request, const Text& path, const Text& recordPath);

// Takes up a part that an earlier run left, when its record says it is a
// part of this very request and file and the part holds at least what the
// record says was on the disk; anything else at the two names goes. Bytes
// past that (a run killed mid-body leaves them whole, a power cut may not)
// are taken too: the digest over the whole file is the last word. The bytes
// already there are hashed before the rest is asked for.
void TakeUpEarlierPart(const TransferPorts& ports, const Text& request, const ManifestEntry* expected,
                      const Text& path, const Text& recordPath, DownloadState* s);

// Removes the parts that downloads into `folder` set aside: once the update
// is complete, none of them will be asked for again.
void ForgetKeptParts(IFileSystem& files, const Text& folder);

}  // namespace netup
