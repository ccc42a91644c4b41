// Downloads as the run makes them: checked against the build's content
// manifest, which names every file the updater may ask for, into the game
// folder's download file; and the message that a failed one ends the run
// with.
#pragma once

#include <optional>

#include "update/ports.h"
#include "update/run_context.h"
#include "net/progress.h"
#include "net/transfer.h"
#include "platform/files.h"
#include "platform/text.h"

namespace netup {

// DownloadFile checked against the manifest of `ports` (which may accept
// every download unchecked); a request that it does not list is not sent.
TransferOutcome DownloadListedFile(const Ports& ports, const Text& request, const Text& localPath,
                                   IProgressSink& progress, const Text& recordPath = Text());

// The file of `request` into `folder`'s download file (net/part_record.h),
// its part kept beside it when it is cut off for good: where it is, once it
// is whole. Otherwise nullopt, and the run's end reported with the step's
// message for it: the proxy that turned it away, a file damaged on its way,
// a folder that cannot be written, else that the update could not be
// completed. Every game file stays as it was.
std::optional<Text> DownloadIntoGameFolder(RunContext& ctx, const Text& folder, const Text& request);

// Whether `file`, read from its start, is the file the manifest of `ports`
// lists for `request`, byte for byte (always, for a manifest that accepts
// every download unchecked): a download checked again where it is held,
// before it is used.
bool MatchesManifest(const Ports& ports, const Text& request, IFile& file);

// Ends the run as a failed download's `outcome` says: the proxy that turned
// it away, the network's sign-in page, a file damaged on its way, a folder
// that cannot be written (`writeFailed`, the message that names it), else
// that the update could not be completed.
void ReportDownloadFailure(RunContext& ctx, const TransferOutcome& outcome, unsigned writeFailed);

// Ends the run with the message that the network wants a sign-in (naming
// who answered) when a web page of the network came in the server's place;
// false when none did.
bool ReportSignInPage(RunContext& ctx, const TransferOutcome& outcome);

// Ends the run with the proxy's message (naming it) when a proxy in the way
// refused the transfer or asked for a login; false when none did.
bool ReportProxyFailure(RunContext& ctx, const TransferOutcome& outcome);

}  // namespace netup
