// The first request of every run: it proves that the update server answers
// before anything on disk is changed.
#include "net/requests.h"
#include "string_ids.h"
#include "update/run.h"

namespace netup {

namespace {
constexpr size_t kMinContactReply = 8;  // UTF-16 units
}  // namespace

bool UpdateRun::ContactServer() {
  m_nProgressPos = 0;
  m_nStepEnd = kContactBudget;
  if (FetchText(ContactRequest()).size() < kMinContactReply) {
    ReportError(IDS_NO_SERVER);
    return false;
  }
  return true;
}

}  // namespace netup
