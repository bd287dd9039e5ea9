#pragma once

#include <functional>

namespace veldrin::dm {

// While a streamer sends, or a store saves, no object of the store may be
// made or changed (the walk's checks fail). Work that would, such as an
// error report's new entry made by a hook that a walk runs, waits until
// the walk ends. A store and its streamers belong to one thread, so the
// hold is the thread's. Runs `work` at once when no walk of the thread is
// on.
void RunWhenNotSending(std::function<void()> work);

// What a refused change names: "... while <during>".
inline constexpr const char* kWhileSent = "an update is sent";
inline constexpr const char* kWhileSaved = "the game is saved";
inline constexpr const char* kWhileObjectSaved = "an object is saved";

// A walk's, around it (a streamer's sends, a save). The last end runs the
// held work in the order it came; the first failure of it is thrown once
// all of it ran. `during` must outlive the walk.
void BeginSending(const char* during = kWhileSent);
void EndSending();

namespace detail {
// Out of line: a thread_local shared across files goes through a wrapper
// that the sanitizer build resolves to nothing in some programs.
bool Sending();
[[noreturn]] void RefuseChangeWhileSending();
}  // namespace detail

// Every change of a data-model object (made, changed, emptied, destroyed)
// asks first: while a streamer or a save of the thread walks values, a script that
// the walk runs (a value's hook) must not change what is walked. Throws
// core::Exception then, before anything changed.
inline void CheckNotSending() {
  if (detail::Sending()) detail::RefuseChangeWhileSending();
}

}  // namespace veldrin::dm
