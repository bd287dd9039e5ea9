/*
 * Lays a count of suspension requests over the runtime's own suspend switch. EnableGC moves the
 * count and flips the switch only between 0 and 1; FullGC and StepGC lift the suspension while
 * they work and restore it if the count is above zero. Both collect through Run, which turns a
 * raised error into a log line.
 */
#include "lib/lua/script_host/script_collector.h"

#include "core/assert.h"
#include "core/log.h"
#include "lib/lua/script_host/read_setting.h"

namespace veldrin::lua {

ScriptCollector::ScriptCollector(lua_State* L) : L_(L) {
  lua_gc(L_, LUA_GCSETPAUSE, ReadSetting<int32_t>("lua.gc_step_pause", 125));
  lua_gc(L_, LUA_GCSETSTEPMUL, ReadSetting<int32_t>("lua.gc_step_mul", 400));
}

namespace {

struct Collection {
  int what;
  int data;
  int result;
};

// lua_cpcall passes one light userdata at index 1 and discards return values, so the answer
// travels back inside the Collection.
int Collect(lua_State* L) {
  auto* collection = static_cast<Collection*>(lua_touserdata(L, 1));
  collection->result = lua_gc(L, collection->what, collection->data);
  return 0;
}

}  // namespace

// Protected: the collection may fail to allocate, and nothing above the
// engine's own loop would catch its error.
int ScriptCollector::Run(int what, int data) {
  Collection collection{what, data, 0};
  if (lua_cpcall(L_, &Collect, &collection) != 0) {
    const char* error = lua_tostring(L_, -1);
    LOG(script_host, 0) << "garbage collection failed: " << (error ? error : "(no message)");
    lua_pop(L_, 1);
  }
  return collection.result;
}

void ScriptCollector::SetGCSuspended(bool suspended) {
  lua_gc(L_, LUA_GCSUSPEND, suspended ? 1 : 0);
}

void ScriptCollector::EnableGC(bool enable) {
  _suspendGCCount += enable ? -1 : 1;
  ASSERT(L_);
  ASSERT(_suspendGCCount >= 0);
  LOG(script_host, 7) << "enable gc request (enabled:" << (enable ? 1 : 0)
                      << " count:" << _suspendGCCount << ")";
  // Requests nest: after two EnableGC(false) calls the count is 2, the first EnableGC(true) leaves
  // 1 and the collector stays suspended, the second reaches 0 and restarts it.
  if (enable && _suspendGCCount == 0) {
    LOG(script_host, 7) << "restarting gc";
    SetGCSuspended(false);
  } else if (!enable && _suspendGCCount == 1) {
    LOG(script_host, 7) << "suspending gc";
    SetGCSuspended(true);
  }
}

void ScriptCollector::FullGC() {
  if (L_ == nullptr) return;
  if (_suspendGCCount > 0) {
    LOG(script_host, 7) << "restarting gc for full gc";
    SetGCSuspended(false);
  }
  Run(LUA_GCCOLLECT, 0);
  if (_suspendGCCount > 0) {
    LOG(script_host, 7) << "suspending gc after full gc";
    SetGCSuspended(true);
  }
}

void ScriptCollector::StepGC(const platform::CountdownTimer& timer) {
  if (_suspendGCCount > 0) SetGCSuspended(false);
  // A failed step yields 0, so the loop goes on until the timer expires.
  bool cycleEnded = false;
  while (!cycleEnded && !timer.Expired()) cycleEnded = Run(LUA_GCSTEP, 5) == 1;
  if (_suspendGCCount > 0) SetGCSuspended(true);
}

}  // namespace veldrin::lua
