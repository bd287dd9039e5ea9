// Mob: the component form, its generated field members and the movers.
#include <cfloat>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "csg/point.h"
#include "csg/quaternion.h"
#include "csg/transform.h"
#include "csg/util.h"
#include "lib/lua/csg_arguments.h"
#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "om/local_to_world.h"

// Exposes the Mob component to Lua: flags, position, rotation, parent and movement. Every member
// locks a weak reference first and throws if the mob is gone. Members that change the placement
// work out the result beforehand, check that whole-cell coordinates can hold it, and only then
// touch the mob, so a refused call changes nothing. The world getters walk up the parents and
// answer with an empty object when the walk does not end at the root entity. The changing members
// return the reference for chaining.
VELDRIN_LUA_TYPE_NAME("class veldrin::om::Mob", veldrin::om::Mob)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::Entity;
using ::veldrin::om::Mob;
using MobRef = std::weak_ptr<Mob>;

// The two lock helpers differ only in how the error is worded. In both, the temporary message
// lives until LockOrThrow has returned or thrown.
std::shared_ptr<Mob> LockMob(const MobRef& ref, const char* member) {
  return LockOrThrow(ref, ReferenceError("mob", member).c_str());
}
std::shared_ptr<Mob> LockMobField(const MobRef& ref, const char* member) {
  return LockOrThrow(ref, NativeReferenceError("mob", member).c_str());
}

// The orientation is a turn about the vertical axis (or none): the facing
// is defined only for those.
bool IsUpright(const csg::Quaternion& orientation) {
  // A zero axis means no turn. Otherwise the axis must be vertical, pointing up or down: for (0,
  // -1, 0) the test gives |1 - 1| = 0 and passes, while (0.6, 0.8, 0) gives 0.2 and fails.
  csg::Point3 axis;
  double angle = 0;
  orientation.get_axis_angle_positive(axis, angle);
  return axis == csg::Point3::zero || std::abs(std::abs(axis.y) - 1.0) < FLT_EPSILON;
}

MobRef SetMobCollisionType(MobRef ref, int type) {
  const std::shared_ptr<Mob> mob = LockMobField(ref, "set_mob_collision_type");
  // Lua passes a plain int, so the range is tested before the cast to the enum. A value of 5
  // throws and the mob keeps its type.
  if (type < Mob::NONE || type > Mob::TITAN) {
    throw std::invalid_argument("mob collision type " + std::to_string(type) +
                                " is not between 0 and 4");
  }
  mob->SetMobCollisionType(static_cast<Mob::MobCollisionTypes>(type));
  return ref;
}

// The trackers and guards place the mob's regions in whole cells through
// its chain of parents: a change after which no int holds them is refused
// before it is made (after it, they would only saturate).
void CheckPlacement(const Mob& mob, const std::weak_ptr<Entity>& parent,
                    const csg::Transform& local, const csg::Point3& regionOrigin,
                    const char* what) {
  // The converted value is dropped: the call is made for the exception it throws when the offset
  // does not fit. The text in what names the Lua member in that error.
  ToIntArgument(::veldrin::om::GetPlacementOffset(mob, parent, local, regionOrigin), what);
}

MobRef SetParent(MobRef ref, std::weak_ptr<Entity> parent) {
  const std::shared_ptr<Mob> mob = LockMobField(ref, "set_parent");
  // The placement is computed with the new parent and the mob's present transform and origin. The
  // two setters below do the same, each putting in its own new value and reading the other two
  // from the mob.
  CheckPlacement(*mob, parent, mob->GetTransform(), mob->GetRegionOrigin(), "set_parent");
  mob->SetParent(parent);
  return ref;
}
MobRef SetTransform(MobRef ref, const csg::Transform& transform) {
  const std::shared_ptr<Mob> mob = LockMobField(ref, "set_transform");
  // Two separate checks: the position must fit an int by itself, and then so must the placement
  // that results through the parents. A position of 3000000000 already fails the first.
  ToClosestIntArgument(transform.position, "set_transform");
  CheckPlacement(*mob, mob->GetParent(), transform, mob->GetRegionOrigin(), "set_transform");
  mob->SetTransform(transform);
  return ref;
}
MobRef SetRegionOrigin(MobRef ref, const csg::Point3& origin) {
  const std::shared_ptr<Mob> mob = LockMobField(ref, "set_region_origin");
  // As in SetTransform, the new value is checked alone before it is checked in place.
  ToClosestIntArgument(origin, "set_region_origin");
  CheckPlacement(*mob, mob->GetParent(), mob->GetTransform(), origin, "set_region_origin");
  mob->SetRegionOrigin(origin);
  return ref;
}

