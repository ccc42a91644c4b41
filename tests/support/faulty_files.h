// The platform's file port with one change to the disk made to fail: the
// Nth write, flush, create, delete, rename, or folder made or removed. With
// `dies`, every call from there on fails too, as if the process had been
// killed at that point: nothing is cleaned up after the failure, and the disk
// holds exactly what a kill there leaves. Looping N from 1 until a run no
// longer reaches it tries every point of a run.
#pragma once

#include <memory>

#include "platform/files.h"

namespace netup::test {

class FaultyFileSystem final : public IFileSystem {
 public:
  FaultyFileSystem(IFileSystem& real, int failAt, bool dies) : real_(real), failAt_(failAt), dies_(dies) {}

  // Whether the run came as far as the change that was to fail.
  bool struck() const { return struck_; }

  std::unique_ptr<IFile> OpenRead(const Text& path) override {
    return Alive() ? Wrap(real_.OpenRead(path)) : nullptr;
  }
  std::unique_ptr<IFile> OpenOwnRead(const Text& path) override {
    return Alive() ? Wrap(real_.OpenOwnRead(path)) : nullptr;
  }
  std::unique_ptr<IFile> CreateWrite(const Text& path) override {
    return Change() ? Wrap(real_.CreateWrite(path)) : nullptr;
  }
  std::unique_ptr<IFile> OpenAppend(const Text& path) override {
    return Change() ? Wrap(real_.OpenAppend(path)) : nullptr;
  }
  std::optional<uint32_t> GetAttributes(const Text& path) override {
    if (!Alive()) return std::nullopt;
    return Real(real_.GetAttributes(path));
  }
  bool DeleteFile(const Text& path) override { return Change() && Real(real_.DeleteFile(path)); }
  bool MoveFile(const Text& from, const Text& to) override { return Change() && Real(real_.MoveFile(from, to)); }
  bool ReplaceFile(const Text& from, const Text& to) override { return Change() && Real(real_.ReplaceFile(from, to)); }
  bool ListFolder(const Text& folder, std::vector<Text>* names) override {
    return Alive() && Real(real_.ListFolder(folder, names));
  }
  bool CreateDirectory(const Text& path) override { return Change() && Real(real_.CreateDirectory(path)); }
  bool RemoveDirectory(const Text& path) override { return Change() && Real(real_.RemoveDirectory(path)); }
  std::optional<Text> GetCurrentDirectory() override {
    if (!Alive()) return std::nullopt;
    return Real(real_.GetCurrentDirectory());
  }
  bool SetCurrentDirectory(const Text& path) override { return Alive() && Real(real_.SetCurrentDirectory(path)); }
  uint32_t LastError() const override { return error_; }

 private:
  class File final : public IFile {
   public:
    File(FaultyFileSystem& fs, std::unique_ptr<IFile> real) : fs_(fs), real_(std::move(real)) {}
    bool Read(void* buffer, uint32_t size, uint32_t* done) override {
      *done = 0;
      return Check(fs_.Alive()) && Real(real_->Read(buffer, size, done));
    }
    bool Write(const void* buffer, uint32_t size, uint32_t* done) override {
      *done = 0;
      return Check(fs_.Change()) && Real(real_->Write(buffer, size, done));
    }
    bool Seek(int32_t distance, SeekFrom from) override {
      return Check(fs_.Alive()) && Real(real_->Seek(distance, from));
    }
    bool GetSize(uint64_t* size) override { return Check(fs_.Alive()) && Real(real_->GetSize(size)); }
    bool Flush() override { return Check(fs_.Change()) && Real(real_->Flush()); }
    uint32_t LastError() const override { return error_; }

   private:
    bool Check(bool ok) {
      if (!ok) error_ = fs_.error_;
      return ok;
    }
    bool Real(bool ok) {
      if (!ok) error_ = real_->LastError();
      return ok;
    }
    FaultyFileSystem& fs_;
    std::unique_ptr<IFile> real_;
    uint32_t error_ = 0;
  };

  bool Alive() {
    if (!dead_) return true;
    error_ = kErrGenFailure;
    return false;
  }
  // False for the change that is to fail, and for every call once dead.
  bool Change() {
    if (!Alive()) return false;
    if (++changes_ != failAt_) return true;
    struck_ = true;
    dead_ = dies_;
    error_ = kErrDiskFull;
    return false;
  }
  template <typename T>
  T Real(T result) {
    error_ = real_.LastError();
    return result;
  }
  std::unique_ptr<IFile> Wrap(std::unique_ptr<IFile> file) {
    error_ = real_.LastError();
    return file ? std::make_unique<File>(*this, std::move(file)) : nullptr;
  }

  IFileSystem& real_;
  const int failAt_;
  const bool dies_;
  int changes_ = 0;
  bool struck_ = false;
  bool dead_ = false;
  uint32_t error_ = 0;
};

}  // namespace netup::test
