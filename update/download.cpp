/*
 * Ties each download to the content manifest and turns a failed one into the message that ends the
 * run. A request is looked up before anything is sent, and its entry goes to DownloadFile as what
 * to expect. The outcome comes back as a value, so a caller can clean up before reporting it. A
 * file held later is hashed afresh against the same entry.
 */
#include "update/download.h"

#include <algorithm>
#include <vector>

#include "game/manifest.h"
#include "net/part_record.h"
#include "platform/diagnostics.h"
#include "platform/sha256.h"
#include "string_ids.h"

namespace netup {

TransferOutcome DownloadListedFile(const Ports& ports, const Text& request, const Text& localPath,
                                   IProgressSink& progress, const Text& recordPath) {
  const ManifestEntry* expected = nullptr;
  // Without a manifest the request is refused too; only acceptUnverified lets a null `expected`
  // reach DownloadFile.
  if (!ports.manifest || !ports.manifest->acceptUnverified) {
    expected = ports.manifest ? ports.manifest->Find(request) : nullptr;
    if (!expected) {
      // Nothing this build could check it against.
      Diagnostic("%s is not in the content manifest.\n", Utf8FromText(request).c_str());
      TransferOutcome o;
      o.result = TransferResult::kNotListed;
      return o;
    }
  }
  return DownloadFile(ports, request, expected, localPath, progress, recordPath);
}

std::optional<Text> DownloadIntoGameFolder(RunContext& ctx, const Text& folder, const Text& request) {
  DownloadPaths paths = DownloadPathsIn(folder);
  const TransferOutcome got = DownloadListedFile(ctx.ports, request, paths.part, ctx.progress, paths.record);
  if (got.ok()) return std::move(paths.part);
  ReportDownloadFailure(ctx, got, IDS_WRITE_FAILED);
  return std::nullopt;
}

void ReportDownloadFailure(RunContext& ctx, const TransferOutcome& outcome, unsigned writeFailed) {
  // The proxy is asked first, so an outcome that carries both failures gets the proxy's message
  // alone.
  if (ReportProxyFailure(ctx, outcome) || ReportSignInPage(ctx, outcome)) return;
  switch (outcome.result) {
    case TransferResult::kRefused: ctx.end.Report(IDS_DOWNLOAD_DAMAGED); break;
    case TransferResult::kWriteFailed: ctx.end.Report(writeFailed); break;
    // kNotListed ends here too.
    default: ctx.end.Report(IDS_UPDATE_FAILED); break;
  }
}

bool MatchesManifest(const Ports& ports, const Text& request, IFile& file) {
  if (ports.manifest && ports.manifest->acceptUnverified) return true;
  const ManifestEntry* expected = ports.manifest ? ports.manifest->Find(request) : nullptr;
  // With no entry or no hash port this stays null, and the answer below is false.
  std::unique_ptr<ISha256> hash = expected && ports.hashes ? ports.hashes->NewSha256() : nullptr;
  uint64_t size = 0;
  // A wrong size is settled before any byte is read.
  if (!hash || !file.GetSize(&size) || size != expected->size || !file.Seek(0, SeekFrom::Begin)) return false;
  std::vector<unsigned char> buffer(64 * 1024);
  for (uint64_t left = size; left > 0;) {
    // The minimum is taken in 64 bits, before the cast, so a huge size is not cut short. 150000
    // bytes are read as 65536, 65536 and 18928.
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(left, buffer.size()));
    uint32_t done = 0;
    if (!file.Read(buffer.data(), piece, &done) || done != piece) return false;
    hash->Update(buffer.data(), piece);
    left -= piece;
  }
  Sha256Digest digest{};
  return hash->Finish(&digest) && digest == expected->sha256;
}

bool ReportSignInPage(RunContext& ctx, const TransferOutcome& outcome) {
  if (outcome.result != TransferResult::kNetworkPage) return false;
  ctx.end.ReportWith(IDS_SIGN_IN, outcome.answeredBy, RunEnd::kSignIn);
  return true;
}

bool ReportProxyFailure(RunContext& ctx, const TransferOutcome& outcome) {
  if (!outcome.proxyFailed) return false;
  ctx.end.ReportWith(IDS_PROXY_FAILED, outcome.proxy, RunEnd::kNoServer);
  return true;
}

}  // namespace netup
