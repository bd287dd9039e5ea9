/*
 * Holds an entity's place as a transform local to its parent and works out world positions by
 * walking up the parent links. The walk is one recursive GetWorldTransform, which can also tell
 * the topmost ancestor and whether that is the root entity; the world location and turning methods
 * build on it. Moving and turning write the local transform, which TraceTransform watches, while
 * the setters for flags, collision type and parent raise events. JSON gives the definition's
 * values, and OnLoadObject repairs saved ones that later code could not use.
 */
#include "om/components/mob.h"

#include <cfloat>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>

#include "core/assert.h"
#include "core/log.h"
#include "csg/json.h"
#include "csg/util.h"
#include "dm/boxed_trace.h"
#include "lib/json/node.h"
#include "om/entity.h"

namespace veldrin::om {

namespace {

constexpr const char* kSourceFile = "source/om/components/mob";
constexpr const char* kPhysicsChanged = "veldrin:mob:physics_changed";
constexpr const char* kParentChanged = "veldrin:mob:parent_changed";
const csg::Point3 kUp(0, 1, 0);

// Built at load from literal boxes, so no other unit's constants are read
// before they exist. CLUTTER shares TINY's region.
struct CollisionRegions {
  // Never filled, so a mob of type NONE collides with an empty region.
  csg::Region3 none;
  csg::Region3 tiny;
  csg::Region3 humanoid;
  csg::Region3 titan;

