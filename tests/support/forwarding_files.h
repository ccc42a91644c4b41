// A file port that hands every call on to another one (the system's, or the
// in-memory one), with a hook that sees each call first: to write it down,
// to make it fail with a code of its own, or to do something beside it (a
// file let go, a count). The one base of every test's port that changes a
// few calls of a real one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/files.h"

namespace netup::test {

enum class FileOp {
  // The port's own calls.
  kOpenRead, kOpenOwnRead, kOpenOwnReadShared, kCreateWrite, kOpenAppend, kGetAttributes, kDelete, kMove, kReplace,
  kListFolder, kCreateDirectory, kCreatePrivateFolder, kRemoveDirectory, kGetCurrentDirectory, kSetCurrentDirectory,
  // An open file's; ReadAt and WriteAt are a read and a write to the hooks.
  kRead, kWrite, kSeek, kGetSize, kFlush,
};

// The calls that change what the disk holds: a file made, opened to write
// on, written or flushed; a name removed, moved or replaced; a folder made or
// removed.
inline bool Changes(FileOp op) {
  switch (op) {
    case FileOp::kCreateWrite: case FileOp::kOpenAppend: case FileOp::kDelete: case FileOp::kMove:
    case FileOp::kReplace: case FileOp::kCreateDirectory: case FileOp::kCreatePrivateFolder:
    case FileOp::kRemoveDirectory: case FileOp::kWrite:
    case FileOp::kFlush:
      return true;
    default:
      return false;
  }
}

struct FileCall {
  FileOp op;
  const Text& path;  // the file's or folder's; a move's or a replacement's source
  const Text& to;    // a move's or a replacement's target; else empty
  uint32_t size;     // what a read or a write asks for
};

class ForwardingFiles : public IFileSystem {
 public:
  explicit ForwardingFiles(IFileSystem& inner = SystemFileSystem()) : inner_(inner) {}

  // Before each call: nullopt hands it on; a code fails it with that code,
  // and the inner port never sees it.
  std::function<std::optional<uint32_t>(const FileCall&)> before;
  // After each call that was handed on, with whether it succeeded and, if
  // not, the inner port's code.
  std::function<void(const FileCall&, bool ok, uint32_t code)> after;

  IFileSystem& inner() { return inner_; }

  std::unique_ptr<IFile> OpenRead(const Text& p) override {
    return Opened(FileOp::kOpenRead, p, [&] { return inner_.OpenRead(p); });
  }
  std::unique_ptr<IFile> OpenOwnRead(const Text& p) override {
    return Opened(FileOp::kOpenOwnRead, p, [&] { return inner_.OpenOwnRead(p); });
  }
  std::unique_ptr<IFile> OpenOwnReadShared(const Text& p) override {
    return Opened(FileOp::kOpenOwnReadShared, p, [&] { return inner_.OpenOwnReadShared(p); });
  }
  std::unique_ptr<IFile> CreateWrite(const Text& p) override {
    return Opened(FileOp::kCreateWrite, p, [&] { return inner_.CreateWrite(p); });
  }
  std::unique_ptr<IFile> OpenAppend(const Text& p) override {
    return Opened(FileOp::kOpenAppend, p, [&] { return inner_.OpenAppend(p); });
  }
  std::optional<uint32_t> GetAttributes(const Text& p) override {
    std::optional<uint32_t> result;
    Call({FileOp::kGetAttributes, p, kNone, 0}, [&] { return (result = inner_.GetAttributes(p)).has_value(); });
    return result;
  }
  bool DeleteFile(const Text& p) override {
    return Call({FileOp::kDelete, p, kNone, 0}, [&] { return inner_.DeleteFile(p); });
  }
  bool MoveFile(const Text& a, const Text& b) override {
    return Call({FileOp::kMove, a, b, 0}, [&] { return inner_.MoveFile(a, b); });
  }
  bool ReplaceFile(const Text& a, const Text& b) override {
    return Call({FileOp::kReplace, a, b, 0}, [&] { return inner_.ReplaceFile(a, b); });
  }
  bool ListFolder(const Text& f, std::vector<Text>* names) override {
    return Call({FileOp::kListFolder, f, kNone, 0}, [&] { return inner_.ListFolder(f, names); });
  }
  bool CreateDirectory(const Text& p) override {
    return Call({FileOp::kCreateDirectory, p, kNone, 0}, [&] { return inner_.CreateDirectory(p); });
  }
  std::optional<Text> CreatePrivateFolder() override {
    std::optional<Text> result;
    Call({FileOp::kCreatePrivateFolder, kNone, kNone, 0}, [&] { return (result = inner_.CreatePrivateFolder()).has_value(); });
    return result;
  }
  bool RemoveDirectory(const Text& p) override {
    return Call({FileOp::kRemoveDirectory, p, kNone, 0}, [&] { return inner_.RemoveDirectory(p); });
  }
  std::optional<Text> GetCurrentDirectory() override {
    std::optional<Text> result;
    Call({FileOp::kGetCurrentDirectory, kNone, kNone, 0}, [&] { return (result = inner_.GetCurrentDirectory()).has_value(); });
    return result;
  }
  bool SetCurrentDirectory(const Text& p) override {
    return Call({FileOp::kSetCurrentDirectory, p, kNone, 0}, [&] { return inner_.SetCurrentDirectory(p); });
  }
  SysError LastError() const override { return error_; }

