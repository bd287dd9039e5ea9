/*
 * Moves one entity along a path in small steps and reports the outcome through Lua callbacks.
 * Start ends an earlier walk, joins the walker to the path, lets Prepare fill the point lists and
 * indices, and then hangs a step function on the game loop unless the walk is already over. Later
 * steps go through StepGameLoop to Walk, which spends a distance budget on the pruned points while
 * IsValidAlongPath checks the unpruned ones. Arrive and Abort both end in Stop, which destroys the
 * listener. Callbacks run Lua in the middle of these methods and can stop, restart or drop the
 * follower, so the order of steps matters.
 */
#include "simulation/jobs/follow_path.h"

#include <cfloat>
#include <cmath>
#include <locale>
#include <new>
#include <sstream>
#include <stdexcept>

#include "core/log.h"
#include "csg/cube.h"
#include "csg/region.h"
#include "csg/util.h"
#include "lib/lua/luabind.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "om/lua_calls.h"
#include "physics/nav_grid.h"
#include "physics/oct_tree.h"
#include "simulation/jobs/a_star_path_finder.h"
#include "simulation/jobs/movement_helpers.h"
#include "simulation/lua/lua_sim.h"
#include "simulation/simulation.h"

#define FP_LOG(level) LOG(simulation.follow_path, level) << Prefix()

