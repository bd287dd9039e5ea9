/*
 * Keeps engine statistics under numeric ids: event counters, timers, frame times and device memory
 * figures. incStat feeds the counters and the frame time, while code that measures a span drives a
 * timer from getTimer directly. getStat reads them all and can reset counters, timers and the
 * frame time sum.
 */
#include "kiln3d/stat_manager.h"

#include <algorithm>
#include <limits>

#include "core/clock.h"
#include "kiln3d/modules.h"
#include "kiln3d/numeric.h"

namespace Kiln3D {

namespace {

constexpr int64_t kCountsPerMs = veldrin::perfmon::kCounterFrequency / 1000;

// Adding one less than a millisecond's counts makes the integer division round up: a single count
// reads as 1 ms, and none as 0.
float ElapsedMsRoundedUp(const veldrin::perfmon::Timer& timer) {
  const int64_t counts = timer.GetElapsed();
  return static_cast<float>((counts + kCountsPerMs - 1) / kCountsPerMs);
}

// The integer division drops any part of a KiB before the float conversion.
float BytesToMiB(uint64_t bytes) { return static_cast<float>(bytes / 1024) * (1.0f / 1024); }

}  // namespace

uint32_t* StatManager::counter(int32_t id) {
  switch (id) {
    case 100:
      return &_triangles;
    case 101:
      return &_batches;
    case 102:
      return &_objects;
    case 103:
      return &_materialSwitches;
    case 104:
      return &_lightPasses;
    case 113:
      return &_shadowPasses;
    default:
      return nullptr;
  }
}

veldrin::perfmon::Timer* StatManager::getTimer(int32_t id) {
  switch (id) {
    case 105:
      return &_frameTimer;
    case 106:
      return &_animTimer;
    case 107:
      return &_geoUpdateTimer;
    case 108:
      return &_particleTimer;
    default:
      return nullptr;
  }
}

float StatManager::getStat(int32_t id, bool reset) {
  if (uint32_t* count = counter(id)) {
    const float value = static_cast<float>(*count);
    if (reset) *count = 0;
    return value;
  }
  switch (id) {
    case 105: {
      // Id 105 reads the sum fed through incStat, not the timer getTimer returns for that id.
      // Resetting it leaves the history behind id 111 alone.
      const float value = _frameTime;
      if (reset) _frameTime = 0;
      return value;
    }
    case 106:
    case 107:
    case 108: {
      veldrin::perfmon::Timer& timer = *getTimer(id);
      const float value = ElapsedMsRoundedUp(timer);
      if (reset) timer = veldrin::perfmon::Timer();
      return value;
    }
    case 109:
      return BytesToMiB(_device ? _device->textureMemoryBytes() : 0);
    case 110:
      return BytesToMiB(_device ? _device->bufferMemoryBytes() : 0);
    case 111: {
      // Until the ring is full, just its first n slots are filled; after that all count, and their
      // order does not matter to a sum.
      const int n = std::min(_frameTimeCount, kFrameHistory);
      float sum = 0;
      for (int i = 0; i < n; ++i) sum += _frameTimes[i];
      // An empty history gives NaN without setting an API error.
      return n == 0 ? std::numeric_limits<float>::quiet_NaN() : sum / static_cast<float>(n);
    }
    case 112:
      return _device ? _device->availableGpuMemoryMiB() : 0.0f;
    default:
      Modules::setError("Invalid param for k3dGetStat", nullptr);
      return apiNaN();
  }
}

void StatManager::incStat(int32_t id, float value) {
  if (uint32_t* count = counter(id)) {
    // Counters wrap as 32-bit unsigned numbers.
    *count += static_cast<uint32_t>(roundToInt<int64_t>(value));
    return;
  }
  // Other ids are ignored without an error.
  if (id != 105) return;
  _frameTime += value;
  _frameTimes[_frameTimeIndex] = _frameTime;
  // Only min(count, 100) is read: hold the count there rather than let it overflow.
  if (_frameTimeCount < kFrameHistory) ++_frameTimeCount;
  _frameTimeIndex = (_frameTimeIndex + 1) % kFrameHistory;
}

}  // namespace Kiln3D
