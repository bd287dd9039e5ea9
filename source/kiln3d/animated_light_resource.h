#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/value_curve.h"
#include "kiln3d/resource.h"

namespace Kiln3D {

// The curves of a point light over one loop, from JSON. Only the
// over-lifetime curves drive a light; a start curve is the default of its
// over-lifetime curve, sampled at 0 when the file is read.
class AnimatedLightResource : public Resource {
 public:
  static constexpr int32_t kType = 16;
  using Curve = std::unique_ptr<veldrin::core::ValueCurve>;

  AnimatedLightResource(const std::string& name, int32_t flags);

  static Resource* factoryFunc(const std::string& name, int32_t flags);

  // Malformed JSON or curves are logged and leave the defaults.
  bool load(const char* data, int32_t size) override;

  Curve intensityStart;
  Curve intensityOverLifetime;
  Curve colorStart[3];
  Curve colorOverLifetime[3];
  Curve radiusStart;
  Curve radiusOverLifetime;
  Curve innerRadiusStart;
  Curve innerRadiusOverLifetime;
  float duration = 5.0f;  // seconds
  bool loops = true;
  int32_t importance = 1;

 private:
  void setDefaults();
};

}  // namespace Kiln3D
