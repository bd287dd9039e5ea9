#pragma once

#include <functional>

namespace veldrin::dm {

// While a streamer sends, no object of its store may be made or changed
// (the streamer's checks fail). Work that would, such as an error report's
// new entry made by a hook that a save runs, waits until the sending ends.
// A store and its streamers belong to one thread, so the hold is the
// thread's. Runs `work` at once when no streamer of the thread sends.
void RunWhenNotSending(std::function<void()> work);

// A streamer's, around its sends. The last end runs the held work in the
// order it came; the first failure of it is thrown once all of it ran.
void BeginSending();
void EndSending();

namespace detail {
extern thread_local int sendingDepth;
[[noreturn]] void RefuseChangeWhileSending();
}  // namespace detail

// Every change of a data-model object (made, changed, emptied, destroyed)
// asks first: while a streamer of the thread walks values, a script that
// the walk runs (a value's hook) must not change what is walked. Throws
// core::Exception then, before anything changed.
inline void CheckNotSending() {
  if (detail::sendingDepth > 0) detail::RefuseChangeWhileSending();
}

}  // namespace veldrin::dm
