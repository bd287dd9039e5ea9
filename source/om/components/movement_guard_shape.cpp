/*
 * Holds a guarded region and decides whether a mover may stand on a grid point. The region is kept
 * in the owner's local space and placed in the world anew on each check. The filter is asked last,
 * only for points inside.
 */
#include "om/components/movement_guard_shape.h"

#include "csg/json.h"
#include "csg/region.h"
#include "csg/util.h"
#include "lib/json/node.h"
#include "om/entity.h"
#include "om/local_to_world.h"
#include "om/region_from_model.h"

namespace veldrin::om {

void MovementGuardShape::LoadFromJson(const json::Node& node) {
  region_ = LoadRegionFromJson(node, GetStore());
}

void MovementGuardShape::GetDebugJson(json::Node& node) const {
  Component::GetDebugJson(node);
  // The box may be null, in which case the "region" key is left out.
  if (const dm::SharedRegion3Box& region = *region_) node.Set("region", region->Get());
}

std::shared_ptr<DeepRegion3Guard> MovementGuardShape::TraceRegion(const char* reason,
                                                                  int category) {
  return DeepTraceRegion(region_, reason, category);
}

bool MovementGuardShape::CanPassThrough(const std::shared_ptr<Entity>& mover,
                                        const csg::Point3i& location) const {
  const dm::SharedRegion3Box& region = *region_;
  if (!region || !filter_) return true;
  const std::shared_ptr<Entity> owner = GetEntityPtr();
  if (!owner) return true;
  // The grid point becomes a float point to match the region placed in the world.
  if (!LocalToWorld(region->Get(), owner).Contains(csg::ToFloat(location))) return true;
  return filter_->ConsiderEntity(mover);
}

std::ostream& operator<<(std::ostream& out, const MovementGuardShape&) {
  return out << "[MovementGuardShape]";
}

}  // namespace veldrin::om
