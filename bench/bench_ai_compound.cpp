// A three-stage compound action driven on an AI thread through a Lua
// runner: think through the stages, start, run and stop them. Once with a
// stage that halts on its first think, so the compound action waits for
// its 20 ms restart timer and thinks again from the saved entity state;
// beside the same without the halt. No goal is set; the ratio shows what a
// halt and restart add to one think and run.
//
// Shares bench_ai.cpp's host; brings a threads module of its own when
// bench_ai_running.cpp has not put one in place.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dm/store.h"
#include "lib/lua/luabind.h"
#include "om/entity.h"
#include "simulation/jobs/simulation_services.h"
#include "simulation/tests/test_services.h"
#include "support/ratio_reporter.h"

namespace veldrin::bench {

// Drives one long-lived Lua coroutine through a compound action, one turn of its loop at a time.
// Setup installs the simulation services, then runs the kCompound chunk, which builds the action,
// parks its thread and defines compound_once. Once calls that function with a number of halts; the
// thread then thinks, starts, runs and stops, or parks until the restart timer fires. Both
// benchmarks share the action, the thread and the Lua globals, so an iteration has to leave the
// thread at its 'next' wait before another begins.
lua_State* AiBenchLua();    // bench_ai.cpp
dm::Store& AiBenchStore();  // bench_ai.cpp

}  // namespace veldrin::bench

namespace {

using namespace veldrin;

// Stage b takes a halt from compound_halts if one is left. With compound_once(1), a thinks, b
// halts and lowers the count to 0, and start_thinking returns with compound_ready still false, so
// the thread parks at 'restart'. When the stages think again b gives its output, and the runner's
// set_think_output sets compound_ready and resumes the thread because waiting is true. With
// compound_once(0) the flag is set before start_thinking returns, and the 'restart' wait is
// skipped.
const char* const kCompound = R"(
if not brindlemoor.threads.create then
  local threads = {}
  local current = nil
  local Thread = {}
  Thread.__index = Thread
  function threads:create(fn)
    local thread = setmetatable({_data = {}}, Thread)
    thread._co = coroutine.create(fn, true)
    return thread
  end
  function threads:get_current_thread() return current end
  function Thread:get_id() return 0 end
  function Thread:is_running() return current == self end
  function Thread:_step()
    local previous = current
    current = self
    local ok, err = coroutine.resume(self._co)
    current = previous
    if not ok then error(err, 0) end
  end
  function Thread:start() self:_step() end
  function Thread:suspend(reason)
    self._suspended = reason
    repeat coroutine.yield() until not self._suspended
  end
  function Thread:resume(reason)
    if not self._suspended then return end
    self._suspended = nil
    self:_step()
  end
  function Thread:interrupt(fn) return fn() end
  function Thread:get_thread_data(key) return self._data[key] end
  function Thread:set_thread_data(key, value) self._data[key] = value end
  brindlemoor.threads = threads
end
brindlemoor.ai.process_action_arguments = function() return true end
brindlemoor.ai.replace_placeholders = function(ai, compound, value) return value end
compound_halts = 0
local stages = _veldrin.ai.ActionIndex()
local stack = _veldrin.ai.ExecutionFrameStack()
for _, name in ipairs({'a', 'b', 'c'}) do
  stages:add_action(name, 'bench:' .. name, function()
    return {
      name = name, does = 'bench:' .. name, args = {}, priority = 1,
      start_thinking = function(self, ai)
        if name == 'b' and compound_halts > 0 then
          compound_halts = compound_halts - 1
          ai:halt()
        else
          ai:set_think_output({from = name})
        end
      end,
      run = function() end,
    }
  end)
end
local thread
local waiting = false
local runner = {}
function runner:spawn(activity, text, parent)
  local frame = _veldrin.ai.ExecutionFrame(thread, parent, stack, compound_walker, stages,
                                           activity, text)
  frame:create_execution_units()
  return frame
end
function runner:set_think_output()
  compound_ready = true
  if waiting then thread:resume('ready') end
end
function runner:get_current_entity_state() return compound_state end
compound_state = _veldrin.ai.EntityState(compound_walker)
local ai = _veldrin.ai.LuaAIContext(runner)
local action = _veldrin.ai.CompoundAction(compound_walker, 'bench',
  function() return {name = 'bench', does = 'bench:compound', args = {}, priority = 1} end,
  {{name = 'bench:a', args = {}}, {name = 'bench:b', args = {}}, {name = 'bench:c', args = {}}},
  nil, nil, false)
action:initialize()
thread = brindlemoor.threads:create(function()
  while true do
    thread:suspend('next')
    compound_ready = false
    action:start_thinking(ai, compound_walker, {})
    if not compound_ready then
      waiting = true
      thread:suspend('restart')
      waiting = false
    end
    action:start(ai, compound_walker, {})
    action:run(ai, compound_walker, {})
    action:stop(ai, compound_walker, {})
    action:stop_thinking(ai, compound_walker, {})
  end
end)
thread:start()
function compound_once(halts)
  compound_halts = halts
  thread:resume('go')
end
)";

lua_State* Lua() { return bench::AiBenchLua(); }

// Made on the first call and never deleted, so the pointer given to SetSimulationServices stays
// valid until the process ends.
simulation::testing::TestServices& Services() {
  static simulation::testing::TestServices* services = [] {
    auto* made = new simulation::testing::TestServices();
    made->store = &bench::AiBenchStore();
    simulation::SetSimulationServices(made);
    return made;
  }();
  return *services;
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  Services();
  // The static holds the strong reference. Lua gets a weak one below, and the compound action goes
  // on using the walker after Setup returns.
  static auto walker = bench::AiBenchStore().AllocObject<om::Entity>();
  lua_State* L = Lua();
  luabind::globals(L)["compound_walker"] = luabind::object(L, std::weak_ptr<om::Entity>(walker));
  // A failed load and a failed call both leave a message on the stack, so one branch serves both.
  // The text is copied before the pop, after which Lua may collect it.
  if (luaL_loadstring(L, kCompound) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    const std::string error = lua_tostring(L, -1);
    lua_pop(L, 1);
    throw std::runtime_error(error);
  }
}

// An error raised inside the thread arrives here too: Thread's _step raises it again out of the
// resume, and it becomes a C++ exception.
void Once(int halts) {
  lua_State* L = Lua();
  lua_getglobal(L, "compound_once");
  lua_pushinteger(L, halts);
  if (lua_pcall(L, 1, 0, 0) != 0) {
    const std::string error = lua_tostring(L, -1);
    lua_pop(L, 1);
    throw std::runtime_error(error);
  }
}

void BM_CompoundThreeStages(benchmark::State& state) {
  Setup();
  for (auto _ : state) Once(0);
}
BENCHMARK(BM_CompoundThreeStages)->Unit(benchmark::kMicrosecond);

void BM_CompoundHaltAndRestart(benchmark::State& state) {
  Setup();
  simulation::TimeTracker& timers = Services().timers;
  for (auto _ : state) {
    Once(1);
    // Advance takes a point in time, not a span. It has to come before the next Once: Thread's
    // resume ignores its reason, so another call would wake the 'restart' wait before the stages
    // had thought again.
    timers.Advance(timers.GetNow() + 20);
  }
}
BENCHMARK(BM_CompoundHaltAndRestart)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace veldrin::bench {

std::vector<Pairing> CompoundPairings() {
  return {{"BM_CompoundHaltAndRestart", "BM_CompoundThreeStages"}};
}

}  // namespace veldrin::bench
