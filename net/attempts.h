// The attempts of one request, made one after the other: the wait before
// each after the first (the policy's, or a short Retry-After), the silent
// budget that bounds them all, and what the last one brought. Both
// transfers make their attempts through it.
#pragma once

#include <cstdint>

#include "net/exchange.h"
#include "net/ports.h"
#include "net/progress.h"
#include "net/transfer.h"
#include "platform/text.h"

namespace netup {

class Attempts {
 public:
  // `answered`: a part of the file is already here, so the bar goes to the
  // step's mark however the attempts end.
  Attempts(const TransferPorts& ports, IProgressSink& progress, bool answered = false);

  // Whether another attempt may be made, once its wait is over: false when
  // they are used up, the silent budget is spent, or the server asked for a
  // longer wait than is worth holding the run for.
  bool Next();
  // The exchange of the attempt that Next allowed.
  const Exchange& Run(const Text& request, TextView headers, Sink& sink);
  // The whole download once more: its attempts count from the first again;
  // what the silence has spent, and the last answer, stay.
  void Restart() { attempt_ = 0; }
  // The end: the bar on the step's mark once anything answered, and the
  // outcome's count of requests and bytes, last status and proxy.
  void Close(TransferOutcome* o) const;

  const Exchange& last() const { return last_; }

 private:
  const TransferPorts& ports_;
  IProgressSink& progress_;
  const unsigned allowed_;
  SilenceBudget silence_;
  unsigned attempt_ = 0;  // of this pass
  unsigned made_ = 0;     // requests sent, over every pass
  uint64_t bodyBytes_ = 0;
  bool answered_;
  Exchange last_;
};

}  // namespace netup
