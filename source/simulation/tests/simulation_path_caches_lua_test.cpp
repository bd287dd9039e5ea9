// Spatial caches and filter result caches as server scripts make them,
// with Lua filters that answer oddly or fail.
#include "lib/lua/luabind.h"

#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/log_categories.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "lib/lua/lua_headers.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/movement_guard_shape.h"
#include "om/entity.h"
#include "simulation/jobs/filter_result_cache.h"
#include "simulation/simulation.h"
#include "simulation/spatial_cache.h"
#include "simulation/tests/grid_world.h"
#include "simulation/tests/path_lua_fixture.h"

namespace veldrin::simulation::testing {
namespace {

// The tests share one floor and read script state back in two ways: as the height of the callback
// thread's stack and as integer globals.
class PathCachesLuaTest : public PathLuaTest {
 protected:
  void SetUp() override {
    PathLuaTest::SetUp();
    // The floor is one cell thick at y 0, so the scripts put their walkers at y 1.
    Fill(Box(0, 0, 0, 32, 1, 32));
  }
  // A filter call that does not clean up leaves values on this thread. A test takes the height
  // before its calls and expects the same height afterwards, raised errors included.
  int CallbackStackTop() { return lua_gettop(sim_->GetScriptHost()->GetCallbackThread()); }
  // The locals of a chunk are gone once it has run, so a script must assign a global for this to
  // find. object_cast throws when the value does not convert to int.
  int Global(const char* name) {
    return luabind::object_cast<int>(
        luabind::globals(sim_->GetScriptHost()->GetInterpreter())[name]);
  }
};

// Acceptance follows Lua's truth rule: nil and false leave the entity out, while 0, an empty table
// and the string 'no' keep it. A filter that raises counts as a refusal, and the other entities
// are still sorted.
TEST_F(PathCachesLuaTest, ASpatialCacheHoldsTheEntitiesItsFilterAccepts) {
  struct Case {
    const char* answer;  // Lua expression the filter returns for the entity
    bool kept;
  };
  const Case cases[] = {
      {"nil", false}, {"false", false}, {"error('bad item')", false}, {"true", true}, {"{}", true},
      {"0", true},    {"'no'", true},
  };
  std::string chunk = "answers, items = {}, {}\n";
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Lua lists count from 1, hence i + 1. The walkers stand at x = 2 + 2 * i, from 2 for the
    // first case to 14 for the seventh, so no two share a cell.
    chunk +=
        "items[" + std::to_string(i + 1) + "] = walker(" + std::to_string(2 + 2 * i) + ", 1, 4)\n";
    // The answer is wrapped in a function so that error('bad item') is raised while the cache asks
    // its filter, not while this table is built.
    chunk += "answers[items[" + std::to_string(i + 1) + "]:get_id()] = function() return " +
             cases[i].answer + " end\n";
  }
  // An entity without an entry in answers gets nil from the filter and stays out, so the filter
  // does not fail if it is asked about something other than the seven walkers.
  chunk += R"(
cache = sim.create_spatial_cache(function(e)
  local answer = answers[e:get_id()]
  if answer then return answer() end
end, 'odd', 'odd answers')
assert(tostring(cache) == '[SpatialCache]', tostring(cache))
assert(cache:get_type_name() == 'class veldrin::simulation::SpatialCache')
)";
  const int top = CallbackStackTop();
  ASSERT_EQ(Lua(chunk), "");
  // The lookup goes by the second argument, 'odd'. The third, 'odd answers', is the text found in
  // the log line checked at the end.
  const std::shared_ptr<SpatialCache> cache = sim_->GetSpatialCache("odd");
  ASSERT_TRUE(cache);
  // The cache fills while the simulation passes, so its contents are checked once IsReady holds.
  ASSERT_TRUE(PassUntil([&] { return cache->IsReady(); }, client_.get()));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].answer);
    ASSERT_EQ(Lua("id = items[" + std::to_string(i + 1) + "]:get_id()"), "");
    EXPECT_EQ(cache->ContainsEntity(Global("id")), cases[i].kept);
  }
  EXPECT_EQ(CallbackStackTop(), top);
  EXPECT_FALSE(LogTextsWith("c++ exception: ").empty());
  // A single start line shows that the raising filter did not make the cache begin again.
  EXPECT_EQ(LogTextsWith("starting to fill: odd answers").size(), 1u);
}

