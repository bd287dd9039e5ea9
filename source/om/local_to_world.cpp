/*
 * Converts points, cubes and regions between an entity's local space and the world. On the way
 * out, PlacementOf reduces the mob's world transform to a whole offset and a quarter turn, and
 * Place applies the turn, then the offset. The way back inverts the full transform instead,
 * without that rounding. An entity without a mob leaves coordinates as they are; the entity
 * pointer itself must not be null.
 */
#include "om/local_to_world.h"

#include <cfloat>
#include <cmath>

#include "csg/matrix4.h"
#include "csg/rotated.h"
#include "csg/transform.h"
#include "csg/util.h"
#include "om/components/mob.h"
#include "om/entity.h"

namespace veldrin::om {

namespace {

// Where and how far the thing turns: an integer offset and 0, 90, 180 or
// 270 degrees.
struct Placement {
  csg::Point3i offset;
  int degrees = 0;
};

// Rounded as csg::ToClosestInt rounds, kept real.
csg::Point3 Nearest(const csg::Point3& p) {
  // Halves go up on both sides of zero: 2.5 gives 3 and -2.5 gives -2.
  return csg::Point3(std::floor((p.x + 0.5) + csg::kEpsilon),
                     std::floor((p.y + 0.5) + csg::kEpsilon),
                     std::floor((p.z + 0.5) + csg::kEpsilon));
}

// Real, so that an offset no int holds shows as such instead of wrapping.
csg::Point3 OffsetOf(const csg::Point3& origin, const csg::Transform& transform) {
  if (origin.x == 0 && origin.y == 0 && origin.z == 0) return Nearest(transform.position);
  // The position and the turned origin are rounded separately. At position (10, 0, 4) with origin
  // (0.5, 0, 0.5), no turn gives (10, 0, 4); a half turn about y makes the second term (-1, 0, -1)
  // and the offset (11, 0, 5).
  return Nearest(transform.position) -
         Nearest(transform.orientation.rotate(origin) - csg::Point3(0.5, 0, 0.5));
}

Placement PlacementOf(const Mob& mob) {
  std::weak_ptr<Entity> root;
  const csg::Transform transform = mob.GetWorldTransform(root);
  Placement placement;
  placement.offset = csg::ToInt(OffsetOf(mob.GetRegionOrigin(), transform));
  csg::Point3 axis;
  double angle = 0;
  transform.orientation.get_axis_angle_positive(axis, angle);
  // The angle lies in [0, 2 pi), so at most four quarters; a NaN is none.
  const double quarters =
      std::floor(angle / static_cast<double>(csg::kPi) * 180 / 90 + 0.5 + DBL_EPSILON);
  // The range is tested before the cast, as converting a NaN or a value no int holds is undefined.
  const int turns =
      std::isfinite(quarters) && quarters > 0 && quarters < 8 ? static_cast<int>(quarters) : 0;
  // 100 degrees count as one quarter, 90; 350 degrees round to four quarters, which the remainder
  // brings back to 0.
  placement.degrees = (90 * turns) % 360;
  return placement;
}

// The point overloads must stand above the cube template, and all overloads above Place: the
// arguments' types belong to csg, so a template finds only the Moved functions declared before it.
csg::Point3i Moved(const csg::Point3i& p, const csg::Point3i& offset) { return p + offset; }
csg::Point3 Moved(const csg::Point3& p, const csg::Point3i& offset) {
  return p + csg::ToFloat(offset);
}
template <typename S>
csg::Cube<S, 3> Moved(const csg::Cube<S, 3>& cube, const csg::Point3i& offset) {
  csg::Cube<S, 3> moved = cube;
  moved.min = Moved(cube.min, offset);
  moved.max = Moved(cube.max, offset);
  return moved;
}
csg::Region3i Moved(const csg::Region3i& region, const csg::Point3i& offset) {
  return region.Translated(offset);
}
csg::Region3 Moved(const csg::Region3& region, const csg::Point3i& offset) {
  return region.Translated(csg::ToFloat(offset));
}

template <typename T>
T Place(const T& thing, const std::shared_ptr<Entity>& entity) {
  const std::shared_ptr<Mob> mob = entity->GetComponent<Mob>();
  if (!mob) return thing;
  const Placement placement = PlacementOf(*mob);
  if (placement.degrees == 0) return Moved(thing, placement.offset);
  // Turned first, since the offset is in world axes; the other way round the turn would swing the
  // offset too.
  return Moved(csg::Rotated(thing, placement.degrees), placement.offset);
}

}  // namespace

// Left real, so a caller can see an offset outside the range of int before LocalToWorld narrows
// it.
csg::Point3 GetPlacementOffset(const std::shared_ptr<Entity>& entity) {
  const std::shared_ptr<Mob> mob = entity->GetComponent<Mob>();
  if (!mob) return csg::Point3(0, 0, 0);
  std::weak_ptr<Entity> root;
  return OffsetOf(mob->GetRegionOrigin(), mob->GetWorldTransform(root));
}

// The same for a parent, local transform and region origin given by the caller, in place of those
// the mob has now.
csg::Point3 GetPlacementOffset(const Mob& mob, const std::weak_ptr<Entity>& parent,
                               const csg::Transform& local, const csg::Point3& regionOrigin) {
  return OffsetOf(regionOrigin, mob.GetWorldTransformUnder(parent, local));
}

csg::Point3i LocalToWorld(const csg::Point3i& point, const std::shared_ptr<Entity>& entity) {
  return Place(point, entity);
}
csg::Point3 LocalToWorld(const csg::Point3& point, const std::shared_ptr<Entity>& entity) {
  return Place(point, entity);
}
csg::Cube3i LocalToWorld(const csg::Cube3i& cube, const std::shared_ptr<Entity>& entity) {
  return Place(cube, entity);
}
csg::Cube3 LocalToWorld(const csg::Cube3& cube, const std::shared_ptr<Entity>& entity) {
  return Place(cube, entity);
}
csg::Region3i LocalToWorld(const csg::Region3i& region, const std::shared_ptr<Entity>& entity) {
  return Place(region, entity);
}
csg::Region3 LocalToWorld(const csg::Region3& region, const std::shared_ptr<Entity>& entity) {
  return Place(region, entity);
}

csg::Point3 WorldToLocal(const csg::Point3& point, const std::shared_ptr<Entity>& entity) {
  const std::shared_ptr<Mob> mob = entity->GetComponent<Mob>();
  if (!mob) return point;
  std::weak_ptr<Entity> root;
  csg::Matrix4 matrix;
  // Neither rounded nor corrected by the region origin, so this need not undo LocalToWorld. With a
  // mob at x 10.3, unturned and with a zero origin, local 0 goes to 10 and comes back as about
  // -0.3.
  mob->GetWorldTransform(root).GetMatrix(matrix);
  matrix.Invert();
  return matrix * point;
}

csg::Point3i WorldToLocal(const csg::Point3i& point, const std::shared_ptr<Entity>& entity) {
  return csg::ToInt(WorldToLocal(csg::ToFloat(point), entity));
}

double RadiansToDegrees(double radians) { return radians * 180 / static_cast<double>(csg::kPi); }

bool IsHalfUnit(double coordinate) {
  // trunc keeps the sign, so -2.5 leaves -0.5, hence the two comparisons. Halves are exact in a
  // double; 2.4999 is not taken for one.
  const double fraction = coordinate - std::trunc(coordinate);
  return fraction == 0.5 || fraction == -0.5;
}

// Added to a whole or half coordinate, the result puts it on a half: 2.5 stays, 3 becomes 2.5.
double GetAlignmentOffset(double coordinate) { return IsHalfUnit(coordinate) ? 0.0 : -0.5; }

}  // namespace veldrin::om
