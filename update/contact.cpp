// The first request of every run: it proves that the update server answers
// before anything on disk is changed.
#include "game/requests.h"
#include "update/download.h"
#include "net/transfer.h"
#include "string_ids.h"
#include "update/run.h"

namespace netup {
namespace {

constexpr size_t kMinContactReply = 8;  // UTF-16 units
// Only the reply's length is looked at, so no more of it is kept: an endless
// reply must not fill the memory.
constexpr size_t kContactReplyLimit = 4096;  // bytes

}  // namespace

bool UpdateRun::ContactServer() {
  // A repair that has nothing to download has nothing to ask.
  if (m_plan.kind == PlanKind::kRepair && !m_bRepairDownloads) return true;
  OpenStep(&UpdateRun::ContactServer);
  Text reply;
  const TransferOutcome o = FetchText(m_ctx.ports, ContactRequest(), kContactReplyLimit, m_ctx.progress, &reply);
  if (reply.size() < kMinContactReply) {
    // A proxy in the way that turned us away is not the server's absence.
    if (ReportProxyFailure(m_ctx, o)) return false;
    m_ctx.errors.Report(IDS_NO_SERVER, nullptr, RunEnd::kNoServer);
    return false;
  }
  return true;
}

}  // namespace netup