 private:
  inline static const Text kNone;

  class File final : public IFile {
   public:
    File(ForwardingFiles& port, Text path, std::unique_ptr<IFile> inner)
        : port_(port), path_(std::move(path)), inner_(std::move(inner)) {}
    bool Read(void* b, uint32_t n, uint32_t* done) override {
      *done = 0;
      return Call(FileOp::kRead, n, [&] { return inner_->Read(b, n, done); });
    }
    bool Write(const void* b, uint32_t n, uint32_t* done) override {
      *done = 0;
      return Call(FileOp::kWrite, n, [&] { return inner_->Write(b, n, done); });
    }
    bool ReadAt(uint64_t at, void* b, uint32_t n, uint32_t* done) override {
      *done = 0;
      return Call(FileOp::kRead, n, [&] { return inner_->ReadAt(at, b, n, done); });
    }
    bool WriteAt(uint64_t at, const void* b, uint32_t n, uint32_t* done) override {
      *done = 0;
      return Call(FileOp::kWrite, n, [&] { return inner_->WriteAt(at, b, n, done); });
    }
    bool Seek(int32_t d, SeekFrom from) override {
      return Call(FileOp::kSeek, 0, [&] { return inner_->Seek(d, from); });
    }
    bool GetSize(uint64_t* size) override {
      return Call(FileOp::kGetSize, 0, [&] { return inner_->GetSize(size); });
    }
    bool Flush() override {
      return Call(FileOp::kFlush, 0, [&] { return inner_->Flush(); });
    }
    SysError LastError() const override { return error_; }

   private:
    template <typename Inner>
    bool Call(FileOp op, uint32_t size, Inner call) {
      bool ok = false;
      error_ = port_.Through({op, path_, kNone, size}, call, [&] { return inner_->LastError().code; }, &ok);
      return ok;
    }
    ForwardingFiles& port_;
    Text path_;
    std::unique_ptr<IFile> inner_;
    uint32_t error_ = 0;
  };

  // The call through the hooks: its code (0 when it succeeded) and, in *ok,
  // whether it did.
  template <typename Inner, typename Code>
  uint32_t Through(const FileCall& c, Inner call, Code code, bool* ok) {
    if (before) {
      std::optional<uint32_t> failed;
      {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        failed = before(c);
      }
      if (failed) {
        *ok = false;
        return *failed;
      }
    }
    *ok = call();
    const uint32_t result = *ok ? 0 : code();
    if (after) {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      after(c, *ok, result);
    }
    return result;
  }
  template <typename Inner>
  bool Call(const FileCall& c, Inner call) {
    bool ok = false;
    error_ = Through(c, call, [&] { return inner_.LastError().code; }, &ok);
    return ok;
  }
  template <typename Inner>
  std::unique_ptr<IFile> Opened(FileOp op, const Text& p, Inner open) {
    std::unique_ptr<IFile> file;
    Call({op, p, kNone, 0}, [&] { return (file = open()) != nullptr; });
    return file ? std::make_unique<File>(*this, p, std::move(file)) : nullptr;
  }

  IFileSystem& inner_;
  std::recursive_mutex mutex_;  // the hooks are called from the threads that call the port
  uint32_t error_ = 0;
};

}  // namespace netup::test
