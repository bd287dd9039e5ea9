// A frame's watch on its entity: a move of more than 32, or a change of what
// it carries, hands its units a fresh entity state through the frame's AI
// thread, only while the frame thinks or is ready; a gone entity or frame
// leaves nothing behind.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "csg/point.h"
#include "dm/store.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/entity_watch.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/ai/tests/thinking_fixture.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/mob.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"

namespace veldrin::lua::ai {
namespace {

const char* const kMoved = "entity moved!  changing entity state... (state:";
const char* const kCarrying = "carrying changed!  changing entity state... (state:";

class EntityWatchTest : public testing::ThinkingTest {
 protected:
  void SetUp() override {
    ThinkingTest::SetUp();
    // What the engine reaches the carry block through, as the game has it;
    // the frame's interrupts are noted on the way to its thread.
    ASSERT_EQ(Run(R"(
      veldrin.entities.CARRY_COMPONENT = 'brindlemoor:carry_block'
      veldrin.entities.get_carrying = function(entity)
        local name = veldrin.entities.CARRY_COMPONENT
        local carry = name and entity:get_component(name)
        return carry and carry:get_carrying()
      end
      local interrupt = idle.interrupt
      idle.interrupt = function(self, fn)
        table.insert(calls, 'interrupt')
        return interrupt(self, fn)
      end
    )"),
              "");
    Add("a", "{name = 'a'}");
    Add("r", "{name = 'r', does = 'test:ready', ready = true}", "test:ready");
  }

  std::shared_ptr<om::Mob> Mob() { return walker_->GetComponent<om::Mob>(); }
  size_t Count(const std::string& text) { return MessagesWith(text).size(); }
  size_t Calls(const std::string& text) {
    size_t count = 0;
    for (const std::string& call : List("calls")) count += call == text ? 1 : 0;
    return count;
  }
  // A thinking frame, its log lines from here on.
  std::shared_ptr<ExecutionFrame> Thinking(const std::string& activity = "test:walk") {
    const auto frame = Frame(activity);
    EXPECT_EQ(Think(frame), "");
    EXPECT_TRUE(frame->GetEntityWatch());
    return frame;
  }

  // A frame of the activity thinking on the AI thread `thread`, which then
  // runs `then` with it.
  std::shared_ptr<ExecutionFrame> ThinkingOnItsThread(
      const std::string& activity,
      const std::function<void(lua_State*, const std::shared_ptr<ExecutionFrame>&)>& then) {
    std::shared_ptr<ExecutionFrame> frame;
    EXPECT_EQ(OnAiThread([&](lua_State* S) {
                frame = MakeFrame(activity, luabind::globals(S)["thread"]);
                frames_.push_back(frame);
                frame->CreateExecutionUnits(S);
                frame->BeginThinking(S, luabind::newtable(S), State());
                then(S, frame);
              }),
              "");
    return frame;
  }
  // The same for "test:suspended", the thread then waiting for a resume.
  std::shared_ptr<ExecutionFrame> ThinkingOnASuspendedThread() {
    return ThinkingOnItsThread("test:suspended", [](lua_State* S, const auto&) {
      SuspendThread(luabind::globals(S)["thread"], S, "waiting for ready");
    });
  }

