#include "platform/thread.h"

#include <unistd.h>

namespace veldrin::platform {

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(gettid()); }

}  // namespace veldrin::platform
