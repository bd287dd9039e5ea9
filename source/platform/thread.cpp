#include "platform/thread.h"

#include <pthread.h>
#include <unistd.h>

namespace veldrin::platform {
namespace {

// A thread's id never changes, and asking the kernel is a system call (the
// log asks for every line). A forked child's one thread has a new id.
thread_local uint32_t cachedId = 0;

void ForgetIdInChild() { cachedId = 0; }

}  // namespace

uint32_t GetCurrentThreadId() {
  if (cachedId == 0) {
    [[maybe_unused]] static const bool forgetsAfterFork =
        pthread_atfork(nullptr, nullptr, &ForgetIdInChild) == 0;
    cachedId = static_cast<uint32_t>(gettid());
  }
  return cachedId;
}

}  // namespace veldrin::platform
