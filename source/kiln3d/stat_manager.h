#pragma once

#include <cstdint>

#include "core/timer.h"

namespace Kiln3D {

// The device figures the statistics report; the render device provides
// them. Without one they read 0.
class DeviceStatsSource {
 public:
  virtual ~DeviceStatsSource() = default;
  virtual uint64_t textureMemoryBytes() const = 0;
  virtual uint64_t bufferMemoryBytes() const = 0;
  // Free video memory the driver reports, in MiB; 0 when it reports none.
  virtual float availableGpuMemoryMiB() const = 0;
};

// Per-frame statistics by id, 100-113 (k3dGetStat).
class StatManager {
 public:
  float getStat(int32_t id, bool reset);
  void incStat(int32_t id, float value);
  // 105 frame, 106 animation, 107 geometry updates, 108 particles; else null.
  veldrin::perfmon::Timer* getTimer(int32_t id);

  void setDeviceStatsSource(const DeviceStatsSource* source) { _device = source; }

  static constexpr int kFrameHistory = 100;

 private:
  uint32_t* counter(int32_t id);

  uint32_t _triangles = 0;
  uint32_t _batches = 0;
  uint32_t _objects = 0;
  uint32_t _materialSwitches = 0;
  uint32_t _lightPasses = 0;
  uint32_t _shadowPasses = 0;
  veldrin::perfmon::Timer _frameTimer;
  veldrin::perfmon::Timer _animTimer;
  veldrin::perfmon::Timer _geoUpdateTimer;
  veldrin::perfmon::Timer _particleTimer;
  float _frameTime = 0;
  float _frameTimes[kFrameHistory] = {};
  int32_t _frameTimeIndex = 0;
  int32_t _frameTimeCount = 0;
  const DeviceStatsSource* _device = nullptr;
};

}  // namespace Kiln3D
