#pragma once

#include <memory>

#include "csg/color.h"
#include "om/deep_region_guard.h"

namespace veldrin::game_engine {
class DebugShapesNode;
class GameEngine;
}  // namespace veldrin::game_engine

namespace veldrin::om {
class Entity;
}  // namespace veldrin::om

namespace veldrin::client {

// An outline node "debug region " + n in the default scene that redraws the
// guard's region, placed in the world by the entity, at every change. Only
// the caller holds the node: releasing it removes the drawing.
std::shared_ptr<game_engine::DebugShapesNode> CreateDebugRegionNode(
    game_engine::GameEngine& engine, const std::weak_ptr<om::Entity>& entity,
    const std::shared_ptr<om::DeepRegion3Guard>& guard, const csg::Color4& colour);

// The "show debug shapes" value's choice: a positive value selects the live
// entity of that object id, a negative one every entity, 0 none.
bool SelectsEntity(int value, const std::weak_ptr<om::Entity>& entity);

}  // namespace veldrin::client