  testing::ScopedLevel level_{log::categories.ai.execution_frame.level, 9};
};

TEST_F(EntityWatchTest, OnlyAMoveOfMoreThan32InStraightLineChangesTheEntityState) {
  struct Case {
    const char* name;
    csg::Point3 to;
    size_t changes;
  };
  const Case cases[] = {
      {"33 along x", {33, 0, 0}, 1},
      {"32 along x", {32, 0, 0}, 0},
      {"32 down", {0, -32, 0}, 0},
      {"32.8 away, no axis 32", {20, 0, 26}, 1},
      {"31.2 away, the axes summing to 44", {20, 0, 24}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mob()->MoveTo({0, 0, 0});
    FlushLuaTraces();
    const auto frame = Thinking();
    const size_t before = Count(kMoved);
    const std::shared_ptr<EntityState> handed = frame->GetSpeculativeState();
    ASSERT_EQ(Run("calls = {}"), "");
    Mob()->MoveTo(c.to);
    FlushLuaTraces();
    EXPECT_EQ(Count(kMoved) - before, c.changes);
    EXPECT_EQ(Count(std::string(kMoved) + "thinking)") - before, c.changes);
    // Through the frame's thread; the units think again from the new state.
    EXPECT_EQ(Calls("interrupt"), c.changes);
    EXPECT_EQ(Calls("start_thinking a"), c.changes);
    EXPECT_EQ(frame->GetSpeculativeState() != handed, c.changes == 1);
    ASSERT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");
  }
  EXPECT_EQ(Count("enter _change_entity_state (reason:entity moved , state:thinking)"), 2u);
}

TEST_F(EntityWatchTest, TheUnitsThinkAgainOnTheFramesSuspendedThread) {
  Add("t", R"({name = 't', start_thinking = function()
    table.insert(calls, 'thinks on its thread: ' ..
                 tostring(brindlemoor.threads:get_current_thread() == thread))
  end})",
      "test:suspended");
  const auto frame = ThinkingOnASuspendedThread();
  ASSERT_EQ(frame->GetState(), THINKING);
  Mob()->MoveTo({0, 40, 0});
  FlushLuaTraces();
  EXPECT_EQ(List("calls"),
            (std::vector<std::string>{"thinks on its thread: true", "stop_thinking t",
                                      "thinks on its thread: true"}));
  EXPECT_EQ(Count(std::string(kMoved) + "thinking)"), 1u);
  ASSERT_EQ(Run("thread:resume('done')"), "");
}

// The frame's own answer to a move has no caller: an action that raises as
// it thinks again is reported, and the thread waits on where it was.
TEST_F(EntityWatchTest, AnErrorThinkingAgainAfterAMoveIsReportedOnTheFramesThread) {
  Add("t", R"({name = 't', start_thinking = function()
    if moved then error('t raises as it thinks again') end
  end})",
      "test:suspended");
  const auto frame = ThinkingOnASuspendedThread();
  ASSERT_EQ(frame->GetState(), THINKING);
  const int32_t reports = host_->GetErrorCount();
  ASSERT_EQ(Run("moved = true"), "");
  Mob()->MoveTo({0, 40, 0});
  FlushLuaTraces();
  ASSERT_EQ(Run("moved = nil"), "");
  EXPECT_EQ(Count(std::string(kMoved) + "thinking)"), 1u);
  EXPECT_EQ(Count("t raises as it thinks again"), 1u);
  EXPECT_EQ(host_->GetErrorCount() - reports, 1);
  EXPECT_EQ(Run("assert(coroutine.status(thread._co) == 'suspended', 'the thread waits on')"), "");
  EXPECT_EQ(frame->GetState(), THINKING);
  ASSERT_EQ(Run("thread:resume('done')"), "");
}

TEST_F(EntityWatchTest, AReportedMoveIsTheNewStartAndAReadyFrameIsWatchedToo) {
  const auto frame = Thinking("test:ready");
  ASSERT_EQ(frame->GetState(), READY);
  Mob()->MoveTo({40, 0, 0});
  FlushLuaTraces();
  EXPECT_EQ(Count(std::string(kMoved) + "ready)"), 1u);
  EXPECT_EQ(frame->GetState(), READY);
  // 20 from where the last move was reported, 60 from where it began.
  Mob()->MoveTo({60, 0, 0});
  FlushLuaTraces();
  EXPECT_EQ(Count(kMoved), 1u);
  Mob()->MoveTo({60, 0, 33});
  FlushLuaTraces();
  EXPECT_EQ(Count(kMoved), 2u);
}

TEST_F(EntityWatchTest, TheMoveOfTheEntityThatCarriesItCounts) {
  const auto carrier = Make("walker");
  Mob()->SetParent(carrier);
  Mob()->MoveTo({1, 0, 0});
  FlushLuaTraces();
  const auto frame = Thinking();
  carrier->GetComponent<om::Mob>()->MoveTo({0, 0, 20});
  FlushLuaTraces();
  EXPECT_EQ(Count(kMoved), 0u);
  carrier->GetComponent<om::Mob>()->MoveTo({0, 0, 40});
  FlushLuaTraces();
  EXPECT_EQ(Count(kMoved), 1u);
  // Put down where it was picked up: back by 40.
  Mob()->SetParent({});
  FlushLuaTraces();
  EXPECT_EQ(Count(kMoved), 2u);
  Mob()->MoveTo({1, 0, 0});
  carrier->GetComponent<om::Mob>()->MoveTo({0, 0, 90});
  FlushLuaTraces();
  EXPECT_EQ(Count(kMoved), 2u);
}

