// Where the system calls us (a window procedure, a thread's entry), no C++
// exception may go on: unwinding into the system's frames, or off the end of
// a thread, ends the process in std::terminate. A bad_alloc from a string
// being formatted is enough.
#pragma once

#include <exception>

namespace netup {

// `body()`, or `failed(what)` when it throws; `failed` must not throw itself.
template <typename Body, typename Failed>
auto Barrier(Body&& body, Failed&& failed) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return failed(e.what());
  } catch (...) {
    return failed("an exception of an unknown kind");
  }
}

}  // namespace netup
