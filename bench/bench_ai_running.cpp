// Frames running on AI threads (coroutines on stacks of their own), each
// beside the bare work it wraps:
// - an AI step of 1,000 entities, each a five-unit frame that thinks, runs
//   and finishes on its thread, beside 1,000 bare resume/yield round trips
//   of own-stack coroutines (goal: the step within 10 ms);
// - ai:suspend and the resume beneath a unit's run beside a bare own-stack
//   resume/yield (goal: within 3x);
// - an abort and an unwind through three nested frames beside a Lua error
//   through three nested pcalls (goal: under 50 us each);
// - the resident memory of 1,000 AI threads suspended four frames deep
//   (goal: under 64 KiB each; reported as the counter kib_per_thread).
//
// Shares bench_ai.cpp's host; its own threads module and AI library
// replace that file's stand-ins.
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dm/store.h"
#include "lib/lua/luabind.h"
#include "om/entity.h"
#include "support/ratio_reporter.h"

namespace veldrin::bench {

// Times Lua frames on coroutine threads against bare coroutines and errors. Setup installs a
// threads module and helpers once; the benchmarks then run chunks that build their objects and,
// but for the memory case, define the Lua function that the timed loop calls. A resume is
// synchronous and returns when the thread parks again, so a call covers a whole piece of work. The
// chunks share Lua globals such as contexts, hold walkers through weak references, and leave
// threads in the module's by_id table until forget is called.
lua_State* AiBenchLua();    // bench_ai.cpp
dm::Store& AiBenchStore();  // bench_ai.cpp

}  // namespace veldrin::bench

namespace {

using namespace veldrin;

// The chunks for the bare round trips and the parked threads write this number out as 1000, so a
// change here has to be made there as well.
constexpr int kEntities = 1000;

// Thread's _step saves and restores current, so a thread may resume another. interrupt on a parked
// thread stores the function as _pending and steps the coroutine, so the function runs on that
// thread's own stack inside suspend; an error it raises leaves through suspend, and otherwise the
// thread yields again unless _suspended was cleared. running_action returns a constructor that
// files its context in contexts by name alone, so the latest unit of a name wins. With later set,
// the action stays unready until set_think_output is called on that context.
const char* const kRunning = R"(
local threads = {}
local current = nil
local by_id = {}
local next_id = 1
local Thread = {}
Thread.__index = Thread
function threads:create(fn)
  local thread = setmetatable({_id = next_id, _data = {}}, Thread)
  next_id = next_id + 1
  thread._co = coroutine.create(fn, true)
  by_id[thread._id] = thread
  return thread
end
function threads:get_current_thread() return current end
function threads:get_thread(id) return by_id[id] end
function threads:forget(thread) by_id[thread._id] = nil end
function Thread:get_id() return self._id end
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
  repeat
    coroutine.yield()
    local pending = self._pending
    if pending then
      self._pending = nil
      pending()
    end
  until not self._suspended
end
function Thread:resume(reason)
  if not self._suspended then return end
  self._suspended = nil
  self:_step()
end
function Thread:interrupt(fn)
  if current == self or not self._suspended then return fn() end
  self._pending = fn
  self:_step()
end
function Thread:get_thread_data(key) return self._data[key] end
function Thread:set_thread_data(key, value) self._data[key] = value end
brindlemoor.threads = threads
brindlemoor.ai.process_action_arguments = function() return true end

contexts = {}
-- An action of the activity: ready at once, runs `body`.
function running_action(name, activity, priority, body, later)
  return function(entity, debug_name, ai)
    contexts[name] = ai
    return {
      name = name, does = activity, args = {}, priority = priority,
      start_thinking = function(self, ai) if not later then ai:set_think_output({}) end end,
      run = body or function() end,
    }
  end
end
function new_frame(thread, entity, stack, index, activity)
  local frame = _veldrin.ai.ExecutionFrame(thread, nil, stack, entity, index, activity, 'bench')
  frame:create_execution_units()
  return frame
end
)";

lua_State* Lua() { return bench::AiBenchLua(); }

