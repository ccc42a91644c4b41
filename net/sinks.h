// Where a response's body goes: a file (the download's part, begun anew or
// gone on with) or a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "game/manifest.h"
#include "net/exchange.h"
#include "net/part.h"
#include "net/ports.h"
#include "platform/files.h"
#include "platform/text.h"

namespace netup {

// The body into the local file, held without sharing while it is written: a
// 200 starts the file anew (whatever stood at the name goes); a 206 that is
// the rest of the file goes on at its end. Each chunk is in the file before
// the next is received. A checked body's digest reads the bytes back from
// the file on its own thread where it can (ISha256::ReadFrom), so that the
// receiving thread copies nothing for it; the part's record is written once
// the digest has caught up with the file.
class FileSink final : public Sink {
 public:
  // kNotTheFile: a 200 to the request for the rest whose length is not the
  // file's; kNetworkPage: a web page in the file's place.
  enum class Fault { kNone, kWrongSize, kNoHasher, kWrite, kNotThePart, kNotTheFile, kNetworkPage };

  FileSink(const TransferPorts& ports, const Text& request, const ManifestEntry* expected, const Text& path,
           const Text& recordPath, bool askedForRest, DownloadState* state)
      : ports_(ports), request_(request), expected_(expected), path_(path), recordPath_(recordPath),
        askedForRest_(askedForRest), s_(*state) {}
  ~FileSink() override;

  bool Begin(const Exchange& e) override;
  uint64_t Offset() const override { return offset_; }
  std::optional<uint64_t> Wants() const override {
    if (!s_.total) return std::nullopt;
    return *s_.total - s_.have;
  }
  Take Chunk(const char* data, uint32_t size) override;
  // A body that stopped short leaves a part to go on from: its bytes go to
  // the disk before the record says that they are there.
  void End() override;

  Fault fault() const { return fault_; }
  uint32_t writeError() const { return writeError_; }
  // The body went into the file anew: what stood there before is gone.
  bool startedTheFile() const { return startedFile_; }

 private:
  // Enough of a body's first bytes to tell a web page.
  static constexpr size_t kFirstBytes = 512;
  void KeepFirstBytes(const char* data, uint32_t size);

  bool BeginFile(const Exchange& e);
  bool BeginRest(const Exchange& e);
  bool WriteFault(uint32_t code, const char* line);
  Take WriteFailed(uint32_t code);
  Take ReadBackFailed(uint32_t code);
  bool Write(const char* data, uint32_t size);
  void ReadBackFrom(uint64_t offset);
  void StopReadingBack();

  const TransferPorts& ports_;
  const Text& request_;
  const ManifestEntry* expected_;
  const Text& path_;
  const Text& recordPath_;
  const bool askedForRest_;
  DownloadState& s_;
  std::unique_ptr<IFile> file_;
  bool readsBack_ = false;    // the digest reads file_ back, until End
  bool keeps_ = false;        // a record beside the file: a later run may go on from it
  uint64_t offset_ = 0;
  std::string first_;          // the body's first bytes
  bool onlyLooking_ = false;   // a body that is not the file: only its first bytes are read
  bool lengthAnnounced_ = false;
  bool startedFile_ = false;
  Fault fault_ = Fault::kNone;
  uint32_t writeError_ = 0;
};

// The body as text, each chunk decoded from the ANSI code page by itself, up
// to a bound: an endless reply must not fill the memory.
class TextSink final : public Sink {
 public:
  TextSink(const IHttpClient& http, size_t maxBytes, Text* text) : http_(http), left_(maxBytes), text_(text) {}
  bool Begin(const Exchange& e) override { return e.status == kStatusOk; }
  Take Chunk(const char* data, uint32_t size) override {
    const uint32_t kept = size > left_ ? static_cast<uint32_t>(left_) : size;
    *text_ += http_.DecodeAnsi(data, kept);
    left_ -= kept;
    return left_ == 0 ? Take::kEnough : Take::kMore;
  }
  void End() override {}

 private:
  const IHttpClient& http_;
  size_t left_;
  Text* text_;
};

}  // namespace netup
