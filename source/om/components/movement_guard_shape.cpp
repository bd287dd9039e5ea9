#include "om/components/movement_guard_shape.h"

#include <cfloat>
#include <cmath>

#include "csg/json.h"
#include "csg/quaternion.h"
#include "csg/region.h"
#include "csg/rotated.h"
#include "csg/transform.h"
#include "csg/util.h"
#include "lib/json/node.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "om/region_from_model.h"

namespace veldrin::om {
namespace {

// The owner's placement from its mob's transform: the turn snapped to a
// quarter turn about y, the position to the grid, then corrected by the
// region origin. An owner without a mob leaves the region where it is.
csg::Region3 PlaceInWorld(const csg::Region3& region, const Entity& owner) {
  const std::shared_ptr<Mob> mob = owner.GetComponent<Mob>();
  if (!mob) return region;
  const csg::Transform& transform = mob->GetTransform();
  csg::Quaternion orientation = transform.orientation;
  // A script can store any four numbers; rotating needs a unit quaternion.
  if (!orientation.is_unit()) {
    if (orientation.is_zero()) orientation = csg::Quaternion();
    orientation.normalize();
  }
  csg::Point3i offset = csg::ToClosestInt(transform.position);
  csg::Point3 axis;
  double angle = 0;
  orientation.get_axis_angle_positive(axis, angle);
  // The single-precision pi, as the turn snapping has always used.
  const double pi = static_cast<double>(3.14159265358979323846f);
  const int turns = static_cast<int>(std::floor(angle / pi * 180 / 90 + 0.5 + DBL_EPSILON));
  const int degrees = 90 * turns % 360;
  const csg::Point3& origin = mob->GetRegionOrigin();
  if (origin != csg::Point3(0, 0, 0))
    offset = offset - csg::ToClosestInt(orientation.rotate(origin) - csg::Point3(0.5, 0, 0.5));
  csg::Region3 placed = degrees == 0 ? region : csg::Rotated(region, degrees);
  placed.Translate(csg::ToFloat(offset));
  return placed;
}

}  // namespace

void MovementGuardShape::LoadFromJson(const json::Node& node) {
  region_ = LoadRegionFromJson(node, GetStore());
}

void MovementGuardShape::GetDebugJson(json::Node& node) const {
  Component::GetDebugJson(node);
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
  if (!PlaceInWorld(region->Get(), *owner).Contains(csg::ToFloat(location))) return true;
  return filter_->ConsiderEntity(mover);
}

std::ostream& operator<<(std::ostream& out, const MovementGuardShape&) {
  return out << "[MovementGuardShape]";
}

}  // namespace veldrin::om
