/*
 * Resolves a request to its manifest entry and passes that to DownloadFile; a request without one
 * returns kNotListed before any transfer starts.
 */
#include "kit/download.h"

#include "platform/diagnostics.h"
#include "platform/manifest.h"

namespace netup {

TransferOutcome DownloadListedFile(const Ports& ports, const Text& request, const Text& localPath,
                                   IProgressSink& progress, const Text& recordPath) {
  const ManifestEntry* expected = nullptr;
  // A null manifest refuses every request, as an empty one would; only acceptUnverified lets a
  // null `expected` reach DownloadFile.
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

}  // namespace netup
