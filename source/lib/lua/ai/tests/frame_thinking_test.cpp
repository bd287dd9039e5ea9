// A frame's units from the action index, start_thinking and stop_thinking,
// the choice of the best unit, preemption, and what units report by the
// frame's state.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/ai/tests/thinking_fixture.h"
#include "lib/lua/register.h"

namespace veldrin::lua::ai {
namespace {

using Lines = std::vector<std::string>;

bool IsTrue(const luabind::object& value) {
  if (!value.is_valid()) return false;
  const int type = luabind::type(value);
  return type != LUA_TNIL && !(type == LUA_TBOOLEAN && !luabind::object_cast<bool>(value));
}

class FrameThinkingTest : public testing::ThinkingTest {
 protected:
  std::string Err(const std::function<void(lua_State*)>& body) { return Protected(body); }
  std::string BadTransition(const char* event, int32_t state,
                            const std::string& activity = "test:walk") {
    return ToText(std::weak_ptr<::veldrin::om::Entity>(walker_)) + " (" + activity +
           ") bad frame transition to \"" + event + "\" from \"" + GetAiStateName(state) + "\"";
  }
  bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }
};

TEST_F(FrameThinkingTest, CreateExecutionUnitsMakesOneUnitPerActionAndSetsFiltersApart) {
  testing::ScopedLevel level(log::categories.ai.execution_frame.level, 5);
  ASSERT_EQ(Run("ai_calls = {}"), "");
  Add("b", "{name = 'b'}");
  Add("a", "{name = 'a'}");
  Add("only", "{name = 'only', type = 'filter'}");
  Add("elsewhere", "{name = 'elsewhere'}", "test:carry");
  const auto frame = Frame();
  EXPECT_EQ(frame->GetUnits().size(), 2u);
  ASSERT_EQ(frame->GetFilters().size(), 1u);
  EXPECT_TRUE(Unit(frame, "a") && Unit(frame, "b"));
  EXPECT_EQ(frame->GetFilters().begin()->second->GetAction(L)->type(L), "filter");
  // The frame joins the AI graph before its units do.
  const Lines calls = List("ai_calls");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().rfind("add_ai_graph_node ", 0), 0u);
  EXPECT_EQ(calls.size(), 4u);

  // A second pass meets its own units.
  EXPECT_EQ(Err([&](lua_State* S) {
              frame->CreateExecutionUnits(S);
            }).rfind("CHECK failed: source/lib/lua/ai/execution_frame:", 0),
            0u);

  // No actions at all: the message, and still a node of the graph.
  ASSERT_EQ(Run("ai_calls = {}"), "");
  const auto empty = Frame("test:nothing");
  EXPECT_TRUE(empty->GetUnits().empty());
  EXPECT_EQ(MessagesWith("no actions for test:nothing at the moment.  this is actually ok for "
                         "tasks (they may come later)")
                .size(),
            1u);
  EXPECT_EQ(List("ai_calls").size(), 1u);
}

// What an index change does in each state a frame can be put in.
TEST_F(FrameThinkingTest, ActionIndexChangesDependOnTheOpAndTheFrameState) {
  struct Case {
    const char* op;
    const char* key;  // "a" exists, "new" does not
    int32_t state;    // THINKING means reached by start_thinking
    size_t units;
    const char* error;  // event of a bad transition, or ""
    bool newThinks;
  };
  const Case cases[] = {
      {"add", "new", THINKING, 2, "", true},
      {"add", "new", READY, 2, "", false},
      {"add", "new", STOPPED, 2, "", false},
      {"add", "new", FINISHED, 2, "", false},
      {"add", "new", SWITCHING, 2, "", false},
      {"add", "a", STOPPED, 1, "", false},
      {"add", "new", DEAD, 0, "", false},
      {"add", "new", STARTING, 1, "add_action", false},
      {"add", "new", HALTED, 1, "add_action", false},
      {"remove", "a", STOPPED, 0, "", false},
      {"Add", "a", STOPPED, 0, "", false},
      {"removed", "a", THINKING, 0, "", false},
      {"remove", "new", STOPPED, 1, "", false},
      {"remove", "a", STOPPING, 0, "", false},
      {"remove", "a", HALTED, 1, "remove_action", false},
      {"remove", "a", DEAD, 0, "", false},
  };
  Add("a", "{name = 'a'}");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.key + " in " + GetAiStateName(c.state));
    index_->RemoveAction("new", "test:walk");
    const auto frame = Frame();
    // Put in a state by hand, a ready frame has no output to report.
    frame->SetThinkProgressCallback(L, nullptr);
    if (c.state == THINKING) {
      ASSERT_EQ(Think(frame), "");
      ASSERT_EQ(frame->GetState(), THINKING);
    } else if (c.state == DEAD) {
      ASSERT_EQ(Err([&](lua_State* S) { frame->DispatchDestroy(S); }), "");
    } else {
      ASSERT_EQ(Err([&](lua_State* S) { frame->SetState(S, c.state); }), "");
    }
    // The index changes first, as Lua does it; a nil action is looked up.
    if (std::string(c.op) == "add") Add("new", "{name = 'new'}");
    ASSERT_EQ(Run("calls = {}"), "");
    const std::string error = Err(
        [&](lua_State* S) { frame->PostActionIndexChanged(S, c.op, c.key, luabind::object()); });
    EXPECT_EQ(error, *c.error ? BadTransition(c.error, c.state) : "");
    EXPECT_EQ(frame->GetUnits().size(), c.units);
    const auto added = Unit(frame, "new");
    EXPECT_EQ(added && added->GetState() == THINKING, c.newThinks);
    if (c.state != DEAD) {
      ASSERT_EQ(Err([&](lua_State* S) { frame->SetState(S, STOPPED); }), "");
    }
  }
}

