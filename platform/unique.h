// One owning type per close function, with the invalid value part of the
// type, so that every handle is released on every path. The traits name the
// handle type, its invalid value (a function: INVALID_HANDLE_VALUE is not a
// constant expression everywhere) and how to close it; platform/win32 and
// platform/posix define the traits of their handles.
#pragma once

#include <utility>

namespace netup {

template <typename Traits>
class Unique {
 public:
  using Handle = typename Traits::Handle;

  Unique() noexcept : h_(Traits::Invalid()) {}
  explicit Unique(Handle h) noexcept : h_(h) {}
  Unique(Unique&& o) noexcept : h_(std::exchange(o.h_, Traits::Invalid())) {}
  Unique& operator=(Unique&& o) noexcept {
    if (this != &o) reset(std::exchange(o.h_, Traits::Invalid()));
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  ~Unique() { reset(); }

  Handle get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != Traits::Invalid(); }
  void reset(Handle h = Traits::Invalid()) noexcept {
    if (h_ != Traits::Invalid()) Traits::Close(h_);
    h_ = h;
  }
  Handle release() noexcept { return std::exchange(h_, Traits::Invalid()); }
  // For calls that hand a new handle back through a pointer.
  Handle* out() noexcept {
    reset();
    return &h_;
  }

 private:
  Handle h_;
};

}  // namespace netup
