#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "csg/point.h"
#include "lib/lua/luabind.h"

namespace veldrin::dm {
class Trace;
}
namespace veldrin::om {
class DataStore;
class Entity;
class Mob;
}  // namespace veldrin::om

namespace veldrin::lua {
class ScriptHost;
}

namespace veldrin::lua::ai {

enum class EntityChange : uint8_t { kMoved, kCarrying };

// Follows where an entity stands and what it carries, through the Lua
// traces of its mob (and of the mobs that carry it; of the components of
// the one entity of that chain without a mob, until it gets one), of its
// Lua components and of its carry block, the Lua component the game names
// in `veldrin.entities.CARRY_COMPONENT`. A move of more than kMoveDistance from where it
// stood when last recorded, or any change of what it carries, is reported
// once and recorded anew. Reports run on the host's callback thread inside
// a protected call; their failures go to the host's error report.
class EntityWatch : public std::enable_shared_from_this<EntityWatch> {
 public:
  using ChangedCb = std::function<void(lua_State*, EntityChange)>;
  static constexpr double kMoveDistance = 32;

  // Records the entity as it is now; L is any state of the host.
  static std::shared_ptr<EntityWatch> Start(lua_State* L, std::weak_ptr<om::Entity> entity,
                                            ChangedCb changed);
  EntityWatch(ScriptHost* host, std::weak_ptr<om::Entity> entity, ChangedCb changed);
  EntityWatch(const EntityWatch&) = delete;
  EntityWatch& operator=(const EntityWatch&) = delete;

  size_t GetTraceCount() const;

 private:
  struct MobLink {
    std::weak_ptr<om::Mob> mob;
    std::shared_ptr<dm::Trace> trace;
  };

  // Each answers the entity, or drops every trace when it is gone.
  std::shared_ptr<om::Entity> TraceMobChain();
  std::shared_ptr<om::Entity> TraceCarrying();
  void OnMobChanged();
  void OnCarryingMayHaveChanged();
  // Runs `body` on the callback thread inside a protected call.
  void RunReported(const std::function<void(lua_State*)>& body);
  // The trace, reporting its changes and its object's end to `handler`.
  std::shared_ptr<dm::Trace> Follow(const std::shared_ptr<dm::Trace>& trace,
                                    void (EntityWatch::*handler)());
  void DropTraces();

  ScriptHost* host_;
  std::weak_ptr<om::Entity> entity_;
  ChangedCb changed_;
  bool located_ = false;
  csg::Point3 location_;
  luabind::object carrying_;
  // The entity's own mob first, then those of the entities above it.
  std::vector<MobLink> mobChain_;
  std::weak_ptr<om::Entity> mobless_;
  std::shared_ptr<dm::Trace> moblessTrace_;
  std::string carryComponent_;  // empty: the game names none
  std::shared_ptr<dm::Trace> componentsTrace_;
  std::weak_ptr<om::DataStore> carryBlock_;
  std::shared_ptr<dm::Trace> carryTrace_;
};

}  // namespace veldrin::lua::ai