// Scripts fill the index and name the keys a frame is told of: a key
// whose entry holds no action (its constructor was never made) or that the
// index lacks makes no unit, in the frame's making and in a change told
// while it thinks; the other units go on.
TEST_F(FrameThinkingTest, AnIndexKeyWithoutAnActionMakesNoUnit) {
  Add("a", "{name = 'a'}");
  index_->AddAction("hollow", "test:walk", Eval("nil"));
  const auto frame = Frame();
  EXPECT_EQ(frame->GetUnits().size(), 1u);
  EXPECT_TRUE(Unit(frame, "a"));
  EXPECT_FALSE(Unit(frame, "hollow"));
  ASSERT_EQ(Think(frame), "");
  luabind::globals(L)["the_frame"] = frame;
  for (const char* key : {"hollow", "absent"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(Run(std::string("the_frame:on_action_index_changed('add', '") + key + "', nil)"), "");
    EXPECT_FALSE(Unit(frame, key));
    EXPECT_EQ(frame->GetState(), THINKING);
  }
  EXPECT_TRUE(MessagesWith("CHECK failed").empty());
  luabind::globals(L)["the_frame"] = luabind::nil;
  ASSERT_EQ(Err([&](lua_State* S) { frame->StopThinking(S); }), "");
  index_->RemoveAction("hollow", "test:walk");
}

TEST_F(FrameThinkingTest, AddingWhileRunningStartsOnlyABetterActionThinking) {
  testing::ScopedLevel level(log::categories.ai.execution_frame.level, 8);
  Add("active", "{name = 'active', priority = 3, ready = true}");
  for (const int priority : {2, 3, 4}) {
    SCOPED_TRACE(priority);
    index_->RemoveAction("new", "test:walk");
    const auto frame = Frame();
    ASSERT_EQ(Think(frame), "");
    ASSERT_EQ(frame->GetState(), READY);
    ASSERT_EQ(Err([&](lua_State* S) { frame->SetState(S, RUNNING); }), "");
    Add("new", "{name = 'new', priority = " + std::to_string(priority) + "}");
    const size_t before = MessagesWith(" is not better than active ").size();
    ASSERT_EQ(Err([&](lua_State* S) {
                frame->PostActionIndexChanged(S, "add", "new", luabind::object());
              }),
              "");
    EXPECT_EQ(Unit(frame, "new")->GetState() == THINKING, priority > 3);
    EXPECT_EQ(MessagesWith(" is not better than active ").size() - before, priority > 3 ? 0u : 1u);
    ASSERT_EQ(Err([&](lua_State* S) { frame->SetState(S, READY); }), "");
  }
}

TEST_F(FrameThinkingTest, RemovingTheReadyActiveUnitSendsUnreadyBeforeItIsDestroyed) {
  Add("a", "{name = 'a', ready = true}");
  Add("f", "{name = 'f', type = 'filter'}");
  const auto frame = Frame();
  ASSERT_EQ(Think(frame, "{}"), "");
  // The filter has no should_start_thinking: thinking never started.
  ASSERT_EQ(frame->GetState(), THINKING);
  ASSERT_EQ(Err([&](lua_State* S) {
              frame->PostActionIndexChanged(S, "remove", "f", luabind::object());
            }),
            "");
  EXPECT_TRUE(frame->GetFilters().empty());
  EXPECT_EQ(List("calls"), (Lines{"destroy f"}));

  const auto second = Frame();
  ASSERT_EQ(Err([&](lua_State* S) {
              second->PostActionIndexChanged(S, "remove", "f", luabind::object());
            }),
            "");
  ASSERT_EQ(Think(second), "");
  ASSERT_EQ(second->GetState(), READY);
  ASSERT_EQ(Run("calls = {} progress = {}"), "");
  ASSERT_EQ(Err([&](lua_State* S) {
              second->PostActionIndexChanged(S, "remove", "a", luabind::object());
            }),
            "");
  EXPECT_EQ(second->GetState(), THINKING);
  EXPECT_FALSE(second->GetActiveUnit());
  EXPECT_TRUE(second->GetUnits().empty());
  EXPECT_EQ(List("progress"), (Lines{"unready nil"}));
  EXPECT_EQ(List("calls"), (Lines{"stop_thinking a", "destroy a"}));
}

// A removed unit or filter leaves the frame even when its action's destroy
// raises: the error goes on to the caller, and the frame thinks again with
// the unit that is left.
TEST_F(FrameThinkingTest, ARemovedUnitWhoseDestroyRaisesStillLeavesTheFrame) {
  struct Case {
    const char* name;
    int32_t state;  // READY and RUNNING reached by start_thinking
    const char* spec;
    bool active;  // "gone" is the ready frame's active unit
  };
  // "gone" outranks "stays" and, unless it is active, never becomes ready:
  // it thinks on beside it.
  const Case cases[] = {
      {"stopped", STOPPED, "{name = 'gone', priority = 3}", false},
      {"ready", READY, "{name = 'gone', priority = 3}", false},
      {"running", RUNNING, "{name = 'gone', priority = 3}", false},
      {"a filter", STOPPED, "{name = 'gone', type = 'filter'}", false},
      // Its going sends "unready", and the callback raises too.
      {"active", READY, "{name = 'gone', priority = 3, ready = true}", true},
  };
  Add("stays", "{name = 'stays', ready = true}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Add("gone", std::string(c.spec).insert(
                    1, "destroy = function() error('gone raises in its destroy') end, "));
    const auto frame = Frame();
    if (c.state != STOPPED) {
      ASSERT_EQ(Think(frame), "");
      ASSERT_EQ(frame->GetState(), READY);
      ASSERT_EQ(Unit(frame, "gone")->GetState(), c.active ? READY : THINKING);
      ASSERT_EQ(frame->GetActiveUnit() == Unit(frame, "gone"), c.active);
      ASSERT_EQ(Err([&](lua_State* S) { frame->SetState(S, c.state); }), "");
    }
    index_->RemoveAction("gone", "test:walk");
    ASSERT_EQ(Run(std::string("calls = {} record_raises = ") + (c.active ? "true" : "false")), "");
    const std::string error = Err([&](lua_State* S) {
      frame->PostActionIndexChanged(S, "remove", "gone", luabind::object());
    });
    ASSERT_EQ(Run("record_raises = false"), "");
    EXPECT_TRUE(EndsWith(error, "gone raises in its destroy")) << error;
    EXPECT_EQ(List("calls").back(), "destroy gone");
    EXPECT_FALSE(Unit(frame, "gone"));
    EXPECT_EQ(frame->GetUnits().size(), 1u);
    // The destroyed unit let go of its frame all the same.
    EXPECT_EQ(Run("assert(contexts.gone:get_parent_node() == nil, 'held')"), "");
    if (c.state == RUNNING) {
      ASSERT_EQ(Err([&](lua_State* S) { frame->SetState(S, READY); }), "");
    }
    ASSERT_EQ(Err([&](lua_State* S) { frame->StopThinking(S); }), "");
    ASSERT_EQ(frame->GetState(), STOPPED);
    ASSERT_EQ(Think(frame), "");
    EXPECT_EQ(frame->GetState(), READY);
    EXPECT_EQ(frame->GetActiveUnit(), Unit(frame, "stays"));
  }
}

