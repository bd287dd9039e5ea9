#include "game_engine/window_events.h"

#include <GLFW/glfw3.h>

namespace veldrin::game_engine {
namespace {

// Per thread: the window and its callbacks belong to the client thread.
thread_local std::exception_ptr pending;

}  // namespace

void detail::KeepWindowCallbackException(std::exception_ptr error) {
  if (!pending) pending = std::move(error);
}

void PollWindowEvents() {
  glfwPollEvents();
  if (!pending) return;
  std::exception_ptr error = std::move(pending);
  pending = nullptr;
  std::rethrow_exception(error);
}

}  // namespace veldrin::game_engine
