#pragma once

#include <exception>
#include <utility>

namespace veldrin::game_engine {

// Runs the window's queued events through their callbacks, then rethrows
// the first exception one of them threw: nothing may unwind through the
// window library's C frames. The game window's pump; client thread only.
void PollWindowEvents();

namespace detail {
void KeepWindowCallbackException(std::exception_ptr error);
}  // namespace detail

// The body of every window callback: what it throws waits for
// PollWindowEvents. Later callbacks of the same poll still run.
template <typename F>
void RunWindowCallback(F&& body) {
  try {
    std::forward<F>(body)();
  } catch (...) {
    detail::KeepWindowCallbackException(std::current_exception());
  }
}

}  // namespace veldrin::game_engine
