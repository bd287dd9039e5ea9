#include "physics/nav_grid_debug_view.h"

#include <vector>

#include "csg/color.h"
#include "csg/cube.h"
#include "csg/util.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "physics/entity_query_shape.h"
#include "physics/nav_grid.h"
#include "protocols/veldrin.pb.h"

namespace veldrin::phys {

namespace {

void SetColor(protocol::color* out, const csg::Color4& c) {
  out->set_r(c.r);
  out->set_g(c.g);
  out->set_b(c.b);
  out->set_a(c.a);
}

void SetPoint(protocol::point3f* out, const csg::Point3& p) {
  out->set_x(p.x);
  out->set_y(p.y);
  out->set_z(p.z);
}

}  // namespace

void NavGridDebugView::ShowDebugShapes(int32_t mode, const csg::Point3i& point,
                                       const std::weak_ptr<om::Entity>& weak,
                                       protocol::shapelist& shapes) {
  const csg::Point3i index = NavGridTiles::TileIndexOf(point);
  const std::shared_ptr<om::Entity> entity = weak.lock();
  const int32_t type = GetMobCollisionType(entity);
  const csg::Color4 color = type == om::Mob::HUMANOID ? csg::Color4(0, 0, 128, 64)
                            : type == om::Mob::TITAN  ? csg::Color4(128, 0, 0, 64)
                                                      : csg::Color4(0, 0, 255, 64);
  const auto addCoord = [&](const csg::Point3i& v) {
    protocol::coord* coord = shapes.add_coords();
    coord->set_x(v.x);
    coord->set_y(v.y);
    coord->set_z(v.z);
    SetColor(coord->mutable_color(), color);
  };
  if (!grid_.IsSubspacePathfinderEnabled()) {
    std::unique_ptr<EntityQueryShape> shape;
    if (entity) shape = std::make_unique<EntityQueryShape>(grid_, entity);
    const csg::Cube3i area(index * 16, index * 16 + csg::Point3i(16, 16, 16), 0);
    const csg::Cube3i bounds = grid_.GetTiles().GetWorldBounds();
    for (int y = area.min.y; y < area.max.y; ++y)
      for (int x = area.min.x; x < area.max.x; ++x)
        for (int z = area.min.z; z < area.max.z; ++z) {
          const csg::Point3i v(x, y, z);
          bool standable;
          if (shape) {
            standable = shape->IsStandable(v);
          } else {
            const csg::Point3i below = v - csg::Point3i(0, 1, 0);
            NavGridTile* tile =
                bounds.Contains(below)
                    ? grid_.GetTiles().FindGridTile(NavGridTiles::TileIndexOf(below))
                    : nullptr;
            standable =
                bounds.Contains(v) && !grid_.GetQueries().IsBlocked(v) && tile &&
                tile->IsSolidOrSupport(csg::Point3i(below.x & 15, below.y & 15, below.z & 15));
          }
          if (standable) addCoord(v);
        }
  }
  addCoord(point);
  switch (mode) {
    case 3:
      grid_.GetTiles().ForEachExistingTile([&](const NavGridTile& tile) {
        if (!tile.HasTileData()) return;
        const csg::Point3i corner = tile.GetIndex() * 16;
        protocol::box* box = shapes.add_box();
        SetPoint(box->mutable_minimum(), csg::ToFloat(corner) - csg::Point3(0.5, 0, 0.5));
        SetPoint(box->mutable_maximum(),
                 csg::ToFloat(corner) - csg::Point3(0.5, 0, 0.5) + csg::Point3(16, 16, 16));
        SetColor(box->mutable_color(), csg::Color4(0, 0, 128, 64));
      });
      break;
    case 4: {
      // Drawing builds a tile's mesh, which can make the tiles above and
      // below it: the walk must not be the one that draws.
      std::vector<csg::Point3i> drawn;
      grid_.GetTiles().ForEachExistingTile([&](const NavGridTile& tile) {
        if (tile.HasTileData()) drawn.push_back(tile.GetIndex());
      });
      for (const csg::Point3i& at : drawn) {
        if (NavGridTile* tile = grid_.GetTiles().FindGridTile(at)) tile->DrawSubspaces(shapes, 2);
      }
      break;
    }
    case 1:
    case 2: {
      const std::shared_ptr<Subspace> subspace = grid_.FindSubspace(point);
      if (!subspace) break;
      NavGridTile* tile = grid_.GetTiles().FindGridTile(index);
      if (tile) tile->DrawSubspaces(shapes, mode);
      if (mode == 1) {
        subspace->Draw(shapes, csg::Color4(128, 0, 0, 255));
        for (const std::shared_ptr<Subspace>& neighbor : subspace->GetNeighbors())
          neighbor->Draw(shapes, csg::Color4(64, 0, 0, 64));
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace veldrin::phys