namespace veldrin::simulation {
namespace {

// How far the intercept search may travel to reach the path.
constexpr float kInterceptDistance = 16.0f;
constexpr const char* kHeldFollowerMeta = "veldrin.follow_path.held";

template <typename T>
std::string Text(const T& value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// "(x, y, z)", whatever the point's own text form.
std::string Coordinates(const csg::Point3& p) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "(" << p.x << ", " << p.y << ", " << p.z << ")";
  return out.str();
}

double Distance(const csg::Point3& a, const csg::Point3& b) { return (b - a).Length(); }

// The game-loop function's upvalue: the follower, weakly, so that the
// listener Lua holds never keeps it alive.
struct HeldFollower {
  std::weak_ptr<FollowPath> follower;
};

// Runs as the userdata's __gc. Lua frees the raw block but knows nothing of the C++ object in it,
// so the destructor is called by hand; without it the weak pointer would keep its control block
// allocated.
int CollectHeldFollower(lua_State* L) {
  static_cast<HeldFollower*>(lua_touserdata(L, 1))->~HeldFollower();
  return 0;
}

// The locked pointer lasts for the whole step and is the reference that StepGameLoop and Walk ask
// of their caller. Once the follower is gone, the function returns without doing anything.
int StepFollower(lua_State* L) {
  auto* held = static_cast<HeldFollower*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::shared_ptr<FollowPath> follower = held ? held->follower.lock() : nullptr;
  if (!follower) return 0;
  return lua::ProtectBoundCall(L, [&] {
    follower->StepGameLoop(L);
    return 0;
  });
}

// Leaves one closure on the stack, with the userdata as its upvalue. luaL_newmetatable pushes the
// metatable whether or not it exists yet and returns nonzero only when it creates it, so __gc is
// set once per Lua state and lua_setmetatable finds its table either way.
void PushStepFunction(lua_State* L, const std::shared_ptr<FollowPath>& follower) {
  void* memory = lua_newuserdata(L, sizeof(HeldFollower));
  new (memory) HeldFollower{follower};
  if (luaL_newmetatable(L, kHeldFollowerMeta)) {
    lua_pushcfunction(L, &CollectHeldFollower);
    lua_setfield(L, -2, "__gc");
  }
  lua_setmetatable(L, -2);
  lua_pushcclosure(L, &StepFollower, 1);
}

// listener:destroy(), called protected: whatever the listener is, a
// failure stays inside the call.
int DestroyListener(lua_State* L) {
  lua_getfield(L, 1, "destroy");
  lua_pushvalue(L, 1);
  lua_call(L, 1, 0);
  return 0;
}

// Reports a failure of a call made on L as the script host reports native
// exceptions (which may throw it on).
void ReportFailure(lua_State* L, const std::string& message) {
  try {
    throw std::runtime_error(message);
  } catch (const std::exception& error) {
    lua::ScriptHost::GetScriptHost(L)->ReportCStackException(L, error);
  }
}

}  // namespace

// An entity that is already gone is no error here: mob_ stays empty and a later Start aborts. A
// live walker must be a direct child of the entity with id 1, because the walk treats its local
// location as a world location.
FollowPath::FollowPath(const std::weak_ptr<om::Entity>& entity, double speed, const PathPtr& path)
    : entity_(entity), path_(path), speed_(speed), finishY_(double(FLT_MIN)) {
  const std::shared_ptr<om::Entity> walker = entity.lock();
  if (!walker) return;
  const std::shared_ptr<om::Mob> mob = walker->AddComponent<om::Mob>();
  mob_ = mob;
  const std::shared_ptr<om::Entity> parent = mob->GetParent().lock();
  if (!parent || parent->GetObjectId() != 1) {
    throw std::logic_error(Text(*walker) +
                           " attempting to Follow Path when it is not a child of the root entity.");
  }
}

// No owner is left at this point, so shared_from_this would throw; Stop does without it. The
// host's callback thread is used, so nothing depends on the Lua state once passed to Start.
// Exceptions end here, since one leaving a destructor would terminate the process.
FollowPath::~FollowPath() {
  if (!om::IsTruthy(gameLoopListener_)) return;
  try {
    lua::ScriptHost* host = lua::ScriptHost::GetScriptHost(gameLoopListener_.interpreter());
    Stop(host->GetCallbackThread());
  } catch (const std::exception& error) {
    LOG(simulation.follow_path, 1) << "stopping a dropped follower failed: " << error.what();
  }
}

bool FollowPath::IsRunning() const { return om::IsTruthy(gameLoopListener_); }

std::string FollowPath::Prefix() const { return "[" + Text(entity_) + "] "; }

void FollowPath::CallCallback(lua_State* L, const luabind::object& cb, const char* reason) {
  if (!om::IsTruthy(cb) || luabind::type(cb) != LUA_TFUNCTION) return;
  FP_LOG(8) << "safe call...";
  cb.push(L);
  if (reason) lua_pushstring(L, reason);
  lua_call(L, reason ? 1 : 0, 0);
  FP_LOG(8) << "safe call returned...";
}

// Sends the index as it stands, counted from zero and not shifted to Lua's counting from one. When
// Walk reaches the last of five points, the callback gets 5, one past the end.
void FollowPath::CallPursuingChanged(lua_State* L) {
  if (!om::IsTruthy(pursuingChangedCb_) || luabind::type(pursuingChangedCb_) != LUA_TFUNCTION)
    return;
  pursuingChangedCb_.push(L);
  lua_pushinteger(L, pursuingIndex_);
  lua_call(L, 1, 0);
}

void FollowPath::Arrive(lua_State* L) {
  const std::shared_ptr<FollowPath> self = shared_from_this();
  CallEndCallback(L, arrivedCb_, nullptr);
}

void FollowPath::Abort(lua_State* L, const char* reason) {
  const std::shared_ptr<FollowPath> self = shared_from_this();
  CallEndCallback(L, abortedCb_, reason);
}

// The walk is over even when the callback fails: the follower stops
// first, then the error goes on to the caller with its message.
void FollowPath::CallEndCallback(lua_State* L, const luabind::object& cb, const char* reason) {
  if (!om::IsTruthy(cb) || luabind::type(cb) != LUA_TFUNCTION) {
    Stop(L);
    return;
  }
  FP_LOG(8) << "safe call...";
  cb.push(L);
  if (reason) lua_pushstring(L, reason);
  // Protected, unlike the call in CallCallback, so that Stop runs after a failure too. The error
  // value stays on the stack meanwhile, and Stop has to leave the stack as it found it, because
  // lua_error raises whatever is on top.
  if (lua_pcall(L, reason ? 1 : 0, 0, 0) != 0) {
    Stop(L);
    lua_error(L);
  }
  FP_LOG(8) << "safe call returned...";
  Stop(L);
}

// A failing destroy leaves nothing on L: its message goes to the report.
void FollowPath::Stop(lua_State* L) {
  if (!om::IsTruthy(gameLoopListener_)) return;
  // The member is emptied before destroy is called. IsRunning is then already false, and a nested
  // Stop, reached through Lua code in destroy, returns at once instead of destroying the listener
  // a second time.
  luabind::object listener = gameLoopListener_;
  gameLoopListener_ = luabind::object();
  std::string failure;
  {
    lua::CallGuard guard(L);
    lua_pushcfunction(L, &DestroyListener);
    listener.push(L);
    if (lua_pcall(L, 1, 0, 0) != 0) {
      const char* message = lua_tostring(L, -1);
      failure = message ? message : "error in the game-loop listener's destroy";
    }
  }
  if (!failure.empty()) ReportFailure(L, failure);
}

void FollowPath::Start(lua_State* L) {
  const std::shared_ptr<FollowPath> self = shared_from_this();
  sim_ = &lua::sim::GetSimulation(L);
  FastTimeline::CategoryGuard category(sim_->GetFastTimeline(), FastTimeline::kNativeTasks);
  // A second start must not leave the first listener walking.
  Stop(L);
  GetOntoPath(L);
  if (!path_) {
    FP_LOG(7) << "could not compute full path in start.  aborting";
    Abort(L, "could not compute full path in start.");
    return;
  }
  const std::shared_ptr<om::Mob> mob = mob_.lock();
  // Has to come before the stop-distance check, which reads the poi_, finishPoint_ and lastIndex_
  // set here.
  Prepare();
  ApplyStopDistanceAtStart(mob->GetLocation());
  if (BlinkEnabled(L)) {
    // One past the stop index makes IsArrived true at once, so the walk ends without a step. With
    // stop index -1 the walker is close enough already and is not moved; the pursuing index 0
    // still exceeds -1.
    pursuingIndex_ = stopIndex_ + 1;
    if (stopIndex_ >= 0) mob->MoveTo(points_[size_t(stopIndex_)]);
  }
  if (IsArrived(mob)) {
    Arrive(L);
    return;
  }
  if (moveOnCurrentGameloop_ && Walk(L)) return;
  // Registered before the callback runs, so that a callback which calls Stop finds a listener to
  // destroy.
  RegisterGameLoopListener(L);
  CallPursuingChanged(L);
}

void FollowPath::StepGameLoop(lua_State* L) {
  if (!sim_) return;
  FastTimeline::CategoryGuard category(sim_->GetFastTimeline(), FastTimeline::kNativeTasks);
  Walk(L);
}

void FollowPath::GetOntoPath(lua_State* L) {
  if (!path_) return;
  const std::shared_ptr<om::Mob> mob = mob_.lock();
  if (!mob || entity_.expired()) {
    FP_LOG(3) << "the entity is gone";
    path_.reset();
    return;
  }
  std::weak_ptr<om::Entity> root;
  const csg::Point3 location = mob->GetWorldGridLocation(root);
  const csg::Point3 start = path_->GetStartPoint();
  if (location == start) return;
  FP_LOG(5) << "not at start point " << start << " (current pos:" << location
            << ". finding intercept path...";
  // No intercept search is tried across a height difference. Dropping path_ makes Start abort, so
  // Lua gets the unstick callback first and the aborted one after it.
  if (location.y != start.y) {
    FP_LOG(3) << "unable to reach main path due to invalid position; path_start_point: " << start
              << ". entity current location" << location << ". Attempting to unstick.";
    path_.reset();
    CallCallback(L, unstickCb_, nullptr);
    return;
  }
  const Points& points = path_->GetPoints();
  // Picks the nearest point in a straight line; the strict comparison keeps the earliest one on a
  // tie. The nearest point may still be out of reach on foot, which is why the path's first point
  // is tried next.
  size_t index = 0;
  double best = location.DistanceToSquared(points[0]);
  for (size_t i = 1; i < points.size(); ++i) {
    const double d = location.DistanceToSquared(points[i]);
    if (d < best) {
      best = d;
      index = i;
    }
  }
  FP_LOG(8) << "computing intercept path from " << location << " to " << points[index];
  PathPtr intercept = FindInterceptPath(location, points[index]);
  if (!intercept && index != 0) {
    index = 0;
    intercept = FindInterceptPath(location, points[0]);
  }
  if (!intercept) {
    FP_LOG(3) << "unable to reach main path";
    path_.reset();
    return;
  }
  FP_LOG(5) << "adding intercept path from " << location << " to " << points[index];
  // The path before the joining point is skipped. With 8 points and index 3, the new path is the
  // intercept followed by points 3 to 7.
  path_ = CombinePaths({intercept, CreatePathSubset(path_, int(index), int(points.size()) - 1)});
}

// Borrows the simulation's quick pathfinder. The first Reset clears what an earlier search left,
// and the last one leaves nothing of this search behind. Null means no pathfinder or no path
// within kInterceptDistance, and the caller treats both as unreachable.
PathPtr FollowPath::FindInterceptPath(const csg::Point3& from, const csg::Point3& to) {
  const std::shared_ptr<AStarPathFinder> quick = sim_->GetQuickPathfinder();
  if (!quick) return nullptr;
  quick->Reset();
  quick->SetSource(from);
  quick->AddDestination(csg::Region3(csg::Cube3(to, to + csg::Point3(1, 1, 1))));
  quick->Start();
  PathPtr found = quick->SearchUntilTravelled(kInterceptDistance);
  if (found) FP_LOG(7) << "found an intercept path for blocked path " << from << " -> " << to;
  quick->Stop();
  quick->Reset();
  return found;
}

void FollowPath::Prepare() {
  const std::shared_ptr<om::Mob> mob = mob_.lock();
  points_ = path_->GetPrunedPoints();
  lastIndex_ = int32_t(points_.size()) - 1;
  poi_ = path_->GetDestinationPointOfInterest();
  finishPoint_ = path_->GetFinishPoint();
  finishY_ = finishPoint_.y;
  if (points_.empty() || finishPoint_ != points_.back())
    throw std::logic_error("Finish point is not the last point in the path for " + Text(entity_));
  pathPoints_ = path_->GetPoints();
  passedStepIndex_ = 0;
  for (size_t i = 1; i < pathPoints_.size(); ++i) {
    const csg::Point3 d = pathPoints_[i] - pathPoints_[i - 1];
    // Neighbours must differ and lie at most one cell apart on the ground, diagonals included; the
    // height is not limited. A diagonal step gives 1 + 1 = 2 and passes, while a jump of two cells
    // gives 4 and throws, as does a repeated point.
    if (pathPoints_[i] != pathPoints_[i - 1] && d.x * d.x + d.z * d.z <= 2.0) continue;
    for (const csg::Point3& p : pathPoints_) FP_LOG(1) << "path point: " << p;
    throw std::logic_error("Path is not contiguous for " + Text(entity_));
  }
  std::weak_ptr<om::Entity> root;
  const csg::Point3 location = mob->GetWorldGridLocation(root);
  // A walker already on the first of several points heads for the second. A path of one point
  // keeps index 0, so the index stays inside points_.
  pursuingIndex_ = points_.size() >= 2 && location == points_[0] ? 1 : 0;
  stopIndex_ = ComputeStopIndex(mob->GetLocation());
  FP_LOG(7) << "following path - current location: " << Coordinates(location)
            << ", first point: " << Coordinates(points_[size_t(pursuingIndex_)])
            << ", finish point: "
            << Coordinates(stopIndex_ < 0 ? location : points_[size_t(stopIndex_)]);
  FP_LOG(8) << "following path - start_index: " << pursuingIndex_ << ", stop_index: " << stopIndex_
            << ", num_points: " << points_.size();
}

// Walks back from the finish, summing path length from the point of interest, and returns the
// earliest point still within the stop distance. With points at x 0, 5, 8 and 10, the point of
// interest at 11 and distance 4, the sums are 1, 3 and 6, so the result is index 2.
int32_t FollowPath::ComputeStopIndex(const csg::Point3& location) const {
  if (stopDistance_ == 0) return lastIndex_;
  int32_t result = lastIndex_;
  csg::Point3 previous = poi_;
  double sum = 0;
  for (int32_t i = lastIndex_; i >= 0; --i) {
    const csg::Point3& p = points_[size_t(i)];
    // A change of height met before the limit makes the index ignore the stop distance, and the
    // walk aims for the last point.
    if (p.y != finishY_) return lastIndex_;
    sum += Distance(p, previous);
    if (sum > stopDistance_) break;
    result = i;
    previous = p;
  }
  if (result != 0) return result;
  // With index 0 the walker may already stand close enough. The -1 says so, and IsArrived then
  // ends the walk before it moves.
  return Distance(location, poi_) <= stopDistance_ ? -1 : 0;
}

// With stop distance 5, a walker 1 away from the point of interest and a finish point 2 away, the
// walk goes on to the finish point. The member itself is zeroed, so later starts ignore the
// distance too until SetStopDistance is called again.
void FollowPath::ApplyStopDistanceAtStart(const csg::Point3& location) {
  const double d = Distance(location, poi_);
  if (d < stopDistance_ && d < Distance(finishPoint_, poi_)) {
    FP_LOG(5) << "start location closer than stopDistance from the poi. Ignoring stopDistance and "
                 "going to the finish point.";
    stopDistance_ = 0;
    stopIndex_ = lastIndex_;
  }
}

bool FollowPath::BlinkEnabled(lua_State* L) {
  const int top = lua_gettop(L);
  lua_getglobal(L, "brindlemoor");
  lua_getfield(L, -1, "physics");
  lua_getfield(L, -1, "blink_enabled");
  lua_pushvalue(L, -2);
  lua_call(L, 1, 1);
  const bool enabled = lua_toboolean(L, -1) != 0;
  lua_settop(L, top);
  return enabled;
}

void FollowPath::RegisterGameLoopListener(lua_State* L) {
  const int top = lua_gettop(L);
  lua_getglobal(L, "veldrin");
  lua_getfield(L, -1, "on_game_loop");
  lua_pushstring(L, "follow path");
  PushStepFunction(L, shared_from_this());
  lua_call(L, 2, 1);
  gameLoopListener_ = luabind::object(luabind::from_stack(L, -1));
  lua_settop(L, top);
}

// The indices decide first, and the position counts only on the leg to the stop point. There a
// stop distance lets the walker arrive in mid-leg if it is at the finish height; otherwise it must
// stand exactly on the stop point.
bool FollowPath::IsArrived(const std::shared_ptr<om::Mob>& mob) {
  if (pursuingIndex_ < stopIndex_) return false;
  if (pursuingIndex_ > stopIndex_) return true;
  const csg::Point3 location = mob->GetLocation();
  if (stopDistance_ > 0 && location.y == finishY_) {
    // Asked again on each check because the destination may move during the walk. If it is gone or
    // gives no point, the last known poi_ stays in use.
    if (const std::shared_ptr<om::Entity> destination = path_->GetDestination().lock()) {
      csg::Point3 refreshed;
      if (MovementHelper(0).GetWorldPointOfInterest(destination, finishPoint_, refreshed))
        poi_ = refreshed;
    }
    return Distance(location, poi_) <= stopDistance_;
  }
  return location == points_[size_t(stopIndex_)];
}

bool FollowPath::Walk(lua_State* L) {
  const std::shared_ptr<om::Mob> mob = mob_.lock();
  // The walker is held from the first point reached on, before anything
  // that may run Lua and before a later move of this step can; until then
  // nothing can drop it.
  std::shared_ptr<om::Entity> entity;
  if (entity_.expired() || !mob || !path_) {
    FP_LOG(3) << "nothing left to walk";
    Stop(L);
    return true;
  }
  float budget = float(double(sim_->GetBaseWalkSpeed()) * speed_);
  if (mob->GetWorldLocation() != mob->GetLocation())
    throw std::logic_error(Text(entity_.lock()) +
                           " is not a child of the root entity. Cannot follow path.");
  if (mob->GetInFreeMotion()) {
    FP_LOG(7) << "went into free motion while following path.  aborting.";
    Abort(L, "went into free motion while following path");
    return true;
  }
  if (IsArrived(mob)) {
    Arrive(L);
    return true;
  }
  phys::NavGrid& grid = sim_->GetOctTree()->GetNavGrid();
  while (budget > 0) {
    // A callback may have restarted or stopped the follower.
    if (pursuingIndex_ < 0 || pursuingIndex_ > lastIndex_) return false;
    const csg::Point3 location = mob->GetLocation();
    // A copy, because a callback further down may restart the follower, and Prepare then replaces
    // points_.
    const csg::Point3 target = points_[size_t(pursuingIndex_)];
    const double dist = Distance(location, target);
    float modifier = grid.GetQueries().GetMovementSpeedModifier(csg::ToInt(location));
    // Below zero the walker would go backwards and gain budget.
    if (!(modifier > 0)) {
      FP_LOG(3) << "follow path exiting early because speed is zero";
      // This is a pause and not an end: the listener stays, and the next game loop tries again.
      return false;
    }
    csg::Point3 next;
    // The budget counts distance at modifier 1. With budget 0.5 and modifier 2 the walker can go
    // 1.0; a target 0.4 away costs 0.2 and leaves 0.3 for the next leg. A target at distance zero
    // takes this branch at no cost, so the other branch never divides by zero.
    if (double(modifier) * budget >= dist || dist == 0) {
      next = target;
      if (!entity) entity = entity_.lock();
      budget -= float(dist / modifier);
      pursuingIndex_ += 1;
      CallPursuingChanged(L);
    } else {
      next = location + (target - location) * (double(modifier) * budget / dist);
      budget = 0;
    }
    // Checked before MoveTo, so a refused move leaves the walker where it was, although
    // pursuingIndex_ may already have advanced.
    if (!IsValidAlongPath(entity, location, next)) {
      FP_LOG(5) << "follow path aborting because terrain/nav_grid has changed and move is no "
                   "longer valid";
      Abort(L, "terrain/nav_grid has changed and move is no longer valid");
      return true;
    }
    mob->MoveTo(next);
    mob->TurnToFacePoint(target);
    if (IsArrived(mob)) {
      Arrive(L);
      return true;
    }
  }
  return false;
}

// Tests a grid step of the unpruned path once per walk, when a move starts from beyond the step's
// first point. The dot product is negative while p lies behind the start of the move: going from x
// 0.5 to 2 with p at 0 it is -0.75, so the step from 0 to 1 is tested; with p at 1 it is 0.75 and
// the loop ends.
bool FollowPath::IsValidAlongPath(std::shared_ptr<om::Entity>& held, const csg::Point3& from,
                                  const csg::Point3& to) {
  const csg::Point3 move = to - from;
  if (passedStepIndex_ < 0 || size_t(passedStepIndex_) >= pathPoints_.size()) return true;
  csg::Point3 p = pathPoints_[size_t(passedStepIndex_)];
  phys::OctTree& tree = *sim_->GetOctTree();
  while ((p - from).Dot(move) < 0 && size_t(passedStepIndex_) + 1 < pathPoints_.size()) {
    passedStepIndex_ += 1;
    const csg::Point3 q = pathPoints_[size_t(passedStepIndex_)];
    if (!held) held = entity_.lock();
    // A shape of its own for every point, as a guard may change the walker;
    // only its kind is remembered while the walker's components stay.
    phys::EntityQueryShape shape(tree.GetNavGrid(), held, walkerKind_.KindOf(held));
    if (!tree.IsValidMove(shape, false, csg::ToClosestInt(p), csg::ToClosestInt(q))) return false;
    p = q;
  }
  return true;
}

}  // namespace veldrin::simulation