// Flag and name are fixed at compile time, so each named flag member is a function of its own that
// Lua calls with just the mob.
template <int Flag, const char* const* Member>
bool GetFlagOf(MobRef ref) {
  return LockMob(ref, *Member)->GetFlag(Flag);
}
// The writing counterpart, which returns the reference so that calls can be chained.
template <int Flag, const char* const* Member>
MobRef SetFlagOf(MobRef ref, bool on) {
  LockMob(ref, *Member)->SetFlag(Flag, on);
  return ref;
}

// Names for the flag templates, which take their addresses; each must match the name it is bound
// under, or an error would point to the wrong member.
const char* const kGetAllowVerticalAdjacent = "get_allow_vertical_adjacent";
const char* const kGetHasFreeWill = "get_has_free_will";
const char* const kGetIgnoreGravity = "get_ignore_gravity";
const char* const kGetInFreeMotion = "get_in_free_motion";
const char* const kGetInterpolateMovement = "get_interpolate_movement";
const char* const kGetSkipInterpolation = "get_skip_interpolation";
const char* const kSetAllowVerticalAdjacent = "set_allow_vertical_adjacent";
const char* const kSetHasFreeWill = "set_has_free_will";
const char* const kSetIgnoreGravity = "set_ignore_gravity";
const char* const kSetInFreeMotion = "set_in_free_motion";
const char* const kSetInterpolateMovement = "set_interpolate_movement";
const char* const kSetSkipInterpolation = "set_skip_interpolation";

double GetFacing(MobRef ref) {
  const std::shared_ptr<Mob> mob = LockMob(ref, "get_facing");
  // Tested before the native call, because a tilted mob has no facing to return; the script gets
  // an error instead of a meaningless angle.
  if (!IsUpright(mob->GetRotation())) {
    throw std::invalid_argument("get_facing of a mob turned about a tilted axis");
  }
  return mob->GetFacing();
}

// The flag number comes from the script, which can take it from MobFlagsTypes.
bool GetFlag(MobRef ref, int flag) { return LockMob(ref, "get_flag")->GetFlag(flag); }

csg::Point3 GetGridLocation(MobRef ref) {
  return LockMob(ref, "get_grid_location")->GetGridLocation();
}
csg::Point3 GetLocation(MobRef ref) { return LockMob(ref, "get_location")->GetLocation(); }
csg::Point3 GetLocationInFront(MobRef ref) {
  return LockMob(ref, "get_location_in_front")->GetLocationInFront();
}
csg::Quaternion GetRotation(MobRef ref) { return LockMob(ref, "get_rotation")->GetRotation(); }

// The world members give a value only for a mob whose chain of parents
// ends at the root entity.
template <typename Value, Value (Mob::*World)(std::weak_ptr<Entity>&) const,
          const char* const* Member>
luabind::object GetWorld(lua_State* L, MobRef ref) {
  const std::shared_ptr<Mob> mob = LockMob(ref, *Member);
  // Passed by non-const reference: it starts as the mob's own entity, and the native call can
  // replace it with the entity where the walk ended.
  std::weak_ptr<Entity> root = mob->GetEntityRef();
  // The value has to be computed before the root test, since this call is what updates root. If
  // the test then fails, the value is discarded.
  const Value value = ((*mob).*World)(root);
  if (!::veldrin::om::IsRootEntity(root)) return luabind::object();
  return luabind::object(L, value);
}

