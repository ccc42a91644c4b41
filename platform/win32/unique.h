// One small owning type per close function, with the invalid value part of
// the type, so that every handle is released on every path.
#pragma once

#include <windows.h>

#include <utility>

namespace netup {

template <typename T, T Invalid, typename Close>
class Unique {
 public:
  Unique() = default;
  explicit Unique(T value) : value_(value) {}
  Unique(Unique&& o) noexcept : value_(std::exchange(o.value_, Invalid)) {}
  Unique& operator=(Unique&& o) noexcept {
    if (this != &o) { reset(); value_ = std::exchange(o.value_, Invalid); }
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  ~Unique() { reset(); }

  T get() const { return value_; }
  explicit operator bool() const { return value_ != Invalid; }
  void reset(T value = Invalid) {
    if (value_ != Invalid) Close{}(value_);
    value_ = value;
  }
  T release() { return std::exchange(value_, Invalid); }

 private:
  T value_ = Invalid;
};

struct CloseHandleFn { void operator()(HANDLE h) const { ::CloseHandle(h); } };
struct FindCloseFn { void operator()(HANDLE h) const { ::FindClose(h); } };

// Handles whose invalid value is null (processes, threads, events).
using UniqueHandle = Unique<HANDLE, nullptr, CloseHandleFn>;

// CreateFileW and FindFirstFileW give INVALID_HANDLE_VALUE, which is not a
// constant expression in every compiler, hence the wrapper types.
class UniqueFile {
 public:
  UniqueFile() = default;
  explicit UniqueFile(HANDLE h) : h_(h) {}
  UniqueFile(UniqueFile&& o) noexcept : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)) {}
  UniqueFile& operator=(UniqueFile&& o) noexcept {
    if (this != &o) { reset(); h_ = std::exchange(o.h_, INVALID_HANDLE_VALUE); }
    return *this;
  }
  UniqueFile(const UniqueFile&) = delete;
  UniqueFile& operator=(const UniqueFile&) = delete;
  ~UniqueFile() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

class UniqueFind {
 public:
  explicit UniqueFind(HANDLE h) : h_(h) {}
  UniqueFind(const UniqueFind&) = delete;
  UniqueFind& operator=(const UniqueFind&) = delete;
  ~UniqueFind() { if (h_ != INVALID_HANDLE_VALUE) ::FindClose(h_); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// Text (UTF-16) as a Windows wide string and back; the two are the same
// units, only the C++ types differ.
inline std::wstring Wide(const std::u16string& t) { return std::wstring(t.begin(), t.end()); }
inline std::u16string FromWide(const wchar_t* s) {
  std::u16string t;
  for (; s && *s; ++s) t.push_back(static_cast<char16_t>(*s));
  return t;
}

}  // namespace netup
