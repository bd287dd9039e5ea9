#include "core/uuid.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

namespace veldrin::core {
namespace {

// 100-ns intervals from the Gregorian reform (1582-10-15) to 1970-01-01.
constexpr uint64_t kGregorianToUnix = 0x01B21DD213814000ULL;

struct TimeBasedState {
  std::mutex mutex;
  uint64_t lastTime = 0;
  uint16_t clockSequence = 0;
  uint64_t node = 0;

  TimeBasedState() {
    std::random_device device;
    clockSequence = static_cast<uint16_t>(device() & 0x3FFF);
    node = (uint64_t{device()} << 16 ^ device()) & 0xFFFFFFFFFFFFULL;
    node |= 0x010000000000ULL;  // multicast bit of the first octet
  }
};

}  // namespace

std::string NewTimeBasedUuid() {
  static TimeBasedState state;
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  uint64_t time =
      static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100) +
      kGregorianToUnix;
  uint16_t clockSequence;
  uint64_t node;
  {
    // Two ids within one clock tick (or after the clock stepped back) still
    // differ: the time only ever moves forward.
    std::lock_guard<std::mutex> hold(state.mutex);
    if (time <= state.lastTime) time = state.lastTime + 1;
    state.lastTime = time;
    clockSequence = state.clockSequence;
    node = state.node;
  }
  char text[37];
  std::snprintf(
      text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(time & 0xFFFFFFFF),
      static_cast<unsigned>(time >> 32 & 0xFFFF),
      static_cast<unsigned>((time >> 48 & 0x0FFF) | 0x1000),
      static_cast<unsigned>(clockSequence | 0x8000), static_cast<unsigned long long>(node));
  return text;
}

}  // namespace veldrin::core
