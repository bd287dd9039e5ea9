#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <luabind/object.hpp>

#include "csg/point.h"
#include "physics/entity_query_shape.h"
#include "simulation/jobs/path.h"

struct lua_State;

namespace veldrin::om {
class Entity;
class Mob;
}  // namespace veldrin::om

namespace veldrin::simulation {

class Simulation;

// Walks one entity along a path, a little every game loop, and tells Lua
// through its callbacks when it arrives or gives up. Not a job of the job
// list: once started it hangs itself on the game loop through the Lua
// library's `veldrin.on_game_loop`. Held by Lua through a shared pointer;
// the game-loop function holds it weakly, so a follower Lua drops stops
// walking. Server thread only.
class FollowPath : public std::enable_shared_from_this<FollowPath> {
 public:
  using Points = std::vector<csg::Point3>;

  // Throws std::logic_error when the entity lives but is not placed
  // directly under the root entity. The entity gets a mob when it has none.
  FollowPath(const std::weak_ptr<om::Entity>& entity, double speed, const PathPtr& path);
  virtual ~FollowPath();
  FollowPath(const FollowPath&) = delete;
  FollowPath& operator=(const FollowPath&) = delete;

  void SetSpeed(double speed) { speed_ = speed; }
  void SetStopDistance(double distance) { stopDistance_ = distance; }
  void SetMoveOnCurrentGameloop(bool move) { moveOnCurrentGameloop_ = move; }
  // Any value; called only while it is a function.
  void SetArrivedCb(const luabind::object& cb) { arrivedCb_ = cb; }
  void SetAbortedCb(const luabind::object& cb) { abortedCb_ = cb; }
  void SetUnstickCb(const luabind::object& cb) { unstickCb_ = cb; }
  void SetPursuingChangedCb(const luabind::object& cb) { pursuingChangedCb_ = cb; }

  const Points& GetPoints() const { return points_; }
  // Indices into GetPoints(), -1 before the first start.
  int32_t GetPursuingIndex() const { return pursuingIndex_; }
  int32_t GetStopIndex() const { return stopIndex_; }
  bool IsRunning() const;

  // Both run on L, whose simulation the walk is in; errors of the callbacks
  // propagate to L's caller.
  void Start(lua_State* L);
  void Stop(lua_State* L);
  // One step of the walk, as the game loop takes it. The caller holds a
  // reference to the follower: a callback may drop Lua's.
  void StepGameLoop(lua_State* L);

 private:
  // "[entity] ", the start of every message.
  std::string Prefix() const;
  void CallCallback(lua_State* L, const luabind::object& cb, const char* reason);
  void CallEndCallback(lua_State* L, const luabind::object& cb, const char* reason);
  void CallPursuingChanged(lua_State* L);
  void Arrive(lua_State* L);
  void Abort(lua_State* L, const char* reason);

  void GetOntoPath(lua_State* L);
  PathPtr FindInterceptPath(const csg::Point3& from, const csg::Point3& to);
  void Prepare();
  int32_t ComputeStopIndex(const csg::Point3& location) const;
  void ApplyStopDistanceAtStart(const csg::Point3& location);
  bool BlinkEnabled(lua_State* L);
  void RegisterGameLoopListener(lua_State* L);
  bool IsArrived(const std::shared_ptr<om::Mob>& mob);
  // True when the walk arrived or aborted. The caller holds a reference to
  // the follower.
  bool Walk(lua_State* L);
  // `held` is the walker, locked from `entity_` when first needed.
  bool IsValidAlongPath(std::shared_ptr<om::Entity>& held, const csg::Point3& from,
                        const csg::Point3& to);

  // What every step reads comes first, so that a step touches few lines.
  // The simulation of the Lua state that started the walk.
  Simulation* sim_ = nullptr;
  std::weak_ptr<om::Mob> mob_;
  std::weak_ptr<om::Entity> entity_;
  PathPtr path_;
  double speed_;
  double stopDistance_ = 0;
  int32_t pursuingIndex_ = -1;
  int32_t stopIndex_ = -1;
  int32_t lastIndex_ = -1;
  int32_t passedStepIndex_ = -1;
  double finishY_;
  Points points_;
  Points pathPoints_;
  phys::QueryKindCache walkerKind_;
  luabind::object arrivedCb_;
  luabind::object abortedCb_;
  luabind::object unstickCb_;
  luabind::object pursuingChangedCb_;
  luabind::object gameLoopListener_;
  csg::Point3 poi_;
  csg::Point3 finishPoint_;
  bool moveOnCurrentGameloop_ = false;
};

}  // namespace veldrin::simulation
