#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiln3d/counted_resource_ref.h"
#include "kiln3d/resource.h"

namespace veldrin::json {
class Node;
}

namespace Kiln3D {

// A material's texture for one shader sampler: a still texture, or frames
// played at a frame rate for a number of loops.
struct MaterialSampler {
  std::string name;
  CountedResourceRef<Resource> texture;
  uint32_t textureFlags = 0;
  std::vector<CountedResourceRef<Resource>> frames;
  float time = 0;
  float frameRate = 0;
  int32_t loopsLeft = -1;

  void setTexture(const std::string& mapName);
  // Frames base00.ext, base01.ext, ... from "base.ext[.more]".
  void setAnimation(const std::string& modelName, int32_t frameCount, float frameRate,
                    int32_t loops);
  // frameList: a JSON array of texture names (a non-string throws).
  void setAnimationFrames(const veldrin::json::Node& frameList, float frameRate, int32_t loops);
  // Absolute time in seconds; wraps by itself.
  void setTime(float t);

 private:
  CountedResourceRef<Resource> addTexture(const std::string& name) const;
};

}  // namespace Kiln3D
