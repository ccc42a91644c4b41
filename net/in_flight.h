// The request that a transfer has in flight, for the support log of a run
// that is stopped under it (Abort, a signal): the process then ends with
// the worker wherever it is, and the exchange's own line in the log never
// comes. One record for the process, as one worker makes the transfers;
// every note is taken under its lock, so that the thread that stops the run
// may read it at any moment.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text.h"

namespace netup {

class IFile;

// Held by a transfer for as long as it runs: the request is in flight from
// its first attempt to the end of its last.
class RequestInFlight {
 public:
  // `download`: the body goes to a part that a later run may go on from.
  RequestInFlight(const Text& request, bool download);
  ~RequestInFlight();
  RequestInFlight(const RequestInFlight&) = delete;
  RequestInFlight& operator=(const RequestInFlight&) = delete;
};

// The attempt going out now, with the headers it adds ("Range: bytes=N-").
void NoteAttempt(TextView headers);
// `bytes` more of a body received.
void NoteReceived(uint64_t bytes);
// What of the part a later run would go on from: while `file` (the part,
// being written) is open, as much as it holds, which it is asked for; else
// `bytes`. Null and 0 for a part that nothing would take up.
void NotePart(IFile* file, uint64_t bytes);
// The part's file is about to close: it is asked no more.
void NotePartClosed(IFile* file, uint64_t bytes);

// "GET vrn/netup.php?f=MARBLE&v=1 (Range: bytes=1048576-): 524288 bytes
// received, 1572864 kept in the part"; empty when no request is in flight.
std::string RequestInFlightText();
// Its line in the support log, when a request is in flight.
void LogRequestInFlight();

}  // namespace netup
