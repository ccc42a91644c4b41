// The first request of every run that downloads: it proves that the update
// server answers before anything on disk is changed, and, where its reply
// names the releases it serves, that it still serves this updater's.
#include "update/contact.h"

#include <string>
#include <vector>

#include "game/manifest.h"
#include "game/requests.h"
#include "net/transfer.h"
#include "platform/log.h"
#include "string_ids.h"
#include "update/download.h"

namespace netup {
namespace {

constexpr size_t kMinContactReply = 8;  // UTF-16 units
// Only the reply's length and its release lines are looked at, so no more
// of it is kept: an endless reply must not fill the memory.
constexpr size_t kContactReplyLimit = 4096;  // bytes

// What the server holds for this updater, by the releases its reply names.
enum class Served {
  kNamesNone,    // a server that names no release: its files are taken as they come
  kOurs,         // this updater's release, the very files of its manifest
  kAnother,      // only others, a later one among them: this updater is out of date
  kNotYet,       // only earlier ones: the server is behind this updater
};

Served ServedFor(const std::vector<NamedRelease>& named, const ContentManifest* manifest) {
  if (named.empty()) return Served::kNamesNone;
  const uint32_t ours = ReleaseOf(manifest);
  const std::string id = manifest && manifest->releaseId ? manifest->releaseId : "";
  bool later = false;
  for (const NamedRelease& r : named) {
    // A manifest of the time before releases had an identity goes by the number.
    if (r.number == ours && (id.empty() || r.id == id)) return Served::kOurs;
    later |= r.number >= ours;
  }
  return later ? Served::kAnother : Served::kNotYet;
}

std::string Listed(const std::vector<NamedRelease>& named) {
  std::string list;
  for (const NamedRelease& r : named) list += (list.empty() ? "" : ", ") + std::to_string(r.number) + " (" + r.id + ")";
  return list;
}

// Whether the server still serves this updater's release, by what its reply
// names; false, with the run's end reported, when it does not.
bool ServesOurRelease(RunContext& ctx, const Text& reply) {
  const std::vector<NamedRelease> named = NamedReleases(reply);
  const ContentManifest* manifest = ctx.ports.manifest;
  const std::string ours = std::to_string(ReleaseOf(manifest)) + " (" +
                           (manifest && manifest->releaseId && *manifest->releaseId ? manifest->releaseId : "no identity") + ")";
  switch (ServedFor(named, manifest)) {
    case Served::kNamesNone: return true;
    case Served::kOurs: LogEvent("The server serves this updater's release %s", ours.c_str()); return true;
    case Served::kAnother:
      LogEvent("The server serves releases %s, not this updater's %s: it is out of date", Listed(named).c_str(),
               ours.c_str());
      ctx.end.Report(IDS_OUT_OF_DATE, nullptr, RunEnd::kOutOfDate);
      return false;
    case Served::kNotYet:
      LogEvent("The server serves releases %s, not yet this updater's %s", Listed(named).c_str(), ours.c_str());
      ctx.end.Report(IDS_NO_SERVER, nullptr, RunEnd::kNoServer);
      return false;
  }
  return false;
}

}  // namespace

bool ContactServer(const PlannedStep& step, RunState&, RunContext& ctx) {
  OpenStep(step, ctx);
  Text reply;
  const TransferOutcome o = FetchText(ctx.ports, ContactRequest(), kContactReplyLimit, ctx.progress, &reply);
  if (ReportSignInPage(ctx, o)) return false;
  if (reply.size() < kMinContactReply) {
    // A proxy in the way that turned us away is not the server's absence.
    if (ReportProxyFailure(ctx, o)) return false;
    ctx.end.Report(IDS_NO_SERVER, nullptr, RunEnd::kNoServer);
    return false;
  }
  return ServesOurRelease(ctx, reply);
}

}  // namespace netup
