// Healing a file by blocks: which blocks of a file differ from the
// manifest's block digests, found while the file is hashed, and a copy of
// the file made whole again from its good blocks and the damaged ones
// fetched with Range requests on the file's own request. The file itself is
// only read: the caller puts the healed copy in place once it is the
// manifest's file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "game/manifest.h"
#include "net/ports.h"
#include "net/progress.h"
#include "net/transfer.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace netup {

// Beside the download's file in the game folder: the copy being healed.
constexpr char16_t kHealFileName[] = u"tempfile.heal";

// The blocks of a file that differ from `entry`'s block digests, fed as the
// file is read from its start. Each block is hashed on a thread of its own
// while the next one is read, as the whole file's digest is, so that the
// reads and the hashing overlap.
class BlockCheck {
 public:
  // `entry` states its blocks.
  explicit BlockCheck(const ManifestEntry& entry) : entry_(entry), blockBytes_(entry.blockBytes) {}
  void Update(const void* data, uint32_t size);
  // The blocks that differ, in order, once the whole file has been fed;
  // nullopt when it was not as long as the entry or a digest could not be
  // made, so that nothing is known of its blocks.
  std::optional<std::vector<uint32_t>> Finish();

 private:
  bool EndBlock();
  bool JudgePending();

  const ManifestEntry& entry_;
  const uint32_t blockBytes_;
  std::unique_ptr<ISha256> block_;    // being fed
  std::unique_ptr<ISha256> pending_;  // the block before, being hashed
  uint64_t filled_ = 0;   // of the current block
  uint64_t fed_ = 0;      // in all
  uint32_t index_ = 0;    // of the current block
  bool failed_ = false;
  std::vector<uint32_t> damaged_;
};

enum class HealResult {
  kHealed,       // the copy is the entry's file, size and digest
  kNotAnswered,  // the server did not answer the ranges as asked: fetch the file whole
  kNotHealed,    // the copy, made, is not the entry's file (the file changed, a block came wrong): fetch it whole
  kFailed,       // the connection or the disk let the heal down: `outcome` says which
};

struct HealOutcome {
  HealResult result = HealResult::kFailed;
  TransferOutcome transfer;  // over every ranged request: bytes received, requests, the last status
  uint32_t blocks = 0;       // healed, that is fetched
};

// Makes `copyPath` (created anew) from `sourcePath` (of the entry's size),
// taking the blocks of `damaged` from the server, one request for each run
// of them, and the others from the source; the digest over the copy is made
// as it is written. The bar goes over the copy's bytes. Whatever the
// result, the copy stays for the caller to put in place or remove.
HealOutcome HealFile(const TransferPorts& ports, const Text& request, const ManifestEntry& expected,
                     const std::vector<uint32_t>& damaged, const Text& sourcePath, const Text& copyPath,
                     IProgressSink& progress);

// Removes what downloads into `folder` left for a later run: the parts set
// aside (ForgetKeptParts) and the copy of a heal cut off (the process
// killed). Once the run is complete, nothing will ask for them again.
void ForgetDownloadLeftovers(IFileSystem& files, const Text& folder);

// A download put together from parts whose digest is not `expected`'s,
// whole at `path`: healed from the blocks of it that differ, into a copy
// beside it that then takes its place. False where the entry states no
// blocks or the heal did not make it the file (the caller then downloads
// it whole); the ranged requests are added to `o`.
bool HealSplicedDownload(const TransferPorts& ports, const Text& request, const ManifestEntry& expected,
                         const Text& path, IProgressSink& progress, TransferOutcome* o);

}  // namespace netup
