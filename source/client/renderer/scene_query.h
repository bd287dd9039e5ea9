#pragma once

#include <functional>

#include "client/renderer/raycast_result.h"
#include "csg/point.h"

namespace veldrin::game_engine {
class Renderer;
}

namespace veldrin::client {

class RenderHost;

// Which entities lie under a window point or along a ray. Finds nothing
// until the root render entity exists or without a renderer.
class SceneQuery {
 public:
  // `renderer` may be null; `hasRootRenderEntity` tells whether the replica
  // store's root is drawn yet.
  SceneQuery(game_engine::Renderer* renderer, const RenderHost& renderHost,
             std::function<bool()> hasRootRenderEntity);

  RaycastResult QueryScene(int x, int y, int flags) const;
  RaycastResult MakeRaycastResult(const csg::Point3& origin, const csg::Point3& direction,
                                  int flags) const;

  // The voxel a tenth of a voxel inside the hit face: x and z rounded to
  // the nearest voxel, y floored.
  static csg::Point3i BrickOfHit(const csg::Point3& point, const csg::Point3& normal);

 private:
  game_engine::Renderer* _renderer;
  const RenderHost& _renderHost;
  std::function<bool()> _hasRootRenderEntity;
};

}  // namespace veldrin::client
