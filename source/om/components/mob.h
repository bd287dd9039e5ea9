#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <tuple>

#include "csg/point.h"
#include "csg/quaternion.h"
#include "csg/region.h"
#include "csg/transform.h"
#include "dm/boxed.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::dm {
template <typename M>
class BoxedTrace;
}

namespace veldrin::om {

// An entity's place in the world: its transform relative to its parent,
// its collision class and its motion flags. Every change of the transform
// is one notification, which trackers and the renderer rely on.
class Mob : public RecordClass<Mob, Component> {
 public:
  enum MobFlagsTypes {
    INTERPOLATE_MOVEMENT = 1,
    IN_FREE_MOTION = 4,
    IGNORE_GRAVITY = 8,
    HAS_FREE_WILL = 16,
    ALLOW_VERTICAL_ADJACENT = 32,
    SKIP_INTERPOLATION = 64,
  };
  // Fixed width: saves and peers can hold any 32-bit value here.
  enum MobCollisionTypes : int32_t { NONE = 0, TINY = 1, HUMANOID = 2, CLUTTER = 3, TITAN = 4 };

  // Every assignment below announces itself, also when nothing changed.
  bool GetFlag(int mask) const { return (*flags_ & mask) != 0; }
  // Raises "veldrin:mob:physics_changed".
  void SetFlag(int mask, bool on);
  int GetFlags() const { return *flags_; }
  bool GetInterpolateMovement() const { return GetFlag(INTERPOLATE_MOVEMENT); }
  void SetInterpolateMovement(bool on) { SetFlag(INTERPOLATE_MOVEMENT, on); }
  bool GetInFreeMotion() const { return GetFlag(IN_FREE_MOTION); }
  void SetInFreeMotion(bool on) { SetFlag(IN_FREE_MOTION, on); }
  bool GetIgnoreGravity() const { return GetFlag(IGNORE_GRAVITY); }
  void SetIgnoreGravity(bool on) { SetFlag(IGNORE_GRAVITY, on); }
  bool GetHasFreeWill() const { return GetFlag(HAS_FREE_WILL); }
  void SetHasFreeWill(bool on) { SetFlag(HAS_FREE_WILL, on); }
  bool GetAllowVerticalAdjacent() const { return GetFlag(ALLOW_VERTICAL_ADJACENT); }
  void SetAllowVerticalAdjacent(bool on) { SetFlag(ALLOW_VERTICAL_ADJACENT, on); }
  bool GetSkipInterpolation() const { return GetFlag(SKIP_INTERPOLATION); }
  void SetSkipInterpolation(bool on) { SetFlag(SKIP_INTERPOLATION, on); }

  MobCollisionTypes GetMobCollisionType() const { return *mobCollisionType_; }
  // Raises "veldrin:mob:physics_changed".
  void SetMobCollisionType(MobCollisionTypes type);
  // Entity-local space; the regions live as long as the process. A type
  // outside the enumeration throws std::logic_error.
  const csg::Region3& GetMobCollisionRegion() const;

  std::weak_ptr<Entity> GetParent() const { return *parent_; }
  // Only a different entity (an expired one counts as none) is assigned,
  // and raises "veldrin:mob:parent_changed".
  void SetParent(const std::weak_ptr<Entity>& parent);
  const std::string& GetBone() const { return *bone_; }
  void SetBone(const std::string& bone) { bone_ = bone; }

  const csg::Transform& GetTransform() const { return *transform_; }
  void SetTransform(const csg::Transform& transform) { transform_ = transform; }
  int GetAlignToGridFlags() const { return *alignToGridFlags_; }
  const csg::Point3& GetModelOrigin() const { return *modelOrigin_; }
  const csg::Point3& GetRegionOrigin() const { return *regionOrigin_; }
  void SetRegionOrigin(const csg::Point3& origin) { regionOrigin_ = origin; }

  csg::Point3 GetLocation() const { return transform_->position; }
  // Rounded to the closest integer point, halves up.
  csg::Point3 GetGridLocation() const;
  csg::Quaternion GetRotation() const { return transform_->orientation; }
  // One step ahead: the entity faces -z at rotation 0.
  csg::Point3 GetLocationInFront() const;
  // Degrees about the vertical axis, in [0, 360).
  double GetFacing() const;

