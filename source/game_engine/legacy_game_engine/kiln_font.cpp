/*
 * Adds a font material to the engine by name, draws overlay text with it and unloads it when the
 * object goes.
 */
#include "game_engine/legacy_game_engine/kiln_font.h"

#include "core/log.h"
#include "csg/color.h"
#include "csg/point.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/text_overlays.h"

namespace veldrin::game_engine {
namespace {

constexpr int kMaterialType = 4;

}  // namespace

KilnFont::KilnFont(const char* name) : _resource(k3dAddResource(kMaterialType, name, 0)) {
  LOG(game_engine, 5) << "created font " << _resource;
}

KilnFont::~KilnFont() {
  // Handle 0 stands for no resource, so there is nothing to unload.
  if (_resource == 0) return;
  LOG(game_engine, 5) << "destroying font " << _resource;
  k3dUnloadResource(_resource);
  _resource = 0;
}

void KilnFont::DrawText(const csg::Point2& position, const csg::Color3& colour, float size,
                        const char* text) {
  // The division turns 255 into 1.0 and 51 into 0.2.
  Kiln3DUtils::showText(text, static_cast<float>(position.x), static_cast<float>(position.y), size,
                        colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, _resource);
}

}  // namespace veldrin::game_engine
