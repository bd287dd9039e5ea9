#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/value_curve.h"
#include "kiln3d/resource.h"

namespace veldrin::json {
class Node;
}

namespace Kiln3D {

struct CubemitterData {
  using Curve = std::unique_ptr<veldrin::core::ValueCurve>;
  enum Surface : int32_t { Point = 0, Rectangle = 1 };

  CubemitterData();

  float duration;  // seconds, above 0
  bool loops;
  Curve emissionRate;   // particles per second over the loop
  Curve emissionAngle;  // cone half-angle, degrees
  int32_t surface;
  float originHeight;
  float originWidth;
  Curve lifetimeStart;
  Curve speedStart;
  Curve speedOverLifetime;
  Curve colorStart[4];
  Curve colorOverLifetime[4];  // each may be absent
  Curve scaleStart;
  Curve scaleOverLifetime;
  Curve rotationOverLifetime[3];
  Curve velocityOverLifetime[3];
  Curve accelerationOverLifetime[3];
};

// The over-lifetime curves flattened for the per-particle evaluation: 15
// channels of (first sample, sample count) over one sample array.
struct CubemitterChannelTable {
  static constexpr int32_t kChannels = 15;
  std::array<std::array<int32_t, 2>, kChannels> channels{};
  std::vector<veldrin::core::ValueCurve::Triple> samples;
};

// A cube particle effect from JSON, shared by its cubemitter nodes.
class CubemitterResource : public Resource {
 public:
  static constexpr int32_t kType = 14;

  CubemitterResource(const std::string& name, int32_t flags);

  static Resource* factoryFunc(const std::string& name, int32_t flags);

  Resource* clone() override;
  void release() override;
  // Text that is no JSON logs the reader's error and leaves the load undone.
  bool load(const char* data, int32_t size) override;

  // Overwrites only what the object holds; throws json::InvalidJson for a
  // "surface" that is no text.
  static void readCubemitterData(const veldrin::json::Node& json, CubemitterData& data);
  void buildChannelTable();

  int32_t getLoadCount() const { return _loadCount; }
  CubemitterData& data() { return _data; }
  const CubemitterData& data() const { return _data; }
  const CubemitterChannelTable& channelTable() const { return _table; }
  const std::string& materialName() const { return _materialName; }

 private:
  int32_t _loadCount = 0;
  CubemitterData _data;
  CubemitterChannelTable _table;
  std::string _materialName;
};

}  // namespace Kiln3D
