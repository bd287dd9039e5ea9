#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "csg/point.h"
#include "csg/transform.h"
#include "dm/boxed.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

// An entity's place in the world: its transform, its parent, its motion.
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
  enum MobCollisionTypes { NONE = 0, TINY = 1, HUMANOID = 2, CLUTTER = 3, TITAN = 4 };

  std::weak_ptr<Entity> GetParent() const { return *parent_; }
  void SetParent(const std::weak_ptr<Entity>& parent) { parent_ = parent; }

  static constexpr const char* kClassName = "mob";
  static constexpr int kObjectType = 1009;
  static constexpr const char* kMemoryKey = "Mob";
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
  dm::Boxed<int, 5> alignToGridFlags_;
  dm::Boxed<std::string, 5> bone_;
  dm::Boxed<int, 5> flags_;
  dm::Boxed<MobCollisionTypes, 5> mobCollisionType_;
  dm::Boxed<csg::Point3, 5> modelOrigin_;
  EntityRef parent_;
  dm::Boxed<csg::Point3, 5> regionOrigin_;
  dm::Boxed<csg::Transform, 5> transform_;
  dm::Boxed<csg::Transform, 5> velocity_;
};

}  // namespace veldrin::om