// Both caches stay reachable through Lua globals, so a count of one shows that the world itself
// let go of the first.
TEST_F(PathCachesLuaTest, ANewCacheOfTheSameNameReplacesTheOld) {
  ASSERT_EQ(Lua("first = sim.create_spatial_cache(function() return true end, 'logs', 'one')\n"
                "second = sim.create_spatial_cache(function() return false end, 'logs', 'two')"),
            "");
  lua_State* L = sim_->GetScriptHost()->GetInterpreter();
  const auto second =
      luabind::object_cast<std::shared_ptr<SpatialCache>>(luabind::globals(L)["second"]);
  EXPECT_EQ(sim_->GetWorld().GetSpatialCaches().size(), 1u);
  // Shared pointers compare by address, so this asks for the very object the second call returned.
  EXPECT_EQ(sim_->GetSpatialCache("logs"), second);
}

// The script counts filter calls: 1 after two questions in a row, 2 after a move, 3 after the
// entry is cleared, 4 after the whole cache is cleared. The cache without the flag adds one call
// for its first question, and the count then stays at 5.
TEST_F(PathCachesLuaTest, AFilterResultCacheAsksItsFilterOnlyWhenTheAnswerMayHaveChanged) {
  EXPECT_EQ(Lua(R"(
local FRC = sim.FilterResultCache
assert(FRC.INVALIDATE_ON_MOVE == 1 and FRC.INVALIDATE_ON_PLAYER_ID_CHANGED == 2, 'constants')
local calls = 0
local cache = FRC(FRC.INVALIDATE_ON_MOVE)
assert(cache:set_filter_fn('counted', function(e) calls = calls + 1; return true end) == cache)
assert(tostring(cache):find('^%[FilterResultCache .+%]$'), tostring(cache))
local e = walker(3, 1, 3)
assert(cache:consider_entity(e) and cache:consider_entity(e) and calls == 1, 'cached ' .. calls)
e:get_component('mob'):move_to(Point3(4, 1, 3))
assert(cache:consider_entity(e) and calls == 2, 'after a move ' .. calls)
assert(cache:consider_entity(e) and calls == 2, 'moved once ' .. calls)
assert(cache:clear_cache_entry(e:get_id()) == cache and cache:consider_entity(e) and calls == 3)
assert(cache:clear() == cache and cache:consider_entity(e) and calls == 4, 'cleared')

-- Without the flag a move changes nothing; without a mob there is no question.
local still = FRC(0):set_filter_fn('still', function() calls = calls + 1; return true end)
assert(still:consider_entity(e) and calls == 5)
e:get_component('mob'):move_to(Point3(5, 1, 3))
assert(still:consider_entity(e) and calls == 5, 'asked again after a move')
local bare = sim.create_entity('walkers/plain.json')
assert(not still:consider_entity(bare) and calls == 5, 'an entity without a mob')
sim.destroy_entity(bare)
assert(not still:consider_entity(bare) and calls == 5, 'a destroyed entity')
)"),
            "");
}

TEST_F(PathCachesLuaTest, EachFilterCallIsLoggedInTheWordingOfItsCache) {
  // Both levels are set before the script runs, because the lines looked for are written while the
  // filters are being called.
  veldrin::testing::ScopedCategoryLevel bfs(log::categories.simulation.pathfinder.bfs, 5);
  veldrin::testing::ScopedCategoryLevel ipf(log::categories.simulation.pathfinder.ipf, 5);
  ASSERT_EQ(Lua(R"(
e = walker(3, 1, 3)
id = e:get_id()
local asked = sim.FilterResultCache(0):set_filter_fn('asked', function() return true end)
assert(asked:consider_entity(e))
sim.create_spatial_cache(function() return true end, 'sorted', 'sorted')
)"),
            "");
  const std::shared_ptr<SpatialCache> cache = sim_->GetSpatialCache("sorted");
  ASSERT_TRUE(cache);
  ASSERT_TRUE(PassUntil([&] { return cache->IsReady(); }, client_.get()));
  std::ostringstream entity;
  entity << sim_->GetStore()->FetchObject<om::Entity>(Global("id"));
  int calling = 0, filtering = 0;
  for (const auto& line : log_->Entries()) {
    // The two wordings put the entity in different places: here it is part of the category and the
    // message is empty, while the ipf line carries it as the message.
    if (line.category == "simulation.pathfinder.bfs calling filter function on " + entity.str()) {
      EXPECT_EQ(line.message, "");
      ++calling;
    }
    if (line.category == "simulation.pathfinder.ipf filtering" && line.message == entity.str())
      ++filtering;
  }
  EXPECT_EQ(calling, 1);
  // The result cache was asked once and must log once. For the spatial cache the test fixes no
  // number of calls, just that the entity was filtered.
  EXPECT_GE(filtering, 1);
}

