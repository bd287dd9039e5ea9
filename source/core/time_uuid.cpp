#include "core/time_uuid.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>

namespace veldrin::core {
namespace {

// 100 ns intervals between 1582-10-15 and 1970-01-01.
constexpr uint64_t kGregorianToUnix = 0x01B21DD213814000ULL;
constexpr uint64_t kMulticastBit = 1ULL << 40;  // lowest bit of the first octet

struct Generator {
  Generator() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    std::mt19937_64 draw(seed);
    node = (draw() & 0xFFFFFFFFFFFFULL) | kMulticastBit;
    clockSequence = static_cast<uint16_t>(draw() & 0x3FFF);
  }
  std::mutex mutex;
  uint64_t node;
  uint16_t clockSequence;
  uint64_t last = 0;
};

uint64_t Now() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return kGregorianToUnix +
         static_cast<uint64_t>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100);
}

}  // namespace

std::string NewTimeUuid() {
  static Generator generator;
  std::lock_guard<std::mutex> hold(generator.mutex);
  uint64_t timestamp = Now();
  if (timestamp <= generator.last) timestamp = generator.last + 1;
  generator.last = timestamp;
  return detail::FormatTimeUuid(timestamp, generator.clockSequence, generator.node);
}

namespace detail {

std::string FormatTimeUuid(uint64_t timestamp, uint16_t clockSequence, uint64_t node) {
  const auto timeLow = static_cast<unsigned>(timestamp & 0xFFFFFFFFULL);
  const auto timeMid = static_cast<unsigned>((timestamp >> 32) & 0xFFFF);
  const auto timeHigh = static_cast<unsigned>(((timestamp >> 48) & 0x0FFF) | 0x1000);
  const auto sequence = static_cast<unsigned>((clockSequence & 0x3FFF) | 0x8000);
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", timeLow, timeMid, timeHigh,
                sequence, static_cast<unsigned long long>(node & 0xFFFFFFFFFFFFULL));
  return text;
}

}  // namespace detail
}  // namespace veldrin::core