  CollisionRegions() {
    using csg::Cube3;
    using csg::Point3;
    tiny.Add(Cube3(Point3(0, 0, 0), Point3(1, 1, 1)));
    humanoid.Add(Cube3(Point3(0, 0, 0), Point3(1, 3, 1)));
    // They overlap: the second cuts its space out of the first.
    titan.Add(Cube3(Point3(-3, 1, -3), Point3(4, 7, 4)));
    // The boxes have 7 * 6 * 7 = 294 and 5 * 8 * 5 = 200 unit cells and share 5 * 6 * 5 = 150, so
    // the region covers 344.
    titan.Add(Cube3(Point3(-2, 0, -2), Point3(3, 8, 3)));
  }
};
const CollisionRegions kCollisionRegions;

struct CollisionTypeName {
  const char* name;
  Mob::MobCollisionTypes type;
};
// NONE has no name: the JSON cannot ask for it.
constexpr CollisionTypeName kCollisionTypeNames[] = {{"tiny", Mob::TINY},
                                                     {"humanoid", Mob::HUMANOID},
                                                     {"clutter", Mob::CLUTTER},
                                                     {"titan", Mob::TITAN}};

// NONE is not in the table and comes out as an empty string, which is what the debug JSON then
// shows.
const char* CollisionTypeName(Mob::MobCollisionTypes type) {
  for (const auto& entry : kCollisionTypeNames) {
    if (entry.type == type) return entry.name;
  }
  return "";
}

// Relies on NONE being the lowest and TITAN the highest enumerator with no gaps; a new type
// outside that range would be reset to NONE on load.
bool IsCollisionType(int value) { return value >= Mob::NONE && value <= Mob::TITAN; }

// The flags a definition sets; the others belong to scripts.
struct JsonFlag {
  const char* key;
  int mask;
};
constexpr JsonFlag kJsonFlags[] = {{"interpolate_movement", Mob::INTERPOLATE_MOVEMENT},
                                   {"has_free_will", Mob::HAS_FREE_WILL},
                                   {"allow_vertical_adjacent", Mob::ALLOW_VERTICAL_ADJACENT}};

// Fields of saves from before the flags were one bit set.
constexpr const char* kLegacyFlagFields[] = {"interpolate_movement", "in_free_motion",
                                             "ignore_gravity", "has_free_will",
                                             "allow_vertical_adjacent"};

// An absent or undecodable point gives the origin.
csg::Point3 PointAt(const json::Node& node, const char* key) {
  const json::Node::const_iterator found = node.FindPath(key);
  if (found == node.end()) return csg::Point3();
  try {
    return found->As<csg::Point3>();
  } catch (const std::exception&) {
    return csg::Point3();
  }
}

// Gives one bit per axis, so ["x", "z"] becomes 1 | 4 = 5. Repeated names change nothing, and
// unknown names or entries that are not strings are skipped.
int AxisFlags(const json::Node& node) {
  const json::Node::const_iterator axes = node.FindPath("align_to_grid");
  if (axes == node.end() || axes->GetType() != json::JSON_ARRAY) return 0;
  int flags = 0;
  for (const json::Node& axis : *axes) {
    if (axis.GetType() != json::JSON_STRING) continue;
    const std::string name = axis.As<std::string>();
    if (name == "x") flags |= 1;
    if (name == "y") flags |= 2;
    if (name == "z") flags |= 4;
  }
  return flags;
}

// Compares exactly on purpose: a near identity just takes the full rotation, which is slower but
// right.
bool IsIdentity(const csg::Quaternion& q) { return q.w == 1 && q.x == 0 && q.y == 0 && q.z == 0; }

// What rotate() gives for the identity, small components snapped to 0, without
// its unit check: most mobs hang below an unturned root.
csg::Point3 Turned(const csg::Quaternion& q, const csg::Point3& v) {
  if (!IsIdentity(q)) return q.rotate(v);
  csg::Point3 result = v;
  for (int i = 0; i < 3; ++i)
    if (csg::IsZero(result[i])) result[i] = 0.0;
  return result;
}

// A child's local transform placed under its parent's world one; the
// parent's scale replaces the child's own.
csg::Transform Under(const csg::Transform& world, const csg::Transform& local) {
  csg::Transform result;
  // The local offset is turned but not scaled. Under a parent at (10, 0, 0) that is turned by 180
  // degrees about the vertical, a child at (0, 0, -1) lands at (10, 0, 1).
  result.position = world.position + Turned(world.orientation, local.position);
  // The order matters: the child's own turn applies first and the parent's on top of it.
  result.orientation =
      IsIdentity(world.orientation) ? local.orientation : world.orientation * local.orientation;
  result.scale = world.scale;
  return result;
}

csg::Quaternion TurnAboutUp(double radians) {
  const csg::Quaternion q(kUp, radians);
  ASSERT_AT(q.is_unit(), kSourceFile, __LINE__);
  return q;
}

bool IsUprightTurn(const csg::Quaternion& q) {
  csg::Point3 axis;
  double angle = 0;
  q.get_axis_angle_positive(axis, angle);
  // A zero axis means no turn at all. Otherwise the axis must point straight up or down, which the
  // absolute value treats alike.
  return axis == csg::Point3::zero || std::abs(std::abs(axis.y) - 1.0f) < FLT_EPSILON;
}

// A saved orientation may hold any four numbers; scripts tilt mobs too, so
// only a value that is no rotation is repaired: the direction of a scaled
// one, and the identity for nothing usable.
csg::Quaternion RepairedOrientation(const csg::Quaternion& saved) {
  // Checked first, because normalizing cannot rescue a NaN or an infinity. A merely scaled value
  // keeps its direction: w 0 and y 2 become w 0 and y 1, a half turn about the vertical.
  const bool finite = std::isfinite(saved.w) && std::isfinite(saved.x) && std::isfinite(saved.y) &&
                      std::isfinite(saved.z);
  if (!finite || saved.is_zero()) return csg::Quaternion();
  csg::Quaternion unit = saved;
  unit.normalize();
  // Numbers too large to square normalize to nothing.
  return unit.is_unit() ? unit : csg::Quaternion();
}

}  // namespace

void Mob::SetFlag(int mask, bool on) {
  // Touches just the bits in the mask: with flags 5 and mask 4, on leaves 5 and off gives 1. The
  // event follows even when the value stays the same.
  flags_ = on ? (*flags_ | mask) : (*flags_ & ~mask);
  TriggerEvent(kPhysicsChanged);
}

void Mob::SetMobCollisionType(MobCollisionTypes type) {
  mobCollisionType_ = type;
  TriggerEvent(kPhysicsChanged);
}

const csg::Region3& Mob::GetMobCollisionRegion() const {
  // Covers the named types without a default case. OnLoadObject resets unknown saved values to
  // NONE, which keeps them from reaching the throw below.
  switch (*mobCollisionType_) {
    case NONE:
      return kCollisionRegions.none;
    case TINY:
    case CLUTTER:
      return kCollisionRegions.tiny;
    case HUMANOID:
      return kCollisionRegions.humanoid;
    case TITAN:
      return kCollisionRegions.titan;
  }
  throw std::logic_error(std::string("reached unreachable code: ") + kSourceFile + ":" +
                         std::to_string(__LINE__));
}

std::shared_ptr<dm::BoxedTrace<dm::Boxed<csg::Transform, 5>>> Mob::TraceTransform(
    const char* reason, int category) {
  return transform_.TraceChanges(reason, category);
}

std::shared_ptr<dm::BoxedTrace<dm::Boxed<Mob::MobCollisionTypes, 5>>> Mob::TraceMobCollisionType(
    const char* reason, int category) {
  return mobCollisionType_.TraceChanges(reason, category);
}

void Mob::SetParent(const std::weak_ptr<Entity>& parent) {
  // Compares the locked entities, so an expired parent equals an empty one, and clearing it raises
  // no event.
  if (parent.lock() == parent_->lock()) return;
  parent_ = parent;
  TriggerEvent(kParentChanged);
}

csg::Point3 Mob::GetGridLocation() const {
  return csg::ToFloat(csg::ToClosestInt(transform_->position));
}

// Forward is negative z for an unturned mob. The result is in the parent's frame, as it uses the
// local transform.
csg::Point3 Mob::GetLocationInFront() const {
  return transform_->position + transform_->orientation.rotate(csg::Point3(0, 0, -1));
}

double Mob::GetFacing() const {
  csg::Point3 axis;
  double angle = 0;
  transform_->orientation.get_axis_angle_positive(axis, angle);
  // One angle describes the facing only when the turn is about the vertical, so a tilted mob is
  // reported as a failed assertion.
  if (!IsUprightTurn(transform_->orientation)) {
    core::FailAssertion(
        "axis == csg::Point3f::zero || std::abs(std::abs(axis.y) - 1.0f) < FLT_EPSILON",
        kSourceFile, __LINE__);
  }
  return angle / static_cast<double>(csg::kPi) * 180;
}

csg::Transform Mob::GetWorldTransform(std::weak_ptr<Entity>& root) const {
  return GetWorldTransform(&root, nullptr, 0);
}

// Both outputs are optional. Each level overwrites them with its own parent before going up, so
// the topmost ancestor has the last word; without a parent nothing is written and the caller's
// values stay. For unturned mobs, one at x 1 below one at x 5 below a root at the origin gives x
// 6.
csg::Transform Mob::GetWorldTransform(std::weak_ptr<Entity>* root, bool* inWorld, int depth) const {
  const std::shared_ptr<Entity> parent = parent_->lock();
  if (!parent) return *transform_;
  if (root) *root = parent;
  if (inWorld) *inWorld = IsRootEntity(parent);
  // Not held: the walk up calls nothing that could remove it.
  const Mob* const parentMob = parent->PeekComponent<Mob>();
  // A parent without a Mob has no place of its own, so the local transform counts as the world
  // one, though that parent is still told as the root.
  if (!parentMob) return *transform_;
  // Scripts can link parents into a ring; the walk must end anyway.
  if (depth == kMaxAncestors) {
    LOG(om.mob, 1) << GetEntityPtr() << " has more than " << kMaxAncestors
                   << " ancestors; its world transform stops there";
    return *transform_;
  }
  return Under(parentMob->GetWorldTransform(root, inWorld, depth + 1), *transform_);
}

// Answers where a local transform would end up below some other parent, without changing this mob.
// With no live parent, or one without a Mob, the local transform comes back as it is.
csg::Transform Mob::GetWorldTransformUnder(const std::weak_ptr<Entity>& parent,
                                           const csg::Transform& local) const {
  const std::shared_ptr<Entity> up = parent.lock();
  const Mob* const parentMob = up ? up->PeekComponent<Mob>() : nullptr;
  if (!parentMob) return local;
  std::weak_ptr<Entity> root;
  return Under(parentMob->GetWorldTransform(root), local);
}

csg::Point3 Mob::GetWorldLocation(std::weak_ptr<Entity>& root) const {
  // Without a parent the world transform is the mob's own.
  const csg::Point3 location =
      parent_->expired() ? transform_->position : GetWorldTransform(root).position;
  // The root is looked at only for the line.
  if (!log::detail::Skips(log::categories.om.mob.level, 8) && !IsRootEntity(root))
    LOG(om.mob, 8) << GetEntityPtr() << " is not in the world";
  return location;
}

csg::Point3 Mob::GetWorldLocation() const {
  bool inWorld;
  return GetWorldLocationInWorld(inWorld);
}

// GetWorldLocation(root) with IsRootEntity(root) for an empty `root`, told
// on the way up: neither takes a reference to the topmost ancestor.
csg::Point3 Mob::GetWorldLocationInWorld(bool& inWorld) const {
  // Set here because the walk writes nothing for a mob without a parent, which thus counts as
  // outside the world.
  inWorld = false;
  const csg::Point3 location =
      parent_->expired() ? transform_->position : GetWorldTransform(nullptr, &inWorld, 0).position;
  if (!log::detail::Skips(log::categories.om.mob.level, 8) && !inWorld)
    LOG(om.mob, 8) << GetEntityPtr() << " is not in the world";
  return location;
}

csg::Point3 Mob::GetWorldGridLocation(std::weak_ptr<Entity>& root) const {
  return csg::ToClosestIntPoint(GetWorldLocation(root));
}

void Mob::MoveTo(const csg::Point3& location) {
  LOG(om.mob, 7) << GetEntityPtr() << " moving to " << location;
  // Changes the position alone; orientation and scale are kept.
  transform_.Modify([&location](csg::Transform& t) { t.position = location; });
}

void Mob::MoveToGridAligned(const csg::Point3& location) {
  MoveTo(csg::ToFloat(csg::ToClosestInt(location)));
}

void Mob::SetRotation(const csg::Quaternion& orientation) { SetOrientation(orientation); }

void Mob::SetOrientation(const csg::Quaternion& orientation) {
  transform_.Modify([&orientation](csg::Transform& t) { t.orientation = orientation; });
}

void Mob::TurnTo(float degrees) {
  // Single precision with the float pi, as GetFacing reads it back.
  const float radians = degrees / 180.0f * csg::kPi;
  SetOrientation(TurnAboutUp(static_cast<double>(radians)));
}

void Mob::TurnToFacePoint(const csg::Point3& location) {
  bool inWorld;
  const csg::Point3 here = GetWorldLocationInWorld(inWorld);
  // Outside the world there is no common frame to compare the point with, so the mob keeps its
  // orientation.
  if (!inWorld) return;
  const double dx = location.x - here.x;
  const double dz = location.z - here.z;
  // A point straight above, straight below or at the mob gives no horizontal direction to turn to.
  if (dx == 0 && dz == 0) return;
  // Subtracting a quarter turn makes negative z the zero angle. A point ahead at dx 0, dz -1 gives
  // pi/2 - pi/2 = 0; one at dx 1, dz 0 gives -pi/2, which the next line lifts to 3/2 pi, or 270
  // degrees.
  float angle = static_cast<float>(std::atan2(-dz, dx) - std::atan2(1.0, 0.0));
  if (angle < 0) angle += csg::kTwoPi;
  // The entity is held only for the line, and only when it is written.
  if (!log::detail::Skips(log::categories.om.mob.level, 7)) {
    if (const std::shared_ptr<Entity> entity = GetEntityPtr())
      LOG(om.mob, 7) << "turning entity " << entity->GetObjectId() << " to face " << location;
  }
  SetOrientation(TurnAboutUp(static_cast<double>(angle)));
}

void Mob::LoadFromJson(const json::Node& node) {
  modelOrigin_ = PointAt(node, "model_origin");
  regionOrigin_ = PointAt(node, "region_origin");
  alignToGridFlags_ = AxisFlags(node);
  const std::string type = node.Get<std::string>("mob_collision_type", "");
  for (const auto& entry : kCollisionTypeNames) {
    // A missing or unknown name keeps the current type. The field is written without an event, but
    // the refresh below raises the physics event once the type is in place.
    if (!type.empty() && type == entry.name) mobCollisionType_ = entry.type;
  }
  RefreshFromJson(node);
}

void Mob::RefreshFromJson(const json::Node& node) {
  // A flag missing from the JSON is switched off, not kept. Each flag raises its own physics
  // event, so listeners may see the flags half updated.
  for (const JsonFlag& flag : kJsonFlags) SetFlag(flag.mask, node.Get<bool>(flag.key, false));
}

void Mob::GetDebugJson(json::Node& node) const {
  dm::Object::GetDebugJson(node);
  node.Set("transform", *transform_);
  node.Set("model_origin", *modelOrigin_);
  node.Set("region_origin", *regionOrigin_);
  node.Set("axis_alignment_flags", *alignToGridFlags_);
  if (const std::shared_ptr<Entity> entity = GetEntityPtr())
    node.Set("entity", entity->GetObjectAddress());
  node.Set("interpolate_movement", GetInterpolateMovement());
  node.Set("in_free_motion", GetInFreeMotion());
  node.Set("ignore_gravity", GetIgnoreGravity());
  node.Set("mob_collision_type", CollisionTypeName(*mobCollisionType_));
  node.Set("has_free_will", GetHasFreeWill());
  node.Set("allow_vertical_adjacent", GetAllowVerticalAdjacent());
  if (const std::shared_ptr<Entity> parent = parent_->lock())
    node.Set("parent", parent->GetObjectAddress());
}

void Mob::OnLoadObject(dm::SerializationType type) {
  Component::OnLoadObject(type);
  if (type != dm::Persistence) return;
  const csg::Quaternion& savedOrientation = transform_->orientation;
  if (!savedOrientation.is_unit()) {
    // Worked out into a copy before Modify, because savedOrientation refers into the transform
    // that is about to change.
    const csg::Quaternion repaired = RepairedOrientation(savedOrientation);
    LOG(om.mob, 1) << GetEntityPtr() << " has an orientation in the save that is no unit "
                   << "quaternion; it is read as one";
    transform_.Modify([&repaired](csg::Transform& t) { t.orientation = repaired; });
  }
  // Compared as a plain number, since a save can hold a value that matches no enumerator.
  const int saved = static_cast<int>(*mobCollisionType_);
  if (IsCollisionType(saved)) return;
  LOG(om.mob, 1) << GetEntityPtr() << " has the unknown mob_collision_type " << saved
                 << " in the save; it is read as none";
  mobCollisionType_ = NONE;
}

bool Mob::FillMissingField(dm::Object& field) {
  if (&field != &flags_) return false;
  // The old fields are removed from the record and their values are not carried over; the flags
  // start at 0. Other missing fields are not handled here and return false.
  for (const char* name : kLegacyFlagFields) RemoveRecordField(core::StaticString(name));
  flags_ = 0;
  return true;
}

std::ostream& operator<<(std::ostream& out, const Mob&) { return out << "[Mob]"; }

}  // namespace veldrin::om
