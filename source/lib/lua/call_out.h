#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "lib/lua/lua_headers.h"

// Every call native code makes into a script passes one point, the Lua C
// API's forwarders: a call or protected call, the start of a coroutine, a
// lookup or comparison that asks a script's metamethod, and a collection
// (whose finalizers are scripts). There each is a numbered call-out, counted
// under the name of its site.
//
// For tests only, the environment switch VELDRIN_CALL_OUTS makes chosen
// call-outs first do something a script could do there, to show that the
// engine survives it:
//   count                       count only
//   ACTION:FIRST[:STRIDE]       call-out FIRST (counted from 1), then every
//                               STRIDE-th after it
//   ACTION:site=NAME            every call-out of one site
// ACTION is one of raise, destroy_entity, remove_component,
// clear_container, destroy_container, collect, make_objects.
// VELDRIN_CALL_OUTS_REPORT names a file that receives, at exit, a line
// "call-outs N injected M sites S", a line "site NAME N" per site and a
// line "first NAME N" with the number of each site's first call-out.
// Without the switch, each forwarder pays one load of a flag.
namespace veldrin::lua {

// Pushes a table of what the call works on: "entity" (an entity) and
// "component" (a component's name). Called only when a fault is injected.
using PushCallOutContext = void (*)(lua_State* L, const void* data);

// Names the next call-out of this thread (a call, a protected call or the
// start of a coroutine) made while it lives; `push`, when given, tells the
// actions what the call works on. Made just before the call.
class CallOutSite {
 public:
  explicit CallOutSite(const char* site, PushCallOutContext push = nullptr,
                       const void* data = nullptr);
  ~CallOutSite();
  CallOutSite(const CallOutSite&) = delete;
  CallOutSite& operator=(const CallOutSite&) = delete;
};

// A native step an action can take where scripts have no function for it
// (a test's world without the simulation's). Kept for the process.
void AddCallOutHelper(const char* name, lua_CFunction helper);

// Writes the report now (the engine's own ends skip exit handlers).
void WriteCallOutReport();

namespace detail {

// True when the switch is set; read once, before any Lua state exists.
extern bool callOutsWatched;

// For tests: sets the switch as the environment would (false, changing
// nothing, for a text it cannot read) and forgets the counts.
bool SetCallOutSwitch(const char* text);
// The count of each site so far, and of the faults injected.
std::map<std::string, uint64_t> CallOutSites();
uint64_t CallOutsInjected();

// The forwarders' hooks, before they call the runtime.
void OnCall(lua_State* L, int nargs);
void OnResume(lua_State* L, int nargs);
// A read (`write` false) or write of the field `key` (or, when null, the
// key at `keyIndex`) of the value at `index`, which may ask its
// "__index" or "__newindex".
void OnLookup(lua_State* L, int index, int keyIndex, const char* key, bool write);
// A comparison of two values, which may ask "__eq" or "__lt".
void OnCompare(lua_State* L, int index1, int index2, const char* event);
void OnCollection(lua_State* L, int what);

}  // namespace detail
}  // namespace veldrin::lua