void RunLua(const std::string& code) {
  lua_State* L = Lua();
  if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    const std::string error = lua_tostring(L, -1);
    lua_pop(L, 1);
    throw std::runtime_error(error);
  }
}

// Runs the chunk once only: a second run would install a new module with its own current and
// by_id, cutting off the threads made by the first.
void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  RunLua(kRunning);
}

// Lua gets a weak reference, so the caller's shared pointer has to outlive the Lua code that uses
// the entity.
luabind::object Entity(const std::shared_ptr<om::Entity>& entity) {
  return luabind::object(Lua(), std::weak_ptr<om::Entity>(entity));
}

// 1,000 walkers with a thread each, parked between runs of a five-unit
// frame.
void BM_AiStep(benchmark::State& state) {
  Setup();
  std::vector<std::shared_ptr<om::Entity>> walkers;
  for (int i = 0; i < kEntities; ++i)
    walkers.push_back(bench::AiBenchStore().AllocObject<om::Entity>());
  RunLua(R"(
    step_index = _veldrin.ai.ActionIndex()
    for i = 1, 5 do step_index:add_action('a' .. i, 'bench:step', running_action('a' .. i, 'bench:step', 1)) end
    step_threads = {})");
  // step_walker is a hand-over slot, overwritten on each turn and copied to a local by the chunk.
  // start runs the thread up to its first 'tick', so the frame and its units are made here,
  // outside the timing; the timed part is run and stop.
  for (int i = 0; i < kEntities; ++i) {
    luabind::globals(Lua())["step_walker"] = Entity(walkers[i]);
    RunLua(R"(
      local walker = step_walker
      local thread
      thread = brindlemoor.threads:create(function()
        local stack = _veldrin.ai.ExecutionFrameStack()
        local frame = new_frame(thread, walker, stack, step_index, 'bench:step')
        while true do
          thread:suspend('tick')
          frame:run()
          frame:stop()
        end
      end)
      thread:start()
      table.insert(step_threads, thread))");
  }
  RunLua(
      "function ai_step() for _, thread in ipairs(step_threads) do thread:resume('tick') end end");
  const luabind::object step = luabind::globals(Lua())["ai_step"];
  for (auto _ : state) luabind::call_function<void>(step);
  // by_id would keep the 1,000 threads reachable after step_threads is cleared, so they are
  // forgotten first.
  RunLua(
      "for _, t in ipairs(step_threads) do brindlemoor.threads:forget(t) end step_threads = nil");
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_AiStep)->Unit(benchmark::kMillisecond);

void BM_BaselineOwnStackRoundTrips(benchmark::State& state) {
  Setup();
  // The second argument of coroutine.create asks for a stack of its own, as the threads module
  // does, so both sides switch the same kind of coroutine.
  RunLua(R"(
    bare = {}
    for i = 1, 1000 do
      bare[i] = coroutine.create(function() while true do coroutine.yield() end end, true)
    end
    function bare_step() local resume = coroutine.resume for i = 1, 1000 do resume(bare[i]) end end)");
  const luabind::object step = luabind::globals(Lua())["bare_step"];
  for (auto _ : state) luabind::call_function<void>(step);
  RunLua("bare = nil");
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_BaselineOwnStackRoundTrips)->Unit(benchmark::kMillisecond);

// One running unit whose action suspends for ever; each iteration resumes
// it once.
void BM_SuspendResumeBeneathRun(benchmark::State& state) {
  Setup();
  // Static because the parked thread is never forgotten and still refers to the walker after this
  // function returns.
  static auto walker = bench::AiBenchStore().AllocObject<om::Entity>();
  luabind::globals(Lua())["rest_walker"] = Entity(walker);
  // start runs the thread to the action's first ai:suspend, so a timed resume goes round the
  // endless loop once and parks again. The action never returns, and the frame is never run a
  // second time.
  RunLua(R"(
    rest_index = _veldrin.ai.ActionIndex()
    rest_index:add_action('rest', 'bench:rest', running_action('rest', 'bench:rest', 1,
      function(self, ai) while true do ai:suspend('rest') end end))
    rest_thread = brindlemoor.threads:create(function()
      local stack = _veldrin.ai.ExecutionFrameStack()
      new_frame(rest_thread, rest_walker, stack, rest_index, 'bench:rest'):run()
    end)
    rest_thread:start()
    function rest_resume() contexts.rest:resume('go') end)");
  const luabind::object resume = luabind::globals(Lua())["rest_resume"];
  for (auto _ : state) luabind::call_function<void>(resume);
}
BENCHMARK(BM_SuspendResumeBeneathRun);

