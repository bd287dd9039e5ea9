/*
 * Holds the engine's options and maps numeric ids to them, with floats as the common value type.
 * Plain switches go through one id table shared by reading and writing; the rest have their own
 * cases because they convert numbers or have effects elsewhere. Those effects run through the
 * hooks, so setHooks must come before any option change that should reach the renderer or scene
 * nodes.
 */
#include "kiln3d/engine_config.h"

#include <utility>

#include "core/config.h"
#include "core/log.h"
#include "kiln3d/modules.h"
#include "kiln3d/numeric.h"

namespace Kiln3D {

EngineConfig::EngineConfig() {
  if (!veldrin::core::Config::GetInstance().Has("logging.kiln.general"))
    veldrin::log::categories.kiln.general.level = 2;
}

void EngineConfig::setHooks(OptionHooks hooks) { _hooks = std::move(hooks); }

bool EngineConfig::shadowsSupported() const {
  return _hooks.shadowsSupported && _hooks.shadowsSupported();
}

// Id 13 is left out although it is a bool: setOption tries this table first and would skip the
// shadow side effects.
bool* EngineConfig::boolOption(int32_t id) {
  switch (id) {
    case 1:
      return &trilinearFiltering;
    case 3:
      return &reserved3;
    case 4:
      return &sRGBTextures;
    case 5:
      return &loadTextures;
    case 6:
      return &fastAnimation;
    case 9:
      return &wireframeMode;
    case 10:
      return &debugViewMode;
    case 11:
      return &dumpFailedShaders;
    case 12:
      return &gatherTimeStats;
    case 14:
      return &detailMessages;
    case 15:
      return &disablePinnedMemory;
    case 18:
      return &dumpCompiledShaders;
    case 19:
      return &sceneQueryCache;
    case 20:
      return &vsync;
    default:
      return nullptr;
  }
}

float EngineConfig::getOption(int32_t id) const {
  switch (id) {
    case 2:
      return static_cast<float>(maxAnisotropy);
    case 7:
      return static_cast<float>(shadowQuality);
    case 8:
      return static_cast<float>(sampleCount);
    case 13:
      // Reads as 0 without shadow support, whatever the stored flag says.
      return enableShadows && shadowsSupported() ? 1.0f : 0.0f;
    case 16:
      return static_cast<float>(maxLights);
    case 17:
      return static_cast<float>(maxShadowCasters);
    case 20:
      break;  // can be set, not read
    default:
      // The cast only lets this const method share the lookup; the flag is read and not written.
      if (const bool* flag = const_cast<EngineConfig*>(this)->boolOption(id))
        return *flag ? 1.0f : 0.0f;
  }
  Modules::setError("Invalid param for k3dGetOption", nullptr);
  return apiNaN();
}

bool EngineConfig::setOption(int32_t id, float value) {
  if (bool* flag = boolOption(id)) {
    *flag = value != 0;  // NaN counts as set
    return true;
  }
  switch (id) {
    case 2:
      maxAnisotropy = roundToInt<int32_t>(value);
      return true;
    case 16:
      maxLights = saturatingCast<int32_t>(value);
      return true;
    case 17:
      maxShadowCasters = saturatingCast<int32_t>(value);
      return true;
    case 7: {
      // While shadows are off or unsupported the request is dropped, yet true is returned: the id
      // was valid.
      if (!enableShadows || !shadowsSupported()) return true;
      const int32_t quality = roundToInt<int32_t>(value);
      // Compared after rounding, so a value that rounds to the stored quality does not reallocate
      // the maps.
      if (quality == shadowQuality) return true;
      shadowQuality = quality;
      if (_hooks.reallocateShadowMaps) _hooks.reallocateShadowMaps();
      return true;
    }
    case 8:
      // Without multisampled render targets, or without the hook, any request is stored as 0.
      sampleCount = _hooks.multisampledRenderTargets && _hooks.multisampledRenderTargets()
                        ? roundToInt<int32_t>(value)
                        : 0;
      return true;
    case 13: {
      if (!shadowsSupported()) return true;
      const bool on = value != 0;
      const bool changed = on != enableShadows;
      enableShadows = on;
      // The re-filed nodes look their uniforms up for the new flags.
      setShaderFlag(1, !on);
      if (changed && _hooks.refileNodes) _hooks.refileNodes();
      // Runs even when the switch did not change; only the refiling of nodes depends on a change.
      if (_hooks.reallocateShadowMaps) _hooks.reallocateShadowMaps();
      return true;
    }
    default:
      Modules::setError("Invalid param for k3dSetOption", nullptr);
      return false;
  }
}

// Touches only the bits in the mask: clearing 1 in flags of 7 leaves 6, so the drawing passes keep
// theirs.
void EngineConfig::setShaderFlag(uint32_t mask, bool on) {
  if (on)
    shaderFlags |= mask;
  else
    shaderFlags &= ~mask;
}

}  // namespace Kiln3D
