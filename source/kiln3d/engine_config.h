#pragma once

#include <cstdint>
#include <functional>

namespace Kiln3D {

// What the options ask of the renderer and the scene manager above them.
// An empty question answers false (no renderer: no shadows, no multisampled
// render targets); an empty action does nothing.
struct OptionHooks {
  std::function<bool()> shadowsSupported;
  std::function<bool()> multisampledRenderTargets;
  // The stored shadow quality changed, or shadows were switched.
  std::function<void()> reallocateShadowMaps;
  // The shadow flag changed: nodes move between the scenes' spatial graphs.
  std::function<void()> refileNodes;
};

// The options read and written by k3dGetOption and k3dSetOption, by id 1-20.
class EngineConfig {
 public:
  // Settles the level of "kiln.general": 2 unless the configuration names it.
  EngineConfig();

  float getOption(int32_t id) const;
  bool setOption(int32_t id, float value);
  void setShaderFlag(uint32_t mask, bool on);

  void setHooks(OptionHooks hooks);

  int32_t maxAnisotropy = 1;
  int32_t shadowQuality = 1;
  int32_t sampleCount = 0;
  bool reserved3 = false;
  bool sRGBTextures = false;
  bool loadTextures = true;
  bool fastAnimation = true;
  bool trilinearFiltering = true;
  bool wireframeMode = false;
  bool debugViewMode = false;
  bool dumpFailedShaders = false;
  bool gatherTimeStats = true;
  bool enableShadows = true;
  // Width of the overlay coordinate space.
  float overlayAspect = 1.0f;
  bool detailMessages = false;
  bool disablePinnedMemory = false;
  int32_t maxLights = 32;
  int32_t maxShadowCasters = 3;
  bool dumpCompiledShaders = false;
  bool sceneQueryCache = false;
  bool vsync = false;
  // Bit 0 while shadows are off; bits 1 and 2 belong to the drawing passes.
  uint32_t shaderFlags = 0;

 private:
  bool* boolOption(int32_t id);
  bool shadowsSupported() const;

  OptionHooks _hooks;
};

}  // namespace Kiln3D
