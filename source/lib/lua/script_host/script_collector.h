#pragma once

#include <cstdint>

#include "core/countdown_timer.h"
#include "lib/lua/lua_headers.h"

namespace veldrin::lua {

// The host's control of the Lua garbage collector. Automatic collection
// runs only while no suspension is held; full collections and time-boxed
// steps run when the side asks.
class ScriptCollector {
 public:
  // Tunes L's collector from "lua.gc_step_pause" and "lua.gc_step_mul".
  explicit ScriptCollector(lua_State* L);

  void EnableGC(bool enable);
  void FullGC();
  // Incremental steps until the timer runs out or a cycle ends.
  void StepGC(const platform::CountdownTimer& timer);
  int32_t GetSuspendGCCount() const { return _suspendGCCount; }

 private:
  // lua_gc's answer; 0 when the collection failed (logged).
  int Run(int what, int data);
  void SetGCSuspended(bool suspended);

  // Named as the assertions name them.
  lua_State* L_;
  int32_t _suspendGCCount = 0;
};

}  // namespace veldrin::lua