// A change of the entity state reaches every unit, also those after one
// whose action raises as it thinks again; the first error goes on to the
// caller, the others are reported.
TEST_F(FrameThinkingTest, AStateChangeReachesEveryUnitPastOneThatRaises) {
  for (const char* name : {"a", "b", "c"}) {
    const std::string quoted = std::string("'") + name + "'";
    Add(name, "{name = " + quoted +
                  ", start_thinking = function(self) table.insert(calls, 'start_thinking ' .. "
                  "self.name) if rethink then error(self.name .. ' raises as it thinks again') "
                  "end end}");
  }
  const auto frame = Frame();
  ASSERT_EQ(Think(frame), "");
  ASSERT_EQ(frame->GetState(), THINKING);
  ASSERT_EQ(Run("calls = {} rethink = true"), "");
  const int32_t reports = host_->GetErrorCount();
  const auto state = State();
  const std::string error = Err([&](lua_State* S) { frame->ChangeEntityState(S, state, "moved"); });
  ASSERT_EQ(Run("rethink = false"), "");
  EXPECT_TRUE(EndsWith(error, " raises as it thinks again")) << error;
  EXPECT_EQ(host_->GetErrorCount() - reports, 2);
  Lines calls = List("calls");
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (Lines{"start_thinking a", "start_thinking b", "start_thinking c",
                          "stop_thinking a", "stop_thinking b", "stop_thinking c"}));
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_EQ(Unit(frame, name)->GetState(), THINKING) << name;
  }
  EXPECT_EQ(frame->GetSpeculativeState(), state);
}

