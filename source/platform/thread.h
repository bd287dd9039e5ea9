#pragma once

#include <cstdint>

namespace veldrin::platform {

// The operating system's id of the calling thread.
uint32_t GetCurrentThreadId();

}  // namespace veldrin::platform