const char* const kGetWorldGridLocation = "get_world_grid_location";
const char* const kGetWorldLocation = "get_world_location";
const char* const kGetWorldTransform = "get_world_transform";

// A mob stands in a grid cell: a place no int holds has none, and every
// later rounding of it would saturate.
MobRef MoveTo(MobRef ref, const csg::Point3& location) {
  const std::shared_ptr<Mob> mob = LockMob(ref, "move_to");
  ToClosestIntArgument(location, "move_to");
  // Works on a copy: the rotation is kept and only the position replaced, so the check sees the
  // transform the mob would have after the move.
  csg::Transform moved = mob->GetTransform();
  moved.position = location;
  CheckPlacement(*mob, mob->GetParent(), moved, mob->GetRegionOrigin(), "move_to");
  mob->MoveTo(location);
  return ref;
}
MobRef MoveToGridAligned(MobRef ref, const csg::Point3& location) {
  const std::shared_ptr<Mob> mob = LockMob(ref, "move_to_grid_aligned");
  csg::Transform moved = mob->GetTransform();
  // The check uses the rounded position, since that is where an aligned mob will stand; x = 2.9 is
  // tested as 3. The native move below still receives the location as the script gave it.
  moved.position = csg::ToFloat(ToClosestIntArgument(location, "move_to_grid_aligned"));
  CheckPlacement(*mob, mob->GetParent(), moved, mob->GetRegionOrigin(), "move_to_grid_aligned");
  mob->MoveToGridAligned(location);
  return ref;
}
MobRef SetFlag(MobRef ref, int flag, bool on) {
  LockMob(ref, "set_flag")->SetFlag(flag, on);
  return ref;
}
// Any orientation, a tilted one included (a felled tree lies on its side);
// get_facing then refuses to answer.
MobRef SetRotation(MobRef ref, const csg::Quaternion& orientation) {
  const std::shared_ptr<Mob> mob = LockMob(ref, "set_rotation");
  // Refused before the mob is changed. The script has to normalize its quaternion itself, as
  // nothing is rescaled here.
  if (!orientation.is_unit()) throw std::invalid_argument("set_rotation needs a unit rotation");
  mob->SetRotation(orientation);
  return ref;
}
MobRef TurnTo(MobRef ref, float degrees) {
  const std::shared_ptr<Mob> mob = LockMob(ref, "turn_to");
  // NaN and both infinities are refused, since no rotation could be built from them; any finite
  // angle is passed on, including negative ones and those above 360.
  if (!std::isfinite(degrees)) throw std::invalid_argument("turn_to needs a finite angle");
  mob->TurnTo(degrees);
  return ref;
}
MobRef TurnToFacePoint(MobRef ref, const csg::Point3& location) {
  LockMob(ref, "turn_to_face_point")->TurnToFacePoint(location);
  return ref;
}

}  // namespace

