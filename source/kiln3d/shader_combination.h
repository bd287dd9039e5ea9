#pragma once

#include <cstdint>
#include <vector>

#include <absl/container/flat_hash_map.h>

namespace Kiln3D {

// One compiled program of a shader for one combination of flags. The device
// program is freed by the shader that owns the combination.
struct ShaderCombination {
  uint32_t shaderObj = 0;
  uint32_t lastUpdateStamp = 0;
  uint32_t lastGlobalUpdateStamp = 0;
  // Engine uniform locations, -1 where the program lacks the uniform.
#define KILN3D_ENGINE_UNIFORM(member, name) int32_t uni_##member = -1;
#include "kiln3d/engine_uniforms.def"
  std::vector<int32_t> samplerLocs;
  std::vector<int32_t> uniformLocs;
  // Uniform id (Renderer::getUniformId) to location, for uniforms that
  // drawing code sets by id.
  absl::flat_hash_map<int32_t, int32_t> uniformLocsById;
  int32_t combMask = 0;
};

}  // namespace Kiln3D