// A component may hold the cache past the Lua state of its filter: the
// filter goes with the state, and letting go of the cache touches nothing
// of it.
TEST_F(PathCachesLuaTest, AFilterResultCacheMayOutliveItsLuaState) {
  ASSERT_EQ(
      Lua("kept = sim.FilterResultCache(0):set_filter_fn('kept', function() return true end)"), "");
  lua_State* L = sim_->GetScriptHost()->GetInterpreter();
  auto cache =
      luabind::object_cast<std::shared_ptr<FilterResultCache>>(luabind::globals(L)["kept"]);
  // What the fixture holds in the simulation goes first.
  trackers_.clear();
  client_.reset();
  // From here on L points to a closed state, so the rest may use nothing but the cache.
  sim_.reset();
  EXPECT_EQ(cache->GetName(), "kept");
  // This drops the last reference held here, after the Lua state has closed. A destructor that
  // still reached into that state would fail on this line.
  cache.reset();
}

// The failing filter is cleared after each question, since a remembered refusal would keep the
// filter from being called again. One value left behind per failure would add up to 10000 on the
// callback thread.
TEST_F(PathCachesLuaTest, FilterAnswersAndFailuresLeaveNothingBehind) {
  const int top = CallbackStackTop();
  EXPECT_EQ(Lua(R"(
local FRC = sim.FilterResultCache
local e = walker(3, 1, 3)
local answers = { { nil, false }, { false, false }, { true, true }, { 7, true }, { {}, true } }
for i, case in ipairs(answers) do
  local cache = FRC(0):set_filter_fn('answer', function() return case[1] end)
  assert(cache:consider_entity(e) == case[2], 'answer ' .. i)
end
local failing = FRC(0):set_filter_fn('failing', function() error('filter fault') end)
for i = 1, 10000 do
  assert(failing:consider_entity(e) == false)
  failing:clear()
end
)"),
            "");
  EXPECT_EQ(CallbackStackTop(), top);
  const auto reports = LogTextsWith("c++ exception: ");
  // The same error text is raised 10000 times and reported once.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("filter fault"), std::string::npos) << reports[0];
}

TEST_F(PathCachesLuaTest, AMovementGuardTakesAFilterResultCacheAsItsFilter) {
  ASSERT_EQ(Lua(R"(
guarded = walker(3, 1, 3)
guard = guarded:add_component('movement_guard_shape')
filter = sim.FilterResultCache(0):set_filter_fn('friends', function() return true end)
assert(guard:set_filter_result_cache(filter) == guard, 'returns the component')
)"),
            "");
  {
    // Held here only for the checks: the destroy below must free the guard.
    lua_State* L = sim_->GetScriptHost()->GetInterpreter();
    // Lua holds the entity by weak reference, so it has to be locked before its components can be
    // reached.
    const auto guarded =
        luabind::object_cast<std::weak_ptr<om::Entity>>(luabind::globals(L)["guarded"]).lock();
    const auto guard = guarded->GetComponent<om::MovementGuardShape>();
    const auto filter =
        luabind::object_cast<std::shared_ptr<FilterResultCache>>(luabind::globals(L)["filter"]);
    ASSERT_TRUE(guard && filter);
    EXPECT_EQ(guard->GetFilterResultCache().get(), filter.get());

    EXPECT_EQ(Lua("guard:set_filter_result_cache(nil)"), "");
    EXPECT_FALSE(guard->GetFilterResultCache());
    EXPECT_FALSE(Lua("guard:set_filter_result_cache('a filter')").empty());
    // The field was emptied by nil just before, so a null here shows that the refused string
    // stored nothing.
    EXPECT_FALSE(guard->GetFilterResultCache());
  }
  // The script's guard outlives its entity as a Lua value but no longer refers to a component. The
  // call has to end in an error that names the method.
  const std::string error =
      Lua("sim.destroy_entity(guarded)\n"
          "guard:set_filter_result_cache(filter)");
  EXPECT_NE(error.find("invalid reference in movement_guard_shape::set_filter_result_cache"),
            std::string::npos)
      << error;
}

}  // namespace
}  // namespace veldrin::simulation::testing