template <>
luabind::scope RegisterLuaType<Mob>(lua_State* L) {
  auto bound = RegisterObjectClass<Mob, ObjectForm::kComponent>(L, "Mob");
  // The values are separate bits, so axes can be combined by adding them: X and Z together are 1 +
  // 4 = 5.
  bound.enum_(
      "align_to_grid")[luabind::value("X", 1), luabind::value("Y", 2), luabind::value("Z", 4)];
  // The values come from the native enum, so Lua and the range test in SetMobCollisionType stay in
  // agreement.
  bound.enum_(
      "MobCollisionTypes")[luabind::value("NONE", Mob::NONE), luabind::value("TINY", Mob::TINY),
                           luabind::value("HUMANOID", Mob::HUMANOID),
                           luabind::value("CLUTTER", Mob::CLUTTER),
                           luabind::value("TITAN", Mob::TITAN)];
  // The same constants are the template arguments of the named flag members below, so get_flag
  // with IGNORE_GRAVITY and get_ignore_gravity read the same flag.
  bound.enum_(
      "MobFlagsTypes")[luabind::value("INTERPOLATE_MOVEMENT", Mob::INTERPOLATE_MOVEMENT),
                       luabind::value("IN_FREE_MOTION", Mob::IN_FREE_MOTION),
                       luabind::value("IGNORE_GRAVITY", Mob::IGNORE_GRAVITY),
                       luabind::value("HAS_FREE_WILL", Mob::HAS_FREE_WILL),
                       luabind::value("ALLOW_VERTICAL_ADJACENT", Mob::ALLOW_VERTICAL_ADJACENT),
                       luabind::value("SKIP_INTERPOLATION", Mob::SKIP_INTERPOLATION)];
  // The four fields named here are those with checked setters of their own, bound next. Keep the
  // two lists together when adding a field that needs a check.
  AddComponentMembers<Mob>(bound, {"mob_collision_type", "parent", "region_origin", "transform"});
  bound.def("set_mob_collision_type", &SetMobCollisionType)
      .def("set_parent", &SetParent)
      .def("set_region_origin", &SetRegionOrigin)
      .def("set_transform", &SetTransform)
      .def("get_allow_vertical_adjacent",
           &GetFlagOf<Mob::ALLOW_VERTICAL_ADJACENT, &kGetAllowVerticalAdjacent>)
      .def("get_facing", &GetFacing)
      .def("get_flag", &GetFlag)
      .def("get_grid_location", &GetGridLocation)
      .def("get_has_free_will", &GetFlagOf<Mob::HAS_FREE_WILL, &kGetHasFreeWill>)
      .def("get_ignore_gravity", &GetFlagOf<Mob::IGNORE_GRAVITY, &kGetIgnoreGravity>)
      .def("get_in_free_motion", &GetFlagOf<Mob::IN_FREE_MOTION, &kGetInFreeMotion>)
      .def("get_interpolate_movement",
           &GetFlagOf<Mob::INTERPOLATE_MOVEMENT, &kGetInterpolateMovement>)
      .def("get_location", &GetLocation)
      .def("get_location_in_front", &GetLocationInFront)
      .def("get_rotation", &GetRotation)
      .def("get_skip_interpolation", &GetFlagOf<Mob::SKIP_INTERPOLATION, &kGetSkipInterpolation>)
      .def("get_world_grid_location",
           &GetWorld<csg::Point3, &Mob::GetWorldGridLocation, &kGetWorldGridLocation>)
      .def("get_world_location", &GetWorld<csg::Point3, &Mob::GetWorldLocation, &kGetWorldLocation>)
      .def("get_world_transform",
           &GetWorld<csg::Transform, &Mob::GetWorldTransform, &kGetWorldTransform>)
      .def("move_to", &MoveTo)
      .def("move_to_grid_aligned", &MoveToGridAligned)
      .def("set_allow_vertical_adjacent",
           &SetFlagOf<Mob::ALLOW_VERTICAL_ADJACENT, &kSetAllowVerticalAdjacent>)
      .def("set_flag", &SetFlag)
      .def("set_has_free_will", &SetFlagOf<Mob::HAS_FREE_WILL, &kSetHasFreeWill>)
      .def("set_ignore_gravity", &SetFlagOf<Mob::IGNORE_GRAVITY, &kSetIgnoreGravity>)
      .def("set_in_free_motion", &SetFlagOf<Mob::IN_FREE_MOTION, &kSetInFreeMotion>)
      .def("set_interpolate_movement",
           &SetFlagOf<Mob::INTERPOLATE_MOVEMENT, &kSetInterpolateMovement>)
      .def("set_rotation", &SetRotation)
      .def("set_skip_interpolation", &SetFlagOf<Mob::SKIP_INTERPOLATION, &kSetSkipInterpolation>)
      .def("turn_to", &TurnTo)
      .def("turn_to_face_point", &TurnToFacePoint);
  // The function returns a scope, not the class builder, so the builder is moved into the
  // conversion.
  return std::move(bound);
}

}  // namespace veldrin::lua::om
