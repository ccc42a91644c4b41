// Downloads as the run makes them: checked against the build's content
// manifest, which names every file the updater may ask for.
#pragma once

#include "kit/ports.h"
#include "net/progress.h"
#include "net/transfer.h"
#include "platform/text.h"

namespace netup {

// DownloadFile checked against the manifest of `ports` (which may accept
// every download unchecked); a request that it does not list is not sent.
TransferOutcome DownloadListedFile(const Ports& ports, const Text& request, const Text& localPath,
                                   IProgressSink& progress, const Text& recordPath = Text());

}  // namespace netup
