#include "update/download.h"

#include "game/manifest.h"
#include "net/part_record.h"
#include "platform/diagnostics.h"
#include "string_ids.h"

namespace netup {

TransferOutcome DownloadListedFile(const Ports& ports, const Text& request, const Text& localPath,
                                   IProgressSink& progress, const Text& recordPath) {
  const ManifestEntry* expected = nullptr;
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
  if (ReportProxyFailure(ctx, got)) return std::nullopt;
  switch (got.result) {
    case TransferResult::kRefused: ctx.end.Report(IDS_DOWNLOAD_DAMAGED); break;
    case TransferResult::kWriteFailed: ctx.end.Report(IDS_WRITE_FAILED); break;
    default: ctx.end.Report(IDS_UPDATE_FAILED); break;
  }
  return std::nullopt;
}

bool ReportProxyFailure(RunContext& ctx, const TransferOutcome& outcome) {
  if (!outcome.proxyFailed) return false;
  ctx.end.ReportWith(IDS_PROXY_FAILED, outcome.proxy, RunEnd::kNoServer);
  return true;
}

}  // namespace netup