void BM_BaselineOwnStackResume(benchmark::State& state) {
  Setup();
  RunLua(R"(
    bare_co = coroutine.create(function() while true do coroutine.yield() end end, true)
    function bare_resume() coroutine.resume(bare_co) end)");
  const luabind::object resume = luabind::globals(Lua())["bare_resume"];
  for (auto _ : state) luabind::call_function<void>(resume);
}
BENCHMARK(BM_BaselineOwnStackResume);

// Three frames run one inside the other on one thread; the innermost
// action aborts, or a better unit of the outermost frame becomes ready
// while the innermost waits. Each iteration is one whole run.
const char* const kNested = R"(
  local kind = ...
  local index = _veldrin.ai.ActionIndex()
  local stack = _veldrin.ai.ExecutionFrameStack()
  local walker = nested_walker
  local thread
  local inner = {}
  local function deeper(level)
    return function(self, ai)
      if level < 3 then
        inner[level + 1]:run()
        inner[level + 1]:stop()
      elseif kind == 'abort' then
        ai:abort('bench')
      else
        ai:suspend('deep')
      end
    end
  end
  for level = 1, 3 do
    index:add_action('n' .. level, 'bench:n' .. level, running_action('n' .. level, 'bench:n' .. level, 1, deeper(level)))
  end
  index:add_action('better', 'bench:n1', running_action('better', 'bench:n1', 5, nil, true))
  thread = brindlemoor.threads:create(function()
    for level = 1, 3 do inner[level] = new_frame(thread, walker, stack, index, 'bench:n' .. level) end
    while true do
      thread:suspend('next')
      inner[1]:run()
      -- An unwind leaves the frames it passed running.
      for level = 3, 1, -1 do inner[level]:stop() end
    end
  end)
  thread:start()
  nested_thread = thread
)";

void BM_AbortThroughThreeFrames(benchmark::State& state) {
  Setup();
  static auto walker = bench::AiBenchStore().AllocObject<om::Entity>();
  luabind::globals(Lua())["nested_walker"] = Entity(walker);
  lua_State* L = Lua();
  // Loaded directly instead of through RunLua, which passes no arguments, because the chunk reads
  // its kind from them.
  luaL_loadstring(L, kNested);
  lua_pushstring(L, "abort");
  lua_call(L, 1, 0);
  // Copied to a global of its own because the unwind case runs the same chunk and overwrites
  // nested_thread.
  RunLua("abort_thread = nested_thread function abort_once() abort_thread:resume('go') end");
  const luabind::object once = luabind::globals(L)["abort_once"];
  for (auto _ : state) luabind::call_function<void>(once);
}
BENCHMARK(BM_AbortThroughThreeFrames)->Unit(benchmark::kMicrosecond);

void BM_UnwindThroughThreeFrames(benchmark::State& state) {
  Setup();
  static auto walker = bench::AiBenchStore().AllocObject<om::Entity>();
  luabind::globals(Lua())["nested_walker"] = Entity(walker);
  lua_State* L = Lua();
  luaL_loadstring(L, kNested);
  lua_pushstring(L, "unwind");
  lua_call(L, 1, 0);
  // The resume takes the thread down to the third action's 'deep' wait. Then the outermost frame's
  // 'better' unit, priority 5 against 1 for n1, becomes ready from outside the thread. It is made
  // with later set; if it were ready at once it would compete with n1 from the start, before any
  // nesting. The chunk's loop stops all three frames, innermost first, so the next iteration can
  // run them again.
  RunLua(R"(
    unwind_thread = nested_thread
    function unwind_once()
      unwind_thread:resume('go')
      contexts.better:set_think_output({})
    end)");
  const luabind::object once = luabind::globals(L)["unwind_once"];
  for (auto _ : state) luabind::call_function<void>(once);
}
BENCHMARK(BM_UnwindThroughThreeFrames)->Unit(benchmark::kMicrosecond);