TEST_F(EntityWatchTest, EveryChangeOfWhatIsCarriedChangesTheEntityState) {
  luabind::globals(L)["walker_again"] = host_->CastObjectToLua(walker_);
  ASSERT_FALSE(Run("assert(rawequal(walker, walker_again))").empty());
  const auto frame = Thinking();
  ASSERT_EQ(Run("calls = {}"), "");
  struct Step {
    const char* lua;
    size_t changes;  // so far
  };
  const Step steps[] = {
      {"walker:add_component('brindlemoor:carry_block')", 0},
      {"walker:get_component('brindlemoor:carry_block'):set_carrying('log')", 1},
      {"walker:get_component('brindlemoor:carry_block'):set_carrying('log')", 1},
      {"walker:get_component('brindlemoor:carry_block'):set_carrying('stone')", 2},
      {"walker:get_component('brindlemoor:carry_block'):set_carrying(nil)", 3},
      {"walker:get_component('brindlemoor:carry_block'):set_carrying(walker)", 4},
      // Another Lua value of the same entity is the same item.
      {"walker:get_component('brindlemoor:carry_block'):set_carrying(walker_again)", 4},
      // A carry block that goes takes its item with it.
      {"walker:remove_component('brindlemoor:carry_block')", 5},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.lua);
    ASSERT_EQ(Run(step.lua), "");
    FlushLuaTraces();
    EXPECT_EQ(Count(std::string(kCarrying) + "thinking)"), step.changes);
    EXPECT_EQ(Calls("start_thinking a"), step.changes);
  }
  EXPECT_EQ(Count(kMoved), 0u);
}

// The carry block is the one the game's data names, whatever its name.
TEST_F(EntityWatchTest, TheCarryBlockFollowedIsTheOneTheGameNames) {
  ASSERT_EQ(Run(R"(
    veldrin.entities.CARRY_COMPONENT = 'brindlemoor:hands'
    walker:add_component('brindlemoor:hands')
  )"),
            "");
  const auto frame = Thinking();
  const std::weak_ptr<EntityWatch> watch = frame->GetEntityWatch();
  EXPECT_EQ(watch.lock()->GetTraceCount(), 3u);  // mob, Lua components, carry block
  ASSERT_EQ(Run("walker:get_component('brindlemoor:hands'):set_carrying('log')"), "");
  FlushLuaTraces();
  EXPECT_EQ(Count(std::string(kCarrying) + "thinking)"), 1u);
  ASSERT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");

  // A game that names none: only the Lua components are followed.
  ASSERT_EQ(Run("veldrin.entities.CARRY_COMPONENT = nil"), "");
  const auto unnamed = Thinking();
  EXPECT_EQ(unnamed->GetEntityWatch()->GetTraceCount(), 2u);
}

// A mob the entity gets while it is watched is followed from then on, and
// so is one that the entity carrying it gets.
TEST_F(EntityWatchTest, AMobAddedWhileTheWatchRunsIsFollowed) {
  walker_->RemoveComponent("mob");
  FlushLuaTraces();
  const auto frame = Thinking();
  walker_->AddComponent<om::Mob>();
  FlushLuaTraces();
  Mob()->MoveTo({40, 0, 0});
  FlushLuaTraces();
  EXPECT_EQ(Count(std::string(kMoved) + "thinking)"), 1u);

  const auto carrier = store_->AllocObject<om::Entity>();
  Mob()->SetParent(carrier);
  FlushLuaTraces();
  carrier->AddComponent<om::Mob>()->MoveTo({0, 0, 0});
  FlushLuaTraces();
  carrier->GetComponent<om::Mob>()->MoveTo({0, 0, 40});
  FlushLuaTraces();
  EXPECT_EQ(Count(kMoved), 2u);
  Mob()->SetParent({});
  FlushLuaTraces();
  ASSERT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");
}

// Only the simulation's store has the Lua tracer: a frame whose entity is
// elsewhere thinks unwatched, and the script hears why.
TEST_F(EntityWatchTest, AnEntityOfAStoreWithoutTheLuaTracerIsNotWatchedAndTheErrorIsReported) {
  ::veldrin::dm::Store other(2, "other");
  ::veldrin::om::RegisterObjectTypes(other);
  const auto elsewhere = other.AllocObject<om::Entity>();
  const int32_t errors = host_->GetErrorCount();
  std::shared_ptr<EntityWatch> watch;
  ASSERT_EQ(Protected([&](lua_State* S) { watch = EntityWatch::Start(S, elsewhere, {}); }), "");
  EXPECT_FALSE(watch);
  EXPECT_EQ(host_->GetErrorCount(), errors + 1);
  EXPECT_FALSE(MessagesWith("the entity's store has no trace set for category 5").empty());
}

