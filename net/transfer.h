// HTTP transfers from the update server: GET requests over the HTTP port.
// They know nothing of the update run: the caller gives the server, the
// request, what the download must be and where progress goes, and chooses
// what the user is told from the outcome.
//
// A connection that fails (no connection, a reset, a time-out, a body cut
// short of its length or slower than the policy's floor) is tried again as
// the ports' RetryPolicy says, for no longer in all than its silent budget
// while no body comes; a download goes on from the byte it reached when the
// server can prove that the rest belongs to the same file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/manifest.h"
#include "net/ports.h"
#include "net/progress.h"
#include "platform/text.h"

namespace netup {

// "VRN Net Updater/1.0", the user agent of every request.
extern const char16_t kUserAgent[];

enum class TransferResult {
  kComplete,          // the whole body, as announced and, when checked, as the manifest says
  kConnectionFailed,  // no response, or a body that failed or ended short, every attempt
  kHttpStatus,        // a response other than 200 OK (or 206 to a resumed request)
  kRefused,           // not the manifest's size or digest: damaged or altered on its way
  kWriteFailed,       // the local file could not be created or written
  kNoHasher,          // no digest could be made, so nothing could be checked
  kNotListed,         // the manifest does not list the request: not worth asking for
  kNetworkPage,       // a web page of the network in the server's place (a sign-in before the Internet)
};

struct TransferOutcome {
  TransferResult result = TransferResult::kConnectionFailed;
  uint32_t systemError = 0;  // the HTTP port's or file port's code, where one applies
  uint32_t httpStatus = 0;   // of the last response
  uint64_t bodyBytes = 0;    // received, over every attempt
  unsigned attempts = 0;     // requests sent
  bool resumed = false;      // a part of the file came from an earlier attempt or run
  Text proxy;                // the proxy the last request went through; empty: none
  bool proxyFailed = false;  // that proxy gave no answer, or asked for a login (407)
  Text answeredBy;           // with kNetworkPage: "host:port" that sent the page

  bool ok() const { return result == TransferResult::kComplete; }
};

// Streams the body of `request` into `localPath`. With `expected`, the body
// is measured and hashed on its way and taken only when it is that file
// (one put together from parts that is not is downloaded whole once more);
// null takes it unchecked. Only a complete result leaves `localPath` behind
// for the caller, and then it holds the whole body of the resource.
//
// An answer that is a web page in the file's place (announced as text/html,
// a 511, or one whose length is not the manifest's and whose first bytes
// are HTML) is the network's, not the server's: kNetworkPage, and nothing
// of it is kept. A wrong answer to the request for the rest of a part (a
// 200 of another length, an error, such a page) never costs the part.
//
// With a `recordPath`, a download cut off for good (every attempt failed, the
// process killed) leaves its part in `localPath` and a small record of what
// it is at `recordPath`; the next call for the same request and expected
// file goes on from there. A call for another request sets such a part
// aside, beside them under names of the part's own request, for that
// request's next call. Anything that does not match is removed.
TransferOutcome DownloadFile(const TransferPorts& ports, const Text& request, const ManifestEntry* expected,
                             const Text& localPath, IProgressSink& progress, const Text& recordPath = Text());

// The body of `request` as text, from the system's ANSI code page, kept up to
// `maxBytes` bytes; the rest of a longer body is not read. Tried again on a
// failed connection, never resumed. No response, or an answer other than
// 200, gives no text; a body cut short every time gives what came last. A
// web page (text/html, a 511, a body that begins as HTML) is kNetworkPage,
// with no text.
TransferOutcome FetchText(const TransferPorts& ports, const Text& request, size_t maxBytes, IProgressSink& progress,
                          Text* text);

}  // namespace netup
