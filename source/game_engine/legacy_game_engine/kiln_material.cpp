/*
 * Wraps one engine material resource, added by name, behind the Material interface. The handle
 * obtained at construction is what the overlay, uniform and sampler calls pass to the engine, and
 * the engine's result comes straight back to the caller.
 */
#include "game_engine/legacy_game_engine/kiln_material.h"

#include "core/log.h"
#include "csg/color.h"
#include "csg/cube.h"
#include "kiln3d/k3d_api.h"

namespace veldrin::game_engine {
namespace {

constexpr int kMaterialType = 4;

}  // namespace

KilnMaterial::KilnMaterial(const char* name) : _resource(k3dAddResource(kMaterialType, name, 0)) {
  LOG(game_engine, 5) << "created material " << _resource;
}

// Makes no engine call: only the object's handle is cleared, so nodes already using the resource
// keep it.
KilnMaterial::~KilnMaterial() {
  if (_resource == 0) return;
  LOG(game_engine, 5) << "destroying material " << _resource;
  _resource = 0;
}

void KilnMaterial::DrawOverlay(const csg::Rect2& rect, const csg::Color3& colour) {
  const float x0 = static_cast<float>(rect.min.x);
  const float y0 = static_cast<float>(rect.min.y);
  const float x1 = static_cast<float>(rect.max.x);
  const float y1 = static_cast<float>(rect.max.y);
  // x, y, u, v per corner.
  const float vertices[16] = {x0, y0, 0, 1, x0, y1, 0, 0, x1, y1, 1, 0, x1, y0, 1, 1};
  // Channels are scaled from 0..255 to 0..1, so 255 becomes 1.0; alpha is fixed at 1.
  k3dShowOverlays(vertices, 4, colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, 1.0f,
                  _resource, 0);
}

bool KilnMaterial::SetUniform(const char* name, float a, float b, float c, float d) {
  return k3dSetMaterialUniform(_resource, name, a, b, c, d);
}

bool KilnMaterial::SetSampler(const char* sampler, const char* texture, int frameCount,
                              float frameSetting, int intSetting) {
  return k3dSetMaterialSampler(_resource, sampler, texture, frameCount, frameSetting, intSetting);
}

}  // namespace veldrin::game_engine