  // The transform in world space; `root` ends as the topmost ancestor (left
  // as passed when there is no parent). A parent's scale replaces the
  // child's own.
  csg::Transform GetWorldTransform(std::weak_ptr<Entity>& root) const;
  // The world transform the mob would have under `parent` with `local` as
  // its own: what a setter checks before it sets.
  csg::Transform GetWorldTransformUnder(const std::weak_ptr<Entity>& parent,
                                        const csg::Transform& local) const;
  csg::Point3 GetWorldLocation(std::weak_ptr<Entity>& root) const;
  // The same where the ancestor is not wanted: no reference to it is taken.
  csg::Point3 GetWorldLocation() const;
  csg::Point3 GetWorldGridLocation(std::weak_ptr<Entity>& root) const;

  void MoveTo(const csg::Point3& location);
  void MoveToGridAligned(const csg::Point3& location);
  void SetRotation(const csg::Quaternion& orientation);
  void TurnTo(float degrees);
  // About the vertical axis only, and only for an entity in the world; the
  // parent's own rotation is not compensated.
  void TurnToFacePoint(const csg::Point3& location);

  // Traces of the transform and of the collision type, under the store's
  // tracer of `category`; the caller owns them.
  std::shared_ptr<dm::BoxedTrace<dm::Boxed<csg::Transform, 5>>> TraceTransform(const char* reason,
                                                                               int category);
  std::shared_ptr<dm::BoxedTrace<dm::Boxed<MobCollisionTypes, 5>>> TraceMobCollisionType(
      const char* reason, int category);

  void LoadFromJson(const json::Node& node) override;
  // The three flags the JSON may set, set again (the others are kept).
  void RefreshFromJson(const json::Node& node) override;
  void GetDebugJson(json::Node& node) const override;
  // A saved type outside the enumeration reads as NONE; a saved orientation
  // that is no unit quaternion is made one.
  void OnLoadObject(dm::SerializationType type) override;
  // Saves that kept one boolean field per flag: the flags start at 0.
  bool FillMissingField(dm::Object& field);

  static constexpr const char* kClassName = "mob";
  static constexpr int kObjectType = 1009;
  static constexpr const char* kMemoryKey = "Mob";
  // Walks up the parents stop here: scripts can link parents into a ring.
  static constexpr int kMaxAncestors = 100;

  static auto Fields() {
    return std::make_tuple(FieldRow("align_to_grid_flags", &Mob::alignToGridFlags_, 0),
                           FieldRow("bone", &Mob::bone_), FieldRow("flags", &Mob::flags_, 0),
                           FieldRow("mob_collision_type", &Mob::mobCollisionType_, NONE),
                           FieldRow("model_origin", &Mob::modelOrigin_, csg::Point3()),
                           FieldRow("parent", &Mob::parent_),
                           FieldRow("region_origin", &Mob::regionOrigin_, csg::Point3()),
                           FieldRow("transform", &Mob::transform_, csg::Transform()),
                           FieldRow("velocity", &Mob::velocity_, csg::Transform()));
  }

 private:
  // Either output may be null; `inWorld` tells whether the topmost
  // ancestor is the root entity.
  csg::Transform GetWorldTransform(std::weak_ptr<Entity>* root, bool* inWorld, int depth) const;
  csg::Point3 GetWorldLocationInWorld(bool& inWorld) const;
  void SetOrientation(const csg::Quaternion& orientation);

  dm::Boxed<int, 5> alignToGridFlags_;
  dm::Boxed<std::string, 5> bone_;
  dm::Boxed<int, 5> flags_;
  dm::Boxed<MobCollisionTypes, 5> mobCollisionType_;
  dm::Boxed<csg::Point3, 5> modelOrigin_;
  EntityRef parent_;
  dm::Boxed<csg::Point3, 5> regionOrigin_;
  dm::Boxed<csg::Transform, 5> transform_;
  dm::Boxed<csg::Transform, 5> velocity_;
  [[no_unique_address]] DestructionLine<Mob> destructionLine_;
};

// "[Mob]".
std::ostream& operator<<(std::ostream& out, const Mob& mob);

}  // namespace veldrin::om
