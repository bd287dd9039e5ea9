// 10^3 walkers following straight paths from Lua, one game loop per
// iteration (each FollowPath's listener called once), beside moving the
// same mobs directly along the same points by the same distance. "items"
// are walker steps.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/config.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "lib/lua/lua_headers.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "physics/tracker_type.h"
#include "resources/resource_manager.h"
#include "simulation/client_links.h"
#include "simulation/simulation.h"
#include "simulation/tests/box_tracker.h"
#include "support/run_benchmarks.h"

namespace {

using namespace veldrin;
using boost::asio::ip::tcp;

// The Lua chunks repeat these sizes as plain numbers, 1000 in kMakeWalkers and 200 in
// kStartWalkers, so they have to be changed together.
constexpr int kWalkers = 1000;
constexpr int kLength = 200;
// Loops before the walkers near their ends and start again (untimed).
constexpr int kLoopsPerWalk = 400;

// A game loop the bench drives itself: `step_walkers` calls every live
// listener once; blinking is off.
const char* const kServerModule = R"(
veldrin = _host:require('veldrin.main')
local listeners = {}
function veldrin.on_game_loop(name, fn)
  local listener = { fn = fn, alive = true }
  function listener.destroy(self) self.alive = false end
  listeners[#listeners + 1] = listener
  return listener
end
brindlemoor = { physics = { blink_enabled = function() return false end } }
function step_walkers()
  for i = 1, #listeners do
    local l = listeners[i]
    if l.alive then l.fn(0) end
  end
end
function forget_listeners() listeners = {} end
return { update = function(now) end }
)";

// Walker i walks row z = i from x = 0 to kLength.
const char* const kStartWalkers = R"(
local sim, Point3 = _veldrin.sim, _veldrin.csg.Point3
forget_listeners()
followers = {}
for i, e in ipairs(walkers) do
  local mob = e:get_component('mob')
  mob:move_to(Point3(0, 1, i - 1))
  local path = sim.create_direct_path_finder(e):set_end_location(Point3(200, 1, i - 1)):get_path()
  followers[i] = sim.FollowPath(e, 1, path):start()
end
)";

// Leaves the entities in the global `walkers`, which the WalkerWorld constructor reads for their
// mobs and kStartWalkers goes through at each restart. It therefore has to run once, before either
// of them.
const char* const kMakeWalkers = R"(
local sim = _veldrin.sim
local root = sim.get_entity(1)
local container = root:get_component('entity_container') or root:add_component('entity_container')
walkers = {}
for i = 1, 1000 do
  local e = sim.create_entity('walkers/walker.json')
  container:add_child(e)
  walkers[i] = e
end
)";

void PrepareOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::filesystem::path root =
      lua::testing::PrepareServerRoot("bench_sim_lua_paths", kServerModule);
  // These files make up the mod behind 'walkers/walker.json' in kMakeWalkers. They are written
  // before the resource manager is reset and before a simulation exists to create entities from
  // them.
  lua::testing::WriteModFile(root, "walkers", "manifest.json", R"({"info": {"version": 3}})");
  lua::testing::WriteModFile(root, "walkers", "walker.json",
                             R"({"components": {"mob": {"mob_collision_type": "tiny"}}})");
  res::ResourceManager::GetInstance().Reset();
}

// A server with a floor, 10^3 walkers on it and nobody connected: the
// loop is driven by hand.
class WalkerWorld {
 public:
  WalkerWorld() : acceptor_(io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
    PrepareOnce();
    sim_ = std::make_unique<simulation::Simulation>(core::Config::GetInstance(),
                                                    res::ResourceManager::GetInstance());
    sim_->GetClients().Listen(acceptor_, io_);
    sim_->Start();
    // The floor goes in before the walkers. Its upper corner is exclusive, so it covers x from -1
    // to 201 and z from -1 to 1000 at y = 0, one cell more on each side than the walkers need, who
    // stand at y = 1 in rows 0 to 999.
    floor_ = std::make_unique<simulation::testing::BoxTracker>(
        *sim_->GetWorld().GetNavGrid(), phys::TERRAIN, sim_->GetStore()->AllocObject<om::Entity>(),
        csg::Cube3i(csg::Point3i(-1, 0, -1), csg::Point3i(kLength + 2, 1, kWalkers + 1)));
    floor_->MarkChanged();
    Run(kMakeWalkers);
    luabind::object walkers = luabind::globals(L())["walkers"];
    // Lua counts from 1, so walkers[1] becomes mobs_[0], the mob of row z = 0. The baseline relies
    // on this match between index and row. The entities have to be alive here, since the locked
    // pointer is used directly.
    for (int i = 1; i <= kWalkers; ++i) {
      const auto entity = luabind::object_cast<std::weak_ptr<om::Entity>>(walkers[i]).lock();
      mobs_.push_back(entity->GetComponent<om::Mob>());
    }
  }
  ~WalkerWorld() {
    // The mobs and the floor tracker belong to the simulation's store and grid, so they are let go
    // before the simulation. The acceptor and its io_context follow by member order.
    mobs_.clear();
    floor_.reset();
    sim_.reset();
  }

