/*
 * Turns a window point or a ray into the list of what it hits. QueryScene gets its ray from the
 * renderer and hands it to MakeRaycastResult, where the engine calls back for a hit and the
 * callback adds the point, normal, brick, entity and node name to the result.
 */
#include "client/renderer/scene_query.h"

#include <cmath>
#include <memory>

#include "client/renderer/render_host.h"
#include "game_engine/render_node.h"
#include "game_engine/renderer.h"

namespace veldrin::client {

SceneQuery::SceneQuery(game_engine::Renderer* renderer, const RenderHost& renderHost,
                       std::function<bool()> hasRootRenderEntity)
    : _renderer(renderer),
      _renderHost(renderHost),
      _hasRootRenderEntity(std::move(hasRootRenderEntity)) {}

RaycastResult SceneQuery::QueryScene(int x, int y, int flags) const {
  if (!_renderer) return RaycastResult(csg::Ray3());
  const csg::Ray3 ray = _renderer->GetScreenRay(x, y);
  return MakeRaycastResult(ray.origin, ray.direction, flags);
}

RaycastResult SceneQuery::MakeRaycastResult(const csg::Point3& origin, const csg::Point3& direction,
                                            int flags) const {
  RaycastResult result(csg::Ray3(origin, direction));
  if (!_renderer || !_hasRootRenderEntity || !_hasRootRenderEntity()) return result;
  _renderer->CastRay(
      origin, direction, flags,
      [this, &result](const csg::Point3& point, const csg::Point3& normal,
                      std::shared_ptr<game_engine::RenderNode> node) {
        const char* name = node ? node->GetName() : "";
        std::weak_ptr<om::Entity> entity;
        // Climbs from the hit node to the nearest ancestor recorded for a live entity. When none
        // is found the hit is still added, with an expired entity.
        for (std::shared_ptr<game_engine::RenderNode> at = node; at; at = at->GetParent()) {
          entity = _renderHost.GetNodeEntity(at->GetNode());
          if (!entity.expired()) break;
        }
        result.AddResult(point, normal, BrickOfHit(point, normal), entity, name ? name : "");
      });
  return result;
}

csg::Point3i SceneQuery::BrickOfHit(const csg::Point3& point, const csg::Point3& normal) {
  // The tiny addition keeps x.5 - epsilon from rounding down on faces at
  // half-voxel offsets.
  const double kNudge = std::ldexp(1.0, -52);
  // A hit at x 2.5 with normal x 1 gives floor(2.5 - 0.1 + 0.5) = 2, and a hit at y 3 with normal
  // y 1 gives floor(2.9) = 2.
  return csg::Point3i(static_cast<int>(std::floor(point.x - 0.1 * normal.x + 0.5 + kNudge)),
                      static_cast<int>(std::floor(point.y - 0.1 * normal.y)),
                      static_cast<int>(std::floor(point.z - 0.1 * normal.z + 0.5 + kNudge)));
}

}  // namespace veldrin::client
