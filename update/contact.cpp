#include "update/contact.h"

#include "game/requests.h"
#include "net/transfer.h"
#include "string_ids.h"
#include "update/download.h"

namespace netup {
namespace {

constexpr size_t kMinContactReply = 8;  // UTF-16 units
// Only the reply's length is looked at, so no more of it is kept: an endless
// reply must not fill the memory.
constexpr size_t kContactReplyLimit = 4096;  // bytes

}  // namespace

bool ContactServer(const PlannedStep& step, RunState&, RunContext& ctx) {
  OpenStep(step, ctx);
  Text reply;
  const TransferOutcome o = FetchText(ctx.ports, ContactRequest(), kContactReplyLimit, ctx.progress, &reply);
  if (reply.size() < kMinContactReply) {
    // A proxy in the way that turned us away is not the server's absence.
    if (ReportProxyFailure(ctx, o)) return false;
    ctx.end.Report(IDS_NO_SERVER, nullptr, RunEnd::kNoServer);
    return false;
  }
  return true;
}

}  // namespace netup