  lua_State* L() const { return sim_->GetScriptHost()->GetInterpreter(); }
  void Run(const char* chunk) {
    if (luaL_dostring(L(), chunk) != 0) {
      // The message is copied before the pop, because the characters belong to a Lua string that
      // may be collected once it is off the stack.
      const std::string error = lua_tostring(L(), -1);
      lua_pop(L(), 1);
      throw std::runtime_error(error);
    }
  }
  float Budget() const { return sim_->GetBaseWalkSpeed(); }
  const std::vector<std::shared_ptr<om::Mob>>& Mobs() const { return mobs_; }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::unique_ptr<simulation::Simulation> sim_;
  std::unique_ptr<simulation::testing::BoxTracker> floor_;
  std::vector<std::shared_ptr<om::Mob>> mobs_;
};

void BM_FollowPathWalkers(benchmark::State& state) {
  WalkerWorld world;
  lua_State* L = world.L();
  // Starting at the limit makes the first iteration set the walkers off. After that they restart
  // every 400 iterations, at the 401st, the 801st and so on.
  int loops = kLoopsPerWalk;
  for (auto _ : state) {
    if (loops == kLoopsPerWalk) {
      state.PauseTiming();
      // The chunk begins by forgetting the old listeners; otherwise step_walkers would go on
      // calling the followers of the previous walk beside the new ones.
      world.Run(kStartWalkers);
      loops = 0;
      state.ResumeTiming();
    }
    lua_getglobal(L, "step_walkers");
    // No results are asked for, so a successful call leaves the stack empty and only a failure has
    // a message to pop. The break is needed because a range-based benchmark loop does not stop by
    // itself after SkipWithError.
    if (lua_pcall(L, 0, 0, 0) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      lua_pop(L, 1);
      break;
    }
    ++loops;
  }
  state.SetItemsProcessed(state.iterations() * kWalkers);
}
BENCHMARK(BM_FollowPathWalkers)->Unit(benchmark::kMicrosecond);

// Baseline: each mob moved by one loop's walk toward its next point and
// turned to face it, as the follower ends each step, without Lua, paths
// or checks.
void BM_BaselineMoveMobs(benchmark::State& state) {
  WalkerWorld world;
  // The distance of one step comes from the simulation's own base walk speed and is read once,
  // outside the timing.
  const float budget = world.Budget();
  std::vector<csg::Point3> targets;
  int loops = kLoopsPerWalk;
  for (auto _ : state) {
    if (loops == kLoopsPerWalk) {
      state.PauseTiming();
      // Rebuilt together with the starting positions, so that targets[i] stays the end of the row
      // in which mob i stands.
      targets.clear();
      for (size_t i = 0; i < world.Mobs().size(); ++i) {
        world.Mobs()[i]->MoveTo(csg::Point3(0, 1, double(i)));
        targets.push_back(csg::Point3(kLength, 1, double(i)));
      }
      loops = 0;
      state.ResumeTiming();
    }
    for (size_t i = 0; i < world.Mobs().size(); ++i) {
      const std::shared_ptr<om::Mob>& mob = world.Mobs()[i];
      const csg::Point3 location = mob->GetLocation();
      const csg::Point3 delta = targets[i] - location;
      const double distance = delta.Length();
      // A mob closer than one step lands exactly on its target. That branch also takes a distance
      // of zero, which would otherwise be a divisor. With a budget of 1 and 200 still to go, the
      // delta is scaled by 1/200 and x grows by 1.
      const csg::Point3 next =
          distance <= budget ? targets[i] : location + delta * (double(budget) / distance);
      mob->MoveTo(next);
      mob->TurnToFacePoint(targets[i]);
    }
    ++loops;
  }
  state.SetItemsProcessed(state.iterations() * kWalkers);
}
BENCHMARK(BM_BaselineMoveMobs)->Unit(benchmark::kMicrosecond);

}  // namespace

// Outside the anonymous namespace, so that Pairings() in the file with main() can link to it.
std::vector<veldrin::bench::Pairing> PathPairings() {
  return {{"BM_FollowPathWalkers", "BM_BaselineMoveMobs", 1.5}};
}
