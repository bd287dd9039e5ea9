/*
 * Drives frames through thinking with actions written as Lua tables, and takes them apart again
 * after the test. SetUp installs the services and loads the script whose globals the other methods
 * use: Add calls its `thinker`, and Frame takes its `idle` and `record`. Frames made by Frame are
 * kept in frames_, which TearDown uses to destroy those still alive. Think leaves its result in
 * lastOutput_.
 */
#include "lib/lua/ai/tests/thinking_fixture.h"

#include <gtest/gtest.h>

#include "lib/lua/ai/ai_states.h"
#include "simulation/jobs/simulation_services.h"

namespace veldrin::lua::ai::testing {
namespace {

// Defaults are filled in by comparing with nil, so a spec can pass false for stop_thinking or
// priority and get no default. The constructor returns the same table on each call, so units made
// from one entry share it. `record` writes its line before it raises.
const char* const kThinkers = R"(
calls = {}
progress = {}
contexts = {}
local function note(text) table.insert(calls, text) end
function thinker(spec)
  spec.does = spec.does or 'test:walk'
  spec.args = spec.args or {}
  if spec.priority == nil then spec.priority = 2 end
  if spec.start_thinking == nil and not spec.no_thinking then
    spec.start_thinking = function(self, ai, entity, args)
      note('start_thinking ' .. self.name)
      if self.cost then ai:set_cost(self.cost) end
      if self.ready then ai:set_think_output(self.output or {from = self.name}) end
    end
  end
  if spec.stop_thinking == nil then
    spec.stop_thinking = function(self) note('stop_thinking ' .. self.name) end
  end
  spec.stop = function(self) note('stop ' .. self.name) end
  local destroy = spec.destroy
  spec.destroy = function(self)
    note('destroy ' .. self.name)
    if destroy then destroy(self) end
  end
  return function(entity, debug_name, ai)
    contexts[spec.name] = ai
    return spec
  end
end
function record(frame, event, output)
  local from = type(output) == 'table' and tostring(output.from) or tostring(output)
  table.insert(progress, event .. ' ' .. from)
  if record_raises then error('record raises on ' .. event) end
end
idle = brindlemoor.threads:create(function() end)
)";

}  // namespace

void ThinkingTest::SetUp() {
  FrameTest::SetUp();
  simulation::SetSimulationServices(&services_);
  ASSERT_EQ(Run(kThinkers), "");
}

void ThinkingTest::TearDown() {
  // Destroyed, not just dropped: actions that keep their contexts would
  // otherwise hold their units.
  for (const auto& frame : frames_) {
    // A test may have destroyed the frame already, and it is then left alone.
    if (frame->GetState() != DEAD) {
      EXPECT_EQ(Protected([&](lua_State* S) { frame->DispatchDestroy(S); }), "");
    }
  }
  frames_.clear();
  // This object holds a reference into the Lua state, so it is dropped before the base class tears
  // down.
  lastOutput_ = luabind::object();
  simulation::SetSimulationServices(nullptr);
  FrameTest::TearDown();
}

void ThinkingTest::Add(const std::string& key, const std::string& spec,
                       const std::string& activity) {
  index_->AddAction(key.c_str(), activity.c_str(), Eval("thinker" + spec));
}

std::shared_ptr<ExecutionFrame> ThinkingTest::Frame(const std::string& activity) {
  auto frame = MakeFrame(activity, Global("idle"));
  EXPECT_EQ(Protected([&](lua_State* S) {
              frame->CreateExecutionUnits(S);
              frame->SetThinkProgressCb(S, luabind::globals(S)["record"]);
            }),
            "");
  frames_.push_back(frame);
  return frame;
}

std::string ThinkingTest::Think(const std::shared_ptr<ExecutionFrame>& frame,
                                const std::string& args) {
  // Evaluated outside the protected call, so a mistake in `args` fails the test here and is not
  // taken for an error of the thinking. When StartThinking raises, lastOutput_ keeps its earlier
  // value.
  const luabind::object value = Eval(args);
  return Protected([&](lua_State* S) { lastOutput_ = frame->StartThinking(S, value, State()); });
}

// Units come before filters when both have the key; null means that neither has it.
std::shared_ptr<ExecutionUnit> ThinkingTest::Unit(const std::shared_ptr<ExecutionFrame>& frame,
                                                  const std::string& key) const {
  const core::StaticString name(key.c_str());
  const auto found = frame->GetUnits().find(name);
  if (found != frame->GetUnits().end()) return found->second;
  const auto filter = frame->GetFilters().find(name);
  return filter == frame->GetFilters().end() ? nullptr : filter->second;
}

luabind::object ThinkingTest::Eval(const std::string& expression) {
  EXPECT_EQ(Run("evaluated = " + expression), "") << expression;
  const luabind::object value = Global("evaluated");
  EXPECT_EQ(Run("evaluated = nil"), "");
  return value;
}

}  // namespace veldrin::lua::ai::testing
