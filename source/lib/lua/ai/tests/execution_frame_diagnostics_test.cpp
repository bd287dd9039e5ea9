// What tools see of a frame: the debug-info datastore tree, the active
// activities and the run statistics.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/ai/tests/frame_builder.h"
#include "om/components/data_store.h"

namespace veldrin::lua::ai {
namespace {

// Checks what a frame shows to tools: a debug-info tree held in datastores, the table of active
// activities and a logged statistics line. Info fetches the frame's store through a protected call
// and publishes its data as a Lua global, so the scripts read the same table that the frame later
// rewrites. A test therefore calls Info once before its script reads `info`, and sees later state
// or action changes without fetching again.
class FrameDiagnosticsTest : public testing::FrameTest {
 protected:
  // The frame's datastore as the Lua global `info`.
  std::shared_ptr<::veldrin::om::DataStore> Info(int32_t depth) {
    std::shared_ptr<::veldrin::om::DataStore> store;
    EXPECT_EQ(Protected([&](lua_State* S) { store = frame_->GetDebugInfoDatastore(S, depth); }),
              "");
    // A null store leaves an earlier `info` in place, so the tests assert the result before they
    // read the global.
    if (store) luabind::globals(L)["info"] = store->GetData();
    return store;
  }
};

TEST_F(FrameDiagnosticsTest, TheDatastoreIsMadeOnceAndKeepsItsFirstDepth) {
  const auto first = Info(3);
  ASSERT_NE(first, nullptr);
  EXPECT_GT(first->GetObjectId(), 0u);
  // Asking again with depth 7 gives the same store, and the script below still finds depth 3: the
  // depth counts only when the store is made.
  EXPECT_EQ(Info(7), first);
  luabind::globals(L)["frame_id"] = frame_->GetId();
  EXPECT_EQ(Run(R"(
    assert(info.depth == 3, info.depth)
    assert(info.id == 'f:' .. frame_id, info.id)
    assert(info.state == 'stopped' and info.does == 'test:walk' and info.name == 'test:walk')
    assert(info.args == '(invalid args)', info.args)
    assert(info.children.n == 0 and #info.children == 0)
  )"),
            "");
}

TEST_F(FrameDiagnosticsTest, UnitsAreListedByStateRankThenByPrefix) {
  struct Unit {
    const char* name;
    int32_t state;
  };
  // Expected order: running and halted (rank 0), ready, thinking, stopped.
  const std::vector<Unit> units = {
      {"stopped", STOPPED}, {"thinking", THINKING}, {"ready_b", READY},
      {"halted", HALTED},   {"ready_a", READY},     {"running", RUNNING},
  };
  // Filled in step with `units`, so made[3] is the halted unit and made[5] the running one; row()
  // and the checks below index both by the same number.
  std::vector<std::shared_ptr<ExecutionUnit>> made;
  for (const Unit& unit : units) {
    made.push_back(AddUnit(unit.name));
    if (unit.state == STOPPED) continue;  // a new unit's state
    ASSERT_EQ(Protected([&](lua_State* S) { made.back()->SetState(S, unit.state); }), "");
  }
  // The store is made only now, with the states already set, so the order checked is the one it
  // gets at creation.
  ASSERT_NE(Info(1), nullptr);
  ASSERT_EQ(Run(R"(
    listed = {}
    for i, child in ipairs(info.children) do
      local data = child:get_data()
      listed[i] = data.name .. ' ' .. data.id .. ' ' .. data.depth .. ' ' .. data.state
    end
    assert(info.children.n == 0)
  )"),
            "");
  const auto row = [&](size_t i) {
    const auto& unit = made[i];
    // Units sit one level below the frame: the store was made with depth 1, so each row carries 2,
    // as in "ready_a u:<id> 2 ready".
    return std::string(units[i].name) + " u:" + std::to_string(unit->GetId()) + " 2 " +
           GetAiStateName(units[i].state);
  };
  const std::vector<std::string> listed = List("listed");
  ASSERT_EQ(listed.size(), 6u);
  // Equal ranks in byte order of the unit prefixes.
  const bool haltedFirst = made[3]->GetLogPrefix() < made[5]->GetLogPrefix();
  // Which of two tied units comes first is worked out from their real prefixes, so the test
  // assumes nothing about what a prefix contains.
  EXPECT_EQ(listed[0], row(haltedFirst ? 3 : 5));
  EXPECT_EQ(listed[1], row(haltedFirst ? 5 : 3));
  const bool aFirst = made[4]->GetLogPrefix() < made[2]->GetLogPrefix();
  EXPECT_EQ(listed[2], row(aFirst ? 4 : 2));
  EXPECT_EQ(listed[3], row(aFirst ? 2 : 4));
  EXPECT_EQ(listed[4], row(1));
  EXPECT_EQ(listed[5], row(0));
}

TEST_F(FrameDiagnosticsTest, AStateChangeRewritesOnlyTheState) {
  AddUnit("walk");
  ASSERT_NE(Info(0), nullptr);
  // The saved table and the 'kept' value are probes: rebuilding the whole data on a state change
  // would replace both.
  ASSERT_EQ(Run("children = info.children info.args = 'kept'"), "");
  ASSERT_EQ(Protected([&](lua_State* S) { frame_->SetState(S, THINKING); }), "");
  EXPECT_EQ(Run("assert(info.state == 'thinking' and info.children == children "
                "and info.args == 'kept')"),
            "");
  // A frame without a datastore pays nothing and makes none.
  auto other = MakeFrame("test:carry");
  ASSERT_EQ(Protected([&](lua_State* S) { other->SetState(S, THINKING); }), "");
}

TEST_F(FrameDiagnosticsTest, AddedAndRemovedActionsRewriteTheChildren) {
  ASSERT_NE(Info(0), nullptr);
  luabind::globals(L)["the_frame"] = frame_;
  // names() reads info.children afresh on each call and sorts what it finds, so it accepts a
  // replaced table and tests membership, not order: 'walk' is added first, yet 'run walk' is
  // expected.
  EXPECT_EQ(Run(R"(
    local function names()
      local found = {}
      for i, child in ipairs(info.children) do found[i] = child:get_data().name end
      table.sort(found)
      return table.concat(found, ' ')
    end
    assert(names() == '', names())
    the_frame:on_action_index_changed('add', 'walk', action_for('walk'))
    the_frame:on_action_index_changed('add', 'run', action_for('run'))
    assert(names() == 'run walk', names())
    the_frame:on_action_index_changed('remove', 'walk', nil)
    assert(names() == 'run', names())
  )"),
            "");
  // Lua lets go of the frame here, so the global does not hold it when the fixture is torn down.
  luabind::globals(L)["the_frame"] = luabind::nil;
}

TEST_F(FrameDiagnosticsTest, ActiveActivitiesAndStatisticsFromLua) {
  testing::ScopedLevel level(log::categories.test.level, 0);
  AddUnit("walk");
  luabind::globals(L)["frame"] = luabind::object(L, frame_);
  ASSERT_EQ(Run(R"(
    local active = {}
    frame:append_active_activities(active)
    local n = 0
    for key, value in pairs(active) do n = n + 1 end
    assert(n == 1 and active['test:walk'] == true)
    frame:dump_stats()
    assert(frame:get_debug_info(2) == frame:get_debug_info(5))
    assert(frame:get_debug_info(1):get_data().depth == 2)
    frame = nil
  )"),
            "");
  // The script did call dump_stats, but at level 0, so no line may have been written.
  EXPECT_TRUE(MessagesWith("[(ef) runs: ").empty());
  {
    testing::ScopedLevel on(log::categories.test.level, 1);
    frame_->DumpStats(L);
  }
  // Nothing has run, hence the zero. The frame owns a unit, yet level 1 gives the frame's line
  // alone.
  EXPECT_EQ(MessagesWith("test:walk [(ef) runs: 0]").size(), 1u);
  EXPECT_TRUE(MessagesWith("[(eu) runs: ").empty());
}

}  // namespace
}  // namespace veldrin::lua::ai
