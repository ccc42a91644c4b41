#include "net/in_flight.h"

#include <mutex>

#include "platform/files.h"
#include "platform/log.h"

namespace netup {
namespace {

struct InFlight {
  std::mutex mutex;
  int depth = 0;  // a heal's ranged requests run inside the download they mend
  bool active = false;
  bool download = false;
  std::string request, headers;
  uint64_t received = 0;
  IFile* part = nullptr;  // open while it is written; its size is what is kept
  uint64_t kept = 0;      // with no part open
};

// Never destroyed: the worker may note into it until the process ends.
InFlight& TheRecord() {
  static InFlight* record = new InFlight;
  return *record;
}

}  // namespace

RequestInFlight::RequestInFlight(const Text& request, bool download) {
  InFlight& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Inside another, of the same request: the outer one's record stays, and
  // its part is what a stop leaves.
  if (r.depth++ > 0) return;
  r.active = true;
  r.download = download;
  r.request = Utf8FromText(request);
  r.headers.clear();
  r.received = 0;
  r.part = nullptr;
  r.kept = 0;
}

RequestInFlight::~RequestInFlight() {
  InFlight& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (--r.depth > 0) return;
  r.active = false;
  r.part = nullptr;
}

void NoteAttempt(TextView headers) {
  InFlight& r = TheRecord();
  std::string h = Utf8FromText(headers);
  for (size_t at; (at = h.find("\r\n")) != std::string::npos;) h.replace(at, 2, ", ");
  std::lock_guard<std::mutex> lock(r.mutex);
  r.headers = std::move(h);
}

void NoteReceived(uint64_t bytes) {
  InFlight& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.received += bytes;
}

void NotePart(IFile* file, uint64_t bytes) {
  InFlight& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.part = file;
  r.kept = bytes;
}

void NotePartClosed(IFile* file, uint64_t bytes) {
  InFlight& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.part != file) return;  // another part's by now
  r.part = nullptr;
  r.kept = bytes;
}

std::string RequestInFlightText() {
  InFlight& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.active) return std::string();
  std::string text = "GET " + r.request;
  if (!r.headers.empty()) text += " (" + r.headers + ")";
  text += ": " + std::to_string(r.received) + " bytes received";
  if (!r.download) return text;
  uint64_t kept = r.kept;
  // The file is the worker's, and it goes on writing; its size is the
  // system's (fstat, GetFileSizeEx), which does not move its position.
  if (r.part && !r.part->GetSize(&kept)) return text + ", the part's size unknown";
  return text + ", " + std::to_string(kept) + " kept in the part";
}

void LogRequestInFlight() {
  const std::string text = RequestInFlightText();
  if (!text.empty()) LogEvent("In flight when stopped: %s", text.c_str());
}

}  // namespace netup