TEST_F(FrameThinkingTest, StartThinkingRefusesBadInputBeforeItChangesAnything) {
  Add("a", "{name = 'a', ready = true}");
  struct Case {
    const char* args;
    bool state;
    int32_t frameState;
    std::string error;
  };
  const Case cases[] = {
      {"nil", true, STOPPED, "start_thinking called with no arguments"},
      {"false", true, STOPPED, "start_thinking called with no arguments"},
      {"{}", false, STOPPED, "start_thinking called with no entity_state"},
      {"{}", true, THINKING, "start thinking called from non-stopped state \"thinking\""},
      {"{}", true, READY, "start thinking called from non-stopped state \"ready\""},
      {"{}", true, RUNNING, "start thinking called from non-stopped state \"running\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto frame = Frame();
    frame->SetThinkProgressCallback(L, nullptr);
    ASSERT_EQ(Err([&](lua_State* S) { frame->SetState(S, c.frameState); }), "");
    const luabind::object args = Eval(c.args);
    const std::string error =
        Err([&](lua_State* S) { frame->StartThinking(S, args, c.state ? State() : nullptr); });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(frame->GetState(), c.frameState);
    EXPECT_FALSE(frame->GetUpstreamState());
    ASSERT_EQ(Err([&](lua_State* S) { frame->SetState(S, STOPPED); }), "");
  }
  EXPECT_EQ(List("calls"), Lines{});
}

TEST_F(FrameThinkingTest, StartThinkingAnswersTheOutputWhenReadyAtOnceAndNilOtherwise) {
  struct Case {
    const char* actions;  // Lua list of specs
    int32_t state;
    const char* output;  // output.from, "" for nil
    Lines progress;
  };
  const Case cases[] = {
      {"{{name = 'a', ready = true}}", READY, "a", {"ready a"}},
      {"{{name = 'a'}}", THINKING, "", {}},
      {"{}", THINKING, "", {}},
      {"{{name = 'a', no_thinking = true}}", READY, "", {"ready nil"}},
      {"{{name = 'low', priority = 1, ready = true}, {name = 'high', priority = 5, ready = true}}",
       READY,
       "high",
       {"ready high"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actions);
    const std::string activity = "test:case" + std::to_string(++n);
    luabind::globals(L)["index"] = index_;
    ASSERT_EQ(Run("progress = {} for _, spec in ipairs(" + std::string(c.actions) +
                  ") do index:add_action(spec.name, '" + activity + "', thinker(spec)) end"),
              "");
    const auto frame = Frame(activity);
    const auto state = State();
    const luabind::object args = Eval("{target = 'x'}");
    ASSERT_EQ(Err([&](lua_State* S) { lastOutput_ = frame->StartThinking(S, args, state); }), "");
    EXPECT_EQ(frame->GetState(), c.state);
    if (*c.output) {
      EXPECT_EQ(luabind::object_cast<std::string>(lastOutput_["from"]), c.output);
    } else if (c.state == READY) {
      // No output of its own: the arguments are the output.
      EXPECT_EQ(luabind::object_cast<std::string>(lastOutput_["target"]), "x");
    } else {
      EXPECT_TRUE(!lastOutput_.is_valid() || luabind::type(lastOutput_) == LUA_TNIL);
    }
    EXPECT_EQ(List("progress"), c.progress);
    // The caller's state object is the frame's speculation.
    EXPECT_EQ(frame->GetSpeculativeState(), state);
    EXPECT_NE(frame->GetUpstreamState(), state);
    ASSERT_EQ(Err([&](lua_State* S) { frame->StopThinking(S); }), "");
    EXPECT_EQ(frame->GetState(), STOPPED);
  }
}

TEST_F(FrameThinkingTest, AnIndexChangedFromInsideACallbackLeavesTheFrameConsistent) {
  Add("a",
      "{name = 'a', stop_thinking = function() the_frame:on_action_index_changed('add', 'c', nil) "
      "end}");
  Add("b", "{name = 'b'}");
  const auto frame = Frame();
  luabind::globals(L)["the_frame"] = frame;
  ASSERT_EQ(Think(frame), "");
  Add("c", "{name = 'c'}");
  // b's choice stops a, whose stop adds c while the units are walked.
  ASSERT_EQ(Run("contexts.b:set_think_output({from = 'b'})"), "");
  EXPECT_EQ(frame->GetState(), READY);
  EXPECT_EQ(frame->GetActiveUnit(), Unit(frame, "b"));
  EXPECT_EQ(Unit(frame, "a")->GetState(), STOPPED);
  ASSERT_TRUE(Unit(frame, "c"));
  EXPECT_EQ(Unit(frame, "c")->GetState(), THINKING);
  ASSERT_EQ(Err([&](lua_State* S) { frame->StopThinking(S); }), "");

  // A unit that removes its own action while the frame starts thinking
  // is refused; the frame can still be stopped.
  Add("d",
      "{name = 'd', start_thinking = function() the_frame:on_action_index_changed('remove', 'd', "
      "nil) end}",
      "test:self");
  const auto self = Frame("test:self");
  luabind::globals(L)["the_frame"] = self;
  EXPECT_TRUE(EndsWith(Think(self),
                       "bad frame transition to \"remove_action\" from "
                       "\"starting_thinking\""));
  EXPECT_EQ(self->GetState(), STARTING_THINKING);
  ASSERT_EQ(Err([&](lua_State* S) { self->StopThinking(S); }), "");
  EXPECT_EQ(self->GetState(), STOPPED);
  luabind::globals(L)["the_frame"] = luabind::nil;
}

// The first unit ready is chosen, and the worse units stop thinking; a
// worse unit's stop_thinking that withdraws the chosen unit's output (none
// other is ready), stops or destroys the frame leaves it thinking, stopped
// or dead, never ready without an active unit, and the chosen unit's next
// output makes it ready as usual.
TEST_F(FrameThinkingTest, AStopThatWithdrawsTheChosenUnitLeavesTheFrameNotReady) {
  struct Case {
    const char* name;
    const char* withdraw;  // y's stop_thinking does this
    int32_t state;         // the frame's state then
    int32_t again;         // and after x's next output, when x still thinks
  };
  const Case cases[] = {
      {"withdraws x", "contexts.x:clear_think_output('withdrawn by y')", THINKING, READY},
      {"stops the frame's thinking", "the_frame:stop_thinking()", STOPPED, -1},
      {"stops the frame", "the_frame:stop()", STOPPED, -1},
      {"destroys the frame", "the_frame:destroy()", DEAD, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string activity = std::string("test:") + std::to_string(&c - cases);
    Add("x", "{name = 'x', priority = 3}", activity);
    Add("y",
        std::string("{name = 'y', priority = 1, stop_thinking = function() "
                    "table.insert(calls, 'stop_thinking y') if not done then done = true ") +
            c.withdraw + " end end}",
        activity);
    const auto frame = Frame(activity);
    luabind::globals(L)["the_frame"] = frame;
    ASSERT_EQ(Run("done = false"), "");
    ASSERT_EQ(Think(frame), "");
    ASSERT_EQ(frame->GetState(), THINKING);
    // Held: a dead frame lets go of its units.
    const auto x = Unit(frame, "x");
    const auto y = Unit(frame, "y");
    ASSERT_EQ(Run("contexts.x:set_think_output({from = 'x'})"), "");
    EXPECT_EQ(frame->GetState(), c.state);
    EXPECT_FALSE(frame->GetActiveUnit());
    EXPECT_EQ(x->IsThinking(), c.again >= 0);
    EXPECT_FALSE(y->IsThinking());
    EXPECT_EQ(y->GetState(), c.state == DEAD ? DEAD : STOPPED);
    if (c.state == DEAD) {
      EXPECT_EQ(x->GetState(), DEAD);
    }
    if (c.again >= 0) {
      EXPECT_EQ(Run("contexts.x:set_think_output({from = 'x'})"), "");
      EXPECT_EQ(frame->GetState(), c.again);
      EXPECT_EQ(frame->GetActiveUnit(), x);
    }
    EXPECT_TRUE(MessagesWith("CHECK failed").empty());
    luabind::globals(L)["the_frame"] = luabind::nil;
    if (c.state != DEAD) {
      ASSERT_EQ(Err([&](lua_State* S) { frame->StopThinking(S); }), "");
    }
  }
}

// Units made ready one by one (their frame stays stopped and only notes
// nothing), then chosen among.
class ChoosingTest : public FrameThinkingTest {
 protected:
  // Each spec gets `ready = true` unless it says otherwise; answers the
  // frame with every unit in the state its action left it.
  std::shared_ptr<ExecutionFrame> ReadyUnits(const std::vector<std::string>& specs) {
    const std::string activity = "test:choose" + std::to_string(++choices_);
    for (const std::string& spec : specs) {
      const luabind::object constructor = Eval("thinker" + spec);
      const std::string name = luabind::object_cast<std::string>(Eval("(" + spec + ").name"));
      index_->AddAction(name.c_str(), activity.c_str(), constructor);
    }
    const auto frame = Frame(activity);
    const luabind::object args = Eval("{}");
    for (const auto& unit : Sorted(frame)) {
      EXPECT_EQ(Err([&](lua_State* S) { unit->StartThinking(S, args, State()); }), "");
    }
    return frame;
  }
  std::vector<std::shared_ptr<ExecutionUnit>> Sorted(const std::shared_ptr<ExecutionFrame>& f) {
    std::vector<std::shared_ptr<ExecutionUnit>> units;
    for (const auto& entry : f->GetUnits()) units.push_back(entry.second);
    std::sort(units.begin(), units.end(),
              [](const auto& a, const auto& b) { return a->GetId() < b->GetId(); });
    return units;
  }
  std::string Best(const std::shared_ptr<ExecutionFrame>& frame) {
    std::shared_ptr<ExecutionUnit> best;
    EXPECT_EQ(Err([&](lua_State* S) { best = frame->GetBestExecutionUnit(S); }), "");
    return best ? best->GetAction(L)->name(L) : "none";
  }
  int choices_ = 0;
};

TEST_F(ChoosingTest, TheBestUnitIsChosenByPriorityThenCost) {
  struct Case {
    std::vector<std::string> specs;
    const char* best;
  };
  const Case cases[] = {
      {{}, "none"},
      {{"{name = 'a'}"}, "none"},
      {{"{name = 'a', ready = true}"}, "a"},
      {{"{name = 'a', ready = true, priority = 0}"}, "none"},
      {{"{name = 'cheap', ready = true, priority = 1, cost = 1}",
        "{name = 'high', ready = true, priority = 2, cost = 9}"},
       "high"},
      {{"{name = 'dear', ready = true, cost = 5, weight = 100}",
        "{name = 'cheap', ready = true, cost = 4, weight = 0}"},
       "cheap"},
      {{"{name = 'minus', ready = true, priority = -1, cost = 0}"}, "none"},
      {{"{name = 'nan', ready = true, cost = 0/0}", "{name = 'real', ready = true, cost = 7}"},
       "real"},
      {{"{name = 'real', ready = true, cost = 7}", "{name = 'nan', ready = true, cost = 0/0}"},
       "real"},
      {{"{name = 'first', ready = true, weight = 0}", "{name = 'second', ready = true, weight = 0}",
        "{name = 'third', ready = true, weight = 0}"},
       "third"},
      {{"{name = 'counted', ready = true, weight = 1}",
        "{name = 'broken', ready = true, weight = 0/0}"},
       "counted"},
      {{"{name = 'counted', ready = true, weight = 1}",
        "{name = 'negative', ready = true, weight = -5}"},
       "counted"},
      // A weight that is no number, or below 0, adds nothing to the total:
      // a sum that took it would lose the third its roll, or win it one.
      {{"{name = 'first', ready = true, weight = 0}",
        "{name = 'broken', ready = true, weight = 0/0}",
        "{name = 'third', ready = true, weight = 0}"},
       "third"},
      {{"{name = 'first', ready = true, weight = 1}",
        "{name = 'negative', ready = true, weight = -5}",
        "{name = 'third', ready = true, weight = 0}"},
       "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.best);
    const auto frame = ReadyUnits(c.specs);
    EXPECT_EQ(Best(frame), c.best);
  }
  // Priority -1 runnable only while running; -2 never. Units are runnable
  // as ready with priority above 0, or running with 0 and below.
  const auto frame = ReadyUnits({"{name = 'a', ready = true, priority = -1}"});
  const auto unit = Sorted(frame).front();
  ASSERT_EQ(Err([&](lua_State* S) { unit->SetState(S, RUNNING); }), "");
  EXPECT_EQ(Best(frame), "a");
  ASSERT_EQ(Err([&](lua_State* S) { unit->SetState(S, READY); }), "");
}

// The choice's unit lines and the preemption switch write their flags as
// 1 or 0.
TEST_F(ChoosingTest, FlagsAreWrittenAsOneOrZero) {
  testing::ScopedLevel level(log::categories.ai.execution_frame.level, 9);
  const auto frame = ReadyUnits({"{name = 'ready', ready = true}", "{name = 'thinks'}"});
  EXPECT_EQ(Best(frame), "ready");
  const auto unitLine = [&](const std::string& name) {
    const Lines lines = MessagesWith("  unit " + Unit(frame, name)->GetLogPrefix() + " -> (");
    return lines.size() == 1 ? lines.front() : "lines: " + std::to_string(lines.size());
  };
  EXPECT_TRUE(EndsWith(unitLine("ready"), " runnable:1 state:stopped)")) << unitLine("ready");
  EXPECT_TRUE(EndsWith(unitLine("thinks"), " runnable:0 state:stopped)")) << unitLine("thinks");
  for (const bool disable : {true, false}) {
    ASSERT_EQ(Err([&](lua_State* S) { frame->SetDisablePreemption(S, disable); }), "");
  }
  const Lines switched = MessagesWith("disable preemption set to ");
  ASSERT_EQ(switched.size(), 2u);
  EXPECT_TRUE(EndsWith(switched[0], "disable preemption set to 1")) << switched[0];
  EXPECT_TRUE(EndsWith(switched[1], "disable preemption set to 0")) << switched[1];
}

TEST_F(ChoosingTest, EqualUnitsAreDrawnInProportionToTheirWeights) {
  const auto frame = ReadyUnits({"{name = 'light', ready = true, weight = 1}",
                                 "{name = 'heavy', ready = true, weight = 3}",
                                 "{name = 'dear', ready = true, weight = 50, cost = 1}"});
  std::map<std::string, int> wins;
  constexpr int kDraws = 4000;
  for (int i = 0; i < kDraws; ++i) ++wins[Best(frame)];
  EXPECT_EQ(wins["dear"], 0);
  // 3 to 1, within about five standard deviations.
  EXPECT_NEAR(wins["heavy"] / static_cast<double>(kDraws), 0.75, 0.035);
  EXPECT_EQ(wins["heavy"] + wins["light"], kDraws);
}

TEST_F(ChoosingTest, UnitsSortByPriorityThenCostWithNoNumberLast) {
  const auto frame = ReadyUnits(
      {"{name = 'p5c1', priority = 5, cost = 1}", "{name = 'p7c3', priority = 7, cost = 3}",
       "{name = 'p7c2', priority = 7, cost = 2}", "{name = 'p7nan', priority = 7, cost = 0/0}"});
  auto units = Sorted(frame);
  std::sort(units.begin(), units.end(),
            [&](const auto& a, const auto& b) { return ExecutionFrame::CompareUnits(L, a, b); });
  Lines names;
  for (const auto& unit : units) names.push_back(unit->GetAction(L)->name(L));
  EXPECT_EQ(names, (Lines{"p7c2", "p7c3", "p7nan", "p5c1"}));
}

// Only a strictly higher priority replaces the active unit, and nothing
// while preemption is off.
TEST_F(ChoosingTest, OnlyAHigherPriorityPreempts) {
  struct Case {
    int priority;
    bool disabled;
    bool better;
  };
  const Case cases[] = {{4, false, true}, {3, false, false}, {2, false, false}, {4, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.priority);
    const auto frame =
        ReadyUnits({"{name = 'active', priority = 3, ready = true}",
                    "{name = 'other', priority = " + std::to_string(c.priority) + ", cost = -10}"});
    const auto active = Sorted(frame)[0];
    const auto other = Sorted(frame)[1];
    bool noActive = false;
    bool self = true;
    bool better = false;
    ASSERT_EQ(Err([&](lua_State* S) {
                frame->SetDisablePreemption(S, c.disabled);
                noActive = frame->IsBetterExecutionUnit(S, other);
                frame->SetActiveUnit(S, active, luabind::object());
                self = frame->IsBetterExecutionUnit(S, active);
                better = frame->IsBetterExecutionUnit(S, other);
                frame->SetActiveUnit(S, nullptr, luabind::object());
              }),
              "");
    EXPECT_TRUE(noActive);
    EXPECT_FALSE(self);
    EXPECT_EQ(better, c.better);
  }
}

// A unit's ready report in each frame state: selected, replacing the
// active unit, recorded only, ignored or refused.
TEST_F(ChoosingTest, ReadyReportsByFrameState) {
  struct Case {
    int32_t state;
    int priority;        // of the reporting unit; the active one has 3
    const char* active;  // name of the active unit afterwards
    const char* error;   // event refused, or ""
    Lines progress;
  };
  const Case cases[] = {
      {THINKING, 2, "new", "", {"ready new"}},
      {READY, 4, "new", "", {}},
      {READY, 3, "old", "", {}},
      {STARTED, 4, "new", "", {}},
      {STARTED, 2, "old", "", {}},
      {FINISHED, 9, "old", "", {}},
      {STOPPED, 9, "old", "", {}},
      {SWITCHING, 9, "old", "", {}},
      {STARTING, 9, "old", "unit_ready", {}},
      {STOPPING, 9, "old", "unit_ready", {}},
      {HALTED, 9, "old", "unit_ready", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(GetAiStateName(c.state)) + " " + std::to_string(c.priority));
    const auto frame =
        ReadyUnits({"{name = 'old', priority = 3, ready = true}",
                    "{name = 'new', priority = " + std::to_string(c.priority) + "}"});
    const auto old = Unit(frame, "old");
    ASSERT_EQ(Run("progress = {} calls = {}"), "");
    ASSERT_EQ(Err([&](lua_State* S) {
                frame->SetThinkProgressCallback(S, nullptr);
                if (c.state != THINKING) {
                  frame->SetActiveUnit(S, old, Eval("{from = 'old'}"));
                }
                frame->SetState(S, c.state);
                frame->SetThinkProgressCb(S, luabind::globals(S)["record"]);
              }),
              "");
    const std::string error = Run("contexts.new:set_think_output({from = 'new'})");
    EXPECT_TRUE(*c.error ? EndsWith(error, BadTransition(c.error, c.state, frame->GetActivity()))
                         : error.empty())
        << error;
    const auto active = frame->GetActiveUnit();
    EXPECT_EQ(active ? active->GetAction(L)->name(L) : "none",
              c.state == THINKING ? "new" : c.active);
    EXPECT_EQ(List("progress"), c.progress);
    // The old unit was stopped when replaced in started.
    EXPECT_EQ(old->GetState() == STOPPED, c.state == STARTED && c.priority > 3);
    ASSERT_EQ(Err([&](lua_State* S) {
                frame->SetThinkProgressCallback(S, nullptr);
                frame->SetActiveUnit(S, nullptr, luabind::object());
                frame->SetState(S, STOPPED);
              }),
              "");
  }
}

TEST_F(ChoosingTest, AReadyReportInThinkingStopsTheUnitsThatCannotPreempt) {
  Add("low", "{name = 'low', priority = 1}");
  Add("mid", "{name = 'mid', priority = 2}");
  Add("same", "{name = 'same', priority = 2}");
  Add("high", "{name = 'high', priority = 3}");
  const auto frame = Frame();
  ASSERT_EQ(Think(frame), "");
  ASSERT_EQ(frame->GetState(), THINKING);
  // Started from the lowest priority up.
  EXPECT_EQ(List("calls"), (Lines{"start_thinking low", "start_thinking same", "start_thinking mid",
                                  "start_thinking high"}));
  ASSERT_EQ(Run("calls = {} contexts.mid:set_think_output({from = 'mid'})"), "");
  EXPECT_EQ(frame->GetState(), READY);
  EXPECT_EQ(frame->GetActiveUnit(), Unit(frame, "mid"));
  EXPECT_EQ(Unit(frame, "high")->GetState(), THINKING);
  EXPECT_EQ(Unit(frame, "low")->GetState(), STOPPED);
  EXPECT_EQ(Unit(frame, "same")->GetState(), STOPPED);
  EXPECT_EQ(List("progress"), (Lines{"ready mid"}));
  Lines stopped = List("calls");
  std::sort(stopped.begin(), stopped.end());
  EXPECT_EQ(stopped, (Lines{"stop_thinking low", "stop_thinking same"}));
}

TEST_F(ChoosingTest, APreemptionWhileRunningWaitsForTheUnwindOrLeavesNothingBehind) {
  const auto frame = ReadyUnits({"{name = 'old', priority = 3, ready = true}",
                                 "{name = 'new', priority = 4}", "{name = 'newer', priority = 5}"});
  const auto old = Unit(frame, "old");
  const auto next = Unit(frame, "new");
  ASSERT_EQ(Err([&](lua_State* S) {
              frame->SetThinkProgressCallback(S, nullptr);
              frame->SetActiveUnit(S, old, Eval("{from = 'old'}"));
              frame->SetState(S, RUNNING);
            }),
            "");
  // A threads module that cannot deliver the interrupt.
  ASSERT_EQ(
      Run("refused = false idle.interrupt = function() refused = true error('refused', 0) end"),
      "");
  EXPECT_EQ(Run("contexts.new:set_think_output({from = 'new'})"), "refused");
  EXPECT_FALSE(frame->GetNextActiveUnit());
  EXPECT_FALSE(IsTrue(GetThreadData(Global("idle"), L, "brindlemoor:unwind_to_frame")));
  EXPECT_EQ(frame->GetActiveUnit(), old);

  // Delivered: the switch waits for the unwinding in the run's thread; with
  // no protected call of a run here, its marker reaches the caller.
  ASSERT_EQ(Run("idle.interrupt = nil contexts.new:clear_think_output()"), "");
  EXPECT_EQ(Run("contexts.new:set_think_output({from = 'new'})"), kExamineMarker);
  EXPECT_EQ(frame->GetNextActiveUnit(), next);
  EXPECT_TRUE(IsTrue(GetThreadData(Global("idle"), L, "brindlemoor:unwind_to_frame")));
  EXPECT_EQ(frame->GetActiveUnit(), old);

  // A second better unit before the unwind is over takes the place of the
  // first, and posts no second unwind; a worse one leaves it.
  EXPECT_EQ(Run("contexts.newer:set_think_output({from = 'newer'})"), "");
  EXPECT_EQ(frame->GetNextActiveUnit(), Unit(frame, "newer"));
  EXPECT_EQ(Run("contexts.new:clear_think_output() contexts.new:set_think_output({from = 'new'})"),
            "");
  EXPECT_EQ(frame->GetNextActiveUnit(), Unit(frame, "newer"));
  EXPECT_EQ(frame->GetActiveUnit(), old);
  EXPECT_TRUE(MessagesWith("CHECK failed").empty());
  ASSERT_EQ(Err([&](lua_State* S) {
              SetThreadData(Global("idle"), S, "brindlemoor:unwind_to_frame", luabind::object());
              frame->SetActiveUnit(S, nullptr, luabind::object());
              frame->SetState(S, STOPPED);
            }),
            "");
}

TEST_F(ChoosingTest, UnreadyReportsByFrameState) {
  struct Case {
    int32_t state;
    bool active;  // the reporting unit is the active one
    const char* error;
    int32_t after;
    Lines progress;
  };
  const Case cases[] = {
      {READY, true, "", THINKING, {"unready nil"}},
      {READY, false, "", READY, {}},
      {RUNNING, false, "", RUNNING, {}},
      {RUNNING, true, "unit_not_ready", RUNNING, {}},
      {STARTED, false, "unit_not_ready", STARTED, {}},
      {STARTING_THINKING, false, "unit_not_ready", STARTING_THINKING, {}},
      {STOPPING, false, "unit_not_ready", STOPPING, {}},
      {FINISHED, true, "", FINISHED, {}},
      {STOPPED, true, "", STOPPED, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(GetAiStateName(c.state)) + (c.active ? " active" : ""));
    const auto frame = ReadyUnits({"{name = 'a', ready = true}", "{name = 'b', ready = true}"});
    const auto a = Sorted(frame)[0];
    const auto b = Sorted(frame)[1];
    ASSERT_EQ(Err([&](lua_State* S) {
                frame->SetThinkProgressCallback(S, nullptr);
                frame->SetActiveUnit(S, c.active ? a : b, Eval("{from = 'x'}"));
                frame->SetState(S, c.state);
                frame->SetThinkProgressCb(S, luabind::globals(S)["record"]);
              }),
              "");
    ASSERT_EQ(Run("progress = {}"), "");
    const std::string error = Run("contexts.a:clear_think_output('test')");
    EXPECT_TRUE(*c.error ? EndsWith(error, BadTransition(c.error, c.state, frame->GetActivity()))
                         : error.empty())
        << error;
    EXPECT_EQ(frame->GetState(), c.after);
    EXPECT_EQ(List("progress"), c.progress);
    ASSERT_EQ(Err([&](lua_State* S) {
                frame->SetThinkProgressCallback(S, nullptr);
                frame->SetActiveUnit(S, nullptr, luabind::object());
                frame->SetState(S, STOPPED);
              }),
              "");
  }
}

TEST_F(ChoosingTest, AnUnreadyBestChoiceWhileThinkingIsReplaced) {
  const auto frame =
      ReadyUnits({"{name = 'a', ready = true, priority = 3}",
                  "{name = 'b', ready = true, priority = 2}", "{name = 'c', priority = 4}"});
  const auto a = Sorted(frame)[0];
  const auto b = Sorted(frame)[1];
  ASSERT_EQ(Err([&](lua_State* S) {
              frame->SetUnitThinkOutput(S, b, Eval("{from = 'b'}"));
              frame->SetActiveUnit(S, a, Eval("{from = 'a'}"));
              frame->SetState(S, THINKING);
            }),
            "");
  ASSERT_EQ(Run("contexts.a:clear_think_output()"), "");
  EXPECT_EQ(frame->GetActiveUnit(), b);
  EXPECT_EQ(luabind::object_cast<std::string>(frame->GetActiveThinkOutput()["from"]), "b");
  ASSERT_EQ(Run("contexts.b:clear_think_output()"), "");
  EXPECT_FALSE(frame->GetActiveUnit());
  ASSERT_EQ(Err([&](lua_State* S) { frame->SetState(S, STOPPED); }), "");
}

// A unit that reports another output before it is chosen is run with the
// latest: the frame holds one output per unit, whatever came between.
TEST_F(ChoosingTest, TheChoiceTakesAUnitsLatestThinkOutput) {
  struct Case {
    std::vector<std::pair<int, const char*>> outputs;  // unit index (0: a, 1: b), output
    const char* chosen;
  };
  const Case cases[] = {
      {{{1, "b1"}, {1, "b2"}}, "b2"},
      {{{1, "b1"}, {0, "a1"}, {1, "b2"}}, "b2"},
      {{{0, "a1"}, {1, "b1"}, {1, "b2"}, {1, "b3"}}, "b3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    const auto frame =
        ReadyUnits({"{name = 'a', ready = true, priority = 3}",
                    "{name = 'b', ready = true, priority = 2}", "{name = 'c', priority = 4}"});
    const auto units = Sorted(frame);
    ASSERT_EQ(Err([&](lua_State* S) {
                for (const auto& [unit, from] : c.outputs) {
                  frame->SetUnitThinkOutput(S, units[unit],
                                            Eval(std::string("{from = '") + from + "'}"));
                }
                frame->SetActiveUnit(S, units[0], Eval("{from = 'a'}"));
                frame->SetState(S, THINKING);
              }),
              "");
    ASSERT_EQ(Run("contexts.a:clear_think_output()"), "");
    ASSERT_EQ(frame->GetActiveUnit(), units[1]);
    EXPECT_EQ(luabind::object_cast<std::string>(frame->GetActiveThinkOutput()["from"]), c.chosen);
    ASSERT_EQ(Err([&](lua_State* S) {
                frame->SetActiveUnit(S, nullptr, luabind::object());
                frame->SetState(S, STOPPED);
              }),
              "");
  }
}

// The frame keeps its units in id order between walks: a walk must see
// every unit added or removed since the last one.
TEST_F(ChoosingTest, AChoiceSeesTheUnitsAddedAndRemovedSinceTheLast) {
  const auto frame = ReadyUnits({"{name = 'a', ready = true, priority = 2}"});
  const std::string activity = "test:choose" + std::to_string(choices_);
  const luabind::object args = Eval("{}");
  std::string previous = "a";
  EXPECT_EQ(Best(frame), previous);
  for (const auto& [key, priority] : {std::pair{"b", 3}, std::pair{"c", 4}}) {
    SCOPED_TRACE(key);
    Add(key,
        std::string("{name = '") + key + "', ready = true, priority = " + std::to_string(priority) +
            "}",
        activity);
    ASSERT_EQ(
        Err([&](lua_State* S) { frame->PostActionIndexChanged(S, "add", key, luabind::object()); }),
        "");
    ASSERT_TRUE(Unit(frame, key));
    EXPECT_EQ(Best(frame), previous);  // made, not yet thinking
    ASSERT_EQ(Err([&](lua_State* S) { Unit(frame, key)->StartThinking(S, args, State()); }), "");
    EXPECT_EQ(Best(frame), key);
    previous = key;
  }
  for (const auto& [key, best] :
       {std::pair{"c", "b"}, std::pair{"b", "a"}, std::pair{"a", "none"}}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(Err([&](lua_State* S) {
                frame->PostActionIndexChanged(S, "remove", key, luabind::object());
              }),
              "");
    EXPECT_EQ(Best(frame), best);
  }
}

// A priority read runs Lua, which may take units out of the frame: the
// choice goes on over the units it started with (units are visited in id
// order, made in name order), and passes over the destroyed one.
TEST_F(ChoosingTest, APriorityReadThatRemovesAUnitLeavesTheChoiceSound) {
  ASSERT_EQ(Run(R"(
    reads = 0
    trigger = {name = 'first', ready = true, cost = 5}
    setmetatable(trigger, {__index = function(t, k)
      if k ~= 'priority' then return nil end
      reads = reads + 1
      if remove_on_read then
        remove_on_read = nil
        the_frame:on_action_index_changed('remove', 'second', nil)
      end
      return 2
    end}))"),
            "");
  const auto frame =
      ReadyUnits({"(trigger)", "{name = 'second', ready = true, priority = 9, cost = 1}",
                  "{name = 'third', ready = true, priority = 2, cost = 7}"});
  luabind::globals(L)["the_frame"] = frame;
  EXPECT_EQ(Best(frame), "second");
  const int before = luabind::object_cast<int>(Global("reads"));
  ASSERT_EQ(Run("remove_on_read = true"), "");
  EXPECT_EQ(Best(frame), "first");
  EXPECT_FALSE(Unit(frame, "second"));
  EXPECT_EQ(Best(frame), "first");
  // Read afresh on every choice, through __index.
  EXPECT_GE(luabind::object_cast<int>(Global("reads")), before + 2);
  luabind::globals(L)["the_frame"] = luabind::nil;
}

// The reverse order: the unit chosen first is removed by a later unit's
// priority read, and the choice falls to what is left.
TEST_F(ChoosingTest, APriorityReadThatRemovesTheChosenUnitChoosesAgain) {
  ASSERT_EQ(Run(R"(
    remover = {name = 'later', ready = true, cost = 5}
    setmetatable(remover, {__index = function(t, k)
      if k ~= 'priority' then return nil end
      if remove_on_read then
        remove_on_read = nil
        the_frame:on_action_index_changed('remove', 'early', nil)
      end
      return 2
    end}))"),
            "");
  const auto frame =
      ReadyUnits({"{name = 'early', ready = true, priority = 9, cost = 1}", "(remover)",
                  "{name = 'third', ready = true, priority = 2, cost = 7}"});
  luabind::globals(L)["the_frame"] = frame;
  const auto units = Sorted(frame);
  ASSERT_EQ(units.size(), 3u);
  ASSERT_EQ(units.front()->GetAction(L)->name(L), "early");
  EXPECT_EQ(Best(frame), "early");
  ASSERT_EQ(Run("remove_on_read = true"), "");
  EXPECT_EQ(Best(frame), "later");
  EXPECT_FALSE(Unit(frame, "early"));
  luabind::globals(L)["the_frame"] = luabind::nil;
}

}  // namespace
}  // namespace veldrin::lua::ai