TEST_F(EntityWatchTest, AFrameThatNoLongerThinksIsNotWatched) {
  ASSERT_EQ(Run("walker:add_component('brindlemoor:carry_block')"), "");
  struct Case {
    const char* name;
    std::function<void(lua_State*, ExecutionFrame&)> leave;
  };
  const Case cases[] = {
      {"stop_thinking", [](lua_State* S, ExecutionFrame& f) { f.StopThinking(S); }},
      {"stop", [](lua_State* S, ExecutionFrame& f) { f.Stop(S); }},
      {"destroy", [](lua_State* S, ExecutionFrame& f) { f.DispatchDestroy(S); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mob()->MoveTo({0, 0, 0});
    FlushLuaTraces();
    const auto frame = Thinking("test:ready");
    ASSERT_EQ(Protected([&](lua_State* S) { c.leave(S, *frame); }), "");
    EXPECT_FALSE(frame->GetEntityWatch());
    ASSERT_EQ(Run("calls = {}"), "");
    Mob()->MoveTo({50, 0, 0});
    ASSERT_EQ(Run("walker:get_component('brindlemoor:carry_block'):set_carrying('" +
                  std::string(c.name) + "')"),
              "");
    FlushLuaTraces();
    EXPECT_EQ(Calls("interrupt"), 0u);
  }
  EXPECT_EQ(Count(kMoved), 0u);
  EXPECT_EQ(Count(kCarrying), 0u);
}

TEST_F(EntityWatchTest, AStartedFrameIsNotWatched) {
  // Started on its own AI thread, as the game starts it.
  const auto frame = ThinkingOnItsThread("test:ready", [](lua_State* S, const auto& thinking) {
    EXPECT_TRUE(thinking->GetEntityWatch());
    thinking->Start(S);
  });
  ASSERT_EQ(frame->GetState(), STARTED);
  EXPECT_FALSE(frame->GetEntityWatch());
  Mob()->MoveTo({50, 0, 0});
  FlushLuaTraces();
  EXPECT_EQ(Count(kMoved), 0u);
}

TEST_F(EntityWatchTest, AWatchedEntityDestroyedMidThinkLeavesNothingBehind) {
  ASSERT_EQ(Run("walker:add_component('brindlemoor:carry_block')"), "");
  const auto frame = Thinking();
  const std::weak_ptr<EntityWatch> watch = frame->GetEntityWatch();
  ASSERT_EQ(watch.lock()->GetTraceCount(), 3u);  // mob, Lua components, carry block
  const uint32_t mobId = Mob()->GetObjectId();
  Mob()->MoveTo({50, 0, 0});
  ASSERT_EQ(Run("walker:get_component('brindlemoor:carry_block'):set_carrying('log') walker = nil"),
            "");
  walker_.reset();
  FlushLuaTraces();
  EXPECT_EQ(watch.lock()->GetTraceCount(), 0u);
  EXPECT_FALSE(HasLuaTraces(mobId));
  EXPECT_EQ(Count(kMoved) + Count(kCarrying), 0u);
  EXPECT_EQ(frame->GetState(), THINKING);
  ASSERT_EQ(Protected([&](lua_State* S) { frame->StopThinking(S); }), "");
  EXPECT_TRUE(watch.expired());
}

TEST_F(EntityWatchTest, AFrameReleasedWithAChangePendingGetsNoCall) {
  auto frame = Thinking();
  const std::weak_ptr<EntityWatch> watch = frame->GetEntityWatch();
  Mob()->MoveTo({50, 0, 0});
  ASSERT_EQ(Protected([&](lua_State* S) { frame->DispatchDestroy(S); }), "");
  frames_.clear();
  frame.reset();
  EXPECT_TRUE(watch.expired());
  FlushLuaTraces();
  EXPECT_EQ(Count(kMoved), 0u);
}

TEST_F(EntityWatchTest, AFailingReadOfWhatIsCarriedIsReportedAndStopsNothing) {
  ASSERT_EQ(Run("walker:add_component('brindlemoor:carry_block')"), "");
  const auto frame = Thinking();
  ASSERT_EQ(Run("veldrin.entities.get_carrying = function() error('no hands') end"), "");
  const int32_t errors = host_->GetErrorCount();
  ASSERT_EQ(Run("walker:get_component('brindlemoor:carry_block'):set_carrying('log')"), "");
  FlushLuaTraces();
  EXPECT_EQ(host_->GetErrorCount(), errors + 1);
  EXPECT_EQ(Count(kCarrying), 0u);
  // The watch goes on.
  Mob()->MoveTo({50, 0, 0});
  FlushLuaTraces();
  EXPECT_EQ(Count(kMoved), 1u);
}

}  // namespace
}  // namespace veldrin::lua::ai