void BM_BaselineErrorThroughThreePcalls(benchmark::State& state) {
  Setup();
  // level(3) nests three pcalls, for 2, 1 and 0. level(0) raises the error, each level above
  // raises it again, and the pcall in error_once catches the last. Passing 0 to error keeps the
  // message as it is, with no new position added at each level.
  RunLua(R"(
    local function level(n)
      if n == 0 then error('bench') end
      local ok, e = pcall(level, n - 1)
      error(e, 0)
    end
    function error_once() pcall(level, 3) end)");
  const luabind::object once = luabind::globals(Lua())["error_once"];
  for (auto _ : state) luabind::call_function<void>(once);
}
BENCHMARK(BM_BaselineErrorThroughThreePcalls)->Unit(benchmark::kMicrosecond);

// The first two fields of statm are the total and the resident size in pages; the first is read
// just to reach the second. With 4,096-byte pages, 2,560 resident pages give 10 MiB. If the file
// can't be read the result is 0.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// 1,000 threads, each suspended in the action of the fourth of four
// nested frames.
void BM_SuspendedThreadsMemory(benchmark::State& state) {
  Setup();
  static auto walker = bench::AiBenchStore().AllocObject<om::Entity>();
  luabind::globals(Lua())["deep_walker"] = Entity(walker);
  // ai_frames is one global that each park_thread replaces. This works because start carries a
  // thread through all four levels to 'parked' before the next is made, so the actions look up
  // their own thread's frames.
  RunLua(R"(
    deep_index = _veldrin.ai.ActionIndex()
    for level = 1, 4 do
      deep_index:add_action('d' .. level, 'bench:d' .. level, running_action('d' .. level, 'bench:d' .. level, 1,
        function(self, ai)
          if level < 4 then ai_frames[level + 1]:run() else ai:suspend('parked') end
        end))
    end
    function park_thread()
      local thread
      thread = brindlemoor.threads:create(function()
        local stack = _veldrin.ai.ExecutionFrameStack()
        ai_frames = {}
        local frames = ai_frames
        for level = 1, 4 do frames[level] = new_frame(thread, deep_walker, stack, deep_index, 'bench:d' .. level) end
        frames[1]:run()
      end)
      thread:start()
      return thread
    end)");
  double perThread = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A full collection frees earlier garbage before the first reading, not between the two.
    RunLua("collectgarbage()");
    const size_t before = ResidentBytes();
    state.ResumeTiming();
    RunLua("parked = {} for i = 1, 1000 do parked[i] = park_thread() end");
    state.PauseTiming();
    // Growth of 51,200,000 bytes, for example, gives 51,200 per thread, or 50 KiB.
    perThread = static_cast<double>(ResidentBytes() - before) / kEntities / 1024.0;
    RunLua("for _, t in ipairs(parked) do brindlemoor.threads:forget(t) end parked = nil");
    state.ResumeTiming();
  }
  state.counters["kib_per_thread"] = perThread;
}
BENCHMARK(BM_SuspendedThreadsMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

namespace veldrin::bench {

std::vector<Pairing> RunningPairings() {
  // The third value is the goal for the ratio and the fourth a limit in seconds: 10e-3 is 10 ms
  // for a whole step of 1,000 entities, 50e-6 is 50 us. The step has no ratio goal because its
  // frames do far more than a bare round trip. The memory case has no baseline, so it isn't
  // listed.
  return {
      {"BM_AiStep", "BM_BaselineOwnStackRoundTrips", std::nullopt, 10e-3},
      {"BM_SuspendResumeBeneathRun", "BM_BaselineOwnStackResume", 3.0},
      {"BM_AbortThroughThreeFrames", "BM_BaselineErrorThroughThreePcalls", 3.0, 50e-6},
      {"BM_UnwindThroughThreeFrames", "BM_BaselineErrorThroughThreePcalls", 3.0, 50e-6},
  };
}

}  // namespace veldrin::bench
